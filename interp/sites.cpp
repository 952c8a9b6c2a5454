// Sites, series and basis assignment: SITES sets how many sites add up to each spectrum,
// SERIES how many spectra are fitted together and which parameter differs between them,
// ASSIGN which pruned basis set a (site, spectrum) pair is computed in. Each marks the stored
// tridiagonal matrices it affects for recalculation.
#include <string>

#include "interp/commands.h"
#include "interp/params.h"
#include "interp/tokenizer.h"
#include "kernel/basis.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace interp {

namespace fmt = kernel::fmt;
using kernel::EXPDAT;
using kernel::kTermOut;
using kernel::put_line;

namespace {

// The token must already be in upper case. At most its first 8 characters are compared, so
// "SPECTRUMS" still matches "SPECTRUM", while "SITES" is longer than "SITE" and fails. An empty
// token matches nothing.
bool keyword_prefix(std::string_view token, int lth, std::string_view keyword) {
  const std::size_t n = static_cast<std::size_t>(std::min(lth, 8));
  return n > 0 && n <= keyword.size() && keyword.substr(0, n) == token.substr(0, n);
}

}  // namespace

void SITEC(std::string& line) {
  std::string token;
  int lth, n;
  GETTKN(line, token, lth);
  // "SITES = n", as a PARMS file lists it, reads the same as "SITES n".
  if (lth == 1 && token[0] == '=') GETTKN(line, token, lth);
  if (lth == 0 || !ITOKEN(token, lth, n)) {
    put_line(kTermOut, "*** Expecting integer value ***");
    return;
  }
  if (n < 1 || n > MXSITE) {
    put_line(kTermOut, "*** Number of sites must be" + fmt::I(MXSITE, 2) + " or less ***");
    return;
  }
  if (n < PARCOM().nsite) {
    for (int s = n + 1; s <= PARCOM().nsite; ++s)
      for (int m = 1; m <= MXSPC; ++m) mark_modified(s, m);
    // Variables of the dropped sites go; per-spectrum variables name a spectrum, not a site.
    for (int j = 1; j <= PARCOM().nprm;) {
      if (PARCOM().ixst(j) > n && !SPCPAR(PARCOM().ixpr(j)))
        remove_variable(j);
      else
        ++j;
    }
  }
  PARCOM().nsite = n;
  if (n > 1 && PARCOM().nser > 1) {
    for (int m = 1; m <= PARCOM().nser; ++m) {
      if (EXPDAT().nrmlz(m) != 0) continue;
      put_line(kTermOut, "*** WARNING: spectrum " + fmt::I(m, 2) + " (" +
                             std::string(word(EXPDAT().dataid(m))) + ") not normalized ***");
    }
  }
}

