#include "fit/lfun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <string>

#include "fit/records.h"
#include "fit/sshift.h"
#include "fit/state.h"
#include "fit/wrfiles.h"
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
#include "kernel/kivotxt.h"
#include "kernel/lcheck.h"
#include "kernel/slots.h"
#include "kernel/srls.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"

namespace fit {

namespace fmt = kernel::fmt;
using interp::PARCOM;
using kernel::EXPDAT;
using kernel::TRIDAG;
using kernel::View1;

namespace {

using kernel::kZero;
// Slots of the site's parameter arrays (the probe-cage coupling coefficients are C20..C44).
using kernel::slot::kC20;
using kernel::slot::kC44;
using kernel::slot::kIderiv;
using kernel::slot::kImx;
using kernel::slot::kIpnmx;
using kernel::slot::kJmx;
using kernel::slot::kKmn;
using kernel::slot::kKmx;
using kernel::slot::kLemx;
using kernel::slot::kLomx;
using kernel::slot::kMmn;
using kernel::slot::kMmx;
using kernel::slot::kNfield;
using kernel::slot::kNmx;
using kernel::slot::kNort;
using kernel::slot::kNstep;

// Writes a line to the log unit and, when a log file is open, to the console.
void log_line(const std::string& s) { kernel::report(s); }

// Full basis dimension of a site from its truncation (the block size when NSTEP is not set).
// The generation reads the spin and frame quantities (in2, the K and J steps, psi) of the
// kernel's working record, so the site is checked into it first: otherwise they would be those
// of whatever was calculated last, and the first block of a run would come out too short.
int full_dimension(int s) {
  double f[interp::NFPRM];
  int32_t ip[interp::NIPRM];
  for (int k = 1; k <= interp::NFPRM; ++k) f[k - 1] = PARCOM().fparm(k, s);
  for (int k = 1; k <= interp::NIPRM; ++k) ip[k - 1] = PARCOM().iparm(k, s);
  // The orientations of a MOMD sum tilt the director: their basis is that of a tilted one,
  // larger than the reduced basis along the field.
  if (ip[kNort - 1] > 1) f[interp::kPsi - 1] = 90.0;
  return basis_dimension(f, ip);
}

kernel::TdBlockInfo block_info(int s, int k) {
  kernel::TdBlockInfo info;
  info.psi_series = PARCOM().iser == interp::kPsi;
  info.nort = PARCOM().iparm(kNort, s);
  info.nstep = PARCOM().iparm(kNstep, s);
  const int b = kernel::BASIS().assign(s, k);
  info.pruned_dim = b > 0 ? kernel::BASIS().dim(b) : 0;
  info.full_dim = [s] { return full_dimension(s); };
  return info;
}

// Reserves store room for (s, k) when its matrix must be recomputed.
int reserve(int s, int k) { return kernel::TDCHEK(s, k, block_info(s, k)); }

// One site spectrum: its inputs, taken from the session's records on the calling thread, and
// what its calculation leaves for the steps after it.
struct SiteCalc {
  int s = 0, k = 0, code = 0;
  double f[interp::NFPRM];
  int ip[interp::NIPRM];
  int ltd = 1, room = 0;
  bool own_room = false;  // a full calculation in places of its own (the store's free tail)
  int scratch_ntd = 0;
  View1<const kernel::BasisElement> basis;
  int ierr = 0;
  bool complex_frame = false;  // SRLSPRM.complex_frame after the calculation
  // What the checked parameters ask for and the calculation does not do, as bits: 1
  // non-Brownian diffusion (IPDF = 1), 2 discrete jumps (IST > 0), 4 the nuclear Zeeman term
  // (GAMMAN with a nuclear spin).
  int other_model = 0;
};

// The inputs of (s, k) from the session's records.
void prepare_site(int s, int k, bool scratch, SiteCalc& c) {
  c.s = s;
  c.k = k;
  c.code = TRIDAG().modtd(s, k) ? 111 : 0;
  for (int j = 1; j <= interp::NFPRM; ++j) c.f[j - 1] = PARCOM().fparm(j, s);
  for (int j = 1; j <= interp::NIPRM; ++j) c.ip[j - 1] = PARCOM().iparm(j, s);
  c.ltd = std::max(TRIDAG().ltd(s, k), 1);
  int allotted = TRIDAG().ntd(s, k);
  c.own_room = false;
  if (c.code && scratch && TRIDAG().nexttd <= kernel::kTdMax) {
    c.ltd = TRIDAG().nexttd;
    c.scratch_ntd = allotted = static_cast<int>(
        std::min<long>(kernel::TDLEN(block_info(s, k)), kernel::kTdMax - TRIDAG().nexttd + 1));
    c.own_room = true;
  }
  c.room = std::max(0, std::min(allotted, kernel::kTdMax - c.ltd + 1));
  const int b = kernel::BASIS().assign(s, k);
  c.basis = View1<const kernel::BasisElement>();
  if (b > 0 && kernel::BASIS().dim(b) > 0)
    c.basis = View1<const kernel::BasisElement>(&kernel::BASIS().elem(kernel::BASIS().start(b)),
                                                kernel::BASIS().dim(b));
}

// The calculation of c on workspace w into out (work: the orientations' scratch), with the
// store places alpha/beta and their count ntd (the pair's length in the store for a full
// calculation in the pair's own block). Touches no session record but the places given.
void run_site(kernel::Workspace& w, SiteCalc& c, std::span<kernel::cplx> alpha,
              std::span<kernel::cplx> beta, int& ntd, double* out, double* work) {
  const int k = c.k;
  c.ierr = 0;
  kernel::MOMDLS(w, c.f, c.ip, c.code, alpha, beta, c.basis, out, work, EXPDAT().nft(k), ntd,
                 c.ierr);
  c.complex_frame = w.SRLSPRM.complex_frame;
  const kernel::EprPrm& p = w.EPRPRM;
  c.other_model = !c.code ? 0
                          : (p.ipdf == 1 ? 1 : 0) | (p.ist > 0 ? 2 : 0) |
                                (p.in2 > 0 && std::fabs(p.gamman) > kZero ? 4 : 0);
}

// The field modulation of the spectrometer turns the calculated derivative into its lock-in
// signal (MODAMP); the absorption is left alone.
void modulate(kernel::Workspace& w, const SiteCalc& c, double* out, int& ierr) {
  const int k = c.k;
  if (ierr < kernel::kZeroB0 && EXPDAT().smod(k) > 0.0 && EXPDAT().ideriv(k) != 0 &&
      !kernel::MODCNV(w.FTCONV, out, EXPDAT().smod(k), EXPDAT().dfld(k), EXPDAT().npts(k),
                      EXPDAT().nft(k)))
    ierr = kernel::kSpectrumTooLong;
}

// The notices of one site calculation, once per fit. A pruned basis holds the functions of K
// parity +1 only; complex tensor components in the diffusion frame (tilts alpham, gammam,
// alphad, gammad) couple the other parity too. The calculation is of Brownian rotational
// diffusion: the other models the parameters can name are kept and listed but not
// calculated, and a calculation that meets one says so.
void tell_notices(const SiteCalc& c) {
  if (c.code && c.basis.size() > 0 && c.complex_frame && c.ierr < kernel::kZeroB0) {
    bool& told = fit_state().told_complex_frame;
    if (kernel::STDIO().warn == 0) told = false;
    if (kernel::STDIO().warn != 0 && !told) {
      told = true;
      log_line(" *** Site" + fmt::I(c.s, 2) + ": the tilts give complex components, which the " +
               "pruned basis (K parity +1) cannot hold: ASSIGN 0 for the full basis ***");
    }
  }
  if (c.other_model != 0 && c.ierr < kernel::kZeroB0) {
    bool& told = fit_state().told_diffusion_model;
    if (kernel::STDIO().warn == 0) told = false;
    if (kernel::STDIO().warn != 0 && !told) {
      told = true;
      std::string what;
      for (const auto& [bit, name] :
           {std::pair{1, "non-Brownian diffusion (IPDF = 1, ML MXY MZZ, PML PMXY PMZZ)"},
            std::pair{2, "discrete jumps (IST)"}, std::pair{4, "the nuclear Zeeman term (GAMMAN)"}})
        if (c.other_model & bit) what += (what.empty() ? "" : ", ") + std::string(name);
      log_line(" *** Site" + fmt::I(c.s, 2) + ": " + what +
               ": not calculated (the calculation is of Brownian rotational diffusion without " +
               "nuclear Zeeman term) ***");
    }
  }
}

// One site's spectrum for spectrum k into out (npts(k) points): a full recalculation when
// the pair's matrix is marked modified, otherwise from the stored matrix. A full
// recalculation for a perturbed parameter of the Jacobian (scratch) works in the free tail of
// the store with the room a fresh block would get: its matrix serves only the perturbed
// spectrum, and the pair's own block has shrunk to the steps its last calculation used, too
// few when the perturbed matrix needs one step more.
void count_site(const SiteCalc& c) {
  if (c.code) {
    ++LFUN_COUNTS().full;
  } else {
    ++LFUN_COUNTS().spectrum_only;
  }
}

int site_spectrum(int s, int k, double* out, bool scratch = false) {
  SiteCalc c;
  prepare_site(s, k, scratch, c);
  count_site(c);
  std::span<kernel::cplx> alpha(&TRIDAG().alpha(c.ltd), c.room),
      beta(&TRIDAG().beta(c.ltd), c.room);
  // The pair's length in the store is updated to the places used by a full calculation.
  int& ntd = c.own_room ? c.scratch_ntd : TRIDAG().ntd(s, k);
  kernel::Workspace& w = kernel::program_engine().main();
  run_site(w, c, alpha, beta, ntd, out, MSPCTR().wspec.data());
  tell_notices(c);
  int ierr = c.ierr;
  modulate(w, c, out, ierr);
  return ierr;
}

// True when the series parameter is a floating parameter the site holds under the series
// name: a tensor component (slots 4..18) in the form of that name (Cartesian for a positive
// code, spherical for -4..-18, axial for -104..-118), which SERIES made sure of.
bool series_applies(int s) {
  const int code = PARCOM().iser, slot = interp::slot_of(code);
  if (code == 0 || code > interp::NFPRM || slot < 1 || slot > interp::NFPRM) return false;
  if (slot < 4 || slot > 18) return code > 0;
  const int form = code > 0 ? 1 : (code > -100 ? 2 : 3);
  const int held = PARCOM().iparm(interp::kIwform + (slot - 4) / 3, s);
  return held == 0 || held == form;
}

// Value shown in the progress line: the residual norm, or the reduced chi-squared.
double trace_value(int m, int n) {
  if (!ITERAT().iwflag) return ITERAT().fnorm;
  const int dof = m - n;
  ITERAT().rdchsq = ITERAT().fnorm * ITERAT().fnorm / (dof > 0 ? dof : 1);
  return ITERAT().rdchsq;
}

std::string tag_of(int i) {
  std::string t = PARCOM().tag(i);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

void trace_line(char marker, int m, int n, const double* x) {
  std::string s(1, marker);
  s += fmt::I(ITERAT().iter, 3) + "  " + fmt::G(trace_value(m, n), 10, 5) + " ";
  for (int i = 1; i <= n; ++i) {
    s += fmt::F(x[i - 1], 10, 5);
    if (i % 10 == 0 && i < n) {
      log_line(s);
      s.clear();
    }
  }
  log_line(s);
}

// True when x lies outside the MINIMUM / MAXIMUM of a variable (counted for the tests that
// check that a bounded fit stays inside its bounds).
bool outside_bounds(int n, const double* x) {
  for (int i = 1; i <= n && i <= interp::MXVAR; ++i) {
    const int f = PARCOM().ibnd(i);
    if (((f & 1) && x[i - 1] < PARCOM().prmin(i)) || ((f & 2) && x[i - 1] > PARCOM().prmax(i)))
      return true;
  }
  return false;
}

// The difference step of variable i at x: forward, or backward when the forward point would
// pass the variable's MAXIMUM; within a range narrower than the step, towards the wider side.
double difference_step(int i, double x) {
  const double step = PARCOM().xfdstp(i);
  const int f = PARCOM().ibnd(i);
  if (!(f & 2) || x + step <= PARCOM().prmax(i)) return step;
  if (!(f & 1) || x - step >= PARCOM().prmin(i)) return -step;
  const double up = PARCOM().prmax(i) - x, down = x - PARCOM().prmin(i);
  return up >= down ? up : -down;
}

void install(int n, const double* x) {
  for (int i = 1; i <= n; ++i) interp::SETPRM(PARCOM().ixpr(i), PARCOM().ixst(i), x[i - 1]);
}

// A variable that overflowed (a huge FDSTEP or an engine step from a degenerate Jacobian)
// cannot be calculated: NaN angles would stop the program in the Legendre function. Reports
// the first such variable and asks the caller to stop.
bool finite_variables(int n, const double* x, int& iflag) {
  for (int i = 1; i <= n; ++i) {
    if (std::isfinite(x[i - 1])) continue;
    log_line("*** Value of '" + std::string(interp::word(PARCOM().tag(i))) +
             "' is not a finite number: calculation stopped ***");
    iflag = -1;
    return false;
  }
  return true;
}

// First row of spectrum k in data, spectr, fvec and fjac.
int first_row(int k) { return EXPDAT().ixsp(k); }

// Rows of the series members without data: minus the calculated total with the current scale
// factors (with one site or one spectrum, the factors just fitted to the data). Formed after the
// scale fit of every evaluation, and again at the engine's final call, which keeps only the
// rows of the data from its accepted steps.
void unmeasured_rows(double* fvec_) {
  View1<double> fvec(fvec_, kMxPts);
  for (int k = EXPDAT().nspc + 1; k <= PARCOM().nser; ++k)
    for (int r = first_row(k); r < first_row(k) + EXPDAT().npts(k); ++r) {
      double calc = 0.0;
      for (int s = 1; s <= PARCOM().nsite; ++s) calc += MSPCTR().sfac(s, k) * MSPCTR().spectr(r, s);
      fvec(r) = -calc;
    }
}

// Marks the spectra of the series as calculated, with the rows and data they were calculated
// for; the others have no result.
void calculation_done() {
  CalcStateRecord& c = CALCST();
  for (int k = 1; k <= kMxSpc; ++k) {
    c.state(k) = k <= PARCOM().nser ? kCalcDone : kCalcNone;
    c.first(k) = EXPDAT().ixsp(k);
    c.npts(k) = EXPDAT().npts(k);
    c.fieldi(k) = EXPDAT().fieldi(k);
    c.dfld(k) = EXPDAT().dfld(k);
  }
  c.nspc = EXPDAT().nspc;
  c.ndatot = EXPDAT().ndatot;
}

// A calculation that stopped: no spectrum holds a complete result. A stop on a fatal error
// (not a user halt) counts as a failure of the session.
void calculation_failed() {
  for (int k = 1; k <= kMxSpc; ++k) CALCST().state(k) = kCalcFailed;
  if (kernel::STDIO().hltfit == 0 && kernel::STDIO().hltcmd == 0) kernel::note_failure();
}

// The full recalculations of one residual evaluation on the engine's threads. The serial
// loop below reserves a pair's store block, calculates it and trims the block to the places
// used, pair after pair. Here the blocks of every pair that needs a new matrix are reserved
// first, one after another at full length, and the pairs calculated side by side, each into
// its own block and arrays; the loop then takes each result in its turn, moving the block to
// where the serial loop would have put it, so that the store, the spectra, the messages and
// the counts come out as on one thread. Not used when a block could not get its full length
// (the serial loop then shortens it), for a series of tilts of a MOMD site (whose spectra share
// the block of the first), or with fewer than two new matrices (a single one keeps the threads
// for its orientations).
// A site spectrum calculated on a worker thread, its console lines and message-text edits
// held back: run() on the worker, take() on the calling thread in the serial loop's turn.
struct HeldCalc {
  SiteCalc c;
  std::vector<double> out, work;
  kernel::MessageLog log;
  std::vector<kernel::EprerrEdit> edits;
  int ierr = 0;  // the code after the field modulation

  double seconds = 0;  // the time run() took (for the order of later rounds)

  void run(kernel::Workspace& ws, std::span<kernel::cplx> alpha, std::span<kernel::cplx> beta,
           int& ntd) {
    const auto start = std::chrono::steady_clock::now();
    out.assign(kMxPts, 0.0);
    work.assign(kMxPts, 0.0);
    log.clear();
    edits.clear();
    const kernel::MessageCapture capture(&log);
    ws.text_edits = &edits;
    run_site(ws, c, alpha, beta, ntd, out.data(), work.data());
    ws.text_edits = nullptr;
    ierr = c.ierr;
    modulate(ws, c, out.data(), ierr);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // What site_spectrum says and counts after its calculation, in the loop's order.
  void take() {
    count_site(c);
    log.replay();
    for (const kernel::EprerrEdit& e : edits) e.apply();
    tell_notices(c);
  }
};
struct PairCalc : HeldCalc {
  long reserved = 0;  // the block's length as reserved
};
struct PairPlan {
  bool active = false;
  int npairs = 0;
  kernel::Array2<int, kernel::kTdSites, kernel::kTdSpectra> index;  // 1-based in pairs, 0: none
  // The store's bookkeeping before the reservations.
  kernel::Array2<int, kernel::kTdSites, kernel::kTdSpectra> ltd, ntd, modtd;
  kernel::Array1<int, kernel::kTdSites * kernel::kTdSpectra> tdsite, tdspec;
  int nexttd = 1, ntdmat = 0;
  int taken = 0;  // pairs the loop has taken so far
};
// A Jacobian column and its calculations (see threaded_columns).
struct ColumnCalc : HeldCalc {
  std::vector<kernel::cplx> alpha, beta;  // the places of a calculation of its own
};
struct Column {
  int i = 0;
  double saved = 0, step = 0;
  int code = 0, ix = 0;
  bool outside = false;      // the perturbed point lies outside the bounds
  bool skip = false;         // a secant column that needs a new matrix
  bool stop = false;         // the perturbed point is not finite: the evaluation stops here
  int first = 0, count = 0;  // its calculations
  kernel::Array2<int, kernel::kTdSites, kernel::kTdSpectra> modtd;  // TRIDAG.modtd after it
};

}  // namespace

// The residual function's calculations on the threads, a record of the session: the planned
// pairs of an evaluation with the store's bookkeeping, the loop's records while the plan makes
// its parameter sets, and the Jacobian's columns with their calculations.
struct LfunThreads {
  std::vector<PairCalc> pairs;
  PairPlan plan;
  kernel::ExpdatRecord expdat;
  interp::ParcomRecord parcom;
  std::vector<ColumnCalc> calcs;
  std::vector<Column> columns;
  // The time the last calculation of each (site, spectrum) took, and the order of a round.
  kernel::Array2<double, kernel::kTdSites, kernel::kTdSpectra> seconds{};
  std::vector<int> order;
};
void LfunThreadsDelete::operator()(LfunThreads* t) const { delete t; }
std::unique_ptr<LfunThreads, LfunThreadsDelete> new_lfun_threads() {
  return std::unique_ptr<LfunThreads, LfunThreadsDelete>(new LfunThreads);
}

namespace {

LfunThreads& scratch() { return *fit_state().LFUN_THREADS; }

// Runs calcs[0..n-1] on the pool, the costliest first by the time their site and spectrum took
// last, so that few threads finish together (two unequal members of a series on two threads
// would otherwise wait for the larger one twice). The results do not depend on the order.
template <class Calc, class Run>
void run_longest_first(std::vector<Calc>& calcs, int n, const Run& calculate) {
  LfunThreads& t = scratch();
  t.order.resize(n);
  for (int i = 0; i < n; ++i) t.order[i] = i;
  std::sort(t.order.begin(), t.order.end(), [&](int a, int b) {
    const double ta = t.seconds(calcs[a].c.s, calcs[a].c.k),
                 tb = t.seconds(calcs[b].c.s, calcs[b].c.k);
    return ta > tb || (ta == tb && a < b);
  });
  // One reference captured: the pool's task wrapper then needs no storage of its own.
  struct Context {
    const std::vector<int>& order;
    const Run& calculate;
  } ctx{t.order, calculate};
  kernel::program_engine().pool().run(
      n, [&ctx](int task, int slot) { ctx.calculate(ctx.order[task], slot); });
  for (int i = 0; i < n; ++i) t.seconds(calcs[i].c.s, calcs[i].c.k) = calcs[i].seconds;
}

void restore_store(const PairPlan& p) {
  TRIDAG().ltd = p.ltd;
  TRIDAG().ntd = p.ntd;
  TRIDAG().modtd = p.modtd;
  TRIDAG().tdsite = p.tdsite;
  TRIDAG().tdspec = p.tdspec;
  TRIDAG().nexttd = p.nexttd;
  TRIDAG().ntdmat = p.ntdmat;
}

// The threads the MOMD sums among n calculations could use one at a time: their largest
// orientation count, at most the engine's threads (1 without a sum).
template <class Calc>
int spread_limit(const Calc* calcs, int n) {
  int nort = 1;
  for (int t = 0; t < n; ++t)
    if (calcs[t].c.code) nort = std::max(nort, calcs[t].c.ip[kNort - 1]);
  return std::min(nort, kernel::program_engine().threads());
}

// Reserves and calculates the pairs of the evaluation on the threads; false (the store as it
// was) when the serial loop must do the work.
bool plan_pairs(int nsite) {
  PairPlan& p = scratch().plan;
  p.active = false;
  if (kernel::program_engine().threads() < 2) return false;
  for (int s = 1; s <= nsite; ++s)
    if (PARCOM().iser == interp::kPsi && PARCOM().iparm(kNort, s) > 1) return false;
  p.ltd = TRIDAG().ltd;
  p.ntd = TRIDAG().ntd;
  p.modtd = TRIDAG().modtd;
  p.tdsite = TRIDAG().tdsite;
  p.tdspec = TRIDAG().tdspec;
  p.nexttd = TRIDAG().nexttd;
  p.ntdmat = TRIDAG().ntdmat;
  p.npairs = 0;
  p.taken = 0;
  for (int s = 1; s <= kernel::kTdSites; ++s)
    for (int k = 1; k <= kernel::kTdSpectra; ++k) p.index(s, k) = 0;
  // The parameter sets as the loop makes them: its SETSPC calls in its order, on records that
  // are put back afterwards, so that the loop's own calls leave the same values with their
  // messages and warn-once flags.
  kernel::ExpdatRecord& expdat = scratch().expdat;
  interp::ParcomRecord& parcom = scratch().parcom;
  expdat = EXPDAT();
  parcom = PARCOM();
  const bool told = fit_state().told_frequency_b0;
  const int padj = ITERAT().padj;
  kernel::MessageLog quiet;
  bool ok = true;
  {
    const kernel::MessageCapture capture(&quiet);
    int r0 = 1;
    for (int k = 1; k <= PARCOM().nser && ok; ++k) {
      const int npts = EXPDAT().npts(k);
      if (npts > kMxPts - r0 + 1) break;  // the loop stops here with its message
      EXPDAT().shft(k) = 0.0;
      EXPDAT().ixsp(k) = r0;
      for (int s = 1; s <= nsite && ok; ++s) {
        SETSPC(s, k);
        if (TRIDAG().modtd(s, k) == 0) continue;
        const kernel::TdBlockInfo info = block_info(s, k);
        if (TRIDAG().nexttd + kernel::TDLEN(info) > kernel::kTdMax ||
            kernel::TDCHEK(s, k, info) != 0) {
          ok = false;
          break;
        }
        if (static_cast<int>(scratch().pairs.size()) <= p.npairs)
          scratch().pairs.resize(p.npairs + 1);
        PairCalc& pc = scratch().pairs[p.npairs++];
        pc.reserved = TRIDAG().ntd(s, k);
        prepare_site(s, k, false, pc.c);
        p.index(s, k) = p.npairs;
      }
      r0 += npts;
    }
  }
  EXPDAT() = expdat;
  PARCOM() = parcom;
  fit_state().told_frequency_b0 = told;
  ITERAT().padj = padj;
  // Fewer pairs than orientations of a MOMD sum (and than threads): the pairs one after
  // another, each sum over the threads, use more of them.
  if (!ok || p.npairs < 2 || p.npairs < spread_limit(scratch().pairs.data(), p.npairs)) {
    restore_store(p);
    return false;
  }

  kernel::Engine& engine = kernel::program_engine();
  engine.ensure_slots(p.npairs);
  run_longest_first(scratch().pairs, p.npairs, [&engine](int t, int slot) {
    PairCalc& pc = scratch().pairs[t];
    const SiteCalc& c = pc.c;
    std::span<kernel::cplx> alpha(&TRIDAG().alpha(c.ltd), c.room),
        beta(&TRIDAG().beta(c.ltd), c.room);
    pc.run(engine.slot(slot), alpha, beta, TRIDAG().ntd(c.s, c.k));
  });
  // The loop takes the blocks in their turn from the store's first free place.
  TRIDAG().nexttd = p.nexttd;
  p.active = true;
  return true;
}

// The loop's turn for (s, k), calculated by plan_pairs: its block moved to the loop's next
// free place, as the loop's reservation would have put it, and its result taken as the loop
// would have made it (counts, messages, text fields). Returns the code; `reserved` the
// block's reserved length for the trim.
int take_pair(int s, int k, double* out, long& reserved) {
  PairCalc& pc = scratch().pairs[scratch().plan.index(s, k) - 1];
  ++scratch().plan.taken;
  const int from = pc.c.ltd, to = TRIDAG().nexttd, used = TRIDAG().ntd(s, k);
  for (int i = 0; i < used && from != to; ++i) {
    TRIDAG().alpha(to + i) = TRIDAG().alpha(from + i);
    TRIDAG().beta(to + i) = TRIDAG().beta(from + i);
  }
  TRIDAG().ltd(s, k) = to;
  TRIDAG().nexttd = to + static_cast<int>(pc.reserved);
  reserved = pc.reserved;
  pc.take();
  const int npts = EXPDAT().npts(k);
  for (int j = 0; j < npts; ++j) out[j] = pc.out[j];
  return pc.ierr;
}

// The loop stopped before taking every planned pair: the pairs it did not reach are put back
// as they were before the reservations (the loop would not have reserved them), the pool list
// holding the ones it took after the others, as their reservations left it.
void drop_untaken() {
  PairPlan& p = scratch().plan;
  if (!p.active) return;
  p.active = false;
  if (p.taken >= p.npairs) return;
  std::vector<std::pair<int, int>> taken;
  for (int t = 0; t < p.taken; ++t)
    taken.emplace_back(scratch().pairs[t].c.s, scratch().pairs[t].c.k);
  for (int t = p.taken; t < p.npairs; ++t) {
    const int s = scratch().pairs[t].c.s, k = scratch().pairs[t].c.k;
    TRIDAG().ltd(s, k) = p.ltd(s, k);
    TRIDAG().ntd(s, k) = p.ntd(s, k);
    TRIDAG().modtd(s, k) = p.modtd(s, k);
  }
  int j = 0;
  for (int q = 1; q <= p.ntdmat; ++q) {
    const std::pair<int, int> e(p.tdsite(q), p.tdspec(q));
    if (std::find(taken.begin(), taken.end(), e) != taken.end()) continue;
    ++j;
    TRIDAG().tdsite(j) = e.first;
    TRIDAG().tdspec(j) = e.second;
  }
  for (const auto& e : taken) {
    ++j;
    TRIDAG().tdsite(j) = e.first;
    TRIDAG().tdspec(j) = e.second;
  }
  TRIDAG().ntdmat = j;
}

void residuals(int m, int n, double* x, double* fvec_, int& iflag) {
  View1<double> fvec(fvec_, kMxPts);
  const int nsite = PARCOM().nsite, nspc = EXPDAT().nspc;
  const bool multi = nspc > 1 && nsite > 1;
  ITERAT().padj = 0;
  EXPDAT().spcwrt = 0;
  // Until the evaluation completes, no spectrum has a result.
  for (int k = 1; k <= kMxSpc; ++k) CALCST().state(k) = kCalcFailed;
  if (!finite_variables(n, x, iflag)) return;
  if (outside_bounds(n, x)) ++LFUN_COUNTS().outside;
  install(n, x);
  const bool shifting = ITERAT().iter <= PARCOM().nshift || PARCOM().nshift == 0;
  kernel::TDSQZ();

  const bool planned = plan_pairs(nsite);
  // Every way out of the loop leaves the store as the serial loop would.
  struct Untaken {
    bool planned;
    ~Untaken() {
      if (planned) drop_untaken();
    }
  } untaken{planned};
  int r0 = 1;
  for (int k = 1; k <= PARCOM().nser; ++k) {
    const int npts = EXPDAT().npts(k);
    EXPDAT().shft(k) = 0.0;
    EXPDAT().ixsp(k) = r0;
    if (npts > kMxPts - r0 + 1) {  // (r0 + npts would overflow for NFIELD near INT_MAX)
      log_line("*** Too many calculated points: more than" + fmt::I(kMxPts, 5) + " ***");
      iflag = -1;
      return;
    }
    for (int s = 1; s <= nsite; ++s) {
      // The spectrum's values go in first, so that a block sized from the full basis sees
      // this spectrum's tilt.
      SETSPC(s, k);
      int err = 0;
      long reserved = 0;
      if (planned && scratch().plan.active && scratch().plan.index(s, k) > 0) {
        err = take_pair(s, k, &MSPCTR().spectr(r0, s), reserved);
      } else {
        err = reserve(s, k);
        if (kernel::HLTCHK(err, s, k, iflag)) return;
        reserved = TRIDAG().ntd(s, k);
        err = site_spectrum(s, k, &MSPCTR().spectr(r0, s));
      }
      // A calculation that stopped (a fatal error, an interrupt) left no complete matrix: the
      // pair stays marked for recalculation, and the squeeze drops its block.
      if (err < kernel::kZeroB0) TRIDAG().modtd(s, k) = 0;
      kernel::TDTRIM(s, k, reserved);
      if (kernel::HLTCHK(err, s, k, iflag)) return;
    }
    // The rows of a spectrum without data are formed below, once its factors are known.
    if (k <= nspc) {
      if (!shifting || EXPDAT().ishft(k) == 0) {
        if (multi)
          SSCALE(&EXPDAT().data(r0), &MSPCTR().spectr(r0, 1), MSPCTR().wspec.data(), kMxPts,
                 fit_state().FTWORK.data(), nsite, npts, PARCOM().ctol, PARCOM().noneg,
                 MSPCTR().scauto.data(), &MSPCTR().sfac(1, k), &fvec(r0));
      } else {
        // The correlations need a power of two covering the spectrum.
        int nft = EXPDAT().nft(k);
        if (nft < npts || nft > kMxPts || (nft & (nft - 1)) != 0)
          nft = kernel::transform_length(npts);
        const double sh =
            SSHIFT(&EXPDAT().data(r0), &MSPCTR().spectr(r0, 1), kMxPts, nsite, npts, nft,
                   EXPDAT().ideriv(k), PARCOM().srange, PARCOM().ctol, PARCOM().noneg,
                   fit_state().LFUNWK.pdata, fit_state().LFUNWK.psite, MSPCTR().wspec.data(),
                   fit_state().LFUNWK.scratch, &MSPCTR().sfac(1, k));
        // The shift in points is compared with a thousandth of the field step. A smaller one
        // leaves the spectra where they were computed and is not recorded: the Jacobian
        // computes its perturbed spectra at the recorded field, which must be that of the
        // base spectra.
        if (std::fabs(sh) > 0.001 * EXPDAT().dfld(k)) {
          EXPDAT().shft(k) = sh * EXPDAT().dfld(k);
          for (int s = 1; s <= nsite; ++s) {
            SETSPC(s, k);
            const int err = site_spectrum(s, k, &MSPCTR().spectr(r0, s));
            if (kernel::HLTCHK(err, s, k, iflag)) return;
          }
        }
      }
      if (multi) {
        for (int r = r0; r < r0 + npts; ++r) {
          double calc = 0.0;
          for (int s = 1; s <= nsite; ++s) calc += MSPCTR().sfac(s, k) * MSPCTR().spectr(r, s);
          fvec(r) = EXPDAT().data(r) - calc;
        }
      }
    }
    r0 += npts;
  }

  // One site or one spectrum: one set of scale factors for all data points together. With no
  // data there is nothing to fit the factors to, and they keep their values.
  if (!multi && m > 0) {
    SSCALE(&EXPDAT().data(1), &MSPCTR().spectr(1, 1), MSPCTR().wspec.data(), kMxPts,
           fit_state().FTWORK.data(), nsite, m, PARCOM().ctol, PARCOM().noneg,
           MSPCTR().scauto.data(), &MSPCTR().sfac(1, 1), fvec_);
    for (int k = 2; k <= PARCOM().nser; ++k)
      for (int s = 1; s <= nsite; ++s) MSPCTR().sfac(s, k) = MSPCTR().sfac(s, 1);
  }
  unmeasured_rows(fvec_);

  for (int k = 1; k <= PARCOM().nser; ++k) {
    double a = 0, b = EXPDAT().fieldi(k) - EXPDAT().tshft(k) - EXPDAT().shft(k),
           c = EXPDAT().dfld(k), d = EXPDAT().npts(k), e = k, f = 0;
    interp::FSTPLT(a, b, c, d, e, f);
  }

  if (ITERAT().iwflag) {
    for (int k = 1; k <= nspc; ++k)
      for (int r = first_row(k); r < first_row(k) + EXPDAT().npts(k); ++r)
        fvec(r) /= EXPDAT().rmsn(k);
  }
  if (ITERAT().padj) XPACK(x, n);
  calculation_done();
}

// fjac(r, j) of the engine's Jacobian (column-major, leading dimension ld), bounds-checked.
struct FjacView {
  double* a;
  int ld;
  double& operator()(int r, int j) const {
    KIVO_BOUNDS(r, 1, ld);
    KIVO_BOUNDS(j, 1, kMxCol);
    return a[(r - 1) + static_cast<long>(ld) * (j - 1)];
  }
};

// The difference columns of the variables, one site spectrum after another. False when the
// evaluation stops (iflag set).
bool difference_columns(int m, int n, double* x, double* fjac_, int ldfjac, int& iflag,
                        bool scale_only) {
  const int nsite = PARCOM().nsite, nspc = EXPDAT().nspc;
  const FjacView fjac{fjac_, ldfjac};
  double* work = fit_state().FTWORK.data();
  for (int i = 1; i <= n; ++i) {
    const double saved = x[i - 1];
    const double step = difference_step(i, saved);
    const int code = PARCOM().ixpr(i), ix = PARCOM().ixst(i);
    const bool spectral = interp::SPCPAR(code);
    x[i - 1] = saved + step;
    if (!finite_variables(n, x, iflag)) {
      x[i - 1] = saved;
      return false;
    }
    if (outside_bounds(n, x)) ++LFUN_COUNTS().outside;
    // With a secant Jacobian only the columns that need no new matrix are differenced; the
    // others keep the engine's update.
    kernel::Array2<int, kernel::kTdSites, kernel::kTdSpectra> flags;
    if (scale_only) flags = TRIDAG().modtd;
    interp::SETPRM(code, ix, x[i - 1]);
    bool newmatrix = false;
    for (int s = 1; s <= kernel::kTdSites && scale_only; ++s)
      for (int k = 1; k <= kernel::kTdSpectra; ++k)
        newmatrix = newmatrix || flags(s, k) != TRIDAG().modtd(s, k);
    if (newmatrix) {
      x[i - 1] = saved;
      interp::SETPRM(code, ix, saved);
      TRIDAG().modtd = flags;
      continue;
    }
    for (int k = 1; k <= nspc; ++k) {
      const int r0 = first_row(k), npts = EXPDAT().npts(k);
      for (int r = r0; r < r0 + npts; ++r) fjac(r, i) = 0.0;
      ITERAT().covok = 0;
      for (int s = 1; s <= nsite; ++s) {
        const bool mine = ix < 1 || (spectral ? ix == k : ix == s);
        if (!(std::fabs(MSPCTR().sfac(s, k)) > kZero && mine)) continue;
        SETSPC(s, k);
        const int err = site_spectrum(s, k, work, true);
        if (kernel::HLTCHK(err, s, k, iflag)) {
          // The parameter block keeps the point of the last evaluation, not the perturbation.
          x[i - 1] = saved;
          interp::SETPRM(code, ix, saved);
          return false;
        }
        const double w = ITERAT().iwflag ? EXPDAT().rmsn(k) : 1.0;
        for (int j = 1; j <= npts; ++j)
          fjac(r0 + j - 1, i) +=
              MSPCTR().sfac(s, k) * (MSPCTR().spectr(r0 + j - 1, s) - work[j - 1]) / w;
      }
    }
    for (int r = 1; r <= m; ++r) fjac(r, i) /= step;
    x[i - 1] = saved;
    interp::SETPRM(code, ix, saved);
  }

  return true;
}

// The columns' site spectra on the engine's threads: the perturbed parameter sets are made
// on the calling thread in the order of the loop above (the same calls on the session's
// records), the spectra calculated side by side on the threads' workspaces (each full
// calculation in places of its own, as above in the store's free tail), and the columns then
// formed in the loop's order, with its messages, its checks and its way out on a stop.

// Threads for the Jacobian: more than one, and the store's free tail for the full
// calculations (else they use the pairs' own blocks, one after another).
bool threaded_jacobian() {
  return kernel::program_engine().threads() > 1 && TRIDAG().nexttd <= kernel::kTdMax;
}

bool threaded_columns(int m, int n, double* x, double* fjac_, int ldfjac, int& iflag,
                      bool scale_only) {
  const int nsite = PARCOM().nsite, nspc = EXPDAT().nspc;
  const FjacView fjac{fjac_, ldfjac};
  // 1. The parameter sets, in the loop's order.
  if (static_cast<int>(scratch().columns.size()) < n) scratch().columns.resize(n);
  int ncalc = 0, ncol = 0;
  auto calc_slot = [&]() -> ColumnCalc& {
    if (static_cast<int>(scratch().calcs.size()) <= ncalc) scratch().calcs.resize(ncalc + 1);
    return scratch().calcs[ncalc++];
  };
  for (int i = 1; i <= n; ++i) {
    Column& col = scratch().columns[ncol++];
    col = Column();
    col.i = i;
    col.saved = x[i - 1];
    col.step = difference_step(i, col.saved);
    col.code = PARCOM().ixpr(i);
    col.ix = PARCOM().ixst(i);
    const bool spectral = interp::SPCPAR(col.code);
    x[i - 1] = col.saved + col.step;
    bool finite = true;
    for (int j = 1; j <= n; ++j) finite = finite && std::isfinite(x[j - 1]);
    if (!finite) {
      col.stop = true;
      x[i - 1] = col.saved;
      break;
    }
    col.outside = outside_bounds(n, x);
    kernel::Array2<int, kernel::kTdSites, kernel::kTdSpectra> flags;
    if (scale_only) flags = TRIDAG().modtd;
    interp::SETPRM(col.code, col.ix, x[i - 1]);
    bool newmatrix = false;
    for (int s = 1; s <= kernel::kTdSites && scale_only; ++s)
      for (int k = 1; k <= kernel::kTdSpectra; ++k)
        newmatrix = newmatrix || flags(s, k) != TRIDAG().modtd(s, k);
    if (newmatrix) {
      x[i - 1] = col.saved;
      interp::SETPRM(col.code, col.ix, col.saved);
      TRIDAG().modtd = flags;
      col.skip = true;
      col.modtd = TRIDAG().modtd;
      continue;
    }
    col.first = ncalc;
    for (int k = 1; k <= nspc; ++k)
      for (int s = 1; s <= nsite; ++s) {
        const bool mine = col.ix < 1 || (spectral ? col.ix == k : col.ix == s);
        if (!(std::fabs(MSPCTR().sfac(s, k)) > kZero && mine)) continue;
        SETSPC(s, k);
        prepare_site(s, k, true, calc_slot().c);
      }
    col.count = ncalc - col.first;
    x[i - 1] = col.saved;
    interp::SETPRM(col.code, col.ix, col.saved);
    col.modtd = TRIDAG().modtd;
  }

  // 2. The spectra, side by side.
  kernel::Engine& engine = kernel::program_engine();
  engine.ensure_slots(ncalc);
  struct Context {
    kernel::Engine& engine;
  } ctx{engine};
  auto calculate = [&ctx](int t, int slot) {
    ColumnCalc& cc = scratch().calcs[t];
    const SiteCalc& c = cc.c;
    std::span<kernel::cplx> alpha, beta;
    if (c.own_room) {
      cc.alpha.assign(c.room, kernel::cplx(0, 0));
      cc.beta.assign(c.room, kernel::cplx(0, 0));
      alpha = std::span<kernel::cplx>(cc.alpha);
      beta = std::span<kernel::cplx>(cc.beta);
    } else {
      // The stored matrix, read only.
      alpha = std::span<kernel::cplx>(&TRIDAG().alpha(c.ltd), c.room);
      beta = std::span<kernel::cplx>(&TRIDAG().beta(c.ltd), c.room);
    }
    int ntd = c.own_room ? c.scratch_ntd : TRIDAG().ntd(c.s, c.k);
    cc.run(ctx.engine.slot(slot), alpha, beta, ntd);
  };
  // A single calculation, or fewer calculations than the orientations of their MOMD sums,
  // keep the threads for the orientations: one after another, each sum spread over them.
  if (ncalc == 1 || ncalc < spread_limit(scratch().calcs.data(), ncalc)) {
    for (int t = 0; t < ncalc; ++t) calculate(t, 0);
  } else {
    run_longest_first(scratch().calcs, ncalc, calculate);
  }

  // 3. The columns, in the loop's order.
  for (int q = 0; q < ncol; ++q) {
    const Column& col = scratch().columns[q];
    const int i = col.i;
    if (col.stop) {
      x[i - 1] = col.saved + col.step;
      (void)finite_variables(n, x, iflag);
      x[i - 1] = col.saved;
      return false;
    }
    if (col.outside) ++LFUN_COUNTS().outside;
    if (col.skip) continue;
    int t = col.first;
    for (int k = 1; k <= nspc; ++k) {
      const int r0 = first_row(k), npts = EXPDAT().npts(k);
      for (int r = r0; r < r0 + npts; ++r) fjac(r, i) = 0.0;
      ITERAT().covok = 0;
      for (; t < col.first + col.count && scratch().calcs[t].c.k == k; ++t) {
        ColumnCalc& cc = scratch().calcs[t];
        const int s = cc.c.s;
        cc.take();
        if (kernel::HLTCHK(cc.ierr, s, k, iflag)) {
          // As the loop leaves it: this column's parameter back, the others untouched.
          TRIDAG().modtd = col.modtd;
          SETSPC(s, k);
          return false;
        }
        const double w = ITERAT().iwflag ? EXPDAT().rmsn(k) : 1.0;
        for (int j = 1; j <= npts; ++j)
          fjac(r0 + j - 1, i) +=
              MSPCTR().sfac(s, k) * (MSPCTR().spectr(r0 + j - 1, s) - cc.out[j - 1]) / w;
      }
    }
    for (int r = 1; r <= m; ++r) fjac(r, i) /= col.step;
  }
  return true;
}

void jacobian(int m, int n, double* x, double* fjac_, int ldfjac, int& iflag,
              bool scale_only = false) {
  const int nsite = PARCOM().nsite, nspc = EXPDAT().nspc;
  const FjacView fjac{fjac_, ldfjac};
  // Perturbed spectra are computed on exactly the field points of the base spectra.
  for (int k = 1; k <= nspc; ++k) {
    EXPDAT().tshft(k) += EXPDAT().shft(k);
    EXPDAT().shft(k) = 0.0;
  }
  double* work = fit_state().FTWORK.data();

  // The field directions of the spectra whose shift the residual evaluations of this
  // iteration fit again: the derivative of the calculated spectrum along the field, per field
  // point and weighted as the residuals are. It is taken by central differences of spectra a
  // tenth of a point up and down the field, from the matrices of the base spectra (finite
  // differences of the field points themselves miss lines narrower than a few points).
  LmScaleDirections& d = LFUN_SCALE_DIRS();
  d.nsh = 0;
  const bool shifting = ITERAT().iter <= PARCOM().nshift || PARCOM().nshift == 0;
  for (int k = 1; k <= nspc && shifting; ++k) {
    const int r0 = first_row(k), npts = EXPDAT().npts(k);
    if (EXPDAT().ishft(k) == 0 || npts < 1 || r0 + npts - 1 > m) continue;
    const double w = ITERAT().iwflag ? EXPDAT().rmsn(k) : 1.0, h = 0.1;
    for (int r = r0; r < r0 + npts; ++r) d.shift(r) = 0.0;
    for (int s = 1; s <= nsite; ++s) {
      if (!(std::fabs(MSPCTR().sfac(s, k)) > kZero)) continue;
      for (const double side : {1.0, -1.0}) {
        EXPDAT().shft(k) = -side * h * EXPDAT().dfld(k);  // the field points moved by side * h
        SETSPC(s, k);
        const int err = site_spectrum(s, k, work);
        EXPDAT().shft(k) = 0.0;
        if (kernel::HLTCHK(err, s, k, iflag)) return;
        const double a = side * MSPCTR().sfac(s, k) / (2.0 * h * w);
        for (int j = 1; j <= npts; ++j) d.shift(r0 + j - 1) += a * work[j - 1];
      }
      SETSPC(s, k);
    }
    double size = 0.0;
    for (int r = r0; r < r0 + npts; ++r) size = std::max(size, std::fabs(d.shift(r)));
    if (!(size > 0.0) || !std::isfinite(size)) continue;
    ++d.nsh;
    d.shrow(d.nsh) = r0;
    d.shlen(d.nsh) = npts;
  }
  if (scale_only) ITERAT().covok = 0;
  const bool go_on = threaded_jacobian()
                         ? threaded_columns(m, n, x, fjac_, ldfjac, iflag, scale_only)
                         : difference_columns(m, n, x, fjac_, ldfjac, iflag, scale_only);
  if (!go_on) return;

  // Scale columns: the derivative of the residuals with respect to each scale factor. Only
  // as many as the 13 columns of fjac hold (the FIT driver refuses a fit that needs more).
  const int ncols = std::min(nsite > 1 ? nsite : nspc, kMxCol - n);
  for (int c = 1; c <= ncols; ++c)
    for (int r = 1; r <= m; ++r) fjac(r, n + c) = 0.0;
  for (int k = 1; k <= nspc; ++k) {
    const int r0 = first_row(k), npts = EXPDAT().npts(k);
    const double w = ITERAT().iwflag ? EXPDAT().rmsn(k) : 1.0;
    for (int r = r0; r < r0 + npts && r <= m; ++r) {
      if (nsite < 2) {
        if (k <= ncols) fjac(r, n + k) = MSPCTR().spectr(r, 1) / w;
      } else {
        for (int s = 1; s <= ncols; ++s) fjac(r, n + s) = MSPCTR().spectr(r, s) / w;
      }
    }
  }

  // Directions of those columns that the next residual evaluations fit again. With several
  // sites and spectra each spectrum has its own factors, of which the site columns cover only
  // the common part; that part is still re-fitted.
  d.nd = 0;
  d.tol = PARCOM().ctol;
  for (int j = 1; j <= kMxCol; ++j)
    for (int c = 1; c <= kMxCol; ++c) d.coef(c, j) = 0.0;
  auto scaled = [&](int s) {
    if (MSPCTR().scauto(s) != 1) return false;
    for (int k = 1; k <= nspc; ++k)
      if (std::fabs(MSPCTR().sfac(s, k)) > kZero) return true;
    return false;
  };
  if (ncols < (nsite > 1 ? nsite : nspc)) {
    // Columns cut at the record's 13: not the fit the residuals make.
  } else if (nsite < 2) {
    if (ncols > 0 && scaled(1)) {
      d.nd = 1;
      for (int c = 1; c <= ncols; ++c) d.coef(c, 1) = 1.0;
    }
  } else {
    for (int s = 1; s <= ncols; ++s)
      if (scaled(s)) d.coef(s, ++d.nd) = 1.0;
  }
}

void progress(int m, int n, double* x) {
  if (ITERAT().iter == 1) {
    const int d = std::min(12 * n + 16, 132);
    const std::string sep(d, '-');
    std::string head = ITERAT().iwflag ? "  Itr  RedChSq  " : "  Itr  RsdNorm  ";
    for (int i = 1; i <= n; ++i) head += " " + fmt::A(tag_of(i), 9);
    // First to the console when a log file is open, then to the log unit.
    const int lu = kernel::STDIO().luout;
    if (lu != kernel::kTermOut) {
      for (const std::string& l : {std::string(), sep, head, sep})
        kernel::put_line(kernel::kTermOut, l);
    }
    for (const std::string& l : {std::string(), sep, head, sep}) kernel::put_line(lu, l);
  }
  const bool shifting_now =
      EXPDAT().shfon && !(PARCOM().nshift < ITERAT().iter && PARCOM().nshift != 0);
  trace_line(shifting_now ? 'S' : ' ', m, n, x);
  if (PARCOM().itrflg) WRFUN(ITERAT().iter);
  if (PARCOM().tdgflg) WRTRDG(ITERAT().iter);
  if (PARCOM().jacflg) WRJAC(ITERAT().iter);
}

}  // namespace

int basis_dimension(const double* fprm, const int32_t* iprm) {
  double f[interp::NFPRM];
  int32_t ip[interp::NIPRM];
  for (int k = 0; k < interp::NFPRM; ++k) f[k] = fprm[k];
  for (int k = 0; k < interp::NIPRM; ++k) ip[k] = iprm[k];
  kernel::Workspace& w = kernel::program_engine().main();
  w.EPRPRM.load(f, ip);
  (void)kernel::LCHECK(w);
  kernel::Mts mts;
  (void)kernel::SETMTS(View1<double>(f, interp::NFPRM), View1<int32_t>(ip, interp::NIPRM), mts);
  int32_t ndim = 0;
  int ierr = 0;
  kernel::LBASIX(w, "", View1<kernel::BasisElement>(), View1<int32_t>(mts.data(), 16), ndim, 0, 1,
                 ierr);
  return ndim;
}

int jacobian_columns() {
  return PARCOM().nprm + (PARCOM().nsite > 1 ? PARCOM().nsite : EXPDAT().nspc);
}

void LFUN(int m, int n, double* x, double* fvec, double* fjac, int ldfjac, int& iflag) {
  if (ITERAT().iter > 1) kernel::STDIO().warn = 0;
  switch (iflag) {
    case 1:
      residuals(m, n, x, fvec, iflag);
      break;
    case 2:
      jacobian(m, n, x, fjac, ldfjac, iflag);
      break;
    case 4:
      jacobian(m, n, x, fjac, ldfjac, iflag, true);
      break;
    case 0:
      progress(m, n, x);
      break;
    case 3:
      install(n, x);
      unmeasured_rows(fvec);
      break;
    case -3:
      trace_line('T', m, n, x);
      install(n, x);
      unmeasured_rows(fvec);
      break;
    default:
      break;
  }
  if (iflag < 0) calculation_failed();
}

namespace {
// True when one of the g values of site s is a variable of the fit.
bool g_varied(int s) {
  for (int j = 0; j < 3; ++j) {
    const int v = PARCOM().ixx(interp::kGxx + j, s);
    if (v > 0 && v <= PARCOM().nprm) return true;
  }
  return false;
}
}  // namespace

void SETSPC(int s, int k) {
  if (s < 1 || s > interp::MXSITE || k < 1 || k > kernel::MXSPC) return;
  auto& fp = PARCOM().fparm;
  auto& ip = PARCOM().iparm;
  fp(interp::kLb, s) = EXPDAT().slb(k);
  fp(interp::kPhase, s) = EXPDAT().sphs(k);
  fp(interp::kPsi, s) = EXPDAT().spsi(k);
  fp(interp::kB0, s) = EXPDAT().sb0(k);
  if (EXPDAT().sfreq(k) > 0.0) {
    // B0 follows the microwave frequency: the resonance field of this site's g0. While g of
    // the site is varied and the fit shifts the spectrum, g0 and the shift are one freedom:
    // B0 then stays where it is and only the anisotropy of g is fitted.
    const bool shifted = k <= EXPDAT().nspc && EXPDAT().ishft(k) != 0 && PARCOM().nshift != -1;
    if (shifted && g_varied(s)) {
      bool& told = fit_state().told_frequency_b0;
      if (kernel::STDIO().warn == 0) told = false;
      if (kernel::STDIO().warn != 0 && !told) {
        told = true;
        log_line("*** FREQ(" + fmt::I(k, 1) + "): g of site" + fmt::I(s, 2) +
                 " varies while the spectrum is shifted: B0 stays at" +
                 fmt::F(EXPDAT().sb0(k), 9, 2) + " G ***");
      }
    } else if (const double b0 = kernel::b0_of_frequency(EXPDAT().sfreq(k), interp::site_g0(s));
               b0 > 0.0) {
      fp(interp::kB0, s) = b0;
      if (s == 1) EXPDAT().sb0(k) = b0;
    }
  }
  fp(53, s) = EXPDAT().fieldi(k) - EXPDAT().tshft(k) - EXPDAT().shft(k);
  fp(54, s) = EXPDAT().dfld(k);
  ip(kNfield, s) = EXPDAT().npts(k);
  ip(kIderiv, s) = EXPDAT().ideriv(k);
  if (series_applies(s)) fp(interp::slot_of(PARCOM().iser), s) = PARCOM().serval(k);

  const int b = kernel::BASIS().assign(s, k);
  if (b > 0) {
    ip(interp::kIbasis, s) = kernel::BASIS().dim(b);
    // Stored order: lemx, lomx, mmx, kmx, jmx, nmx, imx, ipnmx.
    const int slots[8] = {kLemx, kLomx, kMmx, kKmx, kJmx, kNmx, kImx, kIpnmx};
    for (int j = 1; j <= 8; ++j) ip(slots[j - 1], s) = kernel::BASIS().trunc(j, b);
    ip(kKmn, s) = 0;
    ip(kMmn, s) = 0;
  }

  if (EXPDAT().sb0(k) < kZero) {
    if (k > EXPDAT().nspc) {
      log_line("*** B0(" + fmt::I(k, 1) + ") has not been specified ***");
    } else {
      // The centre of the sweep: point 1 lies at fieldi, point npts at fieldi + (npts-1) dfld.
      const double b0 = EXPDAT().fieldi(k) + (EXPDAT().npts(k) - 1) * EXPDAT().dfld(k) / 2.0;
      EXPDAT().sb0(k) = b0;
      fp(interp::kB0, s) = b0;
      if (PARCOM().iser == interp::kB0) PARCOM().serval(k) = b0;
      log_line("*** B0(" + fmt::I(k, 1) + ") outside range of spectrum " + fmt::I(k, 1) +
               ": reset to" + fmt::F(b0, 8, 1));
    }
  }

  double& gib0 = fp(interp::kGib0, s);
  double& gib2 = fp(interp::kGib2, s);
  if (gib0 < 0.0 || (gib2 < 0.0 && (ip(kNort, s) > 1 || PARCOM().iser == interp::kPsi))) {
    gib2 = std::fabs(gib0 + gib2) - std::fabs(gib0);
    gib0 = std::fabs(gib0);
    ITERAT().padj = -1;
  }
}

void SCLCHK() {
  const int nspc = EXPDAT().nspc;
  if (PARCOM().nsite != 1 || nspc < 2 || MSPCTR().scauto(1) != 1) return;
  const double shared = MSPCTR().sfac(1, 1);
  bool warned = false;
  for (int k = 1; k <= nspc; ++k) {
    double dc = 0.0, cc = 0.0;
    for (int r = first_row(k); r < first_row(k) + EXPDAT().npts(k); ++r) {
      dc += EXPDAT().data(r) * MSPCTR().spectr(r, 1);
      cc += MSPCTR().spectr(r, 1) * MSPCTR().spectr(r, 1);
    }
    if (!(cc > 0.0)) continue;
    const double own = dc / cc, err = EXPDAT().rmsn(k) / std::sqrt(cc);
    if (!(std::fabs(own - shared) > kScaleDisagree * err)) continue;
    if (!warned)
      log_line(" *** WARNING: the spectra of the series do not share one scale factor ***");
    warned = true;
    log_line("     spectrum" + fmt::I(k, 2) + " (" + std::string(interp::word(EXPDAT().dataid(k))) +
             "): own scale" + fmt::G(own, 12, 5) + " +/-" + fmt::G(err, 11, 3) + ", shared" +
             fmt::G(shared, 12, 5));
  }
  if (warned)
    log_line(" *** Load the spectra of a series alike, e.g. each with DATA name NORM ***");
}

void CAGNTC() {
  for (int s = 1; s <= PARCOM().nsite; ++s) {
    bool coupled = false;
    for (int k = kC20; k <= kC44; ++k) coupled = coupled || std::fabs(PARCOM().fparm(k, s)) > kZero;
    if (!coupled || PARCOM().iparm(kJmx, s) <= 0) continue;
    log_line(" *** Site " + fmt::I(s, 1) + ": C20..C44 with JMX > 0 give the probe-cage (SRLS) " +
             "model; LET JMX = 0 for the frozen-cage (MOMD) limit ***");
  }
}

void XPACK(double* x, int n) {
  for (int i = 1; i <= n; ++i) {
    const int j = std::max(PARCOM().ixst(i), 1);
    switch (PARCOM().ixpr(i)) {
      case interp::kLb:
        x[i - 1] = EXPDAT().slb(j);
        break;
      case interp::kB0:
        x[i - 1] = EXPDAT().sb0(j);
        break;
      case interp::kPhase:
        x[i - 1] = EXPDAT().sphs(j);
        break;
      case interp::kPsi:
        x[i - 1] = EXPDAT().spsi(j);
        break;
      default:
        x[i - 1] = PARCOM().fparm(PARCOM().ixpr(i), j);
        break;
    }
  }
}

double WTDRES(const double* fvec, int /*m*/, int nspc, const int* ixsp, const int* npts,
              const double* rmsn) {
  double sum = 0.0;
  for (int k = 1; k <= nspc; ++k)
    for (int r = ixsp[k - 1]; r < ixsp[k - 1] + npts[k - 1]; ++r) {
      const double v = fvec[r - 1] / rmsn[k - 1];
      sum += v * v;
    }
  return sum;
}

}  // namespace fit
