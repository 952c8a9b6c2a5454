#include "kernel/specfun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/constants.h"
#include "kernel/eprprm.h"
#include "kernel/fortfmt.h"
#include "kernel/profile.h"
#include "kernel/stdio.h"

namespace kernel {

Bincom BINCOM;

namespace {

// Pascal's triangle, rows 0..rows-1.
void fill_binomials(Bincom& b, int rows) {
  int pos = 1;
  for (int n = 0; n < rows; ++n) {
    b.bncfx(n + 1) = pos;
    if (n > 0) {
      const int prev = b.bncfx(n);
      b.bncf(pos) = b.bncf(prev);
      for (int k = 1; k < n; ++k) b.bncf(pos + k) = b.bncf(prev + k - 1) + b.bncf(prev + k);
    }
    b.bncf(pos + n) = 1.0;
    pos += n + 1;
  }
  b.rows = rows;
}

// The table of WIG3J: every row either program uses, filled once (thread-safe) and read only
// after; the profile's row count limits the arguments instead.
const Bincom& wig3j_table() {
  static const Bincom table = [] {
    Bincom b;
    fill_binomials(b, kBincomRowsMax);
    return b;
  }();
  return table;
}

// C(n, k) from the table; 0 outside the triangle or beyond the rows filled.
double binom(const Bincom& t, int n, int k) {
  if (n < 0 || n >= t.rows || k < 0 || k > n) return 0.0;
  return t.bncf(t.bncfx(n + 1) + k);
}

// The closed forms of the 3-j symbols (j, k, j+d; -m-mu, mu, m) for k <= 2, without the phase
// (-1)^(j-m) (Edmonds, Angular Momentum in Quantum Mechanics, table 2, in cyclic order).
double closed_w3j(int j, int k, int d, int mu, int m) {
  // Doubles keep the products below from overflowing int: at j = 150 a five-factor denominator
  // exceeds 1e12. The caller must have applied the selection rules, which keep the roots real and
  // the denominators above zero.
  const double a = j - m, b = j + m, x = j;
  if (k == 0) return 1.0 / std::sqrt(2 * x + 1);
  if (k == 1) {
    if (d == 1) {
      const double den = (2 * x + 1) * (2 * x + 2) * (2 * x + 3);
      if (mu == 1) return -std::sqrt(a * (a + 1) / den);
      return -std::sqrt(2 * (b + 1) * (a + 1) / den);
    }
    const double den = 2 * x * (2 * x + 1) * (2 * x + 2);
    if (mu == 1) return std::sqrt(2 * a * (b + 1) / den);
    return 2 * m / std::sqrt(den);
  }
  if (d == 2) {
    const double den = (2 * x + 1) * (2 * x + 2) * (2 * x + 3) * (2 * x + 4) * (2 * x + 5);
    if (mu == 2) return std::sqrt((a - 1) * a * (a + 1) * (a + 2) / den);
    if (mu == 1) return 2 * std::sqrt(a * (a + 1) * (a + 2) * (b + 2) / den);
    return std::sqrt(6 * (b + 1) * (b + 2) * (a + 1) * (a + 2) / den);
  }
  if (d == 1) {
    const double den = 2 * x * (2 * x + 1) * (2 * x + 2) * (2 * x + 3) * (2 * x + 4);
    if (mu == 2) return -2 * std::sqrt((a - 1) * a * (a + 1) * (b + 2) / den);
    if (mu == 1) return -2 * (x + 2 * m + 2) * std::sqrt(a * (a + 1) / den);
    return -2 * m * std::sqrt(6 * (b + 1) * (a + 1) / den);
  }
  // With d = 0 the triangle rule demands j >= 1, so 2x - 1 is at least 1. For (2 2 2; 0 0 0) den
  // is 3*4*5*6*7 = 2520 and the result is -12 / sqrt(2520) = -0.239.
  const double den = (2 * x - 1) * 2 * x * (2 * x + 1) * (2 * x + 2) * (2 * x + 3);
  if (mu == 2) return std::sqrt(6 * (a - 1) * a * (b + 1) * (b + 2) / den);
  if (mu == 1) return (1 + 2 * m) * std::sqrt(6 * (b + 1) * a / den);
  return 2 * (3.0 * m * m - x * (x + 1)) / std::sqrt(den);
}

[[noreturn]] void bessel_stop(const char* name) {
  put_line(kTermOut, std::string(name) + ": Taylor series did not converge");
  stop_program();
}

// Power series of I_0 (order 0) or I_1 (order 1) for |x| <= 20: the terms are summed from the
// smallest to the largest so that the rounding of the large terms does not swamp the tail.
double bessel_series(double x, int order, int& ierr) {
  const double q = x * x / 4;
  double t[41];
  double term = 1.0, smax = 1.0;
  int n = 0;
  bool done = false;
  for (int i = 1; i <= 40; ++i) {
    // Each term follows from the one before; for order 1 the common factor x/2 is left out until
    // the return. At x = 2, q is 1 and the order-0 terms run 1, 1/4, 1/36.
    term *= order == 0 ? q / (double(i) * i) : q / (double(i) * (i + 1));
    t[i] = term;
    n = i;
    if (std::abs(term) > smax) smax = std::abs(term);
    if (std::abs(term) / smax <= kZero) {
      done = true;
      break;
    }
  }
  if (!done) {
    if (PROFILE.bessel_stops) bessel_stop(order == 0 ? "bessi0" : "bessi1");
    ierr = -1;
    return 0.0;
  }
  double sum = 0.0;
  for (int i = n; i >= 1; --i) sum += t[i];
  sum += 1.0;
  return order == 0 ? sum : x / 2 * sum;
}

// Asymptotic expansion of I_0 or I_1 for x > 20, truncated before its terms start to grow.
double bessel_asymptotic(double x, int order) {
  double sum = 0.0, term = 0.0, tmax = 0.0;
  // The loop bound only guards against a NaN argument; the tests below end it long before.
  for (int k = 1; k <= 10000; ++k) {
    double ratio;
    if (order == 0) {
      ratio = double(2 * k - 1) * (2 * k - 1) / (8 * x * k);
    } else {
      // The first factor of the I_1 expansion is negative, so its size 3/(8x) is used here and the
      // sign returns as 1 - sum below. The later terms then share that sign.
      ratio = k == 1 ? 3 / (8 * x) : (double(2 * k - 1) * (2 * k - 1) - 4) / (8 * x * k);
    }
    if (ratio > 1) break;
    term = k == 1 ? ratio : term * ratio;
    if (k > 1 && term / tmax < kZero) break;
    if (term > tmax) tmax = term;
    sum += term;
  }
  const double lead = std::exp(x) / std::sqrt(kTwoPi * x);
  return order == 0 ? lead * (1 + sum) : lead * (1 - sum);
}
}  // namespace

void stop_program() {
  release_captured_messages();
  std::fflush(nullptr);
  std::exit(1);
}

int IPAR(int n) { return (n & 1) ? -1 : 1; }

float FACT(int n) {
  float acc = 0.0f;
  // The sum is formed in double and rounded to float at every step; moving the cast would change
  // the last digits that DLM0 inherits.
  for (int i = 2; i <= n; ++i) acc = static_cast<float>(acc + std::log(static_cast<double>(i)));
  return acc;
}

double W3J(int j1, int j2, int j3, int m1, int m2, int m3) {
  // The size limit applies only to j2 > 2, because the closed forms need no table.
  if (j1 < 0 || j2 < 0 || j3 < 0 || (j2 > 2 && j1 + j2 + j3 + 1 > PROFILE.w3j_limit)) {
    put_line(kTermOut, "*** quantum nubers too large in w3j ***");
    if (PROFILE.program == Program::Batch) {
      put_line(kTermOut, fmt::list({j1, j2, j3, m1, m2, m3}));
    }
    stop_program();
  }
  if (std::abs(m1) > j1 || std::abs(m2) > j2 || std::abs(m3) > j3) return 0.0;
  if (m1 + m2 + m3 != 0) return 0.0;
  if (j3 > j1 + j2 || j2 > j1 + j3 || j1 > j2 + j3) return 0.0;
  if (j2 > 2) return WIG3J(j1, j2, j3, m1, m2, m3);

  // Canonical form (j1 <= j3, m2 >= 0) through the symmetries of the symbol.
  const int parity = IPAR(j1 + j2 + j3);
  int sign = 1;
  // Reversing all three m multiplies the symbol by (-1)^(j1+j2+j3). Exchanging two columns below
  // does the same, so the factor cancels when both steps apply.
  if (m2 < 0) {
    m1 = -m1;
    m2 = -m2;
    m3 = -m3;
    sign *= parity;
  }
  if (j3 < j1) {
    std::swap(j1, j3);
    std::swap(m1, m3);
    sign *= parity;
  }
  // Restores the phase that closed_w3j omits, using the exchanged j1 and m3. For (1 1 0; 0 0 0)
  // the exchange gives j1 = 0, j3 = 1, both signs are +1, and the result is -sqrt(2/6) = -0.577.
  sign *= IPAR(j1 - m3);
  return sign * closed_w3j(j1, j2, j3 - j1, m2, m3);
}

void BINCOF() { fill_binomials(BINCOM, std::min(PROFILE.bincom_rows, kBincomRowsMax)); }

double WIG3J(int j1, int j2, int j3, int m1, int m2, int m3) {
  const Bincom& t = wig3j_table();
  auto binom = [&t](int n, int k) { return kernel::binom(t, n, k); };
  const int jsum = j1 + j2 + j3;
  if (jsum + 2 > PROFILE.bincom_rows || jsum + 2 > t.rows) {
    std::string line = " wig3j called with (";
    for (int v : {j1, j2, j3, m1, m2, m3}) line += fmt::I(v, 3) + ",";
    put_line(kTermOut, line + "):");
    put_line(kTermOut, "   sum of L values exceeds limit");
    return 0.0;
  }
  const int zmin = std::max({0, j2 - j3 - m1, j1 - j3 + m2});
  const int zmax = std::min({j1 + j2 - j3, j1 - m1, j2 + m2});
  double s = 0.0;
  for (int z = zmin; z <= zmax; ++z) {
    s = binom(jsum - 2 * j3, z) * binom(jsum - 2 * j2, j1 - m1 - z) *
            binom(jsum - 2 * j1, j2 + m2 - z) -
        s;
  }
  if (s == 0.0) return 0.0;
  if ((j1 + m1 + j2 - m2 + zmax) & 1) s = -s;
  return s * std::sqrt(binom(2 * j1, jsum - 2 * j2) / binom(jsum, j1 - m1)) *
         std::sqrt(binom(jsum, jsum - 2 * j1) / binom(jsum, j1 + m1)) /
         std::sqrt(binom(j2 + j3 - m1, j2 + m2)) / std::sqrt(binom(j2 + j3 + m1, j2 - m2)) /
         std::sqrt(static_cast<double>(jsum + 1));
}

double PLGNDR(int l, int m, double x) {
  // The negated comparison also rejects a NaN x.
  if (m < 0 || m > l || !(std::abs(x) <= 1.0)) {
    if (PROFILE.program == Program::Kivo) {
      put_line(kTermOut, "Improper arguments for PLGNDR: " + fmt::I(l, 3) + "," + fmt::I(m, 3) +
                             "," + fmt::G(x, 13, 6));
    }
    stop_program();
  }
  double pmm = 1.0;
  if (m > 0) {
    const double somx2 = std::sqrt((1.0 - x) * (1.0 + x));
    for (int i = 1; i <= m; ++i) pmm *= -(2.0 * i - 1) * somx2;
  }
  if (l == m) return pmm;
  double pmmp1 = x * (2 * m + 1) * pmm;
  if (l == m + 1) return pmmp1;
  double pll = 0.0;
  for (int ll = m + 2; ll <= l; ++ll) {
    // Raises the degree at fixed order m. For l = 2, m = 0, x = 0.5 the start values are 1 and
    // 0.5, and the step gives (0.5*3*0.5 - 1)/2 = -0.125.
    pll = (x * (2 * ll - 1) * pmmp1 - (ll + m - 1) * pmm) / (ll - m);
    pmm = pmmp1;
    pmmp1 = pll;
  }
  return pll;
}

double BESSI0(double x, int& ierr) {
  if (std::abs(x) < kZero) return 1.0;
  // The test uses the signed x, so every negative argument goes to the series. BESSI passes the
  // absolute value instead.
  if (x <= 20) return bessel_series(x, 0, ierr);
  return bessel_asymptotic(x, 0);
}

double BESSI1(double x, int& ierr) {
  if (std::abs(x) < kZero) return 0.0;
  if (x <= 20) return bessel_series(x, 1, ierr);
  return bessel_asymptotic(x, 1);
}

double BESSI(int n, double z, int& ierr) {
  const int nn = std::abs(n);
  const double phase = (z < 0 && (nn & 1)) ? -1.0 : 1.0;
  const double x = std::abs(z);
  if (x < kZero) return nn == 0 ? 1.0 : 0.0;
  if (nn == 0) return phase * BESSI0(x, ierr);
  if (nn == 1) return phase * BESSI1(x, ierr);
  // Miller's downward recurrence, normalised by I_0 (Numerical Recipes, bessi).
  const double twobyx = 2.0 / x;
  double bip = 0.0, bi = 1.0, ans = 0.0;
  // The start order depends on n alone, not on z: n = 2 gives 2*(2 + 8) = 20.
  const int mmax = 2 * (nn + static_cast<int>(std::sqrt(40.0 * nn)));
  for (int m = mmax; m >= 1; --m) {
    const double bim = bip + m * twobyx * bi;
    bip = bi;
    bi = bim;
    // Rescaling all three values together preserves the ratio ans / bi on which the normalisation
    // rests.
    if (std::abs(bi) > 1e10) {
      ans *= 1e-10;
      bi *= 1e-10;
      bip *= 1e-10;
    }
    // After the shift bip belongs to order m and bi to order m - 1, so the loop ends with bi at
    // order 0.
    if (m == nn) ans = bip;
  }
  return phase * ans * BESSI0(x, ierr) / bi;
}

namespace {

constexpr int kLBessel = 20;  // largest K/2 of the starting vector's tables (K <= 40)

// I_0(z) .. I_nmax(z) into out by one downward recurrence normalised by I_0 (Miller), started
// far enough above both nmax and |z| that the ratios have settled.
void bessel_row(double z, int nmax, double* out, int& ierr) {
  const double x = std::abs(z);
  if (x < kZero) {
    for (int n = 0; n <= nmax; ++n) out[n] = n == 0 ? 1.0 : 0.0;
    return;
  }
  const int top = std::max(nmax, static_cast<int>(x)) + 20;
  const int start = 2 * (top + static_cast<int>(std::sqrt(40.0 * top)));
  const double twobyx = 2.0 / x;
  double bip = 0.0, bi = 1.0;
  for (int n = 0; n <= nmax; ++n) out[n] = 0.0;
  for (int m = start; m >= 1; --m) {
    const double bim = bip + m * twobyx * bi;
    bip = bi;
    bi = bim;
    if (m - 1 <= nmax) out[m - 1] = bi;
    if (std::abs(bi) > 1e10) {
      bi *= 1e-10;
      bip *= 1e-10;
      for (int n = m - 1; n <= nmax; ++n) out[n] *= 1e-10;
    }
  }
  const double scale = BESSI0(x, ierr) / out[0];
  for (int n = 0; n <= nmax; ++n) out[n] *= (z < 0 && (n & 1)) ? -scale : scale;
}

}  // namespace

double FZS(const EprPrm& p, Ifdat& d, double z) {
  d.ierr = 0;
  const double p2 = PLGNDR(2, 0, z);
  if (d.iff == 0) {
    return PLGNDR(d.lr, 0, z) * std::exp(0.5 * (p.b10 * z + p.b20 * p2));
  }
  const bool cage = d.iff == 2;
  const double k20 = cage ? p.a20 : p.c20, k22 = cage ? p.a22 : p.c22;
  const double k40 = cage ? p.a40 : p.c40, k42 = cage ? p.a42 : p.c42;
  const double sqrt24 = PROFILE.fz_single ? double(4.8989797f) : 4.898979485566356;
  const double sqrt360 = PROFILE.fz_single ? double(18.973665f) : 18.973665961010276;
  const double y = k22 * PLGNDR(2, 2, z) / sqrt24 + k42 * PLGNDR(4, 2, z) / sqrt360;
  int err = 0;
  double bes = 0.0;
  const double k44 = cage ? p.a44 : p.c44;
  if (k44 == 0.0) {
    bes = BESSI(d.kr / 2, y, err);
  } else {
    // (1/pi) int_0^pi exp(y cos 2g + y4 cos 4g) cos(K g) dg = sum_m I_(K/2 - 2m)(y) I_m(y4), the
    // product of the generating series of the two exponentials; summed outward from m = 0 until
    // the new terms are negligible past the peaks of I_m(y4) and of I_(K/2 - 2m)(y) (m = K/4).
    // The rows hold the orders the series can reach before it settles (a few past |y4|); a
    // series that has not settled within them (|y4| near 100: a potential of hundreds of kT)
    // is a failure of the Bessel series, as for the other terms.
    constexpr int kTerms = 120, kMaxOrder = kLBessel + 2 * kTerms;
    const double y4 = k44 * PLGNDR(4, 4, z) / 200.79840636817816;  // sqrt(8!)
    const int n0 = std::abs(d.kr / 2);
    bool settled = false;
    if (n0 <= kLBessel && std::fabs(y4) < kTerms - 40 && std::fabs(y) < 600) {
      const int terms = std::min(kTerms, n0 / 2 + static_cast<int>(std::fabs(y4)) + 40);
      double iy[kMaxOrder + 1], iy4[kTerms + 1];
      bessel_row(y, n0 + 2 * terms, iy, err);
      bessel_row(y4, terms, iy4, err);
      bes = iy[n0] * iy4[0];
      for (int m = 1; m <= terms; ++m) {
        const double t = (iy[std::abs(n0 - 2 * m)] + iy[n0 + 2 * m]) * iy4[m];
        bes += t;
        if (m > n0 / 2 + std::fabs(y4) + 1 && std::fabs(t) <= 1e-17 * std::fabs(bes)) {
          settled = true;
          break;
        }
      }
    }
    if (!settled || !std::isfinite(bes)) err = 1;
  }
  if (err != 0) d.ierr = -1;
  return PLGNDR(d.lr, d.kr, z) * std::exp(0.5 * (k20 * p2 + k40 * PLGNDR(4, 0, z))) * bes;
}

// Angles are reduced to one turn before the conversion to radians: a huge angle (LET BAG =
// 1e308) would overflow to infinity and give a NaN cosine. Below 360 degrees fmod is exact.
namespace {
double turn(double beta) { return std::fmod(beta, 360.0); }
}  // namespace

void DLM0(double& dlm, int l, int m, double beta) {
  double z = std::cos(turn(beta) * kPi / 180.0);
  if (std::abs(beta - 90.0) < kZero || std::abs(beta - 270.0) < kZero) z = 0.0;
  // For m >= 0 this cancels the Condon-Shortley phase of PLGNDR; for m < 0 that phase stays,
  // giving d_{0,-m} = (-1)^m d_{0,m}.
  const int sign = m >= 0 ? IPAR(m) : 1;
  const int mabs = std::abs(m);
  // The log-factorials in the single-precision accumulation of FACT.
  const double lnum = FACT(l - mabs), lden = FACT(l + mabs);
  dlm = sign * std::exp(0.5 * (lnum - lden)) * PLGNDR(l, mabs, z);
}

void CALDLM(Array2<double, 5, 5>& d2km, double beta) {
  double c = std::cos(turn(beta) * kPi / 180.0), s = std::sin(turn(beta) * kPi / 180.0);
  if (std::abs(beta) < kZero) {
    c = 1.0;
    s = 0.0;
  } else if (std::abs(90.0 - beta) < kZero) {
    c = 0.0;
    s = 1.0;
  }
  constexpr double sq38 = 0.6123724356957945, sq32 = 1.224744871391589;
  // d(mp, m) with mp, m = -2..2.
  auto d = [&](int mp, int m) -> double& { return d2km(mp + 3, m + 3); };
  // Elements are paired by d(mp, m) = d(-m, -mp). The assignments together cover all 25 elements,
  // so nothing of the old contents remains.
  d(2, 2) = d(-2, -2) = (1 + c) * (1 + c) / 4;
  d(2, -2) = d(-2, 2) = (1 - c) * (1 - c) / 4;
  d(-2, -1) = d(1, 2) = s * (1 + c) / 2;
  d(2, 1) = d(-1, -2) = -s * (1 + c) / 2;
  d(-2, 1) = d(-1, 2) = s * (1 - c) / 2;
  d(2, -1) = d(1, -2) = -s * (1 - c) / 2;
  d(2, 0) = d(0, 2) = d(-2, 0) = d(0, -2) = sq38 * s * s;
  d(1, 1) = d(-1, -1) = (2 * c - 1) * (1 + c) / 2;
  d(1, -1) = d(-1, 1) = (1 + 2 * c) * (1 - c) / 2;
  d(0, 1) = d(-1, 0) = sq32 * s * c;
  d(1, 0) = d(0, -1) = -sq32 * s * c;
  d(0, 0) = (3 * c * c - 1) / 2;
}

}  // namespace kernel
