#include "stats/covrpt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fit/records.h"
#include "interp/commands.h"
#include "interp/records.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"
#include "stats/statfun.h"

namespace {

using fit::ITERAT;
using fit::LMCOM;
using interp::PARCOM;

// A fit of GXX and AZZ with one site and one spectrum of 50 points: three columns with the
// factor R = [[1, 1, 0], [0, 1, 0], [0, 0, 2]], so that the covariance is
// [[2, -1, 0], [-1, 1, 0], [0, 0, 1/4]] and the correlation of the two parameters -1/sqrt(2).
class CovrptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::stream_capture_output(&out_);
    kernel::stream_set_terminal_input(&input_);
    interp::KIVOINIT();
    fit::fit_init();
    ITERAT() = fit::IteratRecord();
    auto& p = PARCOM();
    p.nsite = 1;
    p.nser = 1;
    p.nprm = 2;
    p.njcol = 3;
    p.tag(1) = "GXX      ";
    p.tag(2) = "AZZ      ";
    p.ixpr(1) = 7;
    p.ixpr(2) = 12;
    p.ixst(1) = p.ixst(2) = 0;
    kernel::EXPDAT().nspc = 1;
    kernel::EXPDAT().ndatot = 50;
    kernel::EXPDAT().npts(1) = 50;
    LMCOM().fitdon = 1;
    LMCOM().info = 2;
    LMCOM().x(1) = 2.0089;
    LMCOM().x(2) = 36.25;
    fit::MSPCTR().sfac(1, 1) = 0.125;
    set_factor();
    ITERAT().fnorm = 7.0;
  }
  void TearDown() override {
    kernel::stream_capture_output(nullptr);
    kernel::stream_set_terminal_input(nullptr);
  }
  static void set_factor() {
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) LMCOM().fjac(i, j) = 0.0;
    LMCOM().fjac(1, 1) = 1.0;
    LMCOM().fjac(1, 2) = 1.0;
    LMCOM().fjac(2, 2) = 1.0;
    LMCOM().fjac(3, 3) = 2.0;
    for (int j = 1; j <= 3; ++j) LMCOM().ipvt(j) = j;
    ITERAT().covok = 0;
  }
  std::string out_;
  std::string input_ = std::string(20, '\n');
};

// Lines of a transcript; every line is compared with its trailing blanks.
std::string lines(std::initializer_list<const char*> l) {
  std::string s;
  for (const char* t : l) s += std::string(t) + "\n";
  return s;
}

// clang-format off
const std::string kWeighted = lines({
"",
"                        *** Correlation Matrix ***",
"",
"                     GXX       AZZ       SPCTRM1            ",
"                     1.0000   -0.7071    0.0000             ",
"                               1.0000    0.0000             ",
"                                         1.0000             ",
"",
"  ----------------------------------------------------------------------",
"",
"",
"         *** Final Parameters ***",
"        Parameter      Value             Uncertainty (Chi statistics)",
"       ----------------------------------------------",
"",
"                GXX =  2.008900     +/-  1.415121    ",
"                AZZ =  36.25000     +/-  1.000642    ",
"            SPCTRM1 = 0.1250000     +/- 0.5003209    ",
"",
"       Confidence= 0.683   Del-Chi-Sqr=  1.0013    ",
"       Del-Chi-Sqr for confidence regions:",
"       2 parameters:  2.2977         3 parameters:  3.5292    ",
});
// clang-format on

TEST_F(CovrptTest, WeightedTranscriptAndStores) {
  stats::COVRPT(6);
  EXPECT_EQ(out_, kWeighted);
  // sqrt(dchi1 C(i,i)) with dchi1 the 68.3 % quantile of chi-squared with one degree.
  const double dchi1 = stats::CHI(ITERAT().conf, 1);
  EXPECT_NEAR(ITERAT().dchi1, 1.001284, 1e-6);
  EXPECT_DOUBLE_EQ(PARCOM().sigprm(1), std::sqrt(2.0 * dchi1));
  EXPECT_DOUBLE_EQ(PARCOM().sigprm(3), std::sqrt(0.25 * dchi1));
  EXPECT_EQ(ITERAT().covok, 1);
  EXPECT_EQ(LMCOM().x(3), 0.125);
  EXPECT_NEAR(stats::CORMAT()(1, 2), -1.0 / std::sqrt(2.0), 1e-15);
  EXPECT_DOUBLE_EQ(LMCOM().fjac(2, 1), -1.0);  // fjac now holds the covariance, both triangles
}

