// Continued-fraction spectrum of a complex-symmetric tridiagonal matrix over a field sweep.
#pragma once
#include <span>

#include "kernel/zkernels.h"

namespace kernel {

// For field points k = 1..nfield with u = u0 + (k-1) du and z = w + i u, evaluates
// G(z) = e1^T (z + T)^-1 e1 for T = tridiag(alpha(1..n), beta(1..n-1)) and writes
// Re(e^{i phase} G) (ideriv = 0) or its derivative with respect to the field (ideriv != 0)
// into spectrum(1..nfield); the point at B0 (u = 0) is replaced by the mean of its
// neighbours when it stands out as a spike. u0 = B0 - first field, du = -field step,
// phase in degrees. n <= 0 gives a zero spectrum.
void CFS(std::span<const cplx> alpha, std::span<const cplx> beta, int n, double u0, double du,
         int nfield, double w, int ideriv, double phase, std::span<double> spectrum);

}  // namespace kernel
