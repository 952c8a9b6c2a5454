// Physics of the calculated spectra: known limits (Lorentzian line, fast-motion triplet, rigid
// limit), normalisation and convergence, invariances, ordering potentials, and the Krylov
// route against a dense direct solve of (A + z) x = v.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/eprls.h"
#include "kernel/matrll.h"
#include "kernel/matrll_testutil.h"
#include "kernel/profile.h"
#include "kernel/scmat.h"
#include "kernel/stvect.h"
#include "kernel/tridag.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

using sletest::cplx;
using sletest::nitroxide;

constexpr double kPi = 3.141592653589793;

struct Spectrum {
  std::vector<double> b, v;  // field and intensity
  int ierr = 0;
  int ndim = 0;
  double at(double field) const {  // linear interpolation
    const double x = (field - b.front()) / (b[1] - b[0]);
    const int i = std::clamp(static_cast<int>(x), 0, static_cast<int>(b.size()) - 2);
    return v[i] + (x - i) * (v[i + 1] - v[i]);
  }
  double area() const {  // trapezoid rule
    double s = 0;
    for (size_t i = 1; i < v.size(); ++i) s += 0.5 * (v[i] + v[i - 1]) * (b[i] - b[i - 1]);
    return s;
  }
  size_t argmax() const { return std::max_element(v.begin(), v.end()) - v.begin(); }
  size_t argmin() const { return std::min_element(v.begin(), v.end()) - v.begin(); }
  double maxabs() const {
    double m = 0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
  }
};

// Runs the site through the spectrum driver: check, matrix, starting vector, conjugate
// gradients and continued fraction (MOMD sum when nort > 1 with a potential).
Spectrum simulate(EprPrm p, double first, View1<const BasisElement> basis = {}) {
  p.fieldi = first;
  p.dfld = p.range / (p.nfield - 1);
  double fprm[NFPRM];
  int iprm[NIPRM];
  p.store(fprm, iprm);
  static std::vector<cplx> alpha(kTdMax), beta(kTdMax);
  Spectrum s;
  s.v.assign(p.nfield, 0.0);
  std::vector<double> work(p.nfield);
  for (int k = 0; k < p.nfield; ++k) s.b.push_back(p.fieldi + k * p.dfld);
  int nft = 2;
  while (nft < p.nfield) nft *= 2;
  int ntd = kTdMax;
  MOMDLS(TWS(), fprm, iprm, 111, alpha, beta, basis, s.v.data(), work.data(), nft, ntd, s.ierr);
  s.ndim = TWS().EPRPRM.ndim;
  return s;
}

Spectrum simulate(const EprPrm& p) { return simulate(p, p.b0 - p.range / 2); }

double max_difference(const Spectrum& a, const Spectrum& b) {
  double d = 0;
  for (size_t i = 0; i < a.v.size(); ++i) d = std::max(d, std::abs(a.v[i] - b.v[i]));
  return d;
}

// Local maxima of the absorption above a fraction of the largest value.
std::vector<size_t> peaks(const Spectrum& s, double fraction) {
  std::vector<size_t> out;
  const double top = s.maxabs();
  for (size_t i = 1; i + 1 < s.v.size(); ++i)
    if (s.v[i] > s.v[i - 1] && s.v[i] >= s.v[i + 1] && s.v[i] > fraction * top) out.push_back(i);
  return out;
}

// Outermost extrema of a first-derivative spectrum: the first local maximum from the low-field
// side and the last local minimum from the high-field side that reach a fraction of the
// largest magnitude. Returns their fields.
std::pair<double, double> outer_extrema(const Spectrum& s, double fraction) {
  const double top = s.maxabs();
  double lo = 0, hi = 0;
  for (size_t i = 1; i + 1 < s.v.size(); ++i)
    if (s.v[i] > s.v[i - 1] && s.v[i] >= s.v[i + 1] && s.v[i] > fraction * top) {
      lo = s.b[i];
      break;
    }
  for (size_t i = s.v.size() - 2; i > 0; --i)
    if (s.v[i] < s.v[i - 1] && s.v[i] <= s.v[i + 1] && s.v[i] < -fraction * top) {
      hi = s.b[i];
      break;
    }
  return {lo, hi};
}

