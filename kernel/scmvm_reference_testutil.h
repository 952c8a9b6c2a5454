// The sparse product in its plain scalar form (diagonal pass, then rows in order, each stored
// part scattered and gathered one at a time, one running sum per row), kept beside the
// production kernel as the reference its results and timings are compared with.
#pragma once
#include <complex>
#include <cstdint>

#include "kernel/scmat.h"

namespace kernel::testutil {

inline void scmvm_reference(const ScmatRecord& m, const std::complex<double>* xc,
                            std::complex<double>* yc, int ndim) {
  if (ndim <= 0) return;
  const double* x = reinterpret_cast<const double*>(xc);
  double* y = reinterpret_cast<double*>(yc);
  const double* zd = m.zdiag_data();
  const double* zm = m.zmat_data();
  const std::int32_t* iz = m.izmat_data();
  const std::int32_t* jz = m.jzmat_data();
  const std::int32_t* kz = m.kzmat_data();
  const long top = m.mxel();
  for (long i = 0; i < ndim; ++i) {
    const double zr = zd[2 * i], zi = zd[2 * i + 1];
    const double xr = x[2 * i], xi = x[2 * i + 1];
    y[2 * i] = zr * xr - zi * xi;
    y[2 * i + 1] = zi * xr + zr * xi;
  }
  for (long i = 0; i < ndim; ++i) {
    const double xr = x[2 * i], xi = x[2 * i + 1];
    double accr = 0, acci = 0;
    for (long k = jz[i]; k < jz[i + 1]; ++k) {
      const double g = zm[k - 1];
      const long j = iz[k - 1] - 1;
      y[2 * j + 1] += g * xr;
      y[2 * j] -= g * xi;
      accr -= g * x[2 * j + 1];
      acci += g * x[2 * j];
    }
    for (long k = kz[i]; k < kz[i + 1]; ++k) {
      const double h = zm[top - k];
      const long j = iz[top - k] - 1;
      y[2 * j] += h * xr;
      y[2 * j + 1] += h * xi;
      accr += h * x[2 * j];
      acci += h * x[2 * j + 1];
    }
    y[2 * i] += accr;
    y[2 * i + 1] += acci;
  }
}

}  // namespace kernel::testutil
