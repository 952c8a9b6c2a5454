#include "kernel/eprls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/eprprm.h"
#include "kernel/kivotxt.h"
#include "kernel/lcheck.h"
#include "kernel/stdio.h"
#include "kernel/tensor.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

constexpr int kPoints = 128;

// A nitroxide in slow motion with a small basis; parameters in table positions.
struct Site {
  EprPrm p;
  Site() {
    p.b0 = 3400;
    p.gxx = 2.0089, p.gyy = 2.0061, p.gzz = 2.0027, p.igform = kCartesian;
    p.axx = 6, p.ayy = 6, p.azz = 36, p.iaform = kCartesian, p.in2 = 2;
    p.rx = p.ry = p.rz = 7.5, p.irform = kCartesian;
    p.lemx = 6, p.lomx = 5, p.kmx = 2, p.mmx = 2, p.ipnmx = 2;
    p.nstep = 0, p.cgtol = 1e-5, p.shiftr = 1.0;
    p.nfield = kPoints, p.range = 120, p.fieldi = 3400 - 60, p.dfld = 120.0 / (kPoints - 1);
    p.ideriv = 1, p.lb = 0.3, p.nort = 1;
  }
  void reals(double* f) const {
    int i[NIPRM];
    p.store(f, i);
  }
};

class EprlsTest : public ::testing::Test {
 protected:
  // MOMDLS of the site with the given code into spectrum; returns ierr.
  int momd(const Site& s, int code, std::vector<double>& spectrum, int& ntd) {
    double f[NFPRM];
    int i[NIPRM];
    s.p.store(f, i);
    spectrum.assign(s.p.nfield, 0.0);
    work.assign(s.p.nfield, 0.0);
    int ierr = -1;
    int nft = 2;
    while (nft < s.p.nfield) nft *= 2;
    MOMDLS(TWS(), f, i, code, alpha, beta, View1<const BasisElement>(), spectrum.data(),
           work.data(), nft, ntd, ierr);
    return ierr;
  }
  // One EPRLS call on the site as the driver prepares it (LCHECK, FROZEN_CAGE).
  int single(const Site& s, std::vector<double>& spectrum, int& ntd) {
    TWS().EPRPRM = s.p;
    int ierr = LCHECK(TWS());
    FROZEN_CAGE(TWS().EPRPRM);
    spectrum.assign(kPoints, 0.0);
    EPRLS(TWS(), 111, alpha, beta, View1<const BasisElement>(), spectrum.data(), kPoints, ntd,
          ierr);
    return ierr;
  }
  static double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, std::fabs(a[k] - b[k]));
    return d;
  }
  static double peak(const std::vector<double>& a) {
    double m = 0;
    for (double v : a) m = std::max(m, std::fabs(v));
    return m;
  }
  std::vector<cplx> alpha = std::vector<cplx>(4000), beta = std::vector<cplx>(4000);
  std::vector<double> work;
};

TEST_F(EprlsTest, OneOrientationIsOneEprlsCall) {
  Site s;
  std::vector<double> a, b;
  int na = 4000, nb = 4000;
  ASSERT_EQ(momd(s, 111, a, na), 0);
  ASSERT_EQ(single(s, b, nb), 0);
  EXPECT_GT(peak(a), 0);
  EXPECT_EQ(na, nb);
  EXPECT_LE(max_difference(a, b), 1e-12 * peak(a));
  // A potential without several orientations is still one orientation at the given psi.
  s.p.c20 = 1.5, s.p.psi = 30;
  na = nb = 4000;
  ASSERT_EQ(momd(s, 111, a, na), 0);
  ASSERT_EQ(single(s, b, nb), 0);
  EXPECT_LE(max_difference(a, b), 1e-12 * peak(a));
}

