// SHIFT and SCALE: every action on the flags and values, the index and keyword messages, and
// the recalculation with its report, on spectra the program computes itself.
#include "fit/shiftc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fit/fit_testutil.h"
#include "fit/lmkivo.h"
#include "interp/tokenizer.h"
#include "kernel/fortfmt.h"

namespace fit::testing {
namespace {

namespace fmt = kernel::fmt;
using interp::PARCOM;
using kernel::EXPDAT;

class ShiftcTest : public FitFixture {
 protected:
  void SetUp() override {
    FitFixture::SetUp();
    reset_scale_action();
    LFUN_COUNTS() = LfunCounts();
  }

  static void shift(const std::string& args) {
    std::string line = interp::make_line(args);
    SHIFTC(line);
  }
  static void scale(const std::string& args) {
    std::string line = interp::make_line(args);
    SCALEC(line);
  }
  static long calculations() { return LFUN_COUNTS().full + LFUN_COUNTS().spectrum_only; }

  // A series of n spectra of one site loaded as data; spectrum k is displaced upfield by
  // offset[k-1] field points.
  void load_series(int n, const std::vector<double>& offset, double scale = 2.0,
                   double noise = 0.0) {
    PARCOM().nser = n;
    for (int k = 1; k <= n; ++k) {
      set_spectrum(k);
      EXPDAT().sb0(k) = 3400.0 + offset[k - 1] * EXPDAT().dfld(k);
    }
    const std::vector<double> calc = calculate();
    load(calc, scale, noise);
    for (int k = 1; k <= n; ++k) {
      EXPDAT().sb0(k) = 3400.0;
      kernel::TRIDAG().modtd(1, k) = 1;
    }
    interp::SETDAT(EXPDAT().dataid(1));
    LFUN_COUNTS() = LfunCounts();
  }

  // Norm of the weighted residuals of one site at the optimal scale, computed from the site
  // spectrum and the data directly.
  static double scaled_residual_norm(const std::vector<double>& site) {
    double dc = 0, cc = 0;
    for (int r = 1; r <= EXPDAT().ndatot; ++r) {
      dc += EXPDAT().data(r) * site[r - 1];
      cc += site[r - 1] * site[r - 1];
    }
    const double a = dc / cc;
    double ss = 0;
    for (int r = 1; r <= EXPDAT().ndatot; ++r) {
      const double d = (EXPDAT().data(r) - a * site[r - 1]) / EXPDAT().rmsn(1);
      ss += d * d;
    }
    return std::sqrt(ss);
  }

  static std::string rms_lines(double fnorm) {
    return "\n" + fmt::X(10) + "Recalculated RMS deviation =" + fmt::G(fnorm, 12, 5) + "\n\n";
  }
};

// Shift and scale status of one spectrum "fitspec1" with B0 3400.
std::string shifts_block(const char* shift, const char* autoflag, const char* b0eff) {
  return std::string("\n  Shifts:  file                 shift  auto      B0      B0(eff)\n") +
         "            fitspec1         " + shift + "   " + autoflag + "   3400.00 " + b0eff + "\n";
}

TEST_F(ShiftcTest, IndexErrorsChangeNothing) {
  load_series(2, {0.0, 0.0});
  EXPDAT().tshft(1) = 0.75;
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"", "*** Spectrum ID expected ***\n"},    {"foo ON", "*** Illegal index: 'foo' ***\n"},
      {"3 ON", "*** Illegal index: '3' ***\n"},  // two spectra loaded
      {"5 0.5", "*** Illegal index: '5' ***\n"}, {"AL RESET", "*** Illegal index: 'AL' ***\n"},
  };
  for (const Case& c : cases) {
    out_.clear();
    shift(c.args);
    EXPECT_EQ(out_, c.message) << c.args;
    EXPECT_EQ(EXPDAT().ishft(1) + EXPDAT().ishft(2), 0) << c.args;
    EXPECT_EQ(EXPDAT().tshft(1), 0.75) << c.args;
    EXPECT_EQ(EXPDAT().sb0(1), 3400.0) << c.args;
  }
  EXPECT_EQ(calculations(), 0);
  EXPECT_EQ(LMCOM().fitdon, 0);
}

