// The text files through which a fit is inspected: the calculated spectrum beside the data
// (the .spc file of each data set) and the per-iteration snapshots of the site spectra
// ("kivofun.NNN"), of the Jacobian ("kivojac.NNN") and of the stored tridiagonal matrices
// ("kivotri.NNN"). A file that cannot be written is reported on the console; the fit goes on.
#pragma once
#include <string>

namespace fit {

// Name of a per-iteration file: root + "." + the iteration number with at least three digits
// (leading zeros); numbers above 999 widen the field.
std::string iteration_file(const std::string& root, int iter);

void WRFUN(int iter);
void WRJAC(int iter);
void WRTRDG(int iter);
// Writes the .spc file of every loaded spectrum; with `report`, names each file written on the
// log unit (and the console). Sets spcwrt when every file was written, and returns whether so.
bool WRSPC(bool report = false);

}  // namespace fit
