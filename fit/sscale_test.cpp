// The scale fit and its QR helpers against dense normal-equation solves, the active-set
// non-negativity, held sites, the column exchange and the sub-point interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "fit/lmkivo.h"
#include "fit/sshift.h"

namespace fit {
namespace {

constexpr int kLd = 64;

// Dense least squares by the normal equations (Gaussian elimination, small systems).
std::vector<double> dense_lsq(const std::vector<std::vector<double>>& cols,
                              const std::vector<double>& y) {
  const int q = static_cast<int>(cols.size());
  std::vector<double> g(q * q), b(q);
  for (int i = 0; i < q; ++i) {
    for (int j = 0; j < q; ++j)
      for (std::size_t k = 0; k < y.size(); ++k) g[i * q + j] += cols[i][k] * cols[j][k];
    for (std::size_t k = 0; k < y.size(); ++k) b[i] += cols[i][k] * y[k];
  }
  for (int p = 0; p < q; ++p)
    for (int i = p + 1; i < q; ++i) {
      const double f = g[i * q + p] / g[p * q + p];
      for (int j = p; j < q; ++j) g[i * q + j] -= f * g[p * q + j];
      b[i] -= f * b[p];
    }
  std::vector<double> x(q);
  for (int i = q - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < q; ++j) s -= g[i * q + j] * x[j];
    x[i] = s / g[i * q + i];
  }
  return x;
}

// Site spectra on n points: a Gaussian derivative line at centre c with width w.
std::vector<double> line(int n, double c, double w) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) {
    const double u = (i + 1 - c) / w;
    v[i] = -u * std::exp(-0.5 * u * u);
  }
  return v;
}

struct ScaleCase {
  int n = 40;
  std::vector<std::vector<double>> sites;
  std::vector<double> data;
  std::vector<double> spectr, a, b, fvec;
  double sfac[3] = {0, 0, 0};
  int scauto[3] = {1, 1, 1};

  void combine(const std::vector<double>& f) {
    data.assign(n, 0.0);
    for (std::size_t s = 0; s < sites.size(); ++s)
      for (int i = 0; i < n; ++i) data[i] += f[s] * sites[s][i];
  }
  void run(int noneg, double ctol = 1e-3) {
    const int ns = static_cast<int>(sites.size());
    spectr.assign(kLd * 3, 0.0);
    for (int s = 0; s < ns; ++s)
      for (int i = 0; i < n; ++i) spectr[i + kLd * s] = sites[s][i];
    a.assign(kLd * 3, 0.0);
    b.assign(n, 0.0);
    fvec.assign(n, 0.0);
    SSCALE(data.data(), spectr.data(), a.data(), kLd, b.data(), ns, n, ctol, noneg, scauto, sfac,
           fvec.data());
  }
};

TEST(Sscale, MatchesDenseLeastSquares) {
  ScaleCase c;
  c.sites = {line(40, 15, 4), line(40, 22, 5), line(40, 18, 9)};
  c.data.resize(40);
  for (int i = 0; i < 40; ++i)
    c.data[i] =
        0.8 * c.sites[0][i] + 1.7 * c.sites[1][i] + 0.3 * c.sites[2][i] + 0.05 * std::sin(1.7 * i);
  c.run(0);
  const std::vector<double> want = dense_lsq(c.sites, c.data);
  for (int s = 0; s < 3; ++s) EXPECT_NEAR(c.sfac[s], want[s], 1e-10) << s;
  for (int i = 0; i < 40; ++i) {
    double calc = 0.0;
    for (int s = 0; s < 3; ++s) calc += want[s] * c.sites[s][i];
    EXPECT_NEAR(c.fvec[i], c.data[i] - calc, 1e-10);
  }
}

