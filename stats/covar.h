// Covariance matrix (R^T R)^-1 of a least-squares problem from the pivoted QR factor its
// Jacobian left behind, with a rank test: a column whose part independent of the columns
// before it is below the tolerance gets zero variance and zero covariances, and the other
// columns get the covariance of the problem without it.
#pragma once

namespace stats {

// COVAR(n, r, ldr, ipvt, tol, wa). In: r (ldr x n, column-major) holds in its upper triangle
// R of J P = Q R, ipvt (1-based column numbers) the permutation P. Out: r holds the full
// symmetric covariance matrix in the unpermuted column order, both triangles. A column k with
// |r(k,k)| <= tol |r(1,1)| is dropped and the factor of the rest formed anew, so a zero column
// pivoted before unpivoted ones (the scale factors of a fit) leaves them their covariance.
// wa: n doubles of work space. An ipvt that is not a permutation of 1..n leaves r unchanged (see
// valid_permutation).
void COVAR(int n, double* r, int ldr, const int* ipvt, double tol, double* wa);

// True when ipvt(1..n) holds every column number 1..n exactly once.
[[nodiscard]] bool valid_permutation(int n, const int* ipvt);

}  // namespace stats
