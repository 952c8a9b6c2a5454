#include "batch/lanczos.h"

#include <cmath>

#include "batch/calc.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace batch {

cplx znormu(const cplx* v, int ndim) {
  double accv = 0, accr = 0, acci = 0;
  for (int k = 0; k < ndim; ++k) {
    const double re = v[k].real(), im = v[k].imag();
    accv += re * re + im * im;
    accr += re * re - im * im;
    acci += 2.0 * re * im;
  }
  if (accv == 0.0) return cplx(0.0, 0.0);
  double amp = std::sqrt(std::sqrt(accr * accr + acci * acci));
  const double phase = std::atan2(acci, accr) / 2.0;
  if (amp / std::sqrt(accv) < 3e-15) amp = 0.0;
  return cplx(amp * std::cos(phase), amp * std::sin(phase));
}

namespace {
// 1/z dividing by the larger component first (no overflow for large or small z).
cplx recip(cplx z) {
  const double a = z.real(), b = z.imag();
  if (std::fabs(a) >= std::fabs(b)) {
    const double r = b / a, d = a + b * r;
    return cplx(1.0 / d, -r / d);
  }
  const double r = a / b, d = a * r + b;
  return cplx(r / d, -1.0 / d);
}
}  // namespace

void zscsw(cplx* x, cplx* y, cplx scale, int ndim) {
  const cplx s = recip(scale);
  for (int k = 0; k < ndim; ++k) {
    const cplx old_y = y[k];
    y[k] = s * x[k];
    x[k] = -scale * old_y;
  }
}

int cslnzs(cplx* x, cplx* y, cplx* u, int nstep, int ndim, cplx* a, cplx* b) {
  for (int i = 1; i <= nstep; ++i) {
    if (i == 1 || i % 10 == 0 || i == nstep)
      kernel::put_line(kernel::kTermOut, kernel::fmt::list({"Lanczos step number: ", i}));
    kernel::SCMVM(workspace().SCMAT, x, u, ndim);
    kernel::ZAXPY(u, y, cplx(1.0, 0.0), ndim);
    a[i - 1] = kernel::ZDOTU(x, y, ndim);
    kernel::ZAXPY(x, y, -a[i - 1], ndim);
    b[i - 1] = znormu(y, ndim);
    // Invariant Krylov subspace: what is left of A v_i is rounding (b(i) at the level of
    // 1e-12 of the step's scale), T is exact with i rows, and dividing by b(i) would only
    // amplify noise. The last off-diagonal is then 0, as the store of T expects.
    const double scale = std::abs(a[i - 1]) + (i > 1 ? std::abs(b[i - 2]) : 0.0);
    if (std::abs(b[i - 1]) <= 1e-12 * scale || b[i - 1] == cplx(0.0, 0.0)) {
      b[i - 1] = cplx(0.0, 0.0);
      return i;
    }
    // x := y / b(i) = v_(i+1) and y := -b(i) v_i, as the next step expects.
    zscsw(y, x, b[i - 1], ndim);
  }
  return nstep;
}

}  // namespace batch
