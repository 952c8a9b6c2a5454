// Complex-symmetric conjugate gradients on the shifted Liouville matrix (A + s I) x = v, and
// the conversion of the CG coefficients into the Lanczos tridiagonal matrix of A itself.
#pragma once
#include <span>

#include "kernel/zkernels.h"

namespace kernel {

struct Workspace;

// Runs at most nstep steps on the matrix in ws.SCMAT with starting vector b (ndim values, not
// modified), using the work vectors of ws.CGDATA. x (at least ndim values) receives the solution
// after the last step. alpha/beta receive the tridiagonal matrix of A (diagonal, and
// off-diagonal with beta(n) = 0); the number of steps is also limited by their length, and
// at least one row is always written.
// |ndone| = n is the number of rows of T, +n when the residual measure sqrt|r^T r| met cgtol,
// -n otherwise; error := sqrt|r^T r| at the last test. How the iteration ends:
//  - converged at step i (i-1 CG steps done): T has the i-1 rows of those steps;
//  - starting vector below cgtol: one step is still taken, T = (v^T A v / v^T v), +1;
//  - v^T v exactly 0: one zero row, +1 for a zero vector and -1 otherwise;
//  - breakdown p^T (A + s) p = 0 at step i: the i rows so far (the last 1/alpha being 0),
//    negative;
//  - T ends at its first off-diagonal of modulus <= 3e-15 (the rows below are decoupled).
// Nothing to iterate on (ndim < 1 or beyond CGDATA, b or x shorter than ndim, no slot):
// ndone = 0 and nothing written.
// When STDIO.hltcmd or STDIO.hltfit is set at a step (after ws.step_hook, when set, ran), returns
// at once leaving ndone unchanged (alpha, beta, x partly written); the caller reports the halt.
void CSCG(Workspace& ws, std::span<const cplx> b, int ndim, int nstep, double cgtol, cplx shift,
          std::span<cplx> x, std::span<cplx> alpha, std::span<cplx> beta, int& ndone,
          double& error);

// Converts in place: on entry alpha(k) = 1/alpha_k and beta(k) = beta_k of n CG steps
// (beta(1) unused), on exit the tridiagonal matrix of A with the shift removed.
void CGLTRI(int n, std::span<cplx> alpha, std::span<cplx> beta, double shiftr, double shifti);

}  // namespace kernel
