// The Levenberg-Marquardt engine of every fit: MINPACK's LMDER with an iteration limit,
// per-parameter scale hints, extra Jacobian columns for the linear scale factors (factored
// with the parameter columns but never pivoted ahead of them and never stepped), a counted
// forward-difference Jacobian, its own termination codes, a final call that installs the
// result, and a trace file. Scale factors that the user function re-fits at every evaluation
// are projected out of the step model. ENORM and QRSOLV are MINPACK's, unchanged.
#pragma once
#include <functional>
#include <string>

#include "fit/records.h"
#include "kernel/array1.h"
#include "kernel/expdat.h"

namespace fit {

// Termination codes of the engine; the texts are the minerr table (index = code).
enum LmInfo {
  kLmBadInput = 0,
  kLmChisqConv = 1,
  kLmXConv = 2,
  kLmBothConv = 3,
  kLmGradConv = 4,
  kLmMaxFev = 5,
  kLmMaxItr = 6,
  kLmFtolSmall = 7,
  kLmXtolSmall = 8,
  kLmZeroJac = 9,
  kLmHalted = 10,
  kLmSingleCalc = 11,
};

// The 32-character termination text of code info (0..11), blank padded; blanks outside.
std::string lm_text(int info);

// User function: fcn(m, n, x, fvec, fjac, ldfjac, iflag). iflag 1: residuals at x into
// fvec; 2: Jacobian at x into fjac (column-major, leading dimension ldfjac); 0: progress
// report; 3: install x; -3: trace line "T", then install; 4 (secant Jacobians only): the
// scale columns n+1.. of fjac at x; the parameter columns hold the secant update, and fcn
// may replace those that cost it little by difference columns. Setting iflag < 0 stops the
// engine.
using LmFcn = std::function<void(int m, int n, double* x, double* fvec, double* fjac, int ldfjac,
                                 int& iflag)>;

// MINPACK machine constants: 1 machine precision, 2 smallest normalised, 3 largest double.
double DPMPAR(int i);

// Householder QR with column pivoting, as MINPACK's qrfac, except that pivoting is confined to
// columns 1..lipvt (lipvt is cut to n); later columns are factored in their given order.
// ipvt needs n entries (1-based column numbers) whenever pivot is set.
void QRFAC(int m, int n, double* a, int lda, bool pivot, int* ipvt, int lipvt, double* rdiag,
           double* acnorm, double* wa);

// MINPACK's lmpar, also returning gnvec (minus the Gauss-Newton direction, every call) and
// grad (the scaled gradient, only on calls that compute a nonzero parameter); both in
// parameter order. *grad_set is set to true on such calls.
void LMPAR(int n, double* r, int ldr, const int* ipvt, const double* diag, const double* qtb,
           double delta, double& par, double* x, double* sdiag, double* wa1, double* wa2,
           double* gnvec, double* grad, bool* grad_set = nullptr);

// The directions of the Jacobian's scale columns that the user function re-fits exactly at
// every evaluation. Direction g is the combination sum_c coef(c, g) * (scale column c) of the
// columns n+1..njcol; tol is the rank tolerance of that fit (a direction whose norm, after the
// ones before it are removed, is at most tol times the largest is not re-fitted).
// The user function may also re-fit the field shift of each spectrum: nsh directions of the
// residuals along the field, which are not Jacobian columns. Shift direction h is held in
// shift on the rows shrow(h)..shrow(h)+shlen(h)-1 of its spectrum and is zero elsewhere.
struct LmScaleDirections {
  int nd = 0;
  double tol = 0.001;
  kernel::Array2<double, kMxCol, kMxCol> coef;  // (scale column, direction)
  int nsh = 0;
  kernel::Array1<int, kernel::MXSPC> shrow, shlen;
  kernel::Array1<double, kMxPts> shift;
};

// What a fit adds to MINPACK's engine: bounds on the variables and secant Jacobians.
//
// Bounds (flag(j) bit 1: lower(j) holds, bit 2: upper(j) holds) are kept by a projected
// Levenberg-Marquardt step with an active set: the start is moved into the box; a variable
// at a bound whose gradient points out of the box has its Jacobian column left out of the
// step model (so it takes no step); a trial point outside the box is projected onto it, and
// when the model does not decrease along the projected step the step is cut back along its
// direction to the box instead. The sum of squares is never evaluated outside the box (the
// user function takes its difference steps into it too). The factor left for the covariance
// is that of the full Jacobian, including the columns left out of the last step model.
// Without any bound flag the iterates are those of the unbounded engine.
//
// Secant Jacobians (broyden): after the first difference Jacobian each accepted step updates
// the parameter columns by Broyden's rank-one formula (weighted by the engine's scaling), and
// the user function supplies the scale columns (iflag 4), and replaces the parameter columns
// that it can form cheaply by difference columns, which are then left out of the later
// updates. A difference Jacobian is formed
// again when a trial step fails with an updated Jacobian, and before a convergence test may
// end the fit (so the final factor and the covariance come from difference columns).
struct LmOptions {
  const int* flag = nullptr;  // n bound flags, or null for none
  const double* lower = nullptr;
  const double* upper = nullptr;
  bool broyden = false;
  // Results: Jacobians formed by secant updates, and per variable -1 / 1 when it ended at
  // its lower / upper bound (else 0).
  int nsecant = 0;
  int atbound[kMxCol] = {};
};

// Minimises the sum of squares of fcn's residuals over x(1..n). njcol >= n is the number of
// Jacobian columns that fcn fills (the parameter columns followed by the scale columns).
// Shares ITERAT.iter and ITERAT.fnorm with fcn. Work arrays wa1..wa3 need njcol entries,
// wa4 m; ipvt and qtf njcol; diag, scale, gnvec and grad n. When STDIO.lutrc is 7 a trace is
// written to that stream, with the parameter tags taken from tags (blank when null).
// When dirs is given (read after every Jacobian), the scale factors along its directions are
// re-fitted by fcn itself: the steps are then computed from the parameter columns with those
// directions projected out, the model that the re-fitted residuals follow; fjac, qtf and the
// reports keep the factor of all njcol columns. Its shift directions are projected out too.
void LMKIVO(const LmFcn& fcn, int m, int n, int njcol, double* x, double* fvec, double* fjac,
            int ldfjac, double ftol, double xtol, double gtol, int maxfev, int maxitr, double* diag,
            const double* scale, double factor, int nprint, int& info, int& nfev, int& njev,
            int* ipvt, double* qtf, double* gnvec, double* grad, double* wa1, double* wa2,
            double* wa3, double* wa4, const std::string* tags = nullptr,
            const LmScaleDirections* dirs = nullptr, LmOptions* opts = nullptr);

}  // namespace fit
