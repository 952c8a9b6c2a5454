// CONVERGE: finds, for the current parameters of every site, the truncation of the basis
// (and for a MOMD site the number of director orientations) at which the spectrum no longer
// changes by more than a tolerance, and sets it. And the check of FIT CHECK: the final
// spectra recomputed once with a larger basis and compared with the noise of the data.
#pragma once
#include <string>

namespace fit {

// Default tolerance of CONVERGE, in per cent of the spectrum's peak.
constexpr double kConvergeTolerance = 0.1;

// CONVERGE [tolerance]: for each site (spectrum 1 of the series) raises lemx, lomx, kmx,
// mmx, ipnmx, then jmx and nmx of a site with cage functions and nort of a MOMD site (its
// intervals halved at each step), one at a time from the current values, each until one more
// step changes the spectrum by less than half the tolerance; then lowers each, in the same
// order, as far as the spectrum stays within half the tolerance of the largest one. So the
// chosen basis is within the tolerance of the converged spectrum when the last step of each
// value bounds the error left. Changes are the largest difference in per cent of the peak.
// Prints the table of tries (values, dimension, change, CPU time) and sets the chosen values.
// A site with a pruned basis assigned is left alone.
void CONVC(std::string& line);

// After a fit: recomputes every site's spectra at the fitted parameters with the basis and
// with a basis one step larger in every truncation, and warns when the fitted total of a
// spectrum moves by more than the noise of its data. Returns false after a warning.
bool check_basis();

}  // namespace fit