TEST_F(ShiftcTest, OnOffAndResetSetTheFlags) {
  load_series(2, {0.0, 0.0});
  // OFF and RESET do not recalculate.
  EXPDAT().ishft(1) = EXPDAT().ishft(2) = 1;
  EXPDAT().shfon = 1;
  shift("2 ON OFF");  // a later keyword replaces an earlier one
  EXPECT_EQ(EXPDAT().ishft(1), 1);
  EXPECT_EQ(EXPDAT().ishft(2), 0);
  EXPECT_EQ(EXPDAT().shfon, 1);
  shift("ALL off");
  EXPECT_EQ(EXPDAT().ishft(1), 0);
  EXPECT_EQ(EXPDAT().shfon, 0);
  EXPDAT().tshft(1) = 1.5;
  EXPDAT().tshft(2) = -0.5;
  shift("* RESET");
  EXPECT_EQ(EXPDAT().sb0(1), 3401.5);
  EXPECT_EQ(EXPDAT().sb0(2), 3399.5);
  EXPECT_EQ(EXPDAT().tshft(1), 0.0);
  EXPECT_EQ(EXPDAT().tshft(2), 0.0);
  EXPECT_EQ(out_, "");
  // A bad token is reported and skipped; the keywords are whole words.
  EXPDAT().ishft(1) = 1;
  shift("-1 BOGUS RESETTING OFF");
  EXPECT_EQ(out_,
            "*** Illegal SHIFT value: 'BOGUS' ***\n"
            "*** Illegal SHIFT value: 'RESETTING' ***\n");
  EXPECT_EQ(EXPDAT().ishft(1), 0);
  EXPECT_EQ(calculations(), 0);
}

TEST_F(ShiftcTest, OnEnablesShiftingAndRecalculates) {
  load_series(1, {1.37});
  const double step = EXPDAT().dfld(1);
  out_.clear();
  shift("1 ON");
  EXPECT_EQ(EXPDAT().ishft(1), 1);
  EXPECT_EQ(EXPDAT().shfon, 1);
  // The shift found is accumulated: the calculated spectrum starts that much higher.
  EXPECT_NEAR(EXPDAT().tshft(1) / step, 1.37, 0.02);
  EXPECT_EQ(EXPDAT().shft(1), 0.0);
  EXPECT_EQ(LMCOM().fitdon, 1);
  EXPECT_EQ(LMCOM().info, kLmSingleCalc);
  EXPECT_FALSE(interp::catch_armed(kernel::STDIO().hltfit));
  EXPECT_EQ(out_.substr(0, 39), "\n          Recalculated RMS deviation =");
  EXPECT_NEAR(MSPCTR().sfac(1, 1), 2.0, 0.05);
  // The status shows the shift just found.
  EXPECT_NE(out_.find(fmt::F(EXPDAT().tshft(1), 8, 2) + "   Y   "), std::string::npos) << out_;
}

TEST_F(ShiftcTest, ShiftOnceLeavesShiftingAsItWas) {
  // Spectrum 2 lies 1.37 points higher than calculated; spectrum 1 is in place.
  load_series(2, {0.0, 1.37});
  const double step = EXPDAT().dfld(2);
  ITERAT().iter = 1;
  out_.clear();
  shift("fitspec2");  // the data-set identifier selects spectrum 2
  EXPECT_NEAR(EXPDAT().tshft(2) / step, 1.37, 0.02);
  // The status shows the shift found and the flag as restored.
  EXPECT_NE(out_.find(fmt::F(EXPDAT().tshft(2), 8, 2) + "   N   "), std::string::npos) << out_;
  EXPECT_EQ(EXPDAT().tshft(1), 0.0);
  EXPECT_EQ(EXPDAT().ishft(1), 0);
  EXPECT_EQ(EXPDAT().ishft(2), 0);
  EXPECT_EQ(EXPDAT().shfon, 0);
  EXPECT_EQ(EXPDAT().shft(2), 0.0);
  // A fixed shift switches shifting off; the value is installed exactly.
  EXPDAT().ishft(1) = 1;
  shift("ALL 0.5 ON");  // reading stops at the number
  EXPECT_EQ(EXPDAT().tshft(1), 0.5);
  EXPECT_EQ(EXPDAT().tshft(2), 0.5);
  EXPECT_EQ(EXPDAT().ishft(1), 0);
  EXPECT_EQ(EXPDAT().shfon, 0);
  // After a fit that went past its FIT SHIFT limit no shift is determined.
  ITERAT().iter = PARCOM().nshift + 1;
  shift("2 of");  // 'of' is no keyword: one determination
  EXPECT_EQ(EXPDAT().tshft(2), 0.5);
  ITERAT().iter = 1;
  PARCOM().nshift = 0;  // no limit
  shift("2");
  EXPECT_NEAR(EXPDAT().tshft(2) / step, 1.37, 0.02);
}

