// Distribution functions for the uncertainty report and SEARCH: quantiles of the chi-squared,
// Student-t and F distributions built from the regularised incomplete gamma and beta
// functions (series and continued fractions, Numerical Recipes ch. 6), a bracketing routine
// and Brent's root finder; and the goodness-of-fit measures of a fit (the correlation of data
// and calculated spectrum, the residual index). Numerical failures show a lower-case message
// through the console pause and the routine goes on with the values it has.
#pragma once
#include <string>

namespace stats {

// Parameters of the function whose root CHI seeks: a = nu/2 and the probability p.
struct ChicomRecord {
  double a = 0.0;
  double p = 0.0;
};
ChicomRecord& CHICOM();  // of the active session (stats/state.h)

// Parameters of the functions whose roots TS and FS seek.
struct BcomRecord {
  double a = 0.0;
  double b = 0.0;
  double p = 0.0;
};
BcomRecord& BCOM();

using RootFunction = double (*)(double);

// x with P(chi2_nu <= x) = p. When the root cannot be bracketed: a console message and the
// end of the last interval where the function came closest to zero.
double CHI(double p, int nu);
// Q(a, x/2) - 1 + p with a and p from CHICOM (P(chi2 <= x) is 0 for x < 0).
double PCHI(double x);
// t with P(T_nu > t) = p (one tail); unbracketed roots as in CHI.
double TS(double p, int nu);
// p - I_{nu/(nu+t^2)}(nu/2, 1/2)/2 with the parameters from BCOM.
double ALPHAT(double t);
// F with P(F_{nu1,nu2} > F) = p; unbracketed roots as in CHI.
double FS(double p, int nu1, int nu2);
// I_{nu2/(nu1 F + nu2)}(nu2/2, nu1/2) - p with the parameters from BCOM.
double ALPHAF(double f);

// Regularised incomplete beta function I_x(a, b) and its continued fraction.
double BETAI(double a, double b, double x);
double BETACF(double a, double b, double x);
// Regularised upper incomplete gamma function Q(a, x) = 1 - P(a, x).
double GAMMQ(double a, double x);
// P(a, x) by its series, and Q(a, x) by its continued fraction; gln = ln Gamma(a).
void GSER(double& gamser, double a, double x, double& gln);
void GCF(double& gammcf, double a, double x, double& gln);
// ln Gamma(x) for x > 0 (Lanczos series, gamma = 5, six terms).
double GAMMLN(double x);

// Expands [x1, x2] (at most 50 times by 1.6 of its width, at the end where f is smaller)
// until f changes sign; ok is false when it never did.
void ZBRAC(RootFunction f, double& x1, double& x2, bool& ok);
// A root of f in [x1, x2] to tolerance tol by Brent's method (at most 100 iterations).
double ZBRENT(RootFunction f, double x1, double x2, double tol);

// Linear correlation coefficient of the data and the calculated spectra of all loaded
// spectra, and the residual index sum|data - calc| / sum|data|. The calculated values are
// recovered from the residual vector: data - rmsn * fvec for weighted residuals, data - fvec
// for unweighted ones. A zero denominator gives 0 for CORRL (no variation to correlate) and,
// for RESIDX with all data zero, 0 for a zero residual and 1 otherwise.
double CORRL();
double RESIDX();

// CONFIDENCE level: sets the confidence level of the uncertainty report (0..1).
void CONFC(std::string& line);

}  // namespace stats
