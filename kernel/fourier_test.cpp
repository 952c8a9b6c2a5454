#include "kernel/fourier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

using cplx = std::complex<double>;

std::vector<double> random_values(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen);
  return v;
}

// Direct transform sum_k h(k) exp(isign 2 pi i j k / n) of complex values (0-based j, k).
std::vector<cplx> dft(const std::vector<cplx>& h, int isign) {
  const int n = static_cast<int>(h.size());
  // The elements start at zero, so the loops can add into them directly.
  std::vector<cplx> out(n);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k) out[j] += h[k] * std::polar(1.0, isign * 2 * M_PI * j * k / n);
  return out;
}

// The twiddles are applied in single precision: agreement to a few parts in 1e7.
constexpr double kSingle = 2e-6;

TEST(Four1, MatchesTheDirectTransformAndRoundTrips) {
  for (int nn : {1, 2, 4, 16, 128}) {
    std::vector<double> data = random_values(2 * nn, nn);
    std::vector<cplx> h(nn);
    for (int k = 0; k < nn; ++k) h[k] = cplx(data[2 * k], data[2 * k + 1]);
    const std::vector<double> input = data;
    for (int isign : {1, -1}) {
      // FOUR1 overwrites its argument, so the input is restored before the other sign is tried.
      data = input;
      FOUR1(data.data(), nn, isign);
      const std::vector<cplx> want = dft(h, isign);
      for (int j = 0; j < nn; ++j)
        EXPECT_NEAR(std::abs(cplx(data[2 * j], data[2 * j + 1]) - want[j]), 0, kSingle * nn)
            << "nn " << nn << " j " << j;
    }
    data = input;
    FOUR1(data.data(), nn, 1);
    FOUR1(data.data(), nn, -1);
    // Forward and inverse together multiply by nn, hence the division before comparing.
    for (int i = 0; i < 2 * nn; ++i) EXPECT_NEAR(data[i] / nn, input[i], kSingle) << nn;
  }
}

TEST(Realft, PackedSpectrumAndRoundTrip) {
  for (int n : {1, 2, 8, 256}) {
    const std::vector<double> x = random_values(2 * n, 7 * n);
    std::vector<double> data = x;
    REALFT(data.data(), n, 1);
    // The 2n real samples are widened to complex, so the reference has 2n terms. Only terms 0 to n
    // are compared; the rest are conjugates of these for real input.
    std::vector<cplx> h(x.begin(), x.end());
    const std::vector<cplx> want = dft(h, 1);
    const double tol = kSingle * 2 * n;
    EXPECT_NEAR(data[0], want[0].real(), tol) << n;
    // The term at frequency n sits in the second double, where the zero-frequency term would have
    // its imaginary part.
    EXPECT_NEAR(data[1], want[n].real(), tol) << n;
    for (int k = 1; k < n; ++k)
      EXPECT_NEAR(std::abs(cplx(data[2 * k], data[2 * k + 1]) - want[k]), 0, tol)
          << "n " << n << " k " << k;
    // The inverse runs on the packed output just checked, so this also tests that both directions
    // agree on the packing. Its gain is n, not the 2n samples.
    REALFT(data.data(), n, -1);
    for (int i = 0; i < 2 * n; ++i) EXPECT_NEAR(data[i] / n, x[i], kSingle) << n;
  }
}

TEST(Twofft, EqualsTwoSeparateTransforms) {
  const int n = 64;
  const std::vector<double> a = random_values(n, 1), b = random_values(n, 2);
  std::vector<double> fa(2 * n), fb(2 * n);
  TWOFFT(a.data(), b.data(), fa.data(), fb.data(), n);
  const std::vector<cplx> wa = dft(std::vector<cplx>(a.begin(), a.end()), 1);
  const std::vector<cplx> wb = dft(std::vector<cplx>(b.begin(), b.end()), 1);
  for (int j = 0; j < n; ++j) {
    EXPECT_NEAR(std::abs(cplx(fa[2 * j], fa[2 * j + 1]) - wa[j]), 0, kSingle * n) << j;
    EXPECT_NEAR(std::abs(cplx(fb[2 * j], fb[2 * j + 1]) - wb[j]), 0, kSingle * n) << j;
  }
}

