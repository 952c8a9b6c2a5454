/*
 * Runs the SEARCH command: one parameter is varied until the residual norm is lowest, and the best
 * value is stored back. SRCHC checks the name, the index and the options, lends entry 1 of the
 * variable list to the parameter, then calls MNBRAK and, if that finds a bracket, BRENT. Both
 * minimisers see the problem only through L1PFUN, which calls the fit's LFUN and keeps its
 * evaluation count and lowest point in SRCHCOM. A negative iflag from L1PFUN ends either
 * minimiser, and SRCHC reads SRCHCOM().limit to tell the MAXFUN limit from other stops. The final
 * norm passes through ITERAT().fnorm to statistics.
 */
#include "stats/srchc.h"

#include <cminpack.h>

#include <cmath>
#include <string>
#include <utility>

#include "fit/fitc.h"
#include "fit/lfun.h"
#include "fit/records.h"
#include "interp/commands.h"
#include "interp/params.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"
#include "stats/state.h"
#include "stats/statfun.h"

namespace stats {

SrchcomRecord& SRCHCOM() { return stats_state().SRCHCOM; }

namespace {

namespace fmt = kernel::fmt;
using fit::ITERAT;
using fit::LMCOM;
using interp::PARCOM;
using kernel::EXPDAT;
using kernel::STDIO;

constexpr double kGold = 1.618034;
// Largest extrapolation of MNBRAK, in multiples of the latest interval cx - bx.
constexpr double kGlimit = 100.0;
// Keeps the denominator of the parabolic step away from zero when the three points lie on a line.
constexpr double kTiny = 1.0e-20;
// Equals 2 - 1.618034, the golden section fraction of the larger part of the bracket.
constexpr double kCgold = 0.381966;
constexpr int kBrentIter = 100;
// The iflag value by which MNBRAK tells SRCHC that the bound was reached without a bracket.
constexpr int kStepBound = 24;
constexpr int kMaxFloatCode = 54;

// Magnitude of a with the sign of b; a zero b counts as positive, so the result is zero only when
// a is.
double sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// Goes to the console alone, so messages sent this way are missing from an open log.
void console(const std::string& s) { kernel::put_line(kernel::kTermOut, s); }
// To the console and, when a log file is open, to the log.
void both(const std::string& s) { kernel::report(s); }

std::string trimmed(std::string_view s) {
  const std::size_t e = s.find_last_not_of(' ');
  return std::string(e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1));
}

// Parses the SEARCH keywords; false when the command must end.
bool parse_options(std::string& line) {
  // Each value is stored as soon as it is read and stays in PARCOM for later searches, even if a
  // later keyword or check ends this command.
  for (;;) {
    std::string token;
    int lth = 0;
    interp::GETTKN(line, token, lth);
    if (lth == 0) return true;
    std::string key = token.substr(0, static_cast<std::size_t>(lth));
    interp::TOUPPR(key, lth);
    // Cutting and padding to 8 characters makes the comparison exact: neither the abbreviation XT
    // nor XTOLERANCE, cut to XTOLERAN, matches XTOL.
    key.resize(8, ' ');
    static const char* const kKeys[] = {"XTOL", "FTOL", "STEP", "BOUND", "MAXFUN", "SRANGE"};
    int which = -1;
    // The position in kKeys selects the case of the switch below, so the table, this count and the
    // cases must change together.
    for (int k = 0; k < 6; ++k)
      if (interp::pad(kKeys[k], 8) == key) which = k;
    if (which < 0) {
      console("*** Unrecognized SEARCH keyword: '" + trimmed(key) + "' ***");
      return false;
    }
    std::string value_token;
    int vl = 0;
    interp::GETTKN(line, value_token, vl);
    if (vl == 0) {
      console("*** No value given for '" + interp::pad(kKeys[which], 8) + "' ***");
      return false;
    }
    double v = 0.0;
    if (!interp::FTOKEN(value_token, vl, v)) {
      console("*** Numeric value expected: '" + value_token.substr(0, vl) + "' ***");
      // A value that is not a number drops only its own pair: STEP x FTOL 0.5 leaves the step as
      // it was and still sets FTOL.
      continue;
    }
    switch (which) {
      case 0:
        PARCOM().sxtol = v;
        break;
      case 1:
        PARCOM().sftol = v;
        break;
      case 2:
        PARCOM().sstep = v;
        break;
      case 3:
        PARCOM().sbound = v;
        break;
      case 4:
        // The fraction is cut and huge values are clamped, so 7.9 becomes 7 and 1e20 becomes
        // 2000000000. Values below 1 are stored too and refused later by SRCHC.
        PARCOM().smxfun = fit::count_value(v);
        break;
      // Reached by SRANGE alone, which is typed in percent: 20 is stored as 0.2 and 150 as 1.
      default:
        // The shift range of FIT, kept within the whole spectrum as FIT keeps it.
        PARCOM().srange = std::min(std::max(v / 100.0, 0.0), 1.0);
        break;
    }
  }
}

// The statistics block of the search's final point.
void statistics() {
  const int m = EXPDAT().ndatot;
  if (ITERAT().iwflag) {
    // At least 1, so the division below is defined even with as many variables as points. nprm
    // counts the variables of the fit, not the searched parameter: 128 points with one fit
    // variable give 127.
    const int dof = m - PARCOM().nprm > 0 ? m - PARCOM().nprm : 1;
    ITERAT().chisq = ITERAT().fnorm * ITERAT().fnorm;
    ITERAT().rdchsq = ITERAT().chisq / dof;
    // Q is calculated only in this branch; otherwise gofq keeps its earlier value.
    SRCHCOM().gofq = GAMMQ(dof / 2.0, ITERAT().chisq / 2.0);
  } else {
    ITERAT().chisq = fit::WTDRES(LMCOM().fvec.data(), m, EXPDAT().nspc, EXPDAT().ixsp.data(),
                                 EXPDAT().npts.data(), EXPDAT().rmsn.data());
    ITERAT().rdchsq = m > 0 ? ITERAT().chisq / m : 0.0;
  }
  // clang-format off
  const std::string block[4] = {
      fmt::X(10) + "Residual norm= " + fmt::G(ITERAT().fnorm, 13, 6),
      fmt::X(10) + "Chi-squared=" + fmt::G(ITERAT().chisq, 13, 6) + fmt::X(5) +
          "Reduced Chi-sq=" + fmt::G(ITERAT().rdchsq, 13, 6),
      fmt::X(10) + "Correlation = " + fmt::F(CORRL(), 8, 5) + fmt::X(5) +
          "Residual index =" + fmt::F(RESIDX(), 8, 5),
      ""};
  // clang-format on
  const int lu = STDIO().luout;
  for (const std::string& s : block) kernel::put_line(lu, s);
  // The Q line goes to luout only. When luout is the log, the console gets the block repeated
  // below without it.
  if (ITERAT().iwflag)
    kernel::put_line(
        lu, fmt::X(12) + "Goodness of fit from chi-squared (Q)=" + fmt::G(SRCHCOM().gofq, 13, 6));
  if (lu != kernel::kTermOut)
    for (const std::string& s : block) console(s);
}

}  // namespace