// A variable that ended at one of its bounds is marked beside its uncertainty; the others and
// the scale column are listed as before.
TEST_F(CovrptTest, VariableAtABoundIsMarkedUnreliable) {
  LMCOM().atbnd(2) = 1;
  stats::COVRPT(6);
  EXPECT_NE(
      out_.find("                GXX =  2.008900     +/-  1.415121    \n"
                "                AZZ =  36.25000     +/-  1.000642      at MAXIMUM: unreliable\n"
                "            SPCTRM1 = 0.1250000     +/- 0.5003209    \n"),
      std::string::npos)
      << out_;
  SetUp();
  LMCOM().atbnd(1) = -1;
  stats::COVRPT(6);
  EXPECT_NE(out_.find("GXX =  2.008900     +/-  1.415121      at MINIMUM: unreliable\n"),
            std::string::npos)
      << out_;
}

// A parameter that acts almost like the scale factor: its column of the Jacobian (the
// derivative of data minus scaled spectrum) is minus the spectrum plus a little of another
// shape. The Jacobian's scale column holds the spectrum itself; the true derivative with
// respect to the scale is minus the spectrum, so the two are strongly anti-correlated. The
// expected value comes from the true Jacobian's normal matrix, inverted here.
TEST_F(CovrptTest, ParameterAndScaleCorrelationHasTheSignOfTheTrueJacobian) {
  const int m = 50;
  std::vector<double> a(m), f(m);
  for (int r = 0; r < m; ++r) {
    f[r] = std::exp(-std::pow((r - 25.0) / 5.0, 2));
    const double g = std::exp(-std::pow((r - 20.0) / 3.0, 2));
    a[r] = -0.125 * f[r] + 0.05 * g;
  }
  auto dot = [&](const std::vector<double>& u, const std::vector<double>& v) {
    double t = 0.0;
    for (int r = 0; r < m; ++r) t += u[r] * v[r];
    return t;
  };
  // The stored columns a and +f, factored by hand: R = [[|a|, a.f/|a|], [0, r22]].
  const double r11 = std::sqrt(dot(a, a)), r12 = dot(a, f) / r11;
  const double r22 = std::sqrt(dot(f, f) - r12 * r12);
  PARCOM().nprm = 1;
  PARCOM().njcol = 2;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) LMCOM().fjac(i, j) = 0.0;
  LMCOM().fjac(1, 1) = r11;
  LMCOM().fjac(1, 2) = r12;
  LMCOM().fjac(2, 2) = r22;
  LMCOM().ipvt(1) = 1;
  LMCOM().ipvt(2) = 2;
  ITERAT().covok = 0;
  stats::COVRPT(6);
  // True Jacobian [a, -f]: normal matrix N, covariance N^-1, correlation.
  const double n11 = dot(a, a), n12 = -dot(a, f), n22 = dot(f, f);
  const double det = n11 * n22 - n12 * n12;
  const double c11 = n22 / det, c12 = -n12 / det, c22 = n11 / det;
  const double want = c12 / std::sqrt(c11 * c22);
  EXPECT_LT(want, -0.5);
  EXPECT_NEAR(stats::CORMAT()(1, 2), want, 1e-12);
}

TEST_F(CovrptTest, SecondReportReusesCovarianceAndBounds) {
  // The log and the console get identical numbers; a new level shows beside the old bounds.
  stats::COVRPT(6);
  const std::string first = out_;
  out_.clear();
  stats::COVRPT(6);
  EXPECT_EQ(out_, first);
  ITERAT().conf = 0.95;
  out_.clear();
  stats::COVRPT(6);
  std::string expected = kWeighted;
  const std::string from = "Confidence= 0.683", to = "Confidence= 0.950";
  expected.replace(expected.find(from), from.size(), to);
  EXPECT_EQ(out_, expected);
  // A new Jacobian (covok cleared) brings the bounds of the new level.
  set_factor();
  out_.clear();
  stats::COVRPT(6);
  EXPECT_NEAR(ITERAT().dchi1, 3.841459, 1e-5);
  EXPECT_NE(out_.find("Del-Chi-Sqr=  3.8415"), std::string::npos) << out_;
}

