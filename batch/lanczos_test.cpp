// The Krylov pieces of telva and morda (znormu, zscsw, cslnzs, cspccg) against dense direct
// solves, and the label ranges of mtss.
#include "batch/lanczos.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "batch/calc.h"
#include "batch/morda.h"
#include "batch/records.h"
#include "batch/workspace_testutil.h"
#include "kernel/basis.h"
#include "kernel/krylov_testutil.h"
#include "kernel/profile.h"
#include "kernel/stdio.h"

namespace batch {
namespace {

using kernel::testutil::Dense;

Dense random_symmetric(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Dense a(n);
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      const cplx v(u(rng) * (i == j ? 4 : 1), u(rng));
      a(i, j) = a(j, i) = v + (i == j ? cplx(3, 0) : cplx(0, 0));
    }
  return a;
}

std::vector<cplx> unit_vector(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.1, 1);
  std::vector<cplx> v(n);
  double s = 0;
  for (auto& e : v) {
    e = u(rng);
    s += e.real() * e.real();
  }
  for (auto& e : v) e /= std::sqrt(s);
  return v;
}

cplx resolvent(const Dense& a, cplx z, const std::vector<cplx>& v) {
  const std::vector<cplx> x = kernel::testutil::solve_shifted(a, z, v);
  cplx t = 0;
  for (std::size_t i = 0; i < v.size(); ++i) t += v[i] * x[i];
  return t;
}

// e1^T (z + T)^-1 e1 from the bottom up.
cplx fraction(const std::vector<cplx>& a, const std::vector<cplx>& b, int n, cplx z) {
  cplx p = 0;
  for (int j = n - 1; j >= 1; --j) p = b[j - 1] * b[j - 1] / (z + a[j] - p);
  return 1.0 / (z + a[0] - p);
}

class Krylov : public ::testing::Test {
 protected:
  std::string console;
  void SetUp() override {
    kernel::set_profile(kernel::Program::Batch);
    kernel::stream_capture_output(&console);
  }
  void TearDown() override { kernel::stream_capture_output(nullptr); }
};

TEST(Znormu, PrincipalRootOfTheUnconjugatedProduct) {
  struct Case {
    std::vector<cplx> v;
    cplx want;
  };
  const Case cases[] = {
      {{3.0, 4.0}, 5.0},
      {{cplx(0, 1)}, cplx(0, 1)},       // sqrt(-1)
      {{cplx(1, 1)}, cplx(1, 1)},       // sqrt(2i)
      {{cplx(1, 0), cplx(0, 1)}, 0.0},  // v^T v = 0: a breakdown, not a norm
      {{0.0, 0.0}, 0.0},
  };
  for (const Case& c : cases) {
    const cplx r = znormu(c.v.data(), static_cast<int>(c.v.size()));
    EXPECT_NEAR(std::abs(r - c.want), 0.0, 1e-15) << c.want;
  }
}

TEST(Zscsw, NormalisesAndSwaps) {
  std::vector<cplx> x = {2.0, cplx(0, 4)}, y = {1.0, 3.0};
  zscsw(x.data(), y.data(), cplx(0, 2), 2);
  EXPECT_NEAR(std::abs(y[0] - cplx(0, -1)), 0, 1e-15);
  EXPECT_NEAR(std::abs(y[1] - cplx(2, 0)), 0, 1e-15);
  EXPECT_NEAR(std::abs(x[0] - cplx(0, -2)), 0, 1e-15);
  EXPECT_NEAR(std::abs(x[1] - cplx(0, -6)), 0, 1e-15);
}

// n Lanczos steps reproduce the resolvent exactly; the progress lines name steps 1, 10, n.
TEST_F(Krylov, LanczosTridiagonalGivesTheResolvent) {
  const int n = 14;
  const Dense a = random_symmetric(n, 7);
  kernel::testutil::store(a, batch::workspace());
  std::vector<cplx> v = unit_vector(n, 3);
  std::vector<cplx> x = v, y(n, 0.0), u(n), al(n), be(n);
  EXPECT_EQ(cslnzs(x.data(), y.data(), u.data(), n, n, al.data(), be.data()), n);
  for (cplx z : {cplx(0.5, 0.3), cplx(-2, 1), cplx(1, -4)})
    EXPECT_NEAR(std::abs(fraction(al, be, n, z) - resolvent(a, z, v)), 0, 1e-9) << z;
  EXPECT_EQ(console,
            " Lanczos step number:            1\n"
            " Lanczos step number:           10\n"
            " Lanczos step number:           14\n");
}

