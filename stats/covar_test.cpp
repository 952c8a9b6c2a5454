#include "stats/covar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fit/lmkivo.h"

namespace {

// Inverse of a small symmetric positive definite matrix by Gauss-Jordan elimination with
// partial pivoting: the reference covariance (J^T J)^-1, formed without any QR factor.
std::vector<double> inverse(std::vector<double> a, int n) {
  std::vector<double> inv(n * n, 0.0);
  for (int i = 0; i < n; ++i) inv[i * n + i] = 1.0;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
    for (int k = 0; k < n; ++k) {
      std::swap(a[c * n + k], a[p * n + k]);
      std::swap(inv[c * n + k], inv[p * n + k]);
    }
    const double d = a[c * n + c];
    for (int k = 0; k < n; ++k) {
      a[c * n + k] /= d;
      inv[c * n + k] /= d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r * n + c];
      for (int k = 0; k < n; ++k) {
        a[r * n + k] -= f * a[c * n + k];
        inv[r * n + k] -= f * inv[c * n + k];
      }
    }
  }
  return inv;
}

// J^T J of the columns `cols` of the m x n column-major matrix j.
std::vector<double> normal_matrix(const std::vector<double>& j, int m,
                                  const std::vector<int>& cols) {
  const int n = static_cast<int>(cols.size());
  std::vector<double> a(n * n, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < m; ++r) a[p * n + q] += j[r + m * cols[p]] * j[r + m * cols[q]];
  return a;
}

// The engine's factorisation: pivoted Householder QR with R's diagonal put back on fjac's.
void factor(std::vector<double>& a, int m, int n, std::vector<int>& ipvt) {
  std::vector<double> rdiag(n), acnorm(n), wa(n);
  ipvt.assign(n, 0);
  fit::QRFAC(m, n, a.data(), m, true, ipvt.data(), n, rdiag.data(), acnorm.data(), wa.data());
  for (int j = 0; j < n; ++j) a[j + m * j] = rdiag[j];
}

TEST(Covar, HandFactorWithPermutation) {
  // R = [[2, 1], [0, 4]] of J P with P exchanging the two columns: the covariance in the
  // permuted order is (R^T R)^-1 = [[17, -2], [-2, 4]] / 64.
  double r[4] = {2.0, 0.0, 1.0, 4.0};
  const int ipvt[2] = {2, 1};
  double wa[2];
  stats::COVAR(2, r, 2, ipvt, 1e-8, wa);
  EXPECT_NEAR(r[0], 4.0 / 64, 1e-15);
  EXPECT_NEAR(r[3], 17.0 / 64, 1e-15);
  EXPECT_NEAR(r[1], -2.0 / 64, 1e-15);
  EXPECT_NEAR(r[2], -2.0 / 64, 1e-15);
}

TEST(Covar, FullRankMatchesNormalEquations) {
  const int m = 12, n = 4, ld = 16;  // leading dimension larger than m, as in the fit
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> j(m * n);
  for (double& v : j) v = u(gen);
  for (int r = 0; r < m; ++r) j[r + m * 2] *= 30.0;  // columns of very different size
  std::vector<double> a(ld * n, 0.0);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < m; ++r) a[r + ld * c] = j[r + m * c];
  std::vector<double> rdiag(n), acnorm(n), wa(n);
  std::vector<int> ipvt(n);
  fit::QRFAC(m, n, a.data(), ld, true, ipvt.data(), n, rdiag.data(), acnorm.data(), wa.data());
  for (int c = 0; c < n; ++c) a[c + ld * c] = rdiag[c];
  bool permuted = false;
  for (int c = 0; c < n; ++c) permuted |= ipvt[c] != c + 1;
  EXPECT_TRUE(permuted) << "the test should exercise the permutation";

  stats::COVAR(n, a.data(), ld, ipvt.data(), 1e-8, wa.data());
  const std::vector<double> ref = inverse(normal_matrix(j, m, {0, 1, 2, 3}), n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      EXPECT_NEAR(a[p + ld * q], ref[p * n + q], 1e-12 * std::fabs(ref[p * n + p]) + 1e-15)
          << "(" << p + 1 << "," << q + 1 << ")";
}

