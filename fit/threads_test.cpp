// A fit's residuals and Jacobian are the same bits on one thread and on three: the MOMD sums
// of the full recalculations run on the engine's threads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fit/fit_testutil.h"
#include "fit/lfun.h"
#include "interp/params.h"
#include "kernel/engine.h"

namespace fit::testing {
namespace {

using interp::PARCOM;
using kernel::EXPDAT;

class LfunThreadsTest : public FitFixture {};

TEST_F(LfunThreadsTest, ResidualsAndJacobianHaveTheOneThreadBits) {
  // An ordered MOMD site (four orientations, orientation-dependent Gaussian width) fitted in
  // a rate, whose Jacobian column needs new matrices, and in a line width.
  PARCOM.nsite = 1;
  PARCOM.nser = 2;
  const int c20 = interp::IPFIND("C20", 3);
  ASSERT_GT(c20, 0);
  PARCOM.fparm(c20, 1) = 1.0;
  PARCOM.fparm(interp::kGib2, 1) = 0.4;
  PARCOM.iparm(interp::kNort - 100, 1) = 7;
  PARCOM.iparm(interp::kNstep - 100, 1) = 40;
  set_spectrum(1);
  set_spectrum(2);
  EXPDAT.spsi(2) = 40.0;
  const std::vector<double> calc = calculate();
  load(calc, 1.5, 0.01);
  const int rbar = interp::IPFIND("RBAR", 4);
  interp::ADDPRM(rbar, 1, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  ASSERT_EQ(PARCOM.nprm, 2);
  PARCOM.njcol = jacobian_columns();
  XPACK(LMCOM.x.data(), 2);
  const int m = EXPDAT.ndatot;
  ITERAT.iter = 1;
  auto evaluate = [&](int threads, std::vector<double>& fvec, std::vector<double>& fjac) {
    kernel::set_program_threads(threads);
    for (int s = 1; s <= kernel::kTdSites; ++s) kernel::TRIDAG.mark_site(s);
    for (int iflag : {1, 2}) {
      int flag = iflag;
      LFUN(m, 2, LMCOM.x.data(), LMCOM.fvec.data(), LMCOM.fjac.data(), kLdFjac, flag);
      ASSERT_EQ(flag, iflag);
    }
    fvec.assign(LMCOM.fvec.data(), LMCOM.fvec.data() + m);
    fjac.assign(LMCOM.fjac.data(), LMCOM.fjac.data() + 2 * kLdFjac);
  };
  std::vector<double> f1, j1, f3, j3;
  evaluate(1, f1, j1);
  evaluate(3, f3, j3);
  kernel::set_program_threads(kernel::default_threads());
  ASSERT_EQ(f1.size(), f3.size());
  EXPECT_EQ(std::memcmp(f1.data(), f3.data(), f1.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(j1.data(), j3.data(), j1.size() * sizeof(double)), 0);
  double peak = 0;
  for (double v : j1) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.0);
}

}  // namespace
}  // namespace fit::testing
