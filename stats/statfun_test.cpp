#include "stats/statfun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fit/records.h"
#include "interp/tokenizer.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"

namespace {

const double kConf = 0.6830000281333923;  // the start-up level, from its single-precision value

// Console output is captured and the pause is answered from a supply of Returns.
class StatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::stream_capture_output(&out_);
    kernel::stream_set_terminal_input(&input_);
  }
  void TearDown() override {
    kernel::stream_capture_output(nullptr);
    kernel::stream_set_terminal_input(nullptr);
  }
  std::string out_;
  std::string input_ = std::string(100, '\n');
};

// Quantiles against published table values (chi-squared, Student t and F tables of the usual
// statistics handbooks, carried to more digits with an arbitrary-precision library).
TEST_F(StatTest, ChiSquaredQuantiles) {
  struct Row {
    double p;
    int nu;
    double x;
  };
  const Row rows[] = {
      {0.95, 1, 3.841458821},  {0.95, 2, 5.991464547},  {0.95, 5, 11.07049769},
      {0.95, 10, 18.30703805}, {0.95, 30, 43.77297183}, {0.99, 1, 6.634896601},
      {0.99, 10, 23.20925116}, {0.5, 1, 0.4549364231},  {0.5, 10, 9.341817766},
      {0.05, 10, 3.940299136}, {kConf, 3, 3.529158764},
  };
  for (const Row& r : rows)
    EXPECT_NEAR(stats::CHI(r.p, r.nu), r.x, 2e-5 * r.x) << "p=" << r.p << " nu=" << r.nu;
  // The two values of the default level: -2 ln(1 - p) for two degrees of freedom.
  EXPECT_NEAR(stats::CHI(kConf, 2), -2 * std::log(1 - kConf), 1e-6);
  EXPECT_NEAR(stats::CHI(kConf, 1), 1.001284186, 1e-6);
  EXPECT_EQ(out_, "");
}

TEST_F(StatTest, StudentTQuantiles) {
  struct Row {
    double p;
    int nu;
    double t;
  };
  const Row rows[] = {
      {0.025, 1, 12.70620474},  {0.025, 2, 4.30265273},   {0.025, 5, 2.570581836},
      {0.025, 10, 2.228138852}, {0.025, 30, 2.042272456}, {0.025, 120, 1.979930405},
      {0.05, 10, 1.812461123},  {0.05, 5, 2.015048373},   {0.005, 10, 3.169272673},
  };
  for (const Row& r : rows)
    EXPECT_NEAR(stats::TS(r.p, r.nu), r.t, 2e-5 * r.t) << "p=" << r.p << " nu=" << r.nu;
  // Many degrees of freedom: the normal quantile of the default level.
  EXPECT_NEAR(stats::TS((1 - kConf) / 2, 10000), 1.000691954, 1e-5);
  EXPECT_EQ(out_, "");
}

TEST_F(StatTest, FQuantiles) {
  struct Row {
    double p;
    int nu1, nu2;
    double f;
  };
  const Row rows[] = {
      {0.05, 1, 10, 4.964602744},  {0.05, 2, 10, 4.102821015}, {0.05, 5, 10, 3.32583453},
      {0.05, 10, 10, 2.978237016}, {0.05, 3, 20, 3.098391212}, {0.05, 1, 1, 161.4476388},
      {0.05, 2, 2, 19.0},          {0.01, 2, 10, 7.559432158}, {0.01, 5, 20, 4.102684631},
  };
  for (const Row& r : rows)
    EXPECT_NEAR(stats::FS(r.p, r.nu1, r.nu2), r.f, 2e-5 * r.f)
        << "p=" << r.p << " nu=" << r.nu1 << "," << r.nu2;
  EXPECT_EQ(out_, "");
}

