/*
 * Each test sets SRLSPRM in the workspace that TWS() returns, runs the builders and compares their
 * results with closed forms, a quadrature or a second route through the same kernel. Potential
 * terms go through INTFC, then CFPOT, then GAMMA on labels that ISYM has copied from IGAMM to
 * IGAMS. Liouvillian elements go through ISYM and LIOUV, with LSTORE beforehand when the tables
 * are wanted. All this state outlives a test, so the fixture resets parameters and flags around
 * each one.
 */
#include "kernel/srls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "kernel/basis.h"
#include "kernel/fortfmt.h"
#include "kernel/matrll_testutil.h"
#include "kernel/profile.h"
#include "kernel/specfun.h"
#include "kernel/stdio.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

// 8 pi^2, the volume of the Euler angles. It enters the u coefficients as 8 pi^2 / (2L+1), hence
// the division by 5 for rank 2.
constexpr double k8Pi2 = 78.95683520871486;

class SrlsTest : public ::testing::Test {
 protected:
  // The assignment replaces the whole record, both rotation matrices included, so the CALDLM calls
  // have to follow it. A zero angle makes d^2 the unit matrix, that is, no tilt.
  void SetUp() override {
    TWS().SRLSPRM = SrlsParams{};
    TWS().FLGCOM1.hfdflg = false;
    CALDLM(TWS().SRLSPRM.d2psi, 0.0);
    CALDLM(TWS().SRLSPRM.d2bed, 0.0);
  }
  // Clearing `valid` matters as much as the parameters: with it left set, LIOUV in a later test
  // would read spin tables built for other parameters.
  void TearDown() override {
    TWS().SRLSPRM = SrlsParams{};
    TWS().FLGCOM1.hfdflg = false;
    TWS().ISTOR1.valid = false;
  }
  // INTFC has to come first because CFPOT expands the u-terms it leaves behind. The function
  // returns void because ASSERT_EQ needs that, and a failure here leaves only this function, not
  // the calling test.
  static void expand() {
    ASSERT_EQ(INTFC(TWS()), SrlsStatus::Ok);
    ASSERT_EQ(CFPOT(TWS()), SrlsStatus::Ok);
  }
};

// The orientational labels (L, M, K, J, N, I) of row and column, without symmetry operation.
double gamma_of(int lr, int mr, int kr, int jr, int nr, int ir, int lc, int mc, int kc, int jc,
                int nc, int ic) {
  // The braces follow the field order of Igamm, row then column. Operation (1, 1) changes no
  // orientational label, but the call is still needed because GAMMA reads the copy in IGAMS.
  TWS().IGAMM = {lr, mr, kr, jr, nr, ir, lc, mc, kc, jc, nc, ic};
  ISYM(TWS(), 1, 1);
  double g = 0;
  GAMMA(TWS(), g);
  return g;
}

// <L|F|L'> between normalised axial functions sqrt((2L+1)/2) P_L(cos beta), by 40-point
// Gauss-Legendre quadrature (exact for the polynomials here).
double axial_element(int l1, int l2, const std::function<double(double)>& f) {
  // Forty points integrate polynomials up to degree 79 exactly. The largest case here, L = 6 and 8
  // with an f of degree 4, has degree 18.
  constexpr int n = 40;
  double s = 0;
  for (int k = 1; k <= n; ++k) {
    double x = std::cos(3.141592653589793 * (k - 0.25) / (n + 0.5));
    double dp = 0;
    // Newton iteration for the k-th root of P_40. The inner recurrence ends with p1 = P_40 and p0
    // = P_39, from which the derivative dp follows; dp is kept for the weight after the loop.
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = x;
      for (int j = 2; j <= n; ++j) {
        const double p2 = ((2 * j - 1) * x * p1 - (j - 1) * p0) / j;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (x * p1 - p0) / (x * x - 1);
      const double dx = p1 / dp;
      x -= dx;
      if (std::abs(dx) < 1e-16) break;
    }
    const double w = 2 / ((1 - x * x) * dp * dp);
    s += w * PLGNDR(l1, 0, x) * f(x) * PLGNDR(l2, 0, x);
  }
  // The two norms sqrt((2L+1)/2) multiply to sqrt((2 l1 + 1)(2 l2 + 1)) / 2.
  return s * std::sqrt((2 * l1 + 1.0) * (2 * l2 + 1)) / 2;
}

