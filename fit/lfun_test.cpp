// The residual function on spectra the program computes itself: exact scale recovery, the
// shift at the right sub-point position, the Jacobian's scale columns, reuse of the stored
// tridiagonal matrices, and the repairs of SETSPC.
#include "fit/lfun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fit/fit_testutil.h"
#include "kernel/basis.h"
#include "kernel/engine.h"
#include "kernel/eprprm.h"
#include "kernel/lcheck.h"

namespace fit::testing {
namespace {

using interp::PARCOM;
using kernel::EXPDAT;

class LfunTest : public FitFixture {
 protected:
  // Least-squares factor of one column against the data: <d, c> / <c, c>.
  static double dense_ratio(const std::vector<double>& d, const std::vector<double>& c) {
    double num = 0, den = 0;
    for (std::size_t r = 0; r < d.size(); ++r) {
      num += d[r] * c[r];
      den += c[r] * c[r];
    }
    return num / den;
  }
};

TEST_F(LfunTest, ResidualsVanishAtTheTruthAndTheScaleIsRecovered) {
  set_spectrum(1);
  const std::vector<double> calc = calculate();
  double peak = 0;
  for (double v : calc) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.0);
  load(calc, 2.5, 0.0);
  ITERAT().iter = 1;
  int iflag = 1;
  LFUN(kPoints, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(iflag, 1);
  EXPECT_NEAR(MSPCTR().sfac(1, 1), 2.5, 1e-10);
  for (int r = 1; r <= kPoints; ++r) EXPECT_NEAR(LMCOM().fvec(r), 0.0, 1e-10 * peak);
  EXPECT_EQ(EXPDAT().ixsp(1), 1);
  EXPECT_EQ(EXPDAT().spcwrt, 0);
}

TEST_F(LfunTest, FirstBlockHoldsTheWholeBasis) {
  // The store block of the first calculation of a run is sized from this site's full basis,
  // so the tridiagonalisation is not cut short (no warning is printed).
  set_spectrum(1);
  kernel::STDIO().warn = 1;
  out_.clear();
  calculate();
  EXPECT_EQ(out_, "");
  EXPECT_GE(kernel::TRIDAG().ntd(1, 1), 20);
  EXPECT_EQ(kernel::STDIO().warn, 1);
}

// A single orientation with a basis larger than the store (an ordered probe tilted 56 degrees,
// lemx 20, kmx and mmx 16), NSTEP not set: the block holds what the CG uses, and a series of
// four such spectra fits in the store one after another.
TEST_F(LfunTest, BasisLargerThanTheStoreRunsWithoutNstep) {
  auto& p = PARCOM();
  p.fparm(interp::kRx, 1) = 7.0;
  p.fparm(32, 1) = 2.0;  // C20
  for (auto [slot, v] : {std::pair{7, 20}, {8, 19}, {10, 16}, {12, 16}}) p.iparm(slot, 1) = v;
  set_spectrum(1);
  EXPDAT().spsi(1) = p.fparm(interp::kPsi, 1) = 56.0;
  {
    // The site as the calculation checks it: with the spectrum's values (B0, points), so that
    // the check completes and the basis has its K and J steps.
    SETSPC(1, 1);
    double f[interp::NFPRM];
    int ip[interp::NIPRM];
    for (int k = 1; k <= interp::NFPRM; ++k) f[k - 1] = p.fparm(k, 1);
    for (int k = 1; k <= interp::NIPRM; ++k) ip[k - 1] = p.iparm(k, 1);
    kernel::Workspace& w = kernel::program_engine().main();
    w.EPRPRM.load(f, ip);
    ASSERT_EQ(kernel::LCHECK(w), 0);
    kernel::LBASIS(w);
    ASSERT_GT(w.EPRPRM.ndim, kernel::kTdMax);
  }
  out_.clear();
  const std::vector<double> one = calculate();
  EXPECT_EQ(out_.find("Too many"), std::string::npos) << out_;
  EXPECT_GT(kernel::TRIDAG().ntd(1, 1), 20);
  EXPECT_LT(kernel::TRIDAG().ntd(1, 1), kernel::kTdCgRows);
  EXPECT_EQ(kernel::TRIDAG().nexttd, 1 + kernel::TRIDAG().ntd(1, 1));
  double peak = 0;
  for (double v : one) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.0);
  // Four tilts in a series: each block after the first finds the room the one before left.
  p.nser = 4;
  p.iser = interp::kPsi;
  for (int k = 1; k <= 4; ++k) {
    set_spectrum(k);
    EXPDAT().spsi(k) = p.serval(k) = 30.0 * k - 30.0 + (k == 1 ? 56.0 : 0.0);
    kernel::TRIDAG().modtd(1, k) = 1;
  }
  out_.clear();
  const std::vector<double> four = calculate();
  EXPECT_EQ(out_.find("Too many"), std::string::npos) << out_;
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(kernel::TRIDAG().modtd(1, k), 0) << k;
  // Spectrum 1 is the tilt calculated alone.
  for (int r = 0; r < kPoints; ++r) EXPECT_NEAR(four[r], one[r], 1e-9 * peak);
}

// The block of a MOMD sum is sized from the basis of a tilted director, not from the reduced
// basis of the spectrum's psi = 0: without NSTEP every orientation gets the steps its CG needs,
// and the sum equals the one with a generous NSTEP.
TEST_F(LfunTest, MomdBlockHoldsTheTiltedBases) {
  PARCOM().fparm(32, 1) = 2.0;  // C20
  PARCOM().iparm(14, 1) = 8;    // NORT
  set_spectrum(1);
  kernel::STDIO().warn = 1;
  out_.clear();
  const std::vector<double> sum = calculate();
  EXPECT_EQ(out_.find("CG did not converge"), std::string::npos) << out_;
  PARCOM().iparm(15, 1) = 200;  // NSTEP
  kernel::TRIDAG().modtd(1, 1) = 1;
  const std::vector<double> ample = calculate();
  double peak = 0;
  for (double v : ample) peak = std::max(peak, std::fabs(v));
  for (int r = 0; r < kPoints; ++r) EXPECT_NEAR(sum[r], ample[r], 1e-9 * peak) << r;
}

// A site parameter as the series (RBAR, in the spherical form of the site's R tensor): each
// spectrum is the one calculated alone with its value, in every site.
TEST_F(LfunTest, SiteParameterSeriesGivesEachSpectrumItsValue) {
  const double rates[3] = {7.0, 7.5, 8.0};
  std::vector<double> alone[3];
  for (int i = 0; i < 3; ++i) {
    SetUp();
    PARCOM().nsite = 2;
    set_spectrum(1);
    PARCOM().fparm(13, 1) = PARCOM().fparm(13, 2) = rates[i];
    alone[i] = calculate();
  }
  SetUp();
  PARCOM().nsite = 2;
  PARCOM().nser = 3;
  PARCOM().iser = -13;  // RBAR
  for (int k = 1; k <= 3; ++k) {
    set_spectrum(k);
    PARCOM().serval(k) = rates[k - 1];
  }
  const std::vector<double> series = calculate();
  for (int k = 0; k < 3; ++k) {
    double peak = 0;
    for (double v : alone[k]) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.0);
    for (int r = 0; r < kPoints; ++r)
      EXPECT_NEAR(series[k * kPoints + r], alone[k][r], 1e-12 * peak) << k << " " << r;
  }
  // The rates differ enough to tell the spectra apart.
  double d = 0, peak0 = 0;
  for (int r = 0; r < kPoints; ++r) {
    d = std::max(d, std::fabs(alone[0][r] - alone[2][r]));
    peak0 = std::max(peak0, std::fabs(alone[0][r]));
  }
  EXPECT_GT(d, 0.1 * peak0);
  // A site holding R in another form does not take a spherical series value.
  PARCOM().iparm(24, 2) = 1;  // site 2: Cartesian R
  PARCOM().fparm(13, 2) = 8.5;
  for (int k = 1; k <= 3; ++k) kernel::TRIDAG().modtd(2, k) = 1;
  SETSPC(2, 1);
  EXPECT_EQ(PARCOM().fparm(13, 2), 8.5);
  SETSPC(1, 1);
  EXPECT_EQ(PARCOM().fparm(13, 1), 7.0);
}

