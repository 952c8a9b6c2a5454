// SEARCH: the bracketing and Brent minimisers on functions with known minima, the command's
// messages, and searches on spectra computed by the program with one parameter displaced.
#include "stats/srchc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fit/fit_testutil.h"
#include "interp/tokenizer.h"
#include "kernel/fortfmt.h"

namespace {

using fit::ITERAT;
using fit::LMCOM;
using interp::PARCOM;
using kernel::EXPDAT;

// Objectives with an evaluation log; `stop_after` > 0 makes evaluation stop_after ask to stop.
std::vector<double> g_points;
int g_stop_after = 0;

double record(double x, int& iflag) {
  g_points.push_back(x);
  if (g_stop_after > 0 && static_cast<int>(g_points.size()) == g_stop_after) iflag = -1;
  return 0.0;
}
double parabola(double x, int& iflag) {  // minimum 1 at x = 2
  record(x, iflag);
  return (x - 2.0) * (x - 2.0) + 1.0;
}
double quartic(double x, int& iflag) {  // minimum at x = -(3/4)^(1/3), asymmetric walls
  record(x, iflag);
  return x * x * x * x + 3.0 * x;
}
double falling(double x, int& iflag) {  // no minimum: decreases without end
  record(x, iflag);
  return -x;
}
double rising(double x, int& iflag) {
  record(x, iflag);
  return x;
}
double cosine(double x, int& iflag) {  // minima at odd multiples of pi
  record(x, iflag);
  return std::cos(x);
}

class MinimiserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_points.clear();
    g_stop_after = 0;
    kernel::stream_capture_output(&out_);
    kernel::stream_set_terminal_input(&input_);
  }
  void TearDown() override {
    kernel::stream_capture_output(nullptr);
    kernel::stream_set_terminal_input(nullptr);
  }
  std::string out_;
  std::string input_ = std::string(5, '\n');
};