TEST_F(SrlsTest, DeltaAndCfac) {
  EXPECT_TRUE(DELTA(2, 2, 4));
  EXPECT_TRUE(DELTA(0, 3, 3));
  EXPECT_FALSE(DELTA(1, 1, 3));
  EXPECT_FALSE(DELTA(5, 1, 3));
  // CFAC by hand: 2*3 - 0*1 = 6 gives sqrt(6), and 2*3 - 2*1 = 4 gives 2. Raising m = 2 at l = 2
  // leaves the multiplet and gives 0.
  EXPECT_DOUBLE_EQ(CFAC(1, 2, 0), std::sqrt(6.0));
  EXPECT_DOUBLE_EQ(CFAC(-1, 2, 2), 2.0);
  EXPECT_EQ(CFAC(1, 2, 2), 0.0);
  EXPECT_EQ(CFAC(-1, 2, 3), 0.0);
}

TEST_F(SrlsTest, UExpansionTermsAndRank) {
  struct Case {
    const char* what;
    std::function<void(SrlsParams&)> set;
    int idmx, mxpl;
  };
  // The counts are products of label ranges. A tilted c20 has 5 values of M times 5 of I, 25
  // terms; c42 has 9 of M times K = +/-2, 18 terms, and b10 adds one to make 19. mxpl is twice the
  // largest rank, so rank 4 gives 8.
  const Case cases[] = {
      {"no potential", [](SrlsParams&) {}, 0, 0},
      {"b10", [](SrlsParams& p) { p.b10 = 1; }, 1, 2},
      {"b20", [](SrlsParams& p) { p.b20 = 1; }, 1, 4},
      {"a22 gives K = +/-2", [](SrlsParams& p) { p.a22 = 1; }, 2, 4},
      {"a40", [](SrlsParams& p) { p.a40 = 1; }, 1, 8},
      {"c20 untilted: M = -2..2, I = 0", [](SrlsParams& p) { p.c20 = 1; }, 5, 4},
      {"c20 tilted: I = -2..2", [](SrlsParams& p) { p.c20 = 1, p.bag = 30; }, 25, 4},
      {"c42 with b10", [](SrlsParams& p) { p.c42 = 1, p.b10 = 0.5; }, 19, 8},
      {"below the zero threshold", [](SrlsParams& p) { p.c20 = 1e-17, p.a20 = 5e-17; }, 0, 0},
  };
  for (const Case& c : cases) {
    // Without this reset the potentials of earlier cases would add their terms to the count.
    TWS().SRLSPRM = SrlsParams{};
    c.set(TWS().SRLSPRM);
    ASSERT_EQ(INTFC(TWS()), SrlsStatus::Ok);
    EXPECT_EQ(TWS().IDXPOT1.idmx, c.idmx) << c.what;
    EXPECT_EQ(TWS().IDXPOT1.mxpl, c.mxpl) << c.what;
  }
  // The coupling terms carry (-1)^M d^2_{0I}(bag).
  TWS().SRLSPRM = SrlsParams{};
  TWS().SRLSPRM.c20 = 2;
  TWS().SRLSPRM.bag = 40;
  ASSERT_EQ(INTFC(TWS()), SrlsStatus::Ok);
  for (int t = 1; t <= TWS().IDXPOT1.idmx; ++t) {
    EXPECT_EQ(TWS().IDXPOT1.ll(t), 2);
    EXPECT_EQ(TWS().IDXPOT1.jj(t), 2);
    double d = 0;
    DLM0(d, 2, TWS().IDXPOT1.ii(t), 40.0);
    // With c20 = 2 the common factor is -2 * 78.957 / 5 = -31.58. For M = I = 0, d^2_00(40
    // degrees) = 0.3802 makes the coefficient about -12.01.
    EXPECT_NEAR(TWS().CDXPOT1.cc(t), -2 * k8Pi2 / 5 * IPAR(TWS().IDXPOT1.mm(t)) * d, 1e-12);
  }
}

