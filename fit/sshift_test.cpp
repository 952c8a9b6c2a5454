// The shift fit recovers known sub-point shifts and the scale factors of the sites, keeps the
// factors non-negative, and survives degenerate windows and empty spectra.
#include "fit/sshift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace fit {
namespace {

constexpr int kLd = 2048;

// First-derivative Gaussian line (absorption derivative) centred at c (1-based points).
double dline(double i, double c, double w) {
  const double u = (i - c) / w;
  return -u * std::exp(-0.5 * u * u);
}

struct ShiftCase {
  int npts = 128, nft = 128, ideriv = 1, noneg = 1;
  double srange = 0.5, ctol = 1e-3;
  std::vector<double> data, spectr = std::vector<double>(kLd * 3, 0.0);
  std::vector<double> pdata = std::vector<double>(kLd), psite = std::vector<double>(kLd),
                      c = std::vector<double>(kLd * 3), scratch = std::vector<double>(8192);
  double sfac[3] = {0, 0, 0};
  int nsite = 1;

  // One site, the line at point 60 of width 6; the data that line at centre c times scale.
  void lone_site(double scale, double c) {
    data.resize(npts);
    for (int i = 1; i <= npts; ++i) {
      spectr[i - 1] = dline(i, 60.0, 6.0);
      data[i - 1] = scale * dline(i, c, 6.0);
    }
  }

