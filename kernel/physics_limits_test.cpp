// Spectra of a nitroxide against results derived from textbook physics rather than from the
// code: the motional-narrowing widths of the fast-motion multiplet (isotropic and axial
// diffusion, tilted frames, I = 1/2, 1, 3/2), the rigid-limit powder pattern, a single
// Lorentzian and its Voigt broadening, convergence in the basis, invariance under relabelling
// of frames, the line positions of an ordered probe (MOMD-type and SRLS), and the MOMD sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "kernel/constants.h"
#include "kernel/eprls.h"
#include "kernel/eprprm.h"
#include "kernel/ordrpr.h"
#include "kernel/profile.h"
#include "kernel/scmat.h"
#include "kernel/tensor.h"
#include "kernel/tridag.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

constexpr double kPi = 3.141592653589793;

// Nitroxide: g and A principal values, B0 = 3400 G, I = 1, isotropic diffusion 10^logr /s.
EprPrm nitroxide(double logr) {
  EprPrm p;
  p.b0 = 3400;
  p.gxx = 2.0089, p.gyy = 2.0061, p.gzz = 2.0027, p.igform = kCartesian;
  p.axx = 6, p.ayy = 6, p.azz = 36, p.iaform = kCartesian;
  p.iwform = kCartesian;
  p.in2 = 2;
  p.rx = p.ry = p.rz = logr, p.irform = kCartesian;
  p.dx = p.dy = p.dz = logr, p.idform = kCartesian;
  p.lemx = 6, p.lomx = 5, p.kmx = 4, p.mmx = 4, p.ipnmx = 2;
  p.nstep = 0, p.cgtol = 1e-9, p.shiftr = 0.1;
  p.nfield = 512;
  return p;
}

// A calculated sweep: field and intensity at each point.
struct Sweep {
  std::vector<double> b, v;
  int ierr = 0;
  int ndim = 0;
  double step() const { return b[1] - b[0]; }
  double maxabs() const {
    double m = 0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
  }
};

// The spectrum of p from `first` to `last` gauss in p.nfield points, through the driver. The
// continued fraction replaces a sample at B0 that is a spike (a line narrower than the field
// step) by its neighbours' mean; the lines measured here are wider.
// code 111 computes everything; code 0 only re-evaluates the continued fraction of the
// tridiagonal matrix left by the previous call (same site, another sweep or line width).
Sweep simulate(EprPrm p, double first, double last, int code = 111) {
  p.fieldi = first;
  p.dfld = (last - first) / (p.nfield - 1);
  double fprm[NFPRM];
  int iprm[NIPRM];
  p.store(fprm, iprm);
  static std::vector<cplx> alpha(kTdMax), beta(kTdMax);
  static int stored = 0;
  Sweep s;
  s.v.assign(p.nfield, 0.0);
  std::vector<double> work(p.nfield);
  for (int k = 0; k < p.nfield; ++k) s.b.push_back(first + k * p.dfld);
  int nft = 2;
  while (nft < p.nfield) nft *= 2;
  int ntd = code == 0 ? stored : kTdMax;
  MOMDLS(TWS(), fprm, iprm, code, alpha, beta, View1<const BasisElement>(), s.v.data(), work.data(),
         nft, ntd, s.ierr);
  if (code != 0) stored = ntd;
  s.ndim = TWS().EPRPRM.ndim;
  return s;
}

double max_difference(const Sweep& a, const Sweep& b) {
  double d = 0;
  for (size_t i = 0; i < a.v.size(); ++i) d = std::max(d, std::abs(a.v[i] - b.v[i]));
  return d;
}

class PhysicsLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    set_profile(Program::Kivo);
    TWS().SCMAT.reserve();
  }
};

// ---------------------------------------------------------------------------------------
// Fast motion. Redfield theory of the motional narrowing of the hyperfine lines (Kivelson
// 1960; Freed and Fraenkel, J. Chem. Phys. 39, 326 (1963)), for Brownian rotation of a
// symmetric top (R_perp, R_par), with the magnetic tensors tilted by betad in the diffusion
// frame. Line m (nuclear projection m, at B0 - m a0) moves with the orientation by
//   dB(t) = -sqrt(2/3) sum_q D2_0q(Omega(t)) F_q,  F_q = (B0/g0) g_q + m A_q,
// with the spherical components in the diffusion frame T_0 = sqrt(2/3)(Tzz - (Txx+Tyy)/2),
// T_+-1 = -+(Txz +- i Tyz), T_+-2 = (Txx - Tyy)/2 +- i Txy, and
//   <D2_0q(0)* D2_0q'(t)> = delta_qq' exp(-t/tau_q)/5,  1/tau_q = 6 R_perp + q^2 (R_par - R_perp),
// so the adiabatic width is (2/15) sum_q tau_q |F_q|^2. The pseudo-secular terms
// S_z (A_zx I_x + A_zy I_y) flip the nucleus within an electron-spin manifold at the
// frequency a0/2 (no nuclear Zeeman term); their rates add
//   (1/20) sum_q |A_q|^2 tau_q/(1 + (a0 tau_q/2)^2) [I(I+1) - m^2].
// The high-field basis has no electron-spin flips, so no nonsecular J(omega_e) terms enter.
// Altogether T2^-1(m) = A' + B m + C m^2 with the homogeneous width lb + w0 in A'; widths in
// gauss need the rates in gauss, R / gamma_e.
struct Widths {
  double a = 0, b = 0, c = 0;
  double at(double m) const { return a + b * m + c * m * m; }
};

// Spherical components q = -2..2 (index q + 2) of the traceless part of diag(x, y, z) turned
// by beta (degrees) about the y axis.
std::array<std::complex<double>, 5> spherical(double x, double y, double z, double beta) {
  const double c = std::cos(beta * kPi / 180), s = std::sin(beta * kPi / 180);
  // T' = R diag R^T with R the rotation about y.
  const double txx = c * c * x + s * s * z, tzz = s * s * x + c * c * z, tyy = y;
  const double txz = c * s * (z - x);
  using C = std::complex<double>;
  const C t0 = std::sqrt(2.0 / 3.0) * (tzz - (txx + tyy) / 2);
  const C t1 = -C(txz, 0), tm1 = C(txz, 0), t2 = (txx - tyy) / 2;
  return {t2, tm1, t0, t1, t2};
}

// Cartesian rotations: R(alpha, beta, gamma) = Rz(alpha) Ry(beta) Rz(gamma), degrees. A
// tensor T of a frame tilted by these angles is R T R^T in the outer frame: gamma turns it
// about its own z axis, alpha about the outer z axis.
using Mat3 = std::array<std::array<double, 3>, 3>;
Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}
Mat3 transpose(const Mat3& a) {
  Mat3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}
