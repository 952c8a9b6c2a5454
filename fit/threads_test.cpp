// A fit's residuals and Jacobian are the same bits on one thread and on three: the MOMD sums
// of the full recalculations, and the site spectra of the Jacobian's columns, run on the
// engine's threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fit/fit_testutil.h"
#include "fit/lfun.h"
#include "interp/params.h"
#include "kernel/engine.h"
#include "kernel/stdio.h"

namespace fit::testing {
namespace {

using interp::PARCOM;
using kernel::EXPDAT;

class LfunThreadsTest : public FitFixture {
 protected:
  // LFUN's residuals and Jacobian of the variables set up, on the given threads, from freshly
  // calculated matrices.
  static void evaluate(int threads, std::vector<double>& fvec, std::vector<double>& fjac,
                       std::string& console) {
    const int m = EXPDAT().ndatot, n = PARCOM().nprm;
    kernel::set_program_threads(threads);
    for (int s = 1; s <= kernel::kTdSites; ++s) kernel::TRIDAG.mark_site(s);
    XPACK(LMCOM().x.data(), n);
    const LfunCounts before = LFUN_COUNTS();
    console.clear();
    kernel::stream_capture_output(&console);
    for (int iflag : {1, 2}) {
      int flag = iflag;
      LFUN(m, n, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, flag);
      ASSERT_EQ(flag, iflag);
    }
    kernel::stream_capture_output(nullptr);
    fvec.assign(LMCOM().fvec.data(), LMCOM().fvec.data() + m);
    fjac.assign(LMCOM().fjac.data(), LMCOM().fjac.data() + static_cast<long>(kLdFjac) * kMxCol);
    console += " full " + std::to_string(LFUN_COUNTS().full - before.full) + " stored " +
               std::to_string(LFUN_COUNTS().spectrum_only - before.spectrum_only);
  }
  // Two spectra at different tilts with data, RBAR of site 1 varied.
  void two_spectra() {
    set_spectrum(1);
    set_spectrum(2);
    EXPDAT().spsi(2) = 40.0;
    const std::vector<double> calc = calculate();
    load(calc, 1.5, 0.01);
    interp::ADDPRM(rbar(), 1, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  }
  static int rbar() { return interp::IPFIND("RBAR", 4); }
  static void expect_same_bits_on_threads() {
    std::vector<double> f1, j1, f3, j3;
    std::string c1, c3;
    evaluate(1, f1, j1, c1);
    evaluate(3, f3, j3, c3);
    kernel::set_program_threads(kernel::default_threads());
    ASSERT_EQ(f1.size(), f3.size());
    EXPECT_EQ(std::memcmp(f1.data(), f3.data(), f1.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(j1.data(), j3.data(), j1.size() * sizeof(double)), 0);
    EXPECT_EQ(c1, c3);
    double peak = 0;
    for (double v : j1) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0);
  }
};

// Two sites (one in a cage: an SRLS basis) and two spectra at different tilts, three
// variables: the columns' site spectra spread over the threads.
TEST_F(LfunThreadsTest, ColumnsOfSeveralSitesAndSpectraHaveTheOneThreadBits) {
  PARCOM().nsite = 2;
  PARCOM().nser = 2;
  set_site(2, 8.5);
  PARCOM().iparm(7, 2) = 4;  // site 2 with cage functions: LEMX, LOMX, JMX, NMX
  PARCOM().iparm(8, 2) = 3;
  PARCOM().iparm(18, 2) = 2;
  PARCOM().iparm(19, 2) = 2;
  two_spectra();
  interp::ADDPRM(rbar(), 2, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  ASSERT_EQ(PARCOM().nprm, 3);
  PARCOM().njcol = jacobian_columns();
  ITERAT().iter = 1;
  expect_same_bits_on_threads();
}

TEST_F(LfunThreadsTest, ResidualsAndJacobianHaveTheOneThreadBits) {
  // An ordered MOMD site (seven orientations, orientation-dependent Gaussian width) fitted in
  // a rate, whose Jacobian column needs new matrices, and in a line width.
  PARCOM().nsite = 1;
  PARCOM().nser = 2;
  const int c20 = interp::IPFIND("C20", 3);
  ASSERT_GT(c20, 0);
  PARCOM().fparm(c20, 1) = 1.0;
  PARCOM().fparm(interp::kGib2, 1) = 0.4;
  PARCOM().iparm(interp::kNort - 100, 1) = 7;
  PARCOM().iparm(interp::kNstep - 100, 1) = 40;
  two_spectra();
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  ASSERT_EQ(PARCOM().nprm, 2);
  PARCOM().njcol = jacobian_columns();
  ITERAT().iter = 1;
  expect_same_bits_on_threads();
}

}  // namespace
}  // namespace fit::testing
