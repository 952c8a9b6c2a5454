#include "fit/shiftc.h"

#include <cminpack.h>

#include <algorithm>
#include <string_view>

#include "fit/fitc.h"
#include "fit/lfun.h"
#include "fit/lmkivo.h"
#include "fit/records.h"
#include "fit/state.h"
#include "interp/commands.h"
#include "interp/params.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace fit {

namespace {

namespace fmt = kernel::fmt;
using interp::PARCOM;
using kernel::EXPDAT;
using kernel::STDIO;

// A keyword compared upper-cased on its first 8 characters, blank padded (whole words).
bool is_keyword(std::string token, int lth, std::string_view keyword) {
  interp::TOUPPR(token, lth);
  std::string word = token.substr(0, static_cast<std::size_t>(lth < 8 ? lth : 8));
  word.resize(8, ' ');
  std::string key(keyword.substr(0, 8));
  key.resize(8, ' ');
  return word == key;
}

std::string quoted(const std::string& token, int lth) {
  return "'" + token.substr(0, static_cast<std::size_t>(lth)) + "'";
}

// The log unit only.
void to_log(const std::string& s) { kernel::put_line(STDIO().luout, s); }

// Reads the index token: first..last of 1..limit. An ALL selection with limit 0 gives an
// empty range. False (with the message written) for a token that is no index or one above
// the limit.
bool select_range(const std::string& token, int lth, int limit, bool identifiers, int& first,
                  int& last) {
  int index = 0;
  bool all = false;
  const int r = identifiers ? interp::ISFIND(token, lth) : 0;
  if (r != 0) {
    index = r < 0 ? -r : r;
  } else if (interp::ITOKEN(token, lth, index)) {
    all = index <= 0;
  } else if (is_keyword(token, lth, "ALL") || is_keyword(token, lth, "*")) {
    all = true;
  } else {
    to_log("*** Illegal index: " + quoted(token, lth) + " ***");
    return false;
  }
  if (all) {
    first = 1;
    last = limit;
    return true;
  }
  if (index > limit) {
    to_log("*** Illegal index: " + quoted(token, lth) + " ***");
    return false;
  }
  first = last = index;
  return true;
}

void update_shfon() {
  EXPDAT().shfon = 0;
  for (int k = 1; k <= EXPDAT().nspc && k <= kernel::MXSPC; ++k)
    if (EXPDAT().ishft(k) != 0) EXPDAT().shfon = 1;
}

}  // namespace

void reset_scale_action() {
  fit_state().scale_action = 0;
  fit_state().scale_value = 0.0;
}

