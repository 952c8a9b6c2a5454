#include "kernel/cscg.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kernel/basis.h"
#include "kernel/cfs.h"
#include "kernel/eprprm.h"
#include "kernel/krylov_testutil.h"
#include "kernel/lcheck.h"
#include "kernel/matrll.h"
#include "kernel/stdio.h"
#include "kernel/stvect.h"
#include "kernel/tensor.h"
#include "kernel/tridag.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

using testutil::Dense;

struct CgResult {
  std::vector<cplx> alpha, beta, x;
  int ndone = 777;
  double error = -1;
};

// Runs CSCG on the matrix already in TWS().SCMAT; the slot is prefilled with a sentinel so that
// rows written beyond the reported count show up.
CgResult run_cg(const std::vector<cplx>& v, int nstep, double cgtol, cplx shift, int slot = 0) {
  CgResult r;
  const int n = static_cast<int>(v.size());
  r.alpha.assign(slot > 0 ? slot : nstep, cplx(1234, 5678));
  r.beta.assign(r.alpha.size(), cplx(1234, 5678));
  r.x.assign(n, cplx(9, 9));
  CSCG(TWS(), v, n, nstep, cgtol, shift, r.x, r.alpha, r.beta, r.ndone, r.error);
  return r;
}

// Plain complex-symmetric Lanczos, q_1 = v / sqrt(v^T v), off-diagonals with Re >= 0.
void lanczos(const Dense& A, const std::vector<cplx>& v, int steps, std::vector<cplx>& a,
             std::vector<cplx>& b) {
  const int n = A.n;
  auto dot = [n](const std::vector<cplx>& x, const std::vector<cplx>& y) {
    cplx s = 0;
    for (int i = 0; i < n; ++i) s += x[i] * y[i];
    return s;
  };
  std::vector<cplx> q = v, qold(n, 0.0);
  const cplx nv = std::sqrt(dot(v, v));
  for (auto& e : q) e /= nv;
  cplx bprev = 0;
  a.clear();
  b.clear();
  for (int j = 0; j < steps; ++j) {
    auto w = testutil::matvec(A, q);
    for (int i = 0; i < n; ++i) w[i] -= bprev * qold[i];
    const cplx aj = dot(q, w);
    for (int i = 0; i < n; ++i) w[i] -= aj * q[i];
    cplx bj = std::sqrt(dot(w, w));
    if (bj.real() < 0) bj = -bj;
    a.push_back(aj);
    b.push_back(bj);
    qold = q;
    for (int i = 0; i < n; ++i) q[i] = w[i] / bj;
    bprev = bj;
  }
}

// G(z) = v^T (A + z)^-1 v (ideriv 0) and its field derivative Re(e^{i phi} i y^T y),
// y = (A + z)^-1 v (ideriv 1), by dense solves at every field point (z = w + i u,
// u = B0 - B); spectrum[ideriv][k].
std::array<std::vector<double>, 2> dense_spectra(const Dense& A, const std::vector<cplx>& v,
                                                 double u0, double du, int nfield, double w,
                                                 double phase) {
  std::array<std::vector<double>, 2> s{std::vector<double>(nfield), std::vector<double>(nfield)};
  const cplx e = std::polar(1.0, phase * 0.017453292519943295);
  for (int k = 0; k < nfield; ++k) {
    const cplx z(w, u0 + k * du);
    const auto y = testutil::solve_shifted(A, z, v);
    cplx g = 0, gg = 0;
    for (int i = 0; i < A.n; ++i) {
      g += v[i] * y[i];
      gg += y[i] * y[i];
    }
    s[0][k] = (e * g).real();
    s[1][k] = (e * cplx(0, 1) * gg).real();
  }
  return s;
}

class CscgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    STDIO().hltcmd = 0;
    STDIO().hltfit = 0;
  }
  void TearDown() override {
    STDIO().hltcmd = 0;
    STDIO().hltfit = 0;
  }
};