TEST_F(MinimiserTest, BracketAndMinimumOfKnownFunctions) {
  struct Case {
    const char* name;
    stats::Objective f;
    double start, xmin, fmin;
  };
  const double q = -std::cbrt(0.75);
  const Case cases[] = {
      {"parabola", parabola, 0.0, 2.0, 1.0},
      {"parabola from above", parabola, 4.5, 2.0, 1.0},
      {"quartic", quartic, 1.0, q, q * q * q * q + 3 * q},
      {"cosine", cosine, 2.0, M_PI, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_points.clear();
    double ax = c.start, bx = c.start + 0.05, cx = 0, fa = 0, fb = 0, fc = 0;
    int iflag = 1;
    stats::MNBRAK(ax, bx, cx, fa, fb, fc, c.f, iflag, 5.0);
    ASSERT_EQ(iflag, 0);
    EXPECT_LE(fb, fa);
    EXPECT_LE(fb, fc);
    EXPECT_LT(std::min(ax, cx), c.xmin);
    EXPECT_GT(std::max(ax, cx), c.xmin);
    for (double x : g_points) EXPECT_LE(std::fabs(x - c.start), 5.0 + 1e-12);
    double xmin = 0;
    const double tol = 1e-4;
    const double f = stats::BRENT(ax, bx, cx, fb, c.f, tol, 1e-12, xmin, iflag);
    EXPECT_EQ(iflag, 1);
    EXPECT_NEAR(xmin, c.xmin, 3 * tol);
    EXPECT_NEAR(f, c.fmin, 1e-6);
  }
  EXPECT_EQ(out_, "");
}

TEST_F(MinimiserTest, FtolEndsBrentEarly) {
  // A loose tolerance on the function stops long before the abscissa tolerance.
  std::size_t count[2];
  const double ftol[2] = {1e-14, 0.5};
  for (int k = 0; k < 2; ++k) {
    double ax = 0, bx = 0.05, cx = 0, fa = 0, fb = 0, fc = 0;
    int iflag = 1;
    stats::MNBRAK(ax, bx, cx, fa, fb, fc, quartic, iflag, 5.0);
    g_points.clear();
    double xmin = 0;
    stats::BRENT(ax, bx, cx, fb, quartic, 1e-8, ftol[k], xmin, iflag);
    count[k] = g_points.size();
  }
  EXPECT_LT(count[1], count[0]);
  EXPECT_LE(count[1], 3u);
}

TEST_F(MinimiserTest, StepBoundInTheDownhillDirection) {
  // Uphill to the right: the points are exchanged and the search goes left, never further
  // than the bound from the starting value.
  struct Case {
    stats::Objective f;
    double dir;
  };
  for (const Case& c : {Case{falling, 1.0}, Case{rising, -1.0}}) {
    g_points.clear();
    double ax = 1.0, bx = 1.05, cx = 0, fa = 0, fb = 0, fc = 0;
    int iflag = 1;
    stats::MNBRAK(ax, bx, cx, fa, fb, fc, c.f, iflag, -2.0);
    EXPECT_EQ(iflag, 24);
    EXPECT_NEAR(cx, 1.0 + 2.0 * c.dir, 1e-12);
    EXPECT_EQ(fc, c.f == falling ? -cx : cx);
    for (double x : g_points) EXPECT_LE((x - 1.0) * c.dir, 2.0 + 1e-12);
  }
}

TEST_F(MinimiserTest, FirstStepBeyondTheBound) {
  // A step longer than the bound: downhill all the way, the search stops at the first check;
  // with a minimum right behind the step the bracket stays ordered around it.
  double ax = 0, bx = 1.0, cx = 0, fa = 0, fb = 0, fc = 0;
  int iflag = 1;
  stats::MNBRAK(ax, bx, cx, fa, fb, fc, falling, iflag, 0.5);
  EXPECT_EQ(iflag, 24);
  EXPECT_GT(cx, 1.0);
  g_points.clear();
  ax = 1.0;
  bx = 2.0;
  stats::MNBRAK(ax, bx, cx, fa, fb, fc, parabola, iflag, 0.5);
  ASSERT_EQ(iflag, 0);
  EXPECT_LT(std::min(ax, cx), bx);
  EXPECT_GT(std::max(ax, cx), bx);
  double xmin = 0;
  stats::BRENT(ax, bx, cx, fb, parabola, 1e-5, 0.0, xmin, iflag);
  EXPECT_NEAR(xmin, 2.0, 3e-5);
}

TEST_F(MinimiserTest, ObjectiveStopEndsAtOnce) {
  for (int n = 1; n <= 4; ++n) {
    g_points.clear();
    g_stop_after = n;
    double ax = 0, bx = 0.05, cx = 0, fa = 0, fb = 0, fc = 0;
    int iflag = 1;
    stats::MNBRAK(ax, bx, cx, fa, fb, fc, parabola, iflag, 5.0);
    EXPECT_EQ(iflag, -1);
    EXPECT_EQ(g_points.size(), static_cast<std::size_t>(n));
  }
  g_points.clear();
  g_stop_after = 2;
  double xmin = 0;
  int iflag = 1;
  stats::BRENT(0.0, 1.0, 3.0, 2.0, parabola, 1e-6, 0.0, xmin, iflag);
  EXPECT_EQ(iflag, -1);
  EXPECT_EQ(g_points.size(), 2u);
}

TEST_F(MinimiserTest, BrentIterationLimitPauses) {
  // With no tolerance at all the iteration runs into its limit.
  double xmin = 0;
  int iflag = 1;
  stats::BRENT(0.0, 1.0, 3.0, 2.0, parabola, 0.0, -1.0, xmin, iflag);
  EXPECT_EQ(g_points.size(), 100u);
  EXPECT_EQ(iflag, 1);
  EXPECT_NEAR(xmin, 2.0, 1e-6);
  EXPECT_NE(out_.find("Brent exceed maximum iterations."), std::string::npos) << out_;
}

// The command on the fit's test problem: one nitroxide site, 128 points.
class SearchTest : public fit::testing::FitFixture {
 protected:
  void search(const std::string& args) {
    std::string line = interp::make_line(args);
    stats::SRCHC(line);
  }
};

TEST_F(SearchTest, MessagesBeforeAnySearch) {
  set_spectrum(1);
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"", "*** Variable name expected ***\n"},
      {"FOO", "*** 'FOO' is not a variable parameter ***\n"},
      {"in2", "*** 'IN2' is not a variable parameter ***\n"},
      {"GXX XT 0.1", "*** Unrecognized SEARCH keyword: 'XT' ***\n"},
      {"GXX STEP", "*** No value given for 'STEP    ' ***\n"},
      {"GXX XTOLERANCE 1", "*** Unrecognized SEARCH keyword: 'XTOLERAN' ***\n"},
      {"gxx xt 0.1", "*** Unrecognized SEARCH keyword: 'XT' ***\n"},
      {"GXX(4)", " *** Illegal index:  4 ***\n"},
      {"GXX(2)", " *** Illegal index:  2 ***\n"},  // one site defined
      {"PHASE(2)", " *** Illegal index:  2 ***\n"},
      {"GXX(-2)", " *** Illegal index: -2 ***\n"},
      {"GXX", "*** No experimental data: nothing to search ***\n"},
      {"GXX STEP x",
       "*** Numeric value expected: 'x' ***\n"
       "*** No experimental data: nothing to search ***\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    out_.clear();
    search(c.line);
    EXPECT_EQ(out_, c.message);
  }
  // Options are stored and kept; SRANGE is in percent.
  out_.clear();
  search("GXX XTOL 0.001 FTOL 0.01 STEP 0.2 BOUND 2 MAXFUN 7.9 SRANGE 20");
  EXPECT_EQ(PARCOM().sxtol, 0.001);
  EXPECT_EQ(PARCOM().sftol, 0.01);
  EXPECT_EQ(PARCOM().sstep, 0.2);
  EXPECT_EQ(PARCOM().sbound, 2.0);
  EXPECT_EQ(PARCOM().smxfun, 7);
  EXPECT_DOUBLE_EQ(PARCOM().srange, 0.2);
  search("GXX STEP x FTOL 0.5");
  EXPECT_EQ(PARCOM().sstep, 0.2);
  EXPECT_EQ(PARCOM().sftol, 0.5);
}