Mat3 euler(double alpha, double beta, double gamma) {
  auto rz = [](double t) {
    const double c = std::cos(t * kPi / 180), s = std::sin(t * kPi / 180);
    return Mat3{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
  };
  const double c = std::cos(beta * kPi / 180), s = std::sin(beta * kPi / 180);
  const Mat3 ry{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
  return mul(rz(alpha), mul(ry, rz(gamma)));
}
// Spherical components q = -2..2 (index q + 2) of the traceless part of R diag(x, y, z) R^T.
std::array<std::complex<double>, 5> spherical(double x, double y, double z, const Mat3& r) {
  const Mat3 d{{{x, 0, 0}, {0, y, 0}, {0, 0, z}}};
  const Mat3 t = mul(r, mul(d, transpose(r)));
  using C = std::complex<double>;
  const C t0 = std::sqrt(2.0 / 3.0) * (t[2][2] - (t[0][0] + t[1][1]) / 2);
  const C t1 = -C(t[0][2], t[1][2]), tm1 = C(t[0][2], -t[1][2]);
  const C t2 = C((t[0][0] - t[1][1]) / 2, t[0][1]), tm2 = std::conj(t2);
  return {tm2, tm1, t0, t1, t2};
}

Widths redfield(const EprPrm& p, const std::array<std::complex<double>, 5>& g,
                const std::array<std::complex<double>, 5>& a);
Widths redfield(const EprPrm& p) {
  return redfield(p, spherical(p.gxx, p.gyy, p.gzz, p.betad),
                  spherical(p.axx, p.ayy, p.azz, p.betad));
}

Widths redfield(const EprPrm& p, const std::array<std::complex<double>, 5>& g,
                const std::array<std::complex<double>, 5>& a) {
  const double g0 = (p.gxx + p.gyy + p.gzz) / 3, a0 = (p.axx + p.ayy + p.azz) / 3;
  const double w0 = (p.wxx + p.wyy + p.wzz) / 3;
  const double spin = p.in2 / 2.0;
  // gamma_e = g0 mu_B / hbar (CGS); the diffusion tensor holds log10 of the rates.
  const double gamma_e = g0 * 9.2740100783e-21 / 1.054571817e-27;
  const double rperp = (std::pow(10.0, p.rx) + std::pow(10.0, p.ry)) / 2 / gamma_e;
  const double rpar = std::pow(10.0, p.rz) / gamma_e;
  const double f = p.b0 / g0;
  Widths w;
  w.a = p.lb + w0;
  for (int q = -2; q <= 2; ++q) {
    const double tau = 1 / (6 * rperp + q * q * (rpar - rperp));
    const double jnuc = tau / (1 + (a0 * tau / 2) * (a0 * tau / 2));
    const double sg = std::norm(f * g[q + 2]), sa = std::norm(a[q + 2]);
    const double sga = f * std::real(g[q + 2] * std::conj(a[q + 2]));
    w.a += 2.0 / 15 * tau * sg + sa * jnuc * spin * (spin + 1) / 20;
    w.b += 4.0 / 15 * tau * sga;
    w.c += 2.0 / 15 * tau * sa - sa * jnuc / 20;
  }
  return w;
}

// The widths with every frame tilt: the g tensor turned by (alphad, betad, gammad) into the
// diffusion frame, the hyperfine tensor first by (alpham, betam, gammam) into the g frame.
Widths redfield_tilted(const EprPrm& p) {
  const Mat3 rd = euler(p.alphad, p.betad, p.gammad), rm = euler(p.alpham, p.betam, p.gammam);
  const auto g = spherical(p.gxx, p.gyy, p.gzz, rd);
  const auto a = spherical(p.axx, p.ayy, p.azz, mul(rd, rm));
  return redfield(p, g, a);
}

// A Lorentzian absorption line: centre, half-width at half-height, peak height.
struct Line {
  double centre = 0, hw = 0, height = 0;
  double operator()(double x) const {
    const double u = (x - centre) / hw;
    return height / (1 + u * u);
  }
  double area() const { return kPi * height * hw; }
};

// Peak (parabola through the largest sample and its neighbours) and the two half-height
// crossings (linear interpolation) of y sampled at x.
Line half_height(const std::vector<double>& x, const std::vector<double>& y) {
  const size_t n = y.size();
  const size_t i = std::max_element(y.begin() + 1, y.end() - 1) - y.begin();
  const double h = x[1] - x[0];
  const double d = 0.5 * (y[i - 1] - y[i + 1]) / (y[i - 1] - 2 * y[i] + y[i + 1]);
  Line l;
  l.height = y[i] - 0.25 * (y[i - 1] - y[i + 1]) * d;
  const double half = l.height / 2;
  size_t lo = i, hi = i;
  while (lo > 0 && y[lo] > half) --lo;
  while (hi + 1 < n && y[hi] > half) ++hi;
  const double left = x[lo] + h * (half - y[lo]) / (y[lo + 1] - y[lo]);
  const double right = x[hi - 1] + h * (y[hi - 1] - half) / (y[hi - 1] - y[hi]);
  l.centre = 0.5 * (left + right);
  l.hw = 0.5 * (right - left);
  return l;
}

// The 2I + 1 lines m = I, I-1, ..., -I (at B0 - m a0) of a fast-motion multiplet, each
// measured in a window of its own with the Lorentzian tails of the others removed (a few
// rounds, the overlap being small).
std::vector<Line> multiplet(const EprPrm& p, double window) {
  const double a0 = (p.axx + p.ayy + p.azz) / 3;
  const size_t n = p.in2 + 1;
  std::vector<Sweep> sweeps;
  std::vector<Line> lines;
  for (int twom = p.in2; twom >= -p.in2; twom -= 2) {
    const double c = p.b0 - 0.5 * twom * a0;
    sweeps.push_back(simulate(p, c - window, c + window, twom == p.in2 ? 111 : 0));
    // No error and no unconverged CG (12); the warnings of redundant angles (13, 14) may come.
    const int ierr = sweeps.back().ierr;
    EXPECT_TRUE(ierr < 12 || ierr == 13 || ierr == 14) << "line " << twom << "/2: " << ierr;
    lines.push_back(half_height(sweeps.back().b, sweeps.back().v));
  }
  for (int round = 0; round < 4; ++round) {
    std::vector<Line> next = lines;
    for (size_t k = 0; k < n; ++k) {
      std::vector<double> y = sweeps[k].v;
      for (size_t i = 0; i < y.size(); ++i)
        for (size_t o = 0; o < n; ++o)
          if (o != k) y[i] -= lines[o](sweeps[k].b[i]);
      next[k] = half_height(sweeps[k].b, y);
    }
    lines = next;
  }
  return lines;
}

// Allowed displacement of a fast-motion line from B0 - m a0, as a fraction of its width.
constexpr double kShift = 0.03;

TEST_F(PhysicsLimits, FastMotionWidthsFollowRedfieldTheory) {
  // log R_perp, log R_par, the tilt betad of the magnetic frame in the diffusion frame, the
  // homogeneous width lb, and the mean w0 of an anisotropic W tensor.
  struct Case {
    double rperp, rpar, betad, lb, w0;
  };
  for (const Case& c :
       {Case{9.0, 9.0, 0, 0.0, 0.0}, Case{9.5, 9.5, 0, 0.02, 0.03}, Case{10.0, 10.0, 0, 0.01, 0.0},
        Case{9.0, 9.7, 0, 0.0, 0.0}, Case{9.0, 9.7, 90, 0.0, 0.0}, Case{9.3, 8.8, 35, 0.01, 0.0}}) {
    SCOPED_TRACE(testing::Message()
                 << "log R " << c.rperp << ", " << c.rpar << " betad " << c.betad);
    EprPrm p = nitroxide(c.rperp);
    p.rz = c.rpar;
    p.betad = c.betad;
    p.lemx = 4, p.lomx = 3;
    p.lb = c.lb;
    p.wxx = c.w0 / 2, p.wyy = c.w0, p.wzz = 1.5 * c.w0;
    p.nfield = 800;  // even: no sample at the centre of the window (see simulate)
    const Widths theory = redfield(p);
    const std::vector<Line> lines = multiplet(p, 8 * theory.at(-1));  // m = +1, 0, -1
    // Perturbation theory holds to O((dB tau)^2) < 1e-3 here, and the three windows resolve
    // each width to about 1e-4 relative; 1 % leaves room for the line coupling through the
    // pseudo-secular terms (width / splitting ~ 1e-2, entering squared).
    const Widths sim{lines[1].hw, (lines[0].hw - lines[2].hw) / 2,
                     (lines[0].hw + lines[2].hw) / 2 - lines[1].hw};
    EXPECT_NEAR(sim.a, theory.a, 0.01 * theory.a);
    EXPECT_NEAR(sim.b, theory.b, 0.01 * std::abs(theory.b));
    EXPECT_NEAR(sim.c, theory.c, 0.01 * theory.c);
    // g_zz below and A_zz above the mean: for isotropic rotation the fluctuations add on the
    // high-field line, which is the broadest.
    if (c.rperp == c.rpar) {
      EXPECT_LT(theory.b, 0);
    }
    EXPECT_EQ(lines[2].hw > lines[0].hw, theory.b < 0);
    for (int k = 0; k < 3; ++k) {
      const int m = 1 - k;
      // First-order positions B0 - m a0: the high-field spin Hamiltonian has no second-order
      // shifts (a0^2/2B0 [I(I+1) - m^2] would be 0.04-0.08 G). What remains is the dynamic
      // frequency shift, (a0 tau/2) times the pseudo-secular width, and the dispersion that
      // the relaxation coupling of neighbouring lines mixes in (~ width/a0), which moves the
      // half-height centre by a few percent of the width.
      EXPECT_NEAR(lines[k].centre, p.b0 - m * 16.0, kShift * lines[k].hw) << "m " << m;
      // Equal intensities of the three nuclear states, unit total area.
      EXPECT_NEAR(lines[k].area(), 1.0 / 3, 0.002) << "m " << m;
    }
  }
}

TEST_F(PhysicsLimits, FastMotionWidthsForOtherNuclearSpins) {
  // I = 1/2 and 3/2 with the same tensors: 2I + 1 lines of equal area, each of the Redfield
  // width A' + B m + C m^2, the pseudo-secular part growing with I(I+1) - m^2.
  for (int in2 : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "in2 " << in2);
    EprPrm p = nitroxide(9.0);
    p.in2 = in2, p.ipnmx = std::min(in2, 2);
    p.lemx = 4, p.lomx = 3;
    p.nfield = 800;
    const Widths theory = redfield(p);
    const std::vector<Line> lines = multiplet(p, 8 * theory.at(-in2 / 2.0));
    ASSERT_EQ(lines.size(), static_cast<size_t>(in2 + 1));
    for (int k = 0; k <= in2; ++k) {
      const double m = in2 / 2.0 - k;
      EXPECT_NEAR(lines[k].hw, theory.at(m), 0.01 * theory.at(m)) << "m " << m;
      EXPECT_NEAR(lines[k].centre, p.b0 - m * 16.0, kShift * lines[k].hw) << "m " << m;
      EXPECT_NEAR(lines[k].area(), 1.0 / (in2 + 1), 0.002) << "m " << m;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Rigid limit: the first-order powder pattern. For a field direction n in the magnetic frame,
// line m resonates at B = g0 (B0 - m A(n)) / g(n) with g(n) = |g.n| and A(n) = |A.n| (the
// nucleus quantised along the hyperfine field, as the pseudo-secular terms make it); each
// orientation contributes a Lorentzian of half-width hw. Orientations are sampled on a
// midpoint grid of cos(theta) and phi over one octant (the tensors share their axes).
std::vector<double> powder(const EprPrm& p, double hw, const std::vector<double>& field,
                           int ideriv) {
  const double g0 = (p.gxx + p.gyy + p.gzz) / 3;
  constexpr int nth = 300, nph = 60;
  std::vector<double> out(field.size(), 0.0);
  const int in2 = p.in2;
  const double weight = 1.0 / (nth * nph * (in2 + 1));
  for (int it = 0; it < nth; ++it) {
    const double ct = (it + 0.5) / nth, st = std::sqrt(1 - ct * ct);
    for (int ip = 0; ip < nph; ++ip) {
      const double ph = (ip + 0.5) / nph * kPi / 2;
      const double nx = st * std::cos(ph), ny = st * std::sin(ph), nz = ct;
      const double g =
          std::sqrt(std::pow(p.gxx * nx, 2) + std::pow(p.gyy * ny, 2) + std::pow(p.gzz * nz, 2));
      const double a =
          std::sqrt(std::pow(p.axx * nx, 2) + std::pow(p.ayy * ny, 2) + std::pow(p.azz * nz, 2));
      for (int twom = -in2; twom <= in2; twom += 2) {
        const double bres = g0 * (p.b0 - 0.5 * twom * a) / g;
        for (size_t i = 0; i < field.size(); ++i) {
          const double x = field[i] - bres, d = x * x + hw * hw;
          out[i] += weight * (ideriv ? -2 * x * hw / (kPi * d * d) : hw / (kPi * d));
        }
      }
    }
  }
  return out;
}

// Outermost extrema of a first-derivative spectrum: the first local maximum from the low-field
// side and the last local minimum on the high-field side above a fraction of the largest
// magnitude, refined by a parabola through the sample and its neighbours.
std::pair<double, double> outer_extrema(const std::vector<double>& b, const std::vector<double>& v,
                                        double fraction) {
  double top = 0;
  for (double x : v) top = std::max(top, std::abs(x));
  auto refine = [&](size_t i) {
    const double d = 0.5 * (v[i - 1] - v[i + 1]) / (v[i - 1] - 2 * v[i] + v[i + 1]);
    return b[i] + d * (b[1] - b[0]);
  };
  double lo = 0, hi = 0;
  for (size_t i = 1; i + 1 < v.size(); ++i)
    if (v[i] > v[i - 1] && v[i] >= v[i + 1] && v[i] > fraction * top) {
      lo = refine(i);
      break;
    }
  for (size_t i = v.size() - 2; i > 0; --i)
    if (v[i] < v[i - 1] && v[i] <= v[i + 1] && v[i] < -fraction * top) {
      hi = refine(i);
      break;
    }
  return {lo, hi};
}

TEST_F(PhysicsLimits, RigidLimitApproachesThePowderPattern) {
  // R = 10^4 /s is 6e-4 G in field units, five orders below the anisotropy: the slow-motion
  // spectrum is the powder pattern of the spin Hamiltonian. With a Lorentzian of 2 G the
  // Wigner basis converges by L ~ 30; its outer extrema, set by the z orientations, are in place
  // already at smaller L.
  EprPrm p = nitroxide(4);
  p.mmx = 2, p.kmx = 10;
  p.lb = 2;
  p.ideriv = 1;
  p.nfield = 241;
  const double g0 = (p.gxx + p.gyy + p.gzz) / 3;
  double previous = 1;
  for (int lemx : {16, 24}) {
    SCOPED_TRACE(testing::Message() << "lemx " << lemx);
    p.lemx = lemx, p.lomx = lemx - 1;
    const Sweep s = simulate(p, 3340, 3460);
    ASSERT_LT(s.ierr, 16);
    const std::vector<double> ref = powder(p, p.lb, s.b, 1);
    const auto [lo, hi] = outer_extrema(s.b, s.v, 0.03);
    const auto [rlo, rhi] = outer_extrema(s.b, ref, 0.03);
    EXPECT_NEAR(lo, rlo, 0.5);
    EXPECT_NEAR(hi, rhi, 0.5);
    // The outer extrema lie near g0 (B0 -+ Azz) / gzz: about 2 Azz apart, centred on the
    // z resonance 5 G above B0.
    EXPECT_NEAR(hi - lo, 2 * p.azz * g0 / p.gzz, 1.0);
    EXPECT_NEAR((hi + lo) / 2, p.b0 * g0 / p.gzz, 1.0);
    // The whole shape approaches the powder pattern as the basis grows.
    double diff = 0, top = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      diff = std::max(diff, std::abs(s.v[i] - ref[i]));
      top = std::max(top, std::abs(ref[i]));
    }
    EXPECT_LT(diff / top, previous);
    previous = diff / top;
  }
  EXPECT_LT(previous, 0.08);
}

TEST_F(PhysicsLimits, SingleLorentzianWithoutNucleus) {
  // No nucleus, isotropic g: one line at B0 of half-width lb + w0 (W tensor anisotropic, its
  // mean counts), unit area; the derivative extrema are hw 2/sqrt(3) apart.
  EprPrm p = nitroxide(8);
  p.in2 = 0, p.axx = p.ayy = p.azz = 0;
  p.gxx = p.gyy = p.gzz = 2.0059;
  p.lb = 0.6;
  p.wxx = 0.2, p.wyy = 0.4, p.wzz = 0.6;
  const double hw = 1.0;
  p.nfield = 1000;
  const Sweep peak = simulate(p, p.b0 - 5, p.b0 + 5);
  ASSERT_LT(peak.ierr, 12);
  const Line line = half_height(peak.b, peak.v);
  EXPECT_NEAR(line.centre, p.b0, 1e-6);
  EXPECT_NEAR(line.hw, hw, 5e-5);  // half-height crossings interpolated: h^2/8 = 1.25e-5
  EXPECT_NEAR(line.height, 1 / (kPi * hw), 1e-6);
  p.nfield = 2000;
  const Sweep wide = simulate(p, p.b0 - 100, p.b0 + 100);
  double area = 0;  // trapezoid rule; the tails beyond +-100 G hold (2/pi) atan(hw/100)
  for (size_t i = 1; i < wide.v.size(); ++i)
    area += 0.5 * (wide.v[i] + wide.v[i - 1]) * wide.step();
  EXPECT_NEAR(area, 1 - 2 / kPi * std::atan(hw / 100), 1e-4);

  p.ideriv = 1;
  p.nfield = 1000;
  const Sweep der = simulate(p, p.b0 - 5, p.b0 + 5);
  const auto [lo, hi] = outer_extrema(der.b, der.v, 0.5);
  EXPECT_NEAR(hi - lo, 2 * hw / std::sqrt(3.0), 1e-3);
  EXPECT_NEAR((hi + lo) / 2, p.b0, 1e-4);
  EXPECT_LT(lo, p.b0) << "positive lobe on the low-field side";
}

// Heisenberg spin exchange (OSS, log10 of the frequency w in 1/s) between the 2I + 1 equally
// populated hyperfine lines of isotropic tensors, whose shape no motion changes: the coherence
// of each nuclear state goes over to the others at w / (2I + 1) each, the Bloch-McConnell
// problem, whose absorption is Re G / pi with
//   G = (S / N) / (1 - (w / N) S),  S = sum_m 1 / (G0 + w + i (B - B0 + m a0)),  N = 2I + 1,
// G0 = lb + w0. From separate lines (w below the splitting: each broadens by w (1 - 1/N))
// through their collapse into one (w far above it). The same holds for an ordered, tilted
// site, whose orientational functions the isotropic tensors do not couple.
TEST_F(PhysicsLimits, SpinExchangeFollowsTheBlochMcConnellLineShape) {
  struct Case {
    int in2;
    double logw;
    bool ordered;
  };
  for (const Case& c :
       {Case{2, 6.5, false}, Case{2, 7.8, false}, Case{2, 8.5, false}, Case{2, 9.2, false},
        Case{1, 8.0, false}, Case{3, 8.0, false}, Case{2, 8.0, true}}) {
    SCOPED_TRACE(testing::Message() << "in2 " << c.in2 << " log w " << c.logw
                                    << (c.ordered ? " ordered, psi 50" : ""));
    EprPrm p = nitroxide(8);
    p.in2 = c.in2;
    p.gxx = p.gyy = p.gzz = 2.0059;
    p.axx = p.ayy = p.azz = 15;
    p.wxx = p.wyy = p.wzz = 0.3;
    p.ideriv = 0;
    p.oss = c.logw;
    p.lemx = 2, p.lomx = 1, p.kmx = 0, p.mmx = 0, p.ipnmx = c.in2;
    if (c.ordered) {
      p.a20 = 2, p.a22 = 1, p.psi = 50;
      p.lemx = 12, p.lomx = 11, p.kmx = 8, p.mmx = 8;
    }
    p.nfield = 801;
    const Sweep s = simulate(p, p.b0 - 60, p.b0 + 60);
    ASSERT_EQ(s.ierr, 0);
    const double g0 = 2.0059, w = std::pow(10.0, c.logw) / (g0 * kBetaE / kHbar);
    const int n = c.in2 + 1;
    double diff = 0, top = 0;
    for (size_t k = 0; k < s.v.size(); ++k) {
      std::complex<double> sum = 0;
      for (int j = 0; j < n; ++j) {
        const double m = -c.in2 / 2.0 + j;
        sum += 1.0 / std::complex<double>(0.3 + w, s.b[k] - p.b0 + m * 15);
      }
      const double want = (sum / double(n) / (1.0 - w / n * sum)).real() / kPi;
      diff = std::max(diff, std::abs(s.v[k] - want));
      top = std::max(top, want);
    }
    EXPECT_LT(diff / top, c.ordered ? 1e-5 : 1e-7);
  }
}

TEST_F(PhysicsLimits, GaussianBroadeningGivesTheVoigtProfile) {
  // Inhomogeneous broadening |gib0 + gib2 sin^2 psi| is the peak-to-peak width of the
  // Gaussian's derivative, i.e. twice its standard deviation. The line is then the Voigt
  // profile, here by direct quadrature of the Gaussian times the shifted Lorentzian.
  EprPrm p = nitroxide(8);
  p.in2 = 0, p.axx = p.ayy = p.azz = 0;
  p.gxx = p.gyy = p.gzz = 2.0059;
  p.lb = 0.3;
  p.nfield = 1000;
  const double sigma = 1.0, hw = p.lb;
  std::vector<double> voigt;
  const Sweep grid = [&] {
    EprPrm q = p;
    q.gib0 = 2 * sigma;
    return simulate(q, p.b0 - 20, p.b0 + 20);
  }();
  for (double b : grid.b) {
    double s = 0;
    constexpr double dx = 0.005;
    for (double x = -8 * sigma; x <= 8 * sigma; x += dx) {
      const double u = b - p.b0 - x;
      s += std::exp(-0.5 * x * x / (sigma * sigma)) * hw / (u * u + hw * hw);
    }
    voigt.push_back(s * dx / (kPi * sigma * std::sqrt(2 * kPi)));
  }
  double top = 0;
  for (double v : voigt) top = std::max(top, v);
  // gib0 alone at psi = 0, and gib0 + gib2 at psi = 90 with the same sum.
  struct Case {
    double gib0, gib2, psi;
  };
  for (const Case& c :
       {Case{2 * sigma, 0.7, 0}, Case{0.5, 2 * sigma - 0.5, 90}, Case{-3 * sigma, sigma, 90}}) {
    SCOPED_TRACE(testing::Message() << "gib0 " << c.gib0 << " gib2 " << c.gib2);
    EprPrm q = p;
    q.gib0 = c.gib0, q.gib2 = c.gib2, q.psi = c.psi;
    const Sweep s = simulate(q, p.b0 - 20, p.b0 + 20);
    ASSERT_LT(s.ierr, 12);
    double diff = 0;
    for (size_t i = 0; i < voigt.size(); ++i) diff = std::max(diff, std::abs(s.v[i] - voigt[i]));
    EXPECT_LT(diff / top, 1e-3);  // quadrature and the sweep edges: 2e-4
  }
}

TEST_F(PhysicsLimits, ConvergesInTheBasisAndIsFrameInvariant) {
  // Slow motion (R = 10^7 /s): the spectrum converges as whole L shells are added, the
  // change from one shell pair to the next shrinking by an order of magnitude or more.
  EprPrm base = nitroxide(7);
  base.lb = 0.5, base.ideriv = 1, base.nfield = 240;
  auto truncated = [&](EprPrm p, int lemx) {
    p.lemx = lemx, p.lomx = lemx - 1, p.kmx = lemx, p.mmx = lemx;
    return p;
  };
  Sweep previous = simulate(truncated(base, 6), 3340, 3460);
  double change = 1;
  for (int lemx : {8, 10, 12, 14}) {
    const Sweep s = simulate(truncated(base, lemx), 3340, 3460);
    ASSERT_EQ(s.ierr, 0) << lemx;
    const double d = max_difference(s, previous) / s.maxabs();
    EXPECT_LT(d, 0.5 * change) << lemx;
    change = d;
    previous = s;
  }
  EXPECT_LT(change, 1e-6);

  // Isotropic diffusion: tilting the magnetic frame in the diffusion frame changes nothing
  // once the basis holds full L shells (all K), which are closed under rotations.
  EprPrm tilted = truncated(base, 10);
  tilted.betad = 30;
  const Sweep st = simulate(tilted, 3340, 3460);
  const Sweep s0 = simulate(truncated(base, 10), 3340, 3460);
  EXPECT_GT(st.ndim, s0.ndim) << "odd K enter with the tilt";
  EXPECT_LT(max_difference(st, s0) / s0.maxabs(), 1e-6);

  // Axial diffusion (R_par = 10^7.6, R_perp = 10^7 /s): relabelling the magnetic axes x <-> z
  // and turning the frame back by betad = 90 describes the same molecule; without the turn
  // the tensors lie differently in the diffusion frame and the spectrum changes.
  EprPrm axial = truncated(base, 8);
  axial.rz = 7.6;
  const Sweep a0 = simulate(axial, 3340, 3460);
  EprPrm relabelled = axial;
  std::swap(relabelled.gxx, relabelled.gzz);
  std::swap(relabelled.axx, relabelled.azz);
  const Sweep unturned = simulate(relabelled, 3340, 3460);
  relabelled.betad = 90;
  const Sweep turned = simulate(relabelled, 3340, 3460);
  ASSERT_EQ(turned.ierr, 0);
  EXPECT_LT(max_difference(turned, a0) / a0.maxabs(), 1e-6);
  EXPECT_GT(max_difference(unturned, a0) / a0.maxabs(), 0.1);
}

// A rank-4 potential a40 D4_00 about an axis turned by 90 degrees about y is, in the
// unturned frame, a40 sum_K d4_K0(90) D4_0K: a40' = 3/8 a40, a42' = -sqrt(10)/8 a40,
// a44' = sqrt(70)/16 a40. With isotropic diffusion the magnetic frame turned by betad = 90 in
// the potential's frame and the turned coefficients in the untilted frame are one molecule;
// the a44 term is needed for the match.
TEST_F(PhysicsLimits, RankFourPotentialTurnedEqualsItsTurnedCoefficients) {
  EprPrm base = nitroxide(8);
  base.wxx = base.wyy = base.wzz = 0.3, base.nfield = 256;
  base.lemx = 12, base.lomx = 11, base.kmx = 12, base.mmx = 6;
  const double a40 = 2;
  EprPrm turned = base;
  turned.a40 = a40, turned.betad = 90;
  EprPrm expanded = base;
  expanded.a40 = 0.375 * a40;
  expanded.a42 = -std::sqrt(10.0) / 8 * a40;
  expanded.a44 = std::sqrt(70.0) / 16 * a40;
  const Sweep st = simulate(turned, 3340, 3460);
  const Sweep se = simulate(expanded, 3340, 3460);
  ASSERT_EQ(st.ierr, 0);
  ASSERT_EQ(se.ierr, 0);
  EXPECT_LT(max_difference(st, se) / st.maxabs(), 1e-4);
  EprPrm without = expanded;
  without.a44 = 0;
  EXPECT_GT(max_difference(simulate(without, 3340, 3460), st) / st.maxabs(), 0.05);
}

// ---------------------------------------------------------------------------------------
// Ordering. -U/kT = a20 D2_00 + a22 (D2_02 + D2_0-2) + a44 (D4_04 + D4_0-4) orders the probe in
// the director frame, with the averages <D2_00> and <D2_02 + D2_0-2> that ORDRPR reports (the
// fourfold a44 term has <D2_02 + D2_0-2> = 0 alone but changes <D2_00>). In fast motion the lines
// sit at the first-order positions of the averaged tensors. The distribution is uniform about
// the director, so the averages are axial about it, with
//   T_par' - T_iso = sqrt(2/3) (T_0 <D2_00> + T_2 <D2_02 + D2_0-2>),  T_perp' - T_iso = -1/2 that,
// T_0 = sqrt(2/3)(Tzz - (Txx+Tyy)/2), T_2 = (Txx - Tyy)/2 (a22 > 0 puts the x axis along the
// director). With the director at psi to the field, g_eff = g_par' cos^2 + g_perp' sin^2, and
// the nucleus is quantised along the hyperfine field A'.z in both electron-spin states (the
// high-field Hamiltonian is S_z (A'.z).I), so the splitting is exactly
//   a_eff = sqrt(A_par'^2 cos^2 psi + A_perp'^2 sin^2 psi),
// line m at B0 - (B0/g0)(g_eff - g0) - m a_eff.
TEST_F(PhysicsLimits, OrderedFastMotionLinesFollowTheOrderParameters) {
  // <P2> of a20 alone by Simpson's rule over cos(beta) in [0, 1], beside ORDRPR.
  {
    const double a20 = 3;
    const double c[5] = {a20, 0, 0, 0, 0};
    double order[5] = {};
    ORDRPR(c, order);
    double z = 0, s = 0;
    constexpr int n = 2000;
    for (int i = 0; i <= n; ++i) {
      const double x = static_cast<double>(i) / n, p2 = 1.5 * x * x - 0.5;
      const double w = (i == 0 || i == n ? 1 : i % 2 ? 4 : 2) * std::exp(a20 * p2);
      z += w, s += w * p2;
    }
    ASSERT_NEAR(order[0], s / z, 1e-5);
  }
  struct Case {
    double a20, a22, psi;
    bool axial_g;
    double a44 = 0;
  };
  for (const Case& c :
       {Case{3, 0, 0, false}, Case{3, 0, 40, false}, Case{3, 0, 90, false}, Case{2, 1.5, 0, false},
        Case{2, -1.5, 0, false}, Case{2, 1.5, 90, false}, Case{2, 2, 0, true},
        Case{1, 0, 0, false, 1}, Case{1, 0, 90, false, -1}, Case{1.5, 1, 0, false, 1}}) {
    SCOPED_TRACE(testing::Message() << "a20 " << c.a20 << " a22 " << c.a22 << " a44 " << c.a44
                                    << " psi " << c.psi << (c.axial_g ? " axial g" : ""));
    const double coef[5] = {c.a20, c.a22, 0, 0, c.a44};
    double order[5] = {};
    ORDRPR(coef, order);
    EprPrm p = nitroxide(9.5);
    if (c.axial_g) p.gxx = p.gyy = 2.0075;
    // The K = 2 potential needs K up to 8 before <P2> of the basis settles to 1e-4; a rank-4
    // term needs L and K up to 12 (in fast motion a truncated basis leaves the equilibrium
    // vector a small eigenvalue, times the rate, that broadens the lines).
    if (c.a44 != 0) {
      p.lemx = 12, p.lomx = 11, p.kmx = 12;
    } else if (c.a22 != 0) {
      p.lemx = 8, p.lomx = 7, p.kmx = 8;
    } else {
      p.lemx = 6, p.lomx = 5;
    }
    p.lb = 0.05;
    p.a20 = c.a20, p.a22 = c.a22, p.a44 = c.a44;
    p.psi = c.psi;
    const double s23 = std::sqrt(2.0 / 3.0);
    auto along = [&](double xx, double yy, double zz) {  // T_par' - T_iso
      return s23 * (s23 * (zz - (xx + yy) / 2) * order[0] + (xx - yy) / 2 * order[1]);
    };
    const double g0 = (p.gxx + p.gyy + p.gzz) / 3, a0 = (p.axx + p.ayy + p.azz) / 3;
    const double c2 = std::pow(std::cos(c.psi * kPi / 180), 2);
    const double da = along(p.axx, p.ayy, p.azz), dg = along(p.gxx, p.gyy, p.gzz);
    const double apar = a0 + da, aperp = a0 - da / 2;
    const double aeff = std::sqrt(apar * apar * c2 + aperp * aperp * (1 - c2));
    const double geff = g0 + dg * c2 - dg / 2 * (1 - c2);
    // Locate the three lines on a coarse sweep, then measure each in a fine window.
    p.nfield = 1000;
    const Sweep coarse = simulate(p, p.b0 - 40, p.b0 + 40);
    ASSERT_EQ(coarse.ierr, 0);
    std::vector<double> found;
    for (size_t i = 1; i + 1 < coarse.v.size(); ++i)
      if (coarse.v[i] > coarse.v[i - 1] && coarse.v[i] >= coarse.v[i + 1] &&
          coarse.v[i] > 0.1 * coarse.maxabs())
        found.push_back(coarse.b[i]);
    ASSERT_EQ(found.size(), 3u);
    p.nfield = 400;
    for (int k = 0; k < 3; ++k) {
      const int m = 1 - k;  // low field first
      const Sweep fine = simulate(p, found[k] - 1, found[k] + 1.01, 0);
      const double centre = half_height(fine.b, fine.v).centre;
      EXPECT_NEAR(centre, p.b0 - p.b0 / g0 * (geff - g0) - m * aeff, 0.01) << "m " << m;
    }
  }
}

// SRLS: the probe ordered in its cage by c20 (a potential of their relative orientation) and
// the cage ordered about the director by b20. The equilibrium density
// exp(c20 P2(cos beta_rel) + b20 P2(cos beta_cage)) factorises in the relative and the cage
// orientations, both axial, so by the addition theorem of the Wigner functions the probe's
// order about the director is the product <P2>_c20 <P2>_b20. With probe and cage in fast
// motion the triplet then sits where the ordered-probe formula above puts it (psi = 0).
TEST_F(PhysicsLimits, SrlsOrderIsTheProductOfProbeAndCageOrder) {
  const double c20 = 2, b20 = 1.5;
  const double cc[5] = {c20, 0, 0, 0, 0}, cb[5] = {b20, 0, 0, 0, 0};
  double probe[5] = {}, cage[5] = {};
  ORDRPR(cc, probe);
  ORDRPR(cb, cage);
  const double order = probe[0] * cage[0];
  EprPrm p = nitroxide(9.5);  // cage diffusion 10^9.5 /s as well
  p.lemx = 6, p.lomx = 5, p.jmx = 6, p.nmx = 6, p.imx = 0;
  p.lb = 0.05;
  p.c20 = c20, p.b20 = b20;
  const double g0 = (p.gxx + p.gyy + p.gzz) / 3, a0 = (p.axx + p.ayy + p.azz) / 3;
  const double aeff = a0 + 2.0 / 3 * (p.azz - (p.axx + p.ayy) / 2) * order;
  const double shift = -p.b0 / g0 * 2.0 / 3 * (p.gzz - (p.gxx + p.gyy) / 2) * order;
  p.nfield = 400;
  double centre[3];
  for (int k = 0; k < 3; ++k) {
    const int m = 1 - k;
    const double guess = p.b0 + shift - m * aeff;
    const Sweep s = simulate(p, guess - 2, guess + 2.01, k == 0 ? 111 : 0);
    ASSERT_EQ(s.ierr, 0);
    centre[k] = half_height(s.b, s.v).centre;
  }
  // Without the cage's order the probe would be disordered: splitting a0. The dynamic shifts
  // of the composite motion stay near 0.01 G.
  EXPECT_NEAR((centre[2] - centre[0]) / 2, aeff, 0.02);
  EXPECT_NEAR(centre[1] - p.b0, shift, 0.02);
}

// MOMD: a macroscopically disordered sample of locally ordered probes. The local director n
// is distributed as exp(dc20 P2(n.a)) about an axis a at psi0 to the field; a spectrum
// depends on x = cos(n, B) alone, whose density is the azimuthal mean
//   w(x) = (1/pi) int_0^pi exp(dc20 P2(x cos psi0 + sqrt(1 - x^2) sin psi0 cos phi)) dphi / Z,
// Z = int_0^1 exp(dc20 P2) dx (the same over the sphere). The driver integrates over x by the
// trapezoid rule on nort equal steps; the single-director spectra at those tilts, weighted
// here by w from Simpson's rule, must add up to its sum.
TEST_F(PhysicsLimits, MomdSumWeighsTheDirectorTilts) {
  EprPrm p = nitroxide(9.5);
  p.lemx = 4, p.lomx = 3, p.kmx = 2, p.mmx = 2;
  p.lb = 0.3;
  p.a20 = 3;
  // The sum over tilts is taken only for a site with a c coefficient; with the cage basis
  // truncated at J = 0 a vanishing one leaves every single-tilt spectrum as it is.
  p.c20 = 1e-6;
  p.nfield = 400;
  constexpr int nort = 5;
  std::vector<Sweep> single;
  for (int k = 0; k < nort; ++k) {
    EprPrm q = p;
    q.psi = std::acos(static_cast<double>(k) / (nort - 1)) * 180 / kPi;
    single.push_back(simulate(q, p.b0 - 40, p.b0 + 40));
    ASSERT_EQ(single.back().ierr, 0);
  }
  auto simpson = [](auto f, double a, double b) {
    constexpr int n = 400;
    double s = f(a) + f(b);
    for (int i = 1; i < n; ++i) s += (i % 2 ? 4 : 2) * f(a + i * (b - a) / n);
    return s * (b - a) / (3 * n);
  };
  struct Case {
    double dc20, psi0;
  };
  for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{2, 50}, Case{-1.5, 30}}) {
    SCOPED_TRACE(testing::Message() << "dc20 " << c.dc20 << " psi0 " << c.psi0);
    auto u = [&](double x) { return std::exp(c.dc20 * (1.5 * x * x - 0.5)); };
    const double z = simpson(u, 0, 1);
    const double c0 = std::cos(c.psi0 * kPi / 180), s0 = std::sin(c.psi0 * kPi / 180);
    std::vector<double> expected(p.nfield, 0.0);
    for (int k = 0; k < nort; ++k) {
      const double x = static_cast<double>(k) / (nort - 1);
      const double w =
          simpson([&](double phi) { return u(x * c0 + std::sqrt(1 - x * x) * s0 * std::cos(phi)); },
                  0, kPi);
      const double trapezoid = (k == 0 || k == nort - 1 ? 0.5 : 1.0) / (nort - 1);
      for (int i = 0; i < p.nfield; ++i) expected[i] += trapezoid * w / (kPi * z) * single[k].v[i];
    }
    EprPrm q = p;
    q.nort = nort, q.dc20 = c.dc20, q.psi = c.psi0;
    const Sweep s = simulate(q, p.b0 - 40, p.b0 + 40);
    ASSERT_EQ(s.ierr, 0);
    double diff = 0, top = 0;
    for (int i = 0; i < p.nfield; ++i) {
      diff = std::max(diff, std::abs(s.v[i] - expected[i]));
      top = std::max(top, std::abs(expected[i]));
    }
    EXPECT_LT(diff / top, 2e-4);  // the driver's quadratures ask for 1e-4
  }
}

TEST_F(PhysicsLimits, OrderedSlowMotionShowsTheSplittingAlongTheField) {
  // Strong order (a20 = 6, <P2> ~ 0.85) and slow motion: with the director along the field
  // the outer extrema are nearly the parallel splitting 2 Azz apart; with the director
  // perpendicular the probe's z axes avoid the field and the spectrum shrinks toward the
  // perpendicular splitting 2 Axx, well inside 2 a0.
  EprPrm p = nitroxide(7);
  p.lb = 0.5, p.ideriv = 1, p.nfield = 240;
  p.lemx = 8, p.lomx = 7, p.kmx = 4, p.mmx = 4;
  p.a20 = 6;
  const Sweep par = simulate(p, 3340, 3460);
  p.psi = 90;
  const Sweep perp = simulate(p, 3340, 3460);
  ASSERT_EQ(par.ierr, 0);
  ASSERT_EQ(perp.ierr, 0);
  const auto [plo, phi] = outer_extrema(par.b, par.v, 0.05);
  const auto [qlo, qhi] = outer_extrema(perp.b, perp.v, 0.05);
  EXPECT_NEAR(phi - plo, 2 * p.azz, 5.0);
  EXPECT_GT(qhi - qlo, 2 * p.axx);
  EXPECT_LT(qhi - qlo, 2 * 16.0 - 8);
}

// A hyperfine tensor tilted in the g frame (betam = 90: A's z axis along g's x axis) is, in
// fast motion, the same as the untilted molecule with A = (36, 6, 6): the cross term B
// changes sign and the low-field line becomes the broadest.
TEST_F(PhysicsLimits, HyperfineTiltInTheGFrameChangesTheWidths) {
  EprPrm p = nitroxide(9.0);
  p.lemx = 4, p.lomx = 3;
  p.betam = 90;
  p.nfield = 800;
  EprPrm rotated = p;
  rotated.betam = 0;
  rotated.axx = 36, rotated.azz = 6;
  const Widths theory = redfield(rotated);
  ASSERT_GT(theory.b, 0);
  const std::vector<Line> lines = multiplet(p, 8 * theory.at(1));
  EXPECT_NEAR((lines[0].hw - lines[2].hw) / 2, theory.b, 0.01 * theory.b);
  EXPECT_GT(lines[0].hw, lines[2].hw);
}

// Every frame tilt in fast motion (symmetric-top diffusion): the widths of the triplet
// against Redfield theory with the tensors turned by Cartesian rotation matrices. The cross
// term B follows the relative orientation of g and A; turns about z by alpham, gammam, gammad
// give complex components in the diffusion frame (both K parities in the basis).
TEST_F(PhysicsLimits, TiltedFramesFollowRedfieldTheory) {
  struct Case {
    const char* what;
    double rpar;
    double alpham, betam, gammam, alphad, betad, gammad;
  };
  const Case cases[] = {
      {"A tilted by 30 degrees in the g frame", 9.0, 0, 30, 0, 0, 0, 0},
      {"A tilted in the g frame, both in the diffusion frame", 9.7, 0, 30, 0, 0, 35, 0},
      {"diffusion frame tilt with a turn about the magnetic z", 9.7, 0, 0, 0, 0, 40, 30},
      {"all six angles", 9.5, 40, 30, 20, 15, 50, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EprPrm p = nitroxide(9.0);
    p.axx = 5, p.ayy = 7;  // rhombic A: the turns about z matter
    p.rz = c.rpar;
    p.alpham = c.alpham, p.betam = c.betam, p.gammam = c.gammam;
    p.alphad = c.alphad, p.betad = c.betad, p.gammad = c.gammad;
    p.lemx = 4, p.lomx = 3, p.kmx = 4, p.mmx = 4;
    p.nfield = 800;
    const Widths theory = redfield_tilted(p);
    EprPrm untilted = p;
    untilted.alpham = untilted.betam = untilted.gammam = 0;
    untilted.alphad = untilted.betad = untilted.gammad = 0;
    // The tilt matters: B moves by more than the tolerance below.
    EXPECT_GT(std::abs(theory.b - redfield_tilted(untilted).b), 0.1 * std::abs(theory.b));
    const std::vector<Line> lines = multiplet(p, 8 * std::max(theory.at(1), theory.at(-1)));
    const Widths sim{lines[1].hw, (lines[0].hw - lines[2].hw) / 2,
                     (lines[0].hw + lines[2].hw) / 2 - lines[1].hw};
    EXPECT_NEAR(sim.a, theory.a, 0.01 * theory.a);
    EXPECT_NEAR(sim.b, theory.b, 0.01 * std::abs(theory.b));
    EXPECT_NEAR(sim.c, theory.c, 0.01 * theory.c);
  }
}

// Exact equivalences that need no angle convention: a turn by 90 degrees relabels principal
// axes, and a turn about the axis of an axial tensor changes nothing. Slow motion, where the
// spectrum depends on every detail of the tensors' placement.
TEST_F(PhysicsLimits, FrameTiltsEqualRelabelledTensors) {
  struct Case {
    const char* what;
    void (*tilt)(EprPrm&);
    void (*relabel)(EprPrm&);
    double tol;    // of the largest difference, relative to the largest value
    int code = 0;  // of the tilted set: the warnings of a redundant angle
  };
  const Case cases[] = {
      {"betam 90 on A = (6, 6, 36) is A = (36, 6, 6)", [](EprPrm& p) { p.betam = 90; },
       [](EprPrm& p) { p.axx = 36, p.azz = 6; }, 1e-6},
      {"alpham 90 on a rhombic A is its x/y exchange",
       [](EprPrm& p) { p.axx = 5, p.ayy = 7, p.alpham = 90; },
       [](EprPrm& p) { p.axx = 7, p.ayy = 5; }, 1e-6},
      {"alphad 90 with rhombic diffusion is Rx and Ry exchanged",
       [](EprPrm& p) { p.rx = 7.2, p.ry = 7.8, p.alphad = 90; },
       [](EprPrm& p) { p.rx = 7.8, p.ry = 7.2; }, 1e-6},
      {"gammad 90 with rhombic diffusion is Rx and Ry exchanged",
       [](EprPrm& p) { p.rx = 7.2, p.ry = 7.8, p.gammad = 90; },
       [](EprPrm& p) { p.rx = 7.8, p.ry = 7.2; }, 1e-6},
      // Converged in the sense that whole L shells (all K) are kept: a turn maps each shell
      // onto itself, so the two truncated problems are the same.
      {"betad 90 on axial diffusion is the rhombic tensor along x",
       [](EprPrm& p) { p.rx = p.ry = 7.4, p.rz = 8.0, p.betad = 90; },
       [](EprPrm& p) { p.rx = 8.0, p.ry = p.rz = 7.4; }, 1e-6},
      // alphad 90 with betad 40 leaves the odd components imaginary (both K parities); it is
      // the turn of the diffusion frame by 90 degrees about z, which exchanges Rx and Ry and
      // reverses the K = 2 ordering term.
      {"alphad 90 with betad 40, rhombic rates and a22 is Rx, Ry exchanged and -a22",
       [](EprPrm& p) {
         p.rx = 7.2, p.ry = 7.8, p.a20 = 1.0, p.a22 = 0.5, p.psi = 30;
         p.alphad = 90, p.betad = 40;
       },
       [](EprPrm& p) {
         p.rx = 7.8, p.ry = 7.2, p.a20 = 1.0, p.a22 = -0.5, p.psi = 30;
         p.betad = 40;
       },
       1e-6},
      {"alphad about the axis of axial diffusion, with an axial potential and a tilted director",
       [](EprPrm& p) {
         p.rz = 7.9, p.c20 = 1.0, p.psi = 30, p.alphad = 35, p.betad = 40, p.gammad = 25;
       },
       [](EprPrm& p) { p.rz = 7.9, p.c20 = 1.0, p.psi = 30, p.betad = 40, p.gammad = 25; }, 1e-6,
       14},
      {"alpham about the axis of an axial g tensor with axial diffusion",
       [](EprPrm& p) { p.gxx = p.gyy = 2.0075, p.axx = 5, p.ayy = 7, p.rz = 7.9, p.alpham = 35; },
       [](EprPrm& p) { p.gxx = p.gyy = 2.0075, p.axx = 5, p.ayy = 7, p.rz = 7.9, p.gammad = 35; },
       1e-6, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EprPrm base = nitroxide(7.5);
    base.lb = 0.5, base.ideriv = 1, base.nfield = 256;
    base.lemx = 10, base.lomx = 9, base.kmx = 10, base.mmx = 8;
    EprPrm a = base, b = base;
    c.tilt(a);
    c.relabel(b);
    const Sweep sa = simulate(a, 3330, 3470), sb = simulate(b, 3330, 3470);
    ASSERT_EQ(sa.ierr, c.code);
    ASSERT_EQ(sb.ierr, 0);
    EXPECT_LT(max_difference(sa, sb) / sb.maxabs(), c.tol);
    // Without the angles the molecule is another one (the pairs with a redundant angle show
    // that it changes nothing by their equality).
    EprPrm plain = a;
    plain.alpham = plain.betam = plain.gammam = plain.alphad = plain.betad = plain.gammad = 0;
    const Sweep s0 = simulate(plain, 3330, 3470);
    if (c.code == 0) {
      EXPECT_GT(max_difference(sa, s0) / s0.maxabs(), 1e-2);
    }
  }
}

// A tilt that is no relabelling changes the spectrum, and so does exchanging Rx and Ry of a
// rhombic rotor carrying a rhombic g tensor.
TEST_F(PhysicsLimits, TiltsAndRhombicRatesChangeTheSpectrum) {
  EprPrm base = nitroxide(7.5);
  base.lb = 0.5, base.ideriv = 1, base.nfield = 256;
  base.lemx = 8, base.lomx = 7, base.kmx = 8, base.mmx = 6;
  base.rx = 7.2, base.ry = 7.8;
  const Sweep s0 = simulate(base, 3330, 3470);
  ASSERT_EQ(s0.ierr, 0);
  struct Case {
    const char* what;
    void (*change)(EprPrm&);
  };
  const Case cases[] = {
      {"betam 30", [](EprPrm& p) { p.betam = 30; }},
      {"alphad 30", [](EprPrm& p) { p.alphad = 30; }},
      {"Rx and Ry exchanged", [](EprPrm& p) { std::swap(p.rx, p.ry); }},
  };
  for (const Case& c : cases) {
    EprPrm p = base;
    c.change(p);
    const Sweep s = simulate(p, 3330, 3470);
    ASSERT_EQ(s.ierr, 0) << c.what;
    EXPECT_GT(max_difference(s, s0) / s0.maxabs(), 0.02) << c.what;
  }
}

}  // namespace
}  // namespace kernel
