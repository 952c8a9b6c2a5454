#include "kernel/stvect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/eprprm.h"
#include "kernel/specfun.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

using E = BasisElement;

// A site with a basis of lemx, jmx and the other limits; no potential.
struct Site {
  int lemx = 4, lomx = 3, kmx = 4, mmx = 4, jmx = 0, nmx = 0, imx = 0, in2 = 0, ipnmx = 0;
  int kdelta = 1, jdelta = 1;
  double psi = 30.0, bag = 0.0;
  double a20 = 0, a22 = 0, a40 = 0, a42 = 0, a44 = 0, b10 = 0, b20 = 0;
  double c20 = 0, c22 = 0, c40 = 0, c42 = 0;
  bool hfdflg = false;
  void install() const {
    EprPrm& p = TWS().EPRPRM;
    p = EprPrm{};
    p.lemx = lemx, p.lomx = lomx, p.kmx = kmx, p.mmx = mmx, p.jmx = jmx, p.nmx = nmx;
    p.imx = imx, p.in2 = in2, p.ipnmx = ipnmx, p.kdelta = kdelta, p.jdelta = jdelta;
    p.psi = psi, p.bag = bag;
    p.a20 = a20, p.a22 = a22, p.a40 = a40, p.a42 = a42, p.a44 = a44, p.b10 = b10, p.b20 = b20;
    p.c20 = c20, p.c22 = c22, p.c40 = c40, p.c42 = c42;
    TWS().FLGCOM1.hfdflg = hfdflg;
    LBASIS(TWS());
  }
};

class StvectTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TWS().EPRPRM = EprPrm{};
    TWS().FLGCOM1.hfdflg = false;
    TWS().stvect_integrand = (nullptr);
  }
  // STVECT on the installed site; returns the vector (1..ndim as 0..ndim-1).
  std::vector<cplx> full(const Site& s, int* ierr_out = nullptr) {
    s.install();
    EXPECT_LE(TWS().EPRPRM.ndim, 4000) << "test basis too large";
    std::vector<cplx> v(size_t(TWS().EPRPRM.ndim) + 3, cplx(7.0, 7.0));
    int ierr = ierr_out ? *ierr_out : 0;
    STVECT(TWS(), View1<cplx>(v.data(), TWS().EPRPRM.ndim), ierr);
    if (ierr_out) *ierr_out = ierr;
    // Nothing beyond ndim is written.
    for (size_t i = size_t(TWS().EPRPRM.ndim); i < v.size(); ++i) EXPECT_EQ(v[i], cplx(7.0, 7.0));
    v.resize(size_t(TWS().EPRPRM.ndim));
    return v;
  }
  static double norm2(const std::vector<cplx>& v) {
    double s = 0;
    for (const cplx& x : v) s += std::norm(x);
    return s;
  }
};

bool allowed(const E& e) {
  return e.pi1 == 0 && e.m1 + e.n1 == 0 && e.k1 % 2 == 0 && e.l1 % 2 == 0;
}

// Up to L = 14 as well: the quadrature's round-off there (1e-13) is no content either.
TEST_F(StvectTest, NoPotentialPopulatesOnlyTheIsotropicElements) {
  for (int lemx : {2, 14}) {
    for (bool psi0 : {false, true}) {
      for (bool hfd : {false, true}) {
        Site s;
        s.lemx = lemx, s.lomx = 1, s.kmx = 2, s.mmx = 1;
        if (lemx == 2) s.jmx = 2, s.nmx = 1, s.imx = 1;  // with cage functions
        s.in2 = 2, s.ipnmx = 1;
        s.psi = psi0 ? 0.0 : 30.0;
        s.hfdflg = hfd;
        const auto v = full(s);
        int expect = 0;
        for (int r = 1; r <= TWS().EPRPRM.ndim; ++r) {
          const E& e = TWS().DATA_BASIS(r);
          const bool iso = e.l1 == 0 && e.k1 == 0 && e.j1 == 0 && e.i1 == 0 && e.m1 == 0 &&
                           e.n1 == 0 && e.pi1 == 0;
          if (iso) ++expect;
          if (!iso) {
            EXPECT_EQ(v[r - 1], cplx(0.0, 0.0)) << "row " << r;
          }
        }
        // qI = -2, 0, 2 (times the electron-spin labels of the full space).
        EXPECT_EQ(expect, hfd ? 12 : 3);
        EXPECT_EQ(TWS().EPRPRM.nelv, expect);
        for (int r = 1; r <= TWS().EPRPRM.ndim; ++r) {
          if (v[r - 1] != cplx(0.0, 0.0)) {
            EXPECT_NEAR(v[r - 1].real(), 1.0 / std::sqrt(double(expect)), 1e-13);
            EXPECT_EQ(v[r - 1].imag(), 0.0);
          }
        }
      }
    }
  }
}