// Krylov against direct: the whole chain CSCG + CGLTRI + CFS reproduces dense solves of
// (A + z) x = v over a sweep through the lines, in absorption and first derivative, for
// several shifts and phases.
TEST_F(CscgTest, ContinuedFractionMatchesDenseSolve) {
  struct Case {
    int n;
    unsigned seed;
    cplx shift;
    double phase;
  };
  for (const Case c : {Case{6, 11, 0.0, 0}, Case{12, 12, cplx(1, 0), 0},
                       Case{20, 13, cplx(0.5, 2), 10}, Case{16, 14, 0.0, -35}}) {
    const Dense A = testutil::sle_like(c.n, c.seed);
    testutil::store(A);
    const auto v = testutil::real_unit_vector(c.n, c.seed + 1);
    const auto r = run_cg(v, 3 * c.n, 1e-10, c.shift);
    ASSERT_GT(r.ndone, 0) << "n=" << c.n;
    const int nfield = 121;
    const double u0 = 60, du = -1.0, w = 0.7;
    const auto dense = dense_spectra(A, v, u0, du, nfield, w, c.phase);
    for (int ideriv : {0, 1}) {
      std::vector<double> got(nfield);
      CFS(r.alpha, r.beta, r.ndone, u0, du, nfield, w, ideriv, c.phase, got);
      const auto& want = dense[ideriv];
      double peak = 0;
      for (double e : want) peak = std::max(peak, std::fabs(e));
      // The centre point may be smoothed by the spike cleaning; compare everywhere else.
      const int ic = static_cast<int>(1.5 - u0 / du) - 1;
      for (int k = 0; k < nfield; ++k) {
        if (k == ic) continue;
        EXPECT_NEAR(got[k], want[k], 1e-8 * peak)
            << "n=" << c.n << " ideriv=" << ideriv << " point " << k + 1;
      }
    }
    // x solves the shifted system.
    const auto want_x = testutil::solve_shifted(A, c.shift, v);
    for (int i = 0; i < c.n; ++i) EXPECT_NEAR(std::abs(r.x[i] - want_x[i]), 0, 1e-8);
  }
}

// The conversion of CG coefficients gives the Lanczos matrix of A, whatever the shift.
TEST_F(CscgTest, ConversionAgreesWithLanczos) {
  const int n = 14, steps = 6;
  const Dense A = testutil::sle_like(n, 21);
  testutil::store(A);
  const auto v = testutil::real_unit_vector(n, 22);
  std::vector<cplx> la, lb;
  lanczos(A, v, steps, la, lb);
  for (cplx shift : {cplx(0, 0), cplx(2, 0), cplx(1, -3)}) {
    const auto r = run_cg(v, steps, 0.0, shift);
    ASSERT_EQ(r.ndone, -steps);
    for (int k = 0; k < steps; ++k) {
      EXPECT_NEAR(std::abs(r.alpha[k] - la[k]), 0, 1e-9 * std::abs(la[k])) << k + 1;
      if (k < steps - 1) {
        EXPECT_NEAR(std::abs(r.beta[k] - lb[k]), 0, 1e-9 * std::abs(lb[k])) << k + 1;
      }
      EXPECT_GE(r.beta[k].real(), 0.0);
    }
    EXPECT_EQ(r.beta[steps - 1], cplx(0, 0));
  }
}