// After the exchange below, ax, bx and cx run downhill with fb <= fa, and the loop moves this
// triple on until fc rises above fb. The iflag test must follow each call of f at once, because
// the value returned with a negative iflag is no norm of that point.
void MNBRAK(double& ax, double& bx, double& cx, double& fa, double& fb, double& fc, Objective f,
            int& iflag, double bound) {
  // Kept because the exchange may move ax. For a rising f with ax = 1 and bx = 1.05 the points
  // change places, and a bound of 2 then puts xlim at 1 - 2 = -1.
  const double start = ax;
  fa = f(ax, iflag);
  if (iflag < 0) return;
  fb = f(bx, iflag);
  if (iflag < 0) return;
  if (fb > fa) {
    std::swap(ax, bx);
    std::swap(fa, fb);
  }
  // The bound lies |bound| from the starting value in the downhill direction.
  const double xlim = start + sign(std::fabs(bound), bx - ax);
  // Golden steps are cut at the bound: no trial point lies beyond it.
  const double downhill = bx >= ax ? 1.0 : -1.0;
  // (A first step already past the bound is left alone: the bracket must stay ordered.)
  auto within = [&](double u) {
    // bx is captured by reference, so the test uses its current value as the triple moves on.
    return (u - xlim) * downhill > 0.0 && (xlim - bx) * downhill > 0.0 ? xlim : u;
  };
  cx = within(bx + kGold * (bx - ax));
  fc = f(cx, iflag);
  if (iflag < 0) return;
  while (fc <= fb) {
    // True once cx is at or past the bound while f has still not risen; cx and fc then hold the
    // last point for the caller.
    if ((xlim - cx) * (cx - ax) <= 0.0) {
      iflag = kStepBound;
      return;
    }
    // r and q give the vertex u of the parabola through the three points. For (x-2)^2+1 with ax =
    // 0, bx = 0.05 and cx = 0.1309, u is 2.
    const double r = (bx - ax) * (fb - fc);
    const double q = (bx - cx) * (fb - fa);
    const double s = sign(std::max(std::fabs(q - r), kTiny), q - r);
    double u = bx - ((bx - cx) * q - (bx - ax) * r) / (2.0 * s);
    // In the same example this is 0.05 + 100 * 0.0809 = 8.14, and a bound of 5 from the start cuts
    // it to 5.
    double ulim = bx + kGlimit * (cx - bx);
    if ((xlim - ulim) * (ulim - ax) < 0.0) ulim = xlim;
    double fu = 0.0;
    if ((bx - u) * (u - cx) > 0.0) {
      // Parabolic point between bx and cx.
      fu = f(u, iflag);
      if (iflag < 0) return;
      if (fu < fc) {
        // fu is below both neighbours, so bx, u, cx is the bracket.
        ax = bx;
        fa = fb;
        bx = u;
        fb = fu;
        break;
      }
      if (fu > fb) {
        // f has risen again at u, so ax, bx, u is the bracket.
        cx = u;
        fc = fu;
        break;
      }
      // The parabola gave no bracket, so its value is dropped and a golden step beyond cx takes
      // its place.
      u = within(cx + kGold * (cx - bx));
      fu = f(u, iflag);
      if (iflag < 0) return;
    } else if ((cx - u) * (u - ulim) > 0.0) {
      // Parabolic point between cx and its limit.
      fu = f(u, iflag);
      if (iflag < 0) return;
      if (fu < fc) {
        // Still falling at u: the triple moves on once here and again at the end of the loop. In
        // the example u = 2 becomes cx, the golden step to 5.02 is cut to 5, and the bracket ends
        // as 0.1309, 2, 5.
        bx = cx;
        cx = u;
        u = within(cx + kGold * (cx - bx));
        fb = fc;
        fc = fu;
        fu = f(u, iflag);
        if (iflag < 0) return;
      }
    } else if ((u - ulim) * (ulim - cx) >= 0.0) {
      u = ulim;
      fu = f(u, iflag);
      if (iflag < 0) return;
    } else {
      // The vertex lies behind bx, where f is higher, so a golden step is taken instead.
      u = cx + kGold * (cx - bx);
      if ((ulim - cx) * (u - ulim) >= 0.0) u = ulim;
      fu = f(u, iflag);
      if (iflag < 0) return;
    }
    // Drops the oldest point; positions and values must move together, in this order, or a value
    // would be overwritten before it is passed on.
    ax = bx;
    bx = cx;
    cx = u;
    fa = fb;
    fb = fc;
    fc = fu;
  }
  iflag = 0;
}