class SpectrumPhysics : public ::testing::Test {
 protected:
  void SetUp() override {
    set_profile(Program::Kivo);
    TWS().SCMAT.reserve();
  }
};

TEST_F(SpectrumPhysics, WithoutNucleusAndAnisotropyALorentzianOfUnitArea) {
  EprPrm p = nitroxide();
  p.gxx = p.gyy = p.gzz = 2.0023;
  p.axx = p.ayy = p.azz = 0, p.in2 = 0, p.ipnmx = 0;
  p.wxx = p.wyy = p.wzz = 0.4;
  p.lb = 1.1;
  p.nfield = 401, p.range = 60;
  const Spectrum s = simulate(p);
  ASSERT_LT(s.ierr, 16);
  const double hw = 1.5;  // lb + w0
  for (size_t i = 0; i < s.v.size(); ++i) {
    const double u = s.b[i] - p.b0;
    if (u == 0) continue;  // the point at B0 is smoothed by the continued fraction's cleaning
    ASSERT_NEAR(s.v[i], hw / kPi / (hw * hw + u * u), 1e-9) << s.b[i];
  }
  // The tails beyond the sweep hold (2/pi) atan(hw / 30) of the area.
  EXPECT_NEAR(s.area(), 1 - 2 / kPi * std::atan(hw / 30), 1e-3);
}

// A nitroxide in fast isotropic motion: three lines a0 = 16 G apart about B0, the centre one
// the narrowest (highest) and the high-field one the broadest (lowest).
TEST_F(SpectrumPhysics, FastMotionGivesTheHyperfineTriplet) {
  EprPrm p = nitroxide();
  p.rx = p.ry = p.rz = 9.5;
  p.lb = 0.5, p.nfield = 512, p.range = 80;
  const Spectrum s = simulate(p);
  ASSERT_LT(s.ierr, 16);
  const std::vector<size_t> pk = peaks(s, 0.2);
  ASSERT_EQ(pk.size(), 3u);
  const double a0 = 16.0, step = p.range / (p.nfield - 1);
  EXPECT_NEAR(s.b[pk[0]], p.b0 - a0, 0.5);
  EXPECT_NEAR(s.b[pk[1]], p.b0, step);
  EXPECT_NEAR(s.b[pk[2]], p.b0 + a0, 0.5);
  EXPECT_NEAR(s.b[pk[2]] - s.b[pk[0]], 2 * a0, 0.5);
  // Heights on fine sweeps about each line (steps of 0.01 G); the point at B0 itself is
  // smoothed by the continued fraction's centre-point cleaning and left out.
  double height[3];
  for (int line = 0; line < 3; ++line) {
    EprPrm q = p;
    q.nfield = 401, q.range = 4;
    const Spectrum z = simulate(q, s.b[pk[line]] - 2);
    height[line] = 0;
    for (size_t i = 0; i < z.v.size(); ++i)
      if (std::abs(z.b[i] - p.b0) > 0.5 * 0.01) height[line] = std::max(height[line], z.v[i]);
  }
  EXPECT_GT(height[1], height[0]);
  EXPECT_GT(height[0], height[2]);
  EXPECT_GT(height[2], 0.5 * height[1]);
}

// Slow motion approaches the rigid limit: the derivative spectrum spreads over about 2 Azz,
// its outer extrema at the parallel hyperfine lines B0 gzz-shift -/+ Azz.
TEST_F(SpectrumPhysics, SlowMotionSpreadsOverTwiceAzz) {
  EprPrm p = nitroxide();
  p.rx = p.ry = p.rz = 5;
  p.lemx = 20, p.lomx = 19, p.kmx = 20, p.mmx = 20;
  p.lb = 0.5, p.nfield = 512, p.range = 120, p.ideriv = 1;
  p.nstep = 0, p.cgtol = 1e-6;
  const Spectrum s = simulate(p);
  ASSERT_LT(s.ierr, 12);
  const auto [lo, hi] = outer_extrema(s, 0.03);
  const double g0 = (p.gxx + p.gyy + p.gzz) / 3, shift = p.b0 * (g0 - p.gzz) / p.gzz;
  EXPECT_NEAR(lo, p.b0 + shift - p.azz, 1.5);
  EXPECT_NEAR(hi, p.b0 + shift + p.azz, 1.5);
  EXPECT_NEAR(hi - lo, 2 * p.azz, 0.05 * 2 * p.azz);
}

