// The variable-parameter list: VARY and FIX (REMOVE) and the list operations behind them.
// The list holds at most ten variables sorted by parameter number and, within a parameter,
// by site (a global variable, site 0, first); ixx(k, s) maps each parameter of each site back
// to the position of the variable that adjusts it.
#include <cmath>
#include <string>

#include "interp/commands.h"
#include "interp/params.h"
#include "interp/tokenizer.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace interp {

namespace fmt = kernel::fmt;
using kernel::kTermOut;
using kernel::put_line;

namespace {

// Largest code VARY and FIX accept; variable_code turns away anything above it even when IPFIND
// recognises the name.
constexpr int kMaxVarCode = kBag;  // PHASE .. BAG and the tensor aliases can vary

// Columns of ixx that a global variable of parameter k occupies.
int global_columns(int k) { return SPCPAR(k) ? MXSPC : MXSITE; }

// Rebuilds the reverse map from the list. A global variable is entered for every site; a
// site-specific variable of the same parameter takes its own site's entry.
void rebuild_ixx() {
  for (int c = 1; c <= MXSPC; ++c)
    for (int k = 1; k <= NFPRM; ++k) PARCOM().ixx(k, c) = 0;
  // Globals go in first and site entries second, so the site entry wins where both cover a column.
  // With parameter k global at position 3 and for site 2 at position 4, ixx(k, 1) is 3 and ixx(k,
  // 2) is 4.
  for (int pass = 0; pass < 2; ++pass) {
    for (int j = 1; j <= PARCOM().nprm; ++j) {
      const int k = PARCOM().ixpr(j), s = PARCOM().ixst(j);
      if (pass == 0 && s == 0)
        for (int c = 1; c <= global_columns(k); ++c) PARCOM().ixx(k, c) = j;
      if (pass == 1 && s >= 1 && s <= MXSPC) PARCOM().ixx(k, s) = j;
    }
  }
}

// Copies all the fields kept per list position. A field added to the list must be copied here too,
// or inserting and dropping would leave it with the wrong variable. ixx is not touched, so callers
// rebuild it afterwards.
void move_entry(int from, int to) {
  PARCOM().ixpr(to) = PARCOM().ixpr(from);
  PARCOM().ixst(to) = PARCOM().ixst(from);
  PARCOM().prmin(to) = PARCOM().prmin(from);
  PARCOM().prmax(to) = PARCOM().prmax(from);
  PARCOM().prscl(to) = PARCOM().prscl(from);
  PARCOM().xfdstp(to) = PARCOM().xfdstp(from);
  PARCOM().ibnd(to) = PARCOM().ibnd(from);
  PARCOM().tag(to) = PARCOM().tag(from);
  PARCOM().xvar(to) = PARCOM().xvar(from);
}

// Closes the gap from j upward, so each entry is read before it is overwritten, then rebuilds ixx
// because the later positions have all shifted down by one.
void drop_entry(int j) {
  for (int i = j; i < PARCOM().nprm; ++i) move_entry(i + 1, i);
  PARCOM().nprm -= 1;
  rebuild_ixx();
}

// Prints the count as it stands, so call it after the entry has been dropped.
void fixed_message(std::string_view label) {
  put_line(kTermOut, "*** Parameter '" + std::string(label) +
                         "' fixed: " + fmt::I(PARCOM().nprm, 3) + " variable parameters ***");
}

// Current value of parameter k for site (or spectrum) s; a global variable takes site 1.
double current_value(int k, int s) {
  const int j = s == 0 ? 1 : s;
  switch (k) {
    case kPhase:
      return kernel::EXPDAT().sphs(j);
    case kPsi:
      return kernel::EXPDAT().spsi(j);
    case kLb:
      return kernel::EXPDAT().slb(j);
    default:
      return PARCOM().fparm(k, j);
  }
}

// Resolves a VARY/FIX name: the code when it names a variable parameter, else 0 after the
// message.
int variable_code(const std::string& token, int lth) {
  const int code = IPFIND(token, std::min(lth, 6));
  if (code == 0 || code > kMaxVarCode) {
    put_line(kTermOut, "*** '" + token.substr(0, lth) + "' is not a variable parameter ***");
    return 0;
  }
  return code;
}

// GIB2 passes with a PSI series, or when the addressed site has kNort above 1; for index 0 or -1
// one such site is enough.
bool gib2_allowed(int index) {
  if (PARCOM().iser == kPsi) return true;
  if (index > MXSITE) return true;  // refused by ADDPRM with its own message
  if (index > 0) return PARCOM().iparm(kernel::slot::kNort, index) > 1;
  for (int s = 1; s <= PARCOM().nsite; ++s)
    if (PARCOM().iparm(kernel::slot::kNort, s) > 1) return true;
  return false;
}

}  // namespace

