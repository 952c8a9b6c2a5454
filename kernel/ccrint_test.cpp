/*
 * Checks the quadrature against integrals known in closed form and pins down its evaluation count,
 * its empty range, its failure report and its nested use. Outputs start at values that differ from
 * the expected ones, so a result left unset would show up.
 */
#include "kernel/ccrint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kernel/stdio.h"

namespace kernel {
namespace {

// The tolerance eps goes to the routine, while accuracy limits the check: it is relative for
// values above 1 in size and absolute below, which lets the cubic with integral 0 be tested.
struct Known {
  const char* what;
  double (*f)(double);
  double a, b, value, eps, accuracy;
};

TEST(Ccrint, IntegralsWithKnownValues) {
  const Known cases[] = {
      {"cubic", [](double x) { return x * x * x - 2 * x; }, 0, 2, 0.0, 1e-10, 1e-12},
      {"degree 7", [](double x) { return std::pow(x, 7); }, -1, 3, (6561.0 - 1.0) / 8, 1e-8, 1e-9},
      {"exp", [](double x) { return std::exp(x); }, 0, 1, M_E - 1, 1e-10, 1e-11},
      {"reversed limits", [](double x) { return std::exp(x); }, 1, 0, 1 - M_E, 1e-10, 1e-11},
      {"sin over a period", [](double x) { return std::sin(x) * std::sin(x); }, 0, 2 * M_PI, M_PI,
       1e-9, 1e-9},
      {"peak of width 0.01", [](double x) { return 1.0 / (1e-4 + (x - 0.3) * (x - 0.3)); }, 0, 1,
       100 * (std::atan(70.0) + std::atan(30.0)), 1e-6, 1e-5},
      {"Gaussian of width 0.02",
       [](double x) { return std::exp(-0.5 * std::pow((x - 0.61) / 0.02, 2)); }, 0, 1,
       0.02 * std::sqrt(2 * M_PI), 1e-9, 1e-9},
  };
  for (const Known& k : cases) {
    double sum = -1;
    int neval = 0, id = 0;
    CCRINT(k.a, k.b, k.eps, 1e-16, sum, neval, k.f, id);
    EXPECT_EQ(id, 1) << k.what;
    EXPECT_NEAR(sum, k.value, k.accuracy * std::max(1.0, std::fabs(k.value))) << k.what;
    EXPECT_LT(neval, 20000) << k.what;
  }
}

// The rules agree on the whole range at the first try, so the count is 5 starting samples, 4
// midpoints and 4 shifted points.
TEST(Ccrint, ConstantInOneAcceptance) {
  double sum = 0;
  int neval = 0, id = 0;
  CCRINT(
      0, 1, 1e-6, 1e-16, sum, neval, [](double) { return 1.0; }, id);
  EXPECT_DOUBLE_EQ(sum, 1.0);
  EXPECT_EQ(neval, 13);
  EXPECT_EQ(id, 1);
}

// Starting sum at 7 proves that it is cleared even when no interval is accepted.
TEST(Ccrint, EmptyIntervalEndsAtOnce) {
  double sum = 7;
  int neval = 0, id = 0;
  CCRINT(
      2, 2, 1e-6, 1e-16, sum, neval, [](double x) { return x; }, id);
  EXPECT_EQ(sum, 0.0);
  EXPECT_EQ(id, 1);
}

// With eps 1e-300 the piece holding the jump at 0.3 keeps being split. At level 30 its step is
// still about 5e-10 of the first one, well above the 1e-16 minimum, so the level limit ends the
// run.
TEST(Ccrint, FailsAfterThirtySubdivisions) {
  std::string out;
  stream_capture_output(&out);
  auto step = [](double x) { return x < 0.3 ? 0.0 : 1.0; };
  double sum = 0;
  int neval = 0, id = 0;
  CCRINT(0, 1, 1e-300, 1e-16, sum, neval, step, id);
  EXPECT_EQ(id, -1);
  CCRIN1(0, 1, 1e-300, 1e-16, sum, neval, step, id);
  EXPECT_EQ(id, -1);
  stream_capture_output(nullptr);
  EXPECT_EQ(out,
            "CCRINT: more than 30 subdomain divisions\n"
            "CCRIN1: more than 30 subdomain divisions\n");
  // The same discontinuity at an ordinary tolerance is integrated.
  CCRINT(0, 1, 1e-6, 1e-16, sum, neval, step, id);
  EXPECT_EQ(id, 1);
  EXPECT_NEAR(sum, 0.7, 1e-6);
}

// The inner instance keeps its own work: an outer integrand may integrate with CCRIN1.
TEST(Ccrint, DoubleIntegralWithTheSecondInstance) {
  auto outer = [](double x) {
    auto inner = [x](double y) { return std::exp(-x * y); };
    double s = 0;
    int n = 0, id = 0;
    // The inner tolerance is tighter than the outer 1e-10, so that inner errors do not disturb the
    // agreement of the outer rules.
    CCRIN1(0, 2, 1e-11, 1e-16, s, n, inner, id);
    return s;
  };
  double sum = 0;
  int neval = 0, id = 0;
  CCRINT(0.1, 1, 1e-10, 1e-16, sum, neval, outer, id);
  // Integral of (1 - exp(-2x))/x over [0.1, 1] = ln 10 - E1(0.2) + E1(2).
  const double e1_02 = 1.2226505441838929, e1_2 = 0.048900510708060896;
  EXPECT_EQ(id, 1);
  EXPECT_NEAR(sum, std::log(10.0) - e1_02 + e1_2, 1e-9);
}

}  // namespace
}  // namespace kernel
