/*
 * Turns tail and cumulative probabilities into chi-squared, t and F values by root finding, and
 * measures how well a calculated spectrum follows its data. Each quantile function first stores
 * its parameters in the active session, because a RootFunction is a plain pointer taking one
 * argument; PCHI, ALPHAT and ALPHAF read them back at every trial point. The search widens a
 * starting interval with ZBRAC and hands it to ZBRENT. The trial functions rest on GAMMQ and
 * BETAI, which choose the expansion that converges quickly for their argument. CORRL and RESIDX
 * are separate and read the fit records row by row.
 */
#include "stats/statfun.h"

#include <cmath>

#include "fit/records.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"
#include "stats/state.h"

namespace stats {

ChicomRecord& CHICOM() { return stats_state().CHICOM; }
BcomRecord& BCOM() { return stats_state().BCOM; }

namespace {

constexpr int kItmax = 100;    // terms of the series and continued fractions
constexpr double kEps = 3e-7;  // their relative accuracy
// Replaces a vanishing denominator in GCF, so that its reciprocal stays finite.
constexpr double kFpmin = 1e-30;
constexpr double kRootTol = 1e-6;
constexpr double kMachEps = 3e-8;  // Brent's machine-precision constant
constexpr int kNtry = 50;
constexpr double kFactor = 1.6;

// Brackets the root of f from [x1, x2] and refines it; an unbracketed root gives the end of
// the last interval where |f| was smaller, with a message.
double quantile(RootFunction f, double x1, double x2, const char* who) {
  bool ok;
  // x1 and x2 are changed in place, so on failure the comparison below sees the widened ends, not
  // the starting ones.
  ZBRAC(f, x1, x2, ok);
  if (ok) return ZBRENT(f, x1, x2, kRootTol);
  const double x = std::fabs(f(x1)) < std::fabs(f(x2)) ? x1 : x2;
  kernel::pause(std::string("root not bracketed in ") + who + ": using" + kernel::fmt::G(x, 14, 7));
  return x;
}

}  // namespace

double CHI(double p, int nu) {
  CHICOM().a = nu / 2.0;
  CHICOM().p = p;
  return quantile(PCHI, 1.0, 2.0, "chi");
}

double PCHI(double x) {
  // The distribution function is 0 below 0: no call of GAMMQ with a negative argument when the
  // bracket is widened downwards.
  if (x < 0.0) return CHICOM().p;
  // Falls from p at x = 0 towards p - 1. With nu = 2 it is exp(-x/2) - 1 + p, which for p = 0.95
  // is zero at x = 5.99.
  return GAMMQ(CHICOM().a, x / 2) - 1.0 + CHICOM().p;
}

double TS(double p, int nu) {
  BCOM().a = nu / 2.0;
  BCOM().b = 0.5;
  BCOM().p = p;
  return quantile(ALPHAT, 0.0, 1.0, "ts");
}

double ALPHAT(double t) {
  // Equals nu/(nu + t^2): nu = 10 and t = 2 give 5/(2 + 5). At t = 0 it is 1 and the result is p -
  // 0.5, so a sign change needs p below one half.
  const double x = BCOM().a / (0.5 * t * t + BCOM().a);
  return BCOM().p - 0.5 * BETAI(BCOM().a, BCOM().b, x);
}

double FS(double p, int nu1, int nu2) {
  BCOM().a = nu1 / 2.0;
  BCOM().b = nu2 / 2.0;
  BCOM().p = p;
  return quantile(ALPHAF, 0.0, 1.0, "fs");
}

double ALPHAF(double f) {
  const double x = BCOM().b / (BCOM().a * f + BCOM().b);
  return BETAI(BCOM().b, BCOM().a, x) - BCOM().p;
}

double BETAI(double a, double b, double x) {
  if (x < 0.0 || x > 1.0) kernel::pause("bad argument X in BETAI");
  double bt = 0.0;
  // The end points skip the logarithms of zero; with bt = 0 the returns below give exactly 0 at x
  // = 0 and 1 at x = 1.
  if (x != 0.0 && x != 1.0)
    bt = std::exp(GAMMLN(a + b) - GAMMLN(a) - GAMMLN(b) + a * std::log(x) + b * std::log(1.0 - x));
  // The fraction converges quickly only below this switch; above it I_x(a, b) = 1 - I_{1-x}(b, a)
  // is used. For a = b = 0.5 the switch is 1.5/3 = 0.5, and x = 0.5 itself takes the second form.
  if (x < (a + 1.0) / (a + b + 2.0)) return bt * BETACF(a, b, x) / a;
  return 1.0 - bt * BETACF(b, a, 1.0 - x) / b;
}

double BETACF(double a, double b, double x) {
  double am = 1.0, bm = 1.0, az = 1.0;
  const double qab = a + b, qap = a + 1.0, qam = a - 1.0;
  double bz = 1.0 - qab * x / qap;
  double aold = 0.0;
  for (int m = 1; m <= kItmax; ++m) {
    const double em = m, tem = em + em;
    // Each pass applies two steps of the recurrence, first the even coefficient and then the odd
    // one.
    double d = em * (b - em) * x / ((qam + tem) * (a + tem));
    const double ap = az + d * am;
    const double bp = bz + d * bm;
    d = -(a + em) * (qab + em) * x / ((a + tem) * (qap + tem));
    const double app = ap + d * az;
    const double bpp = bp + d * bz;
    aold = az;
    // Dividing by bpp keeps the recurrence from overflowing and makes az the current value of the
    // fraction, which can be compared directly with aold.
    am = ap / bpp;
    bm = bp / bpp;
    az = app / bpp;
    bz = 1.0;
    if (std::fabs(az - aold) < kEps * std::fabs(az)) return az;
  }
  kernel::put_line(kernel::kTermOut, "BETACF: ITMAX exceeded, final error was " +
                                         kernel::fmt::G(std::fabs((az - aold) / az), 11, 3));
  return az;
}

double GAMMQ(double a, double x) {
  if (x < 0.0 || a <= 0.0) kernel::pause("bad arguments in gammq");
  double g, gln;
  // For a = 1, x = 1.5 goes to the series and x = 2 to the fraction.
  if (x < a + 1.0) {
    GSER(g, a, x, gln);
    return 1.0 - g;
  }
  GCF(g, a, x, gln);
  return g;
}

void GSER(double& gamser, double a, double x, double& gln) {
  gln = GAMMLN(a);
  if (x <= 0.0) {
    if (x < 0.0) kernel::pause("x < 0 in gser");
    gamser = 0.0;
    return;
  }
  // Successive terms are 1/a, x/(a(a+1)), and so on. For a = 1, x = 1 they sum to e - 1, and the
  // factor exp(-1) at the end gives P = 0.632.
  double ap = a, del = 1.0 / a, sum = del;
  bool converged = false;
  for (int n = 1; n <= kItmax; ++n) {
    ap += 1.0;
    del *= x / ap;
    sum += del;
    if (std::fabs(del) < std::fabs(sum) * kEps) {
      converged = true;
      break;
    }
  }
  if (!converged) kernel::pause("a too large, ITMAX too small in gser");
  gamser = sum * std::exp(-x + a * std::log(x) - gln);
}

void GCF(double& gammcf, double a, double x, double& gln) {
  gln = GAMMLN(a);
  // Lentz's method: h is the running product of the ratios c * d. GAMMQ comes here only with x >=
  // a + 1, so the first b is at least 2.
  double b = x + 1.0 - a, c = 1.0 / kFpmin, d = 1.0 / b, h = d;
  bool converged = false;
  for (int i = 1; i <= kItmax; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < kFpmin) d = kFpmin;
    c = b + an / c;
    if (std::fabs(c) < kFpmin) c = kFpmin;
    d = 1.0 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < kEps) {
      converged = true;
      break;
    }
  }
  if (!converged) kernel::pause("a too large, ITMAX too small in gcf");
  gammcf = std::exp(-x + a * std::log(x) - gln) * h;
}