TEST_F(LfunTest, ShiftIsFoundAndTheSpectraAreRecomputedThere) {
  set_spectrum(1);
  const double step = EXPDAT().dfld(1);
  // The data lie 1.37 points higher in field than the calculation at B0 = 3400.
  EXPDAT().sb0(1) = 3400.0 + 1.37 * step;
  const std::vector<double> calc = calculate();
  load(calc, 1.0, 0.0);
  EXPDAT().sb0(1) = 3400.0;
  EXPDAT().ishft(1) = 1;
  EXPDAT().shfon = 1;
  ITERAT().iter = 1;
  int iflag = 1;
  LFUN(kPoints, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_NEAR(EXPDAT().shft(1) / step, 1.37, 0.02);
  // The site spectrum was recomputed at the shifted field: the residual is small.
  double rms = 0, peak = 0;
  for (int r = 1; r <= kPoints; ++r) {
    rms += LMCOM().fvec(r) * LMCOM().fvec(r);
    peak = std::max(peak, std::fabs(EXPDAT().data(r)));
  }
  EXPECT_LT(std::sqrt(rms / kPoints), 0.01 * peak);
  // A Jacobian folds the shift into the accumulated one.
  const double shift = EXPDAT().shft(1);
  iflag = 2;
  PARCOM().njcol = jacobian_columns();
  LFUN(kPoints, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(EXPDAT().shft(1), 0.0);
  EXPECT_EQ(EXPDAT().tshft(1), shift);
  // Beyond the SHIFT limit of the iterations no shift is fitted.
  ITERAT().iter = 9;
  iflag = 1;
  LFUN(kPoints, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(EXPDAT().shft(1), 0.0);
}

// A shift below the recalculation limit (0.001 dfld points) leaves the site spectra where they
// were computed, and the field recorded for them must stay theirs: the Jacobian computes its
// perturbed spectra at the recorded field, so a shift recorded but not applied would add the
// difference of two shifted spectra, divided by the parameter step, to every column.
TEST_F(LfunTest, ShiftBelowTheLimitLeavesTheSpectraAndTheJacobianAtTheirField) {
  set_spectrum(1);
  const double step = EXPDAT().dfld(1);
  EXPDAT().sb0(1) = 3400.0 + 0.0005 * step;  // limit: 0.001 * 0.787 points
  const std::vector<double> calc = calculate();
  load(calc, 1.0, 0.0);
  EXPDAT().sb0(1) = 3400.0;
  EXPDAT().ishft(1) = 1;
  EXPDAT().shfon = 1;
  interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
  PARCOM().njcol = jacobian_columns();
  XPACK(LMCOM().x.data(), 1);
  ITERAT().iter = 1;
  int iflag = 1;
  LFUN(kPoints, 1, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  // The spectra stay unshifted, so the scale fit does not reach the exact data.
  double misfit = 0.0;
  for (int r = 1; r <= kPoints; ++r) misfit = std::max(misfit, std::fabs(LMCOM().fvec(r)));
  ASSERT_GT(misfit, 0.0);
  iflag = 2;
  LFUN(kPoints, 1, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  ASSERT_EQ(iflag, 2);
  const double sfac = MSPCTR().sfac(1, 1), h = PARCOM().xfdstp(1);
  std::vector<double> spectr(kPoints), col(kPoints);
  for (int r = 1; r <= kPoints; ++r) {
    spectr[r - 1] = MSPCTR().spectr(r, 1);
    col[r - 1] = LMCOM().fjac(r, 1);
  }
  // Independent calculations at the field now recorded (the Jacobian has folded the shift in).
  MSPCTR().sfac(1, 1) = 1.0;
  const std::vector<double> base = calculate();
  interp::SETPRM(interp::kGib0, 1, LMCOM().x(1) + h);
  const std::vector<double> plus = calculate();
  double peak = 0.0, big = 0.0, off_base = 0.0, off_col = 0.0;
  for (int r = 0; r < kPoints; ++r) {
    const double want = sfac * (base[r] - plus[r]) / h;
    peak = std::max(peak, std::fabs(base[r]));
    big = std::max(big, std::fabs(want));
    off_base = std::max(off_base, std::fabs(spectr[r] - base[r]));
    off_col = std::max(off_col, std::fabs(col[r] - want));
  }
  ASSERT_GT(big, 0.0);
  EXPECT_LT(off_base, 1e-12 * peak);
  EXPECT_LT(off_col, 1e-6 * big);
}

TEST_F(LfunTest, JacobianColumnsAndStoredMatrixReuse) {
  set_spectrum(1);
  const std::vector<double> calc = calculate();
  load(calc, 2.0, 0.01);
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
  ASSERT_EQ(PARCOM().nprm, 2);
  PARCOM().njcol = jacobian_columns();
  EXPECT_EQ(PARCOM().njcol, 3);  // one site: one scale column per spectrum
  XPACK(LMCOM().x.data(), 2);
  EXPECT_EQ(LMCOM().x(1), 0.5);  // GIB0 (parameter 2) sorts before LB (37)
  EXPECT_EQ(LMCOM().x(2), 0.3);
  ITERAT().iter = 1;
  kernel::TRIDAG().modtd(1, 1) = 1;
  LFUN_COUNTS() = LfunCounts();
  int iflag = 1;
  LFUN(kPoints, 2, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  iflag = 2;
  LFUN(kPoints, 2, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  // Neither GIB0 nor LB changes the matrix: one full calculation, then continued fractions.
  EXPECT_EQ(LFUN_COUNTS().full, 1);
  EXPECT_EQ(LFUN_COUNTS().spectrum_only, 2);
  EXPECT_EQ(ITERAT().covok, 0);
  // Scale column: the site spectrum divided by the noise.
  for (int r = 1; r <= kPoints; ++r)
    EXPECT_DOUBLE_EQ(LMCOM().fjac(r, 3), MSPCTR().spectr(r, 1) / EXPDAT().rmsn(1));
  // A parameter column is the forward difference of the weighted residuals at fixed scale.
  const double f0 = LMCOM().fjac(60, 2);
  const double base = MSPCTR().spectr(60, 1);
  const double h = PARCOM().xfdstp(2);
  EXPECT_DOUBLE_EQ(h, 0.3e-3);  // relative FDSTEP times the value
  interp::SETPRM(interp::kLb, 0, 0.3 + h);
  std::vector<double> v = calculate();
  interp::SETPRM(interp::kLb, 0, 0.3);
  // (calculate() returns the scaled spectrum, sfac * spectr, at the perturbed value.)
  const double sfac = MSPCTR().sfac(1, 1), rmsn = EXPDAT().rmsn(1);
  EXPECT_NEAR(f0, (sfac * base - v[59]) / rmsn / h, 1e-9 * std::fabs(f0));
}

TEST_F(LfunTest, SetspcResetsAMissingB0AndNegativeGaussianWidths) {
  set_spectrum(1);
  const std::vector<double> calc = calculate();
  load(calc, 1.0, 0.0);
  EXPDAT().sb0(1) = 0.0;
  out_.clear();
  SETSPC(1, 1);
  // The middle of the sweep: halfway between its first and last field points, which lie at
  // 3350 and 3450 G.
  const double first = EXPDAT().fieldi(1), last = first + (kPoints - 1) * EXPDAT().dfld(1);
  EXPECT_DOUBLE_EQ(first, 3350.0);
  EXPECT_NEAR(last, 3450.0, 1e-9);
  EXPECT_NEAR(EXPDAT().sb0(1), 3400.0, 1e-9);
  EXPECT_DOUBLE_EQ(EXPDAT().sb0(1), 0.5 * (first + last));
  EXPECT_DOUBLE_EQ(PARCOM().fparm(interp::kB0, 1), EXPDAT().sb0(1));
  EXPECT_EQ(out_, "*** B0(1) outside range of spectrum 1: reset to  3400.0\n");

  // A spectrum without data has no range to take B0 from.
  set_spectrum(2, 0.0);
  out_.clear();
  SETSPC(1, 2);
  EXPECT_EQ(out_, "*** B0(2) has not been specified ***\n");

  PARCOM().fparm(interp::kGib0, 1) = -0.8;
  PARCOM().fparm(interp::kGib2, 1) = 0.2;
  ITERAT().padj = 0;
  SETSPC(1, 1);
  EXPECT_EQ(PARCOM().fparm(interp::kGib0, 1), 0.8);
  EXPECT_DOUBLE_EQ(PARCOM().fparm(interp::kGib2, 1), 0.6 - 0.8);
  EXPECT_EQ(ITERAT().padj, -1);
  // The residual call hands the repaired values back to the engine.
  interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
  double x[1] = {-0.8};
  EXPDAT().sb0(1) = 3400.0;
  int iflag = 1;
  LFUN(kPoints, 1, x, LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(x[0], 0.8);
}

TEST_F(LfunTest, ProgressLineAndHeader) {
  set_spectrum(1);
  load(calculate(), 1.0, 0.01);
  interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  ITERAT().iter = 1;
  ITERAT().fnorm = 12.0;
  double x[2] = {0.5, 0.3};
  out_.clear();
  int iflag = 0;
  LFUN(kPoints, 2, x, LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  const std::string sep(40, '-');
  EXPECT_EQ(out_, "\n" + sep + "\n  Itr  RedChSq     GIB0(1)        LB\n" + sep + "\n" +
                      "   1  1.1429        0.50000   0.30000\n");
  EXPECT_DOUBLE_EQ(ITERAT().rdchsq, 144.0 / 126.0);
  ITERAT().iter = 2;
  ITERAT().iwflag = 0;
  EXPDAT().shfon = 1;
  out_.clear();
  iflag = -3;
  LFUN(kPoints, 2, x, LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(out_, "T  2  12.000        0.50000   0.30000\n");
  iflag = 0;
  out_.clear();
  LFUN(kPoints, 2, x, LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(out_, "S  2  12.000        0.50000   0.30000\n");
}

TEST_F(LfunTest, ScaleFactorsPerSpectrumWithSeveralSitesAndSpectra) {
  // Two sites, two spectra: each spectrum gets its own factors.
  PARCOM().nsite = 2;
  PARCOM().nser = 2;
  set_site(2, 8.5);
  set_spectrum(1);
  set_spectrum(2, 3410.0);
  MSPCTR().sfac(1, 1) = MSPCTR().sfac(1, 2) = 1.0;
  MSPCTR().sfac(2, 1) = MSPCTR().sfac(2, 2) = 0.0;
  const std::vector<double> only1 = calculate();
  MSPCTR().sfac(1, 1) = MSPCTR().sfac(1, 2) = 0.0;
  MSPCTR().sfac(2, 1) = MSPCTR().sfac(2, 2) = 1.0;
  const std::vector<double> only2 = calculate();
  std::vector<double> mix(only1.size());
  for (std::size_t r = 0; r < mix.size(); ++r) {
    const bool first = r < static_cast<std::size_t>(kPoints);
    mix[r] = (first ? 1.0 : 3.0) * only1[r] + (first ? 2.0 : 0.5) * only2[r];
  }
  load(mix, 1.0, 0.0);
  ITERAT().iter = 1;
  int iflag = 1;
  LFUN(2 * kPoints, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_NEAR(MSPCTR().sfac(1, 1), 1.0, 1e-8);
  EXPECT_NEAR(MSPCTR().sfac(2, 1), 2.0, 1e-8);
  EXPECT_NEAR(MSPCTR().sfac(1, 2), 3.0, 1e-8);
  EXPECT_NEAR(MSPCTR().sfac(2, 2), 0.5, 1e-8);
  EXPECT_EQ(EXPDAT().ixsp(2), kPoints + 1);
  // Scale columns: one per site, over the rows of every spectrum.
  PARCOM().njcol = jacobian_columns();
  EXPECT_EQ(PARCOM().njcol, 2);
  iflag = 2;
  LFUN(2 * kPoints, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  for (int r : {1, 60, kPoints + 60})
    for (int s = 1; s <= 2; ++s) EXPECT_EQ(LMCOM().fjac(r, s), MSPCTR().spectr(r, s));
}

TEST_F(LfunTest, OneSiteSeveralSpectraShareOneScale) {
  // One site: the factor is fitted to all points together and copied to every spectrum, and
  // the Jacobian has one scale column per spectrum, zero outside its rows.
  PARCOM().nser = 2;
  set_spectrum(1);
  set_spectrum(2, 3405.0);
  const std::vector<double> calc = calculate();
  std::vector<double> data = calc;
  for (std::size_t r = 0; r < data.size(); ++r) data[r] *= r < kPoints ? 2.0 : 4.0;
  load(data, 1.0, 0.0);
  ITERAT().iter = 1;
  int iflag = 1;
  LFUN(2 * kPoints, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  const double want = dense_ratio(data, calc);
  EXPECT_NEAR(MSPCTR().sfac(1, 1), want, 1e-10);
  EXPECT_EQ(MSPCTR().sfac(1, 2), MSPCTR().sfac(1, 1));
  PARCOM().njcol = jacobian_columns();
  EXPECT_EQ(PARCOM().njcol, 2);
  iflag = 2;
  LFUN(2 * kPoints, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(LMCOM().fjac(60, 1), MSPCTR().spectr(60, 1));
  EXPECT_EQ(LMCOM().fjac(60, 2), 0.0);
  EXPECT_EQ(LMCOM().fjac(kPoints + 60, 1), 0.0);
  EXPECT_EQ(LMCOM().fjac(kPoints + 60, 2), MSPCTR().spectr(kPoints + 60, 1));
}

TEST_F(LfunTest, FatalCalculationErrorStopsTheEvaluation) {
  // A block longer than the store: error 23 from the reservation, iflag -1, message once.
  set_spectrum(1);
  load(std::vector<double>(kPoints, 1.0), 1.0, 0.0);
  PARCOM().iparm(15, 1) = 13000;  // NSTEP
  kernel::TRIDAG().modtd(1, 1) = 1;
  out_.clear();
  int iflag = 1;
  LFUN(kPoints, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(iflag, -1);
  EXPECT_EQ(out_, "\n  *** Fatal err site 1 spctrm 1: Too many tridiagonal matrix elements" +
                      std::string(50 - 36, ' ') + "\n");
}

// Values no calculation can take stop the evaluation with a message instead of overflowing
// (NFIELD near INT_MAX) or sending NaN into the kernel (an infinite variable, a difference step
// that overflows).
TEST_F(LfunTest, UncalculableValuesStopTheEvaluation) {
  set_spectrum(1);
  load(calculate(), 1.0, 0.01);
  EXPDAT().npts(1) = INT32_MAX;
  out_.clear();
  int iflag = 1;
  LFUN(kPoints, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(iflag, -1);
  EXPECT_EQ(out_, "*** Too many calculated points: more than 2048 ***\n");
  EXPDAT().npts(1) = kPoints;

  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  ASSERT_EQ(PARCOM().nprm, 1);
  LMCOM().x(1) = std::numeric_limits<double>::infinity();
  out_.clear();
  iflag = 1;
  LFUN(kPoints, 1, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(iflag, -1);
  EXPECT_EQ(out_, "*** Value of 'LB' is not a finite number: calculation stopped ***\n");

  LMCOM().x(1) = 1e308;
  PARCOM().xfdstp(1) = 1e308;
  out_.clear();
  iflag = 2;
  LFUN(kPoints, 1, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(iflag, -1);
  EXPECT_EQ(LMCOM().x(1), 1e308);
  EXPECT_EQ(out_, "*** Value of 'LB' is not a finite number: calculation stopped ***\n");
}

TEST_F(LfunTest, JacobianNeverWritesPastThirteenColumns) {
  // Ten variables, one site, four spectra would need 14 columns: a direct Jacobian call (the
  // FIT driver refuses such a fit) fills the 13 there are.
  PARCOM().nser = 4;
  for (int k = 1; k <= 4; ++k) set_spectrum(k, 3400.0, 100.0, 16);
  load(calculate(), 1.0, 0.01);
  const int codes[10] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11};
  for (int c : codes) interp::ADDPRM(c, 1, 0, 0.0, 0.0, 1.0, 1e-3, "P");
  ASSERT_EQ(PARCOM().nprm, 10);
  XPACK(LMCOM().x.data(), 10);
  ITERAT().iter = 1;
  int iflag = 1;
  LFUN(64, 10, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  iflag = 2;
  LFUN(64, 10, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(iflag, 2);
  EXPECT_EQ(LMCOM().fjac(5, 11), MSPCTR().spectr(5, 1) / EXPDAT().rmsn(1));
  EXPECT_EQ(LMCOM().fjac(16 + 5, 12), MSPCTR().spectr(16 + 5, 1) / EXPDAT().rmsn(2));
  EXPECT_EQ(LMCOM().fjac(32 + 5, 13), MSPCTR().spectr(32 + 5, 1) / EXPDAT().rmsn(3));
}

TEST_F(LfunTest, WeightedSumOfSquares) {
  const double fvec[5] = {1, 2, 3, 4, 5};
  const int ixsp[2] = {1, 3}, npts[2] = {2, 3};
  const double rmsn[2] = {1.0, 2.0};
  EXPECT_DOUBLE_EQ(WTDRES(fvec, 5, 2, ixsp, npts, rmsn), 1 + 4 + (9 + 16 + 25) / 4.0);
}

// A perturbed matrix may need a step more than the base one: the Jacobian's full
// recalculation gets the room of a fresh block, not the length the base calculation used, so
// it converges (no warning) and its column matches two independent full calculations.
TEST_F(LfunTest, PerturbedMatricesOfTheJacobianAreNotCutToTheBaseLength) {
  for (int s = 1; s <= 3; ++s) {
    PARCOM().iparm(interp::kNstep - 100, s) = 80;
    PARCOM().fparm(32, s) = 2.0;  // C20
  }
  set_spectrum(1);
  load(calculate(), 1.0, 0.01);
  interp::SETPRM(-interp::kRx, 1, 7.8);
  interp::SETPRM(32, 1, 1.5);
  interp::ADDPRM(-interp::kRx, 1, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  PARCOM().njcol = jacobian_columns();
  XPACK(LMCOM().x.data(), 1);
  ITERAT().iter = 1;
  kernel::STDIO().warn = 1;
  out_.clear();
  int iflag = 1;
  LFUN(kPoints, 1, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  iflag = 2;
  LFUN(kPoints, 1, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  EXPECT_EQ(out_.find("did not converge"), std::string::npos) << out_;

  const double h = PARCOM().xfdstp(1), rmsn = EXPDAT().rmsn(1);
  std::vector<double> col(kPoints);
  for (int r = 1; r <= kPoints; ++r) col[r - 1] = LMCOM().fjac(r, 1);
  interp::SETPRM(-interp::kRx, 1, 7.8 + h);
  const std::vector<double> plus = calculate();
  interp::SETPRM(-interp::kRx, 1, 7.8);
  const std::vector<double> base = calculate();
  double big = 0.0, worst = 0.0;
  for (int r = 0; r < kPoints; ++r) {
    const double want = (base[r] - plus[r]) / rmsn / h;
    big = std::max(big, std::fabs(want));
    worst = std::max(worst, std::fabs(col[r] - want));
  }
  EXPECT_LT(worst, 1e-4 * big);
}

}  // namespace
}  // namespace fit::testing
