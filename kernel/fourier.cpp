#include "kernel/fourier.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "kernel/constants.h"

namespace kernel {

namespace {


double single(double v) { return static_cast<double>(static_cast<float>(v)); }

// Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 = 0, but 6 & 5 = 4.
bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

void FOUR1(double* p, int nn, int isign) {
  if (nn < 1) return;
  View1<double> data(p, 2L * nn);
  const int n = 2 * nn;
  // Bit reversal.
  int j = 1;
  // i and j are the 1-based places of real parts, and j runs in bit-reversed order. Testing j > i
  // swaps a pair once instead of swapping it back later. For nn = 4, j takes 1, 5, 3, 7, so only
  // complex elements 2 and 3 change places.
  for (int i = 1; i < n; i += 2) {
    if (j > i) {
      std::swap(data(j), data(i));
      std::swap(data(j + 1), data(i + 1));
    }
    int m = n / 2;
    while (m >= 2 && j > m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
  // Butterflies; mmax counts doubles, so it is the block size in complex elements.
  int mmax = 2;
  while (n > mmax) {
    const int istep = 2 * mmax;
    const double theta = kTwoPi / (mmax * isign);
    const double wtemp = std::sin(0.5 * theta);
    // wpr is cos(theta) - 1 written as -2 sin^2(theta/2), which keeps its digits when theta is
    // small. The recurrence below adds it to the old factor.
    const double wpr = -2.0 * wtemp * wtemp, wpi = std::sin(theta);
    double wr = 1.0, wi = 0.0;
    for (int m = 1; m < mmax; m += 2) {
      // Only the applied copy is rounded; wr and wi stay double, so the rounding does not build up
      // along the recurrence.
      const double fr = single(wr), fi = single(wi);
      for (int i = m; i <= n; i += istep) {
        const int k = i + mmax;
        const double tr = fr * data(k) - fi * data(k + 1);
        const double ti = fr * data(k + 1) + fi * data(k);
        data(k) = data(i) - tr;
        data(k + 1) = data(i + 1) - ti;
        data(i) += tr;
        data(i + 1) += ti;
      }
      const double w = wr;
      wr = w * wpr - wi * wpi + wr;
      wi = wi * wpr + w * wpi + wi;
    }
    mmax = istep;
  }
}

void REALFT(double* p, int n, int isign) {
  if (n < 1) return;
  View1<double> data(p, 2L * n);
  double theta = kPi / n;
  const double c1 = 0.5;
  double c2;
  if (isign == 1) {
    c2 = -0.5;
    FOUR1(p, n, 1);
  } else {
    c2 = 0.5;
    theta = -theta;
  }
  const double wtemp = std::sin(0.5 * theta);
  const double wpr = -2.0 * wtemp * wtemp, wpi = std::sin(theta);
  // The loop starts at k = 2, so the factor starts one step on. Element 1 is handled after the
  // loop.
  double wr = 1.0 + wpr, wi = wpi;
  const int n2p3 = 2 * n + 3;
  // Elements k and n - k + 2 together separate the transforms of even and odd samples.
  for (int k = 2; k <= n / 2 + 1; ++k) {
    const int i1 = 2 * k - 1, i2 = i1 + 1, i3 = n2p3 - i2, i4 = i3 + 1;
    const double h1r = c1 * (data(i1) + data(i3));
    const double h1i = c1 * (data(i2) - data(i4));
    const double h2r = -c2 * (data(i2) + data(i4));
    const double h2i = c2 * (data(i1) - data(i3));
    const double fr = single(wr), fi = single(wi);
    data(i1) = h1r + fr * h2r - fi * h2i;
    data(i2) = h1i + fr * h2i + fi * h2r;
    data(i3) = h1r - fr * h2r + fi * h2i;
    data(i4) = -h1i + fr * h2i + fi * h2r;
    const double w = wr;
    wr = w * wpr - wi * wpi + wr;
    wi = wi * wpr + w * wpi + wi;
  }
  // The terms at frequency 0 and n are both real and share element 1 as sum and difference. The
  // inverse has to undo this before FOUR1 runs.
  const double d1 = data(1), d2 = data(2);
  if (isign == 1) {
    data(1) = d1 + d2;
    data(2) = d1 - d2;
  } else {
    data(1) = c1 * (d1 + d2);
    data(2) = c1 * (d1 - d2);
    FOUR1(p, n, -1);
  }
}

void TWOFFT(const double* data1, const double* data2, double* p1, double* p2, int n) {
  if (n < 1) return;
  View1<double> fft1(p1, 2L * n), fft2(p2, 2L * n);
  for (int k = 1; k <= n; ++k) {
    fft1(2 * k - 1) = data1[k - 1];
    fft1(2 * k) = data2[k - 1];
  }
  FOUR1(p1, n, 1);
  // Element 1 holds both zero-frequency sums, the second in its imaginary part, so it must be
  // copied out before fft1(2) is cleared.
  fft2(1) = fft1(2);
  fft2(2) = 0.0;
  fft1(2) = 0.0;
  const int n2 = n + 2;
  for (int j = 2; j <= n / 2 + 1; ++j) {
    const int jr = 2 * j - 1, mr = 2 * (n2 - j) - 1;
    const double zr = fft1(jr), zi = fft1(jr + 1), yr = fft1(mr), yi = fft1(mr + 1);
    // h1 = (z + conj y)/2, h2 = (z - conj y)/(2i).
    const double h1r = 0.5 * (zr + yr), h1i = 0.5 * (zi - yi);
    const double h2r = 0.5 * (zi + yi), h2i = -0.5 * (zr - yr);
    fft1(jr) = h1r;
    fft1(jr + 1) = h1i;
    fft1(mr) = h1r;
    fft1(mr + 1) = -h1i;
    fft2(jr) = h2r;
    fft2(jr + 1) = h2i;
    fft2(mr) = h2r;
    fft2(mr + 1) = -h2i;
  }
}

void CORREL(const double* data1, const double* data2, int n, double* pans, double* pwork) {
  if (n < 2) return;
  View1<double> ans(pans, 2L * n), work(pwork, 2L * n);
  TWOFFT(data1, data2, pwork, pans, n);
  const int m = n / 2;
  for (int k = 1; k <= m + 1; ++k) {
    const double ar = work(2 * k - 1), ai = work(2 * k);
    // The minus sign conjugates the transform of data2, which makes the product a correlation and
    // not a convolution.
    const double br = ans(2 * k - 1), bi = -ans(2 * k);
    ans(2 * k - 1) = (ar * br - ai * bi) / m;
    ans(2 * k) = (ar * bi + ai * br) / m;
  }
  // REALFT expects the real term of frequency m in slot 2. The loop has to finish first, since it
  // computes that term at k = m + 1.
  ans(2) = ans(2 * (m + 1) - 1);
  REALFT(pans, m, -1);
  // Lag 0 comes out at position 1; swapping the halves moves it to m + 1 and puts the negative
  // lags before it.
  for (int k = 1; k <= m; ++k) std::swap(ans(k), ans(k + m));
}

double FMOMNT(const double* y, int n, int deriv) {
  double num = 0.0, den = 0.0, b = 0.0;
  for (int k = 1; k <= n; ++k) {
    // The running sum integrates a derivative on the fly. For y = 1, 0, -1 it gives 1, 1, 0, so
    // the result is 3 / 2 = 1.5.
    const double v = deriv != 0 ? (b += y[k - 1]) : y[k - 1];
    num += k * v;
    den += v;
  }
  return den == 0.0 ? 0.0 : num / den;
}

namespace {

// spectrum(1..n), padded with zeros to nft points, multiplied in the Fourier domain by the
// real factors of kern: filled by fill(kern, c, s) (c the angular frequency of one transform
// step, s the inverse transform's scale) unless kern already holds those of (width, dx, nft).
template <class Fill>
bool filter(ConvolutionWork& cw, ConvolutionWork::Kernel& kern, double* spectrum, double width,
            double dx, int n, int nft, Fill fill) {
  if (!power_of_two(nft) || nft < 2 || nft > kMaxConvolution || n < 1 || n > nft) return false;
  double* work = cw.work;
  for (int i = 0; i < n; ++i) work[i] = spectrum[i];
  for (int i = n; i < nft; ++i) work[i] = 0.0;
  const int half = nft / 2;
  REALFT(work, half, 1);
  const double s = 1.0 / half;
  if (!(kern.nft == nft && kern.width == width && kern.dx == dx)) {
    fill(kern, kTwoPi / (nft * dx), s);
    kern.width = width;
    kern.dx = dx;
    kern.nft = nft;
  }
  work[0] *= s;
  work[1] *= kern.f[0];
  for (int k = 1; k <= (nft - 1) / 2; ++k) {
    work[2 * k] *= kern.f[k];
    work[2 * k + 1] *= kern.f[k];
  }
  REALFT(work, half, -1);
  for (int i = 0; i < n; ++i) spectrum[i] = work[i];
  return true;
}

}  // namespace

bool GCONVL(ConvolutionWork& cw, double* spectrum, double g, double dx, int n, int nft) {
  if (g < 1.0e-6) return true;
  // The transform of the Gaussian, kept for the next call with the same width, step, length.
  return filter(cw, cw.gauss, spectrum, g, dx, n, nft,
                [g, nft](ConvolutionWork::Kernel& gauss, double c, double s) {
                  const int half = nft / 2;
                  gauss.f[0] = s * std::exp(-std::pow(half * c * g, 2) / 8.0);
                  for (int k = 1; k <= (nft - 1) / 2; ++k)
                    gauss.f[k] = s * std::exp(-std::pow(k * c * g, 2) / 8.0);
                });
}

bool MODCNV(ConvolutionWork& cw, double* spectrum, double bm, double dx, int n, int nft) {
  if (bm < 1.0e-6 || dx == 0.0) return true;
  // The lock-in signal at field B is (2/pi) int_0^pi A(B + a cos t) cos t dt; a shift by
  // a cos t multiplies the transform by exp(i k a cos t), whose cos t moment over 0..pi is
  // i pi J1(k a). Against the derivative's i k this leaves the real factor 2 J1(k a)/(k a).
  // The factors are kept for the next call with the same amplitude, step and length.
  return filter(cw, cw.mod, spectrum, bm, dx, n, nft,
                [bm, nft](ConvolutionWork::Kernel& mod, double c, double s) {
                  const double a = bm / 2.0;
                  const int half = nft / 2;
                  auto factor = [](double x) {
                    return x < 1e-8 ? 1.0 : 2.0 * std::cyl_bessel_j(1.0, x) / x;
                  };
                  // The library's Bessel function sets the global sign variable of lgamma:
                  // one thread at a time (the factors are computed once per amplitude, step
                  // and length).
                  static std::mutex bessel;
                  const std::lock_guard<std::mutex> lock(bessel);
                  mod.f[0] = s * factor(half * c * a);
                  for (int k = 1; k <= (nft - 1) / 2; ++k) mod.f[k] = s * factor(k * c * a);
                });
}

}  // namespace kernel
