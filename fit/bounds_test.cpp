// Bounds given on VARY hold during FIT: fits of spectra computed by the program, whose truth
// lies inside the bounds or whose unbounded minimum lies beyond one of them, with every
// evaluation of the residuals counted against the bounds; and the PARMS listing of the bounds
// read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fit/fit_testutil.h"
#include "fit/lmkivo.h"
#include "interp/tokenizer.h"

namespace fit::testing {
namespace {

using interp::PARCOM;
using kernel::EXPDAT;

// The variable list as VARY left it.
struct ParcomSnapshot {
  int n = 0;
  int ixpr[kMxVar] = {}, ibnd[kMxVar] = {};
  double lo[kMxVar] = {}, hi[kMxVar] = {}, scl[kMxVar] = {}, step[kMxVar] = {};
};

ParcomSnapshot snapshot() {
  ParcomSnapshot s;
  s.n = PARCOM().nprm;
  for (int j = 1; j <= s.n; ++j) {
    s.ixpr[j - 1] = PARCOM().ixpr(j);
    s.ibnd[j - 1] = PARCOM().ibnd(j);
    s.lo[j - 1] = PARCOM().prmin(j);
    s.hi[j - 1] = PARCOM().prmax(j);
    s.scl[j - 1] = PARCOM().prscl(j);
    s.step[j - 1] = PARCOM().xfdstp(j);
  }
  return s;
}

class BoundsTest : public FitFixture {
 protected:
  void SetUp() override {
    FitFixture::SetUp();
    LFUN_COUNTS() = LfunCounts();
    // Truth: rbar 7.5, GIB0 0.5, noise 1 % of the peak.
    set_spectrum(1);
    load(calculate(), 1.0, 0.01);
  }
  void fit(const std::string& args) {
    std::string line = interp::make_line(args);
    FITC(line);
  }
  // Varies RBAR with the given bound flags and GIB0 unbounded, from displaced values.
  void start(int ibnd, double lo, double hi, double rbar = 7.7) {
    interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
    interp::ADDPRM(-13, 1, ibnd, lo, hi, 1.0, 1e-3, "RBAR");
    interp::SETPRM(-13, 1, rbar);
    interp::SETPRM(interp::kGib0, 1, 0.8);
    out_.clear();
  }
  static double rbar() { return PARCOM().fparm(13, 1); }
  static double gib0() { return PARCOM().fparm(interp::kGib0, 1); }
};

TEST_F(BoundsTest, BoundsThatDoNotBindGiveTheUnboundedIterates) {
  start(0, 0.0, 0.0);
  fit("MAXITR 30");
  ASSERT_GE(LMCOM().info, 1) << out_;
  ASSERT_LE(LMCOM().info, 3) << out_;
  const double r0 = rbar(), g0 = gib0(), f0 = ITERAT().fnorm;
  const int nfev0 = LMCOM().nfev;

  SetUp();
  start(3, 7.0, 8.0);
  fit("MAXITR 30");
  ASSERT_GE(LMCOM().info, 1) << out_;
  ASSERT_LE(LMCOM().info, 3) << out_;
  EXPECT_EQ(rbar(), r0);
  EXPECT_EQ(gib0(), g0);
  EXPECT_EQ(ITERAT().fnorm, f0);
  EXPECT_EQ(LMCOM().nfev, nfev0);
  EXPECT_EQ(LMCOM().atbnd(1) | LMCOM().atbnd(2), 0);
  EXPECT_EQ(out_.find("ended at its"), std::string::npos) << out_;
  EXPECT_EQ(LFUN_COUNTS().outside, 0);
}

TEST_F(BoundsTest, MinimumBeyondABoundEndsThereAndSaysSo) {
  // The data want rbar 7.5; a MAXIMUM of 7.3 holds it there. On that face the best GIB0 is
  // that of a fit with RBAR fixed at 7.3, made independently below.
  struct Case {
    int ibnd;
    double lo, hi, from, at;
    int side;
    const char* word;
  };
  const Case cases[] = {
      {2, 0.0, 7.3, 7.1, 7.3, 1, "MAXIMUM"},
      {3, 7.0, 7.3, 7.1, 7.3, 1, "MAXIMUM"},
      {1, 7.8, 0.0, 8.0, 7.8, -1, "MINIMUM"},
      // A start outside the bounds is moved onto them first.
      {3, 7.8, 9.0, 7.2, 7.8, -1, "MINIMUM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + std::to_string(c.from));
    SetUp();
    start(c.ibnd, c.lo, c.hi, c.from);
    fit("MAXITR 30");
    ASSERT_GE(LMCOM().info, 1) << out_;
    ASSERT_LE(LMCOM().info, 3) << out_;
    EXPECT_EQ(rbar(), c.at);
    EXPECT_EQ(LFUN_COUNTS().outside, 0);
    // The list is GIB0 (code 2) then RBAR (13).
    EXPECT_EQ(LMCOM().atbnd(2), c.side);
    EXPECT_EQ(LMCOM().atbnd(1), 0);
    EXPECT_NE(out_.find("*** RBAR(1) ended at its " + std::string(c.word) +
                        ": its uncertainty is not reliable ***"),
              std::string::npos)
        << out_;
    // The factor left for the covariance is that of the full Jacobian: RBAR's column is in.
    const std::vector<double> se = standard_errors();
    EXPECT_GT(se[1], 0.0);
    EXPECT_TRUE(std::isfinite(se[1]));
    const double g = gib0(), f = ITERAT().fnorm;

    SetUp();
    interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
    interp::SETPRM(-13, 1, c.at);
    interp::SETPRM(interp::kGib0, 1, 0.8);
    fit("MAXITR 30");
    ASSERT_GE(LMCOM().info, 1) << out_;
    ASSERT_LE(LMCOM().info, 3) << out_;
    const double se_g = standard_errors()[0];
    EXPECT_NEAR(g, gib0(), 0.1 * se_g);
    EXPECT_NEAR(f, ITERAT().fnorm, 1e-3 * f);
  }
}

TEST_F(BoundsTest, DifferenceStepsStayInsideANarrowRange) {
  // A range narrower than the difference step: the step goes to the wider side, and every
  // evaluation stays inside.
  interp::ADDPRM(-13, 1, 3, 7.6, 7.6005, 1.0, 1e-3, "RBAR");
  interp::SETPRM(-13, 1, 7.6);
  fit("MAXITR 5");
  EXPECT_EQ(LFUN_COUNTS().outside, 0);
  EXPECT_GE(rbar(), 7.6);
  EXPECT_LE(rbar(), 7.6005);
}

TEST_F(BoundsTest, VaryRefusesAMinimumAboveTheMaximum) {
  std::string line = interp::make_line("rbar minimum 8 maximum 7");
  interp::VARYC(line);
  EXPECT_EQ(PARCOM().nprm, 0);
  EXPECT_NE(out_.find("*** MINIMUM of 'RBAR' exceeds its MAXIMUM ***"), std::string::npos) << out_;
}

TEST_F(BoundsTest, ParmsListsTheBoundsSoThatTheFileReadsBackToTheSameFit) {
  for (const char* v : {"rbar minimum 7.25 maximum 8.125 gib0 maximum 2 scale 3 fdstep 1e-3",
                        "lb minimum 0.05 fdstep 0.01"}) {
    std::string line = interp::make_line(v);
    interp::VARYC(line);
  }
  ASSERT_EQ(PARCOM().nprm, 3);
  const ParcomSnapshot before = snapshot();
  {
    std::string line = interp::make_line("boundsparms.cmd");
    interp::PARC(line);
  }
  std::ifstream in("boundsparms.cmd");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("fix all\nvary GIB0 maximum 2"), std::string::npos) << text.str();
  // Back from the file into a fresh session.
  interp::KIVOINIT();
  std::string input = "read boundsparms.cmd\n";
  kernel::stream_set_terminal_input(&input);
  (void)interp::command_loop();
  kernel::stream_set_terminal_input(nullptr);
  const ParcomSnapshot after = snapshot();
  ASSERT_EQ(after.n, before.n) << out_;
  for (int j = 0; j < before.n; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(after.ixpr[j], before.ixpr[j]);
    EXPECT_EQ(after.ibnd[j], before.ibnd[j]);
    EXPECT_DOUBLE_EQ(after.lo[j], before.lo[j]);
    EXPECT_DOUBLE_EQ(after.hi[j], before.hi[j]);
    EXPECT_DOUBLE_EQ(after.scl[j], before.scl[j]);
    EXPECT_NEAR(after.step[j], before.step[j], 1e-6 * before.step[j]);
  }
  std::remove("boundsparms.cmd");
}

}  // namespace
}  // namespace fit::testing