void SERIES(std::string& line) {
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  if (lth == 0) {
    PARCOM().nser = 1;
    PARCOM().iser = 0;
    put_line(STDIO().luout, "*** SERIES reset to single spectrum ***");
    return;
  }
  lth = std::min(lth, 6);
  TOUPPR(token, lth);
  const int code = IPFIND(token, lth);
  if (code == 0 || code > kB0) {
    put_line(kTermOut, "*** '" + token.substr(0, lth) + "' is not a variable parameter ***");
    return;
  }
  // A rejected series leaves everything as it was, the per-spectrum values included.
  const int old_nser = PARCOM().nser, old_iser = PARCOM().iser;
  const auto old_serval = PARCOM().serval;
  const auto old_sb0 = EXPDAT().sb0, old_slb = EXPDAT().slb, old_spsi = EXPDAT().spsi,
             old_sphs = EXPDAT().sphs, old_sfreq = EXPDAT().sfreq;
  PARCOM().iser = code;
  PARCOM().nser = 0;
  bool first = true;
  for (;;) {
    GETTKN(line, token, lth);
    if (lth == 0) break;
    if (first && lth == 1 && token[0] == '=') {
      first = false;
      continue;
    }
    first = false;
    double v;
    if (!FTOKEN(token, lth, v)) {
      put_line(kTermOut, "*** Real value expected: '" + token.substr(0, lth) + "' ***");
      continue;
    }
    if (PARCOM().nser == MXSPC) {
      put_line(kTermOut, "*** SERIES may not have more than" + fmt::I(MXSPC, 2) +
                             " values: remainder ignored ***");
      break;
    }
    const int m = ++PARCOM().nser;
    PARCOM().serval(m) = v;
    const char* array = nullptr;
    switch (code) {
      case kB0:
        EXPDAT().sb0(m) = v;
        EXPDAT().sfreq(m) = 0.0;  // a series of B0 values replaces the field from FREQ
        array = "sb0";
        break;
      case kLb:
        EXPDAT().slb(m) = v;
        array = "slb";
        break;
      case kPsi:
        EXPDAT().spsi(m) = v;
        array = "spsi";
        break;
      case kPhase:
        EXPDAT().sphs(m) = v;
        array = "sphs";
        break;
      default:
        break;
    }
    if (array) put_line(kTermOut, fmt::list({array, v, code, m}));
  }
  auto restore = [&] {
    PARCOM().nser = old_nser;
    PARCOM().iser = old_iser;
    PARCOM().serval = old_serval;
    EXPDAT().sb0 = old_sb0;
    EXPDAT().slb = old_slb;
    EXPDAT().spsi = old_spsi;
    EXPDAT().sphs = old_sphs;
    EXPDAT().sfreq = old_sfreq;
  };
  if (PARCOM().nser < 2) {
    put_line(kTermOut, "*** SERIES must have at least 2 values ***");
    restore();
    return;
  }
  // A site parameter takes the series value in every site before each calculation; a tensor
  // component only in the form of its name, which the sites must hold (as for LET). A
  // variable of the fit cannot also take the values of the series.
  if (!SPCPAR(code)) {
    const std::string name(word(code_name(code)));
    bool varied = false;
    for (int s = 1; s <= MXSITE; ++s) varied = varied || PARCOM().ixx(slot_of(code), s) != 0;
    int lu = kTermOut;
    if (varied) {
      put_line(kTermOut, "*** '" + name + "' is being varied: FIX it to make it the series ***");
      restore();
      return;
    }
    if (!TCHECK(code, 0, name, lu)) {
      restore();
      return;
    }
  }
  for (int m = old_nser + 1; m <= PARCOM().nser; ++m) {
    EXPDAT().fieldi(m) = EXPDAT().fieldi(1);
    EXPDAT().dfld(m) = EXPDAT().dfld(1);
    EXPDAT().range(m) = EXPDAT().range(1);
    EXPDAT().npts(m) = EXPDAT().npts(1);
    EXPDAT().nft(m) = EXPDAT().nft(1);
    EXPDAT().ideriv(m) = EXPDAT().ideriv(1);
    if (INIT_HOOKS().spectrum_scale) INIT_HOOKS().spectrum_scale(m);
  }
  // The series values reach the sites before every calculation: no stored matrix of the
  // series can be trusted any more.
  for (int s = 1; s <= MXSITE; ++s)
    for (int m = 1; m <= PARCOM().nser; ++m) mark_modified(s, m);
}

void GETSS(std::string& line, int& spectrum, int& site) {
  spectrum = 0;
  site = 0;
  bool to_spectrum = true;
  std::string token;
  int lth;
  for (;;) {
    GETTKN(line, token, lth);
    if (lth == 0) return;
    std::string upper = token;
    TOUPPR(upper, lth);
    if (keyword_prefix(upper, lth, "SPECTRUM")) {
      to_spectrum = true;
      continue;
    }
    if (keyword_prefix(upper, lth, "SITE")) {
      to_spectrum = false;
      continue;
    }
    if (keyword_prefix(upper, lth, "TO")) continue;
    int value;
    const int r = ISFIND(token, lth);
    if (r != 0) {
      value = r < 0 ? -r : r;
    } else if (!ITOKEN(token, lth, value)) {
      put_line(STDIO().luout, "*** Illegal index: '" + token.substr(0, lth) + "' ***");
      continue;
    }
    if (to_spectrum)
      spectrum = value;
    else
      site = value;
    to_spectrum = !to_spectrum;
  }
}

void ASSGNC(std::string& line) {
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  if (lth == 0) {
    put_line(kTermOut, "*** Basis set number/ID required ***");
    return;
  }
  int number;
  const int r = ISFIND(token, lth);
  if (r != 0) {
    number = r < 0 ? -r : r;
  } else {
    TOUPPR(token, lth);
    if (!ITOKEN(token, lth, number)) {
      kernel::report("*** Illegal index: '" + token.substr(0, lth) + "' ***");
      return;
    }
  }
  if (number < 0 || number > kernel::BASIS().nbas) {
    kernel::report("*** basis set " + fmt::I(number, 2) + " is not defined ***");
    return;
  }
  int spectrum, site;
  GETSS(line, spectrum, site);
  if (spectrum < 0 || spectrum > MXSPC || site < 0 || site > MXSITE) {
    put_line(kTermOut, "*** Index out of range ***");
    return;
  }
  const int s1 = site == 0 ? 1 : site, s2 = site == 0 ? MXSITE : site;
  const int m1 = spectrum == 0 ? 1 : spectrum, m2 = spectrum == 0 ? MXSPC : spectrum;
  for (int s = s1; s <= s2; ++s)
    for (int m = m1; m <= m2; ++m) {
      kernel::BASIS().assign(s, m) = number;
      mark_modified(s, m);
    }
}

}  // namespace interp
