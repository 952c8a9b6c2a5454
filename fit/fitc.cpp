/*
 * Carries out the FIT command, from its keyword line to the reports, spectra files and figures.
 * FITC turns the words of the line into settings in the shared records and then calls FITL, which
 * opens the trace, fills the variable vector and chooses between one plain evaluation of LFUN and
 * a least-squares run through LMKIVO. Both paths leave their outcome in LMCOM and ITERAT, where
 * the later steps look to decide whether to check the basis, write spectra or plot. Most settings
 * stay in those records, so they carry over to the next FIT unless something resets them.
 * Statistics and covariance output come partly from optional hooks, which are tested before they
 * are called.
 */
#include "fit/fitc.h"

#include <cminpack.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "fit/convc.h"
#include "fit/lfun.h"
#include "fit/lmkivo.h"
#include "fit/lmtrace.h"
#include "fit/records.h"
#include "fit/wrfiles.h"
#include "interp/commands.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/outfile.h"
#include "kernel/stdio.h"

namespace fit {

namespace {

// Returns the CPU time since the previous call, not since program start, because each call moves
// the static mark. Callers therefore call it once and drop the result just before the work, then
// call it again just after.
double process_seconds() {
  static std::clock_t last = 0;
  const std::clock_t now = std::clock();
  const double d = static_cast<double>(now - last) / CLOCKS_PER_SEC;
  last = now;
  return d;
}

}  // namespace

// The clock is a replaceable pointer so that a caller can install one returning 0.0, as the tests
// do, and get the same printed times on every run.
double (*cpu_seconds)() = process_seconds;

namespace {

namespace fmt = kernel::fmt;
using interp::PARCOM;
using kernel::EXPDAT;
using kernel::STDIO;

// The keywords in the order they are tested.
enum Key {
  kFtol,
  kGtol,
  kXtol,
  kBound,
  kMaxfun,
  kMaxitr,
  kShift,
  kSrange,
  kTraceKey,
  kJacobi,
  kNoshift,
  kNeg,
  kNoneg,
  kTridiag,
  kIterates,
  kWrite,
  kWeighted,
  kUnweighted,
  kCtol,
  kBroyden,
  kNobroyden,
  kCheck,
  kNocheck,
  kPlot,
  // Must stay last: it gives the number of keywords and the size of the name table.
  kKeywords
};
// Indexed by Key, so the two lists must change together and in the same order; a name out of place
// would set another keyword's option.
const char* const kKeyword[kKeywords] = {
    "FTOL",     "GTOL",       "XTOL",    "BOUND",   "MAXFUN",    "MAXITR",  "SHIFT",    "SRANGE",
    "TRACE",    "JACOBI",     "NOSHIFT", "NEG",     "NONEG",     "TRIDIAG", "ITERATES", "WRITE",
    "WEIGHTED", "UNWEIGHTED", "CTOL",    "BROYDEN", "NOBROYDEN", "CHECK",   "NOCHECK",  "PLOT"};

// The first 8 characters of s, blank padded: keywords are whole words on 8 characters.
std::string first8(std::string_view s) {
  // Longer keywords match on their first eight characters: UNWEIGHTED is compared as UNWEIGHT. The
  // padding below rules out abbreviations, since BROY with four blanks differs from BROYDEN with
  // one.
  std::string t(s.substr(0, 8));
  t.resize(8, ' ');
  return t;
}

void console(const std::string& s) { kernel::put_line(kernel::kTermOut, s); }

// To the log unit and, when a log file is open, to the console.
void both(const std::string& s) { kernel::report(s); }

bool log_open() { return STDIO().luout != kernel::kTermOut; }
// lutrc is 0 with tracing off, 1 once TRACE has asked for it, and kTrace after FITL has opened the
// file, so this is true only in the last state.
bool tracing() { return STDIO().lutrc == kernel::kTrace; }

// The trace file of the current log name (root + ".trc").
std::string trace_name() {
  // The root length is held to 0 to 30 before the cast; a negative length would otherwise become a
  // huge unsigned count and take the whole name.
  return interp::KIVONAM().trname.substr(
      0, static_cast<std::size_t>(std::max(0, std::min(interp::KIVONAM().lthfil, 30))));
}

int total_points() { return EXPDAT().ndatot; }

// For fits with iwflag 0, where the squared residual norm is not used as chi-squared: WTDRES gets
// the residuals with the start, length and noise of each spectrum.
double chisq_unweighted(int m) {
  return WTDRES(LMCOM().fvec.data(), m, EXPDAT().nspc, EXPDAT().ixsp.data(), EXPDAT().npts.data(),
                EXPDAT().rmsn.data());
}

// The statistics block, one line per entry.
std::vector<std::string> statistics_block() {
  // Reads ITERAT as it stands, so fnorm, chisq and rdchsq must be set before the call.
  std::vector<std::string> l;
  l.push_back(fmt::X(10) + "Residual norm= " + fmt::G(ITERAT().fnorm, 13, 6));
  l.push_back(fmt::X(10) + "Chi-squared=" + fmt::G(ITERAT().chisq, 13, 6) + fmt::X(2) +
              "Reduced Chi-sq=" + fmt::G(ITERAT().rdchsq, 13, 6));
  // Needs both hooks, because the two numbers share one line.
  if (FIT_HOOKS().corrl && FIT_HOOKS().residx)
    l.push_back(fmt::X(10) + "Correlation= " + fmt::F(FIT_HOOKS().corrl(), 8, 5) + fmt::X(7) +
                "Residual index=" + fmt::F(FIT_HOOKS().residx(), 8, 5));
  l.push_back("");
  return l;
}

std::string evaluation_line(int nfev, double secs) {
  return fmt::X(12) + fmt::I(nfev, 4) + " function evals (CPU time: " + fmt::F(secs, 9, 3) +
         " sec)";
}

// Evaluates the m residuals once at the current variables, without changing any of them, and
// reports the statistics if data are loaded.
void single_calculation(int m) {
  const int n = PARCOM().nprm;
  int iflag = 1;
  (void)cpu_seconds();
  LFUN(m, n, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  const double secs = cpu_seconds();
  LMCOM().fitdon = 1;
  // Set before the error test, so that a failed evaluation replaces it with kLmHalted; FITL and
  // FITC then write and plot nothing.
  LMCOM().info = kLmSingleCalc;
  if (iflag < 0) {
    // A fatal calculation error has been reported; the spectra are incomplete.
    LMCOM().info = kLmHalted;
    return;
  }
  if (PARCOM().tdgflg) WRTRDG(0);
  // Without data there is nothing to compare with, so the statistics are left alone.
  if (EXPDAT().nspc < 1) {
    both("");
    return;
  }
  // Moves the shift just found into the running total and clears it, so that it is not added
  // twice: a total of 0.2 and a new shift of 0.05 become 0.25 and 0.
  for (int k = 1; k <= EXPDAT().nspc; ++k) {
    EXPDAT().tshft(k) += EXPDAT().shft(k);
    EXPDAT().shft(k) = 0.0;
  }
  ITERAT().fnorm = m > 0 ? enorm(m, LMCOM().fvec.data()) : 0.0;
  ITERAT().chisq = ITERAT().iwflag ? ITERAT().fnorm * ITERAT().fnorm : chisq_unweighted(m);
  // Divides by m alone, since no parameter was adjusted; m of zero gives 0 instead of a division
  // by zero.
  ITERAT().rdchsq = m > 0 ? ITERAT().chisq / m : 0.0;
  both("");
  both("");
  both(fmt::X(10) + "Single calculation: CPU time= " + fmt::F(secs, 9, 3) + " sec");
  for (const std::string& s : statistics_block()) both(s);
}

// Fits the variables to m residuals: checks the column count, gathers the options, runs LMKIVO,
// copies its result into LMCOM and prints the report.
void run_fit(int m) {
  const int n = PARCOM().nprm;
  LMCOM().nprint = 1;
  PARCOM().njcol = jacobian_columns();
  // Tested before LMKIVO runs, because the Jacobian storage has a fixed number of columns.
  if (PARCOM().njcol > kMxCol) {
    // The Jacobian holds 13 columns: the variables plus one scale column per site (two or
    // three sites) or per spectrum (one site).
    both("*** Too many fit columns:" + fmt::I(n, 3) + " parameters plus" +
         fmt::I(PARCOM().njcol - n, 2) + " scale factors exceed" + fmt::I(kMxCol, 3) + " ***");
    return;
  }
  // These arrays count from 0 while the records count from 1. The options hold only pointers to
  // them, so they must live until LMKIVO returns.
  double scale[kMxVar];
  std::string tags[kMxVar];
  for (int i = 1; i <= n; ++i) {
    scale[i - 1] = PARCOM().prscl(i);
    tags[i - 1] = PARCOM().tag(i);
  }
  LmOptions opts;
  int flags[kMxVar];
  double lower[kMxVar], upper[kMxVar];
  for (int i = 1; i <= n; ++i) {
    flags[i - 1] = PARCOM().ibnd(i);
    lower[i - 1] = PARCOM().prmin(i);
    upper[i - 1] = PARCOM().prmax(i);
    const double x = LMCOM().x(i);
    // Bit 1 of the flag means a lower bound and bit 2 an upper one, so 3 means both. A value
    // exactly on its bound is not outside, and this loop only prints the notice, leaving x as it
    // is.
    if (((flags[i - 1] & 1) && x < lower[i - 1]) || ((flags[i - 1] & 2) && x > upper[i - 1]))
      both("*** " + std::string(interp::word(PARCOM().tag(i))) +
           " starts outside its bounds: moved to the nearest one ***");
  }
  opts.ftol = LMCOM().ftol;
  opts.xtol = LMCOM().xtol;
  opts.gtol = LMCOM().gtol;
  opts.maxfev = LMCOM().maxfev;
  opts.maxitr = LMCOM().maxitr;
  opts.factor = LMCOM().factor;
  opts.nprint = LMCOM().nprint;
  opts.scale = scale;
  opts.flag = flags;
  opts.lower = lower;
  opts.upper = upper;
  opts.broyden = LMCOM().broydn != 0;
  opts.dirs = &LFUN_SCALE_DIRS();
  // The trace of the iterations, when the FIT trace stream is open.
  LmTrace trace(tags);
  if (tracing() && kernel::stream_is_open(kernel::kTrace)) opts.observer = &trace;
  (void)cpu_seconds();
  const LmResult res = LMKIVO(LFUN, m, n, PARCOM().njcol, lm_arrays(LMCOM()), opts);
  const double secs = cpu_seconds();
  LMCOM().info = res.info;
  LMCOM().nfev = res.nfev;
  LMCOM().njev = res.njev;
  LMCOM().fitdon = 1;
  LMCOM().nsecnt = res.nsecant;
  // Clears the entries beyond n too, so that marks from an earlier fit with more variables do not
  // remain.
  for (int i = 1; i <= kMxCol; ++i) LMCOM().atbnd(i) = i <= n ? res.atbound[i - 1] : 0;
  // Only codes 1 to 3 count as convergence; FITL relies on this flag for the basis check and for
  // writing spectra.
  fitok() = LMCOM().info >= 1 && LMCOM().info <= 3;
  const std::string text = lm_text(LMCOM().info);
  if (!fitok()) {
    const std::string fail = fmt::X(2) + "MINPACK could not find a solution: " + text;
    both("");
    both(fail);
    both(evaluation_line(LMCOM().nfev, secs));
    if (tracing()) {
      kernel::put_line(kernel::kTrace, "");
      kernel::put_line(kernel::kTrace, fail);
    }
    return;
  }
  ITERAT().fnorm = enorm(m, LMCOM().fvec.data());
  if (ITERAT().iwflag) {
    ITERAT().chisq = ITERAT().fnorm * ITERAT().fnorm;
    // Weighted residuals are divided by the degrees of freedom: 128 points and 2 parameters give
    // chisq / 126. With no more points than parameters the plain chi-squared is kept.
    ITERAT().rdchsq = m > n ? ITERAT().chisq / (m - n) : ITERAT().chisq;
  } else {
    ITERAT().chisq = chisq_unweighted(m);
    ITERAT().rdchsq = ITERAT().chisq / m;
  }
  std::vector<std::string> body = {
      "", fmt::X(9) + "MINPACK completed: " + text,
      fmt::X(12) + fmt::I(n, 2) + " parameters;" + fmt::I(m, 5) + " data points",
      evaluation_line(LMCOM().nfev, secs)};
  if (LMCOM().broydn)
    body.push_back(fmt::X(12) + fmt::I(LMCOM().njev, 4) + " difference and" +
                   fmt::I(LMCOM().nsecnt, 4) + " secant Jacobians");
  for (const std::string& s : statistics_block()) body.push_back(s);
  for (int i = 1; i <= n; ++i)
    if (LMCOM().atbnd(i) != 0)
      body.push_back(fmt::X(10) + "*** " + std::string(interp::word(PARCOM().tag(i))) +
                     " ended at its " + (LMCOM().atbnd(i) < 0 ? "MINIMUM" : "MAXIMUM") +
                     ": its uncertainty is not reliable ***");
  const std::vector<std::string> rule = {"", fmt::X(2) + std::string(70, '-'), ""};
  // The ruled report goes to the output unit; the console (when a log is open) and the trace get
  // the body without the rules, which is why both() is not used.
  const int lu = STDIO().luout;
  for (const std::string& s : rule) kernel::put_line(lu, s);
  for (const std::string& s : body) kernel::put_line(lu, s);
  for (const std::string& s : rule) kernel::put_line(lu, s);
  if (log_open())
    for (const std::string& s : body) console(s);
  if (tracing())
    for (const std::string& s : body) kernel::put_line(kernel::kTrace, s);
  if (FIT_HOOKS().covrpt) {
    FIT_HOOKS().covrpt(lu);
    if (log_open()) FIT_HOOKS().covrpt(kernel::kTermOut);
  }
}

}  // namespace

// Truncates towards zero and limits the size before the cast, since converting a double outside
// the int range is undefined: 30.9 gives 30 and 1e12 gives 2000000000.
int count_value(double v) {
  const double t = std::trunc(v);
  return t > 2.0e9 ? 2000000000 : (t < -2.0e9 ? -2000000000 : static_cast<int>(t));
}

void FITC(std::string& line) {
  // Cleared on each command, so WRITE holds for one FIT only.
  PARCOM().wrtflg = 0;
  bool plot = false;
  std::string plot_root;
  for (;;) {
    std::string token;
    int lth = 0;
    interp::GETTKN(line, token, lth);
    if (lth == 0) break;
    interp::TOUPPR(token, lth);
    const std::string word = first8(std::string_view(token).substr(0, lth));
    int key = -1;
    for (int k = 0; k < kKeywords && key < 0; ++k)
      if (word == first8(kKeyword[k])) key = k;
    // An error leaves before FITL, but settings already read stay: MAXITR 5 followed by an unknown
    // word stores 5 and runs no fit.
    if (key < 0) {
      console("*** Unrecognized FIT keyword: '" + token.substr(0, std::min(lth, 8)) + "' ***");
      return;
    }
    switch (key) {
      case kFtol:
      case kGtol:
      case kXtol:
      case kBound:
      case kMaxfun:
      case kMaxitr:
      case kShift:
      case kSrange:
      case kCtol: {
        std::string value;
        int vl = 0;
        interp::GETTKN(line, value, vl);
        double v = 0.0;
        if (vl == 0) {
          // SHIFT is the one keyword here whose number is optional; without it nshift becomes 0.
          if (key == kShift) {
            PARCOM().nshift = 0;
            break;
          }
          console(std::string("*** No value given for '") + kKeyword[key] + "' ***");
          return;
        }
        if (!interp::FTOKEN(value, vl, v)) {
          if (key == kShift) {
            PARCOM().nshift = 0;
            // The word after SHIFT was not a number, so it goes back on the line to be read as the
            // next keyword, as in SHIFT WRITE.
            interp::UNGETT(value, vl, line);
            break;
          }
          console("*** Numeric value expected: '" + value.substr(0, vl) + "' ***");
          return;
        }
        const auto ival = [&] { return count_value(v); };
        switch (key) {
          case kFtol:
            LMCOM().ftol = v;
            break;
          case kGtol:
            LMCOM().gtol = v;
            break;
          case kXtol:
            LMCOM().xtol = v;
            break;
          case kBound:
            LMCOM().factor = v;
            break;
          case kMaxfun:
            LMCOM().maxfev = ival();
            break;
          case kMaxitr:
            LMCOM().maxitr = ival();
            break;
          case kShift:
            PARCOM().nshift = ival();
            break;
          case kSrange:
            // Given in per cent and stored as a fraction from 0 to 1: 25 becomes 0.25 and 150
            // becomes 1.
            PARCOM().srange = std::max(0.0, std::min(v / 100.0, 1.0));
            break;
          default:
            PARCOM().ctol = v;
            break;
        }
        break;
      }
      case kTraceKey:
        // The trace file takes its name from the log file, so a log must be open first.
        if (!log_open()) {
          console("*** A log file must be opened before using TRACE ***");
          STDIO().lutrc = 0;
        } else if (STDIO().lutrc == 0) {
          STDIO().lutrc = 1;
        }
        break;
      case kJacobi:
        PARCOM().jacflg = 1;
        break;
      case kNoshift:
        PARCOM().nshift = -1;
        break;
      case kNeg:
        PARCOM().noneg = 0;
        break;
      case kNoneg:
        PARCOM().noneg = 1;
        break;
      case kTridiag:
        PARCOM().tdgflg = 1;
        break;
      case kIterates:
        PARCOM().itrflg = 1;
        break;
      case kWrite:
        PARCOM().wrtflg = 1;
        break;
      case kWeighted:
        ITERAT().iwflag = 1;
        break;
      case kUnweighted:
        ITERAT().iwflag = 0;
        break;
      case kBroyden:
        LMCOM().broydn = 1;
        break;
      case kNobroyden:
        LMCOM().broydn = 0;
        break;
      case kCheck:
        LMCOM().chkbas = 1;
        break;
      case kNocheck:
        LMCOM().chkbas = 0;
        break;
      case kPlot: {
        // PLOT [name]: the figures after the fit; a following FIT keyword is no name.
        plot = true;
        std::string value;
        int vl = 0;
        interp::GETTKN(line, value, vl);
        if (vl == 0) break;
        // The test uses an upper-case copy, so a plot name keeps the case it was typed in.
        std::string upper = value;
        interp::TOUPPR(upper, vl);
        const std::string w = first8(std::string_view(upper).substr(0, vl));
        bool keyword = false;
        for (int k = 0; k < kKeywords; ++k) keyword = keyword || w == first8(kKeyword[k]);
        if (keyword)
          interp::UNGETT(value, vl, line);
        else
          plot_root = value.substr(0, vl);
        break;
      }
      default:
        break;
    }
  }
  FITL();
  interp::plot_note_fit();
  if (plot && LMCOM().fitdon != 0 && LMCOM().info != kLmHalted)
    interp::plot_spectra(plot_root, false);
}

// Fewer data files than the series has spectra, or none at all, are accepted; two files for a
// series of one are refused.
bool series_covers_data() {
  // A SERIES command after DATA can leave more spectra loaded than the series has: those are
  // not calculated, and their rows would enter the residuals and statistics stale.
  if (EXPDAT().nspc <= PARCOM().nser) return true;
  both("*** " + fmt::I(EXPDAT().nspc, 1) + " data files loaded for a series of " +
       fmt::I(PARCOM().nser, 1) + " spectra: load the data again ***");
  return false;
}

// Runs one FIT with the settings in the records: trace, variables, calculation, checks, files,
// then clean-up. Nothing returns between CATCHC and UNCATCHC, so the two stay paired.
void FITL() {
  if (!series_covers_data()) return;
  // lutrc stays set after a traced fit, so the next FIT opens the file again without a new TRACE.
  if (STDIO().lutrc != 0) {
    const std::string name = trace_name();
    const int err = kernel::stream_open_output(kernel::kTrace, name);
    if (err == 0) {
      STDIO().lutrc = kernel::kTrace;
    } else {
      // No trace this time; the request stands for the next FIT.
      console("*** Error" + fmt::I(err, 3) + " opening file " + name + " ***");
      STDIO().lutrc = 1;
    }
  }
  interp::CATCHC(STDIO().hltfit);
  STDIO().warn = 1;
  CAGNTC();
  // Taken before the calculation and compared after it, to tell whether any spectrum was computed;
  // a fit refused for too many columns leaves the count unchanged and skips SCLCHK.
  const long evaluated = LFUN_COUNTS().full + LFUN_COUNTS().spectrum_only;
  // Must come before run_fit, which compares x with the bounds and starts from it.
  XPACK(LMCOM().x.data(), PARCOM().nprm);
  const int m = total_points();
  // With no iterations allowed, fewer than two evaluations, no variables or no data there is
  // nothing to fit; MAXITR 0 is thus the way to ask for one evaluation.
  const bool single =
      LMCOM().maxitr < 1 || LMCOM().maxfev < 2 || PARCOM().nprm < 1 || EXPDAT().nspc < 1;
  if (single) {
    single_calculation(m);
  } else {
    run_fit(m);
    if (fitok() && LMCOM().chkbas) (void)check_basis();
  }
  // The spectra of a fit are written when it succeeded or on request; a single calculation
  // writes them only on request, so that it does not replace the files of the last good fit.
  // Nothing is written after a calculation that stopped on an error.
  const bool want = PARCOM().wrtflg || (!single && fitok());
  if (LMCOM().info != kLmHalted && LFUN_COUNTS().full + LFUN_COUNTS().spectrum_only != evaluated)
    SCLCHK();
  if (LMCOM().info != kLmHalted && EXPDAT().spcwrt == 0 && want) WRSPC();
  if (FIT_HOOKS().sclstt) {
    FIT_HOOKS().sclstt(STDIO().luout);
    if (log_open()) FIT_HOOKS().sclstt(kernel::kTermOut);
  }
  if (tracing()) {
    const std::string name = trace_name();
    // The closing status is checked because buffered output may fail to reach the file only at
    // this point.
    if (const int err = kernel::stream_close_status(kernel::kTrace); err != 0)
      console("*** Error" + fmt::I(err, 3) + " writing file " + name + ": " +
              kernel::error_text(err) + " ***");
  }
  interp::UNCATCHC(STDIO().hltfit);
}

}  // namespace fit