// Fast motion: three hyperfine lines of equal weight at b0 + m a0 (m = -1, 0, 1; a0 = 16 G),
// and the absorption of unit area (less the Lorentzian tails beyond the sweep).
TEST_F(EprlsTest, FastMotionLimit) {
  Site s;
  s.p.rx = s.p.ry = s.p.rz = 10.5;
  s.p.lemx = 4, s.p.lomx = 3, s.p.ideriv = 0, s.p.lb = 0.5;
  s.p.nfield = 512, s.p.fieldi = 3400 - 40, s.p.dfld = 80.0 / 511;
  std::vector<double> a;
  int n = 4000;
  ASSERT_EQ(momd(s, 111, a, n), 0);
  double area = 0;
  for (double v : a) area += v * s.p.dfld;
  EXPECT_NEAR(area, 1.0, 0.03);
  for (int m = -1; m <= 1; ++m) {
    const double field = 3400 + 16.0 * m;
    const int k = static_cast<int>(std::lround((field - s.p.fieldi) / s.p.dfld));
    EXPECT_GT(a[k], a[k - 2]) << m;
    EXPECT_GT(a[k], a[k + 2]) << m;
    EXPECT_NEAR(a[k], peak(a), 0.1 * peak(a)) << m;
  }
}

TEST_F(EprlsTest, PrunedBasisHoldingEveryElementGivesTheFullSpectrum) {
  Site s;
  s.p.c20 = 1.0, s.p.psi = 25;
  std::vector<double> full, pruned;
  int n = 4000;
  ASSERT_EQ(momd(s, 111, full, n), 0);
  const std::vector<BasisElement> elems(TWS().DATA_BASIS.data(),
                                        TWS().DATA_BASIS.data() + TWS().EPRPRM.ndim);
  double f[NFPRM];
  int i[NIPRM];
  s.p.store(f, i);
  pruned.assign(kPoints, 0.0);
  work.assign(kPoints, 0.0);
  int m = 4000, ierr = -1;
  MOMDLS(TWS(), f, i, 111, alpha, beta, View1<const BasisElement>(elems.data(), elems.size()),
         pruned.data(), work.data(), kPoints, m, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(m, n);
  EXPECT_LE(max_difference(full, pruned), 1e-10 * peak(full));
}

TEST_F(EprlsTest, TwoOrientationsAverageNinetyAndZero) {
  Site s;
  s.p.c20 = 1.5, s.p.nort = 2, s.p.psi = 40;
  std::vector<double> momd2, at90, at0;
  int n = 4000;
  ASSERT_EQ(momd(s, 111, momd2, n), 0);
  Site t = s;
  t.p.nort = 1;
  t.p.psi = 90;
  int n90 = 2000, n0 = 2000;
  ASSERT_EQ(single(t, at90, n90), 0);
  t.p.psi = 0;
  ASSERT_EQ(single(t, at0, n0), 0);
  EXPECT_EQ(n, n90 + n0);
  std::vector<double> mean(kPoints);
  for (int k = 0; k < kPoints; ++k) mean[k] = 0.5 * (at90[k] + at0[k]);
  EXPECT_LE(max_difference(momd2, mean), 1e-12 * peak(mean));
  EXPECT_GT(max_difference(at90, at0), 0.05 * peak(mean));  // the tilt matters
}

TEST_F(EprlsTest, StoredMatricesServeLineShapeChanges) {
  for (int nort : {1, 3}) {
    Site s;
    s.p.c20 = 1.0, s.p.nort = nort, s.p.dc20 = 0.8, s.p.psi = 30;
    std::vector<double> first, reused, fresh;
    int n = 4000;
    ASSERT_EQ(momd(s, 111, first, n), 0);
    const int stored = n;
    s.p.lb = 0.9, s.p.phase = 10, s.p.gib0 = 1.5, s.p.gib2 = 0.7;
    ASSERT_EQ(momd(s, 0, reused, n), 0);
    EXPECT_EQ(n, stored) << "code 0 keeps the count";
    int m = 4000;
    std::vector<cplx> a0 = alpha, b0 = beta;
    ASSERT_EQ(momd(s, 111, fresh, m), 0);
    EXPECT_LE(max_difference(reused, fresh), 1e-12 * peak(fresh)) << nort;
    EXPECT_GT(max_difference(first, fresh), 0.05 * peak(fresh)) << nort;
  }
}

// Without cage functions the probe-cage coupling c20 orders the probe about the director as
// a20 does: the same spectrum to the last bit, and one that changes with the director tilt.
// (In the J = 0 basis the coupling's first-order terms vanish and the diffusion operator would
// lose the zero eigenvalue of its equilibrium.) With cage functions the coupling stays one.
TEST_F(EprlsTest, CouplingWithoutCageFunctionsOrdersTheProbeAboutTheDirector) {
  Site c, a;
  c.p.c20 = 2.0;
  a.p.a20 = 2.0;
  std::vector<double> sc, sa, sc90;
  int nc = 4000, na = 4000, n90 = 4000;
  ASSERT_EQ(momd(c, 111, sc, nc), 0);
  ASSERT_EQ(momd(a, 111, sa, na), 0);
  EXPECT_EQ(sc, sa);
  c.p.psi = 90;
  ASSERT_EQ(momd(c, 111, sc90, n90), 0);
  EXPECT_GT(max_difference(sc, sc90), 0.1 * peak(sc));
  c.p.psi = 0;
  c.p.jmx = 2, c.p.nmx = 2;
  nc = 4000;
  ASSERT_LT(momd(c, 111, sc, nc), 16);  // a warning at most
  EXPECT_GT(max_difference(sc, sa), 0.01 * peak(sa));
}

TEST_F(EprlsTest, MomdSumConverges) {
  Site s;
  s.p.c20 = 2.0, s.p.dc20 = 1.0, s.p.psi = 20, s.p.nstep = 60;
  s.p.lemx = 4, s.p.lomx = 3;
  std::vector<double> prev, cur;
  double last = 1e300, ratio = 0;
  for (int nort : {3, 5, 9, 17}) {
    s.p.nort = nort;
    int n = 4000;
    ASSERT_EQ(momd(s, 111, cur, n), 0) << nort;
    EXPECT_LE(n, nort * 60);
    if (!prev.empty()) {
      const double d = max_difference(cur, prev) / peak(cur);
      EXPECT_LT(d, last) << nort;
      ratio = last / d;
      last = d;
    }
    prev = cur;
  }
  // The trapezoid rule is of second order: halving the step (9 -> 17 orientations) shrinks the
  // change about fourfold once the sum is converging.
  EXPECT_GT(ratio, 3.0);
  EXPECT_LT(last, 0.05);
}

// The n-point rule on [0, 1] integrates x^d exactly up to d = 2n - 1 (not d = 2n), with
// ascending nodes inside the interval and positive weights.
TEST(Gauleg, ExactToDegreeTwoNMinusOne) {
  for (int n : {1, 2, 5, 12, 40}) {
    SCOPED_TRACE(n);
    double last = 0.0;
    for (int k = 1; k <= n; ++k) {
      double x = 0, w = 0;
      GAULEG(n, k, x, w);
      EXPECT_GT(x, last);
      EXPECT_LT(x, 1.0);
      EXPECT_GT(w, 0.0);
      last = x;
    }
    for (int d = 0; d <= 2 * n; ++d) {
      double sum = 0.0;
      for (int k = 1; k <= n; ++k) {
        double x = 0, w = 0;
        GAULEG(n, k, x, w);
        sum += w * std::pow(x, d);
      }
      if (d < 2 * n) {
        EXPECT_NEAR(sum, 1.0 / (d + 1), 1e-14) << d;
      } else if (n <= 2) {  // for larger n the error at degree 2n falls below rounding
        EXPECT_GT(std::fabs(sum - 1.0 / (d + 1)), 1e-3) << d;
      }
    }
  }
  double x = 1, w = 1;
  GAULEG(3, 4, x, w);  // no such node
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(w, 0.0);
}

// The Gauss-Legendre rule in cos(theta) reaches the MOMD sum with far fewer orientations than
// the trapezoid: against a converged 32-node sum, 8 Gauss nodes come closer than 32 trapezoid
// points, for an isotropic and for a partly ordered director distribution. The point at B0 is
// left out: the continued fraction's spike filter there switches with its neighbours' values,
// so it does not follow the tilt smoothly.
TEST_F(EprlsTest, GaussRuleNeedsFewerOrientations) {
  for (double dc20 : {0.0, 1.0}) {
    SCOPED_TRACE(dc20);
    Site s;
    s.p.c20 = 2.0, s.p.dc20 = dc20, s.p.psi = 20, s.p.cgtol = 1e-8;
    s.p.lemx = 4, s.p.lomx = 3;
    auto sum = [&](int rule, int nort) {
      s.p.iort = rule, s.p.nort = nort;
      std::vector<double> v;
      int n = 4000;
      EXPECT_EQ(momd(s, 111, v, n), 0) << rule << " " << nort;
      return v;
    };
    const std::vector<double> ref = sum(1, 32), gauss = sum(1, 8), trap = sum(0, 32);
    const int b0_point = static_cast<int>(1.5 + (s.p.b0 - s.p.fieldi) / s.p.dfld) - 1;
    auto error = [&](const std::vector<double>& v) {
      double d = 0;
      for (int i = 0; i < kPoints; ++i)
        if (i != b0_point) d = std::max(d, std::fabs(v[i] - ref[i]));
      return d / peak(ref);
    };
    EXPECT_LT(error(gauss), 0.5 * error(trap));
    EXPECT_LT(error(gauss), 1e-3);
    EXPECT_GT(error(trap), 1e-4);  // the trapezoid has not converged yet
    // Both rules sum the same integral.
    EXPECT_LT(max_difference(trap, ref), 0.05 * peak(ref));
  }
}

TEST_F(EprlsTest, NegativeGaussianWidthCountsByItsSize) {
  Site s;
  s.p.psi = 90, s.p.gib0 = 1.0, s.p.gib2 = -3.0;
  std::vector<double> a, b;
  int n = 4000;
  ASSERT_EQ(momd(s, 111, a, n), 0);
  s.p.gib0 = 2.0, s.p.gib2 = 0.0;
  ASSERT_EQ(momd(s, 0, b, n), 0);
  EXPECT_LE(max_difference(a, b), 1e-12 * peak(a));
}

TEST_F(EprlsTest, ErrorCodes) {
  std::vector<double> a;
  {  // CG stopped by the step limit: warning 12 with the count in its text.
    Site s;
    s.p.nstep = 5, s.p.cgtol = 1e-12;
    int n = 4000;
    EXPECT_EQ(momd(s, 111, a, n), kCgNoConverge);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(KIVOTXT.eprerr(12).substr(0, 37), "CG did not converge after     5 steps");
    reset_eprerr();
    EXPECT_GT(peak(a), 0);
  }
  {  // A stored block too short for the orientations.
    Site s;
    s.p.c20 = 1, s.p.nort = 3, s.p.nstep = 20;
    int n = 4000;
    ASSERT_LE(momd(s, 111, a, n), 15);
    ASSERT_GT(n, 40);
    n = 40;  // the third matrix is missing
    EXPECT_EQ(momd(s, 0, a, n), kTridiagStorage);
  }
  {  // Fewer places than orientations.
    Site s;
    s.p.c20 = 1, s.p.nort = 3;
    int n = 2;
    EXPECT_EQ(momd(s, 111, a, n), kTooManyTridiag);
  }
  {  // User halts: during the matrix, and during CG when only the vector is rebuilt.
    Site s;
    int n = 4000;
    STDIO().hltfit = 1;
    EXPECT_EQ(momd(s, 111, a, n), kHaltMatrix);
    EXPECT_EQ(momd(s, 101, a, n), kHaltCg);
    STDIO().hltfit = 0;
  }
  {  // Fatal parameter errors stop before any calculation.
    Site s;
    s.p.b0 = 0;
    int n = 4000;
    EXPECT_EQ(momd(s, 111, a, n), kZeroB0);
  }
  {  // A spectrum longer than the convolution can take.
    Site s;
    s.p.nfield = 3000;
    double f[NFPRM];
    int i[NIPRM];
    s.p.store(f, i);
    std::vector<double> big(3000), w(3000);
    int n = 4000, ierr = 0;
    MOMDLS(TWS(), f, i, 111, alpha, beta, View1<const BasisElement>(), big.data(), w.data(), 4096,
           n, ierr);
    EXPECT_EQ(ierr, kSpectrumTooLong);
  }
}

}  // namespace
}  // namespace kernel
