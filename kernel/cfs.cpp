#include "kernel/cfs.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kernel {

namespace {

// 1/d; a zero denominator (a pole exactly on a field point of an undamped matrix) sets bad.
// conj(d)/|d|^2 where |d|^2 is a normal number (always, for fields in gauss); the library
// division, which guards overflow, elsewhere.
inline cplx recip(cplx d, bool& bad) {
  const double dr = d.real(), di = d.imag();
  const double m = dr * dr + di * di;
  if (m >= std::numeric_limits<double>::min() && m <= std::numeric_limits<double>::max()) {
    const double inv = 1.0 / m;
    return cplx(dr * inv, -di * inv);
  }
  if (dr == 0 && di == 0) {
    bad = true;
    return 0;
  }
  return cplx(1, 0) / d;
}

inline cplx mul(cplx a, cplx b) {
  return cplx(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}

// Evaluates NB field points in lockstep: the continued fraction is one long chain of
// dependent divisions per point, so independent points interleaved keep the processor busy.
// Every point sees exactly the same operations as it would alone.
template <int NB>
void eval_points(const cplx* alpha, const cplx* beta, int n, const double* u, double w, bool deriv,
                 cplx eiphi, double* out) {
  cplx z[NB], pp[NB], dd[NB], t[NB];
  bool bad[NB];
  for (int q = 0; q < NB; ++q) {
    z[q] = cplx(w, u[q]);
    pp[q] = 0;
    dd[q] = 0;
    bad[q] = false;
  }
  if (n > 1) {
    const cplx b2 = mul(beta[n - 2], beta[n - 2]);
    for (int q = 0; q < NB; ++q) {
      t[q] = recip(z[q] + alpha[n - 1], bad[q]);
      pp[q] = mul(t[q], b2);
      if (deriv) dd[q] = -mul(t[q], pp[q]);
    }
    for (int j = n - 1; j >= 2; --j) {
      const cplx a = alpha[j - 1];
      const cplx bj2 = mul(beta[j - 2], beta[j - 2]);
      for (int q = 0; q < NB; ++q) {
        t[q] = recip(z[q] + a - pp[q], bad[q]);
        pp[q] = mul(t[q], bj2);
        if (deriv) dd[q] = -mul(mul(t[q], pp[q]), cplx(1, 0) - dd[q]);
      }
    }
  }
  for (int q = 0; q < NB; ++q) {
    const cplx g = recip(z[q] + alpha[0] - pp[q], bad[q]);
    double value;
    if (!deriv) {
      value = mul(eiphi, g).real();  // Re(e^{i phi} G)
    } else {
      // G'(z) = -t^2 (1 - D) and dz/dB = -i: Re(i e^{i phi} t^2 (1 - D)).
      value = mul(mul(cplx(0, 1), eiphi), mul(mul(g, g), cplx(1, 0) - dd[q])).real();
    }
    // A pole hit exactly has no finite value; 0 keeps the sweep usable for the fit.
    out[q] = bad[q] || !std::isfinite(value) ? 0.0 : value;
  }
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
  const bool deriv = ideriv != 0;

  // Field offsets by repeated addition of the step, a block at a time.
  constexpr int kBlock = 4;
  double u = u0;
  int k = 0;
  double ub[kBlock];
  while (k < nfield) {
    const int nb = std::min(kBlock, nfield - k);
    for (int q = 0; q < nb; ++q) {
      if (k + q > 0) u += du;
      ub[q] = u;
    }
    if (nb == kBlock) {
      eval_points<kBlock>(alpha.data(), beta.data(), n, ub, w, deriv, eiphi, &spectrum[k]);
    } else {
      for (int q = 0; q < nb; ++q)
        eval_points<1>(alpha.data(), beta.data(), n, &ub[q], w, deriv, eiphi, &spectrum[k + q]);
    }
    k += nb;
  }

  // The point at B0 (u = 0) can carry a spike of the continued fraction (a line narrower than
  // the field step sampled at its pole); replace it by the mean of its neighbours when it
  // stands out from them by more than their own difference and departs from their mean by
  // more than their own size. The second test keeps the top of a resolved line centred on B0,
  // whose neighbours lie close to it (a Lorentzian of half-width w sampled at step h departs
  // from them by (h/w)^2 of their mean, so only lines narrower than the step are replaced).
  if (du == 0 || nfield < 3) return;
  const double pos = 1.5 - u0 / du;
  if (!(pos >= 2 && pos < nfield)) return;  // ic = trunc(pos) must satisfy 1 < ic < nfield
  const int ic = static_cast<int>(pos);
  // 0-based: point ic is spectrum[ic - 1].
  double& yc = spectrum[ic - 1];
  const double yl = spectrum[ic - 2], yr = spectrum[ic];
  const double mean = (yr + yl) * 0.5;
  if (3 * std::fabs(yr - yl) < std::fabs(yc - yl) + std::fabs(yc - yr) &&
      std::fabs(yc - mean) > std::max(std::fabs(yl), std::fabs(yr)))
    yc = mean;
}

}  // namespace kernel
