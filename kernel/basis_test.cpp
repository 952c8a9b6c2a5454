#include "kernel/basis.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/eprprm.h"
#include "kernel/indfile.h"
#include "kernel/kivotxt.h"
#include "kernel/stdio.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

using E = BasisElement;

std::vector<E> generate(const BasisLimits& lim) {
  std::vector<E> v(2000);
  const long n = generate_basis(lim, View1<E>(v.data(), long(v.size())));
  EXPECT_LE(n, long(v.size()));
  v.resize(size_t(n));
  return v;
}

// Orientational part only (L, M, K, J, N, I), for the cases where the spin part is trivial.
struct Orient {
  int l, m, k, j, n, i;
};

BasisLimits limits(int lemx, int lomx, int mmx, int kmx, double psi) {
  BasisLimits b;
  b.lemx = lemx;
  b.lomx = lomx;
  b.mmx = mmx;
  b.kmx = kmx;
  b.psi = psi;
  return b;
}

TEST(BasisGeneration, SingleElementWithoutNucleusOrMotion) {
  const auto v = generate(limits(0, 0, 0, 0, 0.0));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], (E{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}));
}

TEST(BasisGeneration, NuclearLabelsForSpinOne) {
  // psi = 0: only pI = M + N = 0, qI = -2, 0, 2.
  BasisLimits b = limits(0, 0, 0, 0, 0.0);
  b.in2 = 2;
  b.ipnmx = 2;
  auto v = generate(b);
  ASSERT_EQ(v.size(), 3u);
  for (int q = 0; q < 3; ++q) EXPECT_EQ(v[q], (E{0, 0, 0, 0, 0, 0, 0, 1, 2 * q - 2, 1, 0}));

  // Tilted director: pI >= 0 (M = N = 0) with qI running over in2 - |pI| in steps of 2.
  b.psi = 30.0;
  v = generate(b);
  const int expect[6][2] = {{0, -2}, {0, 0}, {0, 2}, {1, -1}, {1, 1}, {2, 0}};
  ASSERT_EQ(v.size(), 6u);
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(v[r], (E{0, 0, 0, 0, 0, 0, expect[r][0], 1, expect[r][1], 1, 0})) << "row " << r;
  }
  // ipnmx limits |pI|.
  b.ipnmx = 1;
  EXPECT_EQ(count_basis(b), 5);
}

