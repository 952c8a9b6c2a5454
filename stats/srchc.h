// SEARCH: minimises the residual norm of the current fit problem along one parameter, without
// Jacobians. Downhill steps from the current value bracket a minimum within a step bound
// (golden-ratio steps with parabolic extrapolation), then Brent's minimiser locates it. The
// residuals come from the fit's residual function, so shifting and scaling work as in a fit;
// the searched parameter borrows entry 1 of the variable list for the duration.
#pragma once
#include <string>

namespace stats {

// Objective of the one-dimensional minimisers: f(x, iflag); a negative iflag on return asks
// the minimiser to stop at once.
using Objective = double (*)(double x, int& iflag);

// State of the search owned by the statistics subsystem.
struct SrchcomRecord {
  double gofq = 0.0;   // goodness of fit from chi-squared (Q) of the last search
  double fbest = 0.0;  // best residual norm seen by L1PFUN (0 during the bracketing)
  // Evaluations of the running search against its MAXFUN, and the lowest point seen so far
  // (what the search leaves behind when the limit stops it).
  int nfev = 0;
  bool limit = false;
  double xlow = 0.0, flow = 0.0;
};
SrchcomRecord& SRCHCOM();  // of the active session (stats/state.h)

// SEARCH name [(index)] {keyword value}: keywords XTOL, FTOL, STEP, BOUND, MAXFUN, SRANGE.
void SRCHC(std::string& line);

// Brackets a minimum: in ax, bx (distinct) and bound; out ax, bx, cx with fa, fb, fc and
// fb <= fa, fb <= fc. iflag out: 0 bracketed, 24 the step bound (|bound| from the starting
// point ax, downhill) was reached (cx, fc the last point), negative: stopped by f.
void MNBRAK(double& ax, double& bx, double& cx, double& fa, double& fb, double& fc, Objective f,
            int& iflag, double bound);

// Minimum of f in the bracket (ax, bx, cx) with fbx = f(bx), to the absolute tolerance tol on
// x or a change below ftol of f; at most 100 iterations (then a console pause). xmin out;
// iflag out 1, or negative when f asked to stop.
double BRENT(double ax, double bx, double cx, double fbx, Objective f, double tol, double ftol,
             double& xmin, int& iflag);

// The residual norm with the searched parameter (variable 1) set to x; adopts the spectral
// shift of every improvement on the best norm and writes the progress report. Once SEARCH
// MAXFUN evaluations are done it calculates nothing more: it sets limit and asks to stop.
double L1PFUN(double x, int& iflag);

}  // namespace stats