// The minimum stays between a and b while x holds the lowest point so far, w the second lowest and
// v the earlier w. A parabola through these three proposes the next point, and a golden section
// step replaces it when it cannot be trusted to shrink the interval.
double BRENT(double ax, double bx, double cx, double fbx, Objective f, double tol, double ftol,
             double& xmin, int& iflag) {
  iflag = 1;
  double a = std::min(ax, cx), b = std::max(ax, cx);
  double x = bx, w = bx, v = bx;
  double fx = fbx, fw = fbx, fv = fbx;
  double d = 0.0, e = 0.0;
  const double tol1 = tol, tol2 = 2.0 * tol;
  int iter = 1;
  for (; iter <= kBrentIter; ++iter) {
    const double xm = 0.5 * (a + b);
    // Equivalent to both ends lying within 2 * tol of x.
    if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) break;
    bool golden = true;
    // e is the step before last; it starts at 0, so the first pass takes a golden step.
    if (std::fabs(e) > tol1) {
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      const double etemp = e;
      e = d;
      // The parabolic step must fall inside (a, b) and be shorter than half the step before last,
      // which prevents endless small or cycling steps.
      if (!(std::fabs(p) >= std::fabs(0.5 * q * etemp) || p <= q * (a - x) || p >= q * (b - x))) {
        d = p / q;
        const double u = x + d;
        // Too close to an end, the step becomes tol1 towards the middle.
        if (u - a < tol2 || b - u < tol2) d = sign(tol1, xm - x);
        golden = false;
      }
    }
    if (golden) {
      // Steps into the larger part. With a = 0, x = 1, b = 3 the middle is 1.5, so e = 2, d =
      // 0.764 and the next point is 1.764.
      e = x >= xm ? a - x : b - x;
      d = kCgold * e;
    }
    // Points closer to x than tol1 are not tried, since their values would hardly differ from fx.
    const double u = std::fabs(d) >= tol1 ? x + d : x + sign(tol1, d);
    const double fu = f(u, iflag);
    // The stopped evaluation is discarded; x and fx still hold the best completed point.
    if (iflag < 0) break;
    if (fu <= fx) {
      if (u >= x)
        a = x;
      else
        b = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      // x, w and v all start at bx, so the equality tests let a new point replace such a copy even
      // if its value is higher.
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
    // Compares the two lowest values; an ftol of zero or less never ends the loop here.
    if (std::fabs(fx - fw) < ftol) break;
  }
  // Only a loop that ran out gets here with iter at 101; the best point is still returned.
  if (iter > kBrentIter) kernel::pause("Brent exceed maximum iterations.");
  xmin = x;
  return fx;
}

