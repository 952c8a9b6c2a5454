#include "kernel/matrll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/kivotxt.h"
#include "kernel/matrll_testutil.h"
#include "kernel/profile.h"
#include "kernel/scmat.h"
#include "kernel/specfun.h"
#include "kernel/srls.h"
#include "kernel/stdio.h"
#include "kernel/workspace.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

using sletest::cplx;
using sletest::Dense;
using sletest::nitroxide;
using sletest::prepare;

class MatrllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_profile(Program::Kivo);
    TWS().SCMAT.reserve(4000, 2000000);
  }
  void TearDown() override { set_profile(Program::Kivo); }
};

std::vector<BasisElement> full_basis() {
  return std::vector<BasisElement>(TWS().DATA_BASIS.data(),
                                   TWS().DATA_BASIS.data() + TWS().EPRPRM.ndim);
}

void build_pruned(const std::vector<BasisElement>& b, int& ierr) {
  PMATRL(TWS(), View1<const BasisElement>(b.data(), static_cast<long>(b.size())), ierr);
}

// Real part of the matrix: the symmetrised diffusion operator with its potential term.
std::vector<double> real_part(const Dense& d) {
  std::vector<double> r(d.a.size());
  for (size_t i = 0; i < r.size(); ++i) r[i] = d.a[i].real();
  return r;
}

// A spin-free probe (no nucleus, isotropic g) so that the matrix is the diffusion operator.
EprPrm spinless() {
  EprPrm p = nitroxide();
  p.gxx = p.gyy = p.gzz = 2.0;
  p.axx = p.ayy = p.azz = 0;
  p.in2 = 0;
  p.ipnmx = 0;
  return p;
}

// The symmetrised Smoluchowski operator annihilates exp(-U/2) for every potential and every
// diffusion tensor, so in a converged basis its smallest eigenvalue goes to 0 (the others
// stay of the order of the rates).
struct ZeroModeCase {
  const char* what;
  int lemx, kmx, jmx;
  double tol;  // bound of the smallest eigenvalue relative to the probe's rate
  void (*set)(EprPrm&);
};
const ZeroModeCase kZeroMode[] = {
    {"probe ordering a20", 8, 0, 0, 2e-6, [](EprPrm& p) { p.a20 = 2.0; }},
    {"probe ordering a20 with axial rates", 8, 0, 0, 2e-7,
     [](EprPrm& p) {
       p.a20 = 1.5;
       p.rz = 8.6;
     }},
    {"probe ordering a20, a22 with axial rates", 10, 6, 0, 1e-5,
     [](EprPrm& p) {
       p.a20 = 1.5;
       p.a22 = 0.8;
       p.rz = 8.6;
     }},
    // The K +- 2 terms of the rhombic rotor, in the free part and in the potential term.
    {"probe ordering a20, a22 with rhombic rates", 10, 6, 0, 1e-5,
     [](EprPrm& p) {
       p.a20 = 1.5;
       p.a22 = 0.8;
       p.rx = 7.6;
       p.rz = 8.6;
     }},
    {"probe ordering a20 alone with rhombic rates", 8, 4, 0, 2e-6,
     [](EprPrm& p) {
       p.a20 = 2.0;
       p.ry = 8.5;
     }},
    {"probe ordering a40, a42", 12, 4, 0, 2e-5,
     [](EprPrm& p) {
       p.a40 = 1.0;
       p.a42 = 0.5;
     }},
    {"cage ordering b20", 0, 0, 8, 2e-6, [](EprPrm& p) { p.b20 = 2.0; }},
    {"probe-cage coupling c20 with cage ordering", 6, 0, 6, 1e-3,
     [](EprPrm& p) {
       p.c20 = 1.5;
       p.b20 = 1.0;
       p.dx = p.dy = p.dz = 7.5;
     }},
    {"tilted coupling c20, c22", 6, 4, 4, 2e-3,
     [](EprPrm& p) {
       p.c20 = 1.0;
       p.c22 = 0.6;
       p.bag = 30.0;
       p.dz = 8.3;
     }},
};

