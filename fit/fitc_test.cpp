// The FIT command: its keywords and messages, the single-calculation and fit paths with
// their reports, and fits of spectra computed by the program with known parameters and
// seeded noise, recovered within three standard errors.
#include "fit/fitc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "fit/fit_testutil.h"
#include "fit/lmkivo.h"
#include "interp/tokenizer.h"
#include "kernel/fortfmt.h"
#include "kernel/outfile_testutil.h"

namespace fit::testing {
namespace {

namespace fmt = kernel::fmt;
using interp::PARCOM;
using kernel::EXPDAT;

class FitcTest : public FitFixture {
 protected:
  void fit(const std::string& args) {
    std::string line = interp::make_line(args);
    FITC(line);
  }
};

TEST_F(FitcTest, KeywordsSetTheOptions) {
  set_spectrum(1);
  struct Case {
    const char* line;
    std::function<bool()> check;
  };
  const Case cases[] = {
      {"FTOL 1e-6 GTOL 2e-5 XTOL 3e-4 BOUND 10 CTOL 0.01",
       [] {
         return LMCOM().ftol == 1e-6 && LMCOM().gtol == 2e-5 && LMCOM().xtol == 3e-4 &&
                LMCOM().factor == 10 && PARCOM().ctol == 0.01;
       }},
      {"maxfun 50.7 maxitr -2.7", [] { return LMCOM().maxfev == 50 && LMCOM().maxitr == -2; }},
      {"SRANGE 150", [] { return PARCOM().srange == 1.0; }},
      {"SRANGE -5", [] { return PARCOM().srange == 0.0; }},
      {"SRANGE 25", [] { return PARCOM().srange == 0.25; }},
      {"SHIFT 3", [] { return PARCOM().nshift == 3; }},
      {"SHIFT", [] { return PARCOM().nshift == 0; }},
      {"NOSHIFT", [] { return PARCOM().nshift == -1; }},
      {"NOSHIFT SHIFT NEG", [] { return PARCOM().nshift == 0 && PARCOM().noneg == 0; }},
      {"NEG NONEG", [] { return PARCOM().noneg == 1; }},
      {"TRIDIAG ITERATES JACOBI",
       [] { return PARCOM().tdgflg == 1 && PARCOM().itrflg == 1 && PARCOM().jacflg == 1; }},
      {"UNWEIGHTED", [] { return ITERAT().iwflag == 0; }},
      {"WEIGHTED", [] { return ITERAT().iwflag == 1; }},
      {"UNWEIGHTXYZ", [] { return ITERAT().iwflag == 0; }},
      {"WRITE", [] { return PARCOM().wrtflg == 1; }},
      {"BROYDEN CHECK", [] { return LMCOM().broydn == 1 && LMCOM().chkbas == 1; }},
      {"CHECK BROYDEN NOBROYDEN NOCHECK",
       [] { return LMCOM().broydn == 0 && LMCOM().chkbas == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    set_spectrum(1, 3400.0, 100.0, 16);
    fit(c.line);
    EXPECT_TRUE(c.check());
    EXPECT_EQ(LMCOM().fitdon, 1);  // the command ran its calculation
  }
  // WRITE holds for one command only.
  fit("");
  EXPECT_EQ(PARCOM().wrtflg, 0);
}

TEST_F(FitcTest, KeywordErrorsStopBeforeAnyCalculation) {
  set_spectrum(1);
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"FOO", "*** Unrecognized FIT keyword: 'FOO' ***\n"},
      {"VERYLONGKEYWORD", "*** Unrecognized FIT keyword: 'VERYLONG' ***\n"},
      {"ITER", "*** Unrecognized FIT keyword: 'ITER' ***\n"},
      {"FTOL", "*** No value given for 'FTOL' ***\n"},
      {"XTOL 1e-3 MAXITR", "*** No value given for 'MAXITR' ***\n"},
      {"MAXITR abc", "*** Numeric value expected: 'abc' ***\n"},
      {"SRANGE +5", "*** Numeric value expected: '+5' ***\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LMCOM().fitdon = 0;
    out_.clear();
    fit(c.line);
    EXPECT_EQ(out_, c.message);
    EXPECT_EQ(LMCOM().fitdon, 0);
  }
  // Settings made before the error remain.
  EXPECT_EQ(LMCOM().xtol, 1e-3);
}

TEST_F(FitcTest, ShiftBeforeAnotherKeywordAndTraceWithoutLog) {
  set_spectrum(1);
  out_.clear();
  fit("SHIFT TRACE");
  EXPECT_EQ(PARCOM().nshift, 0);
  EXPECT_EQ(kernel::STDIO().lutrc, 0);
  // The trace message, then the empty line of a calculation without data.
  EXPECT_EQ(out_, "*** A log file must be opened before using TRACE ***\n\n");
}

TEST_F(FitcTest, NoDataIsASingleCalculation) {
  set_spectrum(1);
  interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
  out_.clear();
  fit("");
  EXPECT_EQ(out_, "\n");
  EXPECT_EQ(LMCOM().info, kLmSingleCalc);
  EXPECT_EQ(LMCOM().fitdon, 1);
  // Without a field sweep the calculation fails with its message; nothing is reported as done.
  SetUp();
  out_.clear();
  fit("");
  EXPECT_NE(out_.find("Fatal err"), std::string::npos) << out_;
  EXPECT_EQ(LMCOM().info, kLmHalted);
}

TEST_F(FitcTest, NoVariablesReportsTheStatistics) {
  set_spectrum(1);
  load(calculate(), 2.0, 0.01);
  out_.clear();
  fit("");
  const int m = kPoints;
  EXPECT_EQ(LMCOM().info, kLmSingleCalc);
  EXPECT_NEAR(ITERAT().chisq, ITERAT().fnorm * ITERAT().fnorm, 1e-12 * ITERAT().chisq);
  EXPECT_DOUBLE_EQ(ITERAT().rdchsq, ITERAT().chisq / m);
  // Noise of 1 % of the peak, weighted: chi-squared per point near 1.
  EXPECT_GT(ITERAT().rdchsq, 0.6);
  EXPECT_LT(ITERAT().rdchsq, 1.4);
  const std::string want =
      "\n\n          Single calculation: CPU time=     0.000 sec\n"
      "          Residual norm= " +
      fmt::G(ITERAT().fnorm, 13, 6) + "\n" +
      "          Chi-squared=" + fmt::G(ITERAT().chisq, 13, 6) +
      "  Reduced Chi-sq=" + fmt::G(ITERAT().rdchsq, 13, 6) + "\n\n";
  EXPECT_EQ(out_, want);
  // MAXITR 0 turns a fit into a single calculation as well.
  interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
  out_.clear();
  fit("MAXITR 0");
  EXPECT_EQ(out_.substr(0, 56), "\n\n          Single calculation: CPU time=     0.000 sec\n");
}

TEST_F(FitcTest, TooManyJacobianColumnsIsRefused) {
  PARCOM().nser = 4;
  for (int k = 1; k <= 4; ++k) set_spectrum(k, 3400.0, 100.0, 16);
  std::vector<double> fake(64, 1.0);
  load(fake, 1.0, 0.0);
  const int codes[10] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11};
  for (int c : codes) interp::ADDPRM(c, c == 1 ? 1 : 1, 0, 0.0, 0.0, 1.0, 1e-3, "P");
  ASSERT_EQ(PARCOM().nprm, 10);
  out_.clear();
  fit("");
  EXPECT_EQ(out_, "*** Too many fit columns: 10 parameters plus 4 scale factors exceed 13 ***\n");
  EXPECT_EQ(LMCOM().fitdon, 0);
}

// One site and a series: the spectra share one scale factor. Spectra loaded in different
// units (the second three times the first) are warned about, with each spectrum's own scale;
// spectra in the same units with their noise are not.
TEST_F(FitcTest, SeriesScaleDisagreementIsWarned) {
  struct Case {
    double second;  // units of the second spectrum against the first
    bool warned;
  };
  for (const Case c : {Case{1.0, false}, Case{3.0, true}}) {
    SCOPED_TRACE(c.second);
    SetUp();
    PARCOM().nser = 2;
    PARCOM().iser = interp::kPsi;
    PARCOM().fparm(32, 1) = 1.5;  // C20: the two tilts differ
    for (int k = 1; k <= 2; ++k) {
      set_spectrum(k);
      EXPDAT().spsi(k) = PARCOM().serval(k) = k == 1 ? 0.0 : 90.0;
    }
    load(calculate(), 1.0, 0.01);
    for (int r = EXPDAT().ixsp(2); r < EXPDAT().ixsp(2) + kPoints; ++r)
      EXPDAT().data(r) *= c.second;
    EXPDAT().rmsn(2) *= c.second;
    out_.clear();
    fit("");
    ASSERT_EQ(LMCOM().info, kLmSingleCalc) << out_;
    const std::size_t at = out_.find("do not share one scale factor");
    EXPECT_EQ(at != std::string::npos, c.warned) << out_;
    if (!c.warned) continue;
    // The shared factor lies between the two own ones: both spectra are listed, the second
    // near 3 times the first, and the way to load a series alike is named.
    EXPECT_NE(out_.find("spectrum 1 (fitspec1): own scale"), std::string::npos) << out_;
    EXPECT_NE(out_.find("spectrum 2 (fitspec2): own scale"), std::string::npos) << out_;
    EXPECT_NE(out_.find("DATA name NORM"), std::string::npos) << out_;
    EXPECT_GT(MSPCTR().sfac(1, 1), 1.2);
    EXPECT_LT(MSPCTR().sfac(1, 1), 2.8);
  }
}

// C20 with cage functions (JMX > 0) is the probe-cage model: FIT says so once per site that
// uses it; with JMX = 0 or without coupling it says nothing.
TEST_F(FitcTest, CageModelIsNoticed) {
  const std::string notice =
      " *** Site 1: C20..C44 with JMX > 0 give the probe-cage (SRLS) model; LET JMX = 0 for the "
      "frozen-cage (MOMD) limit ***\n";
  struct Case {
    double c20;
    int jmx;
    bool noticed;
  };
  for (const Case c : {Case{2.0, 2, true}, Case{2.0, 0, false}, Case{0.0, 2, false}}) {
    SCOPED_TRACE(c.jmx);
    SetUp();
    set_spectrum(1, 3400.0, 100.0, 16);
    PARCOM().fparm(32, 1) = c.c20;
    PARCOM().iparm(18, 1) = c.jmx;
    PARCOM().iparm(19, 1) = c.jmx / 2;  // NMX
    PARCOM().iparm(7, 1) = 4;           // LEMX, LOMX: a small cage basis
    PARCOM().iparm(8, 1) = 3;
    out_.clear();
    fit("");
    EXPECT_EQ(out_.find(notice) == 0, c.noticed) << out_;
    EXPECT_EQ(out_.find(notice, 1), std::string::npos) << out_;  // once
  }
}

TEST_F(FitcTest, LineShapeFitReusesTheTridiagonalMatrix) {
  // Truth: LB 0.3, PHASE 0, GIB0 2.0 (fast motion, narrow lines); the fit starts displaced
  // and varies only parameters applied after the tridiagonalisation, so only the first
  // evaluation builds a matrix.
  set_site(1, 8.5, 2.0);
  set_spectrum(1);
  load(calculate(), 2.0, 0.005);
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  interp::ADDPRM(interp::kPhase, 0, 0, 0.0, 0.0, 1.0, 1e-3, "PHASE");
  interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
  interp::SETPRM(interp::kLb, 0, 0.45);
  interp::SETPRM(interp::kPhase, 0, 2.0);
  interp::SETPRM(interp::kGib0, 1, 2.6);
  kernel::TRIDAG().modtd(1, 1) = 1;
  LFUN_COUNTS() = LfunCounts();
  out_.clear();
  fit("MAXITR 20");
  EXPECT_EQ(LFUN_COUNTS().full, 1) << out_;
  EXPECT_GT(LFUN_COUNTS().spectrum_only, 10);
  ASSERT_GE(LMCOM().info, 1) << out_;
  ASSERT_LE(LMCOM().info, 3) << out_;
  EXPECT_LT(ITERAT().rdchsq, 1.5);  // from 172 at the start
  // With the scale held at its true value the same fit converges to the truth within three
  // standard errors.
  MSPCTR().scauto(1) = 0;
  MSPCTR().sfac(1, 1) = 2.0;
  interp::SETPRM(interp::kLb, 0, 0.45);
  interp::SETPRM(interp::kPhase, 0, 2.0);
  interp::SETPRM(interp::kGib0, 1, 2.6);
  out_.clear();
  fit("");
  EXPECT_EQ(LFUN_COUNTS().full, 1) << out_;
  ASSERT_GE(LMCOM().info, 1);
  ASSERT_LE(LMCOM().info, 3) << out_;
  const std::vector<double> se = standard_errors();
  // Order of the list: PHASE (1), GIB0 (2), LB (37).
  EXPECT_NEAR(EXPDAT().sphs(1), 0.0, 3 * se[0]);
  EXPECT_NEAR(PARCOM().fparm(interp::kGib0, 1), 2.0, 3 * se[1]);
  EXPECT_NEAR(EXPDAT().slb(1), 0.3, 3 * se[2]);
  // The report: completion block between rules, with the evaluation count.
  const std::string done = "         MINPACK completed: " + lm_text(LMCOM().info) + "\n" +
                           "             3 parameters;  128 data points\n" + fmt::X(12) +
                           fmt::I(LMCOM().nfev, 4) + " function evals (CPU time:     0.000 sec)\n";
  EXPECT_NE(out_.find("\n  " + std::string(70, '-') + "\n\n\n" + done), std::string::npos) << out_;
  EXPECT_EQ(fitok(), 1);
  // A successful fit writes the calculated spectrum beside the data.
  {
    std::ifstream spc("fitspec1.spc");
    ASSERT_TRUE(spc.good());
    std::string first;
    std::getline(spc, first);
    EXPECT_EQ(first.size(), 10u + 2 * 15u);
    EXPECT_EQ(first.substr(0, 10), fmt::F(EXPDAT().fieldi(1), 10, 3));
  }
  // A later single calculation leaves that file alone unless WRITE is given.
  std::remove("fitspec1.spc");
  fit("MAXITR 0");
  EXPECT_FALSE(std::ifstream("fitspec1.spc").good());
  fit("WRITE");
  EXPECT_TRUE(std::ifstream("fitspec1.spc").good());
}

TEST_F(FitcTest, DynamicsOrderingAndBroadeningAreRecovered) {
  // One site: log R (RBAR), the ordering coefficient C20 and GIB0 from displaced starting
  // values; truth 7.5, 1.0 and 0.5, noise 1 % of the peak.
  set_spectrum(1);
  PARCOM().fparm(32, 1) = 1.0;
  load(calculate(), 1.0, 0.01);
  interp::ADDPRM(-13, 1, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  interp::ADDPRM(32, 1, 0, 0.0, 0.0, 1.0, 1e-3, "C20");
  interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
  interp::SETPRM(-13, 1, 7.7);
  interp::SETPRM(32, 1, 0.7);
  interp::SETPRM(interp::kGib0, 1, 0.9);
  out_.clear();
  fit("MAXITR 30");
  ASSERT_GE(LMCOM().info, 1) << out_;
  ASSERT_LE(LMCOM().info, 3) << out_;
  const std::vector<double> se = standard_errors();
  // Order of the list: GIB0 (2), RBAR (13), C20 (32).
  EXPECT_NEAR(PARCOM().fparm(interp::kGib0, 1), 0.5, 3 * se[0]);
  EXPECT_NEAR(PARCOM().fparm(13, 1), 7.5, 3 * se[1]);
  EXPECT_NEAR(PARCOM().fparm(32, 1), 1.0, 3 * se[2]);
  EXPECT_LT(se[1], 0.05);  // the data determine the dynamics and the ordering well
  EXPECT_LT(se[2], 0.2);
}

TEST_F(FitcTest, TwoSiteFitRecoversBothRatesAndScales) {
  // A slow (rbar 7.5) and a fast (8.5) site in one spectrum with factors 0.6 and 1.4, fitted
  // with the rates.
  PARCOM().nsite = 2;
  set_site(2, 8.5);
  set_spectrum(1);
  MSPCTR().sfac(1, 1) = 0.6;
  MSPCTR().sfac(2, 1) = 1.4;
  load(calculate(), 1.0, 0.01);
  MSPCTR().sfac(1, 1) = MSPCTR().sfac(2, 1) = 1.0;
  interp::ADDPRM(-13, 1, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  interp::ADDPRM(-13, 2, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  interp::SETPRM(-13, 1, 7.35);
  interp::SETPRM(-13, 2, 8.35);
  out_.clear();
  fit("MAXITR 30");
  ASSERT_GE(LMCOM().info, 1) << out_;
  ASSERT_LE(LMCOM().info, 3) << out_;
  EXPECT_EQ(PARCOM().njcol, 4);  // two rates and one scale column per site
  const std::vector<double> se = standard_errors();
  EXPECT_NEAR(PARCOM().fparm(13, 1), 7.5, 3 * se[0]);
  EXPECT_NEAR(PARCOM().fparm(13, 2), 8.5, 3 * se[1]);
  EXPECT_NEAR(MSPCTR().sfac(1, 1), 0.6, 3 * se[2]);
  EXPECT_NEAR(MSPCTR().sfac(2, 1), 1.4, 3 * se[3]);
  EXPECT_NE(out_.find("RBAR(1)   RBAR(2)"), std::string::npos) << out_;
}

TEST_F(FitcTest, TraceFileWithALogOpen) {
  set_spectrum(1);
  load(calculate(), 1.0, 0.01);
  interp::ADDPRM(interp::kPhase, 0, 0, 0.0, 0.0, 1.0, 1e-3, "PHASE");
  interp::SETPRM(interp::kPhase, 0, 2.0);
  ASSERT_EQ(kernel::stream_open_write(kernel::kLog, "fitlog.log"), 0);
  kernel::STDIO().luout = kernel::kLog;
  interp::SETFIL("fitlog");
  out_.clear();
  fit("TRACE");
  kernel::stream_close(kernel::kLog);
  kernel::STDIO().luout = kernel::kTermOut;
  ASSERT_GE(LMCOM().info, 1);
  ASSERT_LE(LMCOM().info, 3);
  EXPECT_EQ(kernel::STDIO().lutrc, kernel::kTrace);  // stays requested for later fits
  EXPECT_FALSE(kernel::stream_is_open(kernel::kTrace));
  auto slurp = [](const char* name) {
    std::ifstream in(name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::string trace = slurp("fitlog.trc"), log = slurp("fitlog.log");
  const std::string done = "         MINPACK completed: " + lm_text(LMCOM().info) + "\n";
  EXPECT_NE(trace.find("TRACE OF LEVENBERG-MARQUARDT MINIMIZATION"), std::string::npos);
  EXPECT_NE(trace.find("##### Iteration  1 "), std::string::npos);
  EXPECT_NE(trace.find("\n" + done), std::string::npos) << trace;
  // Rules only in the log; the console and the trace get the lines between them.
  const std::string rule = "  " + std::string(70, '-') + "\n";
  EXPECT_NE(log.find(rule + "\n\n" + done), std::string::npos) << log;
  EXPECT_EQ(out_.find(rule), std::string::npos) << out_;
  EXPECT_NE(out_.find(done), std::string::npos);
  EXPECT_EQ(trace.find(rule), std::string::npos);
}

// A trace that cannot be written whole (the disk fills up during the fit) is reported with its
// name and the reason, and a trace of an earlier fit under that name stays as it was.
TEST_F(FitcTest, TraceThatCannotBeWrittenKeepsTheEarlierOne) {
  set_spectrum(1);
  load(calculate(), 1.0, 0.01);
  interp::ADDPRM(interp::kPhase, 0, 0, 0.0, 0.0, 1.0, 1e-3, "PHASE");
  interp::SETPRM(interp::kPhase, 0, 2.0);
  std::ofstream("fullfit.trc") << "earlier trace\n";
  ASSERT_EQ(kernel::stream_open_write(kernel::kLog, "fullfit.log"), 0);
  kernel::STDIO().luout = kernel::kLog;
  interp::SETFIL("fullfit");
  out_.clear();
  {
    kernel::testutil::FileSizeLimit limit(1024);
    fit("TRACE");
    kernel::stream_close(kernel::kLog);
  }
  kernel::STDIO().luout = kernel::kTermOut;
  ASSERT_GE(LMCOM().info, 1);
  ASSERT_LE(LMCOM().info, 3);
  EXPECT_NE(out_.find("*** Error 27 writing file fullfit.trc: File too large ***"),
            std::string::npos)
      << out_;
  std::ifstream in("fullfit.trc");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "earlier trace\n");
  std::remove("fullfit.trc");
  std::remove("fullfit.log");
}

TEST_F(FitcTest, FatalErrorDuringAFitEndsItInternally) {
  // The store cannot hold the block the second evaluation asks for: the engine stops with
  // "Terminated internally" and no spectra are written.
  set_spectrum(1);
  load(calculate(), 1.0, 0.01);
  interp::ADDPRM(-13, 1, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  PARCOM().iparm(15, 1) = 13000;  // NSTEP
  std::remove("fitspec1.spc");
  out_.clear();
  fit("WRITE");
  EXPECT_EQ(LMCOM().info, kLmHalted);
  EXPECT_NE(out_.find("Too many tridiagonal matrix elements"), std::string::npos);
  EXPECT_NE(out_.find("\n  MINPACK could not find a solution: Terminated internally"),
            std::string::npos)
      << out_;
  EXPECT_FALSE(std::ifstream("fitspec1.spc").good());
}

TEST_F(FitcTest, ShiftIsFittedWithTheParameters) {
  // The data lie 1.37 points higher in field than the calculation at the nominal B0; with
  // shifting on, the shift accumulates in tshft while the rate is fitted.
  set_spectrum(1);
  const double step = EXPDAT().dfld(1);
  EXPDAT().sb0(1) = 3400.0 + 1.37 * step;
  load(calculate(), 1.0, 0.005);
  EXPDAT().sb0(1) = 3400.0;
  EXPDAT().ishft(1) = 1;
  EXPDAT().shfon = 1;
  interp::ADDPRM(-13, 1, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  interp::SETPRM(-13, 1, 7.6);
  out_.clear();
  fit("");
  ASSERT_GE(LMCOM().info, 1) << out_;
  ASSERT_LE(LMCOM().info, 3) << out_;
  EXPECT_NEAR((EXPDAT().tshft(1) + EXPDAT().shft(1)) / step, 1.37, 0.02);
  const std::vector<double> se = standard_errors();
  EXPECT_NEAR(PARCOM().fparm(13, 1), 7.5, 3 * se[0]);
  EXPECT_NE(out_.find("\nS  1 "), std::string::npos) << out_;  // shifting marked
}

TEST_F(FitcTest, NonegHoldsTheLoneScaleFactorAtZero) {
  // Inverted data (the spectrum at phase 180): the least-squares factor of the single site is
  // -1. NEG fits it; NONEG, with or without shifting, never lets the factor go negative, and
  // without shifting the factor is 0 and the residuals are the (weighted) data themselves.
  struct Case {
    const char* options;
    bool shifting;
    bool negative;
  };
  const Case cases[] = {
      {"NEG", false, true}, {"NONEG", false, false}, {"NEG", true, true}, {"NONEG", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.shifting ? " shifting" : ""));
    interp::KIVOINIT();
    fit_init();
    set_site(1);
    set_spectrum(1);
    load(calculate(), -1.0, 0.005);
    EXPDAT().ishft(1) = c.shifting ? 1 : 0;
    EXPDAT().shfon = c.shifting ? 1 : 0;
    MSPCTR().sfac(1, 1) = 1.0;
    interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
    out_.clear();
    fit(c.options);
    const double sfac = MSPCTR().sfac(1, 1);
    if (c.negative) {
      ASSERT_GE(LMCOM().info, 1) << out_;
      ASSERT_LE(LMCOM().info, 3) << out_;
      EXPECT_NEAR(sfac, -1.0, 0.05) << out_;
      continue;
    }
    EXPECT_GE(sfac, 0.0) << out_;
    if (!c.shifting) {
      EXPECT_EQ(sfac, 0.0) << out_;
      for (int r = 1; r <= EXPDAT().ndatot; ++r)  // weighted residuals
        EXPECT_DOUBLE_EQ(LMCOM().fvec(r), EXPDAT().data(r) / EXPDAT().rmsn(1)) << r;
    }
  }
}

TEST_F(FitcTest, GradientConvergenceIsReportedAsFailure) {
  set_spectrum(1);
  load(calculate(), 1.0, 0.01);
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  bool covrpt = false;
  static bool* flag = nullptr;
  flag = &covrpt;
  FIT_HOOKS().covrpt = [](int) { *flag = true; };
  out_.clear();
  fit("GTOL 0.99");
  EXPECT_EQ(LMCOM().info, kLmGradConv);
  const std::string tail =
      "\n  MINPACK could not find a solution: Gradient convergence            \n" + fmt::X(12) +
      fmt::I(LMCOM().nfev, 4) + " function evals (CPU time:     0.000 sec)\n";
  ASSERT_GE(out_.size(), tail.size());
  EXPECT_EQ(out_.substr(out_.size() - tail.size()), tail) << out_;
  EXPECT_EQ(LMCOM().nfev, 2);  // the start and one Jacobian column
  EXPECT_FALSE(covrpt);
  EXPECT_EQ(fitok(), 0);
}

}  // namespace
}  // namespace fit::testing