TEST(Correl, OfASequenceWithItself) {
  const int n = 32;
  std::vector<double> x(n, 0.0);
  // The small sine breaks the symmetry of the peak, so the check does not rest on a symmetric
  // shape.
  for (int k = 0; k < n; ++k) x[k] = std::exp(-0.1 * (k - 11) * (k - 11)) + 0.1 * std::sin(k);
  std::vector<double> ans(2 * n), work(2 * n);
  CORREL(x.data(), x.data(), n, ans.data(), work.data());
  int best = 0;
  for (int i = 0; i < n; ++i)
    if (ans[i] > ans[best]) best = i;
  // A sequence matches itself best at lag 0, which for n = 32 is position 17.
  EXPECT_EQ(best + 1, n / 2 + 1);
  // Position m + 1 + j holds the circular lag j (negative lags before lag 0).
  for (int j = -n / 2; j < n / 2; ++j) {
    double direct = 0;
    // The double remainder wraps negative indices: k = 0 with j = -16 gives -16, then 16.
    for (int k = 0; k < n; ++k) direct += x[((k + j) % n + n) % n] * x[k];
    EXPECT_NEAR(ans[n / 2 + j], direct, 1e-5) << "lag " << j;
  }
}

TEST(Correl, FindsAShift) {
  const int n = 64;
  std::vector<double> a(n), b(n);
  for (int k = 0; k < n; ++k) {
    a[k] = std::exp(-0.05 * (k - 30) * (k - 30));
    b[k] = std::exp(-0.05 * (k - 25) * (k - 25));
  }
  std::vector<double> ans(2 * n), work(2 * n);
  CORREL(a.data(), b.data(), n, ans.data(), work.data());
  int best = 0;
  for (int i = 0; i < n; ++i)
    if (ans[i] > ans[best]) best = i;
  // The peaks lie at 30 and 25, so the largest value is expected at index 32 + 5 = 37.
  EXPECT_EQ(best - n / 2, 5);  // a(k + 5) = b(k)
}

TEST(Fmomnt, SymmetricPeak) {
  std::vector<double> y(40), d(40);
  for (int k = 1; k <= 40; ++k) {
    const double x = k - 17;
    y[k - 1] = 1.0 / (1.0 + x * x / 9.0);
    d[k - 1] = -2 * x / 9.0 / std::pow(1.0 + x * x / 9.0, 2);
  }
  // Dropping points 34 to 40 leaves 16 points on both sides of 17. With them the longer right tail
  // would pull the moment above 17.
  y.resize(33);  // symmetric about 17 on 1..33
  d.resize(33);
  EXPECT_NEAR(FMOMNT(y.data(), 33, 0), 17.0, 1e-12);
  // The integrated derivative is the peak shifted by half a point.
  EXPECT_NEAR(FMOMNT(d.data(), 33, 1), 16.5, 0.05);
  const std::vector<double> zero(8, 0.0);
  EXPECT_EQ(FMOMNT(zero.data(), 8, 0), 0.0);
}

TEST(Gconvl, ZeroWidthAndArea) {
  const int n = 200, nft = 256;
  std::vector<double> y(n);
  for (int k = 0; k < n; ++k) y[k] = std::exp(-std::pow((k - 90) / 6.0, 2));  // inside 1..n
  std::vector<double> z = y;
  ASSERT_TRUE(GCONVL(TWS().FTCONV, z.data(), 0.0, 0.5, n, nft));
  EXPECT_EQ(z, y);
  ASSERT_TRUE(GCONVL(TWS().FTCONV, z.data(), 3.0, 0.5, n, nft));
  double before = 0, after = 0;
  for (int k = 0; k < n; ++k) before += y[k], after += z[k];
  EXPECT_NEAR(after, before, 1e-6 * before);
  EXPECT_LT(*std::max_element(z.begin(), z.end()), 0.9);
}

TEST(Gconvl, RefusesLengthsTheWorkAreaCannotHold) {
  std::vector<double> y(4096, 1.0);
  EXPECT_FALSE(GCONVL(TWS().FTCONV, y.data(), 1.0, 1.0, 3000, 4096));
  EXPECT_FALSE(GCONVL(TWS().FTCONV, y.data(), 1.0, 1.0, 300, 256));  // shorter than the spectrum
  EXPECT_FALSE(GCONVL(TWS().FTCONV, y.data(), 1.0, 1.0, 100, 200));  // not a power of two
  EXPECT_EQ(y[0], 1.0);
  EXPECT_TRUE(GCONVL(TWS().FTCONV, y.data(), 1.0, 1.0, 2048, 2048));
}