// sqrt(2L+1) * integral of P_L^K(z) exp((a20 P2 + a40 P4)/2) I_{K/2}(a22 d^2_20(z)) over
// [-1, 1] by composite Simpson on standard-library functions (independent of the kernel's
// Legendre, Bessel and quadrature routines).
double probe_projection(int l, int k, double a20, double a22, double a40) {
  const int n = 4000;
  const double h = 2.0 / n;
  double s = 0;
  for (int i = 0; i <= n; ++i) {
    const double z = -1.0 + i * h;
    const double w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
    const double p2 = std::legendre(2, z), p4 = std::legendre(4, z);
    const double d220 = std::sqrt(3.0 / 8.0) * (1 - z * z);
    const double plk = (k % 2 ? -1.0 : 1.0) * std::assoc_legendre(l, k, z);
    s += w * plk * std::exp(0.5 * (a20 * p2 + a40 * p4)) * std::cyl_bessel_i(k / 2, a22 * d220);
  }
  return std::sqrt(2.0 * l + 1) * s * h / 3.0;
}

// The normalised vector of a probe-director potential on the installed basis: the component
// of (L, 0, K, 0, 0, 0) is proportional to sqrt(2) sqrt((L-K)!/(L+K)!) (K != 0; 1 for K = 0)
// times the projection(L, K) of the potential's factor.
template <class Projection>
std::vector<double> probe_vector(const Projection& projection) {
  std::vector<double> want;
  double n2 = 0;
  for (int r = 1; r <= TWS().EPRPRM.ndim; ++r) {
    const E& e = TWS().DATA_BASIS(r);
    const double nk = std::sqrt(std::tgamma(e.l1 - e.k1 + 1.0) / std::tgamma(e.l1 + e.k1 + 1.0));
    want.push_back((e.k1 ? std::sqrt(2.0) : 1.0) * nk * projection(e.l1, e.k1));
    n2 += want.back() * want.back();
  }
  for (double& w : want) w /= std::sqrt(n2);
  return want;
}

// The same with a44 (D4_04 + D4_0-4): the azimuthal mean (1/pi) int_0^pi exp(a22 d2_20 cos 2g +
// a44 d4_40 cos 4g) cos(K g) dg by the midpoint rule (exact for these periodic integrands).
double probe_projection_44(int l, int k, double a20, double a22, double a44) {
  const int n = 1000, ng = 64;
  const double h = 2.0 / n;
  double s = 0;
  for (int i = 0; i <= n; ++i) {
    const double z = -1.0 + i * h;
    const double w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
    const double d220 = std::sqrt(3.0 / 8.0) * (1 - z * z);
    const double d440 = std::sqrt(70.0) / 16.0 * (1 - z * z) * (1 - z * z);
    double mean = 0;
    for (int j = 0; j < ng; ++j) {
      const double g = M_PI * (j + 0.5) / ng;
      mean +=
          std::exp(a22 * d220 * std::cos(2 * g) + a44 * d440 * std::cos(4 * g)) * std::cos(k * g);
    }
    mean /= ng;
    const double plk = (k % 2 ? -1.0 : 1.0) * std::assoc_legendre(l, k, z);
    s += w * plk * std::exp(0.5 * a20 * std::legendre(2, z)) * mean;
  }
  return std::sqrt(2.0 * l + 1) * s * h / 3.0;
}