// A quantile that cannot be bracketed returns a finite value and says so.
TEST_F(StatTest, UnbracketedQuantileGivesADefinedValueAndAMessage) {
  double x = stats::CHI(1.0, 2);  // P(chi2 <= x) = 1 has no finite root
  EXPECT_TRUE(std::isfinite(x));
  EXPECT_GT(x, 1e6);
  EXPECT_EQ(out_.substr(0, 29), "root not bracketed in chi: us") << out_;
  out_.clear();
  double t = stats::TS(0.7, 5);  // more than half in one tail: ALPHAT is even in t
  EXPECT_TRUE(std::isfinite(t));
  EXPECT_EQ(out_.substr(0, 25), "root not bracketed in ts:") << out_;
}

TEST_F(StatTest, IncompleteBetaEdgesAndBothSidesOfTheSwitch) {
  EXPECT_EQ(stats::BETAI(2.5, 1.5, 0.0), 0.0);
  EXPECT_EQ(stats::BETAI(2.5, 1.5, 1.0), 1.0);
  // Closed forms: I_x(a, 1) = x^a, I_x(1, b) = 1 - (1 - x)^b. The continued fraction is used
  // directly below x = (a + 1)/(a + b + 2) and through the symmetry above it.
  for (double x : {0.05, 0.3, 0.6, 0.74, 0.76, 0.95}) {
    EXPECT_NEAR(stats::BETAI(3.0, 1.0, x), std::pow(x, 3.0), 1e-7) << x;  // switch at 0.8
    EXPECT_NEAR(stats::BETAI(1.0, 2.5, x), 1 - std::pow(1 - x, 2.5), 1e-7) << x;
    EXPECT_NEAR(stats::BETAI(2.0, 3.0, x) + stats::BETAI(3.0, 2.0, 1 - x), 1.0, 1e-7) << x;
  }
  // I_x(1/2, 1/2) = (2/pi) asin(sqrt x).
  for (double x : {0.1, 0.5, 0.9})
    EXPECT_NEAR(stats::BETAI(0.5, 0.5, x), 2 / std::acos(-1.0) * std::asin(std::sqrt(x)), 1e-7);
  EXPECT_EQ(out_, "");
}

TEST_F(StatTest, IncompleteGammaEdgesAndBothSidesOfTheSwitch) {
  EXPECT_EQ(stats::GAMMQ(2.0, 0.0), 1.0);
  // Q(1, x) = exp(-x): x = 1.5 by the series (x < a + 1), 2 and 2.5 by the continued fraction.
  for (double x : {0.2, 1.5, 1.999, 2.0, 2.5, 10.0})
    EXPECT_NEAR(stats::GAMMQ(1.0, x), std::exp(-x), 1e-7 * std::max(1.0, std::exp(-x))) << x;
  // Q(1/2, x) = erfc(sqrt x); the series is accurate relative to P = 1 - Q.
  for (double x : {0.01, 1.0, 1.49, 1.5, 4.0, 20.0})
    EXPECT_NEAR(stats::GAMMQ(0.5, x), std::erfc(std::sqrt(x)), 1e-7) << x;
  // The series and the fraction (which needs x > a - 1) agree where both converge.
  for (double x : {4.0, 5.0, 8.0}) {
    double p, q, g1, g2;
    stats::GSER(p, 3.0, x, g1);
    stats::GCF(q, 3.0, x, g2);
    EXPECT_NEAR(p + q, 1.0, 1e-6) << x;
    EXPECT_NEAR(g1, std::log(2.0), 1e-12);
    EXPECT_EQ(g1, g2);
  }
  EXPECT_EQ(out_, "");
}

TEST_F(StatTest, LogGamma) {
  EXPECT_NEAR(stats::GAMMLN(1.0), 0.0, 1e-10);
  EXPECT_NEAR(stats::GAMMLN(2.0), 0.0, 1e-10);
  EXPECT_NEAR(stats::GAMMLN(0.5), std::log(std::sqrt(std::acos(-1.0))), 1e-10);
  for (double x : {0.01, 0.3, 1.5, 3.7, 10.0, 57.5, 300.0})
    EXPECT_NEAR(stats::GAMMLN(x), std::lgamma(x), 1e-10 * std::max(1.0, std::fabs(std::lgamma(x))))
        << x;
}