double GAMMLN(double x) {
  static const double cof[6] = {76.18009172947146,  -86.50532032941678,   24.01409824083091,
                                -1.231739572450155, 0.001208650973866179, -5.395239384953e-6};
  double y = x;
  const double tmp = (x + 0.5) * std::log(x + 5.5) - (x + 5.5);
  double ser = 1.000000000190015;
  for (double c : cof) {
    y += 1.0;
    ser += c / y;
  }
  // Dividing by x steps from Gamma(x + 1) back to Gamma(x). Staying in logarithms lets callers
  // combine gamma functions too large for a double before taking the exponential.
  return tmp + std::log(2.5066282746310005 * ser / x);
}

void ZBRAC(RootFunction f, double& x1, double& x2, bool& ok) {
  if (x1 == x2) kernel::pause("you have to guess an initial range in zbrac");
  double f1 = f(x1), f2 = f(x2);
  ok = true;
  for (int j = 1; j <= kNtry; ++j) {
    // The test is strict: a root exactly on an end does not count as a bracket.
    if (f1 * f2 < 0.0) return;
    if (std::fabs(f1) < std::fabs(f2)) {
      // Starting from [1, 2], the lower end moves to 1 - 1.6 = -0.6, which is how CHI reaches
      // roots below 1.
      x1 += kFactor * (x1 - x2);
      f1 = f(x1);
    } else {
      x2 += kFactor * (x2 - x1);
      f2 = f(x2);
    }
  }
  ok = false;
}

