#include "batch/parcheck.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "kernel/fortfmt.h"
#include "kernel/specfun.h"
#include "kernel/constants.h"

namespace batch {

namespace {

// Stored and re-derived values agree when they differ by less than this fraction of the
// magnitude of their group: far above the rounding of any order of evaluation, far below any
// change that would show in a spectrum.
constexpr double kRoundOff = 1e-10;
constexpr double kSqrt23 = 0.816496580927726;  // sqrt(2/3) as the parameter check writes it
using kernel::kZero;
constexpr int kMaxIn2 = 20;                    // twice the nuclear spin
constexpr int kMaxJ = 20;                      // the cage tables hold J = 0..20
constexpr int kMaxLPotential = 20;             // the potential tables hold L = 0..20
constexpr int kMaxL = 1000;                    // without a potential
// Potential coefficients (kT): past this no basis of L <= 20 represents the distribution, and
// far past it the Boltzmann factors overflow.
constexpr double kMaxPotential = 100;

using Comps = kernel::Array1<double, 5>;

std::string val(double v) {
  const std::string s = kernel::fmt::G(v, 17, 10);
  const std::size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? s : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The rank-2 components m = -2..2 of a tensor in its own principal frame, times scale.
void spherical(double xx, double yy, double zz, double scale, Comps& f) {
  f(1) = f(5) = 0.5 * (xx - yy) * scale;
  f(2) = f(4) = 0.0;
  f(3) = kSqrt23 * (zz - 0.5 * (xx + yy)) * scale;
}

bool close(double stored, double derived, double scale) {
  return std::isfinite(derived) && std::fabs(stored - derived) <= kRoundOff * scale;
}

enum class Form { Untilted, Rotated, Wrong };

// How the stored components relate to the principal values p (traceless, in the units of
// the components): the untilted components within round-off; the components of a real
// rotation of them (equal m = +-2, opposite m = +-1 parts; the same two rotation invariants,
// sum of squares and determinant, of the Cartesian tensor they form); or neither.
Form tensor_form(const Comps& stored, const Comps& derived, const double p[3]) {
  double big = 0;
  for (int i = 1; i <= 5; ++i) big = std::max(big, std::fabs(derived(i)));
  bool same = true;
  for (int i = 1; i <= 5; ++i) same = same && close(stored(i), derived(i), big);
  if (same) return Form::Untilted;
  const double i2p = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  const double i3p = p[0] * p[1] * p[2];
  const double r = std::sqrt(i2p);
  if (!(i2p > 0) || !std::isfinite(i2p)) return Form::Wrong;
  if (!(std::fabs(stored(1) - stored(5)) <= kRoundOff * r) ||
      !(std::fabs(stored(2) + stored(4)) <= kRoundOff * r))
    return Form::Wrong;
  const double tzz = stored(3) / (1.5 * kSqrt23);
  const double diff = stored(1) + stored(5);  // txx - tyy
  const double txx = 0.5 * (diff - tzz), tyy = 0.5 * (-diff - tzz);
  const double txz = 0.5 * (stored(4) - stored(2));
  const double i2s = txx * txx + tyy * tyy + tzz * tzz + 2 * txz * txz;
  const double i3s = tyy * (txx * tzz - txz * txz);
  if (std::fabs(i2s - i2p) <= kRoundOff * i2p && std::fabs(i3s - i3p) <= kRoundOff * i2p * r)
    return Form::Rotated;
  return Form::Wrong;
}

bool nonzero(std::initializer_list<double> v) {
  return std::any_of(v.begin(), v.end(), [](double x) { return std::fabs(x) >= kZero; });
}

}  // namespace

void derive_block(const EprDat0& d, EprDat0& out) {
  out.g0 = (d.gxx + d.gyy + d.gzz) / 3.0;
  out.a0 = (d.axx + d.ayy + d.azz) / 3.0;
  spherical(d.gxx, d.gyy, d.gzz, d.b0 / out.g0, out.fgm);
  spherical(d.axx, d.ayy, d.azz, 1.0, out.fam);
  const double gamma_e = out.g0 * kBetaE / kHbar;
  out.drt = d.dr / gamma_e, out.dpt = d.dp / gamma_e, out.dmt = d.dm / gamma_e;
  out.d0rt = d.d0r / gamma_e, out.d0pt = d.d0p / gamma_e;
  out.osst = d.oss != 0.0 ? std::pow(10.0, d.oss) / gamma_e : 0.0;
  kernel::CALDLM(out.d2psi, d.psi);
  kernel::CALDLM(out.d2bed, d.bed);
}

ParCheck check_par(bool have_dm, bool derived_used) {
  ParCheck v;
  EprDat0& d = eprdat0;
  const EprDat1& n = eprdat1;
  auto refuse = [&](const std::string& s) { v.refusals.push_back(s); };

  // Physical values.
  if (!(d.gxx > 0 && d.gyy > 0 && d.gzz > 0))
    refuse("g tensor [gxx,gyy,gzz] = " + val(d.gxx) + ", " + val(d.gyy) + ", " + val(d.gzz) +
           " is not positive");
  if (!(d.b0 > 0)) refuse("static field [B0] = " + val(d.b0) + " gauss is not positive");
  const std::pair<const char*, double> rates[] = {
      {"dr", d.dr}, {"dp", d.dp}, {"d0r", d.d0r}, {"d0p", d.d0p}};
  for (const auto& [name, x] : rates)
    if (x < 0)
      refuse(std::string("diffusion rate [") + name + "] = " + val(x) + " 1/s is negative");
  const std::pair<const char*, double> pots[] = {
      {"a20", d.a20}, {"a22", d.a22}, {"a40", d.a40}, {"a42", d.a42}, {"b10", d.b10},
      {"b20", d.b20}, {"c20", d.c20}, {"c22", d.c22}, {"c40", d.c40}, {"c42", d.c42}};
  for (const auto& [name, x] : pots)
    if (std::fabs(x) > kMaxPotential)
      refuse(std::string("potential coefficient [") + name + "] = " + val(x) +
             " kT is outside -100..100");
  if (have_dm && d.dr >= 0 && std::fabs(2 * d.dm) > d.dr * (1 + kRoundOff))
    refuse("rhombic rate [dm] = " + val(d.dm) + " 1/s is more than half of [dr] = " + val(d.dr) +
           ": a rate about x or y would be negative");

  // Integers: the ranges the basis and the matrix are built for.
  auto range = [&](const char* name, int x, int lo, int hi, const char* why) {
    if (x < lo || x > hi)
      refuse(std::string("[") + name + "] = " + std::to_string(x) + " is outside " +
             std::to_string(lo) + ".." + std::to_string(hi) + why);
  };
  const bool potential = nonzero({d.a20, d.a22, d.a40, d.a42, d.c20, d.c22, d.c40, d.c42});
  range("in2", n.in2, 0, kMaxIn2, "");
  const int lmax = potential ? kMaxLPotential : kMaxL;
  const char* lwhy = potential ? " (the limit with an orienting potential)" : "";
  range("lemx", n.lemx, 0, lmax, lwhy);
  range("lomx", n.lomx, 0, lmax, lwhy);
  const int ltop = std::clamp(std::max(n.lemx, n.lomx), 0, lmax);
  range("kmx", n.kmx, 0, ltop, " (at most the largest L)");
  range("mmx", n.mmx, 0, ltop, " (at most the largest L)");
  range("jmx", n.jmx, 0, kMaxJ, "");
  const int jtop = std::clamp(n.jmx, 0, kMaxJ);
  range("nmx", n.nmx, 0, jtop, " (at most jmx)");
  range("imx", n.imx, 0, jtop, " (at most jmx)");
  range("ipnmx", n.ipnmx, 0, std::clamp(n.in2, 0, kMaxIn2), " (at most in2)");
  range("jdelta", n.jdelta, 1, 2, "");
  range("kdelta", n.kdelta, 1, 2, "");
  range("lkmtrc", n.lkmtrc, 0, 1, "");
  range("itype", n.itype, 0, 2, "");

  // The derived block against the one the physical values give.
  std::vector<std::string> found;
  auto disagree = [&](const std::string& s) { found.push_back(s); };
  EprDat0 r = d;
  derive_block(d, r);
  auto same = [&](const char* name, double stored, double derived, double scale) {
    if (!close(stored, derived, scale))
      disagree(std::string("derived value [") + name + "] = " + val(stored) + " is not the " +
               val(derived) + " that the physical values give");
  };
  same("a0", d.a0, r.a0, std::max({std::fabs(d.axx), std::fabs(d.ayy), std::fabs(d.azz)}));
  if (!close(d.g0, r.g0, std::fabs(r.g0))) {
    // Every rate in gauss follows g0: name the cause only.
    disagree("derived value [g0] = " + val(d.g0) + " is not the " + val(r.g0) +
             " that the g tensor gives (nor are the rates in gauss that follow it)");
  } else {
    const double rs = std::max({std::fabs(r.drt), std::fabs(r.dpt), std::fabs(r.dmt)});
    same("drt", d.drt, r.drt, rs);
    same("dpt", d.dpt, r.dpt, rs);
    if (have_dm) same("dmt", d.dmt, r.dmt, rs);
    const double cs = std::max(std::fabs(r.d0rt), std::fabs(r.d0pt));
    same("d0rt", d.d0rt, r.d0rt, cs);
    same("d0pt", d.d0pt, r.d0pt, cs);
    same("osst", d.osst, r.osst, std::fabs(r.osst));
  }
  const double gs = d.b0 / r.g0;
  const double pg[3] = {(d.gxx - r.g0) * gs, (d.gyy - r.g0) * gs, (d.gzz - r.g0) * gs};
  const double pa[3] = {d.axx - r.a0, d.ayy - r.a0, d.azz - r.a0};
  const Form gform = tensor_form(d.fgm, r.fgm, pg);
  const Form aform = tensor_form(d.fam, r.fam, pa);
  if (gform == Form::Wrong)
    disagree(
        "derived values [fgm] are neither the g tensor [gxx,gyy,gzz] in field units nor a "
        "rotation of it");
  if (aform == Form::Wrong)
    disagree("derived values [fam] are neither the A tensor [axx,ayy,azz] nor a rotation of it");
  bool psi_ok = true, bed_ok = true;
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j) {
      psi_ok = psi_ok && close(d.d2psi(i, j), r.d2psi(i, j), 1.0);
      bed_ok = bed_ok && close(d.d2bed(i, j), r.d2bed(i, j), 1.0);
    }
  if (!psi_ok)
    disagree("derived values [d2psi] are not the rotation matrix of [psi] = " + val(d.psi));
  if (!bed_ok)
    disagree("derived values [d2bed] are not the rotation matrix of [bed] = " + val(d.bed));
  for (const std::string& f : found) {
    if (derived_used)
      refuse(f);
    else
      v.warnings.push_back(f + " (the listing does not depend on it)");
  }
  if (!v.ok()) return v;

