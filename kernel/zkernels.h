// The four complex-symmetric kernels every Krylov method of the system is built on: the
// product of a sparse matrix record (SCMAT) with a vector, the unconjugated dot product, and two
// vector updates. The matrix equals its transpose (not its adjoint), so every inner product
// is the bilinear form x^T y. Vectors are 0-based pointers to ndim complex values (element i
// of the formulas is x[i-1]). None of them allocates; ndim <= 0 does nothing.
#pragma once
#include <complex>

namespace kernel {

using cplx = std::complex<double>;
class ScmatRecord;

// y := A x for the matrix held in m (diagonal pass, then rows in order, imaginary list
// before real list; a row's own sum runs in four partial sums, so results differ from a
// single running sum by rounding only). y must not alias x.
void SCMVM(const ScmatRecord& m, const cplx* x, cplx* y, int ndim);

// sum x(i) y(i) without conjugation. A part whose magnitude is below 3e-15 of
// sqrt(sum|x|^2 sum|y|^2) is returned as exactly 0.
cplx ZDOTU(const cplx* x, const cplx* y, int ndim);

// y := y + scale x.
void ZAXPY(const cplx* x, cplx* y, cplx scale, int ndim);

// y := x + scale y.
void ZAYPX(const cplx* x, cplx* y, cplx scale, int ndim);

}  // namespace kernel