TEST_F(ShiftcTest, RecalculationReport) {
  load_series(1, {0.0}, 2.0, 0.01);
  kernel::TRIDAG().modtd(1, 1) = 1;
  const std::vector<double> site = [this] {
    const int nspc = EXPDAT().nspc, ndatot = EXPDAT().ndatot;
    std::vector<double> v = calculate();
    EXPDAT().nspc = nspc;
    EXPDAT().ndatot = ndatot;
    return v;
  }();
  const double expected = scaled_residual_norm(site);
  out_.clear();
  shift("1 0.0");
  EXPECT_NEAR(ITERAT().fnorm, expected, 1e-9 * expected);
  EXPECT_EQ(out_, rms_lines(expected) + shifts_block("    0.00", "N  ", "  3400.00"));

  // With a log file open the RMS lines reach both, the status only the log; messages of
  // the index go to the log only, keyword messages to both.
  ASSERT_EQ(kernel::stream_open_write(kernel::kLog, "shift.log"), 0);
  kernel::STDIO().luout = kernel::kLog;
  out_.clear();
  shift("");
  shift("1 XYZ 0.25");
  kernel::stream_close(kernel::kLog);
  kernel::STDIO().luout = kernel::kTermOut;
  EXPECT_EQ(out_, "*** Illegal SHIFT value: 'XYZ' ***\n" + rms_lines(ITERAT().fnorm));
  std::ifstream in("shift.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_EQ(log.str(), "*** Spectrum ID expected ***\n*** Illegal SHIFT value: 'XYZ' ***\n" +
                           rms_lines(ITERAT().fnorm) +
                           shifts_block("    0.25", "N  ", "  3400.25"));
}

TEST_F(ShiftcTest, FatalCalculationErrorLeavesTheShiftsAlone) {
  load_series(1, {1.37});
  EXPDAT().tshft(1) = 0.25;
  for (int j = 7; j <= 9; ++j) PARCOM().fparm(j, 1) = 0.0;  // no g tensor
  kernel::TRIDAG().modtd(1, 1) = 1;
  out_.clear();
  shift("1");
  EXPECT_EQ(out_.find("Recalculated"), std::string::npos) << out_;
  EXPECT_NE(out_, "");
  EXPECT_EQ(EXPDAT().tshft(1), 0.25);
  EXPECT_EQ(EXPDAT().ishft(1), 0);
  EXPECT_EQ(EXPDAT().shfon, 0);
  EXPECT_EQ(LMCOM().info, kLmHalted);
  EXPECT_FALSE(interp::catch_armed(kernel::STDIO().hltfit));
}

class ScalecTest : public ShiftcTest {
 protected:
  // Two sites (slow and fast motion) and two spectra; data = 1.5 site 1 + 0.5 site 2.
  void load_two_sites() {
    PARCOM().nsite = 2;
    PARCOM().nser = 2;
    set_site(2, 8.5);
    set_spectrum(1);
    set_spectrum(2, 3410.0);
    MSPCTR().sfac(1, 1) = MSPCTR().sfac(1, 2) = 1.5;
    MSPCTR().sfac(2, 1) = MSPCTR().sfac(2, 2) = 0.5;
    MSPCTR().scauto(1) = MSPCTR().scauto(2) = 0;
    const std::vector<double> calc = calculate();
    load(calc, 1.0, 0.0);
    MSPCTR().scauto(1) = MSPCTR().scauto(2) = 1;
    MSPCTR().sfac(1, 1) = MSPCTR().sfac(1, 2) = 1.0;
    MSPCTR().sfac(2, 1) = MSPCTR().sfac(2, 2) = 1.0;
    LFUN_COUNTS() = LfunCounts();
  }
};

TEST_F(ScalecTest, IndexErrors) {
  load_two_sites();
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"", "*** Site index expected ***\n"},
      {"AUTO", "*** Illegal index: 'AUTO' ***\n"},
      {"3 FIX", "*** Illegal index: '3' ***\n"},  // two sites
      {"fitspec1 FIX", "*** Illegal index: 'fitspec1' ***\n"},
  };
  for (const Case& c : cases) {
    out_.clear();
    scale(c.args);
    EXPECT_EQ(out_, c.message) << c.args;
  }
  EXPECT_EQ(MSPCTR().scauto(1) + MSPCTR().scauto(2), 2);
  EXPECT_EQ(calculations(), 0);
}

