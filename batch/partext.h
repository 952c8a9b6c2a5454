// The readable text form of a parameter file: named values, one or more "NAME = value" pairs
// per line, '#' starting a comment. Physical parameters take the names (and tensor forms) of
// kivo; the parameter check of kivo converts them, and the derived reals of the file (drt ..
// d0pt, a0, g0, fgm, fam, d2psi, d2bed) are formed from its results exactly as kivo's matrix
// set-up forms its own, so a file written from a text and kivo given the same values compute
// with the same numbers. Tilted tensors go into fgm, fam and bed as far as real components can
// hold them; a text whose tilts leave complex components is refused.
#pragma once
#include <string>
#include <vector>

namespace batch {

// Parses the text and, when it holds no error, fills eprdat0, eprdat1 and cmax. Every
// problem (unknown name, bad number, value out of range, a fatal parameter-check code) is one
// line in `errors`; warnings of the parameter check (basis adjusted, ...) go to `notes`.
// Returns true when the records were filled.
[[nodiscard]] bool par_from_text(const std::string& text, std::vector<std::string>& errors,
                                 std::vector<std::string>& notes);

// The current records as text that par_from_text reads back to the same records (the derived
// and calculated values follow as comments, the values the programs wrote as plain entries).
std::string par_to_text();

}  // namespace batch
