#include "kernel/lcheck.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/constants.h"
#include "kernel/eprprm.h"
#include "kernel/fortfmt.h"
#include "kernel/kivotxt.h"
#include "kernel/stdio.h"
#include "kernel/tensor.h"
#include "kernel/workspace.h"

namespace kernel {

namespace {

constexpr double kSqrt23 = 0.816496580927726;  // sqrt(2/3)
constexpr int kIndexLimit = 1000000;           // far beyond any basis that can be stored

bool is_zero(double v) { return std::fabs(v) < kZero; }

// Real spherical components of rank 2 of a tensor in its own principal frame, times scale.
void spherical_parts(double xx, double yy, double zz, double scale, Array1<double, 5, -2>& f) {
  f(-2) = f(2) = 0.5 * (xx - yy) * scale;
  f(-1) = f(1) = 0.0;
  f(0) = kSqrt23 * (zz - 0.5 * (xx + yy)) * scale;
}

template <class Src>
void rotate(const D2Matrix& d, const Src& src, Array1<std::complex<double>, 5, -2>& dst) {
  for (int k = -2; k <= 2; ++k) {
    std::complex<double> sum = 0.0;
    for (int m = -2; m <= 2; ++m) sum += d(k, m) * std::complex<double>(src(m));
    dst(k) = sum;
  }
}

void clear_derived(EprPrm& p) {
  p.a0 = p.g0 = p.w0 = 0.0;
  p.fam = {};
  p.fgm = {};
  p.fwm = {};
  p.fag = {};
  p.fgd = {};
  p.fad = {};
  p.fwd = {};
  p.cpot = {};
  p.fml = p.fmxy = p.fmzz = 0.0;
}

// Writes `text` into the characters of eprerr row n that follow its first `keep` characters.
void fill_text(Workspace& w, int n, int keep, const std::string& text) {
  w.eprerr_field(n, keep + 1, kEprErrLen - keep, text);
}

}  // namespace

void CD2KM(D2Matrix& d, double alpha, double beta, double gamma) {
  const double rad = beta * kPi / 180.0;
  const double c = std::cos(rad), s = std::sin(rad);
  const double r38 = std::sqrt(3.0 / 8.0), r32 = std::sqrt(1.5);
  double r[5][5];
  auto set = [&r](int k, int m, double v) { r[k + 2][m + 2] = v; };
  set(2, 2, (1 + c) * (1 + c) / 4);
  set(-2, -2, (1 + c) * (1 + c) / 4);
  set(2, -2, (1 - c) * (1 - c) / 4);
  set(-2, 2, (1 - c) * (1 - c) / 4);
  const double p = s * (1 + c) / 2, q = s * (1 - c) / 2;
  set(-2, -1, p);
  set(1, 2, p);
  set(2, 1, -p);
  set(-1, -2, -p);
  set(-2, 1, q);
  set(-1, 2, q);
  set(2, -1, -q);
  set(1, -2, -q);
  const double t = r38 * s * s;
  set(2, 0, t);
  set(0, 2, t);
  set(-2, 0, t);
  set(0, -2, t);
  set(1, 1, (2 * c - 1) * (1 + c) / 2);
  set(-1, -1, (2 * c - 1) * (1 + c) / 2);
  set(1, -1, (1 + 2 * c) * (1 - c) / 2);
  set(-1, 1, (1 + 2 * c) * (1 - c) / 2);
  const double u = r32 * s * c;
  set(0, 1, u);
  set(-1, 0, u);
  set(1, 0, -u);
  set(0, -1, -u);
  set(0, 0, (3 * c * c - 1) / 2);
  const bool phased = alpha != 0.0 || gamma != 0.0;
  for (int k = -2; k <= 2; ++k) {
    for (int m = -2; m <= 2; ++m) {
      const double v = r[k + 2][m + 2];
      if (phased) {
        const double phi = std::fmod(k * alpha + m * gamma, 360.0) * kPi / 180.0;
        d(k, m) = std::complex<double>(v * std::cos(phi), -v * std::sin(phi));
      } else {
        d(k, m) = std::complex<double>(v, 0.0);
      }
    }
  }
}

int LCHECK(Workspace& w) {
  EprPrm& p = w.EPRPRM;
  int code = 0;

  // 1. Field and sweep.
  clear_derived(p);
  if (p.b0 < 0.0) {
    code = kPositiveB0;
    p.b0 = std::fabs(p.b0);
  }
  if (p.b0 == 0.0) return kZeroB0;
  if (p.nfield <= 0) return kZeroPoints;

  // 2. Cartesian tensors. The forms are updated with the values so that later readers of
  // the forms (the basis rules test for axial tensors) see what the slots now hold.
  TOCART(p.wxx, p.wyy, p.wzz, p.iwform);
  TOCART(p.gxx, p.gyy, p.gzz, p.igform);
  TOCART(p.axx, p.ayy, p.azz, p.iaform);
  TOCART(p.rx, p.ry, p.rz, p.irform);
  TOCART(p.dx, p.dy, p.dz, p.idform);
  for (int* form : {&p.iwform, &p.igform, &p.iaform, &p.irform, &p.idform})
    if (*form != kFormUnset) *form = kCartesian;

  // 3. Diffusion rates are held as decimal logarithms of 1/s.
  for (double* r : {&p.rx, &p.ry, &p.rz, &p.dx, &p.dy, &p.dz}) *r = std::pow(10.0, *r);

  // 4, 5. g tensor and nuclear spin.
  if (is_zero(p.gxx) || is_zero(p.gyy) || is_zero(p.gzz)) return kZeroG;
  if (p.in2 <= 0 || (is_zero(p.axx) && is_zero(p.ayy) && is_zero(p.azz))) {
    p.axx = p.ayy = p.azz = 0.0;
    p.in2 = 0;
    code = kZeroSpin;
  }

  // 6. Spherical components; the g components are converted to field units.
  p.g0 = (p.gxx + p.gyy + p.gzz) / 3.0;
  // A g tensor of zero trace has no field scale: refuse it like a zero element.
  if (is_zero(p.g0)) return kZeroG;
  spherical_parts(p.gxx, p.gyy, p.gzz, p.b0 / p.g0, p.fgm);
  p.a0 = (p.axx + p.ayy + p.azz) / 3.0;
  spherical_parts(p.axx, p.ayy, p.azz, 1.0, p.fam);
  p.w0 = (p.wxx + p.wyy + p.wzz) / 3.0;
  spherical_parts(p.wxx, p.wyy, p.wzz, 1.0, p.fwm);
  const bool g_axial = is_zero(p.fgm(2));
  const bool a_axial = is_zero(p.fam(2));
  const bool w_axial = is_zero(p.fwm(2));

  // 7. High-field approximation: hyperfine and g anisotropy must be small against b0.
  const double gmin = std::min({p.gxx, p.gyy, p.gzz});
  const double gmax = std::max({p.gxx, p.gyy, p.gzz});
  const double amax = std::max({std::fabs(p.axx), std::fabs(p.ayy), std::fabs(p.azz)});
  if (10.0 * std::max(amax, (gmax - gmin) * p.b0 / p.g0) > p.b0) code = kHighField;

  // 8. Potential coefficients.
  p.cpot(2, 1) = p.c20;
  p.cpot(3, 1) = p.c40;
  p.cpot(2, 2) = p.c22;
  p.cpot(3, 2) = p.c42;
  p.cpot(3, 3) = p.c44;
  p.npot = 0;
  for (double c : {p.c20, p.c22, p.c40, p.c42, p.c44})
    if (!is_zero(c)) ++p.npot;
  p.lptmx = 0;
  if (!is_zero(p.c20) || !is_zero(p.c22)) p.lptmx = 2;
  if (!is_zero(p.c40) || !is_zero(p.c42) || !is_zero(p.c44)) p.lptmx = 4;
  p.kptmx = 0;
  if (!is_zero(p.c22) || !is_zero(p.c42)) p.kptmx = 2;
  if (!is_zero(p.c44)) p.kptmx = 4;

  // 9. Diffusion model.
  p.ipdf = std::clamp(p.ipdf, 0, 2);
  if (p.ist < 0) p.ist = 0;
  p.fml = p.ml == 1 ? 0.5 : 1.0;
  p.fmxy = p.mxy == 1 ? 0.5 : 1.0;
  p.fmzz = p.mzz == 1 ? 0.5 : 1.0;
  if (p.ipdf == 0) {
    p.pml = p.pmxy = p.pmzz = 0.0;
  } else {
    for (double* v : {&p.pml, &p.pmxy, &p.pmzz, &p.djf, &p.djfprp}) *v = std::pow(10.0, *v);
    if (p.npot > 0) {
      p.ipdf = 0;
      code = kPotJumpFree;
    }
  }
  if (p.ipdf == 2) {
    if (p.npot == 0) {
      p.ipdf = 0;
      code = kZeroPotAniso;
    }
    if (p.ist > 0) {
      p.ipdf = 0;
      code = kJumpsAniso;
    }
  }

  // 10, 11. Exchange frequency and frame tilts.
  if (p.oss != 0.0) p.oss = std::pow(10.0, p.oss);
  // A negative beta is a tilt as much as a positive one.
  p.imtilt = (!is_zero(p.alpham) || !is_zero(p.betam) || !is_zero(p.gammam)) ? 1 : 0;
  p.idtilt = (!is_zero(p.alphad) || !is_zero(p.betad) || !is_zero(p.gammad)) ? 1 : 0;

  // 12. Hyperfine tensor into the magnetic frame, all three into the diffusion frame.
  D2Matrix d;
  if (p.imtilt == 0) {
    for (int m = -2; m <= 2; ++m) p.fag(m) = p.fam(m);
  } else {
    CD2KM(d, p.alpham, p.betam, p.gammam);
    rotate(d, p.fam, p.fag);
  }
  if (p.idtilt == 0) {
    for (int m = -2; m <= 2; ++m) {
      p.fgd(m) = p.fgm(m);
      p.fwd(m) = p.fwm(m);
      p.fad(m) = p.fag(m);
    }
  } else {
    CD2KM(d, p.alphad, p.betad, p.gammad);
    rotate(d, p.fgm, p.fgd);
    rotate(d, p.fag, p.fad);
    rotate(d, p.fwm, p.fwd);
  }
  p.ireal = 1;
  for (int m = -2; m <= 2; ++m)
    if (!is_zero(p.fgd(m).imag()) || !is_zero(p.fad(m).imag()) || !is_zero(p.fwd(m).imag()))
      p.ireal = -1;
  p.ignz = (p.in2 == 0 || is_zero(p.gamman)) ? 1 : -1;
  // Redundant angles (warnings only: the result is right either way). A turn of A about the
  // axis of an axial g tensor is the turn gammad of the magnetic frame; a turn about the axis
  // of axial diffusion changes nothing when no potential term depends on K.
  const bool k_potential = p.kptmx != 0 || !is_zero(p.a22) || !is_zero(p.a42) || !is_zero(p.a44);
  if (!is_zero(p.alpham) && g_axial) code = kAlphamAxial;
  if (!is_zero(p.alphad) && p.rx == p.ry && !k_potential) code = kAlphadAxial;

  // 13. Basis truncation.
  const int before[10] = {p.lemx, p.lomx, p.kmn, p.kmx, p.mmn, p.mmx, p.ipnmx, p.jmx, p.nmx, p.imx};
  // Absurd magnitudes are cut first so that the parity steps below cannot overflow.
  for (int* v :
       {&p.lemx, &p.lomx, &p.kmn, &p.kmx, &p.mmn, &p.mmx, &p.ipnmx, &p.jmx, &p.nmx, &p.imx, &p.in2})
    *v = std::clamp(*v, -kIndexLimit, kIndexLimit);
  // The probe potential (a20..a44) couples L as the ordering potential does: past lemx 20 its
  // matrix elements need 3-j symbols beyond the table, and W3J would stop the program.
  bool probe_pot = false;
  for (double a : {p.a20, p.a22, p.a40, p.a42, p.a44})
    if (!is_zero(a)) probe_pot = true;
  if ((p.npot > 0 || probe_pot) && p.lemx > 20) {
    p.lemx = 20;
    code = kLemxPotential;
  }
  if (p.lemx % 2 != 0) p.lemx -= 1;
  if (p.lomx % 2 == 0) p.lomx -= 1;
  p.lomx = std::min(p.lomx, p.lemx - 1);
  p.kmx = std::min(p.kmx, p.lemx);
  p.mmx = std::min(p.mmx, p.lemx);
  if (p.kmx % 2 != 0) p.kmx -= 1;
  p.ipnmx = std::min(p.ipnmx, p.in2);
  p.kmn = std::max(p.kmn, -p.kmx);
  p.mmn = std::max(p.mmn, -p.mmx);
  if (p.ireal == 1) p.kmn = std::max(p.kmn, 0);
  if (p.ignz == 1) p.mmn = std::max(p.mmn, 0);
  for (int* v : {&p.lemx, &p.lomx, &p.kmx, &p.mmx, &p.ipnmx, &p.jmx, &p.nmx, &p.imx})
    *v = std::max(*v, 0);
  p.jmx = std::min(p.jmx, 20);
  p.nmx = std::min(p.nmx, p.jmx);
  p.imx = std::min(p.imx, p.jmx);
  const int after[10] = {p.lemx, p.lomx, p.kmn, p.kmx, p.mmn, p.mmx, p.ipnmx, p.jmx, p.nmx, p.imx};
  if (!std::equal(before, before + 10, after)) {
    code = kBasisAdjusted;
    std::string text;
    for (int i = 0; i < 9; ++i) text += fmt::I(after[i], 3) + ",";
    text += fmt::I(after[9], 2);
    fill_text(w, kBasisAdjusted, 9, text);
  }
  p.jdelta = p.b10 == 0.0 ? 2 : 1;
  // Odd K couple only through the components of odd index, which a tilt about an axis off z
  // (betam or betad) brings in; the angles about z only turn the components of even index.
  p.kdelta = (is_zero(p.betam) && is_zero(p.betad)) ? 2 : 1;
  // Axial magnetic tensors in an untilted frame without K-dependent potential terms couple
  // only K = 0. The probe-director terms a22, a42 and a44 depend on K as c22, c42 and c44 do,
  // so they keep the K != 0 functions too.
  // Rhombic diffusion (rx != ry) couples K to K +- 2 as well.
  if (!k_potential && g_axial && a_axial && w_axial && p.kdelta == 2 && p.rx == p.ry) p.kmx = 0;

  // 14-16. Krylov settings.
  if (p.nstep > 1000) {
    p.nstep = 1000;
    code = kNstepLarge;
    fill_text(w, kNstepLarge, 29, fmt::I(p.nstep, 5));
  }
  if (std::fabs(p.cgtol) < 3e-14) {
    p.cgtol = 3e-14;
    code = kCgtolSmall;
    fill_text(w, kCgtolSmall, 29, fmt::G(p.cgtol, 9, 3));
  }
  if (std::fabs(p.shiftr) < 3e-14) {
    p.shiftr = 3e-14;
    code = kShiftrSmall;
    fill_text(w, kShiftrSmall, 30, fmt::G(p.shiftr, 9, 3));
  }
  return code;
}

bool HLTCHK(int code, int site, int spectrum, int& iflag) {
  if (code == 0) return false;
  const std::string& text = KIVOTXT.eprerr(std::clamp(code, 1, kNumEprErr));
  auto site_line = [&](const char* word) {
    return std::string("  *** ") + word + " site" + fmt::I(site, 2) + " spctrm" +
           fmt::I(spectrum, 2) + ": " + text;
  };
  if (code >= 1 && code <= 15) {
    if (STDIO().warn != 0) {
      report("");
      report(site_line("Warning"));
      STDIO().warn = 0;
    }
    return false;
  }
  if (code == kHaltMatrix || code == kHaltCg) {
    report("");
    report("  *** " + text);
  } else {
    report("");
    report(site_line("Fatal err"));
  }
  iflag = -1;
  return true;
}

}  // namespace kernel
