// Small helpers shared by the shift and scale fits: rank of a pivoted factor, the exchange of
// the Householder and R diagonals, and the choice of the site leaving the active set.
#pragma once
#include <cmath>

#include "fit/matview.h"

namespace fit::qr {

// Numerical rank of a factor with the matrix diagonal holding R.
inline int qr_rank(const MatView& a, int q, double ctol) {
  if (q < 1 || a(1, 1) == 0.0) return 0;
  const double r11 = std::fabs(a(1, 1));
  int r = 0;
  while (r < q && std::fabs(a(r + 1, r + 1)) > ctol * r11) ++r;
  return r;
}

// Swaps the Householder diagonal of a factorisation with the diagonal of R (rdiag).
inline void exchange_diagonals(const MatView& a, int q, const double* rdiag, double* qraux) {
  for (int j = 1; j <= q; ++j) {
    qraux[j - 1] = a(j, j);
    a(j, j) = rdiag[j - 1];
  }
}

// Position (1..r) of the most negative component (strictly below 0; the first of equals),
// 0 when none is negative.
inline int most_negative(const double* x, int r) {
  int jmin = 0;
  double vmin = 0.0;
  for (int j = 1; j <= r; ++j)
    if (x[j - 1] < vmin) {
      vmin = x[j - 1];
      jmin = j;
    }
  return jmin;
}

}  // namespace fit::qr