// Step counts and the sign of ndone: the rows stored always equal |ndone|, and nothing is
// written past them.
TEST_F(CscgTest, StepCountMatchesRowsStored) {
  const int n = 5;
  const Dense A = testutil::sle_like(n, 31, 1.0);
  testutil::store(A);
  const auto v = testutil::real_unit_vector(n, 32);
  cplx vav = 0;
  const auto av = testutil::matvec(A, v);
  for (int i = 0; i < n; ++i) vav += v[i] * av[i];

  // One step: T is the Rayleigh quotient, tolerance not met.
  auto r = run_cg(v, 1, 1e-6, cplx(0.5, 1));
  EXPECT_EQ(r.ndone, -1);
  EXPECT_NEAR(std::abs(r.alpha[0] - vav), 0, 1e-12);
  EXPECT_EQ(r.beta[0], cplx(0, 0));

  // Convergence after n steps is detected at step n+1: n rows, positive count.
  r = run_cg(v, 10, 1e-9, 0.0);
  EXPECT_EQ(r.ndone, n);
  EXPECT_LT(r.error, 1e-9);
  EXPECT_EQ(r.beta[n - 1], cplx(0, 0));
  for (int k = n; k < 10; ++k) {
    EXPECT_EQ(r.alpha[k], cplx(1234, 5678)) << k + 1;
    EXPECT_EQ(r.beta[k], cplx(1234, 5678)) << k + 1;
  }

  // cgtol = 0: runs to the limit, negative count.
  r = run_cg(v, 3, 0.0, 0.0);
  EXPECT_EQ(r.ndone, -3);

  // The limit reached with the residual exactly at the tolerance counts as converged.
  const auto probe = run_cg(v, 3, 0.0, 0.0);
  const auto at = run_cg(v, 3, probe.error, 0.0);
  EXPECT_EQ(at.ndone, 3);

  // A slot shorter than nstep bounds the step count.
  r = run_cg(v, 50, 0.0, 0.0, 2);
  EXPECT_EQ(r.ndone, -2);
  EXPECT_EQ(r.beta[1], cplx(0, 0));
}

// An invariant subspace: v an eigenvector of a diagonal matrix converges after one step.
TEST_F(CscgTest, EigenvectorGivesOneRow) {
  Dense A(3);
  A(0, 0) = cplx(2, -5);
  A(1, 1) = cplx(1, 3);
  A(2, 2) = cplx(4, 0);
  testutil::store(A);
  const auto r = run_cg({1, 0, 0}, 10, 1e-8, cplx(1, 1));
  EXPECT_EQ(r.ndone, 1);
  EXPECT_NEAR(std::abs(r.alpha[0] - cplx(2, -5)), 0, 1e-14);
  EXPECT_EQ(r.beta[0], cplx(0, 0));
}

// Starting vectors that give no Krylov space or one below the tolerance still leave one
// meaningful row, counted as such.
TEST_F(CscgTest, DegenerateStartingVectors) {
  Dense A(2);
  A(0, 0) = cplx(1, 2);
  A(1, 1) = cplx(3, -1);
  A(0, 1) = A(1, 0) = cplx(0.5, 0.25);
  testutil::store(A);

  // Below the tolerance but nonzero: the one row is still v^T A v / v^T v.
  const std::vector<cplx> tiny{1e-9, 2e-9};
  auto r = run_cg(tiny, 10, 1e-6, cplx(0.3, 0));
  EXPECT_EQ(r.ndone, 1);
  const cplx want = (1.0 * cplx(1, 2) + 4.0 * cplx(3, -1) + 4.0 * cplx(0.5, 0.25)) / 5.0;
  EXPECT_NEAR(std::abs(r.alpha[0] - want), 0, 1e-12);
  EXPECT_EQ(r.beta[0], cplx(0, 0));

  // Zero vector: one zero row, converged (nothing to converge), x = 0.
  r = run_cg({0, 0}, 10, 1e-6, 0.0);
  EXPECT_EQ(r.ndone, 1);
  EXPECT_EQ(r.alpha[0], cplx(0, 0));
  EXPECT_EQ(r.beta[0], cplx(0, 0));
  EXPECT_EQ(r.x[0], cplx(0, 0));
  EXPECT_EQ(r.error, 0.0);

  // v^T v = 0 with v != 0: no Lanczos vector exists; one zero row, not converged.
  r = run_cg({cplx(1, 0), cplx(0, 1)}, 10, 1e-6, 0.0);
  EXPECT_EQ(r.ndone, -1);
  EXPECT_EQ(r.alpha[0], cplx(0, 0));
}

// p^T (A + s) p = 0: the CG step cannot be taken, but 1/alpha = 0 is exact, so the rows so
// far stand and the count says "not converged".
TEST_F(CscgTest, BreakdownKeepsRowsComputed) {
  Dense A(2);
  A(0, 0) = 1;
  A(1, 1) = -1;
  testutil::store(A);
  const double h = std::sqrt(0.5);
  const auto r = run_cg({h, h}, 10, 1e-8, 0.0);
  EXPECT_EQ(r.ndone, -1);
  EXPECT_NEAR(std::abs(r.alpha[0]), 0, 1e-15);  // v^T A v = 0
  EXPECT_EQ(r.beta[0], cplx(0, 0));
  for (const auto& e : r.x) {
    EXPECT_TRUE(std::isfinite(e.real()) && std::isfinite(e.imag()));
  }
}

