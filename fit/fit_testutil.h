// Shared set-up of the residual-function and FIT tests: a nitroxide site in slow motion with
// a small basis, spectra computed by the program itself and loaded as data with seeded noise.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fit/fitc.h"
#include "fit/lfun.h"
#include "fit/records.h"
#include "interp/commands.h"
#include "interp/params.h"
#include "interp/records.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"

namespace fit::testing {

constexpr int kPoints = 128;

// Standard errors of the variables from the final factor R of all njcol columns:
// sqrt(diag((R^T R)^-1)) in column order (weighted residuals: chi-squared units).
inline std::vector<double> standard_errors() {
  const int nc = interp::PARCOM().njcol;
  std::vector<double> rinv(nc * nc, 0.0);
  // Inverse of the upper triangular R, column by column.
  for (int j = nc - 1; j >= 0; --j) {
    rinv[j + nc * j] = 1.0 / LMCOM().fjac(j + 1, j + 1);
    for (int i = j - 1; i >= 0; --i) {
      double s = 0.0;
      for (int k = i + 1; k <= j; ++k) s += LMCOM().fjac(i + 1, k + 1) * rinv[k + nc * j];
      rinv[i + nc * j] = -s / LMCOM().fjac(i + 1, i + 1);
    }
  }
  std::vector<double> se(nc);
  for (int p = 0; p < nc; ++p) {
    double s = 0.0;  // (R^-1 R^-T)(p, p)
    for (int k = 0; k < nc; ++k) s += rinv[p + nc * k] * rinv[p + nc * k];
    se[LMCOM().ipvt(p + 1) - 1] = std::sqrt(s);
  }
  return se;
}

class FitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::stream_capture_output(&out_);
    interp::KIVOINIT();
    fit_init();
    ITERAT() = IteratRecord();
    fitok() = 0;
    cpu_seconds = [] { return 0.0; };
    FIT_HOOKS() = FitHooks();
    for (int s = 1; s <= 3; ++s) set_site(s);
  }
  void TearDown() override {
    kernel::stream_capture_output(nullptr);
    cpu_seconds = saved_clock_;
  }

  // A nitroxide: g and A Cartesian, R in spherical form (log10 of the mean rate 7.5), basis
  // small enough for fast calculations.
  static void set_site(int s, double rbar = 7.5, double gib0 = 0.5) {
    auto& p = interp::PARCOM();
    const double g[3] = {2.0089, 2.0061, 2.0027}, a[3] = {6.0, 6.0, 36.0};
    for (int j = 0; j < 3; ++j) {
      p.fparm(7 + j, s) = g[j];
      p.fparm(10 + j, s) = a[j];
    }
    p.fparm(13, s) = rbar;
    p.fparm(14, s) = 0.0;
    p.fparm(15, s) = 0.0;
    p.fparm(2, s) = gib0;
    p.fparm(49, s) = 1e-5;  // CGTOL
    p.fparm(50, s) = 1.0;   // SHIFTR
    p.iparm(1, s) = 2;      // IN2
    p.iparm(21, s) = 1;     // W, g, A Cartesian, R spherical
    p.iparm(22, s) = 1;
    p.iparm(23, s) = 1;
    p.iparm(24, s) = 2;
    p.iparm(7, s) = 6;  // LEMX, LOMX, KMX, MMX, IPNMX
    p.iparm(8, s) = 5;
    p.iparm(10, s) = 2;
    p.iparm(12, s) = 2;
    p.iparm(13, s) = 2;
    p.iparm(18, s) = 0;  // JMX, NMX, IMX: no cage functions (a MOMD site)
    p.iparm(19, s) = 0;
    p.iparm(20, s) = 0;
    p.iparm(14, s) = 1;  // NORT
    p.iparm(15, s) = 0;  // NSTEP
    for (int k = 1; k <= 4; ++k) kernel::TRIDAG().modtd(s, k) = 1;
  }

  // Spectrum k without data: B0, sweep and point count as the parameter commands set them.
  static void set_spectrum(int k, double b0 = 3400.0, double range = 100.0, int n = kPoints) {
    auto& e = kernel::EXPDAT();
    e.sb0(k) = b0;
    e.slb(k) = 0.3;
    e.sphs(k) = 0.0;
    e.spsi(k) = 0.0;
    e.ideriv(k) = 1;
    e.npts(k) = n;
    e.nft(k) = kernel::transform_length(n);
    e.range(k) = range;
    e.fieldi(k) = b0 - range / 2.0;
    e.dfld(k) = range / (n - 1);
  }

  // The calculated total of every spectrum of the series (no data loaded): -fvec.
  std::vector<double> calculate() {
    kernel::EXPDAT().nspc = 0;
    kernel::EXPDAT().ndatot = 0;
    int iflag = 1;
    LFUN(0, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
    EXPECT_EQ(iflag, 1);
    int total = 0;
    for (int k = 1; k <= interp::PARCOM().nser; ++k) total += kernel::EXPDAT().npts(k);
    std::vector<double> v(total);
    for (int r = 1; r <= total; ++r) v[r - 1] = -LMCOM().fvec(r);
    return v;
  }

  // Loads the spectra of the series as data: scale * calculated + Gaussian noise of the
  // given standard deviation (relative to the largest value), seeded.
  void load(const std::vector<double>& calc, double scale, double noise, unsigned seed = 7) {
    auto& e = kernel::EXPDAT();
    double peak = 0.0;
    for (double v : calc) peak = std::max(peak, std::fabs(v));
    std::mt19937 gen(seed);
    std::normal_distribution<double> gauss(0.0, noise * peak * scale);
    int r0 = 1;
    for (int k = 1; k <= interp::PARCOM().nser; ++k) {
      e.ixsp(k) = r0;
      for (int j = 0; j < e.npts(k); ++j)
        e.data(r0 + j) = scale * calc[r0 + j - 1] + (noise > 0 ? gauss(gen) : 0.0);
      e.rmsn(k) = noise > 0 ? noise * peak * scale : 1.0;
      e.ishft(k) = 0;
      e.dataid(k) = "fitspec" + std::to_string(k);
      r0 += e.npts(k);
    }
    e.nspc = interp::PARCOM().nser;
    e.ndatot = r0 - 1;
    e.shfon = 0;
  }

  std::string out_;
  double (*saved_clock_)() = cpu_seconds;
};

}  // namespace fit::testing
