// Readers of the two-file formats that cw-EPR spectrometers write: the descriptor + binary
// pair (.DSC text header, .DTA values; the BES3T format) and the older parameter + binary
// pair (.par text header, .spc values; the ESP format, big-endian 32-bit integers, or
// little-endian 32-bit floats when the header has a "DOS Format" line). Only a real 1-D field
// sweep is accepted; anything else is refused with a message that says what was found.
//
// The readers return the field axis in the file's unit together with the factor that turns it
// into gauss, the microwave frequency and the modulation amplitude when the header carries
// them; GETDAT applies the unit and the usual baseline, spline and normalisation steps.
#pragma once
#include <string>
#include <string_view>

#include "kernel/array1.h"

namespace data {

// Header values of the last spectrometer file read (0 when the file does not carry them).
struct SpecHeader {
  double freq = 0.0;    // microwave frequency, GHz
  double modamp = 0.0;  // peak-to-peak field-modulation amplitude, gauss
  double gauss = 1.0;   // gauss per unit of the field axis (1 for G, 10 for mT)
  std::string unit;     // the field unit as the file names it ("G", "mT")
};

// Format numbers of GETDAT beside 0 ASCII and 1 GENPLOT.
constexpr int kFormDsc = 2;  // .DSC / .DTA
constexpr int kFormPar = 3;  // .par / .spc

// Format a file name selects by its extension: kFormDsc for .DSC/.DTA, kFormPar for .par, and
// for .spc when the .par beside it exists; -1 for any other name.
int spectrometer_format(std::string_view fname);

// The file of the pair with extension ext (".DTA", ".par", ...), in the case of the name's own
// extension, or the other case when only that one exists.
std::string companion(std::string_view fname, std::string_view ext);

// Reads the pair named by fname (either file of it). Fields x(1..) and values y(1..), n points;
// values beyond nmax are counted but not stored. Returns 0, or 1 after writing the reason,
// naming the file, to stream lu; x, y, n and h are then left as they were.
[[nodiscard]] int GETDSC(std::string_view fname, kernel::View1<double> x, kernel::View1<double> y,
                         int& n, SpecHeader& h, int nmax, int lu);
[[nodiscard]] int GETPAR(std::string_view fname, kernel::View1<double> x, kernel::View1<double> y,
                         int& n, SpecHeader& h, int nmax, int lu);

}  // namespace data