TEST_F(CovrptTest, UnweightedUsesStudentAndFisherBounds) {
  ITERAT().iwflag = 0;
  stats::COVRPT(6);
  const int m = 50;
  const double p = ITERAT().conf;
  // Bounds as published quantiles: t and F at level 0.683 and the variance from the norm.
  EXPECT_NEAR(ITERAT().tbound, stats::TS((1 - p) / 2, m - 2), 1e-12);
  EXPECT_NEAR(ITERAT().tbound, 1.0113, 2e-3);  // close to the normal quantile 1.0006 for nu = 48
  EXPECT_NEAR(ITERAT().fbnd2, stats::FS(1 - p, 2, m - 2) * 2 * 49.0 / (m - 2), 1e-12);
  EXPECT_NEAR(ITERAT().fbndn, stats::FS(1 - p, 3, m - 3) * 3 * 49.0 / (m - 3), 1e-12);
  EXPECT_NEAR(PARCOM().sigprm(2), 7.0 * ITERAT().tbound * 1.0 / std::sqrt(47.0), 1e-12);
  EXPECT_NE(out_.find("        Parameter      Value             Uncertainty (T statistics)\n"),
            std::string::npos);
  // t_48 and F_{2,48} at the upper tail 0.317: F_{2,nu} = (nu/2)(p^(-2/nu) - 1) = 1.17679.
  EXPECT_NEAR(ITERAT().fbnd2, 1.17679 * 2 * 49.0 / 48, 1e-4);
  // clang-format off
  EXPECT_EQ(out_.substr(out_.find("       Confidence")), lines({
"       Confidence = 0.683   T-bound= 1.0112    ",
"       F-bound for confidence region:",
"       2 parameters:  2.4026         3 parameters:  3.7799    ",
  }));
  // clang-format on
}