TEST_F(SrlsTest, NoPotentialGivesNoPotentialTerm) {
  // The rates are nonzero, so a zero result comes from the missing potential and not from a
  // vanishing diffusion tensor.
  TWS().SRLSPRM.drt = TWS().SRLSPRM.dpt = 3.0;
  expand();
  EXPECT_EQ(TWS().IDXPOT1.idfx, 0);
  EXPECT_EQ(gamma_of(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0.0);
  EXPECT_EQ(gamma_of(2, 1, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0), 0.0);
}

// The potential term f = (1/2) R J^2 U + (1/4) R (dU/dbeta)^2 of an axial potential,
// between Legendre functions, against a direct quadrature on the sphere.
TEST_F(SrlsTest, PotentialTermOfAxialProbeOrdering) {
  // J^2 P2 = 6 P2 turns the first term of f into -3 R lambda P2. The slope dU/dbeta = 3 lambda cos
  // sin, squared and divided by 4, gives the 2.25 of the second. The cage rate 0.7 must leave no
  // trace, since U does not depend on Omega2.
  const double lambda = 1.3, rate = 2.0;  // U = -lambda P2(cos beta)
  TWS().SRLSPRM.a20 = lambda;
  TWS().SRLSPRM.drt = TWS().SRLSPRM.dpt = rate;
  TWS().SRLSPRM.d0rt = TWS().SRLSPRM.d0pt = 0.7;
  expand();
  auto f = [&](double x) {
    const double p2 = 1.5 * x * x - 0.5;
    return -3 * rate * lambda * p2 + 2.25 * rate * lambda * lambda * x * x * (1 - x * x);
  };
  // f holds ranks up to 4, so pairs such as (0, 6) and (2, 8) break the triangle rule and check
  // that GAMMA gives zero there.
  for (int l1 = 0; l1 <= 6; l1 += 2)
    for (int l2 = 0; l2 <= 8; l2 += 2)
      EXPECT_NEAR(gamma_of(l1, 0, 0, 0, 0, 0, l2, 0, 0, 0, 0, 0), axial_element(l1, l2, f), 1e-12)
          << l1 << " " << l2;
}

TEST_F(SrlsTest, PotentialTermOfCageOrderingOfRankOne) {
  // Rank 1 has J^2 U = 2 U, so the first term of f is -R b10 x. This term joins even and odd J,
  // which is why the loops step by one. The probe rate 5.0 must not enter.
  const double b10 = 0.9, rate = 1.7;  // U = -b10 cos(beta2) acting on the cage functions
  TWS().SRLSPRM.b10 = b10;
  TWS().SRLSPRM.d0rt = TWS().SRLSPRM.d0pt = rate;
  TWS().SRLSPRM.drt = TWS().SRLSPRM.dpt = 5.0;
  expand();
  auto f = [&](double x) { return -rate * b10 * x + 0.25 * rate * b10 * b10 * (1 - x * x); };
  for (int j1 = 0; j1 <= 4; ++j1)
    for (int j2 = 0; j2 <= 4; ++j2)
      EXPECT_NEAR(gamma_of(0, 0, 0, j1, 0, 0, 0, 0, 0, j2, 0, 0), axial_element(j1, j2, f), 1e-12)
          << j1 << " " << j2;
}

TEST_F(SrlsTest, FExpansionIndexListsEveryTermOnce) {
  TWS().SRLSPRM.c20 = 1.2, TWS().SRLSPRM.c22 = -0.4, TWS().SRLSPRM.b20 = 0.8,
  TWS().SRLSPRM.a20 = 0.3, TWS().SRLSPRM.bag = 25;
  TWS().SRLSPRM.drt = 2, TWS().SRLSPRM.dpt = 3, TWS().SRLSPRM.d0rt = 1, TWS().SRLSPRM.d0pt = 0.5;
  expand();
  ASSERT_GT(TWS().IDXPOT1.idfx, 0);
  // Three checks together prove the index complete: the labels of a term match its cell, positions
  // rise strictly within a cell, and the cell counts add up to idfx. A term can then be neither
  // repeated nor left out.
  int total = 0;
  double cmax_seen = 0;
  for (int di = -8; di <= 8; ++di)
    for (int dk = -8; dk <= 8; ++dk)
      for (int dm = -8; dm <= 8; ++dm) {
        const int n = TWS().IDXPOT2.mxcf(di, dk, dm);
        total += n;
        for (int q = 1; q <= n; ++q) {
          const int t = TWS().IDXPOT2.idcf(q, di, dk, dm);
          EXPECT_EQ(TWS().IDXPOT1.if_(t), di);
          EXPECT_EQ(TWS().IDXPOT1.kf(t), dk);
          EXPECT_EQ(TWS().IDXPOT1.mf(t), dm);
          if (q > 1) {
            EXPECT_GT(t, TWS().IDXPOT2.idcf(q - 1, di, dk, dm));
          }
        }
      }
  EXPECT_EQ(total, TWS().IDXPOT1.idfx);
  for (int t = 1; t <= TWS().IDXPOT1.idfx; ++t)
    cmax_seen = std::max(cmax_seen, std::abs(TWS().CDXPOT1.cf(t)));
  EXPECT_DOUBLE_EQ(cmax_seen, 1.0);  // normalised by the largest coefficient
}

TEST_F(SrlsTest, IsymAppliesTheOperations) {
  TWS().IGAMM = {4, 1, 2, 3, -1, 2, 5, 2, 1, 3, 1, 1};
  TWS().ILIOU = {1, 0, 1, 2, 1, 0, -1, 1};
  ISYM(TWS(), 2, 7);  // row: M, N, pI negated; column: I negated, M, N, pI negated
  EXPECT_EQ(TWS().IGAMS.mm1, -1);
  EXPECT_EQ(TWS().IGAMS.nn1, 1);
  EXPECT_EQ(TWS().IGAMS.kk1, 2);
  EXPECT_EQ(TWS().IGAMS.ii1, 2);
  EXPECT_EQ(TWS().IGAMS.kk2, 1);
  EXPECT_EQ(TWS().IGAMS.ii2, -1);
  EXPECT_EQ(TWS().IGAMS.mm2, -2);
  EXPECT_EQ(TWS().IGAMS.nn2, -1);
  // ISYM flips the sign of pI once more after the operation. Row pI = 1 goes to -1 under operation
  // 2 and back to 1, while under operation 1 it ends as -1.
  EXPECT_EQ(TWS().ILIOS.ipn1, 1);   // -(-1)
  EXPECT_EQ(TWS().ILIOS.ipn2, -1);  // -(+1)
  EXPECT_EQ(TWS().ILIOS.iqn1, 2);
  EXPECT_EQ(TWS().ILIOS.ips2, 1);
  ISYM(TWS(), 1, 6);  // column: K negated and M, N, pI negated
  EXPECT_EQ(TWS().IGAMS.kk2, -1);
  EXPECT_EQ(TWS().IGAMS.ii2, 1);
  EXPECT_EQ(TWS().IGAMS.mm2, -2);
  EXPECT_EQ(TWS().ILIOS.ipn1, -1);
}

// For identical spin states the isotropic element is a0 (qI pS - pI qS)/2.
TEST_F(SrlsTest, IsotropicLiouvillianOfIdenticalSpinStates) {
  // Field and anisotropic components stay zero, so only the isotropic hyperfine part is left. The
  // state (0, 2, 1, 0) gives 14.5 * 2 / 2 = 14.5, and (1, -1, 0, 1) gives -7.25.
  TWS().SRLSPRM.a0 = 14.5;
  TWS().SRLSPRM.in2 = 2;
  struct Spin {
    int pi, qi, ps, qs;
  };
  TWS().FLGCOM1.hfdflg = true;
  for (const Spin s : {Spin{0, 2, 1, 0}, Spin{0, -2, 1, 0}, Spin{1, 1, 1, 0}, Spin{1, -1, 0, 1},
                       Spin{-2, 0, 0, -1}, Spin{0, 0, -1, 0}}) {
    TWS().IGAMM = {2, 1, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0};
    // ILIOU takes the electron labels before the nuclear ones, the reverse of Spin.
    TWS().ILIOU = {s.ps, s.qs, s.pi, s.qi, s.ps, s.qs, s.pi, s.qi};
    ISYM(TWS(), 1, 1);
    double c = 0;
    LIOUV(TWS(), c);
    EXPECT_NEAR(c, 14.5 * (s.qi * s.ps - s.pi * s.qs) / 2, 1e-13) << s.pi << s.qi << s.ps << s.qs;
  }
}

TEST_F(SrlsTest, CageLabelsMustAgreeForTheLiouvillian) {
  TWS().SRLSPRM.a0 = 10;
  TWS().SRLSPRM.in2 = 2;
  TWS().SRLSPRM.fgm(0) = 3, TWS().SRLSPRM.fam(0) = 20, TWS().SRLSPRM.fam(2) = 1;
  // Row and column differ only in J, 2 against 4. With equal J the isotropic part alone would be
  // 10 * 2 / 2 = 10.
  TWS().IGAMM = {2, 0, 0, 2, 0, 0, 2, 0, 0, 4, 0, 0};
  TWS().ILIOU = {1, 0, 0, 2, 1, 0, 0, 2};
  ISYM(TWS(), 1, 1);
  // Starting from 1 shows that LIOUV writes the zero itself.
  double c = 1;
  LIOUV(TWS(), c);
  EXPECT_EQ(c, 0.0);
}

TEST_F(SrlsTest, TabulatedLiouvillianEqualsDirect) {
  SrlsParams& p = TWS().SRLSPRM;
  p.a0 = 15.1, p.b0 = 3400;
  p.fam(-2) = p.fam(2) = 0.7, p.fam(0) = 17.3;
  p.fgm(-2) = p.fgm(2) = 1.9, p.fgm(0) = -2.4;
  CALDLM(p.d2psi, 35.0);
  CALDLM(p.d2bed, 20.0);
  // The fixed seed repeats the same draws from run to run, so a reported trial number can be
  // reproduced.
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (bool hfd : {false, true}) {
    TWS().FLGCOM1.hfdflg = hfd;
    // The state count is (in2 + 1)^2, times 4 with hfdflg: 4^2 = 16 and 4 * 3^2 = 36.
    p.in2 = hfd ? 2 : 3;
    ASSERT_EQ(LSTORE(TWS()), SrlsStatus::Ok);
    ASSERT_EQ(TWS().ISTOR1.nspin, hfd ? 36 : 16);
    ASSERT_TRUE(TWS().ISTOR1.valid);
    for (int trial = 0; trial < 3000; ++trial) {
      // A rank-2 coupling vanishes for |l1 - l2| > 2, so l2 is drawn within that distance and held
      // at 0 or above.
      const int l1 = pick(0, 6), l2 = std::max(0, l1 + pick(-2, 2));
      const int m1 = pick(-l1, l1), m2 = pick(-l2, l2), k1 = pick(-l1, l1), k2 = pick(-l2, l2);
      const int s1 = pick(1, TWS().ISTOR1.nspin), s2 = pick(1, TWS().ISTOR1.nspin);
      TWS().IGAMM = {l1, m1, k1, 2, 1, 1, l2, m2, k2, 2, 1, 1};
      // ISTOR2 stores (pI, qI, pS, qS) but ILIOU starts with pS, qS, hence the index order 3, 4,
      // 1, 2.
      TWS().ILIOU = {TWS().ISTOR2.state(3, s1), TWS().ISTOR2.state(4, s1),
                     TWS().ISTOR2.state(1, s1), TWS().ISTOR2.state(2, s1),
                     TWS().ISTOR2.state(3, s2), TWS().ISTOR2.state(4, s2),
                     TWS().ISTOR2.state(1, s2), TWS().ISTOR2.state(2, s2)};
      const int n = pick(1, 8);
      ISYM(TWS(), 1, n);
      double tab = 0, dir = 0;
      LIOUV(TWS(), tab);
      // Dropping the flag sends LIOUV down the direct route for the same labels. It has to be set
      // again, or the next trial would compare the direct route with itself.
      TWS().ISTOR1.valid = false;
      LIOUV(TWS(), dir);
      TWS().ISTOR1.valid = true;
      ASSERT_NEAR(tab, dir, 1e-12 * (1 + std::abs(dir))) << trial;
    }
  }
}

TEST_F(SrlsTest, SpinStateTableCapacity) {
  TWS().SRLSPRM.in2 = 1;
  ASSERT_EQ(LSTORE(TWS()), SrlsStatus::Ok);
  ASSERT_EQ(TWS().ISTOR1.nspin, 4);
  // Columns are pI, qI, pS, qS. Code that uses positions in ISTOR2 depends on this order, pI
  // rising first and then qI.
  const int expect[4][4] = {{-1, 0, 1, 0}, {0, -1, 1, 0}, {0, 1, 1, 0}, {1, 0, 1, 0}};
  for (int n = 1; n <= 4; ++n)
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(TWS().ISTOR2.state(k, n), expect[n - 1][k - 1]);
  TWS().SRLSPRM.in2 = 5;  // (in2 + 1)^2 = 36 states fit
  EXPECT_EQ(LSTORE(TWS()), SrlsStatus::Ok);
  EXPECT_EQ(TWS().ISTOR1.nspin, 36);
  // 7^2 = 49 states exceed kMaxSpin = 36, and the failed call must also withdraw the tables of the
  // successful one before it.
  TWS().SRLSPRM.in2 = 6;
  EXPECT_EQ(LSTORE(TWS()), SrlsStatus::TooManySpinStates);
  EXPECT_FALSE(TWS().ISTOR1.valid);
  TWS().SRLSPRM.in2 = 2;
  TWS().FLGCOM1.hfdflg = true;  // four electron-spin transitions per nuclear one: 36 states
  EXPECT_EQ(LSTORE(TWS()), SrlsStatus::Ok);
  EXPECT_EQ(TWS().ISTOR1.nspin, 36);
  // 4 * 4^2 = 64 states.
  TWS().SRLSPRM.in2 = 3;
  EXPECT_EQ(LSTORE(TWS()), SrlsStatus::TooManySpinStates);
  // LET IN2 = 1d5 with a pruned basis: refused at once, without counting 2e10 states.
  TWS().SRLSPRM.in2 = 100000;
  EXPECT_EQ(LSTORE(TWS()), SrlsStatus::TooManySpinStates);
  EXPECT_EQ(TWS().ISTOR1.nspin, 0);
}

// Every potential at once with a tilted rank-4 coupling needs more than 5000 f-terms: the
// build stops at the capacity.
TEST_F(SrlsTest, FExpansionCapacity) {
  SrlsParams& p = TWS().SRLSPRM;
  p.c20 = p.c22 = p.c40 = p.c42 = 1, p.bag = 30;
  p.b10 = p.b20 = p.a20 = p.a42 = 1;
  p.drt = 1, p.dpt = 2, p.d0rt = 1, p.d0pt = 3;
  // By the term counts tested above, INTFC has at most 25 + 50 + 81 + 162 + 5 = 323 terms to
  // store, below its 500, so the refusal has to come from CFPOT.
  ASSERT_EQ(INTFC(TWS()), SrlsStatus::Ok);
  EXPECT_EQ(CFPOT(TWS()), SrlsStatus::TooManyFTerms);
  EXPECT_EQ(TWS().IDXPOT1.idfx, kMaxFTerms);
}

// With a rhombic probe tensor the batch programs' diffusion operator holds
// dmt (J+^2 + J-^2); the potential term then carries the matching K +/- 2 parts, and the
// operator still annihilates exp(-U/2). Checked on the plain functions D^L_{0K} (J = 0), where
// the matrix is free diffusion plus GAMMA.
TEST_F(SrlsTest, RhombicDiffusionKeepsTheZeroMode) {
  // J+^2 + J-^2 equals 2 (Jx^2 - Jy^2), so dmt = 0.6 gives perpendicular rates 2 +/- 1.2. Both
  // stay positive, which the operator needs to have no negative eigenvalue.
  for (double dmt : {0.0, 0.6}) {
    TWS().SRLSPRM = SrlsParams{};
    TWS().SRLSPRM.a20 = 1.2, TWS().SRLSPRM.a22 = 0.7;
    TWS().SRLSPRM.drt = 2.0, TWS().SRLSPRM.dpt = 3.5, TWS().SRLSPRM.dmt = dmt;
    TWS().SRLSPRM.d0rt = TWS().SRLSPRM.d0pt = 1.0;
    expand();
    // U and the rhombic part change K by 0 or +/-2, so the even K form a closed set; up to L = 12
    // it has 85 functions.
    std::vector<std::pair<int, int>> lk;
    for (int l = 0; l <= 12; ++l)
      for (int k = -l; k <= l; ++k)
        if (k % 2 == 0) lk.push_back({l, k});
    const int n = static_cast<int>(lk.size());
    std::vector<double> a(static_cast<size_t>(n) * n);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        const auto [l1, k1] = lk[r];
        const auto [l2, k2] = lk[c];
        double v = gamma_of(l1, 0, k1, 0, 0, 0, l2, 0, k2, 0, 0, 0);
        if (l1 == l2) {
          // Free symmetric-top diffusion, R_perp L(L+1) + (R_par - R_perp) K^2; for L = K = 2 this
          // is 12 + 6 = 18.
          if (k1 == k2) v += 2.0 * l1 * (l1 + 1) + (3.5 - 2.0) * k1 * k1;
          // Two ladder steps, the second starting from the K the first one reached. For L = 2, K =
          // 2 to 0 the element is 0.6 * 2 * sqrt(6) = 2.94.
          if (k1 == k2 - 2) v += dmt * CFAC(-1, l2, k2) * CFAC(-1, l2, k2 - 1);
          if (k1 == k2 + 2) v += dmt * CFAC(+1, l2, k2) * CFAC(+1, l2, k2 + 1);
        }
        a[static_cast<size_t>(r) * n + c] = v;
      }
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < r; ++c)
        ASSERT_NEAR(a[r * n + c], a[c * n + r], 1e-12) << dmt << " " << r << " " << c;
    // exp(-U/2) reaches beyond L = 12, and cutting the basis can only raise the lowest eigenvalue
    // above zero. The tolerance leaves room for that, unlike the 1e-12 used for symmetry.
    EXPECT_NEAR(sletest::smallest_eigenvalue(a, n), 0.0, 1e-6) << dmt;
  }
}

