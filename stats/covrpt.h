// The report that ends every successful fit: the correlation matrix of the fitted columns,
// each parameter and scale factor with its uncertainty at the chosen confidence level, the
// confidence bounds used, and the order parameters of every site with an orienting potential.
// The uncertainties use chi-squared statistics for weighted residuals (unit variance) and
// Student-t / Fisher-F statistics with the variance estimated from the residual norm
// otherwise.
#pragma once
#include "kernel/array1.h"

namespace stats {

constexpr int kMxCol = 13;  // columns of the report: variable parameters plus scale columns

// Order parameters <D20>, <D22>, <D40>, <D42>, <D44> of each site, ordprm(n, site); rewritten
// by every report for the sites that have a potential.
kernel::Array2<double, 5, 3>& ORDPRM();  // of the active session (stats/state.h)

// Correlation coefficients of the last report, (row, column), upper triangle. A cell whose
// variances multiply to zero holds 0.
kernel::Array2<double, kMxCol, kMxCol>& CORMAT();

// COVRPT(lu): writes the report of the current fit to stream lu only. The first call after a
// new Jacobian turns the factor in fjac into the covariance matrix (rank tolerance XTOL^2)
// and computes the bounds at the current confidence level; later calls reuse both. Labels
// and values of the scale columns go to x(nprm+1 ..), uncertainties to sigprm.
void COVRPT(int lu);

// True when the factor of a fit is available for a report: a Jacobian of 1..13 columns was
// formed for the current variable list. Otherwise *why gets a one-line message.
[[nodiscard]] bool report_available(const char** why = nullptr);

// The CORRELATION command: the report on the console, or a message when no fit has formed a
// Jacobian for the current variables.
void CORRELATION(int lu);

}  // namespace stats