// The normalised absorption integrates to 1 (up to the Lorentzian tails beyond the sweep),
// and the spectrum converges as the truncation grows.
TEST_F(SpectrumPhysics, UnitAreaAndConvergenceInTheBasis) {
  for (double logr : {9.0, 7.0}) {
    EprPrm p = nitroxide();
    p.rx = p.ry = p.rz = logr;
    p.lemx = 12, p.lomx = 11, p.kmx = 12, p.mmx = 12;
    p.lb = 0.3, p.nfield = 1024, p.range = 800;
    p.nstep = 0, p.cgtol = 1e-7;
    const Spectrum s = simulate(p);
    ASSERT_LT(s.ierr, 12);
    EXPECT_NEAR(s.area(), 1.0, 0.01) << logr;
  }
  EprPrm p = nitroxide();
  p.rx = p.ry = p.rz = 7;
  p.lb = 0.5, p.nfield = 256, p.range = 120, p.ideriv = 1;
  p.nstep = 0, p.cgtol = 1e-7;
  std::vector<Spectrum> s;
  for (int l : {4, 8, 12, 16}) {
    p.lemx = l, p.lomx = l - 1, p.kmx = l, p.mmx = l;
    s.push_back(simulate(p));
  }
  const double d4 = max_difference(s[0], s[3]), d8 = max_difference(s[1], s[3]);
  const double d12 = max_difference(s[2], s[3]), top = s[3].maxabs();
  EXPECT_GT(d4, d8);
  EXPECT_GT(d8, d12);
  EXPECT_LT(d8, 1e-3 * top);
  EXPECT_LT(d12, 1e-6 * top);
}

// Symmetries that must leave the converged spectrum unchanged.
TEST_F(SpectrumPhysics, Invariances) {
  EprPrm p = nitroxide();
  p.rx = p.ry = p.rz = 7;
  p.lb = 0.5, p.nfield = 256, p.range = 120, p.ideriv = 1;
  p.lemx = 6, p.lomx = 5, p.kmx = 6, p.mmx = 6;
  p.nstep = 0, p.cgtol = 1e-8;
  const Spectrum ref = simulate(p);
  ASSERT_EQ(ref.ierr, 0);
  const double tol = 1e-7 * ref.maxabs();
  struct Case {
    const char* what;
    void (*change)(EprPrm&);
    int code = 0;  // the warning of a redundant angle
  };
  const Case cases[] = {
      {"director tilt without a potential", [](EprPrm& q) { q.psi = 35; }},
      {"director perpendicular without a potential", [](EprPrm& q) { q.psi = 90; }},
      {"diffusion frame tilt with isotropic diffusion", [](EprPrm& q) { q.betad = 30; }},
      // Turning A against g changes the molecule: only a turn of the diffusion frame, which
      // carries g and A together, is a symmetry (also with the complex components of a turn
      // by all three angles).
      {"diffusion frame tilt by three angles with isotropic diffusion",
       [](EprPrm& q) { q.alphad = 30, q.betad = 40, q.gammad = 50; }, 14},
      {"tensors relabelled by a 90 degree rotation (x <-> z)",
       [](EprPrm& q) {
         std::swap(q.gxx, q.gzz);
         std::swap(q.axx, q.azz);
       }},
  };
  for (const Case& c : cases) {
    EprPrm q = p;
    c.change(q);
    const Spectrum s = simulate(q);
    ASSERT_EQ(s.ierr, c.code) << c.what;
    EXPECT_LT(max_difference(s, ref), tol) << c.what;
  }
}

