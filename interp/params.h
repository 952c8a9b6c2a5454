// The parameter table: name lookup (IPFIND, ISFIND), the scope of a parameter (SPCPAR,
// PTYPE, IXLIM) and reading and writing values (GETPRM, SETPRM, SETIPR). Writing a site
// parameter marks the stored tridiagonal matrices of that site as needing recalculation.
//
// Parameter codes: 1..54 floating parameter k (parnam order), 101..129 integer parameter
// k - 100 (iprnam order), -4..-18 spherical aliases (alias1), -104..-118 axial aliases
// (alias2), 0 no parameter. The storage slot of any code is |code mod 100|.
#pragma once
#include <string>
#include <string_view>

#include "interp/records.h"
#include "kernel/slots.h"

namespace interp {

// Codes of the parameters the interpreter handles by name.
enum ParCode : int {
  kPhase = kernel::slot::kPhase,
  kGib0 = kernel::slot::kGib0,
  kGib2 = kernel::slot::kGib2,
  kWxx = kernel::slot::kWxx,
  kGxx = kernel::slot::kGxx,
  kAxx = kernel::slot::kAxx,
  kRx = kernel::slot::kRx,
  kDx = kernel::slot::kDx,
  kPsi = kernel::slot::kPsi,
  kLb = kernel::slot::kLb,
  kBag = kernel::slot::kBag,
  kB0 = kernel::slot::kB0,
  kCgtol = kernel::slot::kCgtol,
  kShiftr = kernel::slot::kShiftr,
  kRange = kernel::slot::kRange,
  kIn2 = 100 + kernel::slot::kIn2,
  kIpdf = 100 + kernel::slot::kIpdf,
  kLemx = 100 + kernel::slot::kLemx,
  kNort = 100 + kernel::slot::kNort,
  kNstep = 100 + kernel::slot::kNstep,
  kNfield = 100 + kernel::slot::kNfield,
  kIderiv = 100 + kernel::slot::kIderiv,
};
// Integer parameter numbers (iparm rows) of the tensor forms and the basis selector.
constexpr int kIwform = kernel::slot::kIwform;  // forms of W, g, A, R, R0 are 21..25
constexpr int kIbasis = kernel::slot::kIbasis;

// Storage slot of a code: |code mod 100|.
constexpr int slot_of(int code) { return code % 100 < 0 ? -(code % 100) : code % 100; }

// Name lookup: the first table entry of which name(1..lth) is a prefix. Callers upper-case
// the token and pass at most 6 characters.
[[nodiscard]] int IPFIND(std::string_view name, int lth);
// Symbolic values: -b for data set or basis set b whose identifier begins with the name,
// 1..kNumModstr for the model and rule names of modstr, 0 for none.
[[nodiscard]] int ISFIND(std::string_view name, int lth);
// True for a per-spectrum parameter (PHASE, PSI, LB, B0, RANGE, 53, 54, NFIELD, IDERIV).
bool SPCPAR(int ncode);
// "spectra" or "sites  " (7 characters).
std::string_view PTYPE(int ncode);
// nser for a per-spectrum parameter, nsite otherwise.
int IXLIM(int ncode);
// The table name of a code (for an alias the alias name), blank padded to 6.
std::string_view code_name(int ncode);

// Value of floating parameter ncode for a site or spectrum (1..IXLIM); an illegal index
// prints a message and gives 0.
double GETPRM(int ncode, int index);
// Stores a floating value for one site/spectrum or, with index 0, for all of them. False,
// after its message, when the index is illegal or nothing could be stored.
bool SETPRM(int ncode, int index, double value);
// Stores an integer value for one site/spectrum or, with index 0, for all of them. False as
// SETPRM, and when the point count of a loaded spectrum was asked to change.
bool SETIPR(int ncode, int index, int value);
// LET of one value: the text of an integer, a symbolic value (model names, data and basis set
// identifiers) or a real (its log10 when take_log), stored with the tensor-form checks and
// warnings of LET. False, after its message, when the value is refused.
bool LETVAL(int code, int index, const std::string& value_text, bool take_log);

// Isotropic g value (gxx + gyy + gzz) / 3 of a site, whatever form its g tensor is held in.
double site_g0(int site);

// Marks the stored tridiagonal matrix of (site, spectrum) as needing recalculation.
void mark_modified(int site, int spectrum);

}  // namespace interp
