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

// y := A x for the matrix held in m. The first product after the parts change copies them
// into the product's own layout (rows paired, see kernel/zkernels.cpp; made again for another
// ndim), and later products read only the copy; a matrix whose rows pair poorly is read as
// stored. The order of the additions differs from a plain row-by-row sum, so results differ
// from it by rounding only, and they are the same bit for bit on every processor. y must not
// alias x.
void SCMVM(const ScmatRecord& m, const cplx* x, cplx* y, int ndim);

// sum x(i) y(i) without conjugation. A part whose magnitude is below 3e-15 of
// sqrt(sum|x|^2 sum|y|^2) is returned as exactly 0.
cplx ZDOTU(const cplx* x, const cplx* y, int ndim);

// y := y + scale x.
void ZAXPY(const cplx* x, cplx* y, cplx scale, int ndim);

// y := x + scale y.
void ZAYPX(const cplx* x, cplx* y, cplx scale, int ndim);

namespace detail {
// The forms of SCMVM one by one, for the tests that compare them. scmvm_paired: the product
// on the paired copy (made when out of date), in 256-bit registers when wide and the
// processor has them, else in 128-bit ones; false (y untouched) when the matrix is read as
// stored instead. scmvm_direct: the product on the stored parts.
bool scmvm_paired(const ScmatRecord& m, const cplx* x, cplx* y, int ndim, bool wide);
void scmvm_direct(const ScmatRecord& m, const cplx* x, cplx* y, int ndim);
}  // namespace detail

}  // namespace kernel