TEST_F(SearchTest, SitesMustAgreeAndSeriesParameterIsRefused) {
  set_spectrum(1);
  PARCOM().nsite = 2;
  PARCOM().fparm(interp::kGxx, 2) = 2.0095;
  out_.clear();
  search("GXX");
  EXPECT_EQ(out_, "*** GXX is not the same for all currently defined sites ***\n");
  out_.clear();
  search("GXX(*)");
  EXPECT_EQ(out_, "*** GXX is not the same for all currently defined sites ***\n");
  PARCOM().iser = interp::kPsi;
  out_.clear();
  search("psi");
  EXPECT_EQ(out_, "*** PSI is series parameter: cannot be searched ***\n");
}

TEST_F(SearchTest, FindsTheDisplacedWidth) {
  // Data computed at GIB0 0.5 with 0.2 % noise; the search starts at 0.3 and finds the minimum
  // of the residual norm (near the truth: the Gaussian width trades against the Lorentzian
  // one under this noise) to XTOL. Only the convolution changes with
  // GIB0, so the matrix is built once.
  set_spectrum(1);
  load(calculate(), 1.0, 0.002);
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  const std::string tag = PARCOM().tag(1);
  PARCOM().fparm(interp::kGib0, 1) = 0.3;
  out_.clear();
  search("GIB0 XTOL 0.001 FTOL 1e-6");
  const double found = PARCOM().fparm(interp::kGib0, 1);
  EXPECT_NEAR(found, 0.5, 0.05) << out_;
  // The residual norm at the result is the smallest of the neighbourhood.
  auto norm_at = [&](double g) {
    PARCOM().fparm(interp::kGib0, 1) = g;
    int iflag = 1;
    fit::LFUN(EXPDAT().ndatot, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(),
              fit::kLdFjac, iflag);
    double s = 0;
    for (int r = 1; r <= EXPDAT().ndatot; ++r) s += LMCOM().fvec(r) * LMCOM().fvec(r);
    return std::sqrt(s);
  };
  const double fnorm = ITERAT().fnorm;
  // The variable list is given back.
  EXPECT_EQ(PARCOM().nprm, 1);
  EXPECT_EQ(PARCOM().ixpr(1), interp::kLb);
  EXPECT_EQ(PARCOM().tag(1), tag);
  EXPECT_EQ(kernel::STDIO().hltfit, 0);

  // The transcript: bracketing, the bracket, the minimum and the statistics with Q.
  EXPECT_EQ(out_.substr(0, 34), "\n  Bracketing the minimum in GIB0\n");
  EXPECT_NE(out_.find("\n\n  Minimum is between   0."), std::string::npos) << out_;
  const std::string found_line =
      "\n\n  Minimum found at GIB0     = " + kernel::fmt::G(found, 12, 6) + "\n\n";
  EXPECT_NE(out_.find(found_line), std::string::npos) << out_;
  const std::size_t stats = out_.find("          Residual norm= ");
  ASSERT_NE(stats, std::string::npos);
  const std::string tail = out_.substr(stats);
  EXPECT_NE(tail.find("\n          Chi-squared="), std::string::npos);
  EXPECT_NE(tail.find("     Reduced Chi-sq="), std::string::npos);
  EXPECT_NE(tail.find("\n          Correlation =  0.99"), std::string::npos) << tail;
  EXPECT_NE(tail.find("     Residual index = 0.0"), std::string::npos) << tail;
  EXPECT_NE(tail.find("\n\n            Goodness of fit from chi-squared (Q)="), std::string::npos);
  EXPECT_NEAR(ITERAT().chisq, fnorm * fnorm, 1e-9 * fnorm * fnorm);
  EXPECT_NEAR(ITERAT().rdchsq, ITERAT().chisq / (128 - 1), 1e-12);
  EXPECT_LT(ITERAT().rdchsq, 2.0);  // noise-level residuals at the minimum
  EXPECT_GT(stats::SRCHCOM().gofq, 0.0);
  EXPECT_LE(stats::SRCHCOM().gofq, 1.0);
  const double here = norm_at(found);
  // Against a scan of the residual norm on a grid of 0.001: the same minimum, to XTOL.
  double best = 0.0, best_norm = 1e300;
  for (int i = 0; i <= 200; ++i) {
    const double g = 0.4 + 0.001 * i;
    const double n = norm_at(g);
    if (n < best_norm) {
      best_norm = n;
      best = g;
    }
  }
  EXPECT_NEAR(found, best, 0.002);
  EXPECT_LE(here, best_norm * (1 + 1e-4));
  EXPECT_NEAR(here, fnorm, 1e-9 * fnorm);
}