TEST_F(SrlsTest, BatchProgramsReportTheExpansionSizes) {
  set_profile(Program::Batch);
  TWS().SRLSPRM.c20 = 1.0;
  TWS().SRLSPRM.drt = TWS().SRLSPRM.dpt = TWS().SRLSPRM.d0rt = TWS().SRLSPRM.d0pt = 1.0;
  std::string out;
  stream_capture_output(&out);
  const SrlsStatus a = INTFC(TWS());
  const SrlsStatus b = CFPOT(TWS());
  // Capture and profile are put back before the first ASSERT, because a failing ASSERT leaves the
  // test at once and later tests would inherit both settings.
  stream_capture_output(nullptr);
  set_profile(Program::Kivo);
  ASSERT_EQ(a, SrlsStatus::Ok);
  ASSERT_EQ(b, SrlsStatus::Ok);
  EXPECT_EQ(out, " terms in u-expansion :            5\n terms in f-expansion : " +
                     fmt::I(TWS().IDXPOT1.idfx, 12) + "\n");
  // kivo stays silent.
  stream_capture_output(&out);
  // Removes the batch text, so the comparison below sees only what the second pair of calls
  // prints.
  out.clear();
  (void)INTFC(TWS());
  (void)CFPOT(TWS());
  stream_capture_output(nullptr);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace kernel