TEST(Sscale, OneFreeSiteGetsZeroInsteadOfANegativeFactorUnderNoneg) {
  // The least-squares factor is -0.6: NEG keeps it, NONEG holds the site at zero and leaves
  // the whole data as the residual.
  for (int noneg : {0, 1}) {
    SCOPED_TRACE(noneg);
    ScaleCase c;
    c.sites = {line(40, 20, 4)};
    c.combine({-0.6});
    c.sfac[0] = 5.0;
    c.run(noneg);
    if (noneg) {
      EXPECT_EQ(c.sfac[0], 0.0);
      for (int i = 0; i < 40; ++i) EXPECT_EQ(c.fvec[i], c.data[i]);
    } else {
      EXPECT_NEAR(c.sfac[0], -0.6, 1e-12);
    }
  }
  // A held site beside the free one: the free factor is fitted to what the held one leaves.
  ScaleCase h;
  h.sites = {line(40, 12, 3), line(40, 28, 3)};
  h.combine({1.0, -0.4});
  h.sfac[0] = 1.0;
  h.scauto[0] = 0;
  h.run(1);
  EXPECT_EQ(h.sfac[0], 1.0);
  EXPECT_EQ(h.sfac[1], 0.0);
}

TEST(Sscale, HeldSitesAreSubtracted) {
  ScaleCase c;
  c.sites = {line(40, 15, 4), line(40, 24, 4)};
  c.combine({0.7, 1.9});
  c.sfac[0] = 0.7;
  c.scauto[0] = 0;
  c.run(1);
  EXPECT_EQ(c.sfac[0], 0.7);
  EXPECT_NEAR(c.sfac[1], 1.9, 1e-12);
  for (double v : c.fvec) EXPECT_NEAR(v, 0.0, 1e-12);

  // Every site held: fvec is data minus the held contributions, no factor changes.
  ScaleCase h;
  h.sites = {line(40, 15, 4), line(40, 24, 4)};
  h.combine({0.7, 1.9});
  h.sfac[0] = 0.5;
  h.sfac[1] = 2.0;
  h.scauto[0] = h.scauto[1] = 0;
  h.run(1);
  EXPECT_EQ(h.sfac[0], 0.5);
  EXPECT_EQ(h.sfac[1], 2.0);
  for (int i = 0; i < 40; ++i)
    EXPECT_NEAR(h.fvec[i], h.data[i] - 0.5 * h.sites[0][i] - 2.0 * h.sites[1][i], 1e-14);
}

TEST(Sscale, IdenticalSpectraHaveRankOne) {
  ScaleCase c;
  c.sites = {line(40, 20, 4), line(40, 20, 4)};
  c.combine({1.0, 2.0});
  c.run(0);
  // One of the two carries the whole intensity, the other gets 0.
  EXPECT_NEAR(c.sfac[0] + c.sfac[1], 3.0, 1e-10);
  EXPECT_TRUE(c.sfac[0] == 0.0 || c.sfac[1] == 0.0);
}

TEST(Sscale, NonegRemovesTheMostNegativeSiteFirst) {
  // Unconstrained factors (0.5, -0.2, -0.4). Site 3 is an inverted copy of site 2 shifted by
  // a point, so once site 3 (the most negative) is gone site 2 takes its intensity with a
  // positive factor: the result is (a, b > 0, 0). Removing site 2 first would have left site
  // 3 with a negative factor.
  ScaleCase c;
  std::vector<double> s3 = line(40, 25, 5);
  for (double& v : s3) v = -v;
  c.sites = {line(40, 14, 4), line(40, 24, 5), s3};
  c.combine({0.5, -0.2, -0.4});
  c.run(0);
  ASSERT_NEAR(c.sfac[0], 0.5, 1e-10);
  ASSERT_NEAR(c.sfac[1], -0.2, 1e-10);
  ASSERT_NEAR(c.sfac[2], -0.4, 1e-10);

  const std::vector<double> two = dense_lsq({c.sites[0], c.sites[1]}, c.data);
  ASSERT_GT(two[1], 0.0);
  const std::vector<double> other = dense_lsq({c.sites[0], c.sites[2]}, c.data);
  ASSERT_LT(other[1], 0.0);

  c.run(1);
  EXPECT_NEAR(c.sfac[0], two[0], 1e-10);
  EXPECT_NEAR(c.sfac[1], two[1], 1e-10);
  EXPECT_EQ(c.sfac[2], 0.0);
}