// A starting vector in a two-dimensional invariant subspace: b(2) = 0 ends the recursion.
TEST_F(Krylov, LanczosStopsAtAnInvariantSubspace) {
  const int n = 6;
  Dense a(n);
  for (int i = 0; i < n; ++i) a(i, i) = cplx(i + 1, 0.5);
  kernel::testutil::store(a, batch::workspace());
  std::vector<cplx> x(n, 0.0), y(n, 0.0), u(n), al(5), be(5);
  x[1] = 0.6;
  x[4] = 0.8;
  EXPECT_EQ(cslnzs(x.data(), y.data(), u.data(), 5, n, al.data(), be.data()), 2);
  EXPECT_EQ(be[1], cplx(0, 0));
  // The 2 x 2 matrix has the eigenvalues of the two diagonal elements reached.
  const cplx tr = al[0] + al[1], det = al[0] * al[1] - be[0] * be[0];
  const cplx disc = std::sqrt(tr * tr - 4.0 * det);
  const cplx e1 = (tr - disc) / 2.0, e2 = (tr + disc) / 2.0;
  EXPECT_NEAR(std::min(std::abs(e1 - cplx(2, 0.5)), std::abs(e2 - cplx(2, 0.5))), 0, 1e-12);
  EXPECT_NEAR(std::min(std::abs(e1 - cplx(5, 0.5)), std::abs(e2 - cplx(5, 0.5))), 0, 1e-12);
}

TEST_F(Krylov, ConjugateGradientsSolveTheShiftedSystem) {
  const int n = 16;
  const Dense a = random_symmetric(n, 11);
  kernel::testutil::store(a, batch::workspace());
  const std::vector<cplx> b = unit_vector(n, 5);
  const cplx s(0.8, -1.5);
  std::vector<cplx> x(n, 0.0);
  int ndone = 0;
  double error = -1;
  cspccg(b.data(), n, 200, 1e-12, s, x.data(), ndone, error);
  EXPECT_GT(ndone, 0);
  EXPECT_LE(ndone, n + 5);
  EXPECT_LT(error, 1e-12);
  const std::vector<cplx> want = kernel::testutil::solve_shifted(a, s, b);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(std::abs(x[k] - want[k]), 0, 1e-10) << k;
  // One step, tolerance not met: ndone = -1 and the error is that of the first residual.
  std::fill(x.begin(), x.end(), cplx(0, 0));
  cspccg(b.data(), n, 1, 1e-12, s, x.data(), ndone, error);
  EXPECT_EQ(ndone, -1);
  EXPECT_NEAR(error, 1.0, 1e-14);  // sqrt|b^T b| of a real unit vector
}

TEST(Mtss, RangesAndTheBasisTheyDescribe) {
  kernel::set_profile(kernel::Program::Batch);
  eprdat1 = EprDat1{};
  eprdat1.in2 = 2;
  eprdat1.lemx = 6;
  eprdat1.kdelta = eprdat1.jdelta = 2;
  eprdat0.psi = 20;
  hfdflg = false;
  kernel::BasisLimits lim;
  lim.lemx = 6, lim.lomx = 3, lim.kmx = 2, lim.mmx = 2, lim.ipnmx = 2, lim.in2 = 2;
  lim.kdelta = lim.jdelta = 2, lim.psi = 20;
  const long n = kernel::generate_basis(lim, batch::workspace().indexl, kMxdim);
  std::vector<double> w(n, 1.0);
  MtsRanges g;
  mtss(w.data(), static_cast<int>(n), 0.0, g);
  EXPECT_EQ(g.nbas, n);
  EXPECT_EQ(g.nmts, n);  // the ranges of a full basis generate it again
  EXPECT_EQ(g.maxle, 6);
  EXPECT_EQ(g.minlo, 3);  // L = 1 has no K: 0 is skipped for odd L, 2 exceeds L
  EXPECT_EQ(g.maxlo, 3);
  EXPECT_EQ(g.maxk, 2);
  EXPECT_EQ(g.minpi, -2);
  // A tolerance above every weight: initial bounds, zero dimensions.
  mtss(w.data(), static_cast<int>(n), 2.0, g);
  EXPECT_EQ(g.nbas, 0);
  EXPECT_EQ(g.nmts, 0);
  EXPECT_EQ(g.maxle, -25);
  EXPECT_EQ(g.minle, 25);
  EXPECT_EQ(g.maxpi, -3);
  EXPECT_EQ(g.minpi, 3);
}

}  // namespace
}  // namespace batch