TEST_F(CscgTest, InterruptReturnsAtOnce) {
  const Dense A = testutil::sle_like(4, 41);
  testutil::store(A);
  const auto v = testutil::real_unit_vector(4, 42);
  for (int which : {0, 1}) {
    (which == 0 ? STDIO().hltcmd : STDIO().hltfit) = 1;
    const auto r = run_cg(v, 10, 1e-8, 0.0);
    EXPECT_EQ(r.ndone, 777);  // left as it was
    EXPECT_EQ(r.alpha[0], cplx(1234, 5678));
    STDIO().hltcmd = STDIO().hltfit = 0;
  }
}

// More than 1000 steps (NSTEP <= 0 on a large basis): the conversion has no fixed work
// array, so the count still matches the rows, and T stays the Lanczos matrix.
TEST_F(CscgTest, MoreThanThousandSteps) {
  const int n = 1500, steps = 1200;
  // Tridiagonal SLE-like matrix stored directly, without a dense copy.
  ScmatRecord& m = TWS().SCMAT;
  m.reserve();
  long front = 0, back = 0;
  for (int i = 1; i <= n; ++i) {
    m.jzmat(i) = front + 1;
    m.kzmat(i) = back + 1;
    m.zdiag(1, i) = 1.0 + 0.001 * i;
    m.zdiag(2, i) = -std::sin(0.37 * i) * 20;
    if (i < n) {
      m.zmat(++front) = 3.0;
      m.izmat(front) = i + 1;
      ++back;
      m.zmat(m.mxel() + 1 - back) = 0.1;
      m.izmat(m.mxel() + 1 - back) = i + 1;
    }
  }
  m.jzmat(n + 1) = front + 1;
  m.kzmat(n + 1) = back + 1;
  std::vector<cplx> v(n, 0.0);
  v[0] = 1;
  const auto r = run_cg(v, steps, 0.0, 0.0);
  EXPECT_EQ(r.ndone, -steps);
  EXPECT_EQ(r.beta[steps - 1], cplx(0, 0));
  // Starting from e1 of a tridiagonal matrix, Lanczos reproduces its first rows.
  for (int k = 1; k <= 5; ++k) {
    EXPECT_NEAR(std::abs(r.alpha[k - 1] - cplx(m.zdiag(1, k), m.zdiag(2, k))), 0, 1e-10);
    if (k < 5) {
      EXPECT_NEAR(std::abs(r.beta[k - 1] * r.beta[k - 1] - cplx(0.1, 3) * cplx(0.1, 3)), 0, 1e-10);
    }
  }
  for (int k = 0; k < steps; ++k) {
    ASSERT_TRUE(std::isfinite(r.alpha[k].real()) && std::isfinite(r.beta[k].real())) << k + 1;
  }
}

// A residual that collapses by more than 1e-29 in one step makes the next off-diagonal
// exactly 0. With cgtol = 0 the iteration runs on, but T ends there: the rows below are
// decoupled from the continued fraction, and the store recovers the length of a matrix by
// its first vanishing off-diagonal.
TEST_F(CscgTest, DecoupledRowsEndTheMatrix) {
  Dense A(2);
  A(0, 0) = cplx(1, 3);
  A(1, 1) = cplx(2, -5);
  testutil::store(A);
  const auto r = run_cg({1, 1e-16}, 5, 0.0, 0.0);
  ASSERT_EQ(std::abs(r.ndone), 1);
  EXPECT_NEAR(std::abs(r.alpha[0] - cplx(1, 3)), 0, 1e-14);
  EXPECT_EQ(r.beta[0], cplx(0, 0));
}

