#include "kernel/zkernels.h"

#include <cmath>

#include "kernel/profile.h"
#include "kernel/scmat.h"

namespace kernel {

void ScmatRecord::reserve() { reserve(PROFILE.basis_capacity, PROFILE.matrix_capacity); }

void ScmatRecord::reserve(long mxdim, long mxel) {
  if (zmat_ && mxdim == mxdim_ && mxel == mxel_) return;
  // Not value-initialised: the builders write every position they later read, and untouched
  // pages of the large value array then cost nothing.
  zmat_.reset(new double[mxel]);
  izmat_.reset(new std::int32_t[mxel]);
  zdiag_.reset(new double[2 * mxdim]);
  jzmat_.reset(new std::int32_t[mxdim + 1]);
  kzmat_.reset(new std::int32_t[mxdim + 1]);
  mxdim_ = mxdim;
  mxel_ = mxel;
  ndim = 0;
  jzmat_[0] = 1;
  kzmat_[0] = 1;
}

void SCMVM(const ScmatRecord& m, const cplx* xc, cplx* yc, int ndim) {
  if (ndim <= 0) return;
  KIVO_BOUNDS(ndim, 1, m.mxdim());
  // Work on (re, im) pairs: x[2i-2], x[2i-1] for element i.
  const double* x = reinterpret_cast<const double*>(xc);
  double* y = reinterpret_cast<double*>(yc);
  const double* zd = m.zdiag_data();
  const double* zm = m.zmat_data();
  const std::int32_t* iz = m.izmat_data();
  const std::int32_t* jz = m.jzmat_data();
  const std::int32_t* kz = m.kzmat_data();
  const long top = m.mxel();  // zmat(top + 1 - k) is zm[top - k]

  for (long i = 0; i < ndim; ++i) {
    const double zr = zd[2 * i], zi = zd[2 * i + 1];
    const double xr = x[2 * i], xi = x[2 * i + 1];
    y[2 * i] = zr * xr - zi * xi;
    y[2 * i + 1] = zi * xr + zr * xi;
  }

  for (long i = 0; i < ndim; ++i) {
    const double xr = x[2 * i], xi = x[2 * i + 1];
    double accr = 0, acci = 0;
    // Imaginary-valued elements i*g at (i, j) and (j, i).
    for (long k = jz[i]; k < jz[i + 1]; ++k) {
      const double g = zm[k - 1];
      const long j = iz[k - 1] - 1;
      KIVO_BOUNDS(j + 1, 1, ndim);
      y[2 * j + 1] += g * xr;
      y[2 * j] -= g * xi;
      accr -= g * x[2 * j + 1];
      acci += g * x[2 * j];
    }
    // Real-valued elements h, walking zmat downward from the back.
    for (long k = kz[i]; k < kz[i + 1]; ++k) {
      const double h = zm[top - k];
      const long j = iz[top - k] - 1;
      KIVO_BOUNDS(j + 1, 1, ndim);
      y[2 * j] += h * xr;
      y[2 * j + 1] += h * xi;
      accr += h * x[2 * j];
      acci += h * x[2 * j + 1];
    }
    y[2 * i] += accr;
    y[2 * i + 1] += acci;
  }
}

cplx ZDOTU(const cplx* xc, const cplx* yc, int ndim) {
  if (ndim <= 0) return cplx(0, 0);
  const double* x = reinterpret_cast<const double*>(xc);
  const double* y = reinterpret_cast<const double*>(yc);
  double accr = 0, acci = 0, accx = 0, accy = 0;
  for (long i = 0; i < ndim; ++i) {
    const double xr = x[2 * i], xi = x[2 * i + 1];
    const double yr = y[2 * i], yi = y[2 * i + 1];
    accr += xr * yr - xi * yi;
    acci += xr * yi + xi * yr;
    accx += xr * xr + xi * xi;
    accy += yr * yr + yi * yi;
  }
  // A part at the level of rounding noise relative to the operands is exactly zero: the
  // Krylov methods divide by these products, and a spurious imaginary residue would spread
  // through a problem that is real.
  const double scale = std::sqrt(accx * accy);
  if (scale > 0) {
    if (std::fabs(accr) / scale < 3e-15) accr = 0;
    if (std::fabs(acci) / scale < 3e-15) acci = 0;
  }
  return cplx(accr, acci);
}

void ZAXPY(const cplx* xc, cplx* yc, cplx scale, int ndim) {
  const double* x = reinterpret_cast<const double*>(xc);
  double* y = reinterpret_cast<double*>(yc);
  const double sr = scale.real(), si = scale.imag();
  for (long i = 0; i < ndim; ++i) {
    const double vr = x[2 * i], vi = x[2 * i + 1];
    y[2 * i] += sr * vr - si * vi;
    y[2 * i + 1] += si * vr + sr * vi;
  }
}

void ZAYPX(const cplx* xc, cplx* yc, cplx scale, int ndim) {
  const double* x = reinterpret_cast<const double*>(xc);
  double* y = reinterpret_cast<double*>(yc);
  const double sr = scale.real(), si = scale.imag();
  for (long i = 0; i < ndim; ++i) {
    const double vr = y[2 * i], vi = y[2 * i + 1];
    y[2 * i] = x[2 * i] + (sr * vr - si * vi);
    y[2 * i + 1] = x[2 * i + 1] + (si * vr + sr * vi);
  }
}

}  // namespace kernel
