#include "fit/lmkivo.h"

#include <cminpack.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "fit/matview.h"
#include "fit/records.h"
#include "fit/state.h"
#include "kernel/fortfmt.h"
#include "kernel/kivotxt.h"
#include "kernel/stdio.h"

namespace fit {

using kernel::Array1;
using kernel::Array2;
using kernel::View1;
namespace fmt = kernel::fmt;

std::string lm_text(int info) {
  if (info < 0 || info > 11) return std::string(kernel::kMinErrLen, ' ');
  std::string t = kernel::KIVOTXT.minerr(info);
  t.resize(kernel::kMinErrLen, ' ');
  return t;
}

double DPMPAR(int i) {
  switch (i) {
    case 1:
      return DBL_EPSILON;  // 2^-52
    case 2:
      return DBL_MIN;  // 2^-1022
    default:
      return DBL_MAX;
  }
}

namespace {
double norm(int n, const double* x) { return n > 0 ? enorm(n, x) : 0.0; }
}  // namespace

void QRFAC(int m, int n, double* a_, int lda, bool pivot, int* ipvt_, int lipvt, double* rdiag_,
           double* acnorm_, double* wa_) {
  MatView a(a_, lda, n);
  View1<double> rdiag(rdiag_, n), acnorm(acnorm_, n), wa(wa_, n);
  View1<int> ipvt(ipvt_, pivot ? n : 0);
  const double epsmch = DPMPAR(1);
  if (lipvt > n) lipvt = n;

  for (int j = 1; j <= n; ++j) {
    acnorm(j) = norm(m, a.at(1, j));
    rdiag(j) = acnorm(j);
    wa(j) = rdiag(j);
    if (pivot) ipvt(j) = j;
  }

  const int minmn = std::min(m, n);
  for (int j = 1; j <= minmn; ++j) {
    if (pivot && j <= lipvt) {
      // Largest remaining norm among the pivoted columns only.
      int kmax = j;
      for (int k = j; k <= lipvt; ++k)
        if (rdiag(k) > rdiag(kmax)) kmax = k;
      if (kmax != j) {
        for (int i = 1; i <= m; ++i) std::swap(a(i, j), a(i, kmax));
        rdiag(kmax) = rdiag(j);
        wa(kmax) = wa(j);
        std::swap(ipvt(j), ipvt(kmax));
      }
    }
    double ajnorm = norm(m - j + 1, a.at(j, j));
    if (ajnorm != 0.0) {
      if (a(j, j) < 0.0) ajnorm = -ajnorm;
      for (int i = j; i <= m; ++i) a(i, j) /= ajnorm;
      a(j, j) += 1.0;
      for (int k = j + 1; k <= n; ++k) {
        double sum = 0.0;
        for (int i = j; i <= m; ++i) sum += a(i, j) * a(i, k);
        const double temp = sum / a(j, j);
        for (int i = j; i <= m; ++i) a(i, k) -= temp * a(i, j);
        if (pivot && rdiag(k) != 0.0) {
          const double t = a(j, k) / rdiag(k);
          rdiag(k) *= std::sqrt(std::max(0.0, 1.0 - t * t));
          const double r = rdiag(k) / wa(k);
          if (0.05 * r * r <= epsmch) {
            rdiag(k) = j < m ? norm(m - j, a.at(j + 1, k)) : 0.0;
            wa(k) = rdiag(k);
          }
        }
      }
    }
    rdiag(j) = -ajnorm;
  }
}

void LMPAR(int n, double* r_, int ldr, const int* ipvt_, const double* diag_, const double* qtb_,
           double delta, double& par, double* x_, double* sdiag_, double* wa1_, double* wa2_,
           double* gnvec_, double* grad_, bool* grad_set) {
  MatView r(r_, ldr, n);
  View1<const int> ipvt(ipvt_, n);
  View1<const double> diag(diag_, n), qtb(qtb_, n);
  View1<double> x(x_, n), sdiag(sdiag_, n), wa1(wa1_, n), wa2(wa2_, n), gnvec(gnvec_, n),
      grad(grad_, n);
  const double dwarf = DPMPAR(2);

  // Gauss-Newton direction; a rank-deficient R gives a least-squares solution.
  int nsing = n;
  for (int j = 1; j <= n; ++j) {
    wa1(j) = qtb(j);
    if (r(j, j) == 0.0 && nsing == n) nsing = j - 1;
    if (nsing < n) wa1(j) = 0.0;
  }
  for (int k = 1; k <= nsing; ++k) {
    const int j = nsing - k + 1;
    wa1(j) /= r(j, j);
    const double temp = wa1(j);
    for (int i = 1; i <= j - 1; ++i) wa1(i) -= r(i, j) * temp;
  }
  for (int j = 1; j <= n; ++j) {
    x(ipvt(j)) = wa1(j);
    gnvec(ipvt(j)) = -wa1(j);
  }

  int iter = 0;
  for (int j = 1; j <= n; ++j) wa2(j) = diag(j) * x(j);
  double dxnorm = norm(n, wa2.data());
  double fp = dxnorm - delta;
  if (fp > 0.1 * delta) {
    if (grad_set) *grad_set = true;
    // Lower bound parl from the Newton step when R has full rank.
    double parl = 0.0;
    if (nsing >= n) {
      for (int j = 1; j <= n; ++j) {
        const int l = ipvt(j);
        wa1(j) = diag(l) * (wa2(l) / dxnorm);
      }
      for (int j = 1; j <= n; ++j) {
        double sum = 0.0;
        for (int i = 1; i <= j - 1; ++i) sum += r(i, j) * wa1(i);
        wa1(j) = (wa1(j) - sum) / r(j, j);
      }
      const double temp = norm(n, wa1.data());
      parl = ((fp / delta) / temp) / temp;
    }
    // Upper bound paru from the scaled gradient.
    for (int j = 1; j <= n; ++j) {
      double sum = 0.0;
      for (int i = 1; i <= j; ++i) sum += r(i, j) * qtb(i);
      const int l = ipvt(j);
      wa1(j) = sum / diag(l);
      grad(l) = wa1(j);
    }
    const double gnorm = norm(n, wa1.data());
    double paru = gnorm / delta;
    if (paru == 0.0) paru = dwarf / std::min(delta, 0.1);

    par = std::max(par, parl);
    par = std::min(par, paru);
    if (par == 0.0) par = gnorm / dxnorm;

    for (;;) {
      ++iter;
      if (par == 0.0) par = std::max(dwarf, 0.001 * paru);
      const double sq = std::sqrt(par);
      for (int j = 1; j <= n; ++j) wa1(j) = sq * diag(j);
      qrsolv(n, r_, ldr, ipvt_, wa1.data(), qtb_, x_, sdiag_, wa2_);
      for (int j = 1; j <= n; ++j) wa2(j) = diag(j) * x(j);
      dxnorm = norm(n, wa2.data());
      const double temp = fp;
      fp = dxnorm - delta;
      if (std::fabs(fp) <= 0.1 * delta || (parl == 0.0 && fp <= temp && temp < 0.0) || iter == 10)
        break;
      // Newton correction.
      for (int j = 1; j <= n; ++j) {
        const int l = ipvt(j);
        wa1(j) = diag(l) * (wa2(l) / dxnorm);
      }
      for (int j = 1; j <= n; ++j) {
        wa1(j) /= sdiag(j);
        const double t = wa1(j);
        for (int i = j + 1; i <= n; ++i) wa1(i) -= r(i, j) * t;
      }
      const double tn = norm(n, wa1.data());
      const double parc = ((fp / delta) / tn) / tn;
      if (fp > 0.0) parl = std::max(parl, par);
      if (fp < 0.0) paru = std::min(paru, par);
      par = std::max(parl, par + parc);
    }
  }
  if (iter == 0) par = 0.0;
}

namespace {

// Trace output of the engine to the FIT trace stream.
struct Trace {
  bool on = false;
  const std::string* tags = nullptr;
  int n = 0;

