// The Levenberg-Marquardt engine of every fit: MINPACK's LMDER with an iteration limit,
// per-parameter scale hints, extra Jacobian columns for the linear scale factors (factored
// with the parameter columns but never pivoted ahead of them and never stepped), a counted
// forward-difference Jacobian, its own termination codes, a final call that installs the
// result, and its progress reported to an observer. Scale factors that the user function re-fits at
// every evaluation are projected out of the step model. ENORM and QRSOLV are MINPACK's, unchanged.
#pragma once
#include <functional>
#include <string>
#include <vector>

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

// What the engine reports to an observer. Pointers are to n values in parameter order and
// hold only during the call.
//
// The scaling, once, at the first Jacobian: its column norms, the scale diag taken from them,
// the scaled norm of x and the first trust region (factor times that norm).
struct LmScaling {
  int n = 0;
  const double* colnorm = nullptr;
  const double* diag = nullptr;
  double xnorm = 0.0;
  double delta = 0.0;
  double factor = 0.0;
};

// An iteration as it starts its trial steps, at the current point x with its residual norm.
// iter is ITERAT.iter; it repeats when a secant Jacobian's failed step is followed by a
// difference Jacobian at the same point. atbound is -1 / 1 per variable at its lower / upper
// bound, else 0.
struct LmIterate {
  int iter = 0;
  int n = 0;
  double fnorm = 0.0;
  const double* x = nullptr;
  const int* atbound = nullptr;
  bool secant = false;  // its Jacobian is a secant update
};

// A trial step of iteration iter: its damping par, the ratio of the actual to the predicted
// reduction, the factor tscale of the trust region's update (2 when it grew, 0.1 to 0.5 when
// it shrank, 1 when kept), the residual norm at x + step, and a marker: in the first
// iteration 's' when the step reached the trust region and '*' when the region was cut to the
// step; 'x' when a poor step cut the region to ten times its length; else blank. When
// accepted, x + step is the new point and the scale diag, the gradient grad (null when no
// trial of the iteration needed damping), minus the Gauss-Newton direction gnvec and the new
// trust region delta follow it.
struct LmTrial {
  int iter = 0;
  int trial = 0;  // 1-based within the iteration
  int n = 0;
  double par = 0.0;
  double ratio = 0.0;
  double tscale = 1.0;
  char marker = ' ';
  double fnorm = 0.0;
  const double* step = nullptr;
  bool accepted = false;
  const double* diag = nullptr;
  const double* grad = nullptr;
  const double* gnvec = nullptr;
  double delta = 0.0;
};

// Receives the engine's progress. Every method defaults to nothing.
class LmObserver {
 public:
  virtual ~LmObserver() = default;
  virtual void scaling(const LmScaling&) {}
  virtual void iteration(const LmIterate&) {}
  virtual void trial(const LmTrial&) {}
  virtual void secant_update(int /*iter*/) {}  // a Jacobian formed by the secant update
};

// The inputs of a run: MINPACK's tolerances and limits (defaults those of a FIT), the
// per-parameter scale hints, bounds, secant Jacobians, re-fitted directions and the observer.
// Null pointers stand for none.
//
// Scale hints (scale(j) > 0): diag(j) is the j-th column norm of the first Jacobian divided
// by scale(j), and it grows with later column norms the same way; scale(j) <= 0 keeps diag(j)
// at the first column norm. Without hints every scale(j) is 1 (MINPACK's own scaling).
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
// updates. A difference Jacobian is formed again when a trial step fails with an updated
// Jacobian, and before a convergence test may end the fit (so the final factor and the
// covariance come from difference columns).
//
// Re-fitted directions (dirs, read after every Jacobian): the scale factors along its
// directions are re-fitted by fcn itself: the steps are then computed from the parameter
// columns with those directions projected out, the model that the re-fitted residuals follow;
// fjac, qtf and the reports keep the factor of all njcol columns. Its shift directions are
// projected out too.
struct LmOptions {
  double ftol = 1.0e-4;
  double xtol = 1.0e-4;
  double gtol = 1.0e-6;
  int maxfev = 100;
  int maxitr = 10;
  double factor = 100.0;  // first trust region, relative to the scaled norm of x
  int nprint = 1;         // progress call (iflag 0) every nprint iterations; 0: none
  const double* scale = nullptr;
  const int* flag = nullptr;  // n bound flags
  const double* lower = nullptr;
  const double* upper = nullptr;
  bool broyden = false;
  const LmScaleDirections* dirs = nullptr;
  LmObserver* observer = nullptr;
};

// What a run reports: the termination code, the residual evaluations (nfev, n per difference
// Jacobian included) and difference Jacobians (njev), the Jacobians formed by secant updates,
// and per variable -1 / 1 when it ended at its lower / upper bound (else 0).
struct LmResult {
  int info = kLmBadInput;
  int nfev = 0;
  int njev = 0;
  int nsecant = 0;
  int atbound[kMxCol] = {};
};

// The arrays of a run, as in the engine's record (LMCOM): x(n), fvec(m), fjac(ldfjac, njcol),
// diag(n), gnvec(n), grad(n), ipvt and qtf (njcol), work arrays wa1..wa3 (njcol) and wa4(m).
// On return fjac holds R of the pivoted factor of the last Jacobian (ipvt its column order),
// qtf the first njcol entries of Q^T fvec, diag the scaling.
struct LmArrays {
  double* x = nullptr;
  double* fvec = nullptr;
  double* fjac = nullptr;
  int ldfjac = 0;
  double* diag = nullptr;
  double* qtf = nullptr;
  double* wa1 = nullptr;
  double* wa2 = nullptr;
  double* wa3 = nullptr;
  double* wa4 = nullptr;
  double* gnvec = nullptr;
  double* grad = nullptr;
  int* ipvt = nullptr;
};

// The arrays of the engine's record.
LmArrays lm_arrays(LmcomRecord& lm);

// Arrays of their own for an m-row problem of up to kMxCol columns (fjac's leading
// dimension m).
struct LmBuffers {
  std::vector<double> x, fvec, fjac, diag, qtf, wa1, wa2, wa3, wa4, gnvec, grad;
  std::vector<int> ipvt;
  explicit LmBuffers(int m);
  LmArrays arrays();
};

// Minimises the sum of squares of fcn's residuals over x(1..n). njcol >= n is the number of
// Jacobian columns that fcn fills (the parameter columns followed by the scale columns).
// Shares ITERAT.iter and ITERAT.fnorm with fcn.
LmResult LMKIVO(const LmFcn& fcn, int m, int n, int njcol, const LmArrays& a,
                const LmOptions& opts = LmOptions());

}  // namespace fit
