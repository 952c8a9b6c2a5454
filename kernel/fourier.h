// Fast Fourier transforms on double arrays (radix-2 complex, real, pair), the circular
// cross-correlation, the first moment of a spectrum and the Gaussian convolution of the
// inhomogeneous broadening. They sit in the kernel because the spectrum drivers convolve
// with them; the shift fits above use them too. Arrays are passed as pointers to their first
// element and read as 1-based: complex element k is (p[2k-2], p[2k-1]). Lengths are powers of
// two. The twiddle factors are applied rounded to single precision.
#pragma once

#include "kernel/array1.h"

namespace kernel {

constexpr int kFtWorkSize = 8192;
constexpr int kMaxConvolution = 2048;  // transform length the convolution work area holds

// Length of the scratch record FTWORK of the residual function (fit/state.h).

// FTCONV (a record of each workspace): the work of the convolutions, and the transforms of
// their kernels kept for the next call with the same width, step and length (the
// orientations of a MOMD sum, the evaluations of a fit).
struct ConvolutionWork {
  struct Kernel {
    double width = 0, dx = 0;
    int nft = 0;
    double f[kMaxConvolution / 2 + 1] = {};  // f[0]: frequency half; f[k], k = 1..(nft-1)/2
  };
  double work[kMaxConvolution] = {};
  Kernel gauss, mod;
};

// In place, nn complex values: H(j) = sum_k h(k) exp(isign 2 pi i j k / nn), unscaled.
void FOUR1(double* data, int nn, int isign);
// In place, 2n real values. isign = +1: the packed spectrum (data(1) zero frequency, data(2)
// the real term at frequency n, then complex terms 1..n-1). isign = -1: the inverse, times n.
void REALFT(double* data, int n, int isign);
// Transforms of two real sequences of length n with one complex transform; fft1, fft2 get n
// complex values (2n doubles) each.
void TWOFFT(const double* data1, const double* data2, double* fft1, double* fft2, int n);
// Circular correlation sum_k data1(k + j) data2(k) of two real sequences of length n; ans
// (2n doubles) holds the lags -n/2..n/2-1 in positions 1..n, lag 0 at position n/2 + 1; work
// holds 2n doubles.
void CORREL(const double* data1, const double* data2, int n, double* ans, double* work);
// First-moment position (in points, 1 = first point) of y(1..n); for deriv != 0 the moment
// of the integrated spectrum. 0 when the weights sum to exactly 0.
double FMOMNT(const double* y, int n, int deriv);
// Convolves spectrum(1..n) in place with a Gaussian of derivative peak-to-peak width g (field
// units, field step dx), circularly over nft >= n points padded with zeros. Widths below
// 1e-6 do nothing. Returns false, leaving the spectrum alone, when nft is not a power of two
// in n..2048; callers refuse such lengths before they get here.
[[nodiscard]] bool GCONVL(ConvolutionWork& cw, double* spectrum, double g, double dx, int n,
                          int nft);

// First-harmonic field modulation of peak-to-peak amplitude bm (field units, field step dx)
// applied in place to the first-derivative spectrum(1..n): its transform is multiplied by
// 2 J1(k a) / (k a), a = bm / 2, which turns the derivative into the lock-in signal of the
// modulated absorption divided by a. Exact for any amplitude; for bm -> 0 the derivative is
// unchanged. Circular over nft >= n points padded with zeros.
// Amplitudes below 1e-6 do nothing. Returns false, leaving the spectrum alone, when nft is
// not a power of two in n..2048.
[[nodiscard]] bool MODCNV(ConvolutionWork& cw, double* spectrum, double bm, double dx, int n,
                          int nft);

}  // namespace kernel
