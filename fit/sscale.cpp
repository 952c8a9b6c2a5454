/*
 * Fits one scale factor per site so that the summed site spectra match the data by linear least
 * squares, and leaves the residual. SSCALE subtracts the held sites first, then solves for the
 * free ones: one by a plain ratio, several by a pivoted QR whose right-hand side passes through
 * QTBVEC and RSOLVE. Under non-negativity DCHEX moves a rejected column out of the factor and the
 * smaller triangle is solved again, before UNPIVOT restores site order. LGRINT stands apart and
 * locates an extremum between sample points.
 */
#include <algorithm>
#include <cmath>

#include "fit/lmkivo.h"
#include "fit/matview.h"
#include "fit/qrutil.h"
#include "fit/sshift.h"
#include "kernel/array1.h"
#include "kernel/stdio.h"

// BLAS plane rotation. It overwrites a with the rotated length and b as well, so b must be a value
// the caller can lose.
extern "C" void drotg_(double* a, double* b, double* c, double* s);

namespace fit {

using kernel::View1;
using cplx = std::complex<double>;

// Forms Q^T y by applying the k reflections in order to a copy of y. The vectors lie below the
// diagonal of a.
void QTBVEC(int n, int k, const double* a_, int lda, const double* qraux_, const double* y_,
            double* qty_) {
  MatView a(const_cast<double*>(a_), lda, std::max(k, 1));
  View1<const double> qraux(qraux_, k), y(y_, n);
  View1<double> qty(qty_, n);
  for (int i = 1; i <= n; ++i) qty(i) = y(i);
  for (int j = 1; j <= std::min(k, n); ++j) {
    if (qraux(j) == 0.0) continue;
    // The reflection's first component is the Householder diagonal, not R(j, j).
    auto v = [&](int i) { return i == j ? qraux(j) : a(i, j); };
    double sum = 0.0;
    for (int i = j; i <= n; ++i) sum += v(i) * qty(i);
    // Dividing by the first component alone gives an orthogonal reflection only for vectors scaled
    // so that v'v = 2 v(j).
    const double t = -sum / qraux(j);
    for (int i = j; i <= n; ++i) qty(i) += t * v(i);
  }
}

// Back substitution by columns for the leading k by k triangle. At a zero diagonal it returns
// early, leaving x partly reduced, so callers pass a k within the numerical rank.
void RSOLVE(int /*n*/, int k, const double* a_, int lda, const double* /*qraux*/,
            const double* qty_, double* x_, bool /*flag*/, double* /*work*/) {
  if (k < 1) return;
  MatView a(const_cast<double*>(a_), lda, k);
  View1<const double> qty(qty_, k);
  View1<double> x(x_, k);
  for (int j = 1; j <= k; ++j) x(j) = qty(j);
  for (int j = k; j >= 1; --j) {
    if (a(j, j) == 0.0) return;
    x(j) /= a(j, j);
    for (int i = 1; i < j; ++i) x(i) -= x(j) * a(i, j);
  }
}

// The five values sit at t = -2..2, so the result is an offset from the middle one in sample
// spacings. The root of the quartic's derivative is sought by Laguerre's method from t = 0.
void LGRINT(cplx& t, const double* y_) {
  View1<const double> y(y_, 5);
  const double y0 = y(1), y1 = y(2), y2 = y(3), y3 = y(4), y4 = y(5);
  // Derivative of the interpolating quartic: p(t) = c3 t^3 + c2 t^2 + c1 t + c0.
  const double c3 = (2.0 * (y0 + y4) - 8.0 * (y1 + y3)) / 12.0 + y2;
  const double c2 = (6.0 * (y1 - y3) - 3.0 * (y0 - y4)) / 12.0;
  const double c1 = (16.0 * (y1 + y3) - (y0 + y4) - 30.0 * y2) / 12.0;
  const double c0 = ((y0 - y4) - 8.0 * (y1 - y3)) / 12.0;
  const double coef[4] = {c0, c1, c2, c3};
  const double third = static_cast<double>(1.0f / 3.0f);
  constexpr double kTiny = 1.0e-15;

  cplx x(0.0, 0.0);
  for (int iter = 1; iter <= 100; ++iter) {
    cplx b = coef[3], d = 0.0, f = 0.0;  // p, p' and p''/2 by Horner's scheme
    for (int j = 2; j >= 0; --j) {
      f = x * f + d;
      d = x * d + b;
      b = x * b + coef[j];
    }
    cplx dx;
    // Already on a root: a zero step makes x1 equal x and ends the loop.
    if (std::abs(b) <= kTiny) {
      dx = 0.0;
    } else if (std::abs(d) <= kTiny && std::abs(f) <= kTiny) {
      dx = c3 != 0.0 ? std::pow(std::abs(b / c3), third) : 1.0;
    } else {
      // Laguerre step for degree 3. For a parabola peaking at 0.37, p = -2t + 0.74, so g =
      // -2/0.74, the root term is 2g in size and dx = 3/(3g) = -0.37, which lands on the peak in
      // one step.
      const cplx g = d / b;
      const cplx h = g * g - 2.0 * f / b;
      const cplx arg = 2.0 * (3.0 * h - g * g);
      const double sc = std::max(std::fabs(arg.real()), std::fabs(arg.imag()));
      cplx sq = 0.0;
      if (sc >= kTiny) sq = std::sqrt(arg / sc) * std::sqrt(sc);
      const cplx gp = g + sq, gm = g - sq;
      // The larger denominator avoids cancellation and gives the shorter step.
      const cplx den = std::abs(gp) >= std::abs(gm) ? gp : gm;
      dx = std::abs(den) > 0.0 ? 3.0 / den : cplx(1.0, 0.0);
    }
    const cplx x1 = x - dx;
    if (x1 == x || std::abs(dx) <= 1.0e-6 * std::abs(x1)) {
      t = x1;
      return;
    }
    x = x1;
  }
  kernel::pause("LGRINT: too many iterations");
  t = x;
}

// Updates R after a circular shift of columns k..l without refactoring, and applies the same
// rotations to z so that R x = z stays consistent. With k = 2, l = 4, job 2 gives the order 1, 3,
// 4, 2 and any other job 1, 4, 2, 3. Both s and c need p elements, as s also buffers the moved
// column.
void DCHEX(double* r_, int ldr, int p, int k, int l, double* z_, int ldz, int nz, double* s_,
           double* c_, int job) {
  if (k < 1 || l <= k || l > p) return;
  MatView r(r_, ldr, p);
  MatView z(z_, ldz, std::max(nz, 1));
  View1<double> s(s_, p), c(c_, p);
  const int lmk = l - k;
  if (job == 2) {
    // Left circular shift: column k to position l. The subdiagonal elements that the shift
    // creates are kept in s until their rotations are formed.
    for (int i = 1; i <= k; ++i) s(lmk + i) = r(i, k);
    for (int j = k; j <= l - 1; ++j) {
      for (int i = 1; i <= j; ++i) r(i, j) = r(i, j + 1);
      s(j - k + 1) = r(j + 1, j + 1);
    }
    for (int i = 1; i <= k; ++i) r(i, l) = s(lmk + i);
    for (int i = k + 1; i <= l; ++i) r(i, l) = 0.0;
    // Each column first takes the rotations formed by the columns before it; only then is its own
    // subdiagonal element valid to eliminate.
    for (int j = k; j <= p; ++j) {
      if (j != k) {
        const int iu = std::min(j - 1, l - 1);
        for (int i = k; i <= iu; ++i) {
          const int ii = i - k + 1;
          const double t = c(ii) * r(i, j) + s(ii) * r(i + 1, j);
          r(i + 1, j) = c(ii) * r(i + 1, j) - s(ii) * r(i, j);
          r(i, j) = t;
        }
      }
      if (j < l) {
        const int jj = j - k + 1;
        // The element is copied out because s(jj) receives the sine.
        double t = s(jj);
        drotg_(&r(j, j), &t, &c(jj), &s(jj));
      }
    }
    for (int jz = 1; jz <= nz; ++jz)
      for (int i = k; i <= l - 1; ++i) {
        const int ii = i - k + 1;
        const double t = c(ii) * z(i, jz) + s(ii) * z(i + 1, jz);
        z(i + 1, jz) = c(ii) * z(i + 1, jz) - s(ii) * z(i, jz);
        z(i, jz) = t;
      }
  } else {
    // Right circular shift: column l to position k; the new column k is full below the
    // diagonal down to row l and is reduced from the bottom up.
    for (int i = 1; i <= l; ++i) s(l - i + 1) = r(i, l);
    // Runs from column l-1 down to k, so no column is overwritten before it has been moved.
    for (int jj = k; jj <= l - 1; ++jj) {
      const int j = l - 1 - (jj - k);
      for (int i = 1; i <= j; ++i) r(i, j + 1) = r(i, j);
      r(j + 1, j + 1) = 0.0;
    }
    for (int i = 1; i <= k - 1; ++i) r(i, k) = s(l - i + 1);
    // Rotations in rows (l-1, l), ..., (k, k+1) eliminate the fill of column k.
    double t = s(1);
    for (int i = 1; i <= lmk; ++i) {
      // s(i) was consumed in the previous pass and can now take the sine, while s(i+1) becomes the
      // combined length carried upward.
      drotg_(&s(i + 1), &t, &c(i), &s(i));
      t = s(i + 1);
    }
    r(k, k) = t;
    for (int j = k + 1; j <= p; ++j)
      for (int i = 1; i <= lmk; ++i) {
        const int row = l - i;
        // Both elements would lie below the diagonal, where there is nothing to rotate.
        if (row >= j) continue;
        const double u = c(i) * r(row, j) + s(i) * r(row + 1, j);
        r(row + 1, j) = c(i) * r(row + 1, j) - s(i) * r(row, j);
        r(row, j) = u;
      }
    for (int jz = 1; jz <= nz; ++jz)
      for (int i = 1; i <= lmk; ++i) {
        const int row = l - i;
        const double u = c(i) * z(row, jz) + s(i) * z(row + 1, jz);
        z(row + 1, jz) = c(i) * z(row + 1, jz) - s(i) * z(row, jz);
        z(row, jz) = u;
      }
  }
}

// Moves x(j) to position ipvt(j) in place, following each cycle. Negative entries mark visited
// positions and the signs are restored at the end. For ipvt = (3, 1, 2), x = (10, 20, 30) becomes
// (20, 30, 10).
void UNPIVOT(int n, int* ipvt_, double* x_) {
  View1<int> ipvt(ipvt_, n);
  View1<double> x(x_, n);
  for (int j = 1; j <= n; ++j) {
    if (ipvt(j) < 0) continue;
    int i = j;
    double carry = x(j);
    while (ipvt(i) > 0) {
      const int dest = ipvt(i);
      ipvt(i) = -ipvt(i);
      std::swap(carry, x(dest));
      i = dest;
    }
  }
  for (int j = 1; j <= n; ++j) ipvt(j) = -ipvt(j);
}

// sfac is input for sites with scauto 0 and output for the others. a and b are overwritten as
// workspace; fvec returns data minus all scaled spectra.
void SSCALE(const double* data_, const double* spectr_, double* a_, int ld, double* b_, int nsite,
            int npts, double ctol, int noneg, const int* scauto_, double* sfac_, double* fvec_) {
  if (nsite < 1 || nsite > 3 || npts < 1) return;  // at most three sites
  View1<const double> data(data_, npts);
  MatView spectr(const_cast<double*>(spectr_), ld, nsite);
  MatView a(a_, ld, nsite);
  View1<double> fvec(fvec_, npts), sfac(sfac_, nsite);
  View1<const int> scauto(scauto_, nsite);

  for (int i = 1; i <= npts; ++i) fvec(i) = data(i);
  int q = 0;
  int map[3] = {0, 0, 0};
  for (int s = 1; s <= nsite; ++s) {
    if (scauto(s) == 0) {
      for (int i = 1; i <= npts; ++i) fvec(i) -= sfac(s) * spectr(i, s);
    } else {
      ++q;
      // Free columns are packed, so map leads back to the site: scauto = (1, 0, 1) gives map = (1,
      // 3).
      map[q - 1] = s;
      for (int i = 1; i <= npts; ++i) a(i, q) = spectr(i, s);
    }
  }
  if (q == 0) return;

  double x[3] = {0.0, 0.0, 0.0};
  if (q == 1) {
    double num = 0.0, den = 0.0;
    for (int i = 1; i <= npts; ++i) {
      num += fvec(i) * a(i, 1);
      den += a(i, 1) * a(i, 1);
    }
    x[0] = den != 0.0 ? num / den : 0.0;
    // A lone free factor that comes out negative is held at zero, as the last site of the
    // active set below.
    if (noneg == 1 && x[0] < 0.0) x[0] = 0.0;
  } else {
    int ipvt[3];
    // Columns past the rows available keep a zero Householder factor.
    double rdiag[3], acnorm[3], wa[3], qraux[3] = {0.0, 0.0, 0.0}, s[3], c[3];
    QRFAC(npts, q, a_, ld, true, ipvt, q, rdiag, acnorm, wa);
    const int qk = std::min(q, npts);
    qr::exchange_diagonals(a, qk, rdiag, qraux);
    // Columns beyond the rank get factor 0, so of two identical spectra one carries the whole
    // intensity.
    int r = qr::qr_rank(a, qk, ctol);
    // Must precede any exchange: DCHEX does not move the reflection vectors along with the
    // columns, and it rotates b from here on.
    QTBVEC(npts, qk, a_, ld, qraux, fvec_, b_);
    RSOLVE(npts, r, a_, ld, qraux, b_, x, false, nullptr);
    // Drops one site per pass, the most negative, and refits, since the remaining factors can
    // change sign once it is gone. A dropped site does not come back.
    while (noneg == 1 && r >= 1) {
      const int j = qr::most_negative(x, r);
      if (j == 0) break;
      // The exchange rotates rows j..r of R and of the transformed right-hand side.
      if (j < r) {
        DCHEX(a_, ld, q, j, r, b_, npts, 1, s, c, 2);
        // ipvt follows the same left shift as the columns, or UNPIVOT would assign factors to the
        // wrong sites.
        const int removed = ipvt[j - 1];
        for (int i = j; i < r; ++i) ipvt[i - 1] = ipvt[i];
        ipvt[r - 1] = removed;
      }
      --r;
      for (int i = 0; i < 3; ++i) x[i] = 0.0;
      RSOLVE(npts, r, a_, ld, qraux, b_, x, false, nullptr);
    }
    for (int j = r + 1; j <= q; ++j) x[j - 1] = 0.0;
    UNPIVOT(q, ipvt, x);
  }
  for (int j = 1; j <= q; ++j) {
    const int s = map[j - 1];
    sfac(s) = x[j - 1];
    // Uses spectr because the QR has overwritten the copy in a.
    for (int i = 1; i <= npts; ++i) fvec(i) -= x[j - 1] * spectr(i, s);
  }
}

}  // namespace fit