  double run() {
    return SSHIFT(data.data(), spectr.data(), kLd, nsite, npts, nft, ideriv, srange, ctol, noneg,
                  pdata.data(), psite.data(), c.data(), scratch.data(), sfac);
  }
};

TEST(Sshift, RecoversASubPointShiftAndTheScale) {
  for (double shift : {1.37, -2.6, 0.0, 7.25}) {
    SCOPED_TRACE(shift);
    ShiftCase k;
    k.lone_site(1.5, 60.0 + shift);
    const double s = k.run();
    EXPECT_NEAR(s, shift, 0.02);
    EXPECT_NEAR(k.sfac[0], 1.5, 0.01);
  }
}

TEST(Sshift, TwoSitesShiftedTogether) {
  ShiftCase k;
  k.nsite = 2;
  k.npts = 200;
  k.nft = 256;
  k.data.resize(k.npts);
  const double shift = 1.37;
  for (int i = 1; i <= k.npts; ++i) {
    k.spectr[i - 1] = dline(i, 80.0, 5.0);
    k.spectr[kLd + i - 1] = dline(i, 110.0, 9.0);
    k.data[i - 1] = 0.8 * dline(i, 80.0 + shift, 5.0) + 2.2 * dline(i, 110.0 + shift, 9.0);
  }
  EXPECT_NEAR(k.run(), shift, 0.02);
  EXPECT_NEAR(k.sfac[0], 0.8, 0.01);
  EXPECT_NEAR(k.sfac[1], 2.2, 0.02);
}

TEST(Sshift, NonegDropsANegativeSite) {
  // Site 2 enters the data with a negative weight: with NONEG it leaves the active set and
  // gets 0; with NEG it keeps its negative factor.
  for (int noneg : {1, 0}) {
    SCOPED_TRACE(noneg);
    ShiftCase k;
    k.nsite = 2;
    k.noneg = noneg;
    k.data.resize(k.npts);
    for (int i = 1; i <= k.npts; ++i) {
      k.spectr[i - 1] = dline(i, 50.0, 5.0);
      k.spectr[kLd + i - 1] = dline(i, 80.0, 5.0);
      k.data[i - 1] = 1.0 * dline(i, 51.0, 5.0) - 0.5 * dline(i, 81.0, 5.0);
    }
    const double s = k.run();
    EXPECT_NEAR(s, 1.0, 0.05);
    EXPECT_NEAR(k.sfac[0], 1.0, 0.01);
    if (noneg)
      EXPECT_EQ(k.sfac[1], 0.0);
    else
      EXPECT_NEAR(k.sfac[1], -0.5, 0.01);
  }
}

TEST(Sshift, NonegKeepsTheFactorOfALoneSitePositive) {
  // Data an inverted copy of the site shifted by 2.3 points. NEG finds that shift with the
  // factor -1.5. NONEG takes the lag whose correlation is largest among the positive ones,
  // found here by a direct scan of the integer lags, with the factor of that lag.
  for (int noneg : {0, 1}) {
    SCOPED_TRACE(noneg);
    ShiftCase k;
    k.noneg = noneg;
    k.lone_site(-1.5, 62.3);
    const double s = k.run();
    if (!noneg) {
      EXPECT_NEAR(s, 2.3, 0.02);
      EXPECT_NEAR(k.sfac[0], -1.5, 0.01);
      continue;
    }
    int best = 0;
    double cbest = 0.0, gbest = 0.0;
    for (int lag = -40; lag <= 40; ++lag) {
      double c = 0.0, g = 0.0;
      for (int i = 1; i <= k.npts; ++i) {
        const double site = dline(i - lag, 60.0, 6.0);
        c += k.data[i - 1] * site;
        g += site * site;
      }
      if (c > cbest) {
        cbest = c;
        gbest = g;
        best = lag;
      }
    }
    ASSERT_GT(cbest, 0.0);
    EXPECT_NEAR(s, best, 1.0);
    EXPECT_GT(k.sfac[0], 0.0);
    EXPECT_NEAR(k.sfac[0], cbest / gbest, 0.1 * cbest / gbest);
  }
  // Absorption lines, site positive and data negative: every lag anticorrelates, so no
  // positive factor exists and the site is held at zero.
  ShiftCase a;
  a.ideriv = 0;
  a.data.resize(a.npts);
  for (int i = 1; i <= a.npts; ++i) {
    const double u = (i - 60.0) / 6.0, v = (i - 61.0) / 6.0;
    a.spectr[i - 1] = std::exp(-0.5 * u * u);
    a.data[i - 1] = -std::exp(-0.5 * v * v);
  }
  a.sfac[0] = 3.0;
  EXPECT_TRUE(std::isfinite(a.run()));
  EXPECT_EQ(a.sfac[0], 0.0);
}

TEST(Sshift, NarrowOrEmptyWindowsAreSafe) {
  // srange 0 leaves a window of one lag; it is widened to five points around it.
  for (double srange : {0.0, 0.01, 1.0}) {
    SCOPED_TRACE(srange);
    ShiftCase k;
    k.srange = srange;
    k.lone_site(1.0, 60.5);
    const double s = k.run();
    EXPECT_NEAR(s, 0.5, 0.05);
  }
  // Very short spectra: fewer than five points, no interpolation, no out-of-range access.
  for (int n : {2, 3, 4, 5}) {
    SCOPED_TRACE(n);
    ShiftCase k;
    k.npts = n;
    k.nft = n <= 2 ? 2 : (n <= 4 ? 4 : 8);
    k.data.assign(n, 1.0);
    for (int i = 0; i < n; ++i) k.spectr[i] = 1.0 + i;
    const double s = k.run();
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_LE(std::fabs(s), n);
  }
}

TEST(Sshift, ZeroSiteSpectraGiveZeroFactorsAndTheFirstLag) {
  ShiftCase k;
  k.nsite = 2;
  k.data.resize(k.npts);
  for (int i = 1; i <= k.npts; ++i) k.data[i - 1] = dline(i, 60.0, 6.0);
  k.sfac[0] = k.sfac[1] = 7.0;
  const double s = k.run();
  EXPECT_EQ(k.sfac[0], 0.0);
  EXPECT_EQ(k.sfac[1], 0.0);
  // Every lag explains nothing, so the first lag of the window stands: the moment estimate is
  // d0 = 60 (data) - 0 (empty sites), h = 64, lo = trunc(60 - 64) + 64 = 60, shift = lo - h - 1.
  EXPECT_EQ(s, 60 - 64 - 1);
}

}  // namespace
}  // namespace fit
