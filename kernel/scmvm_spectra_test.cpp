// The production sparse product against the plain scalar product on real stochastic Liouville
// matrices: the products themselves, and the spectra that the same conjugate-gradient
// tridiagonalisation and continued fraction make from either, which must agree to 1e-12 of the
// peak (the products differ only in the order of their additions).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/cfs.h"
#include "kernel/cscg.h"
#include "kernel/eprls.h"
#include "kernel/matrll.h"
#include "kernel/matrll_testutil.h"
#include "kernel/scmvm_reference_testutil.h"
#include "kernel/stvect.h"
#include "kernel/zkernels.h"

namespace kernel {
namespace {

using Product = void (*)(const ScmatRecord&, const cplx*, cplx*, int);

struct Site {
  const char* name;
  EprPrm p;
};

std::vector<Site> sites() {
  std::vector<Site> s;
  // Slow motion: isotropic rotation at 10^7 /s, no potential.
  EprPrm slow = sletest::nitroxide();
  slow.rx = slow.ry = slow.rz = 7;
  slow.lemx = 12, slow.lomx = 11, slow.kmx = 4, slow.mmx = 4;
  s.push_back({"slow motion", slow});
  // One tilted orientation of a MOMD sum: ordering potential and director at 56 degrees, so
  // that the matrix holds real (potential) and imaginary (tilted Hamiltonian) parts.
  EprPrm momd = slow;
  momd.c20 = 2, momd.psi = 56;
  momd.lemx = 8, momd.lomx = 7, momd.kmx = 6, momd.mmx = 6;
  s.push_back({"MOMD orientation", momd});
  // SRLS: probe and cage functions coupled by the potential.
  EprPrm srls = slow;
  srls.lemx = 6, srls.lomx = 5, srls.kmx = 4, srls.mmx = 4;
  srls.jmx = 2, srls.nmx = 2, srls.imx = 2;
  srls.c20 = 2, srls.b20 = 1, srls.a20 = 1, srls.psi = 30;
  s.push_back({"SRLS", srls});
  return s;
}

// Builds the site's matrix and starting vector in the test workspace; returns the dimension.
int build(const EprPrm& p, std::vector<cplx>& stv) {
  TWS().reset();
  EXPECT_LE(sletest::prepare(p), 15);
  FROZEN_CAGE(TWS().EPRPRM);
  LBASIS(TWS());
  int ierr = 0;
  MATRLL(TWS(), ierr);
  EXPECT_LE(ierr, 15);
  const int n = TWS().EPRPRM.ndim;
  stv.assign(n, 0.0);
  STVECT(TWS(), View1<cplx>(stv.data(), n), ierr);
  EXPECT_LE(ierr, 15);
  return n;
}

// The complex-symmetric conjugate-gradient recursion on A + shift, run with the given product;
// its coefficients are turned into the Lanczos matrix and the continued fraction over a sweep
// of 256 points.
std::vector<double> spectrum(Product product, const std::vector<cplx>& b, int n, int* steps) {
  const cplx shift(0.1, 0);
  const int nstep = 300;
  std::vector<cplx> p = b, r = b, w(n), alpha(nstep), beta(nstep);
  cplx rho = ZDOTU(r.data(), r.data(), n);
  int done = 0;
  for (int i = 1; i <= nstep; ++i) {
    cplx bet = 0;
    if (i > 1) {
      const cplx rho_old = rho;
      rho = ZDOTU(r.data(), r.data(), n);
      if (std::sqrt(std::abs(rho)) < 1e-8) break;
      bet = rho / rho_old;
      ZAYPX(r.data(), p.data(), bet, n);
    }
    product(TWS().SCMAT, p.data(), w.data(), n);
    ZAXPY(p.data(), w.data(), shift, n);
    const cplx a = rho / ZDOTU(p.data(), w.data(), n);
    alpha[i - 1] = 1.0 / a;
    beta[i - 1] = bet;
    ZAXPY(w.data(), r.data(), -a, n);
    done = i;
  }
  CGLTRI(done, alpha, beta, shift.real(), shift.imag());
  std::vector<double> s(256);
  CFS(alpha, beta, done, 50.0, -100.0 / 255, 256, 0.5, 1, 0.0, s);
  *steps = done;
  return s;
}

TEST(SCMVM, AgreesWithScalarProductOnLiouvilleMatrices) {
  for (const Site& site : sites()) {
    std::vector<cplx> stv;
    const int n = build(site.p, stv);
    ASSERT_GT(n, 100) << site.name;
    const ScmatRecord& m = TWS().SCMAT;
    const int nre = m.kzmat(n + 1) - 1;
    EXPECT_GT(m.jzmat(n + 1) - 1, 0) << site.name;
    if (site.p.c20 != 0) {
      EXPECT_GT(nre, 0) << site.name;
    }
    std::vector<cplx> x(n), y(n), want(n), narrow(n), direct(n);
    for (int i = 0; i < n; ++i) x[i] = cplx(std::sin(0.3 * i + 1), std::cos(0.7 * i));
    SCMVM(m, x.data(), y.data(), n);
    testutil::scmvm_reference(m, x.data(), want.data(), n);
    // The Liouville matrices pair their rows (the fast form is the one used), and the two
    // register widths of that form give the same bits.
    EXPECT_TRUE(detail::scmvm_paired(m, x.data(), narrow.data(), n, false)) << site.name;
    EXPECT_EQ(std::memcmp(y.data(), narrow.data(), n * sizeof(cplx)), 0) << site.name;
    detail::scmvm_direct(m, x.data(), direct.data(), n);
    double scale = 0, diff = 0, diff_direct = 0;
    for (int i = 0; i < n; ++i) {
      scale = std::max(scale, std::abs(want[i]));
      diff = std::max(diff, std::abs(y[i] - want[i]));
      diff_direct = std::max(diff_direct, std::abs(direct[i] - want[i]));
    }
    EXPECT_LE(diff, 1e-14 * scale) << site.name;
    EXPECT_LE(diff_direct, 1e-14 * scale) << site.name;
  }
}

TEST(SCMVM, SpectraAgreeWithScalarProductToRoundOff) {
  for (const Site& site : sites()) {
    std::vector<cplx> stv;
    const int n = build(site.p, stv);
    int steps_new = 0, steps_ref = 0;
    const auto fast = spectrum(&SCMVM, stv, n, &steps_new);
    const auto ref = spectrum(&testutil::scmvm_reference, stv, n, &steps_ref);
    EXPECT_EQ(steps_new, steps_ref) << site.name;
    EXPECT_GT(steps_ref, 20) << site.name;
    double peak = 0, diff = 0;
    for (std::size_t k = 0; k < ref.size(); ++k) {
      peak = std::max(peak, std::fabs(ref[k]));
      diff = std::max(diff, std::fabs(fast[k] - ref[k]));
    }
    EXPECT_GT(peak, 0) << site.name;
    EXPECT_LE(diff, 1e-12 * peak) << site.name << ": " << diff / peak << " of the peak";
  }
}

}  // namespace
}  // namespace kernel