TEST_F(CovrptTest, SeveralSitesLabelSiteColumns) {
  // Two sites and one variable: the scale columns are the sites, valued from spectrum 1.
  PARCOM().nsite = 2;
  PARCOM().nprm = 1;
  PARCOM().njcol = 3;
  fit::MSPCTR().sfac(1, 1) = 0.5;
  fit::MSPCTR().sfac(2, 1) = 1.5;
  stats::COVRPT(6);
  EXPECT_NE(out_.find("                     GXX       SITE1     SITE2              \n"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("              SITE1 = 0.5000000     +/-"), std::string::npos);
  EXPECT_NE(out_.find("              SITE2 =  1.500000     +/-"), std::string::npos);
}

TEST_F(CovrptTest, OneSiteLabelsTheLoadedSpectra) {
  // A series of three spectra of which two are loaded: the fit formed two scale columns, and
  // the report shows those two.
  PARCOM().nser = 3;
  kernel::EXPDAT().nspc = 2;
  PARCOM().nprm = 1;
  PARCOM().njcol = 3;
  fit::MSPCTR().sfac(1, 2) = 0.25;
  ASSERT_TRUE(stats::report_available());
  stats::COVRPT(6);
  EXPECT_NE(out_.find("                     GXX       SPCTRM1   SPCTRM2            \n"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("            SPCTRM2 = 0.2500000     +/-"), std::string::npos);
  EXPECT_EQ(out_.find("SPCTRM3"), std::string::npos);
}

TEST_F(CovrptTest, RankDeficientColumnPrintsZeros) {
  // A zero third diagonal element is below the rank tolerance: its column has zero variance.
  LMCOM().fjac(3, 3) = 0.0;
  stats::COVRPT(6);
  EXPECT_NE(out_.find("                               1.0000    0.0000             \n"
                      "                                         0.0000             \n"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("            SPCTRM1 = 0.1250000     +/-  0.000000    \n"),
            std::string::npos);
  EXPECT_EQ(PARCOM().sigprm(3), 0.0);
}

// <D20> of the potential -U/kT = c20 P2(cos theta), by Simpson's rule on a fine grid.
double order_d20(double c20) {
  const int n = 2000;
  double num = 0, den = 0;
  for (int i = 0; i <= n; ++i) {
    const double x = -1.0 + 2.0 * i / n;
    const double w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
    const double p2 = 1.5 * x * x - 0.5;
    num += w * p2 * std::exp(c20 * p2);
    den += w * std::exp(c20 * p2);
  }
  return num / den;
}

TEST_F(CovrptTest, OrderParametersOfSitesWithPotential) {
  // Site 1 with C20 = 2 only: its heading and one line; site 2 without potential: no block.
  PARCOM().nsite = 2;
  PARCOM().nprm = 2;
  PARCOM().njcol = 4;
  for (int j = 1; j <= 4; ++j) {
    for (int i = 1; i <= 4; ++i) LMCOM().fjac(i, j) = i == j ? 1.0 : 0.0;
    LMCOM().ipvt(j) = j;
  }
  PARCOM().fparm(32, 1) = 2.0;
  stats::COVRPT(6);
  const std::string tail = out_.substr(out_.find("       2 parameters: "));
  // clang-format off
  EXPECT_EQ(tail.substr(tail.find('\n') + 1), lines({
"",
"          Order parameters for site 1:",
"               <D20> =      0.4393 +/- ",
  }));
  // clang-format on
  EXPECT_NEAR(stats::ORDPRM()(1, 1), order_d20(2.0), 2e-3);
  EXPECT_EQ(stats::ORDPRM()(1, 2), 0.0);
  // With C20 and C44 the block lists both, in coefficient order.
  PARCOM().fparm(36, 1) = -0.5;
  out_.clear();
  stats::COVRPT(6);
  EXPECT_NE(out_.find("          Order parameters for site 1:\n"
                      "               <D20> =  "),
            std::string::npos);
  EXPECT_NE(out_.find(" +/- \n               <D44> =  "), std::string::npos) << out_;
}

TEST_F(CovrptTest, ThirteenColumnsUseFullWidthLines) {
  // Ten variables and three sites: c0 = 1 and every matrix line 141 characters long.
  PARCOM().nsite = 3;
  PARCOM().nprm = 10;
  PARCOM().njcol = 13;
  for (int i = 1; i <= 10; ++i) PARCOM().tag(i) = "P" + std::to_string(i) + "       ";
  for (int j = 1; j <= 13; ++j) {
    for (int i = 1; i <= 13; ++i) LMCOM().fjac(i, j) = i == j ? 2.0 : (i < j ? 0.1 : 0.0);
    LMCOM().ipvt(j) = 14 - j;
  }
  stats::COVRPT(6);
  const std::size_t head = out_.find("  P1  ");
  ASSERT_NE(head, std::string::npos);
  const std::size_t start = out_.rfind('\n', head) + 1;
  std::size_t pos = start;
  for (int row = 0; row <= 13; ++row) {
    const std::size_t e = out_.find('\n', pos);
    EXPECT_EQ(e - pos, 141u) << "line " << row;
    pos = e + 1;
  }
  EXPECT_EQ(out_.substr(start, 21), "  P1        P2       ");
  EXPECT_NE(out_.find("   SITE3 ="), std::string::npos);
  for (int i = 1; i <= 13; ++i) EXPECT_NEAR(stats::CORMAT()(i, i), 1.0, 1e-12) << i;
}

TEST_F(CovrptTest, CorrelationCommandNeedsAFit) {
  LMCOM().fitdon = 0;
  stats::CORRELATION(6);
  EXPECT_EQ(out_, "*** No fit has been made: no correlation matrix available ***\n");
  out_.clear();
  // A VARY after the fit changes the columns: the old factor does not describe them.
  LMCOM().fitdon = 1;
  PARCOM().nprm = 3;
  stats::CORRELATION(6);
  EXPECT_EQ(out_,
            "*** Variables changed since the last fit: no correlation matrix available ***\n");
  out_.clear();
  PARCOM().nprm = 2;
  stats::CORRELATION(6);
  EXPECT_EQ(out_, kWeighted);
}

}  // namespace