  std::string tag(int j) const {
    std::string t = tags ? tags[j - 1] : std::string();
    t.resize(9, ' ');
    return t;
  }
  void line(const std::string& s) const {
    if (on) kernel::put_line(kernel::kTrace, s);
  }
  // "label" followed by values in groups of per_line with a given prefix per item.
  void values(const std::string& label, const double* v, int pre, int w, int d) const {
    std::string s = label;
    for (int j = 1; j <= n; ++j) {
      s += fmt::X(pre) + fmt::G(v[j - 1], w, d);
      if (j % 10 == 0 && j < n) {
        line(s);
        s.clear();
      }
    }
    line(s);
  }
};

// Factor of the parameter columns with the re-fitted scale and shift directions projected
// out. R and qtf hold the factor of all njcol columns (parameters first); the scale directions
// are formed from its scale columns in the coordinates of Q. The shift directions are loaded
// in full length before Q^T fvec is formed and are transformed with it; their part beyond the
// njcol rows of R, and that of Q^T fvec, are reduced to nsh rows by a small factor of their
// own. All directions are factored ahead of the parameter columns, and the parameter block
// that follows is the factor rp (leading dimension kMxCol) of the projected parameter columns,
// with qtbp the matching part of Q^T fvec. The parameter columns keep their pivoted order.
// Returns false (nothing formed) when no direction is re-fitted.
struct Projection {
  static constexpr int kMxW = kMxCol + kernel::MXSPC;
  Array2<double, kMxW, kMxW> w;
  Array2<double, kMxCol, kMxCol> rp;
  Array1<double, kMxW> y, rdiag, acnorm, wa;
  Array1<double, kMxCol> qtbp;
  Array1<int, kMxW> piv, take;
  Array2<double, kMxPts, kernel::MXSPC> t;  // shift directions, then Q^T of them
  Array1<double, kMxPts> z;                 // the rows of Q^T fvec beyond njcol
  int nsh = 0;

  // Copies the shift directions (rows 1..m) for the transformation with fvec.
  void load(int m, const LmScaleDirections* dirs) {
    nsh = dirs ? std::min(dirs->nsh, kernel::MXSPC) : 0;
    for (int h = 1; h <= nsh; ++h) {
      const int r0 = dirs->shrow(h), r1 = std::min(m, r0 + dirs->shlen(h) - 1);
      for (int i = 1; i <= m; ++i) t(i, h) = i >= r0 && i <= r1 ? dirs->shift(i) : 0.0;
    }
  }

