#include "stats/covar.h"

#include <cmath>

#include "kernel/array1.h"

namespace stats {

bool valid_permutation(int n, const int* ipvt) {
  if (n < 1 || n > 64) return false;
  bool seen[64] = {};
  for (int j = 0; j < n; ++j) {
    const int c = ipvt[j];
    if (c < 1 || c > n || seen[c - 1]) return false;
    seen[c - 1] = true;
  }
  return true;
}

namespace {

// Covariance when a column short of the rank is followed by columns that are not: the factor
// is formed anew without each such column (Givens rotations restore the triangle), the kept
// columns get the covariance of the problem without the dropped ones, and the dropped ones
// get zero variance and covariances. A column that is zero at a bound would otherwise take
// every later column, the scale factors among them, out of the report.
void covar_dropping(int n, double* r_, int ldr, const int* ipvt_, double tolr, double* wa_) {
  auto r = [&](int i, int j) -> double& {
    KIVO_BOUNDS(i, 1, ldr);
    KIVO_BOUNDS(j, 1, n);
    return r_[(i - 1) + static_cast<long>(ldr) * (j - 1)];
  };
  constexpr int kMax = 64;
  double w_[kMax * kMax] = {};
  auto w = [&](int i, int j) -> double& {
    KIVO_BOUNDS(i, 1, n);
    KIVO_BOUNDS(j, 1, n);
    return w_[(i - 1) + kMax * (j - 1)];
  };
  int col_[kMax];  // pivot position of each column of w
  kernel::View1<int> col(col_, n);
  for (int j = 1; j <= n; ++j) {
    col(j) = j;
    for (int i = 1; i <= j; ++i) w(i, j) = r(i, j);
  }
  int cur = n;
  for (int k = 1; k <= cur;) {
    if (std::fabs(w(k, k)) > tolr) {
      ++k;
      continue;
    }
    // Drop column k; the columns after it are then upper Hessenberg.
    for (int j = k; j < cur; ++j) {
      col(j) = col(j + 1);
      for (int i = 1; i <= j + 1; ++i) w(i, j) = w(i, j + 1);
    }
    for (int i = 1; i <= cur; ++i) w(i, cur) = 0.0;
    --cur;
    for (int j = k; j <= cur; ++j) {
      const double a = w(j, j), b = w(j + 1, j);
      if (b == 0.0) continue;
      const double h = std::hypot(a, b), c = a / h, s = b / h;
      for (int q = j; q <= cur; ++q) {
        const double x = w(j, q), y = w(j + 1, q);
        w(j, q) = c * x + s * y;
        w(j + 1, q) = -s * x + c * y;
      }
      w(j + 1, j) = 0.0;
    }
  }

  // Covariance of the kept columns, in their pivot order.
  int ident_[kMax];
  for (int j = 0; j < cur; ++j) ident_[j] = j + 1;
  if (cur > 0) COVAR(cur, w_, kMax, ident_, 0.0, wa_);

  kernel::View1<const int> ipvt(ipvt_, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) r(i, j) = 0.0;
  for (int q = 1; q <= cur; ++q)
    for (int p = 1; p <= cur; ++p) r(ipvt(col(p)), ipvt(col(q))) = w(p, q);
}

}  // namespace

void COVAR(int n, double* r_, int ldr, const int* ipvt_, double tol, double* wa_) {
  if (n < 1 || ldr < n || !valid_permutation(n, ipvt_)) return;
  auto r = [&](int i, int j) -> double& {
    KIVO_BOUNDS(i, 1, ldr);
    KIVO_BOUNDS(j, 1, n);
    return r_[(i - 1) + static_cast<long>(ldr) * (j - 1)];
  };
  kernel::View1<const int> ipvt(ipvt_, n);
  kernel::View1<double> wa(wa_, n);

  // Inverse of the leading l x l block of R, in place.
  const double tolr = tol * std::fabs(r(1, 1));
  for (int k = 1; k < n; ++k)
    if (std::fabs(r(k, k)) <= tolr) {
      covar_dropping(n, r_, ldr, ipvt_, tolr, wa_);
      return;
    }
  int l = 0;
  for (int k = 1; k <= n; ++k) {
    if (std::fabs(r(k, k)) <= tolr) break;
    r(k, k) = 1.0 / r(k, k);
    for (int j = 1; j <= k - 1; ++j) {
      const double temp = r(k, k) * r(j, k);
      r(j, k) = 0.0;
      for (int i = 1; i <= j; ++i) r(i, k) -= temp * r(i, j);
    }
    l = k;
  }

  // Upper triangle of R^-1 (R^-1)^T = (R^T R)^-1 for the leading block.
  for (int k = 1; k <= l; ++k) {
    for (int j = 1; j <= k - 1; ++j) {
      const double temp = r(j, k);
      for (int i = 1; i <= j; ++i) r(i, j) += temp * r(i, k);
    }
    const double temp = r(k, k);
    for (int i = 1; i <= k; ++i) r(i, k) *= temp;
  }

  // Undo the permutation into the lower triangle; the diagonal goes to wa.
  for (int j = 1; j <= n; ++j) {
    const int jj = ipvt(j);
    const bool sing = j > l;
    for (int i = 1; i <= j; ++i) {
      if (sing) r(i, j) = 0.0;
      const int ii = ipvt(i);
      if (ii > jj) r(ii, jj) = r(i, j);
      if (ii < jj) r(jj, ii) = r(i, j);
    }
    wa(jj) = r(j, j);
  }

  // Symmetrise.
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= j; ++i) r(i, j) = r(j, i);
    r(j, j) = wa(j);
  }
}

}  // namespace stats