// A probe-director potential a20 > 0 in slow motion: with the director along the field the
// spectrum is dominated by the parallel splitting 2 Azz, perpendicular by the small one.
TEST_F(SpectrumPhysics, ProbeOrderingContrastBetweenParallelAndPerpendicular) {
  EprPrm p = nitroxide();
  p.rx = p.ry = p.rz = 7;
  p.a20 = 4;
  p.lb = 0.5, p.nfield = 256, p.range = 120, p.ideriv = 1;
  p.lemx = 12, p.lomx = 11, p.kmx = 4, p.mmx = 4;
  p.nstep = 0, p.cgtol = 1e-6;
  const Spectrum par = simulate(p);
  p.psi = 90;
  const Spectrum perp = simulate(p);
  ASSERT_LT(par.ierr, 12);
  ASSERT_LT(perp.ierr, 12);
  const auto [lo0, hi0] = outer_extrema(par, 0.03);
  const auto [lo9, hi9] = outer_extrema(perp, 0.03);
  EXPECT_GT(hi0 - lo0, 1.7 * p.azz);
  EXPECT_LT(hi9 - lo9, 0.8 * p.azz);
}

// The base of the potential tests: a20 = 3 at psi = 0 in slow motion.
EprPrm ordered_probe() {
  EprPrm p = nitroxide();
  p.rx = p.ry = p.rz = 7;
  p.a20 = 3;
  p.lb = 0.5, p.nfield = 256, p.range = 120, p.ideriv = 1;
  p.lemx = 8, p.lomx = 7, p.kmx = 4, p.mmx = 4;
  p.nstep = 0, p.cgtol = 1e-6;
  return p;
}

// The same coefficient as a probe-cage coupling c20, with a frozen cage ordered by b20: the
// stronger the cage ordering, the closer the spectrum comes to the probe-director result.
TEST_F(SpectrumPhysics, CouplingToAStronglyOrderedFrozenCageApproachesProbeOrdering) {
  EprPrm pa = ordered_probe();
  const Spectrum sa = simulate(pa);
  std::vector<double> diff;
  for (double b20 : {4.0, 40.0}) {
    EprPrm p = pa;
    p.a20 = 0, p.c20 = 3, p.b20 = b20;
    p.dx = p.dy = p.dz = 3;
    p.mmx = 2, p.jmx = 8, p.nmx = 2, p.imx = 0;
    const Spectrum s = simulate(p);
    ASSERT_LT(s.ierr, 12);
    diff.push_back(max_difference(s, sa) / sa.maxabs());
    if (b20 == 40.0) {
      const auto [lo, hi] = outer_extrema(s, 0.03);
      const auto [loa, hia] = outer_extrema(sa, 0.03);
      EXPECT_NEAR(lo, loa, 1.0);
      EXPECT_NEAR(hi, hia, 1.0);
    }
  }
  EXPECT_LT(diff[1], 0.6 * diff[0]);
}