  // Applies Householder column j of the factor (its diagonal still in place) to the shifts.
  void reflect(int m, int j, const MatView& a) {
    for (int h = 1; h <= nsh; ++h) {
      double sum = 0.0;
      for (int i = j; i <= m; ++i) sum += a(i, j) * t(i, h);
      const double temp = -sum / a(j, j);
      for (int i = j; i <= m; ++i) t(i, h) += a(i, j) * temp;
    }
  }

  bool form(int m, int n, int njcol, const MatView& r, const double* qtf, const double* qtfull,
            const LmScaleDirections& dirs) {
    const int ns = njcol - n;
    const int nsc = std::max(0, std::min(dirs.nd, ns));
    const int ndir = nsc + nsh;
    int nd = ndir;
    if (nd <= 0) return false;
    // The shift parts beyond R: factored to kc rows, with the same rows of Q^T fvec.
    const int tail = m - njcol;
    const int kc = nsh > 0 && tail > 0 ? std::min(nsh, tail) : 0;
    if (kc > 0) {
      MatView tt(&t(njcol + 1, 1), kMxPts, nsh);
      for (int i = 1; i <= tail; ++i) z(i) = qtfull[njcol + i - 1];
      QRFAC(tail, nsh, &t(njcol + 1, 1), kMxPts, false, piv.data(), 0, rdiag.data(), acnorm.data(),
            wa.data());
      for (int j = 1; j <= kc; ++j) {
        if (tt(j, j) == 0.0) continue;
        double sum = 0.0;
        for (int i = j; i <= tail; ++i) sum += tt(i, j) * z(i);
        const double temp = -sum / tt(j, j);
        for (int i = j; i <= tail; ++i) z(i) += tt(i, j) * temp;
      }
      for (int j = 1; j <= kc; ++j) tt(j, j) = rdiag(j);
    }
    const int nrow = njcol + kc;
    for (int g = 1; g <= nd; ++g) take(g) = g;
    // Two passes at most: a direction that depends on the others (below the rank tolerance of
    // the scale fit, which gives it no factor) is dropped and the rest are factored again.
    for (int pass = 1; pass <= 2; ++pass) {
      const int nc = nd + n;
      for (int j = 1; j <= nc; ++j)
        for (int i = 1; i <= nrow; ++i) w(i, j) = 0.0;
      double big = 0.0;
      for (int g = 1; g <= nd; ++g) {
        if (take(g) > nsc) continue;
        for (int c = 1; c <= ns; ++c) {
          const double a = dirs.coef(c, take(g));
          if (a != 0.0)
            for (int i = 1; i <= n + c; ++i) w(i, g) += a * r(i, n + c);
        }
        big = std::max(big, norm(nrow, &w(1, g)));
      }
      // A shift direction is scaled to the largest scale direction, so that the rank test
      // compares directions, not units.
      if (big == 0.0) big = 1.0;
      for (int g = 1; g <= nd; ++g) {
        const int h = take(g) - nsc;
        if (h < 1) continue;
        for (int i = 1; i <= njcol; ++i) w(i, g) = t(i, h);
        for (int i = 1; i <= std::min(h, kc); ++i) w(njcol + i, g) = t(njcol + i, h);
        const double tn = norm(nrow, &w(1, g));
        if (tn != 0.0)
          for (int i = 1; i <= nrow; ++i) w(i, g) *= big / tn;
      }
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= j; ++i) w(i, nd + j) = r(i, j);
      QRFAC(nrow, nc, w.data(), kMxW, true, piv.data(), nd, rdiag.data(), acnorm.data(), wa.data());
      const double top = std::fabs(rdiag(1));
      int rank = 0;
      while (rank < nd && std::fabs(rdiag(rank + 1)) > dirs.tol * top) ++rank;
      if (rank == nd) break;
      if (rank == 0 || pass == 2) return false;
      int kept[kMxW];
      for (int g = 1; g <= rank; ++g) kept[g - 1] = take(piv(g));
      nd = rank;
      for (int g = 1; g <= nd; ++g) take(g) = kept[g - 1];
    }
    const int nc = nd + n;
    for (int i = 1; i <= njcol; ++i) y(i) = qtf[i - 1];
    for (int i = 1; i <= kc; ++i) y(njcol + i) = z(i);
    for (int j = 1; j <= nc; ++j) {
      if (w(j, j) != 0.0) {
        double sum = 0.0;
        for (int i = j; i <= nrow; ++i) sum += w(i, j) * y(i);
        const double temp = -sum / w(j, j);
        for (int i = j; i <= nrow; ++i) y(i) += w(i, j) * temp;
      }
    }
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i < j; ++i) rp(i, j) = w(nd + i, nd + j);
      rp(j, j) = rdiag(nd + j);
      qtbp(j) = y(nd + j);
    }
    return true;
  }
};

// The box of the variables and the unfactored Jacobian kept for the secant updates and for
// the final factor of a bounded fit.
struct BoxAndSecant {
  Array2<double, kMxPts, kMxCol> jraw;  // the last Jacobian before any column is left out
  Array1<double, kMxPts> y;             // change of the residuals over the accepted step
  Array1<double, kMxCol> s;             // the accepted step
  Array1<double, kMxCol> norm0;         // norms of the columns left out of the step model
  Array1<double, kMxCol> plm;           // the step before its projection onto the box
  Array1<int, kMxCol> out;              // columns left out of the step model
  Array1<int, kMxCol> exact;            // columns the user function formed by differences

