/*
 * Turns parameter names into signed codes and uses those codes to read and write the program-wide
 * records: per-spectrum values in EXPDAT, site values in PARCOM. A name goes through IPFIND, or
 * ISFIND for a symbolic value; SPCPAR then decides whether an index counts spectra or sites, and
 * GETPRM, SETPRM or SETIPR does the access. The setters accept an index up to the array capacity,
 * while GETPRM stops at the number in use. Writes that make a stored tridiagonal matrix stale flag
 * it through mark_modified.
 */
#include "interp/params.h"

#include <cmath>

#include "interp/tokenizer.h"
#include "kernel/basis.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"
#include "kernel/tensor.h"
#include "kernel/tridag.h"

namespace interp {

using kernel::EXPDAT;
namespace fmt = kernel::fmt;

namespace {
bool prefix_match(std::string_view entry, std::string_view name, int lth) {
  // The length test keeps both substr comparisons in bounds, so a name longer than the entry never
  // matches.
  if (lth <= 0 || static_cast<std::size_t>(lth) > entry.size() ||
      static_cast<std::size_t>(lth) > name.size())
    return false;
  return entry.substr(0, lth) == name.substr(0, lth);
}

std::string illegal_index(int index) { return "*** Illegal index: " + fmt::I(index, 2) + " ***"; }
}  // namespace

// Table order settles ambiguous prefixes: floating names first, then the two alias tables side by
// side, then integer names. N gives -14, an alias, although NSTEP (115) begins with N too.
int IPFIND(std::string_view name, int lth) {
  lth = std::min<int>(lth, static_cast<int>(name.size()));
  if (lth <= 0) return 0;
  for (int k = 1; k <= NFPRM; ++k)
    if (prefix_match(parnam(k), name, lth)) return k;
  for (int i = 1; i <= 15; ++i) {
    if (prefix_match(alias1(i), name, lth)) return -(3 + i);
    if (prefix_match(alias2(i), name, lth)) return -(103 + i);
  }
  for (int k = 1; k <= NIPRM; ++k)
    if (prefix_match(iprnam(k), name, lth)) return 100 + k;
  return 0;
}

// Identifiers are compared as typed; only the model names see the upper-cased copy. Data sets are
// tried before basis sets and both give -b, so the result does not tell which kind matched.
int ISFIND(std::string_view name, int lth) {
  lth = std::min<int>(lth, static_cast<int>(name.size()));
  if (lth <= 0) return 0;
  for (int b = 1; b <= EXPDAT().nspc && b <= kernel::MXSPC; ++b) {
    std::string_view id = word(EXPDAT().dataid(b));
    if (static_cast<int>(id.size()) >= lth && id.substr(0, lth) == name.substr(0, lth)) return -b;
  }
  for (int b = 1; b <= kernel::BASIS().nbas && b <= kernel::MXBAS; ++b) {
    const auto& raw = kernel::BASIS().ident(b);
    std::string_view id = word(std::string_view(raw.data(), raw.size()));
    if (static_cast<int>(id.size()) >= lth && id.substr(0, lth) == name.substr(0, lth)) return -b;
  }
  std::string upper(name.substr(0, lth));
  TOUPPR(upper, lth);
  for (int i = 1; i <= kNumModstr; ++i)
    if (prefix_match(modstr(i), upper, lth)) return i;
  return 0;
}

// Codes are matched with their sign: 47 is per spectrum, but -47 is not, so aliases always count
// as site parameters.
bool SPCPAR(int ncode) {
  switch (ncode) {
    case 1:
    case 25:
    case 37:
    case 47:
    case 52:
    case 53:
    case 54:
    case 116:
    case 117:
      return true;
    default:
      return false;
  }
}

std::string_view PTYPE(int ncode) { return SPCPAR(ncode) ? "spectra" : "sites  "; }

int IXLIM(int ncode) { return SPCPAR(ncode) ? PARCOM().nser : PARCOM().nsite; }

// The test against -100 has to come before the test against 0: -106 is alias2(3), while -13 is
// alias1(10).
std::string_view code_name(int ncode) {
  if (ncode > 100) return iprnam(ncode - 100);
  if (ncode < -100) return alias2(-ncode - 103);
  if (ncode < 0) return alias1(-ncode - 3);
  return parnam(ncode);
}

double GETPRM(int ncode, int index) {
  if (index < 1 || index > IXLIM(ncode)) {
    kernel::put_line(kernel::kTermOut, " " + illegal_index(index));
    return 0.0;
  }
  // NFIELD and IDERIV have codes above 100 but live in EXPDAT, so this switch must run before the
  // general integer branch.
  switch (ncode) {
    case kB0:
      return EXPDAT().sb0(index);
    case kPhase:
      return EXPDAT().sphs(index);
    case kPsi:
      return EXPDAT().spsi(index);
    case kLb:
      return EXPDAT().slb(index);
    case kRange:
      return EXPDAT().range(index);
    case 53:
      return EXPDAT().fieldi(index);
    case 54:
      return EXPDAT().dfld(index);
    case kNfield:
      return EXPDAT().npts(index);
    case kIderiv:
      return EXPDAT().ideriv(index);
    default:
      break;
  }
  if (ncode > 100 && ncode - 100 <= NIPRM) return PARCOM().iparm(ncode - 100, index);
  const int k = slot_of(ncode);
  if (k < 1 || k > NFPRM || ncode > 100) return 0.0;
  return PARCOM().fparm(k, index);
}

double site_g0(int site) {
  if (site < 1 || site > MXSITE) return 0.0;
  // The conversion runs on local copies, so the stored tensor keeps its form. The raw slots cannot
  // simply be averaged: an axial tensor holding 2.0075, 0, 2.0027 has the mean 2.0059.
  double a = PARCOM().fparm(kGxx, site), b = PARCOM().fparm(kGxx + 1, site),
         c = PARCOM().fparm(kGxx + 2, site);
  kernel::TOCART(a, b, c, PARCOM().iparm(kIwform + 1, site));
  return (a + b + c) / 3.0;
}

// Pairs outside the matrix table are skipped silently, so callers may loop without checking its
// size.
void mark_modified(int site, int spectrum) {
  if (site < 1 || site > kernel::kTdSites || spectrum < 1 || spectrum > kernel::kTdSpectra) return;
  kernel::TRIDAG().modtd(site, spectrum) = 1;
}

bool SETPRM(int ncode, int index, double value) {
  const bool spectral = SPCPAR(ncode);
  // This is the capacity, not the number in use, so index 0 also fills sites or spectra that are
  // not active yet.
  const int limit = spectral ? MXSPC : MXSITE;
  if (index < 0 || index > limit) {
    kernel::report(" " + illegal_index(index));
    return false;
  }
  if (ncode > 100) {
    // Integer parameters are stored by SETIPR.
    return SETIPR(ncode, index, static_cast<int>(std::trunc(value)));
  }
  const int first = index == 0 ? 1 : index;
  const int last = index == 0 ? limit : index;
  for (int j = first; j <= last; ++j) {
    if (spectral) {
      switch (ncode) {
        case kB0:
          EXPDAT().sb0(j) = value;
          EXPDAT().sfreq(j) = 0.0;  // a field given by the user replaces the one from FREQ
          break;
        case kPhase:
          EXPDAT().sphs(j) = value;
          break;
        case kPsi:
          EXPDAT().spsi(j) = value;
          for (int s = 1; s <= PARCOM().nsite; ++s) mark_modified(s, j);
          break;
        case kLb:
          EXPDAT().slb(j) = value;
          break;
        case kRange:
          EXPDAT().range(j) = value;
          // B0 3400 and range 100 give a start field of 3350, and with 101 points the step is 1.0.
          // A count of 1 would divide by zero, so the step is then left alone.
          EXPDAT().fieldi(j) = EXPDAT().sb0(j) - value / 2.0;
          if (EXPDAT().npts(j) > 1) EXPDAT().dfld(j) = value / (EXPDAT().npts(j) - 1);
          break;
        default:
          break;  // the computed sweep values 53 and 54 are not stored by name
      }
      continue;
    }
    // An alias shares the slot of the floating value it stands for: -4 and 4 both reach slot 4.
    const int k = slot_of(ncode);
    if (k < 1 || k > NFPRM) return false;
    PARCOM().fparm(k, j) = value;
    // The Gaussian widths, and the isotropic width of a spherical W tensor, are applied
    // after the tridiagonalization: the stored matrices stay valid.
    const bool after_calc =
        k == kGib0 || k == kGib2 || (k == kWxx && PARCOM().iparm(kIwform, j) == 2);
    if (!after_calc)
      for (int m = 1; m <= PARCOM().nser; ++m) mark_modified(j, m);
  }
  return true;
}

bool SETIPR(int ncode, int index, int value) {
  const bool spectral = SPCPAR(ncode);
  const int limit = spectral ? MXSPC : MXSITE;
  if (index < 0 || index > limit) {
    kernel::report(illegal_index(index));
    return false;
  }
  const int k = ncode - 100;
  if (k < 1 || k > NIPRM) return false;
  const int first = index == 0 ? 1 : index;
  const int last = index == 0 ? limit : index;
  // With index 0 one refused spectrum makes the result false, but the others are still stored.
  bool stored = true;
  for (int j = first; j <= last; ++j) {
    if (ncode == kNfield) {
      if (j > EXPDAT().nspc) {
        EXPDAT().npts(j) = value;
        if (value > 1) EXPDAT().dfld(j) = EXPDAT().range(j) / (value - 1);
        // Smallest power of two, at least 2, not below the count (kept within int).
        long long nft = 2;
        while (nft < value && nft < (1LL << 30)) nft *= 2;
        // 100 gives 128, 128 stays 128, and 2147483647 stops at 2^30, the largest power of two an
        // int can hold.
        EXPDAT().nft(j) = static_cast<int>(nft);
      } else {
        kernel::report("*** Number of data points for file " +
                       std::string(word(EXPDAT().dataid(j))) + " cannot be changed ***");
        stored = false;
      }
    } else if (ncode == kIderiv) {
      EXPDAT().ideriv(j) = value;
    } else {
      PARCOM().iparm(k, j) = value;
      for (int m = 1; m <= MXSPC; ++m) mark_modified(j, m);
    }
  }
  return stored;
}

}  // namespace interp