TEST(BasisGeneration, OrientationalOrderTable) {
  struct Case {
    const char* what;
    BasisLimits lim;
    std::vector<Orient> want;
  };
  BasisLimits odd0 = limits(2, 1, 2, 2, 0.0);
  BasisLimits odd90 = limits(2, 1, 2, 2, 90.0);
  BasisLimits cage = limits(0, 0, 0, 0, 90.0);
  cage.jmx = 2;
  cage.nmx = 2;
  cage.imx = 2;
  BasisLimits cage_even = cage;
  cage_even.jdelta = 2;
  BasisLimits cage_psi0 = cage;
  cage_psi0.psi = 0.0;
  BasisLimits kstep = limits(4, 3, 0, 4, 90.0);
  kstep.kdelta = 2;
  BasisLimits tri = limits(4, 0, 4, 4, 90.0);
  tri.kdelta = 2;
  tri.lkmtrc = 1;
  const std::vector<Case> cases = {
      // Odd L, psi = 0: L = 1 has no K = 0, and M = N = pI = 0 needs jM = -1 (absent).
      {"odd L, psi 0",
       odd0,
       {{0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}, {2, 0, 1, 0, 0, 0}, {2, 0, 2, 0, 0, 0}}},
      // Tilted: M > 0 is allowed (pI = 0 need not equal M), so L = 1 keeps (1, 1, 1).
      {"odd L, psi 90",
       odd90,
       {{0, 0, 0, 0, 0, 0},
        {1, 1, 1, 0, 0, 0},
        {2, 0, 0, 0, 0, 0},
        {2, 0, 1, 0, 0, 0},
        {2, 0, 2, 0, 0, 0},
        {2, 1, 0, 0, 0, 0},
        {2, 1, 1, 0, 0, 0},
        {2, 1, 2, 0, 0, 0},
        {2, 2, 0, 0, 0, 0},
        {2, 2, 1, 0, 0, 0},
        {2, 2, 2, 0, 0, 0}}},
      // Cage functions: N >= 0 with M = 0; odd J has no I = 0 and no (N = 0, jM = +1).
      {"cage",
       cage,
       {{0, 0, 0, 0, 0, 0},
        {0, 0, 0, 1, 1, 1},
        {0, 0, 0, 2, 0, 0},
        {0, 0, 0, 2, 0, 1},
        {0, 0, 0, 2, 0, 2},
        {0, 0, 0, 2, 1, 0},
        {0, 0, 0, 2, 1, 1},
        {0, 0, 0, 2, 1, 2},
        {0, 0, 0, 2, 2, 0},
        {0, 0, 0, 2, 2, 1},
        {0, 0, 0, 2, 2, 2}}},
      {"cage, J step 2",
       cage_even,
       {{0, 0, 0, 0, 0, 0},
        {0, 0, 0, 2, 0, 0},
        {0, 0, 0, 2, 0, 1},
        {0, 0, 0, 2, 0, 2},
        {0, 0, 0, 2, 1, 0},
        {0, 0, 0, 2, 1, 1},
        {0, 0, 0, 2, 1, 2},
        {0, 0, 0, 2, 2, 0},
        {0, 0, 0, 2, 2, 1},
        {0, 0, 0, 2, 2, 2}}},
      // psi = 0 without a nucleus: pI = M + N = 0 leaves N = 0 only.
      {"cage, psi 0",
       cage_psi0,
       {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 2, 0, 0}, {0, 0, 0, 2, 0, 1}, {0, 0, 0, 2, 0, 2}}},
      // K step 2: L = 1 has no K (0 excluded, 2 > L); L = 3, K = 2 has M = N = pI = 0 with
      // L + J odd, so only jM = -1 would do, which the high-field basis lacks.
      {"K step 2, mmx 0",
       kstep,
       {{0, 0, 0, 0, 0, 0},
        {2, 0, 0, 0, 0, 0},
        {2, 0, 2, 0, 0, 0},
        {4, 0, 0, 0, 0, 0},
        {4, 0, 2, 0, 0, 0},
        {4, 0, 4, 0, 0, 0}}},
      // Triangular rule, lemx 4, lkmdff 0: M <= 4 - L, K <= 4 - L - M.
      {"triangular",
       tri,
       {{0, 0, 0, 0, 0, 0},
        {2, 0, 0, 0, 0, 0},
        {2, 0, 2, 0, 0, 0},
        {2, 1, 0, 0, 0, 0},
        {2, 2, 0, 0, 0, 0},
        {4, 0, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    const auto v = generate(c.lim);
    ASSERT_EQ(v.size(), c.want.size()) << c.what;
    for (size_t r = 0; r < v.size(); ++r) {
      const Orient& o = c.want[r];
      // The spin part is the trivial one; jM is +1 wherever it is generated here.
      EXPECT_EQ(v[r], (E{o.l, o.m, o.k, o.j, o.n, o.i, 0, 1, 0, 1, 0})) << c.what << " row " << r;
    }
  }
  // Without the triangular rule the same bounds give the rectangular 1 + 2*3 + 3*5 elements.
  tri.lkmtrc = 0;
  EXPECT_EQ(count_basis(tri), 22);
  // lkmdff widens the triangle: lemx - L + 1 for M, lemx - L - M + 1 for K.
  tri.lkmtrc = 1;
  tri.lkmdff = 1;
  EXPECT_EQ(count_basis(tri), 1 + (2 + 2 + 1) + (1 + 1));
}

TEST(BasisGeneration, FullElectronSpinSpace) {
  BasisLimits b = limits(1, 1, 0, 1, 0.0);
  b.hfdflg = true;
  const auto v = generate(b);
  // L = 0: jM = +1 only (M = N = pI = 0, L + J even); L = 1, K = 1: jM = -1 only.
  // Each with pS, qS = (-1, 0), (0, -1), (0, 1), (1, 0).
  ASSERT_EQ(v.size(), 8u);
  const int sp[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
  for (int r = 0; r < 8; ++r) {
    const int l = r / 4;
    EXPECT_EQ(v[r], (E{l, 0, l, 0, 0, 0, 0, l == 0 ? 1 : -1, 0, sp[r % 4][0], sp[r % 4][1]}))
        << "row " << r;
  }
  // With M > 0 both parities appear, -1 first.
  BasisLimits m = limits(2, 1, 1, 0, 90.0);
  m.hfdflg = true;
  const auto w = generate(m);
  // L0: 4; L2 M0 K0: 4; L2 M1 K0: jM -1 and +1, 4 each.
  ASSERT_EQ(w.size(), 16u);
  EXPECT_EQ(w[8], (E{2, 1, 0, 0, 0, 0, 0, -1, 0, -1, 0}));
  EXPECT_EQ(w[12], (E{2, 1, 0, 0, 0, 0, 0, 1, 0, -1, 0}));
}

TEST(BasisGeneration, BeyondCapacityCountsWithoutStoring) {
  BasisLimits b = limits(4, 3, 4, 4, 90.0);
  b.in2 = 2;
  b.ipnmx = 2;
  b.jmx = 2;
  b.nmx = 2;
  b.imx = 2;
  const long total = count_basis(b);
  std::vector<E> all(size_t(total) + 1);
  ASSERT_EQ(generate_basis(b, View1<E>(all.data(), total)), total);

  // Room for 5: the count goes on, and nothing past position 5 is touched.
  const E sentinel{99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  std::vector<E> small(8, sentinel);
  EXPECT_EQ(generate_basis(b, View1<E>(small.data(), 5)), total);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(small[i], all[i]);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(small[i], sentinel);

  // The batch store: the same elements, the same count, capacity honoured.
  TWS().indexl.set(4, sentinel);
  EXPECT_EQ(generate_basis(b, TWS().indexl, 3), total);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(TWS().indexl.get(i), all[i - 1]);
  EXPECT_EQ(TWS().indexl.get(4), sentinel);
}

TEST(BasisGeneration, PruningTableRanges) {
  // Odd L within lomn..lomx only; with odd_past_lemx odd L may lie above the even maximum.
  BasisLimits b = limits(2, 5, 0, 5, 90.0);
  b.lomn = 3;
  auto v = generate(b);
  // L = 0; L = 2: K = 0, 1, 2 (M = 0 with even L: jM = +1); L = 3, 5 lie above lemx = 2.
  ASSERT_EQ(v.size(), 4u);
  b.odd_past_lemx = true;
  v = generate(b);
  // L = 3, 5 with M = 0 have K >= 1 but need jM = -1: none. Give them M = 1.
  ASSERT_EQ(v.size(), 4u);
  b.mmx = 1;
  v = generate(b);
  // L = 0: 1; L = 2: M 0 (K 0..2), M 1 (K 0..2): 6; L = 3, M = 1: K 1..3: 3; L = 5: K 1..5: 5.
  ASSERT_EQ(v.size(), 15u);
  EXPECT_EQ(v[7], (E{3, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(v[10], (E{5, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0}));
}

TEST(BasisGeneration, LbasisBeyondTheStoreSetsTheFullDimension) {
  const EprPrm saved = TWS().EPRPRM;
  TWS().EPRPRM = EprPrm{};
  TWS().EPRPRM.lemx = 20, TWS().EPRPRM.lomx = 19, TWS().EPRPRM.kmx = 20, TWS().EPRPRM.mmx = 20;
  TWS().EPRPRM.jmx = 4, TWS().EPRPRM.nmx = 4, TWS().EPRPRM.imx = 4, TWS().EPRPRM.psi = 30.0;
  TWS().EPRPRM.kdelta = TWS().EPRPRM.jdelta = 1;
  LBASIS(TWS());
  BasisLimits b = limits(20, 19, 20, 20, 30.0);
  b.jmx = b.nmx = b.imx = 4;
  EXPECT_EQ(TWS().EPRPRM.ndim, count_basis(b));
  EXPECT_GT(TWS().EPRPRM.ndim, MXDIM);
  // The store holds the first 25200 in canonical order.
  std::vector<E> head(MXDIM);
  generate_basis(b, View1<E>(head.data(), MXDIM));
  EXPECT_EQ(TWS().DATA_BASIS(1), (E{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(TWS().DATA_BASIS(MXDIM), head.back());
  EXPECT_EQ(TWS().DATA_BASIS(MXDIM / 2), head[MXDIM / 2 - 1]);
  TWS().EPRPRM = saved;
}

TEST(BasisGeneration, UncheckedStepsStillTerminate) {
  BasisLimits b = limits(2, 1, 0, 2, 90.0);
  b.kdelta = 0;
  b.jdelta = 0;
  b.jmx = 1;
  BasisLimits one = b;
  one.kdelta = one.jdelta = 1;
  EXPECT_EQ(count_basis(b), count_basis(one));
}

// Truncation values read from a damaged parameter file: a bound that empties the basis ends the
// walk at once (before it overflowed in -INT_MIN or walked L up to INT_MAX), and steps or
// bounds near INT_MAX neither wrap nor add elements that cannot exist.
TEST(BasisGeneration, DamagedBoundsEndQuickly) {
  constexpr int kMax = INT32_MAX, kMin = INT32_MIN;
  const BasisLimits base = [] {
    BasisLimits b = limits(4, 3, 2, 2, 0.0);
    b.in2 = b.ipnmx = 2;
    return b;
  }();
  struct Case {
    const char* what;
    void (*set)(BasisLimits&);
  };
  const Case empty[] = {
      {"ipnmx INT_MIN", [](BasisLimits& b) { b.ipnmx = kMin; }},
      {"in2 -1, lemx INT_MAX", [](BasisLimits& b) { b.in2 = -1, b.lemx = kMax; }},
      {"nmx INT_MIN", [](BasisLimits& b) { b.nmx = kMin, b.jmx = 2; }},
      {"imx -1, jmx INT_MAX", [](BasisLimits& b) { b.imx = -1, b.jmx = kMax; }},
      {"lkmdff INT_MIN", [](BasisLimits& b) { b.lkmtrc = 1, b.lkmdff = kMin, b.lemx = kMax; }},
  };
  for (const Case& c : empty) {
    BasisLimits b = base;
    c.set(b);
    EXPECT_EQ(count_basis(b), 0) << c.what;
  }
  BasisLimits wide = base;
  wide.kmx = wide.kdelta = wide.jmx = wide.jdelta = kMax;  // only K = 0 and J = 0 remain
  wide.mmx = kMax;
  BasisLimits same = base;
  same.kmx = 0;
  same.mmx = 4;
  EXPECT_EQ(count_basis(wide), count_basis(same));
  EXPECT_GT(count_basis(same), 0);
}

// ------------------------------------------------------------------------- SETMTS

struct SiteParams {
  Array1<double, NFPRM> f;
  Array1<int32_t, NIPRM> i;
  SiteParams() {
    // A rhombic g tensor, so that the K = 0 special case stays off unless asked for.
    f(7) = 2.0089;
    f(8) = 2.0061;
    f(9) = 2.0027;
    i(1) = 2;   // in2
    i(7) = 4;   // lemx
    i(8) = 3;   // lomx
    i(10) = 2;  // kmx
    i(12) = 2;  // mmx
    i(13) = 2;  // ipnmx
    i(14) = 1;  // nort
    for (int k = 21; k <= 25; ++k) i(k) = 1;
  }
  int run(Mts& m) {
    return SETMTS(View1<double>(f.data(), NFPRM), View1<int32_t>(i.data(), NIPRM), m);
  }
};

class SetmtsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_eprerr(); }
  void TearDown() override { reset_eprerr(); }
};

TEST_F(SetmtsTest, ConsistentSetIsKeptAndTextUntouched) {
  SiteParams p;
  Mts m;
  const std::string text8 = KIVOTXT.eprerr(8);
  EXPECT_EQ(p.run(m), 0);
  const int want[16] = {4, 3, 2, 2, 0, 0, 0, 2, 0, 0, 1, 2, 0, 2, 1, 1};
  for (int s = 1; s <= 16; ++s) EXPECT_EQ(m(s), want[s - 1]) << "slot " << s;
  EXPECT_EQ(KIVOTXT.eprerr(8), text8);
}

TEST_F(SetmtsTest, AdjustmentsAndCodes) {
  struct Case {
    const char* what;
    void (*set)(SiteParams&);
    int code;
    std::vector<std::pair<int, int>> slots;  // (slot, value)
    int lemx_param;                          // the parameter lemx afterwards
  };
  const std::vector<Case> cases = {
      {"odd lemx lowered", [](SiteParams& p) { p.i(7) = 5; }, 8, {{1, 4}, {2, 3}}, 5},
      {"lomx = lemx", [](SiteParams& p) { p.i(8) = 4; }, 8, {{1, 4}, {2, 3}}, 4},
      {"lemx above 20 without potential",
       [](SiteParams& p) {
         p.i(7) = 24;
         p.i(8) = 19;
       },
       8,
       {{1, 20}, {2, 19}},
       24},
      {"potential lowers the parameter",
       [](SiteParams& p) {
         p.i(7) = 24;
         p.i(8) = 19;
         p.f(32) = 1.0;
       },
       7,
       {{1, 20}, {2, 19}},
       20},
      {"potential, then lomx adjusted",
       [](SiteParams& p) {
         p.i(7) = 21;
         p.i(8) = 21;
         p.f(32) = 1.0;
       },
       8,
       {{1, 20}, {2, 19}},
       20},
      {"odd kmx, kmx and mmx above lemx",
       [](SiteParams& p) {
         p.i(7) = 2;
         p.i(8) = 1;
         p.i(10) = 3;
         p.i(12) = 3;
       },
       8,
       {{3, 2}, {4, 2}},
       2},
      {"ipnmx above in2; mmx follows ipnmx without tilt",
       [](SiteParams& p) {
         p.i(1) = 1;
         p.i(13) = 2;
       },
       8,
       {{8, 1}, {4, 1}},
       4},
      {"several orientations keep mmx",
       [](SiteParams& p) {
         p.i(13) = 0;
         p.i(14) = 2;
       },
       0,
       {{4, 2}, {8, 0}, {13, 1}},
       4},
      {"tilted director keeps mmx",
       [](SiteParams& p) {
         p.i(13) = 0;
         p.f(25) = 90.0;
       },
       0,
       {{4, 2}, {13, 1}},
       4},
      {"psi 180 is not a tilt",
       [](SiteParams& p) {
         p.i(13) = 0;
         p.f(25) = 180.0;
       },
       8,
       {{4, 0}, {13, 0}},
       4},
      {"negative kmn raised with untilted frames",
       [](SiteParams& p) { p.i(9) = -2; },
       8,
       {{9, 0}, {15, 1}},
       4},
      // A turn about z (alphad) keeps the K step 2; a tilt off z (betam) needs odd K.
      {"negative kmn kept with a tilted diffusion frame",
       [](SiteParams& p) {
         p.i(9) = -2;
         p.f(26) = 10.0;
       },
       0,
       {{9, -2}, {12, 2}, {15, -1}},
       4},
      {"a magnetic tilt off z brings in odd K",
       [](SiteParams& p) { p.f(30) = 20.0; },
       0,
       {{11, 1}, {12, 1}, {15, 1}},
       4},
      {"axial tensors and rates need K = 0 alone",
       [](SiteParams& p) {
         for (int k = 4; k <= 12; ++k)
           p.f(k) = k == 9 ? 2.003 : k == 12 ? 36.0 : k >= 10 ? 6.0 : 2.0;
       },
       0,
       {{11, 2}, {3, 0}},
       4},
      {"rhombic rates couple K to K +- 2",
       [](SiteParams& p) {
         for (int k = 4; k <= 12; ++k)
           p.f(k) = k == 9 ? 2.003 : k == 12 ? 36.0 : k >= 10 ? 6.0 : 2.0;
         p.f(14) = p.f(13) + 0.5;
       },
       0,
       {{11, 1}, {12, 2}, {3, 2}},
       4},
      {"negative mmn kept with a nuclear Zeeman term",
       [](SiteParams& p) {
         p.i(11) = -2;
         p.f(48) = 1.0;
       },
       0,
       {{10, -2}, {16, -1}},
       4},
      {"negative limits raised",
       [](SiteParams& p) {
         p.i(18) = -1;
         p.i(13) = -1;
       },
       8,
       {{5, 0}, {8, 0}},
       4},
      {"extreme limits do not overflow the parity steps",
       [](SiteParams& p) {
         p.i(8) = INT32_MIN;
         p.i(7) = INT32_MAX;
         p.i(1) = INT32_MIN;
       },
       8,
       {{1, 20}, {2, 0}, {8, 0}},
       INT32_MAX},
      {"cage ranks",
       [](SiteParams& p) {
         p.i(18) = 25;
         p.i(19) = 30;
         p.i(20) = 3;
       },
       8,
       {{5, 20}, {6, 25}, {7, 3}},
       4},
      {"axial tensors need only K = 0",
       [](SiteParams& p) { p.f(8) = p.f(7); },
       0,
       {{3, 0}, {11, 2}, {12, 2}},
       4},
      {"axial but c22 nonzero",
       [](SiteParams& p) {
         p.f(8) = p.f(7);
         p.f(33) = 0.5;
       },
       0,
       {{3, 2}, {11, 1}},
       4},
      {"axial but tilted diffusion frame",
       [](SiteParams& p) {
         p.f(8) = p.f(7);
         p.f(27) = 5.0;
       },
       0,
       {{3, 2}, {11, 1}, {12, 1}},
       4},
  };
  for (const Case& c : cases) {
    SiteParams p;
    c.set(p);
    Mts m;
    EXPECT_EQ(p.run(m), c.code) << c.what;
    for (auto [slot, value] : c.slots) EXPECT_EQ(m(slot), value) << c.what << " slot " << slot;
    EXPECT_EQ(p.i(7), c.lemx_param) << c.what;
  }
}

TEST_F(SetmtsTest, AdjustedTextShowsTheNewSet) {
  SiteParams p;
  p.i(7) = 7;  // lemx -> 6
  p.i(18) = 2;
  p.i(19) = 3;  // nmx -> 2
  p.i(20) = 1;
  Mts m;
  EXPECT_EQ(p.run(m), 8);
  // lemx, lomx, kmn, kmx, mmn, mmx, ipnmx, jmx, nmx, imx.
  EXPECT_EQ(KIVOTXT.eprerr(8), "Basis set  6,  3,  0,  2,  0,  2,  2,  2,  2, 1   ");
}

// ------------------------------------------------------------------------- LBASIX

class LbasixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_.clear();
    stream_capture_output(&out_);
    saved_ = TWS().EPRPRM;
    TWS().EPRPRM.in2 = 2;
    TWS().EPRPRM.kdelta = 1;
    TWS().EPRPRM.jdelta = 1;
    TWS().EPRPRM.psi = 0.0;
    TWS().FLGCOM1.hfdflg = false;
  }
  void TearDown() override {
    stream_capture_output(nullptr);
    TWS().EPRPRM = saved_;
    for (const auto& f : files_) std::remove(f.c_str());
  }
  std::string make_file(const std::string& root, const std::vector<E>& elems, const IndTrunc& t) {
    const std::string f = root + ".ind";
    files_.push_back(f);
    EXPECT_TRUE(write_ind_file(f, View1<const E>(elems.data(), long(elems.size())), t));
    return f;
  }
  static Mts record(int lemx, int lomx, int kmx, int mmx, int jmx = 0, int nmx = 0, int imx = 0,
                    int ipnmx = 0) {
    Mts m;
    const int v[8] = {lemx, lomx, kmx, mmx, jmx, nmx, imx, ipnmx};
    for (int s = 1; s <= 8; ++s) m(s) = v[s - 1];
    m(11) = m(12) = 1;
    return m;
  }
  std::string out_;
  EprPrm saved_;
  std::vector<std::string> files_;
};

TEST_F(LbasixTest, GenerateModeMatchesTheGenerator) {
  Mts m = record(4, 3, 2, 2, 2, 2, 2, 2);
  int32_t ndim = -5;
  int ierr = 9;
  LBASIX(TWS(), "", View1<E>(), View1<int32_t>(m.data(), 16), ndim, 0, 1, ierr);
  EXPECT_EQ(ierr, 0);
  BasisLimits b = limits(4, 3, 2, 2, 0.0);
  b.jmx = b.nmx = b.imx = b.ipnmx = 2;
  b.in2 = 2;
  EXPECT_EQ(ndim, count_basis(b));
  // Twice in a row: the same count; with room the elements land in TWS().DATA_BASIS.
  int32_t again = 0;
  LBASIX(TWS(), "", View1<E>(), View1<int32_t>(m.data(), 16), again, MXDIM, 1, ierr);
  EXPECT_EQ(again, ndim);
  std::vector<E> want(static_cast<size_t>(ndim) + 0);
  generate_basis(b, View1<E>(want.data(), ndim));
  for (int i = 1; i <= ndim; ++i) ASSERT_EQ(TWS().DATA_BASIS(i), want[size_t(i - 1)]) << i;
  EXPECT_EQ(out_, "");
}

TEST_F(LbasixTest, GenerateModeRefusesIllegalRecords) {
  struct Case {
    int slot, value;
  };
  const Case cases[] = {{1, 0}, {2, -1}, {3, -2}, {4, -1}, {5, -1}, {6, -1}, {7, -1}, {8, -1}};
  for (const Case& c : cases) {
    Mts m = record(4, 3, 2, 2);
    m(c.slot) = c.value;
    int32_t ndim = 77;
    int ierr = 0;
    out_.clear();
    LBASIX(TWS(), "", View1<E>(), View1<int32_t>(m.data(), 16), ndim, MXDIM, 1, ierr);
    EXPECT_EQ(ierr, -1) << "slot " << c.slot;
    EXPECT_EQ(ndim, 77);
    EXPECT_NE(out_.find("*** lbasix called with illegal MTS: ("), std::string::npos);
  }
  // kmx below kmn, mmx below mmn; and the exact message.
  Mts m = record(4, 3, 2, 2);
  m(9) = 3;
  int32_t ndim = 0;
  int ierr = 0;
  out_.clear();
  LBASIX(TWS(), "", View1<E>(), View1<int32_t>(m.data(), 16), ndim, MXDIM, 1, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(out_, "*** lbasix called with illegal MTS: (  4,  3,  2,  2,  0,  0,  0,  0) ***\n");
  m(9) = 0;
  m(10) = 3;
  LBASIX(TWS(), "", View1<E>(), View1<int32_t>(m.data(), 16), ndim, MXDIM, 1, ierr);
  EXPECT_EQ(ierr, -1);
}

TEST_F(LbasixTest, ReadModeLoadsFileByRoot) {
  const std::vector<E> elems = {{0, 0, 0, 0, 0, 0, 0, 1, -2, 1, 0},
                                {2, 0, 2, 0, 0, 0, 0, 1, 0, 1, 0},
                                {2, 1, 0, 2, -1, 1, 0, 1, 2, 1, 0}};
  const IndTrunc t{2, -25, 1, 2, 2, 1, 1, 0};
  make_file("bt_lbx_read", elems, t);
  std::vector<E> buf(10);
  Array1<int32_t, 8> trunc;
  int32_t ndim = 0;
  int ierr = 5;
  // The typed name may carry an extension and blanks: the root is what counts.
  LBASIX(TWS(), "bt_lbx_read.xyz                ", View1<E>(buf.data(), 10),
         View1<int32_t>(trunc.data(), 8), ndim, 10, 0, ierr);
  EXPECT_EQ(ierr, 0);
  ASSERT_EQ(ndim, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buf[i], elems[i]);
  const int file_order[8] = {2, -25, 1, 2, 2, 1, 1, 0};
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(trunc(k), file_order[k - 1]);
  // TWS().IMTS holds them by slot name: slot 3 is kmx, slot 4 mmx.
  EXPECT_EQ(TWS().IMTS(1), 2);
  EXPECT_EQ(TWS().IMTS(3), 2);
  EXPECT_EQ(TWS().IMTS(4), 1);
  EXPECT_EQ(TWS().IMTS(8), 0);
  EXPECT_EQ(out_, "");
}

TEST_F(LbasixTest, ReadModeFailures) {
  const std::vector<E> elems(4, E{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0});
  const IndTrunc t{0, 0, 0, 0, 0, 0, 0, 0};
  make_file("bt_lbx_room", elems, t);
  const E sentinel{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  std::vector<E> buf(10, sentinel);
  Array1<int32_t, 8> trunc;
  trunc(1) = 42;
  int32_t ndim = 11;
  int ierr = 0;

  // Room for 3 of the 4 elements: refused, buffer and outputs unchanged.
  LBASIX(TWS(), "bt_lbx_room", View1<E>(buf.data(), 10), View1<int32_t>(trunc.data(), 8), ndim, 3,
         0, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(out_, "*** Insufficient room for basis set 'bt_lbx_room.ind' ***\n");
  EXPECT_EQ(ndim, 11);
  EXPECT_EQ(trunc(1), 42);
  for (const E& e : buf) EXPECT_EQ(e, sentinel);

  // Missing file.
  out_.clear();
  LBASIX(TWS(), "bt_lbx_none", View1<E>(buf.data(), 10), View1<int32_t>(trunc.data(), 8), ndim, 10,
         0, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(out_, "*** file 'bt_lbx_none.ind' not found ***\n");

  // Unreadable file (empty).
  files_.push_back("bt_lbx_empty.ind");
  std::fclose(std::fopen("bt_lbx_empty.ind", "wb"));
  out_.clear();
  LBASIX(TWS(), "bt_lbx_empty", View1<E>(buf.data(), 10), View1<int32_t>(trunc.data(), 8), ndim, 10,
         0, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(out_, "*** Error reading basis set 'bt_lbx_empty.ind' ***\n");
  EXPECT_EQ(ndim, 11);

  // With a log open the message goes to the log and to the console.
  const std::string log = "bt_lbx_log.log";
  files_.push_back(log);
  ASSERT_EQ(stream_open_write(kLog, log), 0);
  STDIO().luout = kLog;
  out_.clear();
  LBASIX(TWS(), "bt_lbx_none", View1<E>(buf.data(), 10), View1<int32_t>(trunc.data(), 8), ndim, 10,
         0, ierr);
  STDIO().luout = kTermOut;
  stream_close(kLog);
  EXPECT_EQ(out_, "*** file 'bt_lbx_none.ind' not found ***\n");
  std::FILE* f = std::fopen(log.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[100] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(line, "*** file 'bt_lbx_none.ind' not found ***\n");
}

// ------------------------------------------------------------------------- lbasix

class BatchLbasixTest : public LbasixTest {
 protected:
  int32_t ndim = 0, lemx = 2, lomx = 1, mmx = 2, kmx = 2, jmx = 0, nmx = 0, imx = 0, ipnmx = 0;
  BatchBasisParams params(double psi = 90.0) {
    return BatchBasisParams{ndim, lemx, lomx, mmx, kmx, jmx, nmx, imx, ipnmx, 0, 1, 1, 0, 0, psi};
  }
};

TEST_F(BatchLbasixTest, ReadsTheFileWhenPresent) {
  const std::vector<E> elems = {{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0},
                                {4, 2, 4, 0, 0, 0, 0, 1, 0, 1, 0}};
  const std::string f = make_file("bt_blb_read", elems, IndTrunc{4, -25, 2, 4, 0, 0, 0, 0});
  lbasix(TWS(), f + "   ", int(f.size()), 0, params());
  EXPECT_EQ(ndim, 2);
  EXPECT_EQ(TWS().indexl.get(2), elems[1]);
  EXPECT_EQ(lemx, 4);
  EXPECT_EQ(lomx, -25);
  EXPECT_EQ(mmx, 2);
  EXPECT_EQ(kmx, 4);
  EXPECT_EQ(out_, "");

  // new != 0 ignores the file and generates from the (now file's) truncation values.
  lemx = 2;
  lomx = 1;
  mmx = kmx = 2;
  lbasix(TWS(), f, int(f.size()), 1, params());
  EXPECT_EQ(ndim, 11);  // the "odd L, psi 90" case
  EXPECT_EQ(TWS().indexl.get(2), (E{1, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0}));
}

TEST_F(BatchLbasixTest, GeneratesWhenMissingOrRefused) {
  lbasix(TWS(), "bt_blb_none.ind", 15, 0, params());
  EXPECT_EQ(ndim, 11);
  EXPECT_EQ(out_, "");

  // A file of more than the capacity is refused, not read past the arrays.
  const std::vector<E> elems(6, E{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0});
  const std::string f = make_file("bt_blb_big", elems, IndTrunc{});
  lbasix(TWS(), f, int(f.size()), 0, params(), 5);
  EXPECT_EQ(ndim, 11);
  EXPECT_EQ(out_, "*** Insufficient room for basis set 'bt_blb_big.ind': basis generated ***\n");

  // A truncated file is refused.
  const std::string g = "bt_blb_cut.ind";
  files_.push_back(g);
  {
    std::FILE* in = std::fopen(f.c_str(), "rb");
    std::FILE* o = std::fopen(g.c_str(), "wb");
    unsigned char b[60];
    const size_t n = std::fread(b, 1, sizeof b, in);
    std::fwrite(b, 1, n, o);
    std::fclose(in);
    std::fclose(o);
  }
  out_.clear();
  lemx = 0;
  lbasix(TWS(), g, int(g.size()), 0, params());
  EXPECT_EQ(ndim, 1);
  EXPECT_EQ(out_, "*** Error reading basis set 'bt_blb_cut.ind': basis generated ***\n");
}

TEST_F(BatchLbasixTest, TriangularRuleAndOversizedBasis) {
  lemx = 4;
  lomx = 0;
  mmx = kmx = 4;
  BatchBasisParams p = params();
  p.kdelta = 2;
  p.lkmtrc = 1;
  lbasix(TWS(), "", 0, 1, p);
  EXPECT_EQ(ndim, 6);
  // A generated basis beyond the capacity reports its full size; the caller refuses it.
  lemx = 20;
  lomx = 19;
  mmx = kmx = 20;
  jmx = 4;
  nmx = 4;
  imx = 4;
  lbasix(TWS(), "", 0, 1, params(), 1000);
  EXPECT_GT(ndim, 100000);
}

// ------------------------------------------------------------------------- BASIS buffer

TEST(BasisBuffer, ClearAndInvariants) {
  BasisBuffer& b = BASIS();
  b.clear();
  EXPECT_TRUE(b.consistent());
  b.nbas = 2;
  b.start(1) = 1;
  b.dim(1) = 300;
  b.start(2) = 301;
  b.dim(2) = 500;
  b.nfree = 801;
  b.assign(3, 4) = 2;
  EXPECT_TRUE(b.consistent());
  EXPECT_EQ(b.set(2).data(), &b.elem(301));
  EXPECT_EQ(b.set(2).size(), 500);
  b.assign(1, 2) = 3;  // names a set that is not loaded
  EXPECT_FALSE(b.consistent());
  b.assign(1, 2) = 0;
  b.start(2) = 300;  // overlapping runs
  EXPECT_FALSE(b.consistent());
  b.clear();
  EXPECT_EQ(b.nbas, 0);
  EXPECT_EQ(b.nfree, 1);
  EXPECT_EQ(b.assign(3, 4), 0);
  EXPECT_TRUE(b.consistent());
}

}  // namespace
}  // namespace kernel
