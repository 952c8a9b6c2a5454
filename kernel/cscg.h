// Complex-symmetric conjugate gradients on the shifted Liouville matrix (A + s I) x = v, and
// the conversion of the CG coefficients into the Lanczos tridiagonal matrix of A itself.
#pragma once
#include <span>

#include "kernel/zkernels.h"

namespace kernel {

// Runs at most nstep steps on the matrix in SCMAT with starting vector b (ndim values, not
// modified), using the work vectors of CGDATA. x (at least ndim values) receives the solution
// after the last step. alpha/beta receive the tridiagonal matrix of A (diagonal, and
// off-diagonal with beta(n) = 0): the number of steps is also limited by their length.
// ndone := +n when sqrt|r^T r| fell below cgtol, -n otherwise, n >= 1 always being the
// number of rows stored; error := sqrt|r^T r| at the last test.
// When STDIO.hltcmd or STDIO.hltfit is set at a step, returns at once leaving ndone and error
// unchanged (alpha, beta, x partly written); the caller reports the halt.
void CSCG(std::span<const cplx> b, int ndim, int nstep, double cgtol, cplx shift, std::span<cplx> x,
          std::span<cplx> alpha, std::span<cplx> beta, int& ndone, double& error);

// Converts in place: on entry alpha(k) = 1/alpha_k and beta(k) = beta_k of n CG steps
// (beta(1) unused), on exit the tridiagonal matrix of A with the shift removed.
void CGLTRI(int n, std::span<cplx> alpha, std::span<cplx> beta, double shiftr, double shifti);

}  // namespace kernel