TEST_F(ScalecTest, ActionsAndTheRememberedAction) {
  load_two_sites();
  // No action before the first keyword: nothing happens.
  scale("1");
  EXPECT_EQ(MSPCTR().scauto(1), 1);
  EXPECT_EQ(out_, "");
  scale("2 FIX");
  EXPECT_EQ(MSPCTR().scauto(2), 0);
  EXPECT_EQ(MSPCTR().scall, 0);
  scale("1");  // repeats FIX
  EXPECT_EQ(MSPCTR().scauto(1), 0);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(calculations(), 0);

  // AUTO fits both factors again: the mixture is recovered.
  scale("ALL AUTO");
  EXPECT_EQ(MSPCTR().scall, 1);
  EXPECT_GT(calculations(), 0);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_NEAR(MSPCTR().sfac(1, k), 1.5, 1e-8);
    EXPECT_NEAR(MSPCTR().sfac(2, k), 0.5, 1e-8);
  }
  EXPECT_LT(ITERAT().fnorm, 1e-8);
  EXPECT_NE(out_.find("Recalculated RMS deviation ="), std::string::npos);

  // A fixed value for site 1 in every spectrum; site 2 is fitted around it.
  out_.clear();
  scale("1 1.25");
  EXPECT_EQ(MSPCTR().scauto(1), 0);
  EXPECT_EQ(MSPCTR().scall, 0);
  EXPECT_EQ(MSPCTR().sfac(1, 1), 1.25);
  EXPECT_EQ(MSPCTR().sfac(1, 2), 1.25);
  EXPECT_GT(ITERAT().fnorm, 1e-3);
  EXPECT_EQ(out_.substr(0, 39), "\n          Recalculated RMS deviation =");
  EXPECT_NE(out_.find("  Scales:"), std::string::npos);

  // An unknown keyword is skipped; AUTO still applies.
  out_.clear();
  scale("* AUTOMATIC AUTO");
  EXPECT_EQ(out_.substr(0, 48), "*** Unrecognized SCALE keyword: 'AUTOMATIC' ***\n");
  EXPECT_EQ(MSPCTR().scall, 1);
}

TEST_F(ScalecTest, NoFixedValueWhileShifting) {
  load_two_sites();
  scale("2 FIX");
  EXPDAT().ishft(2) = 1;
  EXPDAT().shfon = 1;
  out_.clear();
  scale("ALL 1.0");
  EXPECT_EQ(out_, "*** Scale cannot be fixed when shifting is enabled ***\n");
  EXPECT_EQ(MSPCTR().scauto(1), 1);
  EXPECT_EQ(MSPCTR().sfac(1, 1), 1.0);
  EXPECT_EQ(calculations(), 0);
  // The refused value is not remembered: SCALE 1 repeats FIX.
  scale("1");
  EXPECT_EQ(MSPCTR().scauto(1), 0);
  EXPECT_EQ(calculations(), 0);
}

}  // namespace
}  // namespace fit::testing

namespace fit::testing {
namespace {

// Random command lines from the words both commands know and some they do not: no crash,
// and the flags stay consistent with each other.
TEST_F(ScalecTest, RandomLinesKeepTheFlagsConsistent) {
  load_two_sites();
  const char* const words[] = {"1",   "2",   "3",     "0",    "-1",  "ALL",      "*",
                               "ON",  "OFF", "RESET", "AUTO", "FIX", "0.5",      "-2.5",
                               "1e9", "(",   "=",     "xyz",  "on",  "fitspec2", "9999999999"};
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> pick(0, std::size(words) - 1), count(0, 3);
  for (int i = 0; i < 60; ++i) {
    std::string args;
    for (int n = count(gen); n > 0; --n) args += std::string(words[pick(gen)]) + " ";
    if (i % 2) {
      shift(args);
    } else {
      scale(args);
    }
    int shfon = 0, scall = 1;
    for (int k = 1; k <= EXPDAT().nspc; ++k) {
      ASSERT_TRUE(EXPDAT().ishft(k) == 0 || EXPDAT().ishft(k) == 1) << args;
      shfon |= EXPDAT().ishft(k);
    }
    for (int s = 1; s <= PARCOM().nsite; ++s) scall &= MSPCTR().scauto(s) == 1;
    ASSERT_EQ(EXPDAT().shfon, shfon) << args;
    ASSERT_EQ(MSPCTR().scall, scall) << args;
    ASSERT_FALSE(interp::catch_armed(kernel::STDIO().hltfit)) << args;
    // Keep the shifts within the sweep so that every calculation stays meaningful.
    for (int k = 1; k <= EXPDAT().nspc; ++k) {
      if (std::fabs(EXPDAT().tshft(k)) > 10.0) EXPDAT().tshft(k) = 0.0;
      if (std::fabs(EXPDAT().sb0(k) - 3400.0) > 20.0) EXPDAT().sb0(k) = 3400.0 + 10.0 * (k - 1);
    }
  }
}

// More spectra loaded than the series has (a SERIES command after DATA): the extra rows
// would go into the residuals stale, so nothing is recalculated.
TEST_F(ShiftcTest, DataBeyondTheSeriesStopTheRecalculation) {
  load_series(2, {0.0, 0.0});
  PARCOM().nser = 1;
  out_.clear();
  shift("1");
  scale("1 AUTO");
  EXPECT_EQ(calculations(), 0);
  EXPECT_EQ(out_,
            "*** 2 data files loaded for a series of 1 spectra: load the data again ***\n"
            "*** 2 data files loaded for a series of 1 spectra: load the data again ***\n");
}

}  // namespace
}  // namespace fit::testing