// A frozen cage without cage ordering leaves no preferred direction: the c20 spectrum does
// not depend on psi, and approaches the powder average of the a20 spectra.
TEST_F(SpectrumPhysics, CouplingToAnUnorderedFrozenCageIsAPowderAverage) {
  {
    EprPrm p = ordered_probe();
    p.a20 = 0, p.c20 = 3;
    p.dx = p.dy = p.dz = 3;
    p.lemx = 2, p.lomx = 1, p.mmx = 2, p.jmx = 2, p.nmx = 2, p.imx = 0;
    const Spectrum s0 = simulate(p);
    for (double psi : {35.0, 90.0}) {
      p.psi = psi;
      const Spectrum s = simulate(p);
      ASSERT_LT(s.ierr, 12);
      EXPECT_LT(max_difference(s, s0), 1e-7 * s0.maxabs()) << psi;
    }
  }
  EprPrm pa = ordered_probe();
  pa.lemx = 6, pa.lomx = 5, pa.mmx = 6;
  // Isotropic director distribution: average over cos(psi) in [0, 1] by 6-point
  // Gauss-Legendre quadrature.
  const double node[3] = {0.2386191860831969, 0.6612093864662645, 0.9324695142031521};
  const double weight[3] = {0.4679139345726910, 0.3607615730481386, 0.1713244923791704};
  Spectrum avg = simulate(pa);
  std::fill(avg.v.begin(), avg.v.end(), 0.0);
  for (int k = 0; k < 6; ++k) {
    const double x = 0.5 + 0.5 * (k < 3 ? -node[k] : node[k - 3]);
    EprPrm p = pa;
    p.psi = std::acos(x) * 180 / kPi;
    const Spectrum s = simulate(p);
    for (size_t i = 0; i < avg.v.size(); ++i) avg.v[i] += 0.5 * weight[k % 3] * s.v[i];
  }
  std::vector<double> diff;
  for (int jmx : {2, 4}) {
    EprPrm p = pa;
    p.a20 = 0, p.c20 = 3;
    p.dx = p.dy = p.dz = 3;
    p.jmx = jmx, p.nmx = jmx, p.imx = 0;
    const Spectrum s = simulate(p);
    ASSERT_LT(s.ierr, 12);
    diff.push_back(max_difference(s, avg) / avg.maxabs());
  }
  EXPECT_LT(diff[1], 0.5 * diff[0]);
  EXPECT_LT(diff[1], 0.08);
}

// CSCG + CGLTRI + CFS against a dense direct solve of (A + w + i u) x = v at field points of
// the sweep, on a small tilted SRLS case.
TEST_F(SpectrumPhysics, KrylovSpectrumAgreesWithDirectSolve) {
  EprPrm p = nitroxide();
  p.rx = p.ry = 7.5, p.rz = 8;
  p.c20 = 1.5, p.b20 = 0.7, p.psi = 40;
  p.dx = p.dy = p.dz = 7;
  p.lemx = 2, p.lomx = 1, p.kmx = 2, p.mmx = 2, p.ipnmx = 2, p.jmx = 2, p.nmx = 1, p.imx = 0;
  p.lb = 0.8, p.nfield = 41, p.range = 100;
  p.nstep = 0, p.cgtol = 1e-10;
  const Spectrum s = simulate(p);
  ASSERT_EQ(s.ierr, 0);
  const sletest::Dense a = sletest::dense_from_scmat();
  const int n = a.n;
  ASSERT_GT(n, 40);
  ASSERT_LT(n, 400);
  std::vector<cplx> v(TWS().TRIDAG.stv.data(), TWS().TRIDAG.stv.data() + n);
  const double w = p.lb;  // w0 = 0
  for (int k = 0; k < p.nfield; k += 2) {
    if (k == p.nfield / 2) continue;  // B0 itself goes through the centre-point cleaning
    const cplx z(w, p.b0 - s.b[k]);
    std::vector<cplx> m = a.a, x = v;
    for (int i = 0; i < n; ++i) m[i * n + i] += z;
    for (int c = 0; c < n; ++c) {  // Gaussian elimination, partial pivoting
      int piv = c;
      for (int r = c + 1; r < n; ++r)
        if (std::abs(m[r * n + c]) > std::abs(m[piv * n + c])) piv = r;
      for (int j = 0; j < n; ++j) std::swap(m[c * n + j], m[piv * n + j]);
      std::swap(x[c], x[piv]);
      for (int r = c + 1; r < n; ++r) {
        const cplx f = m[r * n + c] / m[c * n + c];
        for (int j = c; j < n; ++j) m[r * n + j] -= f * m[c * n + j];
        x[r] -= f * x[c];
      }
    }
    for (int r = n - 1; r >= 0; --r) {
      for (int j = r + 1; j < n; ++j) x[r] -= m[r * n + j] * x[j];
      x[r] /= m[r * n + r];
    }
    cplx g = 0;
    for (int i = 0; i < n; ++i) g += v[i] * x[i];
    EXPECT_NEAR(s.v[k], g.real() / kPi, 1e-8 * s.maxabs()) << s.b[k];
  }
}