namespace {

// First half of the recalculation: residuals of the current parameters and the RMS report.
// False when a fatal calculation error stopped it (the error has been reported).
bool recalculate_residuals() {
  if (!series_covers_data()) return false;
  interp::CATCHC(STDIO().hltfit);
  // Warnings of this calculation are shown once, as in a single calculation of FIT.
  STDIO().warn = 1;
  const int n = PARCOM().nprm;
  const int m = EXPDAT().ndatot;
  XPACK(LMCOM().x.data(), n);
  int iflag = 1;
  LFUN(m, n, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  LMCOM().fitdon = 1;
  if (iflag < 0) {
    // The spectra are incomplete.
    LMCOM().info = kLmHalted;
    interp::UNCATCHC(STDIO().hltfit);
    return false;
  }
  ITERAT().fnorm = m > 0 ? enorm(m, LMCOM().fvec.data()) : 0.0;
  kernel::report("");
  kernel::report(fmt::X(10) + "Recalculated RMS deviation =" + fmt::G(ITERAT().fnorm, 12, 5));
  kernel::report("");
  return true;
}

// Second half: the scale and shift status on the log unit.
void recalculation_status() {
  interp::SCLSTT(STDIO().luout);
  LMCOM().info = kLmSingleCalc;
  interp::UNCATCHC(STDIO().hltfit);
}

}  // namespace

bool recalculate() {
  if (!recalculate_residuals()) return false;
  recalculation_status();
  return true;
}

void SHIFTC(std::string& line) {
  std::string token;
  int lth = 0;
  interp::GETTKN(line, token, lth);
  if (lth == 0) {
    to_log("*** Spectrum ID expected ***");
    return;
  }
  int first = 1, last = 0;
  if (!select_range(token, lth, std::min(EXPDAT().nspc, kernel::MXSPC), true, first, last)) return;

  enum Action { kOnce, kOn, kOff, kReset, kSet } action = kOnce;
  double value = 0.0;
  for (;;) {
    interp::GETTKN(line, token, lth);
    if (lth == 0) break;
    if (is_keyword(token, lth, "ON")) {
      action = kOn;
    } else if (is_keyword(token, lth, "OFF")) {
      action = kOff;
    } else if (is_keyword(token, lth, "RESET")) {
      action = kReset;
    } else if (interp::FTOKEN(token, lth, value)) {
      action = kSet;
      break;
    } else {
      kernel::report("*** Illegal SHIFT value: " + quoted(token, lth) + " ***");
    }
  }

  int saved[kernel::MXSPC + 1] = {};
  for (int k = first; k <= last; ++k) {
    switch (action) {
      case kOn:
        EXPDAT().ishft(k) = 1;
        break;
      case kOff:
        EXPDAT().ishft(k) = 0;
        break;
      case kReset:
        EXPDAT().sb0(k) += EXPDAT().tshft(k);
        EXPDAT().tshft(k) = 0.0;
        EXPDAT().sfreq(k) = 0.0;  // B0 is now given: it no longer follows FREQ
        break;
      case kSet:
        EXPDAT().tshft(k) = value;
        EXPDAT().ishft(k) = 0;
        break;
      case kOnce:
        saved[k] = EXPDAT().ishft(k);
        EXPDAT().ishft(k) = 1;
        break;
    }
  }
  update_shfon();
  if (action == kOff || action == kReset) return;

  const bool done = recalculate_residuals();
  if (done) {
    for (int k = 1; k <= EXPDAT().nspc && k <= kernel::MXSPC; ++k) {
      EXPDAT().tshft(k) += EXPDAT().shft(k);
      EXPDAT().shft(k) = 0.0;
    }
  }
  if (action == kOnce) {
    for (int k = first; k <= last; ++k) EXPDAT().ishft(k) = saved[k];
    // Shifting is on only where it was enabled before the one-time determination.
    update_shfon();
  }
  // The status shows the shifts just found and the flags as they now stand.
  if (done) recalculation_status();
}

void SCALEC(std::string& line) {
  std::string token;
  int lth = 0;
  interp::GETTKN(line, token, lth);
  if (lth == 0) {
    to_log("*** Site index expected ***");
    return;
  }
  int first = 1, last = 0;
  if (!select_range(token, lth, std::min(PARCOM().nsite, interp::MXSITE), false, first, last))
    return;

  int action = fit_state().scale_action;
  double value = fit_state().scale_value;
  for (;;) {
    interp::GETTKN(line, token, lth);
    if (lth == 0) break;
    double v = 0.0;
    if (is_keyword(token, lth, "AUTO")) {
      action = 1;
    } else if (is_keyword(token, lth, "FIX")) {
      action = 2;
    } else if (interp::FTOKEN(token, lth, v)) {
      if (EXPDAT().shfon != 0) {
        kernel::report("*** Scale cannot be fixed when shifting is enabled ***");
        return;
      }
      action = 3;
      value = v;
      break;
    } else {
      kernel::report("*** Unrecognized SCALE keyword: " + quoted(token, lth) + " ***");
    }
  }
  fit_state().scale_action = action;
  fit_state().scale_value = value;

  for (int s = first; s <= last; ++s) {
    switch (action) {
      case 1:
        MSPCTR().scauto(s) = 1;
        break;
      case 2:
        MSPCTR().scauto(s) = 0;
        break;
      case 3:
        // Every spectrum of the series: a member without data (a simulation) enters the
        // calculated total with this weight.
        for (int k = 1; k <= kMxSpc; ++k) MSPCTR().sfac(s, k) = value;
        MSPCTR().scauto(s) = 0;
        break;
      default:
        break;
    }
  }
  MSPCTR().scall = 1;
  for (int s = 1; s <= PARCOM().nsite; ++s)
    if (MSPCTR().scauto(s) != 1) MSPCTR().scall = 0;
  if (action == 1 || action == 3) (void)recalculate();
}

}  // namespace fit
