// The spectrometer settings of each spectrum: FREQ (microwave frequency, from which B0 is
// derived through the g tensor) and MODAMP (field-modulation amplitude), and the check that a
// loaded field axis fits B0.
#include <algorithm>
#include <cmath>

#include "data/datac.h"
#include "interp/commands.h"
#include "interp/params.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace data {

namespace {

using kernel::EXPDAT;
namespace fmt = kernel::fmt;

// Parses "value [spectrum]" of FREQ and MODAMP. False after a message when the value is not a
// number of at least 0 or the spectrum is not 0..4; an empty line gives listing = true.
bool value_and_spectrum(std::string& line, const char* command, double& value, int& first,
                        int& last, bool& listing) {
  // A line with no token returns true with listing set and leaves value, first and last as the
  // caller initialised them.
  std::string token;
  int lth;
  interp::GETTKN(line, token, lth);
  listing = lth == 0;
  if (listing) return true;
  const std::string typed = token.substr(0, static_cast<std::size_t>(lth));
  // Writing !(value >= 0.0) instead of value < 0.0 also turns away NaN, which fails every
  // comparison; isfinite then stops infinity.
  if (!interp::FTOKEN(token, lth, value) || !(value >= 0.0) || !std::isfinite(value)) {
    kernel::report(std::string("*** ") + command + " needs a value of at least 0: '" + typed +
                   "' ***");
    return false;
  }
  interp::GETTKN(line, token, lth);
  int index = 0;
  if (lth != 0 && (!interp::ITOKEN(token, lth, index) || index < 0 || index > kernel::MXSPC)) {
    kernel::report(std::string("*** ") + command + ": spectrum number 0.." +
                   std::to_string(kernel::MXSPC) + " expected: '" +
                   token.substr(0, static_cast<std::size_t>(lth)) + "' ***");
    return false;
  }
  // Index 0, typed or left out, selects every spectrum: "9.5" gives 1..4, while "9.5 2" gives
  // first = last = 2.
  first = index == 0 ? 1 : index;
  last = index == 0 ? kernel::MXSPC : index;
  return true;
}

// Zero is the stored form of "off", so only an entry above zero counts as set.
bool none_set(const kernel::Array1<double, kernel::MXSPC>& v) {
  for (int i = 1; i <= kernel::MXSPC; ++i)
    if (v(i) > 0.0) return false;
  return true;
}

}  // namespace

// Overwrites the B0 of spectrum i from its stored frequency, so a B0 given directly is lost. An
// index out of range or a frequency that is off returns silently.
void apply_frequency(int i) {
  if (i < 1 || i > kernel::MXSPC || EXPDAT().sfreq(i) <= 0.0) return;
  // The g0 of site 1 serves every spectrum, whichever index is passed.
  const double g0 = interp::site_g0(1);
  const double b0 = kernel::b0_of_frequency(EXPDAT().sfreq(i), g0);
  // Leaving here keeps the old sb0; the frequency stays stored, so a later call can still derive
  // B0.
  if (b0 <= 0.0) {
    kernel::report("*** FREQ(" + fmt::I(i, 1) + "): B0 follows once g of site 1 is set ***");
    return;
  }
  EXPDAT().sb0(i) = b0;
  kernel::report("  FREQ(" + fmt::I(i, 1) + ") =" + fmt::F(EXPDAT().sfreq(i), 11, 6) +
                 " GHz: B0 =" + fmt::F(b0, 9, 2) + " G for g0 =" + fmt::F(g0, 9, 6));
}

// Only prints a hint and changes neither axis nor B0. Spectra that are not loaded, or have fewer
// than two points, are passed over.
void check_units(int i) {
  const auto& e = EXPDAT();
  if (i < 1 || i > e.nspc || e.npts(i) < 2) return;
  const double b0 = e.sb0(i);
  // The axis is evenly spaced, so 1024 points from 3300 in steps of 0.1 end at 3300 + 1023 * 0.1 =
  // 3402.3.
  const double lo = e.fieldi(i), hi = e.fieldi(i) + (e.npts(i) - 1) * e.dfld(i);
  if (b0 <= 0.0 || (b0 >= lo && b0 <= hi)) return;
  // B0 is compared with the middle of the axis: an axis of 330 to 350 with B0 = 3400 gives 3400 /
  // 340 = 10, which falls in the mT branch below.
  const double ratio = b0 / (0.5 * (lo + hi));
  const std::string where =
      "spectrum " + fmt::I(i, 1) + " (" + fmt::F(lo, 9, 2) + " to" + fmt::F(hi, 9, 2) + " G)";
  if (ratio > 5.0 && ratio < 20.0) {
    kernel::report(" *** The field axis of " + where + " lies a factor of ten below B0 =" +
                   fmt::F(b0, 9, 2) + " G: is it in mT (DATA name MT)? ***");
  } else if (ratio > 0.05 && ratio < 0.2) {
    kernel::report(" *** The field axis of " + where + " lies a factor of ten above B0 =" +
                   fmt::F(b0, 9, 2) + " G: is it in G (DATA name GAUSS)? ***");
  } else {
    kernel::report(" *** B0 =" + fmt::F(b0, 9, 2) + " G lies outside the field axis of " + where +
                   " ***");
  }
}

void FREQC(std::string& line) {
  double value = 0;
  int first = 1, last = 1;
  bool listing = false;
  if (!value_and_spectrum(line, "FREQ", value, first, last, listing)) return;
  if (listing) {
    interp::SPCSTT(kernel::kTermOut);
    if (none_set(EXPDAT().sfreq))
      kernel::put_line(kernel::kTermOut, "  No FREQ set: B0 is given directly");
    return;
  }
  for (int i = first; i <= last; ++i) {
    // The value is stored before apply_frequency, which reads it back from the record. Zero is
    // stored too and leaves sb0 as it was.
    EXPDAT().sfreq(i) = value;
    if (value > 0.0) {
      // The frequency is kept for all selected spectra, but B0 is derived only up to nser (at
      // least spectrum 1). It must precede check_units, which compares the axis with the new B0.
      if (i <= std::max(1, interp::PARCOM().nser)) apply_frequency(i);
      check_units(i);
    }
  }
  if (value == 0.0) kernel::report("  FREQ off: B0 is given directly");
}

void MODAMPC(std::string& line) {
  double value = 0;
  int first = 1, last = 1;
  bool listing = false;
  if (!value_and_spectrum(line, "MODAMP", value, first, last, listing)) return;
  if (listing) {
    interp::SPCSTT(kernel::kTermOut);
    if (none_set(EXPDAT().smod))
      kernel::put_line(kernel::kTermOut, "  No MODAMP set: calculated derivatives are plain");
    return;
  }
  for (int i = first; i <= last; ++i) EXPDAT().smod(i) = value;
  if (value > 0.0)
    kernel::report("  MODAMP =" + fmt::F(value, 8, 3) + " G peak to peak for " +
                   (first == last ? "spectrum" + fmt::I(first, 2) : std::string("all spectra")));
  else
    kernel::report("  MODAMP off: calculated derivatives are plain");
}

}  // namespace data
