// The residual function of every fit and single calculation: installs the variable
// parameters, computes every site's spectrum for every spectrum of the series (recomputing
// only the tridiagonal matrices that changed), fits the field shift and the site scale
// factors exactly, and returns the noise-weighted residuals; on request the forward-
// difference Jacobian with its scale columns, the progress line and the per-iteration files.
#pragma once
#include <cstdint>

#include "fit/lmkivo.h"

namespace fit {

// LFUN(m, n, x, fvec, fjac, ldfjac, iflag), the engine's user function. iflag: 1 residuals,
// 2 Jacobian (fvec untouched), 4 its scale columns only (secant Jacobians), 0 progress report, 3
// install x, -3 trace line "T" then install; set to -1 on a fatal calculation error.
void LFUN(int m, int n, double* x, double* fvec, double* fjac, int ldfjac, int& iflag);

// Copies the values of spectrum isp (1..4) into the parameters of site isite (1..3): line
// width, phase, tilt, field, sweep, point count, derivative order, the series value and the
// truncation of an assigned pruned basis; repairs a missing B0 and negative Gaussian widths.
void SETSPC(int isite, int isp);

// One site, several spectra: the series shares one scale factor. Warns when a spectrum's own
// least-squares scale of the last evaluation differs from the shared one by more than
// kScaleDisagree of its standard errors (from the spectrum's noise), as spectra loaded in
// different units (each normalised to its maximum) do.
constexpr double kScaleDisagree = 5.0;
void SCLCHK();

// The probe-cage (SRLS) model is what C20..C44 mean while JMX > 0: one notice per site that
// uses them so, naming the frozen-cage (MOMD) limit.
void CAGNTC();

// x(i) <- current value of variable parameter i, i = 1..n.
void XPACK(double* x, int n);

// Sum over spectra k = 1..nspc of sum over their rows of (fvec / rmsn(k))^2.
double WTDRES(const double* fvec, int m, int nspc, const int* ixsp, const int* npts,
              const double* rmsn);

// Dimension of the full basis of a site given by its parameters fprm(1..54), iprm(1..29)
// in table order, as the calculation generates it (after the parameter check). Loads the
// site into the kernel's working record.
int basis_dimension(const double* fprm, const int32_t* iprm);

// Number of Jacobian columns of the current problem: nprm plus one scale column per site
// (two or three sites) or per loaded spectrum (one site).
int jacobian_columns();

// The scale columns whose factors every residual evaluation re-fits, as set by the latest
// Jacobian: one direction per automatically scaled site (two or three sites), or one direction
// adding all scale columns of the single site, whose factor is shared by every spectrum. Sites
// held by SCALE, or whose factor is zero, are left out. In the iterations that shift the
// spectra, also the field derivative of each shifted spectrum's calculated total (its shift is
// re-fitted too). The FIT driver hands it to the engine.
LmScaleDirections& LFUN_SCALE_DIRS();  // of the active session (fit/state.h)

// Counts of the spectrum calculations made by LFUN since the last reset, for tests and
// reports: full recalculations (code 111) and spectra from stored matrices (code 0).
struct LfunCounts {
  long full = 0;
  long spectrum_only = 0;
  long outside = 0;  // evaluations at a point outside a variable's MINIMUM or MAXIMUM
};
LfunCounts& LFUN_COUNTS();

}  // namespace fit