TEST_F(StvectTest, FourfoldProbePotentialAgainstIndependentQuadrature) {
  for (const double a22 : {0.0, 0.9}) {
    SCOPED_TRACE(a22);
    Site s;
    s.lemx = 8, s.lomx = 0, s.mmx = 0, s.kmx = 8, s.kdelta = 2, s.psi = 0.0;
    s.a20 = 1.5, s.a22 = a22, s.a44 = -2.0;
    const auto v = full(s);
    const std::vector<double> want =
        probe_vector([&](int l, int k) { return probe_projection_44(l, k, s.a20, s.a22, s.a44); });
    double k4 = 0;  // the weight of the K = 4 components, which only a44 (or a22 twice) fills
    for (size_t r = 0; r < want.size(); ++r) {
      EXPECT_NEAR(v[r].real(), want[r], 2e-7) << "row " << r + 1;
      if (TWS().DATA_BASIS(static_cast<int>(r) + 1).k1 == 4) k4 += std::norm(v[r]);
    }
    EXPECT_GT(k4, 1e-3);
  }
}

TEST_F(StvectTest, ProbeDirectorPotentialAgainstIndependentQuadrature) {
  // Only the probe-director potential, against the projection above.
  Site s;
  s.lemx = 8, s.lomx = 0, s.mmx = 0, s.kmx = 4, s.kdelta = 2, s.psi = 0.0;
  s.a20 = 2.5, s.a40 = -0.7, s.a22 = 0.8;
  const auto v = full(s);
  const std::vector<double> want =
      probe_vector([&](int l, int k) { return probe_projection(l, k, s.a20, s.a22, s.a40); });
  ASSERT_EQ(want.size(), 12u);  // L = 0; 2: K 0, 2; 4, 6, 8: K 0, 2, 4
  for (size_t r = 0; r < want.size(); ++r) {
    EXPECT_NEAR(v[r].real(), want[r], 2e-7) << "row " << r + 1;
  }
  // The potential populates the ordered components well above rounding.
  EXPECT_GT(std::fabs(v[1].real()), 0.1);
}

TEST_F(StvectTest, DirectorPotentialOfTheCageAgainstIndependentQuadrature) {
  // Only the cage-director potential: the component of (0, 0, 0, J, 0, 0) is proportional to
  // sqrt(2J+1) times the projection of exp((b10 P1 + b20 P2)/2) on P_J.
  Site s;
  s.lemx = 0, s.lomx = 0, s.kmx = 0, s.mmx = 0, s.jmx = 6, s.psi = 0.0;
  s.b10 = 0.6, s.b20 = 1.5;
  const auto v = full(s);
  ASSERT_EQ(TWS().EPRPRM.ndim, 4);  // J = 0, 2, 4, 6 (odd J has no I = 0)
  std::vector<double> want;
  double n2 = 0;
  for (int r = 1; r <= 4; ++r) {
    const int j = TWS().DATA_BASIS(r).j1;
    const int n = 4000;
    const double h = 2.0 / n;
    double q = 0;
    for (int i = 0; i <= n; ++i) {
      const double z = -1.0 + i * h;
      const double w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
      q += w * std::legendre(j, z) * std::exp(0.5 * (s.b10 * z + s.b20 * std::legendre(2, z)));
    }
    want.push_back(std::sqrt(2.0 * j + 1) * q * h / 3.0);
    n2 += want.back() * want.back();
  }
  for (int r = 0; r < 4; ++r) EXPECT_NEAR(v[r].real(), want[r] / std::sqrt(n2), 2e-7) << r;
  EXPECT_GT(std::fabs(v[1].real()), 0.1);
}