TEST_F(SearchTest, MinimumBeyondTheBoundStopsThere) {
  set_spectrum(1);
  load(calculate(), 1.0, 0.002);
  PARCOM().fparm(interp::kGib0, 1) = 0.1;
  out_.clear();
  search("GIB0 BOUND 0.2 STEP 0.05");
  // The residual falls all the way from 0.1 to the bound at 0.3.
  EXPECT_NE(out_.find("*** Minimum is at step bound ***\n  GIB0=  0.30000\n\n"), std::string::npos)
      << out_;
  EXPECT_NEAR(PARCOM().fparm(interp::kGib0, 1), 0.3, 1e-12);
  EXPECT_EQ(out_.find("Minimum found"), std::string::npos);
  EXPECT_NE(out_.find("          Residual norm= "), std::string::npos);
}

TEST_F(SearchTest, LogGetsTheQLineAndTheConsoleTheStatistics) {
  set_spectrum(1);
  load(calculate(), 1.0, 0.002);
  PARCOM().fparm(interp::kGib0, 1) = 0.4;
  ASSERT_EQ(kernel::stream_open_write(kernel::kLog, "search.log"), 0);
  kernel::STDIO().luout = kernel::kLog;
  out_.clear();
  search("GIB0 XTOL 0.005");
  kernel::stream_close(kernel::kLog);
  kernel::STDIO().luout = kernel::kTermOut;
  std::ifstream in("search.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string q = "            Goodness of fit from chi-squared (Q)=";
  EXPECT_NE(log.find(q), std::string::npos) << log;
  EXPECT_EQ(out_.find(q), std::string::npos) << out_;
  // The console ends with the three statistics lines and a blank line, as the log has them.
  const std::size_t c = out_.rfind("          Residual norm= ");
  const std::size_t l = log.rfind("          Residual norm= ");
  ASSERT_NE(c, std::string::npos);
  ASSERT_NE(l, std::string::npos);
  EXPECT_EQ(out_.substr(c), log.substr(l, log.find(q) - l));
  EXPECT_NE(log.find("  Bracketing the minimum in GIB0\n"), std::string::npos);
  EXPECT_NE(out_.find("  Bracketing the minimum in GIB0\n"), std::string::npos);
}

TEST_F(SearchTest, FailedCalculationEndsTheBracketing) {
  // A g tensor of zero trace is refused by the parameter check at the first evaluation.
  set_spectrum(1);
  load(calculate(), 1.0, 0.002);
  PARCOM().fparm(interp::kGxx + 1, 1) = -(PARCOM().fparm(interp::kGxx, 1) + PARCOM().fparm(9, 1));
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  out_.clear();
  search("GXX");
  EXPECT_NE(out_.find("*** Terminated by user during bracketing of minimum ***\n"),
            std::string::npos)
      << out_;
  EXPECT_EQ(out_.find("Residual norm"), std::string::npos) << out_;
  EXPECT_EQ(PARCOM().ixpr(1), interp::kLb);
  EXPECT_EQ(PARCOM().tag(1).substr(0, 2), "LB");
  EXPECT_EQ(kernel::STDIO().hltfit, 0);
}

TEST_F(SearchTest, HugeStepStopsAtTheFirstNonFiniteTrialValue) {
  // BAG does not change this spectrum: 0 + 1e308 is calculated, and the golden step beyond it
  // overflows to infinity.
  set_spectrum(1);
  load(calculate(), 1.0, 0.002);
  out_.clear();
  search("BAG STEP 1e308 BOUND 1");
  EXPECT_NE(out_.find("*** Trial value is not a finite number: search stopped ***\n"
                      "*** Terminated by user during bracketing of minimum ***\n"),
            std::string::npos)
      << out_;
  EXPECT_EQ(PARCOM().fparm(interp::kBag, 1), 1e308);
  EXPECT_EQ(PARCOM().nprm, 0);
  EXPECT_EQ(kernel::STDIO().hltfit, 0);
}

// The progress lines of the evaluations in out: (reduced chi-squared, parameter value).
std::vector<std::pair<double, double>> evaluations(const std::string& out) {
  std::vector<std::pair<double, double>> e;
  std::istringstream in(out);
  std::string line;
  static const std::regex progress(R"(^[S ] +[0-9]+ +(\S+) +(\S+) *$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, progress)) e.emplace_back(std::stod(m[1]), std::stod(m[2]));
  }
  return e;
}

TEST_F(SearchTest, MaxfunLimitsTheEvaluations) {
  // Limits that stop the bracketing (1, 2), the first Brent step (3: the bracket takes three)
  // and Brent later on (5); the search ends at the lowest point it evaluated.
  set_spectrum(1);
  load(calculate(), 1.0, 0.002);
  for (int maxfun : {1, 2, 3, 5}) {
    SCOPED_TRACE(maxfun);
    PARCOM().fparm(interp::kGib0, 1) = 0.3;
    out_.clear();
    search("GIB0 XTOL 0.001 FTOL 1e-6 MAXFUN " + std::to_string(maxfun));
    const auto e = evaluations(out_);
    ASSERT_EQ(e.size(), static_cast<std::size_t>(maxfun)) << out_;
    std::pair<double, double> low = e.front();
    for (const auto& p : e)
      if (p.first < low.first) low = p;
    EXPECT_NEAR(PARCOM().fparm(interp::kGib0, 1), low.second, 1e-5) << out_;
    const std::string stop =
        "*** Search stopped after MAXFUN = " + std::to_string(maxfun) + " function evaluations";
    EXPECT_NE(out_.find(stop), std::string::npos) << out_;
    EXPECT_EQ(out_.find("Minimum found"), std::string::npos) << out_;
    EXPECT_EQ(kernel::STDIO().hltfit, 0);
    EXPECT_EQ(PARCOM().nprm, 0);
  }
  // A limit above what the search needs changes nothing.
  PARCOM().fparm(interp::kGib0, 1) = 0.3;
  out_.clear();
  search("GIB0 XTOL 0.001 FTOL 1e-6 MAXFUN 100");
  const std::size_t needed = evaluations(out_).size();
  ASSERT_GT(needed, 5u);
  ASSERT_LT(needed, 100u);
  const double found = PARCOM().fparm(interp::kGib0, 1);
  PARCOM().fparm(interp::kGib0, 1) = 0.3;
  out_.clear();
  search("GIB0 MAXFUN " + std::to_string(needed));
  EXPECT_EQ(evaluations(out_).size(), needed);
  EXPECT_NE(out_.find("Minimum found"), std::string::npos) << out_;
  EXPECT_EQ(PARCOM().fparm(interp::kGib0, 1), found);
}

TEST_F(SearchTest, MaxfunOutOfRangeIsClampedAndBelowOneRefused) {
  set_spectrum(1);
  load(calculate(), 1.0, 0.002);
  struct Case {
    const char* value;
    int stored;
    bool runs;
  };
  const Case cases[] = {
      {"1e20", 2000000000, true}, {"3e9", 2000000000, true}, {"-1e20", -2000000000, false},
      {"0.9", 0, false},          {"0", 0, false},           {"-3", -3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    PARCOM().fparm(interp::kGib0, 1) = 0.45;
    out_.clear();
    search(std::string("GIB0 XTOL 0.01 MAXFUN ") + c.value);
    EXPECT_EQ(PARCOM().smxfun, c.stored);
    if (c.runs) {
      EXPECT_NE(out_.find("Minimum found"), std::string::npos) << out_;
    } else {
      EXPECT_EQ(out_, "*** SEARCH MAXFUN must be at least 1 ***\n");
      EXPECT_EQ(PARCOM().fparm(interp::kGib0, 1), 0.45);
    }
  }
}

TEST_F(SearchTest, StepLostAgainstAHugeValueIsRefused) {
  // 1e308 + 0.05 == 1e308: the bracket would never widen (with BOUND 1e308 the bound is
  // infinite and the bracketing looped for ever).
  set_spectrum(1);
  load(calculate(), 1.0, 0.002);
  PARCOM().fparm(interp::kBag, 1) = 1e308;
  out_.clear();
  search("BAG BOUND 1e308");
  EXPECT_EQ(out_, "*** SEARCH STEP is too small for the value of BAG ***\n");
  EXPECT_EQ(PARCOM().fparm(interp::kBag, 1), 1e308);
}

}  // namespace