// The starting vector is exp(-U/2) on the basis, and that is the null vector of the
// symmetrised diffusion operator: for a spin-free probe the vector must be the eigenvector of
// the smallest eigenvalue of the matrix, whichever symmetrised pairs (M != 0, K != 0, I != 0)
// carry it.
TEST_F(SpectrumPhysics, StartingVectorIsTheNullVectorOfTheDiffusionOperator) {
  struct Case {
    const char* what;
    void (*set)(EprPrm&);
  };
  const Case cases[] = {
      {"probe-cage coupling (M != 0)", [](EprPrm& p) { p.c20 = 2.0; }},
      {"probe ordering with K = 2", [](EprPrm& p) { p.a20 = 1.0, p.a22 = 1.0; }},
      {"tilted coupling (I != 0)", [](EprPrm& p) { p.c20 = 1.0, p.bag = 30, p.imx = 4; }},
      {"coupling and cage ordering", [](EprPrm& p) { p.c20 = 1.5, p.b20 = 1.0, p.c22 = 0.5; }},
  };
  for (const Case& c : cases) {
    EprPrm p = nitroxide();
    p.gxx = p.gyy = p.gzz = 2.0;
    p.axx = p.ayy = p.azz = 0, p.in2 = 0, p.ipnmx = 0;
    p.lemx = 6, p.lomx = 5, p.kmx = 4, p.mmx = 4, p.jmx = 4, p.nmx = 4, p.imx = 0;
    c.set(p);
    (void)sletest::prepare(p);
    TWS().EPRPRM.kmx = p.kmx;  // the check keeps K = 0 only for a22 alone
    LBASIS(TWS());
    int ierr = 0;
    MATRLL(TWS(), ierr);
    ASSERT_EQ(ierr, 0) << c.what;
    const int n = TWS().EPRPRM.ndim;
    std::vector<cplx> v(n);
    STVECT(TWS(), View1<cplx>(v.data(), n), ierr);
    ASSERT_EQ(ierr, 0) << c.what;
    const sletest::Dense d = sletest::dense_from_scmat();
    std::vector<double> re(d.a.size()), w;
    for (size_t i = 0; i < re.size(); ++i) re[i] = d.a[i].real();
    (void)sletest::smallest_eigenvalue(re, n, &w);
    double overlap = 0;
    for (int i = 0; i < n; ++i) overlap += v[i].real() * w[i];
    // Weighting one class of pairs wrongly by sqrt(2) leaves 1 - overlap above 4e-3 here.
    EXPECT_LT(1 - std::abs(overlap), 1e-4) << c.what;
  }
}

// A pruned basis that holds every element of the full basis gives the same spectrum.
TEST_F(SpectrumPhysics, PrunedBasisEqualToTheFullBasisGivesTheSameSpectrum) {
  EprPrm p = nitroxide();
  p.rx = p.ry = p.rz = 7.5;
  p.c20 = 1.5, p.psi = 50;
  p.lemx = 4, p.lomx = 3, p.kmx = 2, p.mmx = 2, p.jmx = 2, p.nmx = 1, p.imx = 0;
  p.lb = 0.5, p.nfield = 128, p.range = 100, p.ideriv = 1;
  p.nstep = 0, p.cgtol = 1e-8;
  const Spectrum full = simulate(p);
  ASSERT_EQ(full.ierr, 0);
  const std::vector<BasisElement> b(TWS().DATA_BASIS.data(),
                                    TWS().DATA_BASIS.data() + TWS().EPRPRM.ndim);
  const Spectrum pruned = simulate(
      p, p.b0 - p.range / 2, View1<const BasisElement>(b.data(), static_cast<long>(b.size())));
  ASSERT_EQ(pruned.ierr, 0);
  for (size_t i = 0; i < full.v.size(); ++i) EXPECT_EQ(pruned.v[i], full.v[i]) << i;
}

}  // namespace
}  // namespace kernel
