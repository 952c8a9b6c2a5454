#include "kernel/zkernels.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernel/krylov_testutil.h"
#include "kernel/scmat.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

using testutil::Dense;

std::vector<cplx> random_vector(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<cplx> v(n);
  for (auto& e : v) e = cplx(u(gen), u(gen));
  return v;
}

// Sparse products against the dense product of the same matrix: mixed real, imaginary and
// complex elements, empty rows, a full and a diagonal matrix.
TEST(SCMVM, AgreesWithDenseProduct) {
  struct Case {
    int n;
    unsigned seed;
    double fill;
  };
  for (const Case c : {Case{1, 1, 0.0}, Case{2, 2, 1.0}, Case{7, 3, 0.4}, Case{16, 4, 0.2},
                       Case{16, 5, 1.0}, Case{40, 6, 0.1}, Case{12, 7, 0.0}}) {
    Dense A = testutil::sle_like(c.n, c.seed, c.fill);
    // An empty row in the middle: only the diagonal of row 2 (and nothing after it in row 1).
    if (c.n > 3) {
      for (int j = 0; j < c.n; ++j) {
        if (j != 2) A(2, j) = A(j, 2) = 0;
      }
    }
    testutil::store(A);
    const auto x = random_vector(c.n, c.seed + 100);
    std::vector<cplx> y(c.n, cplx(99, 99));
    SCMVM(TWS().SCMAT, x.data(), y.data(), c.n);
    const auto want = testutil::matvec(A, x);
    for (int i = 0; i < c.n; ++i) {
      EXPECT_NEAR(std::abs(y[i] - want[i]), 0, 1e-12 * (1 + std::abs(want[i])))
          << "n=" << c.n << " row " << i + 1;
    }
  }
}

TEST(SCMVM, ElementWithBothPartsActsAsOneComplexElement) {
  Dense A(2);
  A(0, 0) = cplx(1, -2);
  A(1, 1) = cplx(3, 4);
  A(0, 1) = A(1, 0) = cplx(0.5, -7);
  testutil::store(A);
  ASSERT_EQ(TWS().SCMAT.jzmat(2) - TWS().SCMAT.jzmat(1), 1);
  ASSERT_EQ(TWS().SCMAT.kzmat(2) - TWS().SCMAT.kzmat(1), 1);
  const std::vector<cplx> x{cplx(1, 1), cplx(-2, 0.5)};
  std::vector<cplx> y(2);
  SCMVM(TWS().SCMAT, x.data(), y.data(), 2);
  EXPECT_NEAR(std::abs(y[0] - (cplx(1, -2) * x[0] + cplx(0.5, -7) * x[1])), 0, 1e-14);
  EXPECT_NEAR(std::abs(y[1] - (cplx(0.5, -7) * x[0] + cplx(3, 4) * x[1])), 0, 1e-14);
}

TEST(SCMVM, ZeroDimensionLeavesOutputUntouched) {
  testutil::store(testutil::sle_like(3, 9));
  std::vector<cplx> x(3, 1.0), y(3, cplx(5, 6));
  SCMVM(TWS().SCMAT, x.data(), y.data(), 0);
  for (const auto& e : y) EXPECT_EQ(e, cplx(5, 6));
}

TEST(ZDOTU, IsTheBilinearForm) {
  const std::vector<cplx> x{cplx(0, 1), 0};
  EXPECT_EQ(ZDOTU(x.data(), x.data(), 2), cplx(-1, 0));
  const auto a = random_vector(9, 1), b = random_vector(9, 2);
  cplx want = 0;
  for (int i = 0; i < 9; ++i) want += a[i] * b[i];
  EXPECT_NEAR(std::abs(ZDOTU(a.data(), b.data(), 9) - want), 0, 1e-14);
  EXPECT_EQ(ZDOTU(a.data(), b.data(), 0), cplx(0, 0));
  EXPECT_EQ(ZDOTU(a.data(), b.data(), -3), cplx(0, 0));
}

// Parts below 3e-15 of sqrt(|x|^2 |y|^2) become exactly 0, each part on its own.
TEST(ZDOTU, CleansRoundingResidues) {
  struct Case {
    double residue;  // real part of the exact product relative to the scale
    bool kept;
  };
  for (const Case c : {Case{1e-16, false}, Case{2.9e-15, false}, Case{1e-12, true}}) {
    // x = (1, 1), y = (i + residue, i): product 2i + residue, scale 2 (|y|^2 ~ 2).
    const std::vector<cplx> x{1, 1};
    const std::vector<cplx> y{cplx(2 * c.residue, 1), cplx(0, 1)};
    const cplx d = ZDOTU(x.data(), y.data(), 2);
    EXPECT_EQ(d.imag(), 2.0);
    if (c.kept) {
      EXPECT_NE(d.real(), 0.0) << c.residue;
    } else {
      EXPECT_EQ(d.real(), 0.0) << c.residue;
    }
  }
  // Imaginary part cleaned independently of the real one.
  const std::vector<cplx> x{1, 1}, y{cplx(1, 1e-16), cplx(1, 0)};
  EXPECT_EQ(ZDOTU(x.data(), y.data(), 2), cplx(2, 0));
  // All-zero operands: no division, zero result.
  const std::vector<cplx> z(4, 0.0);
  EXPECT_EQ(ZDOTU(z.data(), z.data(), 4), cplx(0, 0));
}

TEST(ZAXPY, UpdatesWithComplexScale) {
  const auto x = random_vector(5, 3);
  auto y = random_vector(5, 4);
  const auto y0 = y;
  const cplx s(0.3, -1.7);
  ZAXPY(x.data(), y.data(), s, 5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(std::abs(y[i] - (y0[i] + s * x[i])), 0, 1e-15);
  ZAYPX(x.data(), y.data(), s, 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(std::abs(y[i] - (x[i] + s * (y0[i] + s * x[i]))), 0, 1e-14);
  const auto y1 = y;
  ZAXPY(x.data(), y.data(), s, 0);
  ZAYPX(x.data(), y.data(), s, 0);
  EXPECT_EQ(y, y1);
}

}  // namespace
}  // namespace kernel
