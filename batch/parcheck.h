// The integrity check of a parameter file read by the batch programs. The file holds the
// physical values (g and A tensors, rates in 1/s, angles, field) and beside them the derived
// block that the matrix is built from (drt .. d0pt, osst, a0, g0, fgm, fam, d2psi, d2bed). The
// check forms the derived block again from the physical values, as the parameter tool forms it,
// and refuses a file whose derived block disagrees beyond round-off, or whose values are not
// physical or lie outside the ranges the basis and the matrix support. Settings that only a
// file written by hand can hold, and that give a spectrum that is not that of the parameters,
// are accepted with a warning.
#pragma once
#include <string>
#include <vector>

#include "batch/records.h"
#include "kernel/constants.h"

namespace batch {

// Electron gyromagnetic ratio per unit g: beta_e / hbar (cgs), as the matrix set-up uses it.
using kernel::kBetaE;
using kernel::kHbar;

// The derived block that the physical values of d give, into out (the other members of out are
// left as they are). fgm and fam are the untilted components of the principal values.
void derive_block(const EprDat0& d, EprDat0& out);

struct ParCheck {
  std::vector<std::string> refusals;  // why the file cannot be used (empty: it can)
  std::vector<std::string> warnings;  // accepted, but the spectrum is not that of the values
  bool ok() const { return refusals.empty(); }
};

// Checks eprdat0 and eprdat1 as read. have_dm: the file holds dm (the earlier layout does not).
// derived_used: the caller calculates from the derived block; a caller that does not (skelin)
// is only warned of a derived block that disagrees. When the file is accepted the derived values
// that the physical values determine are replaced by their re-derived values (they agree within
// round-off), so that the calculation follows the physical values alone; tensor components that are
// a rotation of the principal values (a tilted tensor, which the physical values cannot express)
// are kept as stored.
ParCheck check_par(bool have_dm = true, bool derived_used = true);

// Prints the verdict for the file prname with put(line): nothing for a sound file, else a blank
// line, each refusal, then each warning in a frame of asterisks. Returns verdict.ok().
template <class Put>
bool report_par_check(const ParCheck& verdict, const std::string& prname, Put put) {
  if (verdict.ok() && verdict.warnings.empty()) return true;
  put("");
  for (const std::string& r : verdict.refusals)
    put("          *** '" + prname + "' is refused: " + r + " ***");
  if (!verdict.ok())
    put("          *** List it with parva -l, correct it, and write it again with parva ***");
  for (const std::string& w : verdict.warnings) {
    put("  " + std::string(70, '*'));
    put("  *** WARNING: '" + prname + "': " + w + " ***");
    put("  " + std::string(70, '*'));
  }
  return verdict.ok();
}

}  // namespace batch