TEST_F(StvectTest, StructureWithAllPotentials) {
  Site s;
  s.lemx = 4, s.lomx = 3, s.kmx = 4, s.mmx = 2, s.jmx = 2, s.nmx = 2, s.imx = 2;
  s.in2 = 1, s.ipnmx = 1, s.psi = 30.0, s.bag = 30.0;
  s.a20 = 1.0, s.a22 = 0.3, s.b10 = 0.4, s.b20 = 1.2, s.c20 = 2.0, s.c22 = 0.5, s.c40 = 0.3;
  const auto v = full(s);
  EXPECT_NEAR(norm2(v), 1.0, 1e-13);
  int nonzero = 0;
  for (int r = 1; r <= TWS().EPRPRM.ndim; ++r) {
    const E& e = TWS().DATA_BASIS(r);
    EXPECT_EQ(v[r - 1].imag(), 0.0);
    if (!allowed(e)) {
      EXPECT_EQ(v[r - 1].real(), 0.0) << "row " << r;
    }
    if (v[r - 1].real() != 0.0) ++nonzero;
    EXPECT_TRUE(v[r - 1].real() == 0.0 || std::fabs(v[r - 1].real()) > 3e-15);
    // Elements differing only in their spin labels (neighbours in canonical order) carry the
    // same value.
    if (r > 1) {
      const E& f = TWS().DATA_BASIS(r - 1);
      if (f.l1 == e.l1 && f.m1 == e.m1 && f.k1 == e.k1 && f.j1 == e.j1 && f.n1 == e.n1 &&
          f.i1 == e.i1 && f.pi1 == e.pi1) {
        EXPECT_EQ(v[r - 2], v[r - 1]) << r;
      }
    }
  }
  EXPECT_EQ(TWS().EPRPRM.nelv, nonzero);
  // The coupled potentials reach components with M != 0, J > 0 and I != 0 (tilted cage).
  bool m_nonzero = false, i_nonzero = false;
  for (int r = 1; r <= TWS().EPRPRM.ndim; ++r) {
    if (v[r - 1].real() == 0.0) continue;
    m_nonzero |= TWS().DATA_BASIS(r).m1 != 0;
    i_nonzero |= TWS().DATA_BASIS(r).i1 != 0;
  }
  EXPECT_TRUE(m_nonzero);
  EXPECT_TRUE(i_nonzero);
}

TEST_F(StvectTest, ProbeCageCouplingAloneNeedsJEqualL) {
  // An isotropic cage coupled to the probe by c20 alone: exp(-U/2) depends on the relative
  // orientation only, so by the addition theorem only J = L products appear; an untilted cage
  // (bag = 0) carries I = 0 only.
  Site s;
  s.lemx = 4, s.lomx = 3, s.kmx = 4, s.mmx = 2, s.jmx = 4, s.nmx = 2, s.imx = 2, s.psi = 30.0;
  s.c20 = 3.0;
  const auto v = full(s);
  EXPECT_NEAR(norm2(v), 1.0, 1e-13);
  bool found_j2 = false;
  double ref = 0;
  for (int r = 1; r <= TWS().EPRPRM.ndim; ++r) {
    const E& e = TWS().DATA_BASIS(r);
    if (e.j1 != e.l1 || e.i1 != 0) {
      EXPECT_EQ(v[r - 1].real(), 0.0) << "row " << r;
    }
    // The addition theorem weighs every M of one L alike; a pair (M, -M), M != 0, of the
    // symmetrised basis holds two such terms.
    if (e.j1 == 2 && e.l1 == 2 && e.k1 == 0 && e.i1 == 0 && e.n1 == -e.m1) {
      if (!found_j2) ref = std::fabs(v[r - 1].real());
      EXPECT_GT(ref, 1e-2);
      EXPECT_NEAR(std::fabs(v[r - 1].real()), ref * (e.m1 != 0 ? std::sqrt(2.0) : 1.0), 1e-12)
          << "M = " << e.m1;
      found_j2 = true;
    }
  }
  EXPECT_TRUE(found_j2);
}

