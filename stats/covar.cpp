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