TEST(Sscale, NonegContinuesDownToTheLastSite) {
  // Factors (1, -0.5, -0.3) of three well separated lines: both negative sites leave, the
  // last one is refitted alone.
  ScaleCase c;
  c.sites = {line(40, 8, 2), line(40, 20, 2), line(40, 32, 2)};
  c.combine({1.0, -0.5, -0.3});
  c.run(1);
  const std::vector<double> one = dense_lsq({c.sites[0]}, c.data);
  EXPECT_NEAR(c.sfac[0], one[0], 1e-10);
  EXPECT_EQ(c.sfac[1], 0.0);
  EXPECT_EQ(c.sfac[2], 0.0);

  // Every factor negative: the last site leaves the active set too and the data are the
  // residual.
  ScaleCase all;
  all.sites = {line(40, 8, 2), line(40, 20, 2), line(40, 32, 2)};
  all.combine({-1.0, -0.5, -0.3});
  all.run(1);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(all.sfac[s], 0.0) << s;
  for (int i = 0; i < 40; ++i) EXPECT_NEAR(all.fvec[i], all.data[i], 1e-15);
}

TEST(QrHelpers, QtbvecAndRsolveSolveThePivotedProblem) {
  const int m = 7, n = 3;
  std::vector<double> a(m * n), y(m);
  std::vector<std::vector<double>> cols(n, std::vector<double>(m));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) cols[j][i] = a[i + m * j] = std::cos(1.3 * i * (j + 1) + j);
  for (int i = 0; i < m; ++i) y[i] = std::sin(0.7 * i);
  int ipvt[n];
  double rdiag[n], acnorm[n], wa[n], qraux[n], qty[m], x[n];
  QRFAC(m, n, a.data(), m, true, ipvt, n, rdiag, acnorm, wa);
  for (int j = 0; j < n; ++j) {
    qraux[j] = a[j + m * j];
    a[j + m * j] = rdiag[j];
  }
  QTBVEC(m, n, a.data(), m, qraux, y.data(), qty);
  double ny = 0, nq = 0;
  for (int i = 0; i < m; ++i) {
    ny += y[i] * y[i];
    nq += qty[i] * qty[i];
  }
  EXPECT_NEAR(ny, nq, 1e-12);  // Q is orthogonal
  RSOLVE(m, n, a.data(), m, qraux, qty, x, false, nullptr);
  UNPIVOT(n, ipvt, x);
  const std::vector<double> want = dense_lsq(cols, y);
  for (int j = 0; j < n; ++j) EXPECT_NEAR(x[j], want[j], 1e-10);
}

TEST(QrHelpers, RsolveStopsAtAZeroDiagonal) {
  // R = [[2, 1], [0, 0]]: x(2) keeps its transformed value, x(1) is untouched as well.
  double r[4] = {2, 0, 1, 0}, qty[2] = {4, 3}, x[2] = {0, 0};
  RSOLVE(2, 2, r, 2, nullptr, qty, x, false, nullptr);
  EXPECT_EQ(x[0], 4.0);
  EXPECT_EQ(x[1], 3.0);
}

TEST(QrHelpers, UnpivotFollowsEveryCycle) {
  const std::vector<std::vector<int>> perms = {
      {1, 2, 3}, {2, 1, 3}, {3, 1, 2}, {2, 3, 1}, {3, 2, 1}};
  for (auto p : perms) {
    double x[3] = {10, 20, 30};
    std::vector<int> orig = p;
    UNPIVOT(3, p.data(), x);
    EXPECT_EQ(p, orig);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(x[orig[j] - 1], 10.0 * (j + 1));
  }
}