TEST_F(StvectTest, PrunedBasisIsTheRestrictedFullVector) {
  Site s;
  s.lemx = 6, s.lomx = 5, s.kmx = 4, s.mmx = 2, s.jmx = 2, s.nmx = 2, s.imx = 2;
  s.in2 = 1, s.ipnmx = 1, s.psi = 30.0, s.bag = 20.0;
  s.a20 = 1.5, s.b20 = 0.8, s.c20 = 2.0, s.c22 = 0.4;
  const auto v = full(s);
  // Keep every third element and every allowed element with L <= 2.
  std::vector<E> kept;
  std::vector<double> restricted;
  double n2 = 0;
  for (int r = 1; r <= TWS().EPRPRM.ndim; ++r) {
    const E& e = TWS().DATA_BASIS(r);
    if (r % 3 == 0 || (allowed(e) && e.l1 <= 2)) {
      kept.push_back(e);
      restricted.push_back(v[r - 1].real());
      n2 += v[r - 1].real() * v[r - 1].real();
    }
  }
  ASSERT_GT(n2, 0.0);
  std::vector<cplx> p(kept.size());
  int ierr = 0;
  PSTVEC(TWS(), View1<const E>(kept.data(), long(kept.size())),
         View1<cplx>(p.data(), long(p.size())), ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_NEAR(norm2(p), 1.0, 1e-13);
  for (size_t r = 0; r < kept.size(); ++r) {
    EXPECT_NEAR(p[r].real(), restricted[r] / std::sqrt(n2), 1e-12) << "row " << r + 1;
  }
}

TEST_F(StvectTest, TablesOfAnEarlierCallDoNotLeak) {
  Site small;
  small.lemx = 2, small.lomx = 1, small.kmx = 2, small.mmx = 2, small.jmx = 0;
  small.a20 = 1.0;
  Site big;
  big.lemx = 8, big.lomx = 0, big.kmx = 4, big.mmx = 2, big.jmx = 4, big.nmx = 2, big.imx = 2;
  big.kdelta = big.jdelta = 2;
  big.bag = 40.0, big.a20 = 2.0, big.a22 = 0.5, big.b20 = 1.0, big.c20 = 1.5, big.c22 = 0.7;
  const auto first = full(small);
  (void)full(big);
  // The small site again: entries the big call left beyond the small limits count as 0.
  const auto again = full(small);
  ASSERT_EQ(first.size(), again.size());
  for (size_t r = 0; r < first.size(); ++r) EXPECT_EQ(first[r], again[r]) << r;
}

double failing_fzs(double z) {
  const double v = kernel::FZS(TWS().EPRPRM, TWS().IFDAT, z);
  // Fail at one interior sample only: the quadrature's last sample is fine.
  if (TWS().IFDAT.iff == 1 && z > 0.2 && z < 0.3) TWS().IFDAT.ierr = -1;
  return v;
}

TEST_F(StvectTest, BesselFailureIsWarning15AndTheVectorIsCompleted) {
  Site s;
  s.lemx = 4, s.lomx = 3, s.kmx = 2, s.mmx = 2, s.a20 = 1.0, s.c22 = 0.5;
  const auto good = full(s);
  TWS().stvect_integrand = (failing_fzs);
  int ierr = 3;
  const auto v = full(s, &ierr);
  EXPECT_EQ(ierr, 15);
  ASSERT_EQ(v.size(), good.size());
  for (size_t r = 0; r < v.size(); ++r) EXPECT_EQ(v[r], good[r]);
  // Without a failure ierr is left as it came in.
  TWS().stvect_integrand = (nullptr);
  ierr = 3;
  (void)full(s, &ierr);
  EXPECT_EQ(ierr, 3);
}

// A potential whose equilibrium distribution overflows (or defeats the quadratures) leaves no
// vector to normalise: fatal code 28 and a zero vector, never a silently zero spectrum.
TEST_F(StvectTest, OverflowingPotentialIsFatal28) {
  struct Case {
    double a20, a40;
  };
  for (const Case c : {Case{1500, 0}, Case{0, 1e6}, Case{-1e6, 0}}) {
    SCOPED_TRACE(testing::Message() << "a20 " << c.a20 << " a40 " << c.a40);
    Site s;
    s.lemx = 8, s.lomx = 0, s.mmx = 0, s.kmx = 4, s.kdelta = 2, s.psi = 0.0;
    s.a20 = c.a20, s.a40 = c.a40;
    int ierr = 0;
    const auto v = full(s, &ierr);
    EXPECT_EQ(ierr, kPotentialTooStrong);
    for (const cplx& x : v) EXPECT_EQ(x, cplx(0, 0));
  }
  // A strong but representable potential is no error.
  Site s;
  s.lemx = 8, s.lomx = 0, s.mmx = 0, s.kmx = 4, s.kdelta = 2, s.psi = 0.0;
  s.a20 = 30;
  int ierr = 0;
  const auto v = full(s, &ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_GT(norm2(v), 0.99);
}

TEST_F(StvectTest, BatchCopyAgreesAndClearsTheTail) {
  for (double bag : {0.0, 25.0}) {
    Site s;
    s.lemx = 4, s.lomx = 3, s.kmx = 4, s.mmx = 2, s.jmx = 2, s.nmx = 2, s.imx = 2, s.psi = 30.0;
    s.bag = bag, s.a20 = 1.0, s.c20 = 2.0, s.b20 = 0.5;
    const auto v = full(s);
    const int ndim = TWS().EPRPRM.ndim;
    for (int r = 1; r <= ndim; ++r) TWS().indexl.set(r, TWS().DATA_BASIS(r));
    std::vector<cplx> b(size_t(ndim) + 10, cplx(5.0, 5.0));
    const int nelv = stvect(TWS(), View1<cplx>(b.data(), long(b.size())), ndim, s.lemx, s.jmx, bag);
    EXPECT_EQ(nelv, TWS().EPRPRM.nelv);
    for (int r = 0; r < ndim; ++r) EXPECT_NEAR(b[r].real(), v[r].real(), 1e-14) << r;
    for (size_t r = size_t(ndim); r < b.size(); ++r) EXPECT_EQ(b[r], cplx(0.0, 0.0));
  }
}

TEST_F(StvectTest, EmptyOrForbiddenBasisStaysZero) {
  std::vector<E> forbidden = {{1, 0, 1, 0, 0, 0, 0, -1, 0, 1, 0},
                              {2, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0}};
  std::vector<cplx> p(2, cplx(1.0, 1.0));
  int ierr = 0;
  TWS().EPRPRM = EprPrm{};
  TWS().EPRPRM.lemx = 2;
  TWS().EPRPRM.a20 = 1.0;
  PSTVEC(TWS(), View1<const E>(forbidden.data(), 2), View1<cplx>(p.data(), 2), ierr);
  EXPECT_EQ(p[0], cplx(0.0, 0.0));
  EXPECT_EQ(p[1], cplx(0.0, 0.0));
  EXPECT_EQ(TWS().EPRPRM.nelv, 0);
}

// ------------------------------------------------------------------ wide 3-j symbols

// (l1 l2 l3; 0 0 0) in closed form, 2g = l1 + l2 + l3 even.
double w3j_zero_m(int l1, int l2, int l3) {
  const int g2 = l1 + l2 + l3;
  if (g2 % 2) return 0.0;
  const int g = g2 / 2;
  const double lv = 0.5 * (std::lgamma(g2 - 2 * l1 + 1.0) + std::lgamma(g2 - 2 * l2 + 1.0) +
                           std::lgamma(g2 - 2 * l3 + 1.0) - std::lgamma(g2 + 2.0)) +
                    std::lgamma(g + 1.0) - std::lgamma(g - l1 + 1.0) - std::lgamma(g - l2 + 1.0) -
                    std::lgamma(g - l3 + 1.0);
  return (g % 2 ? -1.0 : 1.0) * std::exp(lv);
}

TEST(W3jWide, BeyondTheTableLimit) {
  // Sums of ranks above the limit of W3J, against the closed form and an orthogonality rule.
  const int cases[][3] = {{20, 20, 20}, {20, 40, 20}, {18, 20, 36}, {20, 36, 16}};
  for (const auto& c : cases) {
    EXPECT_NEAR(w3j_wide(c[0], c[1], c[2], 0, 0, 0), w3j_zero_m(c[0], c[1], c[2]), 1e-14)
        << c[0] << " " << c[1] << " " << c[2];
  }
  for (int m3 : {0, 3, -7}) {
    double s = 0;
    for (int m1 = -20; m1 <= 20; ++m1) {
      const double w = w3j_wide(20, 18, 30, m1, -m1 - m3, m3);
      s += w * w;
    }
    EXPECT_NEAR(s * 61.0, 1.0, 1e-12) << m3;
  }
  // Selection rules hold without evaluating anything.
  EXPECT_EQ(w3j_wide(20, 20, 20, 1, 1, 1), 0.0);
  EXPECT_EQ(w3j_wide(20, 20, 41, 0, 0, 0), 0.0);
  // Within the limit it is W3J itself.
  EXPECT_EQ(w3j_wide(10, 8, 6, 2, -3, 1), W3J(10, 8, 6, 2, -3, 1));
}

}  // namespace
}  // namespace kernel