  const LmOptions* o = nullptr;
  int n = 0;
  bool has(int j, int bit) const { return o && o->flag && (o->flag[j - 1] & bit) != 0; }
  double lo(int j) const { return o->lower[j - 1]; }
  double hi(int j) const { return o->upper[j - 1]; }
  bool any() const {
    for (int j = 1; j <= n; ++j)
      if (has(j, 1) || has(j, 2)) return true;
    return false;
  }
  // Moves v into the box; true when a component moved.
  bool clip(double* v) const {
    bool moved = false;
    for (int j = 1; j <= n; ++j) {
      double& x = v[j - 1];
      if (has(j, 1) && x < lo(j)) x = lo(j), moved = true;
      if (has(j, 2) && x > hi(j)) x = hi(j), moved = true;
    }
    return moved;
  }
  // -1 / 1 when x(j) is at its lower / upper bound.
  int side(int j, double x) const {
    auto at = [x](double b) { return std::fabs(x - b) <= 1.0e-12 * std::max(1.0, std::fabs(b)); };
    if (has(j, 1) && at(lo(j))) return -1;
    if (has(j, 2) && at(hi(j))) return 1;
    return 0;
  }
};

}  // namespace

// The engine's work areas of a session.
struct LmWork {
  Projection proj;
  BoxAndSecant box;
};
void LmWorkDelete::operator()(LmWork* w) const { delete w; }
std::unique_ptr<LmWork, LmWorkDelete> new_lm_work() {
  return std::unique_ptr<LmWork, LmWorkDelete>(new LmWork);
}

namespace {

// After QRFAC of njcol columns: work = Q^T fvec (all m rows), qtf its first njcol entries, and
// R's diagonal rdiag put in place in fjac. Each reflection is applied to the shift directions
// of proj too, when given.
void transform_residuals(int m, int njcol, const MatView& fjac, const double* fvec_,
                         const double* rdiag, double* work, double* qtf, Projection* proj) {
  View1<const double> fvec(fvec_, m);
  View1<double> wa4(work, m);
  for (int i = 1; i <= m; ++i) wa4(i) = fvec(i);
  for (int j = 1; j <= njcol; ++j) {
    if (fjac(j, j) != 0.0) {
      double sum = 0.0;
      for (int i = j; i <= m; ++i) sum += fjac(i, j) * wa4(i);
      const double temp = -sum / fjac(j, j);
      for (int i = j; i <= m; ++i) wa4(i) += fjac(i, j) * temp;
      if (proj) proj->reflect(m, j, fjac);
    }
    fjac(j, j) = rdiag[j - 1];
    qtf[j - 1] = wa4(j);
  }
}

// Decrease of the model sum of squares along step p (in parameter order), relative to
// fnorm^2, and its directional derivative, for a step that is not the exact solution of the
// damped problem (a projected or shortened step): from R P^T p and Q^T f directly.
void model_change(int n, const MatView& rs, const int* ipvt, const double* qtb, const double* p,
                  double fnorm, double* rp, double& prered, double& dirder) {
  for (int j = 1; j <= n; ++j) rp[j - 1] = 0.0;
  for (int j = 1; j <= n; ++j) {
    const double t = p[ipvt[j - 1] - 1];
    for (int i = 1; i <= j; ++i) rp[i - 1] += rs(i, j) * t;
  }
  double qr = 0.0, rr = 0.0;
  for (int j = 1; j <= n; ++j) {
    qr += qtb[j - 1] * rp[j - 1];
    rr += rp[j - 1] * rp[j - 1];
  }
  const double f2 = fnorm * fnorm;
  prered = -(2.0 * qr + rr) / f2;
  dirder = qr / f2;
}

// The damped step of the step model with the variables marked in fixed held: the solution p
// (parameter order, zero where fixed) of (A + par D^2) p = -b over the free variables, where
// A = (R P^T)^T (R P^T) and b = (R P^T)^T qtb. A free block that is singular without damping
// is given the smallest damping that makes it definite. False when nothing is free.
bool reduced_step(int n, const MatView& rs, const int* ipvt, const double* qtb, const double* d,
                  double par, const int* fixed, double* p) {
  double mt[kMxCol][kMxCol] = {};  // R P^T: row i, parameter l
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) mt[i - 1][ipvt[j - 1] - 1] = rs(i, j);
  int free_[kMxCol], nf = 0;
  for (int l = 0; l < n; ++l) {
    p[l] = 0.0;
    if (!fixed[l]) free_[nf++] = l;
  }
  if (nf == 0) return false;
  double a[kMxCol][kMxCol], b[kMxCol], big = 0.0;
  for (int u = 0; u < nf; ++u) {
    b[u] = 0.0;
    for (int i = 0; i < n; ++i) b[u] += mt[i][free_[u]] * qtb[i];
    for (int v = 0; v < nf; ++v) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum += mt[i][free_[u]] * mt[i][free_[v]];
      a[u][v] = sum;
    }
    big = std::max(big, a[u][u]);
  }
  double damp = par;
  for (int attempt = 0; attempt < 3; ++attempt) {
    double c[kMxCol][kMxCol];
    bool ok = true;
    for (int u = 0; u < nf && ok; ++u) {
      for (int v = 0; v <= u; ++v) {
        double sum = a[u][v];
        if (u == v) sum += damp * d[free_[u]] * d[free_[u]];
        for (int k = 0; k < v; ++k) sum -= c[u][k] * c[v][k];
        if (u == v) {
          if (!(sum > DPMPAR(1) * big)) {
            ok = false;
            break;
          }
          c[u][u] = std::sqrt(sum);
        } else {
          c[u][v] = sum / c[v][v];
        }
      }
    }
    if (ok) {
      double y[kMxCol];
      for (int u = 0; u < nf; ++u) {
        double sum = -b[u];
        for (int k = 0; k < u; ++k) sum -= c[u][k] * y[k];
        y[u] = sum / c[u][u];
      }
      for (int u = nf - 1; u >= 0; --u) {
        double sum = y[u];
        for (int k = u + 1; k < nf; ++k) sum -= c[k][u] * p[free_[k]];
        p[free_[u]] = sum / c[u][u];
      }
      return true;
    }
    double dmax = 0.0;
    for (int u = 0; u < nf; ++u) dmax = std::max(dmax, d[free_[u]] * d[free_[u]]);
    damp = std::max(damp * 10.0, 1.0e-10 * big / (dmax > 0.0 ? dmax : 1.0));
  }
  return false;
}

}  // namespace

