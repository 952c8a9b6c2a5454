// The complex-symmetric Lanczos recursion of telva and its two vector helpers.
#pragma once
#include "kernel/zkernels.h"

namespace batch {

using kernel::cplx;

// Principal square root of the unconjugated product v^T v; 0 when its modulus is below
// 3e-15 of the Euclidean norm of v (or v is zero).
cplx znormu(const cplx* v, int ndim);

// With s = 1/scale: y(k) := s x(k) and x(k) := -scale (old y(k)). x is the vector to be
// normalised, y the previous Lanczos vector.
void zscsw(cplx* x, cplx* y, cplx scale, int ndim);

// nstep Lanczos steps on the matrix in SCMAT from x (v_1 with v^T v = 1) and y = 0, writing
// the diagonal a(1..) and off-diagonal b(1..) (b(k) couples rows k and k+1); the progress line
// goes to the console at step 1, every tenth step and the last. When some b(i) vanishes (0,
// or below 1e-12 of |a(i)| + |b(i-1)|) the Krylov space is invariant and the matrix is
// complete: b(i) := 0 and the recursion stops there.
// Returns the number of rows written (nstep, or the step i with b(i) = 0). u is work space.
int cslnzs(cplx* x, cplx* y, cplx* u, int nstep, int ndim, cplx* a, cplx* b);

}  // namespace batch