TEST(Dchex, ExchangesColumnsAndKeepsTheFactor) {
  // A 4 x 4 upper triangular R and z = Q^T b: after the exchange R'^T R' is the Gram matrix of
  // the permuted columns and the solution of R' x' = z' is the permuted solution.
  for (int job : {2, 1}) {
    SCOPED_TRACE(job);
    const int p = 4, k = 2, l = 4;
    double r[16] = {}, z[4] = {1.0, -2.0, 0.5, 3.0};
    for (int j = 1; j <= p; ++j)
      for (int i = 1; i <= j; ++i) r[(i - 1) + p * (j - 1)] = 1.0 + i + 0.3 * j * j - 0.1 * i * j;
    double r0[16];
    std::copy(r, r + 16, r0);
    double z0[4];
    std::copy(z, z + 4, z0);
    double s[4], c[4];
    DCHEX(r, p, p, k, l, z, p, 1, s, c, job);
    // New column order: job 2 (1, 3, 4, 2); job 1 (1, 4, 2, 3).
    const int order2[4] = {1, 3, 4, 2}, order1[4] = {1, 4, 2, 3};
    const int* order = job == 2 ? order2 : order1;
    for (int i = 2; i <= p; ++i)
      for (int j = 1; j < i; ++j) EXPECT_EQ(r[(i - 1) + p * (j - 1)], 0.0) << i << "," << j;
    for (int a = 1; a <= p; ++a)
      for (int b = 1; b <= p; ++b) {
        double g1 = 0, g0 = 0;
        for (int i = 1; i <= p; ++i) {
          g1 += r[(i - 1) + p * (a - 1)] * r[(i - 1) + p * (b - 1)];
          g0 += r0[(i - 1) + p * (order[a - 1] - 1)] * r0[(i - 1) + p * (order[b - 1] - 1)];
        }
        EXPECT_NEAR(g1, g0, 1e-10) << a << "," << b;
      }
    double x0[4], x1[4];
    RSOLVE(p, p, r0, p, nullptr, z0, x0, false, nullptr);
    RSOLVE(p, p, r, p, nullptr, z, x1, false, nullptr);
    for (int j = 0; j < p; ++j) EXPECT_NEAR(x1[j], x0[order[j] - 1], 1e-10);
  }
}

// Stationary point of the quartic through five values, found independently by bisection on
// the derivative of the Lagrange polynomial.
double quartic_extremum(const double* y) {
  auto deriv = [&](double t) {
    const double h = 1e-6;
    auto q = [&](double u) {
      double s = 0.0;
      for (int i = 0; i < 5; ++i) {
        double li = 1.0;
        for (int j = 0; j < 5; ++j)
          if (j != i) li *= (u - (j - 2)) / ((i - 2) - (j - 2));
        s += y[i] * li;
      }
      return s;
    };
    return (q(t + h) - q(t - h)) / (2 * h);
  };
  double a = -1.0, b = 1.0;
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (a + b);
    if ((deriv(a) > 0) == (deriv(mid) > 0))
      a = mid;
    else
      b = mid;
  }
  return 0.5 * (a + b);
}

TEST(Lgrint, FindsTheStationaryPoint) {
  struct Case {
    const char* name;
    double y[5];
  };
  std::vector<Case> cases;
  // A parabola: exact (the derivative is linear).
  Case par{"parabola", {}};
  for (int i = 0; i < 5; ++i) par.y[i] = 3.0 - (i - 2 - 0.37) * (i - 2 - 0.37);
  cases.push_back(par);
  // Peaks sampled from smooth curves.
  for (double t0 : {0.0, 0.25, -0.6, 0.9}) {
    Case g{"gaussian", {}};
    for (int i = 0; i < 5; ++i) g.y[i] = std::exp(-0.3 * (i - 2 - t0) * (i - 2 - t0));
    cases.push_back(g);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::complex<double> t;
    LGRINT(t, c.y);
    EXPECT_NEAR(t.real(), quartic_extremum(c.y), 1e-6);
  }
  std::complex<double> t;
  LGRINT(t, cases[0].y);
  EXPECT_NEAR(t.real(), 0.37, 1e-12);
}

}  // namespace
}  // namespace fit