double ZBRENT(RootFunction f, double x1, double x2, double tol) {
  double a = x1, b = x2, c = x2, d = 0.0, e = 0.0;
  double fa = f(a), fb = f(b);
  if ((fa > 0.0 && fb > 0.0) || (fa < 0.0 && fb < 0.0))
    kernel::pause("root must be bracketed for zbrent");
  double fc = fb;
  for (int iter = 1; iter <= kItmax; ++iter) {
    // b is the best estimate, a the previous one, and c must lie across the root from b. Starting
    // with fc = fb forces this reset on the first pass.
    if ((fb > 0.0 && fc > 0.0) || (fb < 0.0 && fc < 0.0)) {
      c = a;
      fc = fa;
      e = d = b - a;
    }
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    // The first term keeps the tolerance above rounding error even for tol = 0.
    const double tol1 = 2.0 * kMachEps * std::fabs(b) + 0.5 * tol;
    const double xm = 0.5 * (c - b);
    if (std::fabs(xm) <= tol1 || fb == 0.0) return b;
    if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
      const double s = fb / fa;
      double p, q;
      // Two distinct points allow only a secant step; three allow inverse quadratic interpolation.
      if (a == c) {
        p = 2.0 * xm * s;
        q = 1.0 - s;
      } else {
        q = fa / fc;
        const double r = fb / fc;
        p = s * (2.0 * xm * q * (q - r) - (b - a) * (r - 1.0));
        q = (q - 1.0) * (r - 1.0) * (s - 1.0);
      }
      if (p > 0.0) q = -q;
      p = std::fabs(p);
      const double min1 = 3.0 * xm * q - std::fabs(tol1 * q);
      const double min2 = std::fabs(e * q);
      // Interpolation is accepted only if it stays within about three quarters of the way to c and
      // is shorter than half the step before last; otherwise the interval is bisected.
      if (2.0 * p < (min1 < min2 ? min1 : min2)) {
        e = d;
        d = p / q;
      } else {
        d = xm;
        e = d;
      }
    } else {
      d = xm;
      e = d;
    }
    a = b;
    fa = fb;
    // Moves at least tol1 towards c, so tiny steps cannot stall the search.
    b += std::fabs(d) > tol1 ? d : std::copysign(tol1, xm);
    fb = f(b);
  }
  kernel::pause("zbrent exceeding maximum iterations");
  return b;
}

namespace {

// Visits every row of every loaded spectrum with its data value and calculated value.
template <class Visit>
void each_row(Visit visit) {
  const kernel::ExpdatRecord& e = kernel::EXPDAT();
  const bool weighted = fit::ITERAT().iwflag != 0;
  for (int k = 1; k <= e.nspc; ++k) {
    const double w = weighted ? e.rmsn(k) : 1.0;
    for (int r = e.ixsp(k); r < e.ixsp(k) + e.npts(k); ++r) {
      const double d = e.data(r);
      visit(d, d - w * fit::LMCOM().fvec(r));
    }
  }
}

}  // namespace

double CORRL() {
  // The means divide by this count, so it must equal the number of rows each_row visits.
  const int m = kernel::EXPDAT().ndatot;
  if (m <= 0) return 0.0;
  double sd = 0.0, sc = 0.0;
  each_row([&](double d, double c) {
    sd += d;
    sc += c;
  });
  const double dbar = sd / m, cbar = sc / m;
  double sdd = 0.0, scc = 0.0, sdc = 0.0;
  each_row([&](double d, double c) {
    sdd += (d - dbar) * (d - dbar);
    scc += (c - cbar) * (c - cbar);
    sdc += (d - dbar) * (c - cbar);
  });
  const double den = std::sqrt(sdd * scc);
  // The comparison is also false for a NaN denominator, which therefore gives 0.
  return den > 0.0 ? sdc / den : 0.0;
}

double RESIDX() {
  double num = 0.0, den = 0.0;
  each_row([&](double d, double c) {
    num += std::fabs(d - c);
    den += std::fabs(d);
  });
  if (den > 0.0) return num / den;
  return num > 0.0 ? 1.0 : 0.0;
}

}  // namespace stats
