// Steps of fits whose scale factors the residual function re-fits at every evaluation: the
// engine steps on the parameter columns with the re-fitted scale directions projected out,
// which the re-fitted residuals follow, and converges in as many iterations as a fit with the
// scale held; the parameter columns at held scales alone predict too little of the reduction
// and make the fit crawl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "fit/fit_testutil.h"
#include "fit/lmkivo.h"
#include "interp/tokenizer.h"

namespace fit {
namespace {

using interp::PARCOM;
using kernel::EXPDAT;

// A separable problem with a known minimum: data a0 * g(t; w0, c0), g a first-derivative
// Lorentzian of unit area, whose height falls with its width as a line width's does. The
// residual function fits the amplitude exactly at every evaluation, and its Jacobian takes
// forward differences at the held amplitude, followed by one or two scale columns holding g.
struct Separable {
  static constexpr int kM = 101;
  static constexpr double kW0 = 1.0, kC0 = 0.3, kA0 = 2.0;
  int ncopies = 1;  // scale columns (two identical ones test a dependent direction)
  double amp = 1.0;
  std::vector<double> y = std::vector<double>(kM);

  static double t(int i) { return -5.0 + 10.0 * i / (kM - 1); }
  static void shape(const double* x, double* g) {
    for (int i = 0; i < kM; ++i) {
      const double u = (t(i) - x[1]) / x[0];
      g[i] = -2.0 * u / (x[0] * x[0] * (1.0 + u * u) * (1.0 + u * u));
    }
  }
  Separable() {
    const double x0[2] = {kW0, kC0};
    shape(x0, y.data());
    for (double& v : y) v *= kA0;
  }
  void operator()(int m, int n, double* x, double* fvec, double* fjac, int ld, int& iflag) {
    double g[kM], gp[kM];
    if (iflag == 1) {
      shape(x, g);
      double gy = 0.0, gg = 0.0;
      for (int i = 0; i < m; ++i) {
        gy += g[i] * y[i];
        gg += g[i] * g[i];
      }
      amp = gy / gg;
      for (int i = 0; i < m; ++i) fvec[i] = y[i] - amp * g[i];
    } else if (iflag == 2) {
      shape(x, g);
      for (int j = 0; j < n; ++j) {
        double xp[2] = {x[0], x[1]};
        const double h = 1e-7 * std::max(1.0, std::fabs(x[j]));
        xp[j] += h;
        shape(xp, gp);
        for (int i = 0; i < m; ++i) fjac[i + ld * j] = amp * (g[i] - gp[i]) / h;
      }
      for (int c = 0; c < ncopies; ++c)
        for (int i = 0; i < m; ++i) fjac[i + ld * (n + c)] = g[i];
    }
  }
};

struct Outcome {
  int info = 0, nfev = 0, iter = 0;
  double x[2] = {1.6, 0.0};
};

Outcome minimise(Separable& p, const LmScaleDirections* dirs) {
  Outcome r;
  const int n = 2, njcol = n + p.ncopies;
  LmBuffers b(Separable::kM);
  std::copy(r.x, r.x + n, b.x.begin());
  auto fcn = [&p](int m, int nn, double* x, double* f, double* j, int ld, int& iflag) {
    p(m, nn, x, f, j, ld, iflag);
  };
  const LmOptions o{.ftol = 1e-12,
                    .xtol = 1e-9,
                    .gtol = 0.0,
                    .maxfev = 2000,
                    .maxitr = 500,
                    .nprint = 0,
                    .dirs = dirs};
  const LmResult res = LMKIVO(fcn, Separable::kM, n, njcol, b.arrays(), o);
  r.info = res.info;
  r.nfev = res.nfev;
  std::copy(b.x.begin(), b.x.begin() + n, r.x);
  r.iter = ITERAT().iter;
  return r;
}

TEST(ProjectedSteps, SeparableProblemConvergesToItsKnownMinimum) {
  Separable p;
  LmScaleDirections refit;
  refit.nd = 1;
  refit.coef(1, 1) = 1.0;
  const Outcome fast = minimise(p, &refit);
  EXPECT_GE(fast.info, 1);
  EXPECT_LE(fast.info, 3);
  EXPECT_NEAR(fast.x[0], Separable::kW0, 1e-6);
  EXPECT_NEAR(fast.x[1], Separable::kC0, 1e-6);
  EXPECT_NEAR(p.amp, Separable::kA0, 1e-5);
  EXPECT_LE(fast.iter, 10);

  // Steps from the parameter columns at the held amplitude: every step goes only part of the
  // way, the fit crawls toward the same minimum.
  const Outcome slow = minimise(p, nullptr);
  EXPECT_GT(slow.iter, 3 * fast.iter) << slow.info;
  std::printf(
      "separable problem: %d iterations (%d evaluations) with the scale direction "
      "projected out, %d (%d) without\n",
      fast.iter, fast.nfev, slow.iter, slow.nfev);

  // Two scale columns of one re-fitted factor: the dependent direction is dropped, and the
  // fit takes the steps of the single column.
  p.ncopies = 2;
  LmScaleDirections twice;
  twice.nd = 2;
  twice.coef(1, 1) = 1.0;
  twice.coef(2, 2) = 1.0;
  const Outcome dup = minimise(p, &twice);
  EXPECT_EQ(dup.iter, fast.iter);
  EXPECT_EQ(dup.nfev, fast.nfev);
  EXPECT_NEAR(dup.x[0], fast.x[0], 1e-9);
  EXPECT_NEAR(dup.x[1], fast.x[1], 1e-9);
}

class ScaledFit : public testing::FitFixture {
 protected:
  // The line-shape fit of spectra with noise: LB, PHASE and GIB0 from displaced values,
  // truth 0.3, 0 and 2.0 with the scale 2.0.
  void start() {
    interp::SETPRM(interp::kLb, 0, 0.31);
    interp::SETPRM(interp::kPhase, 0, 0.2);
    interp::SETPRM(interp::kGib0, 1, 2.05);
  }
  void SetUp() override {
    FitFixture::SetUp();
    set_site(1, 8.5, 2.0);
    set_spectrum(1);
    calc_ = calculate();
    interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
    interp::ADDPRM(interp::kPhase, 0, 0, 0.0, 0.0, 1.0, 1e-3, "PHASE");
    interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
  }
  void fit(const char* options) {
    std::string line = interp::make_line(options);
    FITC(line);
  }
  std::vector<double> calc_;
};

TEST_F(ScaledFit, AutomaticScaleConvergesLikeAHeldOneAtTheSameMinimum) {
  for (unsigned seed : {1000u, 1001u, 1002u}) {
    SCOPED_TRACE(seed);
    load(calc_, 2.0, 0.01, seed);
    start();
    MSPCTR().scauto(1) = 1;
    MSPCTR().sfac(1, 1) = 1.0;
    out_.clear();
    fit("MAXITR 10 FTOL 1e-4 XTOL 1e-4");  // the defaults
    ASSERT_GE(LMCOM().info, 1) << out_;
    ASSERT_LE(LMCOM().info, 3) << out_;
    EXPECT_LE(ITERAT().iter, 6) << out_;
    const std::vector<double> se = testing::standard_errors();
    const double got[3] = {EXPDAT().sphs(1), PARCOM().fparm(interp::kGib0, 1), EXPDAT().slb(1)};
    const double chisq = ITERAT().chisq, sfac = MSPCTR().sfac(1, 1);

    // A minimum over the parameters and the scale: with the scale held at the factor found,
    // a fit from the same start ends at the same parameters and chi-squared.
    start();
    MSPCTR().scauto(1) = 0;
    fit("MAXITR 30 FTOL 1e-8 XTOL 1e-8");
    ASSERT_GE(LMCOM().info, 1) << out_;
    ASSERT_LE(LMCOM().info, 4) << out_;  // 4: the gradient vanishes there
    EXPECT_EQ(MSPCTR().sfac(1, 1), sfac);
    const double held[3] = {EXPDAT().sphs(1), PARCOM().fparm(interp::kGib0, 1), EXPDAT().slb(1)};
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[j], held[j], 0.02 * se[j]) << j;
    EXPECT_NEAR(ITERAT().chisq, chisq, 1e-4 * chisq);
  }
  MSPCTR().scauto(1) = 1;
}

TEST_F(ScaledFit, DirectionsFollowTheScaleFactorsTheResidualsFit) {
  // After a Jacobian: which scale columns the residual evaluations fit again, and how.
  struct Case {
    const char* name;
    int nsite, nser, held;  // held: site whose factor SCALE holds (0 none)
    bool negative2;         // site 2 in the data with a negative weight: NONEG sets it to 0
    int nd;
    std::vector<double> coef1;  // first direction over the scale columns
  };
  const Case cases[] = {
      {"one site, one spectrum", 1, 1, 0, false, 1, {1}},
      {"one site, two spectra: one shared factor", 1, 2, 0, false, 1, {1, 1}},
      {"one site held", 1, 1, 1, false, 0, {}},
      {"two sites, the second held", 2, 1, 2, false, 1, {1, 0}},
      {"two sites, the second at zero", 2, 1, 0, true, 1, {1, 0}},
      {"two sites, two spectra", 2, 2, 0, false, 2, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PARCOM().nsite = c.nsite;
    PARCOM().nser = c.nser;
    set_site(2, 7.5, 1.0);
    set_spectrum(2, 3410.0);
    for (int k = 1; k <= 2; ++k)
      for (int s = 1; s <= 2; ++s) MSPCTR().sfac(s, k) = s == 1 ? 1.0 : (c.negative2 ? -0.5 : 0.7);
    for (int s = 1; s <= 3; ++s) MSPCTR().scauto(s) = 1;
    load(calculate(), 1.0, 0.01);
    if (c.held) MSPCTR().scauto(c.held) = 0;
    ITERAT().iter = 1;
    const int n = PARCOM().nprm, m = EXPDAT().ndatot;
    XPACK(LMCOM().x.data(), n);
    int iflag = 1;
    LFUN(m, n, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
    ASSERT_EQ(iflag, 1);
    if (c.negative2) {
      ASSERT_EQ(MSPCTR().sfac(2, 1), 0.0);
    }
    iflag = 2;
    LFUN(m, n, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
    ASSERT_EQ(iflag, 2);
    const LmScaleDirections& d = LFUN_SCALE_DIRS();
    EXPECT_EQ(d.nd, c.nd);
    EXPECT_EQ(d.tol, PARCOM().ctol);
    for (std::size_t j = 0; j < c.coef1.size(); ++j) EXPECT_EQ(d.coef(j + 1, 1), c.coef1[j]) << j;
    if (c.nd == 2) {
      EXPECT_EQ(d.coef(2, 2), 1.0);
    }
  }
  for (int s = 1; s <= 3; ++s) MSPCTR().scauto(s) = 1;
}

// A series of two spectra of one site with one shared factor, shifted in every iteration by
// less than the recalculation limit: the uncertainties from the last Jacobian of the fit are
// those of a one-iteration refit without shifting from the point reached.
TEST_F(ScaledFit, ShiftedSeriesFitReportsTheUncertaintiesOfARefit) {
  PARCOM().nser = 2;
  set_spectrum(2, 3410.0);
  const double step = EXPDAT().dfld(2);
  EXPDAT().sb0(2) = 3410.0 + 0.0005 * step;  // limit: 0.001 * 0.787 points
  load(calculate(), 2.0, 0.0);
  EXPDAT().sb0(2) = 3410.0;
  for (int k = 1; k <= 2; ++k) EXPDAT().ishft(k) = 1;
  EXPDAT().shfon = 1;
  MSPCTR().scauto(1) = 1;
  start();
  fit("MAXITR 30 SHIFT 30");
  ASSERT_GE(LMCOM().info, 1) << out_;
  EXPECT_LE(LMCOM().info, 3) << out_;
  const std::vector<double> se = testing::standard_errors();
  fit("MAXITR 1 NOSHIFT");
  const std::vector<double> again = testing::standard_errors();
  ASSERT_EQ(se.size(), again.size());
  for (std::size_t j = 0; j < se.size(); ++j) EXPECT_NEAR(se[j], again[j], 0.01 * again[j]) << j;
}

}  // namespace
// A spectrum displaced in field, fitted with its shift found again at every evaluation: the
// steps with the shift direction projected out (besides the scale's) converge in a few
// iterations, to the minimum a tightly converged fit reaches, which is also that of a fit at
// the held shift (up to the shift of the correlation being not quite the least-squares one).
// Steps that left the shift direction in went about half way each while shifting.
TEST_F(ScaledFit, ShiftedFitConvergesToTheMinimumOfTheHeldShift) {
  EXPDAT().sb0(1) = 3400.6;
  const std::vector<double> calc = calculate();
  EXPDAT().sb0(1) = 3400.0;
  for (unsigned seed : {1000u, 1001u}) {
    SCOPED_TRACE(seed);
    load(calc, 2.0, 0.01, seed);
    EXPDAT().ishft(1) = 1;
    EXPDAT().shfon = 1;
    MSPCTR().scauto(1) = 1;
    auto shifted_fit = [&](const char* options) {
      EXPDAT().tshft(1) = 0.0;
      MSPCTR().sfac(1, 1) = 1.0;
      start();
      out_.clear();
      fit(options);
      EXPECT_GE(LMCOM().info, 1) << out_;
      EXPECT_LE(LMCOM().info, 3) << out_;
      EXPECT_NEAR(EXPDAT().tshft(1), 0.6, 0.05) << out_;
    };
    shifted_fit("MAXITR 30 SHIFT 30");
    EXPECT_LE(ITERAT().iter, 5) << out_;
    const std::vector<double> se = testing::standard_errors();
    const double got[3] = {EXPDAT().sphs(1), PARCOM().fparm(interp::kGib0, 1), EXPDAT().slb(1)};
    const double chisq = ITERAT().chisq;

    shifted_fit("MAXITR 60 SHIFT 0 FTOL 1e-10 XTOL 1e-10");
    const double tight[3] = {EXPDAT().sphs(1), PARCOM().fparm(interp::kGib0, 1), EXPDAT().slb(1)};
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[j], tight[j], 0.05 * se[j]) << j;
    EXPECT_NEAR(ITERAT().chisq, chisq, 1e-4 * chisq);

    // The minimum at the shift found, with the shift held.
    start();
    fit("MAXITR 30 FTOL 1e-8 XTOL 1e-8 NOSHIFT");
    ASSERT_GE(LMCOM().info, 1) << out_;
    ASSERT_LE(LMCOM().info, 4) << out_;
    const double held[3] = {EXPDAT().sphs(1), PARCOM().fparm(interp::kGib0, 1), EXPDAT().slb(1)};
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[j], held[j], 0.1 * se[j]) << j;
    EXPECT_NEAR(ITERAT().chisq, chisq, 1e-4 * chisq);
  }
  EXPDAT().ishft(1) = 0;
  EXPDAT().shfon = 0;
  EXPDAT().tshft(1) = 0.0;
}

// The shift direction after a Jacobian in a shifting iteration: the weighted derivative of
// the calculated spectrum along the field, as a spectrum calculated a little further up the
// field shows; none once the shifting iterations are over or for a spectrum not shifted.
TEST_F(ScaledFit, ShiftDirectionIsTheSpectrumsFieldDerivative) {
  const double eps = 0.05 * EXPDAT().dfld(1);
  EXPDAT().tshft(1) = -eps;  // the field points moved up by eps
  const std::vector<double> up = calculate();
  EXPDAT().tshft(1) = eps;
  const std::vector<double> down = calculate();
  EXPDAT().tshft(1) = 0.0;
  const std::vector<double> calc = calculate();
  load(calc, 2.0, 0.01);
  MSPCTR().scauto(1) = 1;
  const int n = PARCOM().nprm, m = EXPDAT().ndatot;
  struct Case {
    int ishft, iter, nshift, nsh;
  };
  for (const Case& c : {Case{1, 1, 8, 1}, Case{1, 9, 8, 0}, Case{1, 9, 0, 1}, Case{0, 1, 8, 0}}) {
    SCOPED_TRACE(c.iter);
    EXPDAT().ishft(1) = c.ishft;
    PARCOM().nshift = c.nshift;
    ITERAT().iter = c.iter;
    ITERAT().iwflag = 1;
    XPACK(LMCOM().x.data(), n);
    int iflag = 1;
    LFUN(m, n, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
    ASSERT_EQ(iflag, 1);
    iflag = 2;
    LFUN(m, n, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
    ASSERT_EQ(iflag, 2);
    const LmScaleDirections& d = LFUN_SCALE_DIRS();
    ASSERT_EQ(d.nsh, c.nsh);
    if (c.nsh == 0) continue;
    EXPECT_EQ(d.shrow(1), 1);
    EXPECT_EQ(d.shlen(1), m);
    // Same shape as the field difference, in units of the weighted residual per field point.
    const double sfac = MSPCTR().sfac(1, 1), w = EXPDAT().rmsn(1);
    double dd = 0.0, ff = 0.0, df = 0.0;
    for (int r = 1; r <= m; ++r) {
      const double f = sfac * (up[r - 1] - down[r - 1]) / (0.1 * w);
      dd += d.shift(r) * d.shift(r);
      ff += f * f;
      df += d.shift(r) * f;
    }
    EXPECT_GT(std::fabs(df) / std::sqrt(dd * ff), 0.999);
    EXPECT_NEAR(std::sqrt(dd / ff), 1.0, 0.05);
  }
  EXPDAT().ishft(1) = 0;
  ITERAT().iwflag = 0;
}

}  // namespace fit