// A position outside the list gives 0.0 instead of reading a stale entry.
double variable_value(int j) {
  if (j < 1 || j > PARCOM().nprm) return 0.0;
  return current_value(PARCOM().ixpr(j), PARCOM().ixst(j));
}

// Index -1 adds one variable for each site (or spectrum), 0 adds a single global one, and a
// positive index adds that site alone. Entries are inserted in sorted position, which the early
// exits of RMVPRM rely on.
void ADDPRM(int code, int index, int ibnd, double prmin, double prmax, double prscl, double fdstep,
            std::string_view name) {
  const int k = slot_of(code);
  const bool spectral = SPCPAR(k);
  if (index > (spectral ? MXSPC : MXSITE) || index < -1) {
    put_line(kTermOut, "*** Index out of range ***");
    return;
  }
  const int nsel = spectral ? PARCOM().nser : PARCOM().nsite;
  const int first = index == -1 ? 1 : index;
  const int last = index == -1 ? nsel : index;
  // Checked for the whole request before anything is added: with room for ten, 8 variables plus 3
  // sites is refused outright. It also keeps the upward shift below within the arrays.
  if (PARCOM().nprm + (last - first + 1) > MXVAR) {
    put_line(kTermOut, "*** Limit of" + fmt::I(MXVAR, 2) + " variable parameters exceeded ***");
    return;
  }
  int lu = kTermOut;
  for (int s = first; s <= last; ++s) {
    if (!TCHECK(code, s, name, lu)) break;
    bool exists = false;
    int pos = PARCOM().nprm + 1;
    // Looks for a duplicate and, in the same pass, for the first entry that sorts after (k, s). In
    // a list (5,0), (5,2), (7,0), adding (5,1) gives pos 2; with no later entry pos stays at nprm
    // + 1.
    for (int j = 1; j <= PARCOM().nprm; ++j) {
      if (PARCOM().ixpr(j) == k && PARCOM().ixst(j) == s) {
        put_line(kTermOut, "*** Parameter '" + std::string(word(PARCOM().tag(j))) +
                               "' is already being varied ***");
        exists = true;
        break;
      }
      if (pos > PARCOM().nprm &&
          (PARCOM().ixpr(j) > k || (PARCOM().ixpr(j) == k && PARCOM().ixst(j) > s)))
        pos = j;
    }
    // A duplicate ends the whole request; sites already added by this call stay in the list.
    if (exists) break;
    // Runs from the end down so that no entry is overwritten before it has been moved.
    for (int j = PARCOM().nprm; j >= pos; --j) move_entry(j, j + 1);
    PARCOM().nprm += 1;
    const double x = current_value(k, s);
    PARCOM().ixpr(pos) = k;
    PARCOM().ixst(pos) = s;
    PARCOM().prmin(pos) = prmin;
    PARCOM().prmax(pos) = prmax;
    PARCOM().prscl(pos) = prscl;
    PARCOM().ibnd(pos) = ibnd;
    PARCOM().xvar(pos) = x;
    // The step is relative to the current value: 1e-6 at x = 50 gives 5e-5. At x = 0 the product
    // vanishes, so fdstep itself serves as an absolute step.
    const double step = std::fabs(fdstep * x);
    PARCOM().xfdstp(pos) = step < 3.0e-15 ? fdstep : step;
    std::string tag(word(name));
    if (s > 0) tag += "(" + fmt::I(s, 1) + ")";
    PARCOM().tag(pos) = pad(tag, kTagLen);
    rebuild_ixx();
  }
  put_line(kTermOut, fmt::I(PARCOM().nprm, 3) + " parameters now being varied");
}

void remove_variable(int j) {
  if (j < 1 || j > PARCOM().nprm) return;
  // Copied before the drop, which moves the next variable's tag into position j.
  const std::string label(word(PARCOM().tag(j)));
  drop_entry(j);
  fixed_message(label);
}

void RMVPRM(int code, int index, std::string_view name) {
  const int k = slot_of(code);
  std::string label(word(name));
  if (index > 0) label += "(" + std::to_string(index) + ")";
  bool removed = false;
  int j = 1;
  while (j <= PARCOM().nprm) {
    const int kj = PARCOM().ixpr(j), sj = PARCOM().ixst(j);
    if (kj > k) break;
    // Sites ascend within a parameter, so no match can follow.
    if (index > 0 && kj == k && sj > index) break;
    // -1 matches the global variable and every site; any other index must match exactly, so 0
    // removes only the global one.
    if (kj == k && (index == -1 || sj == index)) {
      int silent = 0;
      if (!TCHECK(code, index, name, silent)) break;
      drop_entry(j);
      removed = true;
      fixed_message(label);
      // The next entry has slid into position j, so j must not advance.
      continue;
    }
    ++j;
  }
  if (!removed) put_line(kTermOut, "*** Parameter '" + label + "' is not being varied ***");
}