TEST_F(MatrllTest, DiffusionOperatorAnnihilatesTheEquilibriumDistribution) {
  for (const ZeroModeCase& c : kZeroMode) {
    EprPrm p = spinless();
    p.lemx = c.lemx, p.lomx = c.lemx - 1, p.kmx = c.kmx, p.mmx = 4;
    p.jmx = c.jmx, p.nmx = c.jmx, p.imx = c.jmx;
    c.set(p);
    (void)prepare(p);
    // The check keeps only K = 0 when no c coefficient needs more; a22 and a42 do.
    TWS().EPRPRM.kmx = c.kmx;
    LBASIS(TWS());
    int ierr = -1;
    MATRLL(TWS(), ierr);
    ASSERT_EQ(ierr, 0) << c.what;
    const Dense d = sletest::dense_from_scmat();
    for (const cplx& v : d.a) ASSERT_EQ(v.imag(), 0.0) << c.what;
    const double ev0 = sletest::smallest_eigenvalue(real_part(d), d.n);
    const double rate = TWS().SRLSPRM.drt;  // about 5.7 gauss
    EXPECT_GT(ev0, -1e-9 * rate) << c.what;
    EXPECT_LT(ev0, c.tol * rate) << c.what << ": " << ev0;
  }
}

TEST_F(MatrllTest, OneElementBasis) {
  EprPrm p = spinless();
  p.lemx = 0, p.lomx = 0, p.kmx = 0, p.mmx = 0;
  (void)prepare(p);
  ASSERT_EQ(TWS().EPRPRM.ndim, 1);
  int ierr = -1;
  MATRLL(TWS(), ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(TWS().SCMAT.zdiag(1, 1), 0.0);
  EXPECT_EQ(TWS().SCMAT.zdiag(2, 1), 0.0);
  EXPECT_EQ(TWS().SCMAT.jzmat(1), 1);
  EXPECT_EQ(TWS().SCMAT.jzmat(2), 1);
  EXPECT_EQ(TWS().SCMAT.kzmat(2), 1);
  EXPECT_EQ(TWS().EPRPRM.neltot, 0);
}

// Without a nucleus, with isotropic g and no potential the matrix is diagonal and holds the
// free-diffusion eigenvalues R_perp L(L+1) + (R_par - R_perp) K^2 in gauss.
TEST_F(MatrllTest, FreeDiffusionWithoutNucleusIsDiagonal) {
  EprPrm p = spinless();
  p.rz = 8.7;
  p.lemx = 8, p.lomx = 7, p.kmx = 6, p.mmx = 6, p.psi = 40;
  (void)prepare(p);
  TWS().EPRPRM.kmx = 6;  // keep K > 0 so that the K^2 term is seen
  LBASIS(TWS());
  int ierr = -1;
  MATRLL(TWS(), ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(TWS().EPRPRM.neltot, 0);
  const double gamma_e = 2.0 * 9.2731e-21 / 1.05443e-27;  // 1/(s G) for g = 2
  const double rperp = 1e8 / gamma_e, rpar = std::pow(10.0, 8.7) / gamma_e;
  bool saw_k = false;
  for (int i = 1; i <= TWS().EPRPRM.ndim; ++i) {
    const BasisElement& e = TWS().DATA_BASIS(i);
    const double expect = rperp * e.l1 * (e.l1 + 1) + (rpar - rperp) * e.k1 * e.k1;
    EXPECT_NEAR(TWS().SCMAT.zdiag(1, i), expect, 1e-12 * (1 + expect)) << i;
    EXPECT_EQ(TWS().SCMAT.zdiag(2, i), 0.0);
    saw_k = saw_k || e.k1 > 0;
  }
  EXPECT_TRUE(saw_k);
}

// Isotropic hyperfine coupling alone: the transitions qI = -2, 0, 2 of a nucleus of spin 1 sit
// at a0 mI on the diagonal, nothing off it.
TEST_F(MatrllTest, IsotropicHyperfineShiftsTheDiagonal) {
  EprPrm p = nitroxide();
  p.gxx = p.gyy = p.gzz = 2.0;
  p.axx = p.ayy = p.azz = 15.0;
  p.lemx = 4, p.lomx = 3, p.kmx = 2, p.mmx = 2;
  (void)prepare(p);
  int ierr = -1;
  MATRLL(TWS(), ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(TWS().EPRPRM.nelim, 0);
  int lines = 0;
  for (int i = 1; i <= TWS().EPRPRM.ndim; ++i) {
    const BasisElement& e = TWS().DATA_BASIS(i);
    // The pair normalisation 0.707106781 (nine digits) leaves a relative 3e-10.
    EXPECT_NEAR(TWS().SCMAT.zdiag(2, i), -15.0 * e.qi1 / 2, 1e-8) << i;
    if (e.l1 == 0) ++lines;
  }
  EXPECT_EQ(lines, 3);
}

// The element formula is symmetric in row and column: the matrix of the reversed basis,
// whose upper triangle computes the other order of every pair, is the same matrix reversed.
TEST_F(MatrllTest, ComplexSymmetryFromTheReversedBasis) {
  struct Case {
    const char* what;
    void (*set)(EprPrm&);
  };
  const Case cases[] = {
      {"probe ordering, tilted director and diffusion frame",
       [](EprPrm& p) {
         p.a20 = 1.5, p.a22 = 0.5, p.psi = 30, p.betad = 25, p.rz = 8.5;
         p.lemx = 4, p.lomx = 3, p.kmx = 4, p.mmx = 4, p.ipnmx = 2;
       }},
      {"every frame tilt: complex components, both K parities, rhombic diffusion",
       [](EprPrm& p) {
         p.a20 = 1.0, p.c22 = 0.3, p.psi = 30, p.rx = 7.7, p.rz = 8.4;
         p.alpham = 20, p.betam = 35, p.gammam = 10, p.alphad = 30, p.betad = 25, p.gammad = 40;
         p.lemx = 4, p.lomx = 3, p.kmx = 4, p.mmx = 2, p.ipnmx = 2;
       }},
      {"tilted probe-cage coupling",
       [](EprPrm& p) {
         p.c20 = 1.2, p.c22 = 0.4, p.bag = 20, p.b20 = 0.5, p.psi = 30;
         p.lemx = 2, p.lomx = 1, p.kmx = 2, p.mmx = 2, p.ipnmx = 1;
         p.jmx = 2, p.nmx = 1, p.imx = 2;
       }},
  };
  for (const Case& c : cases) {
    EprPrm p = nitroxide();
    c.set(p);
    (void)prepare(p);
    const std::vector<BasisElement> b = full_basis();
    const int n = static_cast<int>(b.size());
    ASSERT_GT(n, 50) << c.what;
    const bool mixed =
        std::any_of(b.begin(), b.end(), [](const BasisElement& e) { return e.k1 < 0; });
    EXPECT_EQ(mixed, TWS().EPRPRM.ireal == -1) << c.what;
    int ierr = -1;
    build_pruned(b, ierr);
    ASSERT_EQ(ierr, 0);
    const Dense d1 = sletest::dense_from_scmat();
    EXPECT_EQ(TWS().EPRPRM.neltot, TWS().EPRPRM.nelre + TWS().EPRPRM.nelim);
    EXPECT_GT(TWS().EPRPRM.nelre, 0) << c.what;
    EXPECT_GT(TWS().EPRPRM.nelim, 0) << c.what;
    const std::vector<BasisElement> r(b.rbegin(), b.rend());
    build_pruned(r, ierr);
    ASSERT_EQ(ierr, 0);
    const Dense d2 = sletest::dense_from_scmat();
    double big = 0;
    for (const cplx& v : d1.a) big = std::max(big, std::abs(v));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        ASSERT_NEAR(std::abs(d2(i, j) - d1(n - 1 - i, n - 1 - j)), 0.0, 1e-12 * big)
            << c.what << ": " << i << " " << j;
  }
}

TEST_F(MatrllTest, PrunedBuildOfTheFullBasisEqualsTheFullBuild) {
  EprPrm p = nitroxide();
  p.c20 = 2.0, p.b20 = 0.5, p.psi = 20;
  p.lemx = 6, p.lomx = 5, p.kmx = 2, p.mmx = 2, p.ipnmx = 1, p.jmx = 2, p.nmx = 1, p.imx = 1;
  (void)prepare(p);
  const int n = TWS().EPRPRM.ndim;
  int ierr = -1;
  MATRLL(TWS(), ierr);
  ASSERT_EQ(ierr, 0);
  const int nelre = TWS().EPRPRM.nelre, nelim = TWS().EPRPRM.nelim;
  std::vector<double> diag, front, back;
  std::vector<int> rows, cols;
  for (int i = 1; i <= n; ++i)
    diag.push_back(TWS().SCMAT.zdiag(1, i)), diag.push_back(TWS().SCMAT.zdiag(2, i));
  for (int i = 1; i <= n + 1; ++i)
    rows.push_back(TWS().SCMAT.jzmat(i)), rows.push_back(TWS().SCMAT.kzmat(i));
  for (int k = 1; k <= nelim; ++k)
    front.push_back(TWS().SCMAT.zmat(k)), cols.push_back(TWS().SCMAT.izmat(k));
  for (int k = 1; k <= nelre; ++k) {
    back.push_back(TWS().SCMAT.zmat(TWS().SCMAT.mxel() + 1 - k));
    cols.push_back(TWS().SCMAT.izmat(TWS().SCMAT.mxel() + 1 - k));
  }
  const std::vector<BasisElement> b = full_basis();
  build_pruned(b, ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_EQ(TWS().EPRPRM.nelre, nelre);
  ASSERT_EQ(TWS().EPRPRM.nelim, nelim);
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(TWS().SCMAT.zdiag(1, i), diag[2 * (i - 1)]);
    EXPECT_EQ(TWS().SCMAT.zdiag(2, i), diag[2 * (i - 1) + 1]);
  }
  for (int i = 1; i <= n + 1; ++i) {
    EXPECT_EQ(TWS().SCMAT.jzmat(i), rows[2 * (i - 1)]);
    EXPECT_EQ(TWS().SCMAT.kzmat(i), rows[2 * (i - 1) + 1]);
  }
  for (int k = 1; k <= nelim; ++k) {
    EXPECT_EQ(TWS().SCMAT.zmat(k), front[k - 1]);
    EXPECT_EQ(TWS().SCMAT.izmat(k), cols[k - 1]);
  }
  for (int k = 1; k <= nelre; ++k) {
    EXPECT_EQ(TWS().SCMAT.zmat(TWS().SCMAT.mxel() + 1 - k), back[k - 1]);
    EXPECT_EQ(TWS().SCMAT.izmat(TWS().SCMAT.mxel() + 1 - k), cols[nelim + k - 1]);
  }
}

// A pruned basis gives the submatrix of the full matrix on the kept elements.
TEST_F(MatrllTest, PrunedBasisGivesTheSubmatrix) {
  EprPrm p = nitroxide();
  p.c20 = 1.0, p.psi = 50;
  p.lemx = 6, p.lomx = 5, p.kmx = 2, p.mmx = 2;
  (void)prepare(p);
  const std::vector<BasisElement> b = full_basis();
  int ierr = -1;
  build_pruned(b, ierr);
  ASSERT_EQ(ierr, 0);
  const Dense full = sletest::dense_from_scmat();
  std::vector<int> keep;
  std::vector<BasisElement> pruned;
  for (int i = 0; i < static_cast<int>(b.size()); ++i)
    if (i % 3 != 1) keep.push_back(i), pruned.push_back(b[i]);
  build_pruned(pruned, ierr);
  ASSERT_EQ(ierr, 0);
  const Dense sub = sletest::dense_from_scmat();
  ASSERT_EQ(sub.n, static_cast<int>(keep.size()));
  for (int i = 0; i < sub.n; ++i)
    for (int j = 0; j < sub.n; ++j) ASSERT_EQ(sub(i, j), full(keep[i], keep[j])) << i << " " << j;
}

// Eigenvalues of a small real symmetric matrix by cyclic Jacobi rotations, ascending.
std::vector<double> symmetric_eigenvalues(std::vector<double> a, int n) {
  auto at = [&](int i, int j) -> double& { return a[static_cast<size_t>(i) * n + j]; };
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) off += at(i, j) * at(i, j);
    if (off < 1e-30) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        if (at(p, q) == 0) continue;
        const double th = (at(q, q) - at(p, p)) / (2 * at(p, q));
        const double t = (th >= 0 ? 1 : -1) / (std::abs(th) + std::sqrt(th * th + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < n; ++k) {
          const double kp = at(k, p), kq = at(k, q);
          at(k, p) = c * kp - s * kq, at(k, q) = s * kp + c * kq;
        }
        for (int k = 0; k < n; ++k) {
          const double pk = at(p, k), qk = at(q, k);
          at(p, k) = c * pk - s * qk, at(q, k) = s * pk + c * qk;
        }
      }
  }
  std::vector<double> ev(n);
  for (int i = 0; i < n; ++i) ev[i] = at(i, i);
  std::sort(ev.begin(), ev.end());
  return ev;
}

// An asymmetric rotor (Rx, Ry, Rz all different): on the 2L + 1 functions of one L, both
// K parities (a negative K label is the parity -1 function of |K|), the diffusion operator
// has the closed-form eigenvalues Ry + Rz, Rx + Rz, Rx + Ry for L = 1 and, for L = 2,
// 4Rx + Ry + Rz (and cyclic) and 2(Rx + Ry + Rz) +- 2 sqrt(Rx^2 + Ry^2 + Rz^2 - RxRy - RyRz -
// RzRx) (Favro, Phys. Rev. 119, 53 (1960)).
TEST_F(MatrllTest, RhombicDiffusionGivesTheAsymmetricTopEigenvalues) {
  EprPrm p = spinless();
  p.rx = 7.3, p.ry = 8.1, p.rz = 8.6;
  p.lemx = 2, p.lomx = 1, p.kmx = 2, p.mmx = 0, p.psi = 0;
  (void)prepare(p);
  const double gamma_e = 2.0 * 9.2731e-21 / 1.05443e-27;
  const double rx = std::pow(10.0, p.rx) / gamma_e, ry = std::pow(10.0, p.ry) / gamma_e,
               rz = std::pow(10.0, p.rz) / gamma_e;
  const double root = std::sqrt(rx * rx + ry * ry + rz * rz - rx * ry - ry * rz - rz * rx);
  struct Case {
    int l;
    std::vector<double> expect;
  };
  const Case cases[] = {
      {1, {ry + rz, rx + rz, rx + ry}},
      {2,
       {4 * rx + ry + rz, rx + 4 * ry + rz, rx + ry + 4 * rz, 2 * (rx + ry + rz) - 2 * root,
        2 * (rx + ry + rz) + 2 * root}},
  };
  for (const Case& c : cases) {
    std::vector<BasisElement> b;
    for (int k = -c.l; k <= c.l; ++k) {
      BasisElement e;
      e.l1 = c.l, e.k1 = k, e.im1 = IPAR(c.l), e.ps1 = 1;
      b.push_back(e);
    }
    int ierr = -1;
    build_pruned(b, ierr);
    ASSERT_EQ(ierr, 0);
    const Dense d = sletest::dense_from_scmat();
    std::vector<double> got = symmetric_eigenvalues(real_part(d), d.n);
    std::vector<double> want = c.expect;
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(got[i], want[i], 1e-9 * want.back()) << "L " << c.l << " eigenvalue " << i;
  }
  // The rates enter: the K +- 2 terms vanish with Rx = Ry.
  EXPECT_GT(std::abs(TWS().SRLSPRM.dmt), 0.1 * rx);
}

TEST_F(MatrllTest, DimensionAndElementCapacities) {
  EprPrm p = nitroxide();
  p.lemx = 4, p.lomx = 3, p.kmx = 2, p.mmx = 2, p.psi = 30;
  (void)prepare(p);
  const std::vector<BasisElement> b = full_basis();
  const int n = static_cast<int>(b.size());
  int ierr = 0;
  // Error 20 before any work: TWS().SCMAT keeps its previous contents.
  TWS().SCMAT.reserve(n - 1, 100000);
  TWS().SCMAT.zdiag(1, 1) = 123.0;
  build_pruned(b, ierr);
  EXPECT_EQ(ierr, 20);
  EXPECT_EQ(TWS().SCMAT.zdiag(1, 1), 123.0);
  TWS().SCMAT.reserve(n, 100000);
  build_pruned(b, ierr);
  ASSERT_EQ(ierr, 0);
  const int needed = TWS().EPRPRM.neltot;
  ASSERT_GT(needed, 10);
  // Error 19 as soon as one more part than zmat holds would be stored, on the kept structure
  // as in a full walk; a build that stopped keeps no structure.
  TWS().SCMAT.reserve(n, needed);
  build_pruned(b, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_TRUE(matrix_pattern_reused(TWS()));
  TWS().SCMAT.reserve(n, needed - 1);
  build_pruned(b, ierr);
  EXPECT_EQ(ierr, 19);
  build_pruned(b, ierr);
  EXPECT_EQ(ierr, 19);
  EXPECT_FALSE(matrix_pattern_reused(TWS()));
  TWS().SCMAT.reserve(n, needed);
  build_pruned(b, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_FALSE(matrix_pattern_reused(TWS()));
  // kivo's own capacity: 25200 rows.
  TWS().SCMAT.reserve();
  std::vector<BasisElement> huge(25201, b[0]);
  build_pruned(huge, ierr);
  EXPECT_EQ(ierr, 20);
  // MATRLL reads the count of the generated basis, which may exceed the stored elements.
  TWS().EPRPRM.ndim = 25201;
  MATRLL(TWS(), ierr);
  EXPECT_EQ(ierr, 20);
}

TEST_F(MatrllTest, TableCapacitiesStopTheBuildWithAMessage) {
  struct Case {
    const char* what;
    void (*set)(EprPrm&);
    const char* message;
  };
  const Case cases[] = {
      {"nuclear spin 3: 49 spin states",
       [](EprPrm& p) {
         p.in2 = 6;
         p.ipnmx = 6;
       },
       "*** More than 36 spin states: nuclear spin too large ***\n"},
      {"every potential with a tilted rank-4 coupling",
       [](EprPrm& p) {
         p.c20 = p.c22 = p.c40 = p.c42 = 1, p.bag = 30;
         p.b10 = p.b20 = p.a20 = p.a42 = 1;
       },
       "*** Potential term expansion exceeds 5000 terms ***\n"},
  };
  for (const Case& c : cases) {
    EprPrm p = nitroxide();
    p.lemx = 2, p.lomx = 1, p.kmx = 2, p.mmx = 2;
    c.set(p);
    (void)prepare(p);
    std::string out;
    stream_capture_output(&out);
    int ierr = 0;
    MATRLL(TWS(), ierr);
    stream_capture_output(nullptr);
    EXPECT_EQ(ierr, 19) << c.what;
    EXPECT_EQ(out, c.message) << c.what;
  }
  // Five halves still fit: 36 states.
  EprPrm p = nitroxide();
  p.in2 = 5, p.ipnmx = 0, p.lemx = 0, p.lomx = 0, p.kmx = 0, p.mmx = 0;
  (void)prepare(p);
  int ierr = -1;
  MATRLL(TWS(), ierr);
  EXPECT_EQ(ierr, 0);
}

// The whole stored matrix (values, columns, order) of a set of sites against hashes recorded
// from an earlier build: a change of the builder's internals must leave every bit in place.
// The independent checks of the values are the plain pair loop of the reference test and the
// physical limits above; this guards the larger cases those do not reach.
struct HashCase {
  const char* what;
  bool pruned;  // every element but each third, through PMATRL
  uint64_t hash;
  void (*set)(EprPrm&);
};
const HashCase kHashCases[] = {
    {"c20 along the field", false, 18288272216044275658ull,
     [](EprPrm& p) {
       p.c20 = 2.0;
       p.lemx = 12, p.lomx = 11;
     }},
    {"c20 tilted", false, 766533941723852331ull,
     [](EprPrm& p) {
       p.c20 = 2.0, p.psi = 30;
       p.lemx = 8, p.lomx = 7, p.kmx = 6, p.mmx = 6;
     }},
    {"a20, a22 tilted", false, 3246090454897543914ull,
     [](EprPrm& p) {
       p.a20 = 2.0, p.a22 = 0.5, p.psi = 30;
       p.lemx = 8, p.lomx = 7, p.kmx = 6, p.mmx = 6;
     }},
    {"cage functions", false, 18086477465588786956ull,
     [](EprPrm& p) {
       p.c20 = 2.0, p.b20 = 1.0;
       p.dx = p.dy = p.dz = 6;
       p.lemx = 6, p.lomx = 5, p.jmx = 4, p.nmx = 2, p.imx = 2;
     }},
    {"tilted frames, rhombic rotor", false, 15446006203605193226ull,
     [](EprPrm& p) {
       p.c20 = 2.0, p.psi = 30, p.rx = 6.8, p.betad = 25, p.betam = 30;
       p.lemx = 8, p.lomx = 7, p.kmx = 6, p.mmx = 6;
     }},
    {"complex components", false, 15330556792643677460ull,
     [](EprPrm& p) {
       p.c20 = 2.0, p.psi = 30, p.rx = 6.8, p.betad = 25, p.betam = 30;
       p.alpham = 20, p.gammad = 35;
       p.lemx = 6, p.lomx = 5, p.kmx = 4, p.mmx = 4;
     }},
    {"pruned, tilted, a20", true, 16111214568098950057ull,
     [](EprPrm& p) {
       p.a20 = 1.5, p.psi = 45;
       p.lemx = 8, p.lomx = 7, p.kmx = 4, p.mmx = 4;
     }},
};

TEST_F(MatrllTest, StoredMatrixKeepsItsRecordedHash) {
  for (const HashCase& c : kHashCases) {
    EprPrm p = nitroxide();
    c.set(p);
    ASSERT_EQ(prepare(p), 0) << c.what;
    int ierr = -1;
    if (c.pruned) {
      std::vector<BasisElement> b;
      const std::vector<BasisElement> all = full_basis();
      for (size_t i = 0; i < all.size(); ++i)
        if (i % 3 != 2) b.push_back(all[i]);
      build_pruned(b, ierr);
    } else {
      MATRLL(TWS(), ierr);
    }
    ASSERT_EQ(ierr, 0) << c.what;
    EXPECT_GT(TWS().EPRPRM.nelim, 0) << c.what;
    EXPECT_EQ(sletest::stored_hash(), c.hash)
        << c.what << ": ndim " << TWS().SCMAT.ndim << " stored " << TWS().EPRPRM.neltot;
  }
}

// A build on the kept structure against a build that walks everything, for parameter changes
// after a first build. Changes that keep the structure (rates, the potential's coefficients
// while no term appears or vanishes) must go through the kept structure; changes that can move
// elements (a term of the potential appearing, a tilt, another basis, a rhombic rate, other
// magnetic tensors or nucleus) must walk everything. Either way the stored matrix must be that
// of a fresh build, bit for bit.
struct RefitCase {
  const char* what;
  bool reuse;  // the second build goes through the kept structure
  bool prune;  // both builds on a pruned basis
  void (*base)(EprPrm&);
  void (*change)(EprPrm&);
};
void c20_site(EprPrm& p) {
  p.c20 = 2.0;
  p.lemx = 10, p.lomx = 9;
}
void tilted_site(EprPrm& p) {
  p.c20 = 2.0, p.psi = 30;
  p.lemx = 8, p.lomx = 7, p.kmx = 4, p.mmx = 4;
}
void cage_site(EprPrm& p) {
  p.c20 = 1.5, p.b20 = 1.0;
  p.dx = p.dy = p.dz = 7;
  p.lemx = 6, p.lomx = 5, p.jmx = 4, p.nmx = 2, p.imx = 2;
}
void complex_site(EprPrm& p) {
  p.c20 = 2.0, p.psi = 30, p.rx = 7.6, p.betad = 25, p.betam = 30;
  p.alpham = 20, p.gammad = 35;
  p.lemx = 6, p.lomx = 5, p.kmx = 4, p.mmx = 4;
}
const RefitCase kRefit[] = {
    {"c20 moves", true, false, c20_site, [](EprPrm& p) { p.c20 = 2.7; }},
    {"rates move", true, false, c20_site,
     [](EprPrm& p) {
       p.rx = p.ry = p.rz = 8.3;
       p.dx = p.dy = p.dz = 7.1;
     }},
    {"axial rates", true, false, c20_site, [](EprPrm& p) { p.rz = 8.9; }},
    {"tilted: c20 and rates move", true, false, tilted_site,
     [](EprPrm& p) {
       p.c20 = 1.1;
       p.rx = p.ry = p.rz = 7.4;
     }},
    {"tilted: another tilt", true, false, tilted_site, [](EprPrm& p) { p.psi = 55; }},
    {"cage functions: b20 and c20 move", true, false, cage_site,
     [](EprPrm& p) {
       p.b20 = 1.4, p.c20 = 0.8;
       p.dx = p.dy = p.dz = 6.5;
     }},
    {"complex components: c20 moves", true, false, complex_site, [](EprPrm& p) { p.c20 = 2.4; }},
    {"pruned: c20 moves", true, true, tilted_site, [](EprPrm& p) { p.c20 = 1.3; }},
    {"exchange moves", true, false, [](EprPrm& p) { tilted_site(p), p.oss = 7.5; },
     [](EprPrm& p) { p.oss = 8.2; }},
    {"c20 from 0", false, false, [](EprPrm& p) { p.lemx = 10, p.lomx = 9; }, c20_site},
    {"c20 to 0", false, false, c20_site, [](EprPrm& p) { p.c20 = 0; }},
    {"a20 beside c20", false, false, c20_site, [](EprPrm& p) { p.a20 = 0.7; }},
    {"tilt from 0", false, false, c20_site, [](EprPrm& p) { p.psi = 30; }},
    {"tilt to 90", false, false, tilted_site, [](EprPrm& p) { p.psi = 90; }},
    {"larger basis", false, false, c20_site, [](EprPrm& p) { p.lemx = 12, p.lomx = 11; }},
    {"pruned: another subset", false, true, tilted_site, [](EprPrm& p) { p.mmx = 3; }},
    {"rhombic rate", false, false, c20_site, [](EprPrm& p) { p.rx = 7.6; }},
    {"rhombic rate moves", false, false, complex_site, [](EprPrm& p) { p.rx = 7.9; }},
    {"complex components appear", false, false, tilted_site,
     [](EprPrm& p) {
       p.betad = 25, p.betam = 30;
       p.alpham = 20, p.gammad = 35;
     }},
    {"axial hyperfine tensor", false, false, c20_site,
     [](EprPrm& p) { p.axx = p.ayy = p.azz = 16; }},
    {"exchange from 0", false, false, tilted_site, [](EprPrm& p) { p.oss = 7.5; }},
    {"exchange to 0", false, false, [](EprPrm& p) { tilted_site(p), p.oss = 7.5; },
     [](EprPrm& p) { p.oss = 0; }},
    {"another nucleus", false, false, c20_site,
     [](EprPrm& p) {
       p.in2 = 1;
       p.ipnmx = 1;
     }},
};

// Every element but each third (whatever the basis), through PMATRL; else MATRLL.
void build_site(bool prune, int& ierr) {
  if (!prune) return MATRLL(TWS(), ierr);
  std::vector<BasisElement> b;
  const std::vector<BasisElement> all = full_basis();
  for (size_t i = 0; i < all.size(); ++i)
    if (i % 3 != 2) b.push_back(all[i]);
  build_pruned(b, ierr);
}

TEST_F(MatrllTest, KeptStructureGivesTheMatrixOfAFullBuild) {
  for (const RefitCase& c : kRefit) {
    forget_matrix_pattern(TWS().matrix_work.get());
    EprPrm p = nitroxide();
    c.base(p);
    ASSERT_EQ(prepare(p), 0) << c.what;
    int ierr = -1;
    build_site(c.prune, ierr);
    ASSERT_EQ(ierr, 0) << c.what;
    EXPECT_FALSE(matrix_pattern_reused(TWS())) << c.what;
    c.change(p);
    ASSERT_EQ(prepare(p), 0) << c.what;
    build_site(c.prune, ierr);
    ASSERT_EQ(ierr, 0) << c.what;
    EXPECT_EQ(matrix_pattern_reused(TWS()), c.reuse) << c.what;
    const uint64_t got = sletest::stored_hash();
    const int nelre = TWS().EPRPRM.nelre, nelim = TWS().EPRPRM.nelim;
    forget_matrix_pattern(TWS().matrix_work.get());
    build_site(c.prune, ierr);
    ASSERT_EQ(ierr, 0) << c.what;
    EXPECT_FALSE(matrix_pattern_reused(TWS())) << c.what;
    EXPECT_EQ(got, sletest::stored_hash()) << c.what;
    EXPECT_EQ(nelre, TWS().EPRPRM.nelre) << c.what;
    EXPECT_EQ(nelim, TWS().EPRPRM.nelim) << c.what;
  }
}

}  // namespace
}  // namespace kernel
