// Records of the fitting engine: the work record of the least-squares engine (LMCOM), the
// iteration record shared by the engine, the residual function and the reports (ITERAT), and
// the calculated site spectra with their scale factors (MSPCTR). Records of fixed capacity,
// as every record of kivo, kept in the active session (fit/state.h).
#pragma once
#include "kernel/array1.h"

namespace fit {

constexpr int kMxPts = 2048;  // data points of all spectra together (rows of fvec and fjac)
constexpr int kMxCol = 13;    // Jacobian columns: variable parameters plus scale columns
constexpr int kMxVar = 10;    // variable parameters
constexpr int kMxSite = 3;
constexpr int kMxSpc = 4;
constexpr int kLdFjac = kMxPts;

// Work record of the Levenberg-Marquardt engine and the FIT settings.
struct LmcomRecord {
  kernel::Array2<double, kMxPts, kMxCol> fjac;
  kernel::Array1<double, kMxPts> fvec;
  kernel::Array1<double, kMxCol> x;
  kernel::Array1<double, kMxCol> diag;
  kernel::Array1<double, kMxCol> qtf;
  kernel::Array1<double, kMxCol> wa1, wa2, wa3;
  kernel::Array1<double, kMxPts> wa4;
  kernel::Array1<double, kMxCol> gnvec;
  kernel::Array1<double, kMxCol> grad;
  kernel::Array1<int, kMxCol> ipvt;
  double ftol = 1.0e-4;
  double gtol = 1.0e-6;
  double xtol = 1.0e-4;
  double factor = 100.0;
  int nprint = 1;
  int maxfev = 100;
  int maxitr = 10;
  int info = 0;  // termination code of the last run (texts: kernel minerr table)
  int nfev = 0;
  int njev = 0;
  int fitdon = 0;  // 1 when results of a calculation are available
  // FIT BROYDEN / NOBROYDEN: secant updates of the Jacobian between difference Jacobians.
  int broydn = 0;
  int nsecnt = 0;  // Jacobians of the last fit formed by secant updates
  // FIT CHECK / NOCHECK: after a fit, the final spectrum once more with a larger basis.
  int chkbas = 0;
  // Per variable of the last fit: -1 / 1 when it ended at its MINIMUM / MAXIMUM, else 0.
  kernel::Array1<int, kMxCol> atbnd;
};
LmcomRecord& LMCOM();  // of the active session (fit/state.h)

// Iteration record: engine progress shared with the residual function, chi-squared of the
// last report and the confidence bounds of the covariance report.
struct IteratRecord {
  int iter = 0;        // current iteration of the engine, 1-based
  double fnorm = 0.0;  // Euclidean norm of fvec at the current point
  double chisq = 0.0;
  double rdchsq = 0.0;
  int iwflag = 1;  // residuals weighted by the noise of each spectrum
  int padj = 0;    // SETSPC had to adjust a parameter during the last evaluation
  int covok = 0;   // fjac already holds the covariance matrix of the current Jacobian
  // Covariance report (statistics subsystem).
  double conf = 0.6830000281333923;
  double tbound = 0.0, fbnd2 = 0.0, fbndn = 0.0;
  double dchi1 = 0.0, dchi2 = 0.0, dchin = 0.0;
};
IteratRecord& ITERAT();

// Calculated site spectra at every data point, the site scale factors per spectrum and the
// automatic-scaling flags.
struct MspctrRecord {
  kernel::Array2<double, kMxPts, kMxSite> spectr;  // (point, site), unscaled
  kernel::Array2<double, kMxPts, kMxSite> wspec;   // work area of drivers and shift/scale fits
  kernel::Array2<double, kMxSite, kMxSpc> sfac;    // (site, spectrum)
  kernel::Array1<int, kMxSite> scauto;             // 1 = fitted, 0 = held
  int scall = 1;                                   // every site 1..nsite has scauto = 1
  MspctrRecord();
};
MspctrRecord& MSPCTR();

// Which spectra hold the complete result of a calculation: kept by the residual function and
// read by WRITE, so that nothing is written from a calculation that failed or never ran. A
// result belongs to the rows and the data layout it was calculated for.
struct CalcStateRecord {
  kernel::Array1<int, kMxSpc> state;            // kCalcDone, kCalcFailed or kCalcNone
  kernel::Array1<int, kMxSpc> first, npts;      // rows of each result
  kernel::Array1<double, kMxSpc> fieldi, dfld;  // and its field axis
  int nspc = 0, ndatot = 0;                     // the data loaded when they were calculated
};
CalcStateRecord& CALCST();
constexpr int kCalcNone = 0;     // not calculated (or the points or the field have changed since)
constexpr int kCalcDone = 1;     // the last calculation completed
constexpr int kCalcFailed = -1;  // the last calculation stopped before it completed
// The state of spectrum k's result for the data and points as they are now.
int calc_state(int k);

// Start-up values of the three records (scale factors 1, automatic scaling, FIT defaults).
void fit_init();

}  // namespace fit
