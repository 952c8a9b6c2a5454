#include "fit/convc.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "fit/fitc.h"
#include "fit/lfun.h"
#include "fit/records.h"
#include "interp/commands.h"
#include "interp/params.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/basis.h"
#include "kernel/constants.h"
#include "kernel/engine.h"
#include "kernel/eprls.h"
#include "kernel/eprprm.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/fourier.h"
#include "kernel/lcheck.h"
#include "kernel/slots.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"

namespace fit {

namespace {

namespace fmt = kernel::fmt;
using interp::PARCOM;
using kernel::EXPDAT;
using kernel::kZero;

// The truncation values CONVERGE moves (iparm slots), in the order it moves them, with the
// step between tried values (lemx, lomx and kmx keep their parity) and the least value.
struct Knob {
  int slot;
  const char* name;
  int step, least;
};
using kernel::slot::kJmx;
using kernel::slot::kNmx;
using kernel::slot::kNort;
using kernel::slot::kNstep;
constexpr int kKnobs = 8;
constexpr Knob kKnob[kKnobs] = {{kernel::slot::kLemx, "LEMX", 2, 2},
                                {kernel::slot::kLomx, "LOMX", 2, 1},
                                {kernel::slot::kKmx, "KMX", 2, 0},
                                {kernel::slot::kMmx, "MMX", 1, 0},
                                {kernel::slot::kIpnmx, "IPNMX", 1, 0},
                                {kJmx, "JMX", 1, 0},
                                {kNmx, "NMX", 1, 0},
                                {kNort, "NORT", 2, 2}};
constexpr int kMaxRaise = 8;  // raises of one value at most

struct Trunc {
  int v[kKnobs] = {};
  bool operator==(const Trunc&) const = default;
};

// The working parameters of site s for spectrum k with truncation t.
struct SiteParams {
  double f[interp::NFPRM];
  int ip[interp::NIPRM];
};

SiteParams site_params(int s, int k, const Trunc& t) {
  SETSPC(s, k);
  SiteParams p;
  for (int j = 1; j <= interp::NFPRM; ++j) p.f[j - 1] = PARCOM().fparm(j, s);
  for (int j = 1; j <= interp::NIPRM; ++j) p.ip[j - 1] = PARCOM().iparm(j, s);
  for (int q = 0; q < kKnobs; ++q) p.ip[kKnob[q].slot - 1] = t.v[q];
  return p;
}

Trunc current(int s) {
  Trunc t;
  for (int q = 0; q < kKnobs; ++q) t.v[q] = PARCOM().iparm(kKnob[q].slot, s);
  return t;
}

// t replaced by the values the calculation uses (the parameter check fixes parities and
// limits, for example kmx <= lemx); returns the dimension of its basis.
int effective(int s, Trunc& t) {
  SiteParams p = site_params(s, 1, t);
  const int ndim = basis_dimension(p.f, p.ip);
  const kernel::EprPrm& e = kernel::program_engine().main().EPRPRM;
  const int used[kKnobs] = {e.lemx, e.lomx, e.kmx, e.mmx, e.ipnmx, e.jmx, e.nmx, t.v[7]};
  for (int q = 0; q < kKnobs; ++q) t.v[q] = used[q];
  return ndim;
}

// The knobs that apply to site s: the cage values with cage functions, NORT for a MOMD sum.
bool applies(int s, int q) {
  if (kKnob[q].slot == kJmx || kKnob[q].slot == kNmx) return PARCOM().iparm(kJmx, s) > 0;
  if (kKnob[q].slot == kNort) return PARCOM().iparm(kNort, s) > 1;
  return true;
}

// Spectrum k of site s (unscaled, npts(k) points) with truncation t, by the normal
// calculation in storage of its own. Returns the calculation's code.
int spectrum(int s, int k, const Trunc& t, std::vector<double>& out) {
  SiteParams p = site_params(s, k, t);
  const int ndim = basis_dimension(p.f, p.ip);
  kernel::TdBlockInfo info;
  info.nort = p.ip[kNort - 1];
  info.nstep = p.ip[kNstep - 1];
  info.full_dim = [ndim] { return ndim; };
  const long len = kernel::TDLEN(info);
  std::vector<kernel::cplx> alpha(static_cast<std::size_t>(len)), beta(alpha.size());
  const int npts = EXPDAT().npts(k);
  out.assign(static_cast<std::size_t>(std::max(npts, 1)), 0.0);
  std::vector<double> work(2 * kMxPts, 0.0);
  int nft = EXPDAT().nft(k);
  if (nft < npts || nft > kMxPts || (nft & (nft - 1)) != 0) nft = kernel::transform_length(npts);
  int ntd = static_cast<int>(len), ierr = 0;
  kernel::MOMDLS(kernel::program_engine().main(), p.f, p.ip, 111, alpha, beta,
                 kernel::View1<const kernel::BasisElement>(), out.data(), work.data(), nft, ntd,
                 ierr);
  return ierr;
}

// Largest difference of a from ref in per cent of the largest value of ref.
double change(const std::vector<double>& a, const std::vector<double>& ref) {
  double peak = 0.0, d = 0.0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    peak = std::max(peak, std::fabs(ref[i]));
    d = std::max(d, std::fabs(a[i] - ref[i]));
  }
  return peak > 0.0 ? 100.0 * d / peak : 0.0;
}

void both(const std::string& s) { kernel::report(s); }

// One line of the table: the try, its values, dimension, change and time, and a note.
std::string row(const std::string& label, const Trunc& t, int ndim, const double* chg, double secs,
                const char* note) {
  std::string r = fmt::X(2) + fmt::A(label, 7);
  for (int q = 0; q < kKnobs; ++q) r += fmt::I(t.v[q], 6);
  r += fmt::I(ndim, 10);
  r += chg ? fmt::F(*chg, 11, 4) : std::string(11, ' ');
  r += fmt::F(secs, 9, 3);
  if (note[0] != '\0') r += std::string("  ") + note;
  return r;
}

// CONVERGE for one site. Returns false when a calculation stopped it (nothing set).
bool converge_site(int s, double tol) {
  Trunc cur = current(s);
  const Trunc start_values = cur;
  int ndim = effective(s, cur);
  const int start_dim = ndim;
  both("");
  both(fmt::X(2) + "Site" + fmt::I(s, 2) + ": basis for a change below" + fmt::F(tol, 8, 3) +
       " % of the peak");
  std::string head = fmt::X(2) + fmt::A("Try", 7);
  for (int q = 0; q < kKnobs; ++q) {
    const std::string name = kKnob[q].name;
    head += std::string(6 - name.size(), ' ') + name;
  }
  head += "       Dim   Change%  CPU sec";
  both(head);
  std::vector<double> prev, ref, trial;
  (void)cpu_seconds();
  int err = spectrum(s, 1, cur, prev);
  double secs = cpu_seconds();
  int iflag = 1;
  if (kernel::HLTCHK(err, s, 1, iflag)) return false;
  both(row("start", cur, ndim, nullptr, secs, ""));

  // Raise each value until one more step changes the spectrum by less than half of tol: the
  // largest basis is then taken to be within tol / 2 of the converged spectrum.
  for (int q = 0; q < kKnobs; ++q) {
    if (!applies(s, q)) continue;
    for (int t = 0; t < kMaxRaise; ++t) {
      Trunc c = cur;
      // The orientations of a MOMD sum converge algebraically: their intervals are halved, so
      // that one step's change bounds the error left.
      c.v[q] = kKnob[q].slot == kNort ? 2 * c.v[q] - 1 : c.v[q] + kKnob[q].step;
      const int nd = effective(s, c);
      if (c.v[q] <= cur.v[q]) break;  // at the largest value the calculation takes
      (void)cpu_seconds();
      err = spectrum(s, 1, c, trial);
      secs = cpu_seconds();
      if (err >= 16) {
        kernel::report(fmt::X(2) + std::string("+") + kKnob[q].name +
                       ": the calculation cannot take this basis (code" + fmt::I(err, 3) + ")");
        break;
      }
      // A step that leaves the spectrum exactly as it was (a value the basis does not use
      // at this parity) tells nothing: the next one is tried.
      const double d = change(trial, prev);
      const bool done = d < 0.5 * tol && d > 0.0;
      both(row(std::string("+") + kKnob[q].name, c, nd, &d, secs, done ? "converged" : ""));
      cur = c;
      ndim = nd;
      prev.swap(trial);
      if (done) break;
    }
  }
  ref = prev;

  // Lower each value as far as the spectrum stays within tol / 2 of the largest basis.
  for (int q = 0; q < kKnobs; ++q) {
    if (!applies(s, q)) continue;
    for (;;) {
      Trunc c = cur;
      c.v[q] -= kKnob[q].step;
      if (c.v[q] < kKnob[q].least) break;
      const int nd = effective(s, c);
      if (c == cur) break;
      (void)cpu_seconds();
      err = spectrum(s, 1, c, trial);
      secs = cpu_seconds();
      if (err >= 16) break;
      const double d = change(trial, ref);
      const bool ok = d < 0.5 * tol;
      both(row(std::string("-") + kKnob[q].name, c, nd, &d, secs, ok ? "" : "exceeds"));
      if (!ok) break;
      cur = c;
      ndim = nd;
      prev.swap(trial);
    }
  }

  const double dfinal = change(prev, ref);
  both(row("chosen", cur, ndim, &dfinal, 0.0, ""));
  for (int q = 0; q < kKnobs; ++q)
    if (cur.v[q] != start_values.v[q]) interp::SETIPR(100 + kKnob[q].slot, s, cur.v[q]);
  both(fmt::X(2) + "Site" + fmt::I(s, 2) + ": dimension" + fmt::I(ndim, 6) + " (was" +
       fmt::I(start_dim, 6) + ")");
  return true;
}

}  // namespace