double L1PFUN(double x, int& iflag) {
  // Golden steps from a huge STEP overflow to infinity; such a point cannot be calculated.
  if (!std::isfinite(x)) {
    console("*** Trial value is not a finite number: search stopped ***");
    // Tested before the count, so such a point uses up no evaluation.
    iflag = -1;
    return ITERAT().fnorm;
  }
  // With MAXFUN 3 the first three calls calculate and the fourth sets limit, which tells SRCHC why
  // the search stopped.
  if (SRCHCOM().nfev >= PARCOM().smxfun) {
    SRCHCOM().limit = true;
    iflag = -1;
    return ITERAT().fnorm;
  }
  SRCHCOM().nfev += 1;
  ITERAT().iter += 1;
  const int m = EXPDAT().ndatot;
  double xv[1] = {x};
  fit::LFUN(m, 1, xv, LMCOM().fvec.data(), LMCOM().fjac.data(), fit::kLdFjac, iflag);
  // A failed calculation stops the minimiser; there is no norm to report for it.
  if (iflag < 0) return ITERAT().fnorm;
  const double f = m > 0 ? enorm(m, LMCOM().fvec.data()) : 0.0;
  // The first evaluation sets the low point whatever its norm; later ones must be strictly lower.
  if (SRCHCOM().nfev == 1 || f < SRCHCOM().flow) {
    SRCHCOM().xlow = x;
    SRCHCOM().flow = f;
  }
  // A norm cannot be negative, so the fbest of 0 set for the bracketing keeps this branch closed
  // and the shift reference fixed during that phase.
  if (f < SRCHCOM().fbest) {
    // The shift found at the better point becomes the reference of the next evaluations.
    SRCHCOM().fbest = f;
    for (int k = 1; k <= EXPDAT().nspc; ++k) {
      EXPDAT().tshft(k) += EXPDAT().shft(k);
      EXPDAT().shft(k) = 0.0;
    }
  }
  ITERAT().fnorm = f;
  // Calls LFUN with a flag of 0 for the progress report. The separate variable keeps iflag of the
  // minimiser unchanged.
  int report = 0;
  fit::LFUN(m, 1, xv, LMCOM().fvec.data(), LMCOM().fjac.data(), fit::kLdFjac, report);
  return ITERAT().fnorm;
}

