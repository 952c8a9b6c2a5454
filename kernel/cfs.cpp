#include "kernel/cfs.h"

#include <algorithm>
#include <cmath>

namespace kernel {

namespace {

// 1/d; a zero denominator (a pole exactly on a field point of an undamped matrix) sets *bad.
inline cplx recip(cplx d, bool* bad) {
  if (d == cplx(0, 0)) {
    *bad = true;
    return 0;
  }
  return cplx(1, 0) / d;
}

}  // namespace

void CFS(std::span<const cplx> alpha, std::span<const cplx> beta, int n, double u0, double du,
         int nfield, double w, int ideriv, double phase, std::span<double> spectrum) {
  nfield = static_cast<int>(std::min<long>(nfield, static_cast<long>(spectrum.size())));
  if (nfield < 1) return;
  n = static_cast<int>(std::min<long>(n, std::min(alpha.size(), beta.size() + 1)));
  if (n < 1) {
    std::fill(spectrum.begin(), spectrum.begin() + nfield, 0.0);
    return;
  }
  const double rad = phase * 0.017453292519943295;
  const cplx eiphi(std::cos(rad), std::sin(rad));

  double u = u0;
  for (int k = 0; k < nfield; ++k) {
    if (k > 0) u += du;
    const cplx z(w, u);
    bool bad = false;
    double value;
    if (ideriv == 0) {
      cplx pp = 0;
      if (n > 1) {
        cplx t = recip(z + alpha[n - 1], &bad);
        pp = t * (beta[n - 2] * beta[n - 2]);
        for (int j = n - 1; j >= 2; --j) {
          t = recip(z + alpha[j - 1] - pp, &bad);
          pp = t * (beta[j - 2] * beta[j - 2]);
        }
      }
      const cplx g = recip(z + alpha[0] - pp, &bad);
      value = (eiphi * g).real();
    } else {
      cplx pp = 0, dd = 0;
      if (n > 1) {
        cplx t = recip(z + alpha[n - 1], &bad);
        pp = t * (beta[n - 2] * beta[n - 2]);
        dd = -t * pp;
        for (int j = n - 1; j >= 2; --j) {
          t = recip(z + alpha[j - 1] - pp, &bad);
          pp = t * (beta[j - 2] * beta[j - 2]);
          dd = -t * pp * (cplx(1, 0) - dd);
        }
      }
      const cplx t = recip(z + alpha[0] - pp, &bad);
      value = (cplx(0, 1) * eiphi * t * t * (cplx(1, 0) - dd)).real();
    }
    // A pole hit exactly has no finite value; 0 keeps the sweep usable for the fit.
    spectrum[k] = bad || !std::isfinite(value) ? 0.0 : value;
  }

  // The point at B0 (u = 0) can carry a spike of the continued fraction; replace it by the
  // mean of its neighbours when it stands out from them by more than their own difference.
  if (du == 0 || nfield < 3) return;
  const double pos = 1.5 - u0 / du;
  if (!(pos >= 2 && pos < nfield)) return;  // ic = trunc(pos) must satisfy 1 < ic < nfield
  const int ic = static_cast<int>(pos);
  double* y = spectrum.data() - 1;  // y[k] is spectrum(k)
  if (3 * std::fabs(y[ic + 1] - y[ic - 1]) <
      std::fabs(y[ic] - y[ic - 1]) + std::fabs(y[ic] - y[ic + 1])) {
    y[ic] = (y[ic + 1] + y[ic - 1]) * 0.5;
  }
}

}  // namespace kernel