void LMKIVO(const LmFcn& fcn, int m, int n, int njcol, double* x_, double* fvec_, double* fjac_,
            int ldfjac, double ftol, double xtol, double gtol, int maxfev, int maxitr,
            double* diag_, const double* scale_, double factor, int nprint, int& info, int& nfev,
            int& njev, int* ipvt_, double* qtf_, double* gnvec_, double* grad_, double* wa1_,
            double* wa2_, double* wa3_, double* wa4_, const std::string* tags,
            const LmScaleDirections* dirs, LmOptions* opts) {
  info = 0;
  nfev = 0;
  njev = 0;
  // Improper input: no call of fcn at all. Besides LMDER's tests the scale columns must fit
  // the factorisation (njcol columns of at most m rows).
  if (n <= 0 || m < n || ldfjac < m || ftol < 0.0 || xtol < 0.0 || gtol < 0.0 || maxfev <= 0 ||
      maxitr <= 0 || factor <= 0.0 || njcol < n || njcol > m || njcol > kMxCol)
    return;

  MatView fjac(fjac_, ldfjac, njcol);
  View1<double> x(x_, n), fvec(fvec_, m), diag(diag_, n), qtf(qtf_, njcol), gnvec(gnvec_, n),
      grad(grad_, n), wa1(wa1_, njcol), wa2(wa2_, njcol), wa3(wa3_, njcol), wa4(wa4_, m);
  View1<const double> scale(scale_, n);
  View1<int> ipvt(ipvt_, njcol);
  const double epsmch = DPMPAR(1);

  Trace tr;
  tr.on = kernel::STDIO().lutrc == kernel::kTrace && kernel::stream_is_open(kernel::kTrace);
  tr.tags = tags;
  tr.n = n;

  BoxAndSecant& bx = fit_state().LMWORK->box;
  bx.o = opts;
  bx.n = n;
  const bool boxed = bx.any();
  const bool secant = opts && opts->broyden;
  if (opts) {
    opts->nsecant = 0;
    for (int j = 0; j < kMxCol; ++j) opts->atbound[j] = 0;
  }
  if (boxed) bx.clip(x_);
  for (int j = 1; j <= kMxCol; ++j) bx.exact(j) = 0;
  bool approx = false;      // the current Jacobian comes from a secant update
  bool force_full = false;  // the next Jacobian is formed by differences
  bool have_step = false;   // an accepted step since the last Jacobian
  int nout = 0;             // columns left out of the current step model
  int shown = 0;            // last iteration whose progress line was written
  int confirm = 0;          // convergence code awaiting the difference Jacobian

  int iflag = 1;
  double par = 0.0, delta = 0.0, xnorm = 0.0;
  ITERAT().iter = 1;
  fcn(m, n, x_, fvec_, fjac_, ldfjac, iflag);
  nfev = 1;
  if (iflag >= 0) {
    ITERAT().fnorm = norm(m, fvec_);
    for (;;) {
      if (secant && have_step && !force_full) {
        // Broyden's update of the parameter columns over the accepted step s with the change
        // y of the residuals: J += (y - J s) (D^2 s)^T / (s^T D^2 s).
        // Columns that the user function formed by differences at the last update (they
        // cost it little) are not updated: the others take up the whole secant condition.
        double sds = 0.0;
        for (int j = 1; j <= n; ++j)
          if (!bx.exact(j)) sds += diag(j) * diag(j) * bx.s(j) * bx.s(j);
        if (sds > 0.0) {
          for (int i = 1; i <= m; ++i) {
            double r = bx.y(i);
            for (int j = 1; j <= n; ++j) r -= bx.jraw(i, j) * bx.s(j);
            r /= sds;
            for (int j = 1; j <= n; ++j)
              if (!bx.exact(j)) bx.jraw(i, j) += r * diag(j) * diag(j) * bx.s(j);
          }
        }
        for (int j = 1; j <= n; ++j)
          for (int i = 1; i <= m; ++i) fjac(i, j) = bx.jraw(i, j);
        iflag = 4;
        fcn(m, n, x_, fvec_, fjac_, ldfjac, iflag);
        if (iflag < 0) break;
        for (int j = 1; j <= n; ++j) {
          bx.exact(j) = 0;
          for (int i = 1; i <= m && !bx.exact(j); ++i)
            if (fjac(i, j) != bx.jraw(i, j)) bx.exact(j) = 1;
        }
        approx = true;
        ++opts->nsecant;
        if (tr.on) tr.line("Jacobian by secant update");
      } else {
        // Jacobian at the current point: n forward-difference evaluations.
        iflag = 2;
        fcn(m, n, x_, fvec_, fjac_, ldfjac, iflag);
        ++njev;
        nfev += n;
        if (iflag < 0) break;
        approx = false;
        force_full = false;
      }
      have_step = false;
      if (secant || boxed)
        for (int j = 1; j <= njcol; ++j)
          for (int i = 1; i <= m; ++i) bx.jraw(i, j) = fjac(i, j);
      // A variable at a bound whose descent direction leaves the box takes no step: its
      // column is left out of the step model.
      nout = 0;
      for (int j = 1; j <= n && boxed; ++j) {
        bx.out(j) = 0;
        const int sd = bx.side(j, x(j));
        if (sd == 0) continue;
        double g = 0.0;
        for (int i = 1; i <= m; ++i) g += fjac(i, j) * fvec(i);
        if ((sd < 0 && g > 0.0) || (sd > 0 && g < 0.0)) {
          bx.out(j) = 1;
          ++nout;
          bx.norm0(j) = norm(m, fjac.at(1, j));
          for (int i = 1; i <= m; ++i) fjac(i, j) = 0.0;
        }
      }
      if (nprint > 0 && shown != ITERAT().iter) {
        iflag = 0;
        if ((ITERAT().iter - 1) % nprint == 0) fcn(m, n, x_, fvec_, fjac_, ldfjac, iflag);
        if (iflag < 0) break;
        shown = ITERAT().iter;
      }

      QRFAC(m, njcol, fjac_, ldfjac, true, ipvt_, n, wa1_, wa2_, wa3_);
      // The scaling sees the full columns.
      for (int j = 1; j <= n && nout > 0; ++j)
        if (bx.out(j)) wa2(j) = bx.norm0(j);

      if (ITERAT().iter == 1) {
        for (int j = 1; j <= n; ++j) {
          diag(j) = scale(j) > 0.0 ? wa2(j) / scale(j) : wa2(j);
          if (diag(j) == 0.0) diag(j) = 1.0;
        }
        if (tr.on) {
          tr.line("");
          tr.line(fmt::X(10) + std::string(41, '='));
          tr.line(fmt::X(10) + "TRACE OF LEVENBERG-MARQUARDT MINIMIZATION");
          tr.line(fmt::X(10) + std::string(41, '='));
          tr.line("");
          tr.line("INITIAL SCALING:");
          std::string s = fmt::X(13);
          for (int j = 1; j <= n; ++j) s += " " + fmt::A(tr.tag(j), 9) + "  ";
          tr.line(s);
          tr.values("Col norms of J:", wa2_, 2, 10, 4);
          tr.line("");
          tr.values(fmt::X(9) + "Scale:", diag_, 2, 10, 4);
        }
        for (int j = 1; j <= n; ++j) wa3(j) = diag(j) * x(j);
        xnorm = norm(n, wa3_);
        delta = factor * xnorm;
        if (delta == 0.0) delta = factor;
        if (tr.on) {
          tr.line("");
          tr.line(fmt::X(10) + "Scaled X norm: " + fmt::G(xnorm, 11, 5));
          tr.line(fmt::X(6) + "Trust region (TR):" + fmt::G(delta, 11, 5) + "  =(Xnorm*" +
                  fmt::G(factor, 9, 3) + ")");
        }
      }

      // Q^T fvec over all njcol columns; R of every column stays in the upper triangle.
      // The shift directions are transformed alongside.
      fit_state().LMWORK->proj.load(m, dirs);
      transform_residuals(m, njcol, fjac, fvec_, wa1_, wa4_, qtf_, &fit_state().LMWORK->proj);

      // Largest cosine between fvec and a parameter column.
      const double fnorm = ITERAT().fnorm;
      double gnorm = 0.0;
      if (fnorm != 0.0) {
        for (int j = 1; j <= n; ++j) {
          const int l = ipvt(j);
          if (wa2(l) != 0.0) {
            double sum = 0.0;
            for (int i = 1; i <= j; ++i) sum += fjac(i, j) * (qtf(i) / fnorm);
            gnorm = std::max(gnorm, std::fabs(sum / wa2(l)));
          }
        }
      }
      if (gnorm <= gtol) info = kLmGradConv;
      if (info != 0 && approx) {
        // Convergence is judged on a difference Jacobian only.
        info = 0;
        force_full = true;
        continue;
      }
      if (info != 0) break;

      if (ITERAT().iter > 1) {
        for (int j = 1; j <= n; ++j)
          if (scale(j) > 0.0) diag(j) = std::max(diag(j), wa2(j) / scale(j));
      }

      if (tr.on) {
        tr.line("");
        tr.line("##### Iteration" + fmt::I(ITERAT().iter, 3) + " " + std::string(59, '#'));
        std::string h = "Stp LMpar Ratio Trscl  Fnorm    ";
        for (int j = 1; j <= n; ++j) h += fmt::X(2) + fmt::A(tr.tag(j), 9);
        tr.line(h);
        tr.line(std::string(79, '-'));
        fmt::Rec r;
        r << "  0";
        r.T(22) << fmt::G(ITERAT().fnorm, 11, 5);
        for (int j = 1; j <= n; ++j) r << fmt::G(x(j), 11, 4);
        tr.line(r);
      }

      // The step model: the parameter columns themselves, or, when the user function re-fits
      // scale factors or shifts, the parameter columns with those directions projected out.
      const bool projected =
          dirs && fit_state().LMWORK->proj.form(m, n, njcol, fjac, qtf_, wa4_, *dirs);
      double* rstep = projected ? fit_state().LMWORK->proj.rp.data() : fjac_;
      const int ldr = projected ? kMxCol : ldfjac;
      const double* qstep = projected ? fit_state().LMWORK->proj.qtbp.data() : qtf_;
      MatView rs(rstep, ldr, n);

      // A convergence found with an updated Jacobian holds when the difference Jacobian's
      // model promises no larger reduction of the sum of squares than FTOL.
      if (confirm != 0) {
        double q2 = 0.0;
        for (int j = 1; j <= n; ++j) q2 += qstep[j - 1] * qstep[j - 1];
        const double f2 = ITERAT().fnorm * ITERAT().fnorm;
        if (f2 == 0.0 || q2 <= ftol * f2) {
          info = confirm;
          break;
        }
        confirm = 0;
      }

      // Inner loop: trial steps until one reduces the sum of squares (or a test fires).
      bool grad_seen = false;
      int trial = 0;
      for (;;) {
        ++trial;
        bool gset = false;
        LMPAR(n, rstep, ldr, ipvt_, diag_, qstep, delta, par, wa1_, wa2_, wa3_, wa4_, gnvec_, grad_,
              &gset);
        grad_seen = grad_seen || gset;
        for (int j = 1; j <= n; ++j) {
          wa1(j) = -wa1(j);
          wa2(j) = x(j) + wa1(j);
          wa3(j) = diag(j) * wa1(j);
        }
        // A trial point outside the box is projected onto it; when the model does not
        // decrease along the projected step, the step is shortened along its direction to
        // the box.
        bool projected_step = false;
        double prered_p = 0.0, dirder_p = 0.0;
        if (boxed) {
          // A variable at a bound whose step leaves the box is held there, and the step of
          // the others is solved again with the same damping, until no such variable is left.
          int held[kMxCol] = {};
          bool again = false;
          for (int round = 0; round < n; ++round) {
            bool more = false;
            for (int j = 1; j <= n; ++j) {
              const int sd = bx.side(j, x(j));
              if (!held[j - 1] && sd != 0 && wa1(j) * sd > 0.0) held[j - 1] = 1, more = true;
            }
            if (!more) break;
            again = true;
            if (!reduced_step(n, rs, ipvt_, qstep, diag_, par, held, wa1_))
              for (int j = 1; j <= n; ++j) wa1(j) = 0.0;
          }
          if (again) {
            projected_step = true;
            for (int j = 1; j <= n; ++j) wa2(j) = x(j) + wa1(j);
          }
          for (int j = 1; j <= n; ++j) bx.plm(j) = wa1(j);
          if (bx.clip(wa2_) || again) {
            projected_step = true;
            for (int j = 1; j <= n; ++j) wa1(j) = wa2(j) - x(j);
            model_change(n, rs, ipvt_, qstep, wa1_, ITERAT().fnorm, wa3_, prered_p, dirder_p);
            if (!(prered_p > 0.0)) {
              double t = 1.0;
              for (int j = 1; j <= n; ++j) {
                const double p = bx.plm(j);
                if (p < 0.0 && bx.has(j, 1)) t = std::min(t, (bx.lo(j) - x(j)) / p);
                if (p > 0.0 && bx.has(j, 2)) t = std::min(t, (bx.hi(j) - x(j)) / p);
              }
              t = std::max(0.0, t);
              for (int j = 1; j <= n; ++j) {
                wa1(j) = t * bx.plm(j);
                wa2(j) = x(j) + wa1(j);
              }
              bx.clip(wa2_);  // rounding
              model_change(n, rs, ipvt_, qstep, wa1_, ITERAT().fnorm, wa3_, prered_p, dirder_p);
            }
            for (int j = 1; j <= n; ++j) wa3(j) = diag(j) * wa1(j);
          }
        }
        const double pnorm = norm(n, wa3_);
        char marker = ' ';
        if (ITERAT().iter == 1) {
          marker = delta <= pnorm ? 's' : '*';
          delta = std::min(delta, pnorm);
        }
        iflag = 1;
        fcn(m, n, wa2_, wa4_, fjac_, ldfjac, iflag);
        ++nfev;
        if (iflag < 0) break;
        const double fnorm1 = norm(m, wa4_);

        double actred = -1.0;
        if (0.1 * fnorm1 < ITERAT().fnorm) {
          const double q = fnorm1 / ITERAT().fnorm;
          actred = 1.0 - q * q;
        }
        for (int j = 1; j <= n; ++j) {
          wa3(j) = 0.0;
          const double temp = wa1(ipvt(j));
          for (int i = 1; i <= j; ++i) wa3(i) += rs(i, j) * temp;
        }
        const double temp1 = norm(n, wa3_) / ITERAT().fnorm;
        const double temp2 = (std::sqrt(par) * pnorm) / ITERAT().fnorm;
        double prered = temp1 * temp1 + temp2 * temp2 / 0.5;
        double dirder = -(temp1 * temp1 + temp2 * temp2);
        if (projected_step) {
          prered = std::max(prered_p, 0.0);
          dirder = dirder_p;
        }
        const double ratio = prered != 0.0 ? actred / prered : 0.0;

        double tscale = 1.0;  // factor applied to the trust region
        if (ratio <= 0.25) {
          double temp = actred >= 0.0 ? 0.5 : 0.5 * dirder / (dirder + 0.5 * actred);
          if (0.1 * fnorm1 >= ITERAT().fnorm || temp < 0.1) temp = 0.1;
          if (pnorm / 0.1 < delta) marker = 'x';
          delta = temp * std::min(delta, pnorm / 0.1);
          par /= temp;
          tscale = temp;
        } else if (par == 0.0 || ratio >= 0.75) {
          delta = pnorm / 0.5;
          par *= 0.5;
          tscale = 2.0;
        }

        if (tr.on) {
          std::string s = fmt::I(trial, 3) + fmt::F(par, 6, 2) + fmt::F(ratio, 6, 2) +
                          fmt::F(1.0 / tscale, 5, 2) + std::string(1, marker) +
                          fmt::G(fnorm1, 11, 5);
          for (int j = 1; j <= n; ++j) s += fmt::G(wa1(j), 11, 4);
          tr.line(s);
        }

        if (approx && ratio < 1.0e-4) {
          // A failed step with an updated Jacobian: the residuals (and the spectra the
          // difference Jacobian starts from) are formed again at x, then the full Jacobian.
          force_full = true;
          iflag = 1;
          fcn(m, n, x_, wa4_, fjac_, ldfjac, iflag);
          ++nfev;
          if (iflag < 0) break;
          if (nfev >= maxfev) info = kLmMaxFev;
          break;
        }
        if (ratio >= 1.0e-4) {
          if (secant) {
            for (int j = 1; j <= n; ++j) bx.s(j) = wa1(j);
            for (int i = 1; i <= m; ++i) bx.y(i) = wa4(i) - fvec(i);
            have_step = true;
          }
          for (int j = 1; j <= n; ++j) {
            x(j) = wa2(j);
            wa2(j) = diag(j) * x(j);
          }
          for (int i = 1; i <= m; ++i) fvec(i) = wa4(i);
          xnorm = norm(n, wa2_);
          ITERAT().fnorm = fnorm1;
          ++ITERAT().iter;
          if (tr.on) {
            tr.line(std::string(79, '-'));
            auto block = [&](int col, const char* label, const double* v) {
              fmt::Rec r;
              r.T(col) << label;
              for (int j = 1; j <= n; ++j) {
                r << " " << fmt::G(v[j - 1], 10, 4);
                if (j % 10 == 0 && j < n) {
                  tr.line(r);
                  r = fmt::Rec();
                }
              }
              tr.line(r);
            };
            block(26, "Scale:", diag_);
            if (grad_seen) block(23, "Gradient:", grad_);
            block(21, "G-N vector:", gnvec_);
            fmt::Rec r;
            r.T(23) << "Final TR:    " << fmt::G(delta, 10, 4);
            tr.line(r);
          }
        }

        // Convergence tests, then the limits (later ones override earlier ones).
        info = 0;
        if (std::fabs(actred) <= ftol && prered <= ftol && 0.5 * ratio <= 1.0) info = 1;
        if (delta <= xtol * xnorm) info += 2;
        if (info != 0 && approx) {
          // Convergence with an updated Jacobian is confirmed by the difference Jacobian at
          // the new point.
          confirm = info;
          info = 0;
          force_full = true;
          break;
        }
        if (info != 0) break;
        if (nfev >= maxfev) info = kLmMaxFev;
        if (ITERAT().iter >= maxitr) info = kLmMaxItr;
        if (std::fabs(actred) <= epsmch && prered <= epsmch && 0.5 * ratio <= 1.0)
          info = kLmFtolSmall;
        if (delta <= epsmch * xnorm) info = kLmXtolSmall;
        if (gnorm <= epsmch) info = kLmZeroJac;
        if (info != 0) break;
        if (ratio >= 1.0e-4) break;  // next outer iteration
      }
      if (iflag < 0 || info != 0) break;
    }
  }

  if (iflag < 0) info = kLmHalted;
  // The covariance needs the factor of the full Jacobian: columns left out of the last step
  // model are put back.
  if (nout > 0 && info != kLmHalted && info != kLmBadInput) {
    for (int j = 1; j <= njcol; ++j)
      for (int i = 1; i <= m; ++i) fjac(i, j) = bx.jraw(i, j);
    QRFAC(m, njcol, fjac_, ldfjac, true, ipvt_, n, wa1_, wa2_, wa3_);
    transform_residuals(m, njcol, fjac, fvec_, wa1_, wa4_, qtf_, nullptr);
  }
  if (opts && boxed)
    for (int j = 1; j <= n && j <= kMxCol; ++j) opts->atbound[j - 1] = bx.side(j, x(j));
  if (nprint > 0 && info != kLmBadInput && info != kLmHalted) {
    iflag = info <= kLmGradConv ? 3 : -3;
    fcn(m, n, x_, fvec_, fjac_, ldfjac, iflag);
  }
}

}  // namespace fit
