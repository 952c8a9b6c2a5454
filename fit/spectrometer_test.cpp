// The spectrometer settings in the calculated spectra: B0 derived from the microwave
// frequency and each site's g0, and the field modulation of the first derivative.
#include "data/spectrometer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fit/fit_testutil.h"
#include "fit/wrfiles.h"

namespace fit::testing {
namespace {

using interp::PARCOM;
using kernel::EXPDAT;

class SpectrometerTest : public FitFixture {};

double peak_of(const std::vector<double>& v) {
  double p = 0;
  for (double x : v) p = std::max(p, std::fabs(x));
  return p;
}

// With FREQ set the spectrum is the one calculated at B0 = h nu / (g0 muB) for the site's g0,
// also after g changes; B0 given directly again when FREQ is 0.
TEST_F(SpectrometerTest, FrequencyGivesTheResonanceFieldOfG0) {
  const double nu = 9.5;  // GHz
  auto b0_of = [&](double g0) { return 6.62607015e-34 * nu * 1e9 / (g0 * 9.2740100783e-24) * 1e4; };
  for (double dg : {0.0, 0.004}) {
    SCOPED_TRACE(dg);
    for (int j = 0; j < 3; ++j) PARCOM().fparm(7 + j, 1) += dg;
    const double g0 = (2.0089 + 2.0061 + 2.0027) / 3 + dg;
    set_spectrum(1, b0_of(g0));
    EXPDAT().sfreq(1) = 0.0;
    kernel::TRIDAG().modtd(1, 1) = 1;
    const std::vector<double> direct = calculate();
    set_spectrum(1, b0_of(g0));
    EXPDAT().sb0(1) = 3000.0;  // replaced by the frequency's field
    EXPDAT().sfreq(1) = nu;
    kernel::TRIDAG().modtd(1, 1) = 1;
    const std::vector<double> from_freq = calculate();
    EXPECT_NEAR(EXPDAT().sb0(1), b0_of(g0), 1e-6);
    ASSERT_EQ(from_freq.size(), direct.size());
    for (std::size_t r = 0; r < direct.size(); ++r)
      EXPECT_NEAR(from_freq[r], direct[r], 1e-9 * peak_of(direct)) << r;
    for (int j = 0; j < 3; ++j) PARCOM().fparm(7 + j, 1) -= dg;
  }
}

// A fit that shifts the spectrum cannot tell g0 from the shift: while g is varied there, B0
// stays put (said once per run); without shifting B0 follows g0.
TEST_F(SpectrometerTest, VariedGOfAShiftedSpectrumLeavesB0) {
  set_spectrum(1);
  load(calculate(), 1.0, 0.0);
  EXPDAT().sfreq(1) = 9.5;
  EXPDAT().sb0(1) = 3385.0;
  PARCOM().nprm = 1;
  PARCOM().ixx(interp::kGxx, 1) = 1;
  EXPDAT().ishft(1) = 1;
  kernel::STDIO().warn = 1;
  out_.clear();
  SETSPC(1, 1);
  SETSPC(1, 1);
  EXPECT_EQ(PARCOM().fparm(interp::kB0, 1), 3385.0);
  EXPECT_EQ(out_,
            "*** FREQ(1): g of site 1 varies while the spectrum is shifted: B0 stays at  3385.00 G "
            "***\n");
  EXPDAT().ishft(1) = 0;
  SETSPC(1, 1);
  EXPECT_NEAR(PARCOM().fparm(interp::kB0, 1), 714.477350580431 * 9.5 / interp::site_g0(1), 1e-9);
  EXPECT_EQ(EXPDAT().sb0(1), PARCOM().fparm(interp::kB0, 1));
}

// MODAMP acts on its spectrum's first derivative only: at a small amplitude the result is the
// plain derivative plus a^2/8 times its second derivative in field (finite differences here),
// and an absorption spectrum is left as it is.
TEST_F(SpectrometerTest, ModulationOfTheDerivativeOfEachSpectrum) {
  set_site(1, 10.0, 0.0);  // fast motion: three Lorentzian lines
  const int n = 512;
  const double range = 60.0, bm = 0.4, a = bm / 2;
  PARCOM().nser = 2;
  set_spectrum(1, 3400.0, range, n);
  set_spectrum(2, 3400.0, range, n);
  EXPDAT().slb(1) = EXPDAT().slb(2) = 1.0;
  const std::vector<double> plain = calculate();
  EXPDAT().smod(2) = bm;
  const std::vector<double> both = calculate();
  for (int r = 0; r < n; ++r) EXPECT_EQ(both[r], plain[r]) << r;  // spectrum 1 untouched
  const double h = range / (n - 1), peak = peak_of(plain);
  double change = 0, worst = 0;
  for (int r = n + 20; r < 2 * n - 20; ++r) {
    const double d2 = (plain[r + 1] - 2 * plain[r] + plain[r - 1]) / (h * h);
    change = std::max(change, std::fabs(both[r] - plain[r]));
    worst = std::max(worst, std::fabs(both[r] - (plain[r] + a * a / 8 * d2)));
  }
  EXPECT_GT(change, 1e-3 * peak);
  EXPECT_LT(worst, 0.02 * change) << change / peak << " " << worst / peak;

  for (int k = 1; k <= 2; ++k) EXPDAT().ideriv(k) = 0;
  for (int k = 1; k <= 2; ++k) kernel::TRIDAG().modtd(1, k) = 1;
  EXPDAT().smod(2) = 0.0;
  const std::vector<double> absorption = calculate();
  EXPDAT().smod(2) = bm;
  const std::vector<double> modulated = calculate();
  EXPECT_EQ(modulated, absorption);
}

// The calculated spectra of a parameter + binary pair never overwrite its measured .spc.
TEST_F(SpectrometerTest, CalculatedSpectrumGoesBesideTheMeasuredSpc) {
  namespace fs = std::filesystem;
  set_spectrum(1);
  load(calculate(), 1.0, 0.0);
  const std::string stem = "wsp" + std::to_string(::getpid());
  EXPDAT().dataid(1) = stem;
  EXPDAT().iform(1) = data::kFormPar;
  std::ofstream(stem + ".spc", std::ios::binary) << "measured";
  WRSPC();
  std::ifstream kept(stem + ".spc", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(text, "measured");
  EXPECT_TRUE(fs::exists(stem + "_calc.spc"));
  EXPECT_GT(fs::file_size(stem + "_calc.spc"), 100u);
  fs::remove(stem + ".spc");
  fs::remove(stem + "_calc.spc");
}

}  // namespace
}  // namespace fit::testing
