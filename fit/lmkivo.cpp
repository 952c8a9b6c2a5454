#include "fit/lmkivo.h"

#include <cminpack.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "fit/matview.h"
#include "fit/records.h"
#include "fit/state.h"
#include "kernel/kivotxt.h"

namespace fit {

using kernel::Array1;
using kernel::Array2;
using kernel::View1;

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

double scale_hint(const LmOptions& o, int j) { return o.scale ? o.scale[j - 1] : 1.0; }

// The scaling from the column norms of the first Jacobian and the scale hints, and the
// first trust region: factor times the scaled norm of x (factor itself at x = 0).
void first_scaling(int n, const View1<double>& colnorm, const LmOptions& o, const View1<double>& x,
                   View1<double>& diag, View1<double>& work, double& xnorm, double& delta) {
  for (int j = 1; j <= n; ++j) {
    const double s = scale_hint(o, j);
    diag(j) = s > 0.0 ? colnorm(j) / s : colnorm(j);
    if (diag(j) == 0.0) diag(j) = 1.0;
  }
  for (int j = 1; j <= n; ++j) work(j) = diag(j) * x(j);
  xnorm = norm(n, work.data());
  delta = o.factor * xnorm;
  if (delta == 0.0) delta = o.factor;
}

// True when the step model (qstep of n entries) promises a reduction of the sum of squares
// fnorm^2 of at most ftol of it: a convergence found with a secant Jacobian then holds.
bool model_reduction_within(int n, const double* qstep, double fnorm, double ftol) {
  double q2 = 0.0;
  for (int j = 1; j <= n; ++j) q2 += qstep[j - 1] * qstep[j - 1];
  const double f2 = fnorm * fnorm;
  return f2 == 0.0 || q2 <= ftol * f2;
}

// Broyden's update of the parameter columns of the kept Jacobian over the accepted step s
// with the change y of the residuals: J += (y - J s) (D^2 s)^T / (s^T D^2 s), then copied
// to fjac. Columns that the user function formed by differences at the last update (they
// cost it little) are not updated: the others take up the whole secant condition.
void broyden_update(int m, int n, const View1<double>& diag, BoxAndSecant& bx, MatView& fjac) {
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
}

// Marks the parameter columns that the user function replaced after the secant update.
void mark_difference_columns(int m, int n, const MatView& fjac, BoxAndSecant& bx) {
  for (int j = 1; j <= n; ++j) {
    bx.exact(j) = 0;
    for (int i = 1; i <= m && !bx.exact(j); ++i)
      if (fjac(i, j) != bx.jraw(i, j)) bx.exact(j) = 1;
  }
}

// A variable at a bound whose descent direction leaves the box takes no step: its column is
// zeroed (its norm kept for the scaling). Returns the number of columns left out.
int leave_out_columns(int m, int n, const View1<double>& x, const View1<double>& fvec,
                      MatView& fjac, BoxAndSecant& bx) {
  int nout = 0;
  for (int j = 1; j <= n; ++j) {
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
  return nout;
}

// Largest cosine between fvec and a parameter column, from the factor: the gradient test.
double largest_cosine(int n, const MatView& fjac, const View1<int>& ipvt, const View1<double>& qtf,
                      const View1<double>& colnorm, double fnorm) {
  double gnorm = 0.0;
  if (fnorm != 0.0) {
    for (int j = 1; j <= n; ++j) {
      const int l = ipvt(j);
      if (colnorm(l) != 0.0) {
        double sum = 0.0;
        for (int i = 1; i <= j; ++i) sum += fjac(i, j) * (qtf(i) / fnorm);
        gnorm = std::max(gnorm, std::fabs(sum / colnorm(l)));
      }
    }
  }
  return gnorm;
}

// The trial step of a bounded fit. In: the damped step p (parameter order), the trial point
// x + p in trial. A variable at a bound whose step leaves the box is held there, and the step
// of the others is solved again with the same damping, until no such variable is left. A
// trial point outside the box is projected onto it; when the model does not decrease along
// the projected step, the step is shortened along its direction to the box instead. Returns
// true when the step was changed: p and trial are then the step taken, scaled its scaled
// length, prered and dirder its model decrease and directional derivative.
bool box_step(int n, const View1<double>& x, const MatView& rs, const int* ipvt,
              const double* qstep, const View1<double>& diag, double par, double fnorm,
              BoxAndSecant& bx, View1<double>& p, View1<double>& trial, View1<double>& scaled,
              double& prered, double& dirder) {
  bool changed = false;
  int held[kMxCol] = {};
  bool again = false;
  for (int round = 0; round < n; ++round) {
    bool more = false;
    for (int j = 1; j <= n; ++j) {
      const int sd = bx.side(j, x(j));
      if (!held[j - 1] && sd != 0 && p(j) * sd > 0.0) held[j - 1] = 1, more = true;
    }
    if (!more) break;
    again = true;
    if (!reduced_step(n, rs, ipvt, qstep, diag.data(), par, held, p.data()))
      for (int j = 1; j <= n; ++j) p(j) = 0.0;
  }
  if (again) {
    changed = true;
    for (int j = 1; j <= n; ++j) trial(j) = x(j) + p(j);
  }
  for (int j = 1; j <= n; ++j) bx.plm(j) = p(j);
  if (bx.clip(trial.data()) || again) {
    changed = true;
    for (int j = 1; j <= n; ++j) p(j) = trial(j) - x(j);
    model_change(n, rs, ipvt, qstep, p.data(), fnorm, scaled.data(), prered, dirder);
    if (!(prered > 0.0)) {
      double t = 1.0;
      for (int j = 1; j <= n; ++j) {
        const double pl = bx.plm(j);
        if (pl < 0.0 && bx.has(j, 1)) t = std::min(t, (bx.lo(j) - x(j)) / pl);
        if (pl > 0.0 && bx.has(j, 2)) t = std::min(t, (bx.hi(j) - x(j)) / pl);
      }
      t = std::max(0.0, t);
      for (int j = 1; j <= n; ++j) {
        p(j) = t * bx.plm(j);
        trial(j) = x(j) + p(j);
      }
      bx.clip(trial.data());  // rounding
      model_change(n, rs, ipvt, qstep, p.data(), fnorm, scaled.data(), prered, dirder);
    }
    for (int j = 1; j <= n; ++j) scaled(j) = diag(j) * p(j);
  }
  return changed;
}

// MINPACK's predicted relative reduction of the sum of squares and its directional
// derivative for the exact damped step p (parameter order) of scaled length pnorm; work
// takes R P^T p.
void predicted_reduction(int n, const MatView& rs, const View1<int>& ipvt, const View1<double>& p,
                         double pnorm, double par, double fnorm, View1<double>& work,
                         double& prered, double& dirder) {
  for (int j = 1; j <= n; ++j) {
    work(j) = 0.0;
    const double temp = p(ipvt(j));
    for (int i = 1; i <= j; ++i) work(i) += rs(i, j) * temp;
  }
  const double temp1 = norm(n, work.data()) / fnorm;
  const double temp2 = (std::sqrt(par) * pnorm) / fnorm;
  prered = temp1 * temp1 + temp2 * temp2 / 0.5;
  dirder = -(temp1 * temp1 + temp2 * temp2);
}

// MINPACK's update of the trust region delta and the damping par after a trial of scaled
// length pnorm; marks the first iteration's bound 'x' when it is cut below a tenth of the
// step. Returns the factor applied to the trust region (1 when it is kept).
double update_trust_region(double ratio, double actred, double dirder, double fnorm1, double fnorm,
                           double pnorm, double& delta, double& par, char& marker) {
  if (ratio <= 0.25) {
    double temp = actred >= 0.0 ? 0.5 : 0.5 * dirder / (dirder + 0.5 * actred);
    if (0.1 * fnorm1 >= fnorm || temp < 0.1) temp = 0.1;
    if (pnorm / 0.1 < delta) marker = 'x';
    delta = temp * std::min(delta, pnorm / 0.1);
    par /= temp;
    return temp;
  }
  if (par == 0.0 || ratio >= 0.75) {
    delta = pnorm / 0.5;
    par *= 0.5;
    return 2.0;
  }
  return 1.0;
}

// MINPACK's convergence tests after a trial: 1 relative reduction below ftol, 2 trust region
// below xtol of the scaled x, 3 both; 0 none.
int convergence(double actred, double prered, double ratio, double delta, double xnorm, double ftol,
                double xtol) {
  int info = 0;
  if (std::fabs(actred) <= ftol && prered <= ftol && 0.5 * ratio <= 1.0) info = 1;
  if (delta <= xtol * xnorm) info += 2;
  return info;
}

// The limits after a trial that converged in no test (later ones override earlier ones);
// 0 when none is reached.
int limit(int nfev, int maxfev, int iter, int maxitr, double actred, double prered, double ratio,
          double delta, double xnorm, double gnorm) {
  const double epsmch = DPMPAR(1);
  int info = 0;
  if (nfev >= maxfev) info = kLmMaxFev;
  if (iter >= maxitr) info = kLmMaxItr;
  if (std::fabs(actred) <= epsmch && prered <= epsmch && 0.5 * ratio <= 1.0) info = kLmFtolSmall;
  if (delta <= epsmch * xnorm) info = kLmXtolSmall;
  if (gnorm <= epsmch) info = kLmZeroJac;
  return info;
}

}  // namespace

LmArrays lm_arrays(LmcomRecord& lm) {
  LmArrays a;
  a.x = lm.x.data();
  a.fvec = lm.fvec.data();
  a.fjac = lm.fjac.data();
  a.ldfjac = kLdFjac;
  a.diag = lm.diag.data();
  a.qtf = lm.qtf.data();
  a.wa1 = lm.wa1.data();
  a.wa2 = lm.wa2.data();
  a.wa3 = lm.wa3.data();
  a.wa4 = lm.wa4.data();
  a.gnvec = lm.gnvec.data();
  a.grad = lm.grad.data();
  a.ipvt = lm.ipvt.data();
  return a;
}

LmBuffers::LmBuffers(int m)
    : x(kMxCol),
      fvec(m),
      fjac(static_cast<std::size_t>(m) * kMxCol),
      diag(kMxCol),
      qtf(kMxCol),
      wa1(kMxCol),
      wa2(kMxCol),
      wa3(kMxCol),
      wa4(m),
      gnvec(kMxCol),
      grad(kMxCol),
      ipvt(kMxCol) {}

LmArrays LmBuffers::arrays() {
  LmArrays a;
  a.x = x.data();
  a.fvec = fvec.data();
  a.fjac = fjac.data();
  a.ldfjac = static_cast<int>(fvec.size());
  a.diag = diag.data();
  a.qtf = qtf.data();
  a.wa1 = wa1.data();
  a.wa2 = wa2.data();
  a.wa3 = wa3.data();
  a.wa4 = wa4.data();
  a.gnvec = gnvec.data();
  a.grad = grad.data();
  a.ipvt = ipvt.data();
  return a;
}

LmResult LMKIVO(const LmFcn& fcn, int m, int n, int njcol, const LmArrays& a, const LmOptions& o) {
  LmResult res;
  int& info = res.info;
  int& nfev = res.nfev;
  int& njev = res.njev;
  info = 0;
  // Improper input: no call of fcn at all. Besides LMDER's tests the scale columns must fit
  // the factorisation (njcol columns of at most m rows).
  if (n <= 0 || m < n || a.ldfjac < m || o.ftol < 0.0 || o.xtol < 0.0 || o.gtol < 0.0 ||
      o.maxfev <= 0 || o.maxitr <= 0 || o.factor <= 0.0 || njcol < n || njcol > m || njcol > kMxCol)
    return res;

  MatView fjac(a.fjac, a.ldfjac, njcol);
  View1<double> x(a.x, n), fvec(a.fvec, m), diag(a.diag, n), qtf(a.qtf, njcol), wa1(a.wa1, njcol),
      wa2(a.wa2, njcol), wa3(a.wa3, njcol), wa4(a.wa4, m);
  View1<int> ipvt(a.ipvt, njcol);
  auto scale = [&o](int j) { return scale_hint(o, j); };
  LmObserver* const obs = o.observer;
  int sides[kMxCol] = {};  // the iterate's bounds, for the observer

  BoxAndSecant& bx = fit_state().LMWORK->box;
  Projection& proj = fit_state().LMWORK->proj;
  bx.o = &o;
  bx.n = n;
  const bool boxed = bx.any();
  const bool secant = o.broyden;
  if (boxed) bx.clip(a.x);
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
  fcn(m, n, a.x, a.fvec, a.fjac, a.ldfjac, iflag);
  nfev = 1;
  if (iflag >= 0) {
    ITERAT().fnorm = norm(m, a.fvec);
    for (;;) {
      if (secant && have_step && !force_full) {
        broyden_update(m, n, diag, bx, fjac);
        iflag = 4;
        fcn(m, n, a.x, a.fvec, a.fjac, a.ldfjac, iflag);
        if (iflag < 0) break;
        mark_difference_columns(m, n, fjac, bx);
        approx = true;
        ++res.nsecant;
        if (obs) obs->secant_update(ITERAT().iter);
      } else {
        // Jacobian at the current point: n forward-difference evaluations.
        iflag = 2;
        fcn(m, n, a.x, a.fvec, a.fjac, a.ldfjac, iflag);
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
      nout = boxed ? leave_out_columns(m, n, x, fvec, fjac, bx) : 0;
      if (o.nprint > 0 && shown != ITERAT().iter) {
        iflag = 0;
        if ((ITERAT().iter - 1) % o.nprint == 0) fcn(m, n, a.x, a.fvec, a.fjac, a.ldfjac, iflag);
        if (iflag < 0) break;
        shown = ITERAT().iter;
      }

      QRFAC(m, njcol, a.fjac, a.ldfjac, true, a.ipvt, n, a.wa1, a.wa2, a.wa3);
      // The scaling sees the full columns.
      for (int j = 1; j <= n && nout > 0; ++j)
        if (bx.out(j)) wa2(j) = bx.norm0(j);

      if (ITERAT().iter == 1) {
        first_scaling(n, wa2, o, x, diag, wa3, xnorm, delta);
        if (obs) obs->scaling({n, a.wa2, a.diag, xnorm, delta, o.factor});
      }

      // Q^T fvec over all njcol columns; R of every column stays in the upper triangle.
      // The shift directions are transformed alongside.
      proj.load(m, o.dirs);
      transform_residuals(m, njcol, fjac, a.fvec, a.wa1, a.wa4, a.qtf, &proj);

      const double gnorm = largest_cosine(n, fjac, ipvt, qtf, wa2, ITERAT().fnorm);
      if (gnorm <= o.gtol) info = kLmGradConv;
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

      if (obs) {
        for (int j = 1; j <= n; ++j) sides[j - 1] = boxed ? bx.side(j, x(j)) : 0;
        obs->iteration({ITERAT().iter, n, ITERAT().fnorm, a.x, sides, approx});
      }

      // The step model: the parameter columns themselves, or, when the user function re-fits
      // scale factors or shifts, the parameter columns with those directions projected out.
      const bool projected = o.dirs && proj.form(m, n, njcol, fjac, a.qtf, a.wa4, *o.dirs);
      double* rstep = projected ? proj.rp.data() : a.fjac;
      const int ldr = projected ? kMxCol : a.ldfjac;
      const double* qstep = projected ? proj.qtbp.data() : a.qtf;
      MatView rs(rstep, ldr, n);

      // A convergence found with an updated Jacobian holds when the difference Jacobian's
      // model promises no larger reduction of the sum of squares than FTOL.
      if (confirm != 0) {
        if (model_reduction_within(n, qstep, ITERAT().fnorm, o.ftol)) {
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
        LMPAR(n, rstep, ldr, a.ipvt, a.diag, qstep, delta, par, a.wa1, a.wa2, a.wa3, a.wa4, a.gnvec,
              a.grad, &gset);
        grad_seen = grad_seen || gset;
        for (int j = 1; j <= n; ++j) {
          wa1(j) = -wa1(j);
          wa2(j) = x(j) + wa1(j);
          wa3(j) = diag(j) * wa1(j);
        }
        double prered_p = 0.0, dirder_p = 0.0;
        const bool projected_step =
            boxed && box_step(n, x, rs, a.ipvt, qstep, diag, par, ITERAT().fnorm, bx, wa1, wa2, wa3,
                              prered_p, dirder_p);
        const double pnorm = norm(n, a.wa3);
        char marker = ' ';
        if (ITERAT().iter == 1) {
          marker = delta <= pnorm ? 's' : '*';
          delta = std::min(delta, pnorm);
        }
        iflag = 1;
        fcn(m, n, a.wa2, a.wa4, a.fjac, a.ldfjac, iflag);
        ++nfev;
        if (iflag < 0) break;
        const double fnorm1 = norm(m, a.wa4);

        double actred = -1.0;
        if (0.1 * fnorm1 < ITERAT().fnorm) {
          const double q = fnorm1 / ITERAT().fnorm;
          actred = 1.0 - q * q;
        }
        double prered = 0.0, dirder = 0.0;
        predicted_reduction(n, rs, ipvt, wa1, pnorm, par, ITERAT().fnorm, wa3, prered, dirder);
        if (projected_step) {
          prered = std::max(prered_p, 0.0);
          dirder = dirder_p;
        }
        const double ratio = prered != 0.0 ? actred / prered : 0.0;
        const double tscale = update_trust_region(ratio, actred, dirder, fnorm1, ITERAT().fnorm,
                                                  pnorm, delta, par, marker);
        const bool accepted = ratio >= 1.0e-4;
        if (obs)
          obs->trial({ITERAT().iter, trial, n, par, ratio, tscale, marker, fnorm1, a.wa1, accepted,
                      a.diag, grad_seen ? a.grad : nullptr, a.gnvec, delta});

        if (approx && !accepted) {
          // A failed step with an updated Jacobian: the residuals (and the spectra the
          // difference Jacobian starts from) are formed again at x, then the full Jacobian.
          force_full = true;
          iflag = 1;
          fcn(m, n, a.x, a.wa4, a.fjac, a.ldfjac, iflag);
          ++nfev;
          if (iflag < 0) break;
          if (nfev >= o.maxfev) info = kLmMaxFev;
          break;
        }
        if (accepted) {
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
          xnorm = norm(n, a.wa2);
          ITERAT().fnorm = fnorm1;
          ++ITERAT().iter;
        }

        info = convergence(actred, prered, ratio, delta, xnorm, o.ftol, o.xtol);
        if (info != 0 && approx) {
          // Convergence with an updated Jacobian is confirmed by the difference Jacobian at
          // the new point.
          confirm = info;
          info = 0;
          force_full = true;
          break;
        }
        if (info != 0) break;
        info = limit(nfev, o.maxfev, ITERAT().iter, o.maxitr, actred, prered, ratio, delta, xnorm,
                     gnorm);
        if (info != 0) break;
        if (accepted) break;  // next outer iteration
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
    QRFAC(m, njcol, a.fjac, a.ldfjac, true, a.ipvt, n, a.wa1, a.wa2, a.wa3);
    transform_residuals(m, njcol, fjac, a.fvec, a.wa1, a.wa4, a.qtf, nullptr);
  }
  if (boxed)
    for (int j = 1; j <= n && j <= kMxCol; ++j) res.atbound[j - 1] = bx.side(j, x(j));
  if (o.nprint > 0 && info != kLmBadInput && info != kLmHalted) {
    iflag = info <= kLmGradConv ? 3 : -3;
    fcn(m, n, a.x, a.fvec, a.fjac, a.ldfjac, iflag);
  }
  return res;
}

}  // namespace fit
