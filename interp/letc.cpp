// LET and the tensor forms. Five site parameters come in triples that form a tensor (W, g, A,
// R, R0); each tensor of each site is held in the form its first component was given in
// (Cartesian, spherical or axial), and that form protects it from being mixed with
// components of another form until AXIAL, CARTESIAN or SPHERICAL converts it.
#include <algorithm>
#include <cmath>
#include <string>

#include "interp/commands.h"
#include "interp/params.h"
#include "interp/tokenizer.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"
#include "kernel/tensor.h"

namespace interp {

namespace fmt = kernel::fmt;
using kernel::kTermOut;
using kernel::put_line;

namespace {

constexpr int kMaxLetNames = 10;

// The sign and size of a code carry the form: positive is 1 (Cartesian), 0 to -99 is 2
// (spherical), -100 and below is 3 (axial). CONVTC and the iparm(kIwform + t, s) entries use the
// same numbers.
int form_of_code(int code) { return code > 0 ? 1 : (code > -100 ? 2 : 3); }

bool is_token(const std::string& token, int lth, char c) { return lth == 1 && token[0] == c; }

std::string display(int code) { return std::string(word(code_name(code))); }

}  // namespace

// Tells of a refused change on lu and, when lu is a log, on the terminal too. The result is always
// 0, which the caller stores as its unit so that the message is not repeated for further sites.
int SYMMSG(int& lu, std::string_view name, int site, std::string_view form_name) {
  const std::string text = " *** Cannot modify '" + std::string(word(name)) + "(" +
                           fmt::I(site, 1) + ")': " + std::string(form_name) + "form" +
                           " has been specified ***";
  put_line(lu, text);
  if (lu != kTermOut) put_line(kTermOut, text);
  return 0;
}

// Compares the form implied by code with the one recorded for the tensor at each addressed site;
// an index of 0 or less means all sites. A site without a form takes this one as a side effect,
// even when another site conflicts and the result is false. On return lu is 0 if a message was
// written.
bool TCHECK(int code, int index, std::string_view name, int& lu) {
  const int f = form_of_code(code);
  const int k = slot_of(code);
  if (index > MXSITE || k < 4) return true;
  // Slots 4 to 18 hold five tensors of three components: slot 8 gives t = 1, slot 18 gives t = 4.
  // Slots from 19 on give t > 4 and have no form to check.
  const int t = (k - 4) / 3;
  if (t > 4) return true;
  const int first = index <= 0 ? 1 : index;
  const int last = index <= 0 ? MXSITE : index;
  // Each kind of message has its own copy of the unit, so an assumed form and a conflict are each
  // reported at most once per call.
  int lu_assumed = lu, lu_conflict = lu;
  bool ok = true;
  for (int s = first; s <= last; ++s) {
    int& c = PARCOM().iparm(kIwform + t, s);
    if (c == 0) {
      if (lu_assumed != 0) {
        put_line(lu_assumed, " *** " + std::string(symstr(f)) + "form assumed for " +
                                 std::string(name.substr(0, 1)) + " tensor ***");
        lu_assumed = 0;
      }
      c = f;
    } else if (c != f) {
      if (lu_conflict != 0) {
        lu_conflict = SYMMSG(lu_conflict, name, s, symstr(c));
      }
      ok = false;
    }
  }
  if (lu_assumed == 0 || lu_conflict == 0) lu = 0;
  return ok;
}

// Works in two passes: names and indices are collected up to "=", then values are paired with them
// by position. Each pair is applied at once through LETVAL, so values already set stay set when
// the line runs out early.
void LETC(std::string& line) {
  std::string token;
  int lth;
  int codes[kMaxLetNames], indices[kMaxLetNames];
  int nnames = 0;  // names seen, stored up to kMaxLetNames

  // Name phase, up to "=".
  for (;;) {
    GETTKN(line, token, lth);
    if (lth == 0) {
      put_line(kTermOut,
               nnames == 0 ? "*** Variable name expected ***" : "*** No '=' specified ***");
      return;
    }
    if (is_token(token, lth, ')')) continue;
    if (is_token(token, lth, '=')) break;
    if (nnames >= kMaxLetNames) {
      // Names beyond the tenth are skipped silently (with their index).
      (void)INDTKN(line);
      continue;
    }
    TOUPPR(token, lth);
    const int code = IPFIND(token, std::min(lth, 6));
    if (code == 0) put_line(kTermOut, "*** '" + token.substr(0, lth) + "' is not a parameter ***");
    const int index = INDTKN(line);
    // An unknown name is stored with code 0 to keep its place in the list. With the first of two
    // names unknown, the values 1 2 still give 2 to the second name.
    codes[nnames] = code;
    // No index (-1) becomes 0, meaning all sites or spectra; LETVAL treats a negative index as out
    // of range.
    indices[nnames] = index == -1 ? 0 : index;
    ++nnames;
  }
  if (nnames == 0) {
    put_line(kTermOut, "*** Variable name expected ***");
    return;
  }

  // Value phase: one value for each name in list order.
  bool log_next = false;
  for (int n = 0; n < nnames;) {
    GETTKN(line, token, lth);
    if (lth == 0) {
      put_line(kTermOut, "*** Not enough values specified ***");
      return;
    }
    // The closing parenthesis of LOG(x) comes back as a token of its own and must not use up a
    // name.
    if (is_token(token, lth, ')')) continue;
    TOUPPR(token, lth);
    if (token.substr(0, lth) == "LOG") {
      // LOG applies to the next value only, and its "(" is optional: another token is put back on
      // the line to be read as the value.
      log_next = true;
      GETTKN(line, token, lth);
      if (!is_token(token, lth, '(')) UNGETT(token, lth, line);
      continue;
    }
    const int code = codes[n];
    const int index = indices[n];
    ++n;
    const bool take_log = log_next;
    log_next = false;
    if (code == 0) continue;
    (void)LETVAL(code, index, token.substr(0, lth), take_log);
  }
}

// Codes above 100 are integer parameters, which accept a symbolic name or a number and ignore
// take_log. All others are real and pass the tensor form check before being stored. False means
// that the value was refused.
bool LETVAL(int code, int index, const std::string& value_text, bool take_log) {
  const std::string name = display(code);
  const int lth = static_cast<int>(std::min<std::size_t>(value_text.size(), kTokenLen));
  const std::string token = pad(value_text, kTokenLen);
  if (code > 100) {
    int ivalue;
    const int sym = ISFIND(token, std::min(lth, 6));
    if (sym > 0) {
      // A positive result of ISFIND is translated by modval, a negative one carries the value
      // itself with its sign reversed, and 0 means the text must be read as a number.
      ivalue = modval(sym);
    } else if (sym < 0) {
      ivalue = -sym;
    } else if (!ITOKEN(token, lth, ivalue)) {
      put_line(kTermOut, "*** Integer value expected: '" + value_text + "' ***");
      return false;
    }
    return SETIPR(code, index, ivalue);
  }

  double value;
  if (!FTOKEN(token, lth, value)) {
    put_line(kTermOut, "*** Real value expected: '" + value_text + "' ***");
    return false;
  }
  if (take_log) {
    if (value > 0.0) {
      // The logarithm is what gets stored: LOG(100) sets the parameter to 2.
      value = std::log10(value);
    } else {
      put_line(kTermOut, "*** Illegal log argument:" + fmt::G(value, 12, 5) + " ***");
      return false;
    }
  }
  // An index outside the sites or spectra is refused by SETPRM before anything, the
  // tensor form included, is recorded.
  const int limit = SPCPAR(code) ? MXSPC : MXSITE;
  if (index < 0 || index > limit) return SETPRM(code, index, value);
  // A local copy is needed because TCHECK sets its unit to 0 after a message, which must not reach
  // the program's output unit.
  int lu = STDIO().luout;
  if (!TCHECK(code, index, name, lu)) return false;
  const int k = slot_of(code);
  // For a single site or spectrum, warn if the same slot is being varied with ixst 0, that is, for
  // all of them together. The value is set all the same.
  if (index > 0) {
    bool global = false;
    for (int j = 1; j <= PARCOM().nprm; ++j)
      if (PARCOM().ixpr(j) == k && PARCOM().ixst(j) == 0) global = true;
    if (global) put_line(kTermOut, "*** Warning: " + name + " is being varied globally ***");
  } else {
    // The old values must be compared before SETPRM overwrites them. The warning appears only if
    // they differed from one another.
    const int n_all = IXLIM(code);
    bool same = true;
    const double v1 = GETPRM(code, 1);
    for (int i = 2; i <= n_all; ++i)
      if (GETPRM(code, i) != v1) same = false;
    if (!same)
      put_line(kTermOut, "*** Warning: " + name + " is now the same for all " +
                             std::string(PTYPE(code)) + " ***");
  }
  return SETPRM(code, index, value);
}

// Forms are 1 Cartesian, 2 spherical and 3 axial. Only the first letter of the token selects the
// tensor, and an index of 0 or less addresses every site.
void CONVTC(std::string& line, int form) {
  if (form < 1 || form > 3) {
    put_line(kTermOut, "*** CONVERT called with illegal symmetry type ***");
    return;
  }
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  if (lth == 0) {
    put_line(STDIO().luout, "*** No tensor specified ***");
    return;
  }
  TOUPPR(token, lth);
  const std::string letter = token.substr(0, 1);
  const int code = letter == "G" ? kGxx : IPFIND(letter, 1);
  const int k = slot_of(code);
  if (k < 4 || k > 18) {
    put_line(STDIO().luout, "*** Unknown tensor: '" + letter + "' ***");
    return;
  }
  const int t = (k - 4) / 3;
  // First of the tensor's three consecutive slots: k = 8 gives t = 1 and slot1 = 7.
  const int slot1 = 4 + 3 * t;
  const int index = INDTKN(line);
  if (index > MXSITE) {
    put_line(kTermOut, "*** Index out of range ***");
    return;
  }
  const std::string disp = index <= 0 ? letter : letter + "(" + std::to_string(index) + ")";
  const int first = index <= 0 ? 1 : index;
  const int last = index <= 0 ? MXSITE : index;
  const std::string fname(word(symstr(form)));
  // The series values are stored in the form of the series name: its tensor keeps that form.
  const int iser = slot_of(PARCOM().iser);
  if (PARCOM().iser != 0 && !SPCPAR(PARCOM().iser) && iser >= slot1 && iser < slot1 + 3) {
    put_line(kTermOut, "*** " + disp + " tensor symmetry unchanged: " +
                           std::string(word(code_name(PARCOM().iser))) + " is the series ***");
    return;
  }
  for (int s = first; s <= last; ++s) {
    for (int i = 0; i < 3; ++i) {
      // ixx holds the component's position in the list of varied parameters; 1 to nprm means it is
      // being varied, and the tensor must then keep its form.
      const int j = PARCOM().ixx(slot1 + i, s);
      if (j > 0 && j <= PARCOM().nprm) {
        put_line(kTermOut, "*** " + disp + " tensor symmetry unchanged: " +
                               std::string(word(PARCOM().tag(j))) + " is being varied ***");
        return;
      }
    }
    int& c = PARCOM().iparm(kIwform + t, s);
    // With no form recorded yet there is nothing to convert: the form is noted and the three
    // numbers stay as they are.
    if (c == 0) {
      c = form;
      if (s == first) put_line(kTermOut, "*** " + disp + " tensor set to " + fname + " ***");
    } else if (c != form) {
      // References into the parameter block, so the kernel routine converts the stored components
      // in place. It needs the old form in c, which is therefore replaced only afterwards.
      double& a = PARCOM().fparm(slot1, s);
      double& b = PARCOM().fparm(slot1 + 1, s);
      double& d = PARCOM().fparm(slot1 + 2, s);
      if (form == 1)
        kernel::TOCART(a, b, d, c);
      else if (form == 2)
        kernel::TOSPHR(a, b, d, c);
      else
        kernel::TOAXIL(a, b, d, c);
      c = form;
      // A conversion to axial form drops the rhombic part: the stored matrices of the site
      // no longer describe it.
      for (int m = 1; m <= PARCOM().nser; ++m) mark_modified(s, m);
      if (s == first) put_line(kTermOut, "*** " + disp + " tensor converted to " + fname + " ***");
    }
  }
}

}  // namespace interp