  // Accepted: the calculation takes the values the physical ones give.
  d.g0 = r.g0, d.a0 = r.a0;
  d.drt = r.drt, d.dpt = r.dpt, d.d0rt = r.d0rt, d.d0pt = r.d0pt, d.osst = r.osst;
  if (have_dm) d.dmt = r.dmt;
  if (gform == Form::Untilted) d.fgm = r.fgm;
  if (aform == Form::Untilted) d.fam = r.fam;
  d.d2psi = r.d2psi;
  d.d2bed = r.d2bed;

  // Settings the parameter tool does not choose, that leave out functions the values couple.
  if (n.jdelta == 2 && nonzero({d.b10}))
    v.warnings.push_back(
        "[jdelta] = 2 leaves out the odd J functions that the director "
        "potential [b10] couples: the spectrum is not that of the parameters");
  if (n.kdelta == 2 && (nonzero({d.bed}) || gform == Form::Rotated || aform == Form::Rotated))
    v.warnings.push_back(
        "[kdelta] = 2 leaves out the odd K functions that the tilt [bed] or a "
        "tilted tensor couples: the spectrum is not that of the parameters");
  if (n.in2 == 0 && nonzero({d.axx, d.ayy, d.azz}))
    v.warnings.push_back(
        "A tensor [axx,ayy,azz] given with [in2] = 0: without a nuclear spin "
        "it has no effect");
  return v;
}

}  // namespace batch