// Lorentzian (half width 0.5) broadened by a Gaussian of derivative width g = 2 (standard
// deviation 1): against the direct convolution of the same samples, and in the middle
// against the Voigt profile of the continuous Lorentzian.
TEST(Gconvl, VoigtProfile) {
  const int n = 512, nft = 1024;
  const double dx = 0.1, gamma = 0.5, g = 2.0, sigma = g / 2, x0 = 25.6;
  auto lorentz = [&](double x) { return gamma / M_PI / (gamma * gamma + x * x); };
  auto gauss = [&](double t) {
    return std::exp(-t * t / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * M_PI));
  };
  std::vector<double> y(n);
  for (int k = 0; k < n; ++k) y[k] = lorentz(k * dx - x0);
  std::vector<double> z = y;
  ASSERT_TRUE(GCONVL(TWS().FTCONV, z.data(), g, dx, n, nft));
  for (int i = 0; i < n; i += 7) {
    double direct = 0;
    for (int j = 0; j < n; ++j) direct += y[j] * gauss((i - j) * dx) * dx;
    EXPECT_NEAR(z[i], direct, 1e-6) << i;
  }
  for (int i = 200; i <= 312; i += 8) {
    const double x = i * dx - x0;
    double voigt = 0;  // trapezoid rule on a fine grid over +-12 sigma
    const double h = 0.002;
    for (double t = -12 * sigma; t <= 12 * sigma; t += h) voigt += lorentz(x - t) * gauss(t) * h;
    EXPECT_NEAR(z[i], voigt, 1e-3) << "x " << x;
  }
}

// First-harmonic field modulation of a Lorentzian absorption L(x) = (1/pi) G / (x^2 + G^2),
// z = x + iG. The lock-in signal divided by the half amplitude a has the closed form
// (2 / (pi a^2)) Im[z / sqrt(z^2 - a^2)] (the cos-moment of 1/(z + a cos t) over 0..pi), for
// any amplitude, including overmodulation; the input is the derivative (1/pi) Im(1/z^2).
TEST(Modcnv, LorentzianClosedFormForAnyAmplitude) {
  const int n = 2048;
  const double dx = 0.2, gamma = 1.0, x0 = 204.8;
  std::vector<double> deriv(n);
  for (int k = 0; k < n; ++k) {
    const std::complex<double> z(k * dx - x0, gamma);
    deriv[k] = std::imag(1.0 / (z * z)) / M_PI;
  }
  const double peak = 3 * std::sqrt(3.0) / (8 * M_PI) / (gamma * gamma);  // max |L'|
  for (double bm : {0.1, 0.5, 1.0, 2.0, 4.0, 10.0, 30.0}) {
    const double a = bm / 2;
    std::vector<double> y = deriv;
    ASSERT_TRUE(MODCNV(TWS().FTCONV, y.data(), bm, dx, n, n));
    double worst = 0;
    for (int k = 0; k < n; ++k) {
      const std::complex<double> z(k * dx - x0, gamma);
      const double exact =
          2.0 / (M_PI * a * a) * std::imag(z / (std::sqrt(z - a) * std::sqrt(z + a)));
      worst = std::max(worst, std::fabs(y[k] - exact));
    }
    EXPECT_LT(worst, 1e-6 * peak) << "bm " << bm;
  }
}

// Small amplitudes: the signal is the derivative plus (a^2 / 8) times the third derivative
// (the Taylor series of the cos-moment); the next term, (a^4 / 192) L5, bounds the rest.
// The line is cut off at the ends of the sweep: the comparison stays 10 G inside them.
TEST(Modcnv, SmallAmplitudeIsTheDerivative) {
  const int n = 1024, nft = 2048;
  const double dx = 0.05, gamma = 1.5, x0 = 25.6, bm = 0.2, a = bm / 2;
  std::vector<double> y(n), d3(n);
  for (int k = 0; k < n; ++k) {
    const std::complex<double> z(k * dx - x0, gamma);
    y[k] = std::imag(1.0 / (z * z)) / M_PI;
    d3[k] = 6.0 * std::imag(1.0 / (z * z * z * z)) / M_PI;
  }
  const std::vector<double> plain = y;
  ASSERT_TRUE(MODCNV(TWS().FTCONV, y.data(), bm, dx, n, nft));
  const double rest = std::pow(a, 4) / 192 * 120 / M_PI / std::pow(gamma, 6);
  double change = 0, worst = 0;
  for (int k = 200; k < n - 200; ++k) {  // away from the ends where the line is cut off
    change = std::max(change, std::fabs(y[k] - plain[k]));
    worst = std::max(worst, std::fabs(y[k] - (plain[k] + a * a / 8 * d3[k])));
  }
  EXPECT_GT(change, 100 * rest);  // the second-order term is seen
  EXPECT_LT(worst, rest);
  // Below 1e-6 G, or on a zero field step, nothing changes; lengths as GCONVL refuses them.
  std::vector<double> z = plain;
  EXPECT_TRUE(MODCNV(TWS().FTCONV, z.data(), 1e-7, dx, n, nft));
  EXPECT_TRUE(MODCNV(TWS().FTCONV, z.data(), 1.0, 0.0, n, nft));
  EXPECT_FALSE(MODCNV(TWS().FTCONV, z.data(), 1.0, dx, n, 1000));
  EXPECT_FALSE(MODCNV(TWS().FTCONV, z.data(), 1.0, dx, n, 512));
  EXPECT_EQ(z, plain);
}

}  // namespace
}  // namespace kernel
