#include "kernel/zkernels.h"

#include <gtest/gtest.h>

#include <cstring>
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

// Maximum of |y - want| relative to 1 + max |want|.
double worst(const std::vector<cplx>& y, const std::vector<cplx>& want) {
  double d = 0, scale = 1;
  for (std::size_t i = 0; i < y.size(); ++i) {
    d = std::max(d, std::abs(y[i] - want[i]));
    scale = std::max(scale, std::abs(want[i]));
  }
  return d / scale;
}

// Full matrices pair every row with the next: odd and even dimensions (the last row alone), a
// part in the last column (its partner lies past the matrix), a single row. Both register
// widths give the same bits, and both the dense product.
TEST(SCMVM, PairedCopyAtTheEdgesOfTheMatrix) {
  for (const int n : {1, 2, 3, 7, 16}) {
    testutil::store(testutil::sle_like(n, 20 + n, 1.0));
    const Dense A = testutil::from_scmat(n);
    const auto x = random_vector(n, n);
    std::vector<cplx> wide(n, cplx(99, 99)), narrow(n, cplx(-99, 99));
    ASSERT_TRUE(detail::scmvm_paired(TWS().SCMAT, x.data(), wide.data(), n, true)) << n;
    ASSERT_TRUE(detail::scmvm_paired(TWS().SCMAT, x.data(), narrow.data(), n, false)) << n;
    EXPECT_EQ(std::memcmp(wide.data(), narrow.data(), n * sizeof(cplx)), 0) << n;
    EXPECT_LE(worst(wide, testutil::matvec(A, x)), 1e-14) << n;
  }
}

// Rows that share no diagonal run (parts only in every other row) would pad every item: the
// product then reads the stored parts.
TEST(SCMVM, PoorlyPairedRowsAreReadAsStored) {
  const int n = 12;
  Dense A(n);
  for (int i = 0; i < n; ++i) A(i, i) = cplx(1 + i, -0.5 * i);
  for (int i = 0; i < n; i += 2) {
    for (int j = i + 1; j < n; j += 3) A(i, j) = A(j, i) = cplx(0.1 * j, 1.0 + i);
  }
  testutil::store(A);
  const auto x = random_vector(n, 5);
  std::vector<cplx> y(n);
  EXPECT_FALSE(detail::scmvm_paired(TWS().SCMAT, x.data(), y.data(), n, true));
  SCMVM(TWS().SCMAT, x.data(), y.data(), n);
  EXPECT_LE(worst(y, testutil::matvec(A, x)), 1e-14);
}

// The copy follows the stored parts: a new matrix of the same dimension, one part changed
// through its accessor, and a product of a leading block (another dimension) after the full
// one each give the product of what is stored at the time.
TEST(SCMVM, ProductFollowsChangesOfTheStoredParts) {
  const int n = 10;
  std::vector<cplx> y(n);
  testutil::store(testutil::sle_like(n, 31, 1.0));
  auto x = random_vector(n, 32);
  SCMVM(TWS().SCMAT, x.data(), y.data(), n);
  EXPECT_LE(worst(y, testutil::matvec(testutil::from_scmat(n), x)), 1e-14);

  testutil::store(testutil::sle_like(n, 33, 1.0));
  SCMVM(TWS().SCMAT, x.data(), y.data(), n);
  EXPECT_LE(worst(y, testutil::matvec(testutil::from_scmat(n), x)), 1e-14);

  ScmatRecord& m = TWS().SCMAT;
  m.zmat(1) += 5.0;
  m.zmat(m.mxel()) -= 3.0;
  SCMVM(TWS().SCMAT, x.data(), y.data(), n);
  EXPECT_LE(worst(y, testutil::matvec(testutil::from_scmat(n), x)), 1e-14);

  // Rows 1..4 of a matrix whose parts stay within the first four columns there.
  Dense B(n);
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      const bool block = (i < 4) == (j < 4);
      B(i, j) = B(j, i) = block ? cplx(0.3 * (i + 1), 1.0 / (1 + i + j)) : cplx(0, 0);
    }
  }
  testutil::store(B);
  SCMVM(TWS().SCMAT, x.data(), y.data(), n);
  std::vector<cplx> y4(4), x4(x.begin(), x.begin() + 4);
  SCMVM(TWS().SCMAT, x4.data(), y4.data(), 4);
  Dense B4(4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) B4(i, j) = B(i, j);
  EXPECT_LE(worst(y4, testutil::matvec(B4, x4)), 1e-14);
  SCMVM(TWS().SCMAT, x.data(), y.data(), n);
  EXPECT_LE(worst(y, testutil::matvec(B, x)), 1e-14);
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