// Reads a name, its optional index and its options, then calls ADDPRM, and repeats for further
// names. An error that returns abandons the rest of the line, but variables added earlier on it
// remain.
void VARYC(std::string& line) {
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  if (lth == 0) {
    put_line(kTermOut, "*** Parameter name expected ***");
    return;
  }
  static constexpr std::string_view kKeywords[4] = {"MINIMUM", "MAXIMUM", "SCALE", "FDSTEP"};
  for (;;) {
    // token holds the next parameter name.
    TOUPPR(token, lth);
    const int code = variable_code(token, lth);
    if (code == 0) return;
    const std::string name(word(code_name(code)));
    const int index = INDTKN(line);
    if (slot_of(code) == kGib2 && !gib2_allowed(index)) {
      put_line(kTermOut,
               std::string("*** GIB2 may only be varied for a series of PSI angles") + " ***");
      return;
    }
    // Compared by slot, so different codes for the same slot count as the same parameter.
    if (PARCOM().iser != 0 && !SPCPAR(code) && slot_of(code) == slot_of(PARCOM().iser)) {
      put_line(kTermOut, "*** '" + name + "' takes the values of the series: it cannot vary ***");
      return;
    }
    // Set afresh for each name, so options given for one parameter do not carry over to the next.
    double prmin = 0.0, prmax = 0.0, prscl = 1.0, fdstep = 1.0e-6;
    int ibnd = 0;
    bool next_name = false;
    for (;;) {
      GETTKN(line, token, lth);
      if (lth == 0) break;
      TOUPPR(token, lth);
      const std::string_view key = std::string_view(token).substr(0, std::min(lth, 8));
      int kw = -1;
      // Any leading part of a keyword matches and the first hit wins: "M" means MINIMUM, "MA"
      // MAXIMUM. A token that matches none is taken as the next parameter name.
      for (int i = 0; i < 4 && kw < 0; ++i)
        if (key.size() <= kKeywords[i].size() && kKeywords[i].substr(0, key.size()) == key) kw = i;
      if (kw < 0) {
        next_name = true;
        break;
      }
      std::string vtok;
      int vlth;
      GETTKN(line, vtok, vlth);
      if (vlth == 0) {
        put_line(kTermOut, "*** No value given for '" + std::string(kKeywords[kw]) + "' ***");
        return;
      }
      double v;
      if (!FTOKEN(vtok, vlth, v)) {
        put_line(kTermOut, "*** Real value expected: '" + vtok.substr(0, vlth) + "' ***");
        // The bad value has been consumed; the option keeps its previous setting and reading goes
        // on.
        continue;
      }
      switch (kw) {
        case 0:
          prmin = v;
          // Bit 1 marks a lower bound and bit 2 an upper one, so 3 means both were given.
          ibnd |= 1;
          break;
        case 1:
          prmax = v;
          ibnd |= 2;
          break;
        case 2:
          prscl = v;
          break;
        default:
          // A zero step would divide the Jacobian column by zero and send NaN into the fit.
          if (v == 0.0) {
            put_line(kTermOut, "*** FDSTEP must not be zero ***");
            break;
          }
          fdstep = v;
          break;
      }
    }
    // Compared only when both bounds were given, since an unset one still holds 0.0. Equal bounds
    // pass.
    if (ibnd == 3 && prmin > prmax) {
      put_line(kTermOut, "*** MINIMUM of '" + name + "' exceeds its MAXIMUM ***");
      return;
    }
    ADDPRM(code, index, ibnd, prmin, prmax, prscl, fdstep, name);
    // When next_name is set, token already holds the next name, so the loop continues without
    // reading another.
    if (!next_name) return;
  }
}

// Each name is removed as soon as it is read, so an unknown name stops the line but leaves earlier
// removals in force.
void FIXC(std::string& line) {
  std::string token;
  int lth;
  for (;;) {
    GETTKN(line, token, lth);
    if (lth == 0) return;
    lth = std::min(lth, 6);
    TOUPPR(token, lth);
    if (token.substr(0, lth) == "ALL") {
      if (PARCOM().nprm > 0) kernel::report("*** All variable parameters have been fixed ***");
      // The map is cleared along with the count; otherwise it would still point to positions that
      // no longer hold variables.
      for (int s = 1; s <= MXSPC; ++s)
        for (int k = 1; k <= NFPRM; ++k) PARCOM().ixx(k, s) = 0;
      PARCOM().nprm = 0;
      return;
    }
    const int code = variable_code(token, lth);
    if (code == 0) return;
    const int index = INDTKN(line);
    RMVPRM(code, index, code_name(code));
  }
}

}  // namespace interp
