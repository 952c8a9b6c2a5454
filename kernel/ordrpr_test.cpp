/*
 * Checks the order parameters against independent Simpson integrals and the director weights
 * against closed-form values. The integral tests rebuild the weight themselves and divide by its
 * integral, as ORDRPR does. The director test sets the DFUNC record of the shared test workspace
 * by hand and resets it at the end.
 */
#include "kernel/ordrpr.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

// Composite Simpson rule with n (even) intervals.
template <class F>
double simpson(F f, double a, double b, int n) {
  const double h = (b - a) / n;
  double s = f(a) + f(b);
  // Odd points weigh 4 and inner even ones 2, so n = 4 gives 1, 4, 2, 4, 1.
  for (int i = 1; i < n; ++i) s += (i % 2 ? 4 : 2) * f(a + i * h);
  return s * h / 3;
}

double p2(double x) { return 1.5 * x * x - 0.5; }

TEST(Ordrpr, D20OfAnAxialPotential) {
  for (double c20 : {0.5, 2.0, 5.0, -1.5}) {
    const double c[5] = {c20, 0, 0, 0, 0};
    // P2 stays within -0.5 and 1, so a 9 left in place shows an entry that was not written.
    double v[5] = {9, 9, 9, 9, 9};
    ORDRPR(c, v);
    const double z = simpson([&](double x) { return std::exp(c20 * p2(x)); }, 0, 1, 2000);
    const double s = simpson([&](double x) { return p2(x) * std::exp(c20 * p2(x)); }, 0, 1, 2000);
    EXPECT_NEAR(v[0], s / z, 1e-5) << c20;
    // The average of P2 is zero without a potential and grows with c20, so the two share their
    // sign.
    EXPECT_EQ(v[0] > 0, c20 > 0) << c20;
    for (int n = 1; n < 5; ++n) EXPECT_EQ(v[n], 9) << "only the first value is computed";
  }
}

TEST(Ordrpr, RhombicTermAgainstADoubleSimpsonRule) {
  // c22 alone: <D2_02 sym> = <sqrt(3/2) sin^2 cos 2phi>, and <P2> is computed up to it.
  const double c22 = 1.2;
  const double c[5] = {0.8, c22, 0, 0, 0};
  double v[5] = {};
  ORDRPR(c, v);
  auto weight = [&](double x, double phi) {
    return std::exp(0.8 * p2(x) + c22 * 1.22474487139159 * (1 - x * x) * std::cos(2 * phi));
  };
  // Returns a weighted integral, not yet a mean; the results count only after division by z.
  auto average = [&](auto factor) {
    auto outer = [&](double x) {
      return simpson([&](double phi) { return factor(x, phi) * weight(x, phi); }, 0, M_PI, 400);
    };
    return simpson(outer, 0, 1, 400);
  };
  const double z = average([](double, double) { return 1.0; });
  const double s2 = average(
      [](double x, double phi) { return 1.22474487139159 * (1 - x * x) * std::cos(2 * phi); });
  const double s0 = average([](double x, double) { return p2(x); });
  EXPECT_NEAR(v[0], s0 / z, 1e-5);
  EXPECT_NEAR(v[1], s2 / z, 1e-5);
  EXPECT_GT(v[1], 0);
  // The last nonzero coefficient is the second, so the third value keeps its initial 0.
  EXPECT_EQ(v[2], 0);
}

TEST(Ordrpr, NoPotentialLeavesValuesAlone) {
  const double c[5] = {0, 0, 0, 0, 0};
  double v[5] = {1, 2, 3, 4, 5};
  ORDRPR(c, v);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[4], 5);
}

TEST(Ordrpr, DirectorWeights) {
  TWS().DFUNC.dc20 = 0;
  for (double x : {0.0, 0.3, 1.0}) EXPECT_EQ(FU20(TWS().DFUNC, x), 1.0);
  TWS().DFUNC.dc20 = 2;
  EXPECT_DOUBLE_EQ(FU20(TWS().DFUNC, 1.0), std::exp(2.0));
  // Tilted by 90 degrees: cos(theta') = sqrt(1 - x^2) cos(phi).
  const double x = 0.6;
  TWS().DFUNC.xcos = x * std::cos(M_PI / 2);
  TWS().DFUNC.xsin = std::sqrt(1 - x * x) * std::sin(M_PI / 2);
  // With x = 0.6, xcos is nearly 0 and xsin is 0.8, so phi = 0 gives a tilted cosine of 0.8.
  EXPECT_DOUBLE_EQ(FU20PHI(TWS().DFUNC, 0.0), FU20(TWS().DFUNC, 0.8));
  // The cosine of the rounded pi/2 is not exactly zero, hence the tolerance.
  EXPECT_NEAR(FU20PHI(TWS().DFUNC, M_PI / 2), FU20(TWS().DFUNC, 0.0), 1e-15);
  TWS().DFUNC = DFuncRec{};
}

}  // namespace
}  // namespace kernel
