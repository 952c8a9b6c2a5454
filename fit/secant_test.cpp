// FIT BROYDEN: a MOMD fit reaches the minimum of the fit with difference Jacobians, within
// its reported uncertainties, with fewer full spectrum calculations (the shipped example is
// fitted both ways in example_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fit/fit_testutil.h"
#include "interp/tokenizer.h"

namespace fit::testing {
namespace {

using interp::PARCOM;

struct Outcome {
  std::vector<double> x, se;
  long full = 0;
  int info = 0, nsecant = 0;
  std::string out;
};

class SecantTest : public FitFixture {
 protected:
  // A MOMD site (six director tilts, C20 = 1) fitted for RBAR, C20, AZZ and GIB0 from
  // displaced values; truth 7.5, 1.0, 36 and 0.5, noise 1 % of the peak. Three of the four
  // columns need new matrices.
  Outcome momd_fit(const char* options) {
    SetUp();
    PARCOM().fparm(32, 1) = 1.0;
    PARCOM().iparm(14, 1) = 6;
    set_spectrum(1);
    load(calculate(), 1.0, 0.01);
    interp::ADDPRM(-13, 1, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
    interp::ADDPRM(32, 1, 0, 0.0, 0.0, 1.0, 1e-3, "C20");
    interp::ADDPRM(12, 1, 0, 0.0, 0.0, 1.0, 1e-3, "AZZ");
    interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
    interp::SETPRM(-13, 1, 7.7);
    interp::SETPRM(32, 1, 0.7);
    interp::SETPRM(12, 1, 35.0);
    interp::SETPRM(interp::kGib0, 1, 0.8);
    out_.clear();
    LFUN_COUNTS() = LfunCounts();
    std::string line = interp::make_line(options);
    FITC(line);
    Outcome o;
    o.info = LMCOM().info;
    o.full = LFUN_COUNTS().full;
    o.nsecant = LMCOM().nsecnt;
    o.se = standard_errors();
    for (int j = 1; j <= PARCOM().nprm; ++j) o.x.push_back(interp::variable_value(j));
    o.out = out_;
    return o;
  }
};

TEST_F(SecantTest, MomdFitReachesTheSameMinimumWithFewerFullSpectra) {
  const Outcome full = momd_fit("MAXITR 30");
  const Outcome sec = momd_fit("MAXITR 30 BROYDEN");
  ASSERT_GE(full.info, 1) << full.out;
  ASSERT_LE(full.info, 3) << full.out;
  ASSERT_GE(sec.info, 1) << sec.out;
  ASSERT_LE(sec.info, 3) << sec.out;
  for (std::size_t j = 0; j < full.x.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(sec.x[j], full.x[j], full.se[j]);
    // The final factor is that of difference columns at the minimum: the same uncertainties.
    EXPECT_NEAR(sec.se[j], full.se[j], 0.1 * full.se[j]);
  }
  EXPECT_GT(sec.nsecant, 0);
  EXPECT_LT(sec.full, full.full) << full.out << sec.out;
  EXPECT_NE(sec.out.find("difference and"), std::string::npos) << sec.out;
  EXPECT_EQ(full.out.find("secant Jacobians"), std::string::npos) << full.out;
  // NOBROYDEN returns to difference Jacobians.
  const Outcome back = momd_fit("NOBROYDEN");
  EXPECT_EQ(LMCOM().broydn, 0);
  EXPECT_EQ(back.nsecant, 0);
}

}  // namespace
}  // namespace fit::testing