void SRCHC(std::string& line) {
  std::string token;
  int lth = 0;
  interp::GETTKN(line, token, lth);
  if (lth == 0) {
    console("*** Variable name expected ***");
    return;
  }
  interp::TOUPPR(token, lth);
  int code = interp::IPFIND(token, std::min(lth, 6));
  const std::string typed = token.substr(0, static_cast<std::size_t>(lth));
  if (code == 0 || code > kMaxFloatCode) {
    console("*** '" + typed + "' is not a variable parameter ***");
    return;
  }
  // Slots are compared, not codes, so different codes for the same stored value are refused alike.
  if (PARCOM().iser != 0 && interp::slot_of(code) == interp::slot_of(PARCOM().iser)) {
    console("*** " + typed + " is series parameter: cannot be searched ***");
    return;
  }

  int index = interp::INDTKN(line);
  // Index 0 stands for all sites at once.
  if (index == -1) index = 0;
  // Only the sites (or spectra) in use can be searched.
  if (index < 0 || index > interp::IXLIM(code)) {
    kernel::report(" *** Illegal index: " + fmt::I(index, 2) + " ***");
    return;
  }
  std::string name = trimmed(interp::code_name(code));
  if (index > 0) name += "(" + fmt::I(index, 1) + ")";
  name = interp::pad(name, 9);
  const std::string shown = trimmed(name);

  if (index == 0) {
    // One trial value replaces the value of every site, so they must agree before the search.
    for (int s = 2; s <= interp::IXLIM(code); ++s) {
      if (interp::GETPRM(code, s) != interp::GETPRM(code, 1)) {
        both("*** " + shown + " is not the same for all currently defined sites ***");
        return;
      }
    }
    const int runs = PARCOM().nsite == 1 ? 1 : (interp::SPCPAR(code) ? 4 : 3);
    int lu = kernel::kTermOut;
    for (int i = 1; i <= runs; ++i)
      if (!interp::TCHECK(code, i, name, lu)) return;
  } else {
    int lu = kernel::kTermOut;
    if (!interp::TCHECK(code, index, name, lu)) return;
  }
  // The checks above take the code as found by name; from here on its slot is read, searched and
  // written.
  code = interp::slot_of(code);

  if (!parse_options(line)) return;
  if (EXPDAT().nspc < 1 || EXPDAT().ndatot < 1) {
    console("*** No experimental data: nothing to search ***");
    return;
  }
  if (!fit::series_covers_data()) return;
  if (PARCOM().sstep == 0.0) {
    console("*** SEARCH STEP must not be zero ***");
    return;
  }
  if (PARCOM().smxfun < 1) {
    console("*** SEARCH MAXFUN must be at least 1 ***");
    return;
  }

  double ax = interp::GETPRM(code, index > 0 ? index : 1);
  double bx = ax + PARCOM().sstep;
  // A step lost against a huge value gives a bracket of one point that never widens.
  if (bx == ax) {
    console("*** SEARCH STEP is too small for the value of " + shown + " ***");
    return;
  }

  // Borrow variable 1 for the searched parameter.
  const std::string saved_tag = PARCOM().tag(1);
  // The exchange puts the searched parameter into entry 1 and parks the old entry in isparm and
  // isrsit until the end. Every path from here on must reach the restoring code, so no early
  // return may be added.
  PARCOM().isparm = code;
  PARCOM().isrsit = index;
  std::swap(PARCOM().ixpr(1), PARCOM().isparm);
  std::swap(PARCOM().ixst(1), PARCOM().isrsit);
  PARCOM().tag(1) = name;
  interp::CATCHC(STDIO().hltfit);
  STDIO().warn = 1;
  fit::CAGNTC();

  both("");
  both("  Bracketing the minimum in " + shown);

  int iflag = 1;
  // nfev runs on through both phases, so MAXFUN limits bracketing and Brent together.
  SRCHCOM().fbest = 0.0;
  SRCHCOM().nfev = 0;
  SRCHCOM().limit = false;
  ITERAT().iter = 0;
  double cx = 0.0, fa = 0.0, fb = 0.0, fc = 0.0;
  MNBRAK(ax, bx, cx, fa, fb, fc, L1PFUN, iflag, PARCOM().sbound);
  bool stats_block = true;
  // The limit ends the search at the lowest point evaluated, with or without a bracket.
  const auto limit_reached = [&](const char* during, double xbest) {
    both("*** Search stopped after MAXFUN = " + std::to_string(PARCOM().smxfun) +
         " function evaluations" + during + " ***");
    both("Best point is " + name + "= " + fmt::F(xbest, 9, 5));
    both("");
  };
  if (iflag < 0 && SRCHCOM().limit) {
    limit_reached(" during bracketing of minimum", SRCHCOM().xlow);
    // The lowest evaluated point is used, since MNBRAK may stop halfway through moving its points.
    interp::SETPRM(code, index, SRCHCOM().xlow);
    ITERAT().fnorm = SRCHCOM().flow;
    stats_block = false;
  } else if (iflag < 0) {
    // Failed calculations and trial values that are not finite end here too. The parameter is not
    // reset: BAG searched with STEP 1e308 keeps 1e308.
    console("*** Terminated by user during bracketing of minimum ***");
    stats_block = false;
  } else if (iflag == kStepBound) {
    console("*** Minimum is at step bound ***");
    console("  " + shown + "=" + fmt::F(cx, 9, 5));
    console("");
    interp::SETPRM(code, index, cx);
    ITERAT().fnorm = fc;
  } else {
    both("");
    both("  Minimum is between " + fmt::F(ax, 9, 5) + " and " + fmt::F(cx, 9, 5));
    both("");
    iflag = 1;
    // From here on only norms below that of the middle bracket point move the shift reference.
    SRCHCOM().fbest = fb;
    // Restarts the progress numbering for the second phase, while nfev is left alone.
    ITERAT().iter = 0;
    double xmin = bx;
    const double fmin = BRENT(ax, bx, cx, fb, L1PFUN, PARCOM().sxtol, PARCOM().sftol, xmin, iflag);
    if (iflag < 0 && SRCHCOM().limit) {
      limit_reached("", xmin);
    } else if (iflag < 0) {
      both("*** Terminated by user ***");
      both("Best point is " + name + "= " + fmt::F(xmin, 9, 5));
      both("");
    } else {
      both("");
      both("  Minimum found at " + name + "= " + fmt::G(xmin, 12, 6));
      both("");
    }
    // L1PFUN left the norm of the last trial here, which need not be the lowest; chi-squared of a
    // weighted fit is the square of this value.
    ITERAT().fnorm = fmin;
    interp::SETPRM(code, index, xmin);
  }
  if (stats_block) statistics();

  // Give variable 1 back.
  PARCOM().tag(1) = saved_tag;
  // The same exchange as before returns the old entry 1.
  std::swap(PARCOM().ixpr(1), PARCOM().isparm);
  std::swap(PARCOM().ixst(1), PARCOM().isrsit);
  // Pairs with CATCHC above and must run however the search ended.
  interp::UNCATCHC(STDIO().hltfit);
}

}  // namespace stats