// Krylov against direct on real SLE matrices: a nitroxide in slow motion, with an ordering
// potential and a tilted director, and with a tilted diffusion frame; the chain CSCG + CFS
// reproduces the dense solves of (A + z) x = v with the matrix and starting vector built by
// MATRLL and STVECT.
TEST_F(CscgTest, SleMatrixMatchesDenseSolve) {
  struct Case {
    double logr, c20, psi, betad;
    int lemx, kmx, mmx;
  };
  for (const Case c : {Case{7.0, 1.5, 30, 0, 4, 2, 2}, Case{8.0, 0, 0, 0, 6, 4, 2},
                       Case{6.5, 0.8, 60, 20, 4, 2, 1}}) {
    EprPrm p;
    p.b0 = 3400;
    p.nfield = 128;
    p.range = 120;
    p.gxx = 2.0089, p.gyy = 2.0061, p.gzz = 2.0027, p.igform = kCartesian;
    p.axx = 6, p.ayy = 6, p.azz = 36, p.iaform = kCartesian;
    p.iwform = kCartesian;
    p.in2 = 2;
    p.rx = p.ry = p.rz = c.logr, p.irform = kCartesian;
    p.dx = p.dy = p.dz = 6, p.idform = kCartesian;
    p.lemx = c.lemx, p.lomx = c.lemx - 1, p.kmx = c.kmx, p.mmx = c.mmx, p.ipnmx = 2;
    p.c20 = c.c20, p.psi = c.psi, p.betad = c.betad;
    p.nstep = 0, p.cgtol = 1e-9, p.shiftr = 0.1;
    TWS().EPRPRM = p;
    TWS().FLGCOM1.hfdflg = false;
    ASSERT_LE(LCHECK(TWS()), 15);
    LBASIS(TWS());
    int ierr = 0;
    MATRLL(TWS(), ierr);
    ASSERT_EQ(ierr, 0);
    const int n = TWS().EPRPRM.ndim;
    ASSERT_GT(n, 10);
    ASSERT_LT(n, 400);
    std::vector<cplx> v(n);
    STVECT(TWS(), View1<cplx>(v.data(), n), ierr);
    ASSERT_LE(ierr, 15);
    const Dense A = testutil::from_scmat(n);

    const auto r =
        run_cg(v, 2 * n, TWS().EPRPRM.cgtol, cplx(TWS().EPRPRM.shiftr, TWS().EPRPRM.shifti));
    ASSERT_GT(r.ndone, 0) << "ndim " << n;
    const int nfield = 13;
    const double u0 = 60, du = -10.0, w = 0.5;
    const auto dense = dense_spectra(A, v, u0, du, nfield, w, 0);
    for (int ideriv : {0, 1}) {
      std::vector<double> got(nfield);
      CFS(r.alpha, r.beta, r.ndone, u0, du, nfield, w, ideriv, 0, got);
      const auto& want = dense[ideriv];
      double peak = 0;
      for (double e : want) peak = std::max(peak, std::fabs(e));
      for (int k = 0; k < nfield; ++k) {
        if (k == 6) continue;  // B0: the spike cleaning may smooth it
        EXPECT_NEAR(got[k], want[k], 1e-6 * peak)
            << "log R " << c.logr << " ideriv " << ideriv << " point " << k + 1;
      }
    }
  }
}

TEST(CGLTRI, SmallCoefficientGivesExactZero) {
  // gamma = (2, 3, 4), CG betas (-, 1e-31, 4): first off-diagonal exactly 0, second sqrt(4)*3.
  std::vector<cplx> a{2, 3, 4}, b{0, 1e-31, 4};
  CGLTRI(3, a, b, 0.5, -1);
  EXPECT_EQ(b[0], cplx(0, 0));
  EXPECT_EQ(b[1], cplx(6, 0));
  EXPECT_EQ(b[2], cplx(0, 0));
  EXPECT_EQ(a[0], cplx(1.5, 1));
  EXPECT_EQ(a[1], cplx(2 * 1e-31 + 3 - 0.5, 1));
  EXPECT_EQ(a[2], cplx(3.0 * 4 + 4 - 0.5, 1));
  // A negative real square root is turned to the right half-plane.
  std::vector<cplx> c{cplx(-1, 0), 1}, d{0, cplx(4, 0)};
  CGLTRI(2, c, d, 0, 0);
  EXPECT_EQ(d[0], cplx(2, 0));
}

}  // namespace
}  // namespace kernel
