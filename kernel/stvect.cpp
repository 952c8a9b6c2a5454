#include "kernel/stvect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "kernel/ccrint.h"
#include "kernel/constants.h"
#include "kernel/eprprm.h"
#include "kernel/kivotxt.h"
#include "kernel/profile.h"
#include "kernel/specfun.h"
#include "kernel/workspace.h"

namespace kernel {

namespace {

constexpr int kLT = 20;        // largest L and J of the work tables
constexpr int kLST = 2 * kLT;  // vst runs to lemx + jmx
constexpr int kH = kLT / 2 + 1;
constexpr int kMI = 2 * kLT + 1;  // M, I = -20..20

// ------------------------------------------------------------------ 3-j symbols

using i128 = __int128;

// C(n, k) exactly; n <= 127 keeps every intermediate within 128 bits.
i128 binom_exact(int n, int k) {
  if (k < 0 || k > n) return 0;
  k = std::min(k, n - k);
  i128 c = 1;
  for (int i = 0; i < k; ++i) c = c * (n - i) / (i + 1);
  return c;
}

// Racah's formula: (j1 j2 j3; m1 m2 m3) = (-1)^(j1-j2-m3) S
//   * sqrt( prod (j +- m)! / ((J+1)! a! b! c!) ),  a, b, c = J - 2 j3, J - 2 j2, J - 2 j1,
// S = sum_z (-1)^z C(a, z) C(b, j1-m1-z) C(c, j2+m2-z), summed exactly (|S| < 2^J * 128).
double racah_3j(int j1, int j2, int j3, int m1, int m2, int m3) {
  const int J = j1 + j2 + j3;
  const int a = J - 2 * j3, b = J - 2 * j2, c = J - 2 * j1;
  const int zmin = std::max({0, j2 - j3 - m1, j1 - j3 + m2});
  const int zmax = std::min({a, j1 - m1, j2 + m2});
  i128 s = 0;
  for (int z = zmin; z <= zmax; ++z) {
    const i128 t = binom_exact(a, z) * binom_exact(b, j1 - m1 - z) * binom_exact(c, j2 + m2 - z);
    s += (z % 2 == 0) ? t : -t;
  }
  if (s == 0) return 0.0;
  // lgammal_r: the same values as lgamma without its global sign variable, so that
  // calculations on several threads do not share it.
  auto lg = [](int n) {
    int sign = 0;
    return ::lgammal_r(static_cast<long double>(n), &sign);
  };
  const long double lf = lg(j1 + m1 + 1) + lg(j1 - m1 + 1) + lg(j2 + m2 + 1) + lg(j2 - m2 + 1) +
                         lg(j3 + m3 + 1) + lg(j3 - m3 + 1) - lg(J + 2) - lg(a + 1) - lg(b + 1) -
                         lg(c + 1);
  const long double v = (long double)s * std::exp(0.5L * lf);
  const int phase = j1 - j2 - m3;
  return double((phase % 2 == 0) ? v : -v);
}

// ------------------------------------------------------------------ work tables

}  // namespace

// The integral tables of one starting-vector calculation.
struct StvectTables {
  // vst(L), L = 0..lemx+jmx.
  double vst[kLST + 1];
  // vmean(L, K) for K = 0..L (negative orders never occur in the sums).
  double vmean[kLT + 1][kLT + 1];
  // vtemp(L, M, K, J, I) for even L, K, J: [L/2][K/2][J/2][M+20][I+20].
  double vtemp[kH][kH][kH][kMI][kMI];
  // f(L'', m) of the probe-cage table.
  double f[kLST + 1][kMI];
  // Ranges computed by the current call; everything outside counts as 0.
  int tab_l = -1, tab_j = -1;
};

void WorkDeleter::operator()(StvectTables* p) const { delete p; }
StvectTables* make_stvect_tables() { return new StvectTables; }

namespace {

double vmean_at(const StvectTables& t, int l, int k) {
  if (l < 0 || l > t.tab_l || k < 0 || k > l || l % 2 != 0 || k % 2 != 0) return 0.0;
  return t.vmean[l][k];
}

double vtemp_at(const StvectTables& t, int l, int m, int k, int j, int i) {
  if (l < 0 || l > t.tab_l || j < 0 || j > t.tab_j || k < 0 || k > l) return 0.0;
  if (l % 2 != 0 || k % 2 != 0 || j % 2 != 0) return 0.0;
  if (std::abs(m) > j || std::abs(i) > std::min(l, j)) return 0.0;
  return t.vtemp[l / 2][k / 2][j / 2][m + kLT][i + kLT];
}

// True when the factor iff of exp(-U/2) is 1: none of the coefficients FZS reads for it is set.
bool flat_factor(const EprPrm& p, int iff) {
  auto zero = [](std::initializer_list<double> c) {
    for (double x : c)
      if (x != 0.0) return false;
    return true;
  };
  if (iff == 0) return zero({p.b10, p.b20});
  if (iff == 1) return zero({p.c20, p.c22, p.c40, p.c42, p.c44});
  return zero({p.a20, p.a22, p.a40, p.a42, p.a44});
}

// Q(w, iff, L, K): the integral of FZS over z in [-1, 1]; a Bessel failure anywhere in the
// quadrature (not only at its last sample) raises `failed`. A factor without potential has
// the integrand P(L, K, z) I(K/2, 0), whose integral is exactly 2 for L = K = 0 and 0
// otherwise: taken as such, so that no quadrature round-off (1e-13 at L >= 8) enters the
// vector as content.
double Q(Workspace& w, int iff, int l, int k, bool& failed) {
  if (flat_factor(w.EPRPRM, iff)) return l == 0 && k == 0 ? 2.0 : 0.0;
  Ifdat& d = w.IFDAT;
  d.iff = iff;
  d.lr = l;
  d.kr = k;
  auto f = [&](double z) {
    const double v = w.stvect_integrand != nullptr ? w.stvect_integrand(z) : FZS(w.EPRPRM, d, z);
    if (d.ierr != 0) failed = true;
    return v;
  };
  double sum = 0.0;
  int neval = 0, id = 0;
  CCRINT(-1.0, 1.0, 1e-8, 1e-10, sum, neval, f, id);
  return sum;
}

// sqrt((L-K)!/(L+K)!) from the single-precision log-factorials.
double nlk(int l, int k) { return std::exp((double(FACT(l - k)) - double(FACT(l + k))) / 2.0); }
double ck(int k) { return k != 0 ? 2.0 : 1.0; }
double sgn(int n) { return (n % 2 == 0) ? 1.0 : -1.0; }

// Steps 1-3: the director, probe-cage and probe tables for lemx, jmx. `bag_exact` is kivo's
// shortcut of d^L_{0I}(bag) = delta(I, 0) for an untilted cage.
void build_tables(Workspace& w, int lemx, int jmx, double bag, bool bag_exact, bool& failed) {
  if (!w.stvect_tables) w.stvect_tables.reset(new StvectTables);
  StvectTables& t = *w.stvect_tables;
  const int lt = std::clamp(lemx, 0, kLT);
  const int jt = std::clamp(jmx, 0, kLT);
  t.tab_l = lt;
  t.tab_j = jt;

  for (int l = 0; l <= kLST; ++l) t.vst[l] = 0.0;
  for (int l = 0; l <= lt + jt; ++l) t.vst[l] = Q(w, 0, l, 0, failed);

  const bool untilted = bag_exact && std::fabs(bag) <= kZero;
  double q1[kLT + 1][kLT + 1] = {};
  for (int l = 0; l <= lt; l += 2)
    for (int k = 0; k <= l; k += 2) q1[l][k] = Q(w, 1, l, k, failed);

  // f(L'', m) = W(L L'' J; -m 0 m): both 3-j symbols of S are values of it, since
  // W(L L'' J; I 0 -I) = f(L'', -I).
  auto& f = t.f;
  for (int l = 0; l <= lt; l += 2) {
    for (int j = 0; j <= jt; j += 2) {
      const int mi = std::min(l, j);
      for (int ll = std::abs(l - j); ll <= l + j; ++ll)
        for (int m = -mi; m <= mi; ++m)
          f[ll][m + kLT] = t.vst[ll] == 0.0 ? 0.0 : w3j_wide(l, ll, j, -m, 0, m);
      for (int m = -j; m <= j; ++m) {
        for (int i = -mi; i <= mi; ++i) {
          double base = 0.0;
          if (std::abs(m) <= l && (!untilted || i == 0)) {
            double s = 0.0;
            for (int ll = std::abs(l - j); ll <= l + j; ++ll) {
              s += (2 * ll + 1) * f[ll][m + kLT] * f[ll][-i + kLT] * t.vst[ll];
            }
            double d = 1.0;
            if (!untilted) DLM0(d, l, i, bag);
            base = sgn(i) * d * std::sqrt(double((2 * l + 1) * (2 * j + 1))) * s;
          }
          for (int k = 0; k <= l; k += 2) {
            t.vtemp[l / 2][k / 2][j / 2][m + kLT][i + kLT] = base * ck(k) * nlk(l, k) * q1[l][k];
          }
        }
      }
    }
  }

  for (int l = 0; l <= kLT; ++l)
    for (int k = 0; k <= kLT; ++k) t.vmean[l][k] = 0.0;
  for (int l = 0; l <= lt; l += 2) {
    for (int k = 0; k <= l; k += 2) {
      const double v = std::sqrt(double(2 * l + 1)) * ck(k) * nlk(l, k) * Q(w, 2, l, k, failed);
      t.vmean[l][k] = std::fabs(v) < kZero ? 0.0 : v;
    }
  }
}

// Step 4: the unnormalised component of an element with orientational labels (L, M, K, J, N,
// I); the caller has checked pI = 0.
double component(const StvectTables& t, int l, int m, int k, int j, int n, int i) {
  if (m + n != 0 || k % 2 != 0 || l % 2 != 0) return 0.0;
  if (l < 0 || l > 2 * t.tab_l || j < 0 || j > t.tab_j || j % 2 != 0) return 0.0;
  const double wj = w3j_wide(j, 0, j, n, 0, m) * w3j_wide(j, 0, j, i, 0, -i);
  if (wj == 0.0) return 0.0;
  double sum = 0.0;
  for (int l1 = 0; l1 <= t.tab_l; l1 += 2) {
    for (int k1 = 0; k1 <= l1; k1 += 2) {
      const double vm = vmean_at(t, l1, k1);
      if (vm == 0.0) continue;
      const int l2hi = std::min(l + l1, t.tab_l);
      for (int l2 = std::abs(l - l1); l2 <= l2hi; l2 += 2) {
        const double vt = vtemp_at(t, l2, m, k - k1, j, i);
        if (vt == 0.0) continue;
        const double w = w3j_wide(l, l1, l2, m, 0, -m);
        if (w == 0.0) continue;
        sum += std::sqrt(double((2 * l1 + 1) * (2 * l2 + 1))) * w *
               w3j_wide(l, l1, l2, k, -k1, k1 - k) * vm * vt;
      }
    }
  }
  return sgn(m + n - k - i) * (2 * j + 1) * std::sqrt(double(2 * l + 1)) * wj * sum;
}

// Steps 4 and 5 over a basis given by get(i), i = 1..ndim. Elements differing only in their
// spin labels share one orientational component; in canonical order they are adjacent, so
// the last one computed is reused. Returns nelv.
// Returns the number of nonzero components; overflow is set when the components are too
// large to be normalised, or all 0 on a basis that has allowed elements (the quadratures of an
// orienting potential of hundreds of kT): the vector is then 0.
template <class Get>
int fill_vector(const StvectTables& t, long ndim, Get get, View1<cplx> v, bool& overflow) {
  bool have = false;
  BasisElement last;
  double last_value = 0.0;
  double vnorm = 0.0;
  bool allowed = false;
  for (long r = 1; r <= ndim; ++r) {
    const BasisElement e = get(r);
    double x = 0.0;
    // The equilibrium distribution has K parity +1: the functions of parity -1 (a negative K
    // label, or K = 0 with odd L) get nothing.
    if (e.pi1 == 0 && e.k1 >= 0 && !(e.k1 == 0 && e.l1 % 2 != 0)) {
      allowed = allowed || (e.l1 == 0 && e.j1 == 0);
      if (!(have && e.l1 == last.l1 && e.m1 == last.m1 && e.k1 == last.k1 && e.j1 == last.j1 &&
            e.n1 == last.n1 && e.i1 == last.i1)) {
        last = e;
        last_value = component(t, e.l1, e.m1, e.k1, e.j1, e.n1, e.i1);
        // Projection on the orthonormal symmetrised function of the matrix basis: each pair of
        // partner terms (+/-K, +/-I, (M, N) and (-M, -N)) contributes sqrt(2); the tables
        // already carry the sum of the +/-K terms, c(K) = 2.
        if (e.k1 != 0) last_value /= std::sqrt(2.0);
        if (e.i1 != 0) last_value *= std::sqrt(2.0);
        if (e.m1 != 0 || e.n1 != 0) last_value *= std::sqrt(2.0);
        have = true;
      }
      x = last_value;
    }
    v(r) = cplx(x, 0.0);
    vnorm += x * x;
  }
  // A basis without any allowed element has no direction to normalise: it stays zero.
  overflow = !std::isfinite(vnorm) || (allowed && vnorm == 0.0);
  const double scale = vnorm > 0.0 && !overflow ? 1.0 / std::sqrt(vnorm) : 0.0;
  int nelv = 0;
  for (long r = 1; r <= ndim; ++r) {
    double x = overflow ? 0.0 : v(r).real() * scale;
    if (std::fabs(x) <= kZero) {
      x = 0.0;
    } else {
      ++nelv;
    }
    v(r) = cplx(x, 0.0);
  }
  return nelv;
}

}  // namespace

double w3j_wide(int j1, int j2, int j3, int m1, int m2, int m3) {
  if (j2 <= 2 || j1 + j2 + j3 + 1 <= PROFILE.w3j_limit) return W3J(j1, j2, j3, m1, m2, m3);
  if (j1 < 0 || j3 < 0) return W3J(j1, j2, j3, m1, m2, m3);  // W3J's own refusal
  if (std::abs(m1) > j1 || std::abs(m2) > j2 || std::abs(m3) > j3 || m1 + m2 + m3 != 0) return 0.0;
  if (j3 > j1 + j2 || j2 > j1 + j3 || j1 > j2 + j3) return 0.0;
  return racah_3j(j1, j2, j3, m1, m2, m3);
}

void STVECT(Workspace& w, View1<cplx> v, int& ierr) {
  PSTVEC(w,
         View1<const BasisElement>(w.DATA_BASIS.data(), std::clamp<long>(w.EPRPRM.ndim, 0, MXDIM)),
         v, ierr);
}

void PSTVEC(Workspace& w, View1<const BasisElement> basis, View1<cplx> v, int& ierr) {
  bool failed = false;
  build_tables(w, w.EPRPRM.lemx, w.EPRPRM.jmx, w.EPRPRM.bag, true, failed);
  const long ndim = std::min(basis.size(), v.size());
  bool overflow = false;
  w.EPRPRM.nelv = fill_vector(
      *w.stvect_tables, ndim, [&](long r) { return basis(r); }, v, overflow);
  if (overflow) {
    ierr = kPotentialTooStrong;
  } else if (failed) {
    ierr = kBesselSeries;
  }
}

int stvect(Workspace& w, View1<cplx> v, int ndim, int lemx, int jmx, double bag) {
  bool failed = false;
  build_tables(w, lemx, jmx, bag, false, failed);
  const long n = std::clamp<long>(ndim, 0, std::min<long>(v.size(), MXDIM_BATCH));
  bool overflow = false;  // a vector too large to normalise is 0 with nelv = 0
  const int nelv = fill_vector(
      *w.stvect_tables, n, [&](long r) { return w.indexl.get(r); }, v, overflow);
  for (long r = n + 1; r <= v.size(); ++r) v(r) = cplx(0.0, 0.0);
  return nelv;
}

}  // namespace kernel