TEST_F(StatTest, BracketingAndBrent) {
  double x1 = 1, x2 = 2;
  bool ok;
  stats::ZBRAC([](double x) { return x - 10; }, x1, x2, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(x1, 1.0);              // only the upper end moved, 1.6 times the width each time
  EXPECT_NEAR(x2, 18.576, 1e-12);  // 2 -> 3.6 -> 7.76 -> 18.576

  x1 = 1;
  x2 = 2;
  stats::ZBRAC([](double x) { return x * x + 1; }, x1, x2, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out_, "");  // failure without a message

  double r = stats::ZBRENT([](double x) { return std::cos(x) - x; }, 0.0, 1.0, 1e-10);
  EXPECT_NEAR(r, 0.7390851332151607, 1e-7);  // limited by the precision constant 3e-8
}

// The argument and convergence failures pause with their message and go on.
TEST_F(StatTest, FailureMessages) {
  struct Case {
    void (*run)();
    const char* text;
  };
  const Case cases[] = {
      {[] { (void)stats::GAMMQ(-1.0, 1.0); }, "bad arguments in gammq\n"},
      {[] { (void)stats::GAMMQ(2.0, -1.0); }, "bad arguments in gammq\nx < 0 in gser\n"},
      {[] { (void)stats::BETAI(1.0, 1.0, 1.5); }, "bad argument X in BETAI\n"},
      {[] {
         double a = 1, b = 1;
         bool ok;
         stats::ZBRAC([](double x) { return x - 3; }, a, b, ok);
       },
       "you have to guess an initial range in zbrac\n"},
      {[] { (void)stats::ZBRENT([](double x) { return x * x + 1; }, 0.0, 1.0, 1e-6); },
       "root must be bracketed for zbrent\n"},
      {[] {
         double g, gln;
         stats::GSER(g, 1e4, 9000.0, gln);
       },
       "a too large, ITMAX too small in gser\n"},
      {[] {
         double g, gln;
         stats::GCF(g, 1e4, 1.0001e4, gln);
       },
       "a too large, ITMAX too small in gcf\n"},
  };
  for (const Case& c : cases) {
    out_.clear();
    c.run();
    EXPECT_EQ(out_, c.text);
  }
  // Brent's method on a jump at 0 with tolerance 0 halves towards 0 until it runs out.
  out_.clear();
  (void)stats::ZBRENT([](double x) { return x < 0.0 ? -1.0 : 1.0; }, -1.0, 1.0, 0.0);
  EXPECT_EQ(out_, "zbrent exceeding maximum iterations\n");
  // BETACF only writes its message.
  out_.clear();
  input_.clear();
  double v = stats::BETAI(1e6, 1e6, 0.5);
  EXPECT_EQ(out_.substr(0, 40), "BETACF: ITMAX exceeded, final error was ");
  EXPECT_EQ(out_.size(), 40u + 11 + 1);
  EXPECT_TRUE(std::isfinite(v));
}

// Goodness-of-fit measures on two loaded spectra, data d and calculated c known.
class FitMeasureTest : public StatTest {
 protected:
  void SetUp() override {
    StatTest::SetUp();
    kernel::ExpdatRecord& e = kernel::EXPDAT();
    e.nspc = 2;
    e.npts(1) = 4;
    e.npts(2) = 3;
    e.ixsp(1) = 1;
    e.ixsp(2) = 5;
    e.ndatot = 7;
    e.rmsn(1) = 0.5;
    e.rmsn(2) = 2.0;
    d_ = {1.0, 3.0, -2.0, 0.5, 4.0, -1.0, 2.0};
    c_ = {1.2, 2.5, -1.5, 0.0, 4.5, -1.0, 1.0};
    for (int r = 1; r <= 7; ++r) e.data(r) = d_[r - 1];
  }
  void residuals(bool weighted) {
    fit::ITERAT().iwflag = weighted;
    for (int r = 1; r <= 7; ++r) {
      double w = weighted ? kernel::EXPDAT().rmsn(r <= 4 ? 1 : 2) : 1.0;
      fit::LMCOM().fvec(r) = (d_[r - 1] - c_[r - 1]) / w;
    }
  }
  // Pearson's coefficient and the residual index computed here directly.
  double pearson() const {
    double md = 0, mc = 0;
    for (int i = 0; i < 7; ++i) md += d_[i] / 7, mc += c_[i] / 7;
    double sdd = 0, scc = 0, sdc = 0;
    for (int i = 0; i < 7; ++i) {
      sdd += (d_[i] - md) * (d_[i] - md);
      scc += (c_[i] - mc) * (c_[i] - mc);
      sdc += (d_[i] - md) * (c_[i] - mc);
    }
    return sdc / std::sqrt(sdd * scc);
  }
  std::vector<double> d_, c_;
};

TEST_F(FitMeasureTest, WeightedAndUnweightedResidualsGiveTheSameMeasures) {
  const double index = (0.2 + 0.5 + 0.5 + 0.5 + 0.5 + 0.0 + 1.0) / (1 + 3 + 2 + 0.5 + 4 + 1 + 2);
  for (bool weighted : {true, false}) {
    residuals(weighted);
    EXPECT_NEAR(stats::CORRL(), pearson(), 1e-14) << weighted;
    EXPECT_NEAR(stats::RESIDX(), index, 1e-14) << weighted;
  }
}

TEST_F(FitMeasureTest, PerfectFitAndZeroDenominators) {
  c_ = d_;
  residuals(true);
  EXPECT_EQ(stats::RESIDX(), 0.0);
  EXPECT_NEAR(stats::CORRL(), 1.0, 1e-14);
  // Constant data: nothing to correlate.
  d_.assign(7, 2.0);
  for (int r = 1; r <= 7; ++r) kernel::EXPDAT().data(r) = 2.0;
  residuals(false);
  EXPECT_EQ(stats::CORRL(), 0.0);
  // All data zero: a zero residual is a perfect fit, any other is no fit.
  d_.assign(7, 0.0);
  for (int r = 1; r <= 7; ++r) kernel::EXPDAT().data(r) = 0.0;
  c_.assign(7, 0.0);
  residuals(false);
  EXPECT_EQ(stats::RESIDX(), 0.0);
  c_[3] = 1.0;
  residuals(false);
  EXPECT_EQ(stats::RESIDX(), 1.0);
  kernel::EXPDAT().nspc = 0;
  kernel::EXPDAT().ndatot = 0;
  EXPECT_EQ(stats::CORRL(), 0.0);
  EXPECT_EQ(stats::RESIDX(), 0.0);
}

TEST_F(StatTest, ConfidenceCommand) {
  struct Case {
    const char* args;
    const char* text;
    double level;
  };
  const Case cases[] = {
      {"0.95", "", 0.95},
      {"1.5", " *** Confidence level must be between 0 and 1 ***\n", 0.95},
      {"-0.1", " *** Confidence level must be between 0 and 1 ***\n", 0.95},
      {"abc", " *** Illegal floating point value: 'abc' ***\n", 0.95},
      {"+0.5", " *** Illegal floating point value: '+0.5' ***\n", 0.95},
      {"", " *** Confidence level missing ***\n", 0.95},
      // The quantiles at the ends are infinite: 0 and 1 are refused like the levels beyond.
      {"1", " *** Confidence level must be between 0 and 1 ***\n", 0.95},
      {"0", " *** Confidence level must be between 0 and 1 ***\n", 0.95},
      {"-0", " *** Confidence level must be between 0 and 1 ***\n", 0.95},
      {"1e-9", "", 1e-9},
      {"0.999999", "", 0.999999},
      {".683 extra", "", 0.683},
  };
  fit::ITERAT().conf = kConf;
  for (const Case& c : cases) {
    out_.clear();
    std::string line = interp::make_line(c.args);
    stats::CONFC(line);
    EXPECT_EQ(out_, c.text) << c.args;
    EXPECT_EQ(fit::ITERAT().conf, c.level) << c.args;
  }
  fit::ITERAT().conf = kConf;
}

}  // namespace