void CONVC(std::string& line) {
  double tol = kConvergeTolerance;
  std::string token;
  int lth = 0;
  interp::GETTKN(line, token, lth);
  if (lth > 0) {
    double v = 0.0;
    if (!interp::FTOKEN(token, lth, v) || !(v > 0.0)) {
      kernel::put_line(kernel::kTermOut,
                       "*** Tolerance in per cent expected: '" + token.substr(0, lth) + "' ***");
      return;
    }
    tol = v;
  }
  if (EXPDAT().npts(1) < 1) {
    both("*** No field points for spectrum 1: give DATA or NFIELD first ***");
    return;
  }
  if (EXPDAT().nspc < 1 && !(EXPDAT().sb0(1) > kZero)) {
    both("*** B0( 1) has not been specified ***");
    return;
  }
  // Warnings of the calculation are shown once per command, as in a fit.
  kernel::STDIO().warn = 1;
  for (int s = 1; s <= PARCOM().nsite; ++s) {
    if (kernel::BASIS().assign(s, 1) > 0) {
      both("*** Site" + fmt::I(s, 2) + " has a pruned basis assigned: left alone ***");
      continue;
    }
    if (!converge_site(s, tol)) return;
  }
}

bool check_basis() {
  double worst = 0.0;
  int worst_k = 0;
  for (int k = 1; k <= EXPDAT().nspc; ++k) {
    const int npts = EXPDAT().npts(k);
    std::vector<double> total(static_cast<std::size_t>(std::max(npts, 1)), 0.0), a, b;
    for (int s = 1; s <= PARCOM().nsite; ++s) {
      if (kernel::BASIS().assign(s, k) > 0) continue;
      Trunc t = current(s), big = t;
      for (int q = 0; q < kKnobs; ++q)
        if (applies(s, q)) big.v[q] += kKnob[q].step;
      if (spectrum(s, k, t, a) >= 16 || spectrum(s, k, big, b) >= 16) continue;
      for (int i = 0; i < npts; ++i) total[i] += MSPCTR().sfac(s, k) * (b[i] - a[i]);
    }
    double d = 0.0;
    for (double v : total) d = std::max(d, std::fabs(v));
    const double noise = EXPDAT().rmsn(k) > 0.0 ? EXPDAT().rmsn(k) : 1.0;
    if (d / noise > worst) {
      worst = d / noise;
      worst_k = k;
    }
  }
  for (int s = 1; s <= PARCOM().nsite; ++s) SETSPC(s, 1);
  both("");
  both(fmt::X(10) + "Basis check, every truncation one step larger: the fitted spectra move by" +
       fmt::F(worst, 8, 3) + " times the noise");
  if (worst > 1.0) {
    both(fmt::X(10) + "*** Spectrum" + fmt::I(worst_k, 2) +
         " is not converged at the noise of its data: use CONVERGE ***");
    return false;
  }
  return true;
}

}  // namespace fit