TEST(Covar, RankDeficientColumnGetsZeroVariance) {
  // Column 4 = column 1 + 2 column 2: the rank is 3; the column pivoted last gets zero
  // variance and covariances, the others the covariance of the problem without it.
  const int m = 10, n = 4;
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> j(m * n);
  for (int r = 0; r < m; ++r) {
    j[r] = u(gen);
    j[r + m] = u(gen);
    j[r + 2 * m] = u(gen);
    j[r + 3 * m] = j[r] + 2.0 * j[r + m];
  }
  std::vector<double> a = j;
  std::vector<int> ipvt;
  factor(a, m, n, ipvt);
  std::vector<double> wa(n);
  stats::COVAR(n, a.data(), m, ipvt.data(), 1e-8, wa.data());

  const int dropped = ipvt[n - 1] - 1;
  std::vector<int> kept;
  for (int c = 0; c < n; ++c)
    if (c != dropped) kept.push_back(c);
  const std::vector<double> ref = inverse(normal_matrix(j, m, kept), n - 1);
  for (int q = 0; q < n; ++q) {
    EXPECT_EQ(a[dropped + m * q], 0.0);
    EXPECT_EQ(a[q + m * dropped], 0.0);
  }
  for (int p = 0; p < n - 1; ++p)
    for (int q = 0; q < n - 1; ++q)
      EXPECT_NEAR(a[kept[p] + m * kept[q]], ref[p * (n - 1) + q], 1e-9 * ref[p * (n - 1) + p]);
}

TEST(Covar, DroppedColumnsLeaveTheLaterOnesTheirCovariance) {
  // As in a fit: the first three columns are pivoted, the last (a scale factor) is not. A
  // column that vanishes (a line width held at zero, where the derivative is zero) or that
  // equals another is pivoted to the end of the pivoted block, before the scale column; the
  // scale column and the others keep the covariance of the problem without it.
  struct Case {
    const char* what;
    int bad;                          // 0-based column made deficient
    double (*make)(double c0, double c1);  // its value from columns 0 and 1
  };
  const Case cases[] = {
      {"zero column", 1, [](double, double) { return 0.0; }},
      {"multiple of column 0", 2, [](double c0, double) { return 0.2 * c0; }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    const int m = 14, n = 4, npiv = 3;
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> j(m * n);
    for (double& v : j) v = u(gen);
    for (int r = 0; r < m; ++r) j[r + m * cs.bad] = cs.make(j[r], j[r + m]);
    std::vector<double> a = j;
    std::vector<double> rdiag(n), acnorm(n), wa(n);
    std::vector<int> ipvt(n);
    fit::QRFAC(m, n, a.data(), m, true, ipvt.data(), npiv, rdiag.data(), acnorm.data(),
               wa.data());
    for (int c = 0; c < n; ++c) a[c + m * c] = rdiag[c];
    ASSERT_EQ(ipvt[npiv - 1], cs.bad + 1) << "the deficient column should be pivoted last";
    ASSERT_EQ(ipvt[n - 1], n);
    stats::COVAR(n, a.data(), m, ipvt.data(), 1e-8, wa.data());

    std::vector<int> kept;
    for (int c = 0; c < n; ++c)
      if (c != cs.bad) kept.push_back(c);
    const std::vector<double> ref = inverse(normal_matrix(j, m, kept), n - 1);
    for (int q = 0; q < n; ++q) {
      EXPECT_EQ(a[cs.bad + m * q], 0.0);
      EXPECT_EQ(a[q + m * cs.bad], 0.0);
    }
    for (int p = 0; p < n - 1; ++p)
      for (int q = 0; q < n - 1; ++q)
        EXPECT_NEAR(a[kept[p] + m * kept[q]], ref[p * (n - 1) + q],
                    1e-9 * std::fabs(ref[p * (n - 1) + p]))
            << "(" << kept[p] + 1 << "," << kept[q] + 1 << ")";
  }
}

TEST(Covar, ZeroFactorAndBadPermutation) {
  // A factor of zeros has rank 0: everything 0. A permutation that is not one (as left in a
  // record never factored) leaves the matrix alone instead of writing outside it.
  double r[9] = {};
  const int ident[3] = {1, 2, 3};
  double wa[3];
  stats::COVAR(3, r, 3, ident, 1e-8, wa);
  for (double v : r) EXPECT_EQ(v, 0.0);
  double s[4] = {2.0, 0.0, 1.0, 4.0};
  const int zeros[2] = {0, 0}, twice[2] = {1, 1};
  stats::COVAR(2, s, 2, zeros, 1e-8, wa);
  stats::COVAR(2, s, 2, twice, 1e-8, wa);
  EXPECT_EQ(s[0], 2.0);
  EXPECT_EQ(s[2], 1.0);
  EXPECT_FALSE(stats::valid_permutation(2, zeros));
  EXPECT_TRUE(stats::valid_permutation(3, ident));
}

}  // namespace
