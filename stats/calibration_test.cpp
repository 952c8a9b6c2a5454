// Calibration of the reported uncertainties: seeded synthetic fits (spectra computed by the
// program at known parameters plus Gaussian noise of known size, weighted by that size) are
// repeated with different seeds; the uncertainties at confidence 0.683 must cover the true
// values in about 68 % of the runs, and the reduced chi-squared must be near 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "fit/fit_testutil.h"
#include "interp/tokenizer.h"
#include "stats/covrpt.h"
#include "stats/statfun.h"

namespace {

using fit::FIT_HOOKS;
using fit::FITC;
using fit::ITERAT;
using fit::LFUN;
using fit::LMCOM;
using fit::MSPCTR;
using interp::PARCOM;
using kernel::EXPDAT;

class Calibration : public fit::testing::FitFixture {};

TEST_F(Calibration, UncertaintiesCoverTheTruthAtTheirLevel) {
  // Truth: PHASE 0, GIB0 2.0, LB 0.3 and the scale 2.0, noise 1 % of the peak. The varied
  // parameters act after the tridiagonalisation, so every fit reuses one stored matrix.
  const int kRuns = 20;
  set_site(1, 8.5, 2.0);
  set_spectrum(1);
  const std::vector<double> calc = calculate();
  FIT_HOOKS().covrpt = stats::COVRPT;
  FIT_HOOKS().corrl = stats::CORRL;
  FIT_HOOKS().residx = stats::RESIDX;
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  interp::ADDPRM(interp::kPhase, 0, 0, 0.0, 0.0, 1.0, 1e-3, "PHASE");
  interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
  // Columns: PHASE, GIB0, LB (list order), then the scale of spectrum 1.
  const double truth[4] = {0.0, 2.0, 0.3, 2.0};
  int covered = 0, columns = 0, fits = 0;
  double rdchsq = 0.0;
  for (int run = 0; run < kRuns; ++run) {
    load(calc, 2.0, 0.01, 1000 + run);
    interp::SETPRM(interp::kLb, 0, 0.31);
    interp::SETPRM(interp::kPhase, 0, 0.2);
    interp::SETPRM(interp::kGib0, 1, 2.05);
    MSPCTR().sfac(1, 1) = 1.0;
    out_.clear();
    std::string line = interp::make_line("MAXITR 100 MAXFUN 1000");
    FITC(line);
    if (LMCOM().info < 1 || LMCOM().info > 3) {
      ADD_FAILURE() << "run " << run << " did not converge: " << LMCOM().info << " "
                    << LMCOM().nfev;
      continue;
    }
    ++fits;
    rdchsq += ITERAT().rdchsq;
    const double value[4] = {EXPDAT().sphs(1), PARCOM().fparm(interp::kGib0, 1), EXPDAT().slb(1),
                             MSPCTR().sfac(1, 1)};
    for (int j = 0; j < 4; ++j) {
      ++columns;
      if (std::fabs(value[j] - truth[j]) <= PARCOM().sigprm(j + 1)) ++covered;
    }
  }
  ASSERT_GT(fits, 0);
  const double coverage = static_cast<double>(covered) / columns;
  std::printf("coverage %d/%d = %.3f over %d fits; mean reduced chi-squared %.4f\n", covered,
              columns, coverage, fits, rdchsq / fits);
  // 80 trials at p = 0.683 have a standard deviation of 0.052 (fewer independent ones: the
  // columns of one fit are correlated): a wide window still catches an error in the scale of
  // the uncertainties by a factor 1.5 (coverage 0.86) or 1/1.5 (0.49).
  EXPECT_GT(coverage, 0.52);
  EXPECT_LT(coverage, 0.84);
  EXPECT_NEAR(rdchsq / fits, 1.0, 0.1);
}

TEST_F(Calibration, AVariableAtAZeroDerivativeBoundLeavesTheOthersTheirUncertainties) {
  // Truth: GIB0 0; a fit with GIB0 MINIMUM 0 that starts there stays on the bound, where the
  // spectrum's derivative with respect to GIB0 (of order GIB0) vanishes. The other columns must
  // keep the uncertainties of the fit with GIB0 fixed at 0, which is made independently. (The
  // tiny FDSTEP makes the difference column vanish as the derivative does.)
  set_site(1, 8.5, 2.0);
  interp::SETPRM(interp::kGib0, 1, 0.0);
  set_spectrum(1);
  FIT_HOOKS().covrpt = stats::COVRPT;
  FIT_HOOKS().corrl = stats::CORRL;
  FIT_HOOKS().residx = stats::RESIDX;
  const std::vector<double> calc = calculate();
  auto run = [&](bool with_gib0) {
    load(calc, 2.0, 0.01, 99);
    PARCOM().nprm = 0;
    interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
    if (with_gib0) interp::ADDPRM(interp::kGib0, 1, 1, 0.0, 0.0, 1.0, 1e-12, "GIB0");
    interp::SETPRM(interp::kLb, 0, 0.35);
    interp::SETPRM(interp::kGib0, 1, 0.0);
    MSPCTR().sfac(1, 1) = 1.0;
    out_.clear();
    std::string line = interp::make_line("MAXITR 100 MAXFUN 1000");
    FITC(line);
    EXPECT_GE(LMCOM().info, 1) << out_;
    EXPECT_LE(LMCOM().info, 3) << out_;
  };
  run(true);
  ASSERT_EQ(PARCOM().njcol, 3) << out_;
  // Columns: GIB0, LB, scale.
  EXPECT_EQ(PARCOM().fparm(interp::kGib0, 1), 0.0);
  EXPECT_EQ(LMCOM().atbnd(1), -1);
  EXPECT_EQ(PARCOM().sigprm(1), 0.0);
  const double lb = EXPDAT().slb(1), se_lb = PARCOM().sigprm(2), se_scale = PARCOM().sigprm(3);
  const double corr = stats::CORMAT()(2, 3);

  run(false);
  ASSERT_EQ(PARCOM().njcol, 2) << out_;
  EXPECT_NEAR(EXPDAT().slb(1), lb, 1e-3 * se_lb);
  EXPECT_GT(se_scale, 0.0);
  EXPECT_NEAR(se_lb, PARCOM().sigprm(1), 1e-3 * PARCOM().sigprm(1));
  EXPECT_NEAR(se_scale, PARCOM().sigprm(2), 1e-3 * PARCOM().sigprm(2));
  EXPECT_NEAR(corr, stats::CORMAT()(1, 2), 1e-3);
  EXPECT_NE(corr, 0.0);
}

}  // namespace
