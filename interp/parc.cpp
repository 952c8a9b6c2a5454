// PARMS: lists the current parameters on the console, or writes them to a file laid out as
// a command file ("let" lines, "c" comments and tensor-form lines) that READ restores.
//
// So that such a file reads back exactly, the file form differs from the console listing in
// three points: with more than one site every name of a site block carries its site index
// (a LET without index would set all sites); general-format numbers drop the "+" of their
// exponent (FTOKEN refuses a "+"); and BETAD is written by its table name. A tensor whose
// form was never given gets a comment line in place of its form line.
#include <cmath>
#include <string>
#include <vector>

#include "interp/commands.h"
#include "interp/params.h"
#include "interp/tokenizer.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/outfile.h"
#include "kernel/stdio.h"

namespace interp {

namespace fmt = kernel::fmt;
using kernel::EXPDAT;

namespace {

struct Listing {
  int lu;
  bool file;
  std::string p, c;  // prefixes of parameter and comment lines
  std::string sfx;   // site index appended to names in a file of several sites

  void line(const std::string& text) const { kernel::put_line(lu, text); }
  // A general-format number that reads back with FTOKEN when writing a file.
  std::string g(double v, int w, int d) const {
    std::string s = fmt::G(v, w, d);
    if (file) {
      const std::size_t e = s.find("E+");
      if (e != std::string::npos) s.erase(e + 1, 1);
    }
    return s;
  }
  // A fixed-point field; in a file a value too large for it is written in general form
  // instead of asterisks, so that it reads back.
  std::string f(double v, int w, int d) const {
    std::string r = fmt::F(v, w, d);
    if (file && r.find('*') != std::string::npos) r = " " + g(v, 14, 7);
    return r;
  }
  // One parameter line: names joined by ",", each with the site index of a file listing,
  // the separator, and the values joined by ",". A file line longer than a command line is
  // split into several.
  void let(const std::vector<std::string>& names, const std::string& sep,
           const std::vector<std::string>& values) const {
    std::string n, v;
    for (const auto& x : names) n += (n.empty() ? "" : ",") + x + sfx;
    for (const auto& x : values) v += (v.empty() ? "" : ",") + x;
    const std::string text = p + n + sep + v;
    if (!file || text.size() <= 80 || names.size() < 2 || names.size() != values.size()) {
      line(text);
      return;
    }
    const std::size_t half = names.size() / 2;
    let({names.begin(), names.begin() + half}, sep, {values.begin(), values.begin() + half});
    let({names.begin() + half, names.end()}, sep, {values.begin() + half, values.end()});
  }
  // The form line of a tensor in a file. A tensor whose form was never given still holds
  // its zero start values: a comment marks it and its values are not listed, so that
  // reading the file back leaves it untouched. Returns false when nothing more is listed.
  bool form_line(int form, const char* letter) const {
    if (!file) return true;
    if (form >= 1 && form <= 3) {
      line(std::string(symstr(form)) + " " + letter + sfx);
      return true;
    }
    line("c" + std::string(9, ' ') + " " + letter + sfx);
    return false;
  }
};

bool any_nonzero(int first, int last, int s) {
  for (int k = first; k <= last; ++k)
    if (std::fabs(PARCOM().fparm(k, s)) > 3.0e-15) return true;
  return false;
}

void list_site(const Listing& L, int s) {
  auto v = [s](int k) { return PARCOM().fparm(k, s); };
  auto ip = [s](int k) { return PARCOM().iparm(k, s); };
  L.line("");
  L.line(L.c + " *** Parameters for site" + fmt::I(s, 2) + " ***");
  L.line("");

  // g tensor (slots 7..9, form iparm 22).
  const int gform = ip(22);
  if (L.form_line(gform, "g")) {
    if (gform == 3)
      L.let({"gprp", "gpll"}, " = ", {L.f(v(7), 9, 6), L.f(v(9), 9, 6)});
    else if (gform == 2)
      L.let({"g1", "g2", "g3"}, " = ", {L.f(v(7), 9, 6), L.f(v(8), 9, 6), L.f(v(9), 9, 6)});
    else
      L.let({"gxx", "gyy", "gzz"}, " = ", {L.f(v(7), 9, 6), L.f(v(8), 9, 6), L.f(v(9), 9, 6)});
  }

  // Hyperfine tensor (10..12, form 23), listed with the nuclear spin.
  const int in2 = ip(1), aform = ip(23);
  if (in2 == 0) {
    L.let({"in2"}, " =", {fmt::I(in2, 2)});
  } else if (L.form_line(aform, "A")) {
    const std::string n = fmt::I(in2, 2);
    if (aform == 3)
      L.let({"in2", "Aprp", "Apll"}, " = ", {n, L.f(v(10), 7, 2), L.f(v(12), 7, 2)});
    else if (aform == 2)
      L.let({"in2", "A1", "A2", "A3"}, " = ",
            {n, L.f(v(10), 7, 2), L.f(v(11), 7, 2), L.f(v(12), 7, 2)});
    else
      L.let({"in2", "Axx", "Ayy", "Azz"}, " = ",
            {n, L.f(v(10), 7, 2), L.f(v(11), 7, 2), L.f(v(12), 7, 2)});
  } else {
    L.let({"in2"}, " =", {fmt::I(in2, 2)});
  }

  // Line-width tensor (4..6, form 21) and the two diffusion tensors (13..15, 16..18). The
  // Cartesian R0 components are listed as R0x.. on the console and by their names DX.. in a
  // file.
  struct Tensor {
    int slot, form;
    const char* letter;
    std::vector<std::string> axial, spher, cart;
    int w, d;
  };
  const Tensor tensors[] = {
      {4, ip(21), "W", {"Wprp", "Wpll"}, {"W1", "W2", "W3"}, {"Wxx", "Wyy", "Wzz"}, 7, 3},
      {13, ip(24), "R", {"Rprp", "Rpll"}, {"Rbar", "N", "Nxy"}, {"Rx", "Ry", "Rz"}, 8, 4},
      {16,
       ip(25),
       "D",
       {"R0prp", "R0pll"},
       {"R0bar", "N0", "N0xy"},
       L.file ? std::vector<std::string>{"Dx", "Dy", "Dz"}
              : std::vector<std::string>{"R0x", "R0y", "R0z"},
       8,
       4},
  };
  for (const Tensor& t : tensors) {
    if (!L.form_line(t.form, t.letter)) continue;
    const int k = t.slot;
    if (t.form == 3)
      L.let(t.axial, " = ", {L.f(v(k), t.w, t.d), L.f(v(k + 2), t.w, t.d)});
    else
      L.let(t.form == 2 ? t.spher : t.cart, " = ",
            {L.f(v(k), t.w, t.d), L.f(v(k + 1), t.w, t.d), L.f(v(k + 2), t.w, t.d)});
  }

  L.let({"gib0", "gib2"}, " =", {L.f(v(2), 7, 3), L.f(v(3), 7, 3)});
  const int ipdf = ip(2);
  L.let({"ipdf"}, " = ", {fmt::I(ipdf, 1)});
  if (ipdf == 1) {
    const char* suffix[3] = {"l ", "xy", "zz"};
    for (int i = 0; i < 3; ++i)
      L.line(L.p + "m" + suffix[i] + L.sfx + ", pm" + suffix[i] + L.sfx + " = " +
             fmt::I(ip(4 + i), 2) + "," + L.g(v(19 + i), 10, 3));
  } else if (ipdf == 2) {
    L.let({"djf", "djfprp"}, " = ", {L.f(v(22), 7, 4), L.f(v(23), 7, 4)});
  }
  // The jump-model line follows IST alone (with anisotropic viscosity DJF is listed above).
  if (ip(3) != 0 && ipdf != 2) L.let({"ist", "djf"}, " =", {fmt::I(ip(3), 3), L.f(v(22), 7, 4)});

  if (any_nonzero(32, 36, s)) {
    L.let(
        {"c20", "c22", "c40", "c42", "c44"}, " = ",
        {L.f(v(32), 7, 3), L.f(v(33), 7, 3), L.f(v(34), 7, 3), L.f(v(35), 7, 3), L.f(v(36), 7, 3)});
    // The C terms with NORT > 1 make a MOMD sum over NORT director orientations: without the
    // A terms (whose line carries NORT below) the listing would lose it and read back as a
    // single orientation.
    if (!any_nonzero(41, 45, s) && ip(14) > 0) L.let({"nort"}, " = ", {fmt::I(ip(14), 3)});
  }
  if (any_nonzero(41, 45, s)) {
    L.let(
        {"a20", "a22", "a40", "a42", "a44"}, " = ",
        {L.f(v(41), 7, 3), L.f(v(42), 7, 3), L.f(v(43), 7, 3), L.f(v(44), 7, 3), L.f(v(45), 7, 3)});
    if (ip(14) > 0) L.let({"nort"}, " = ", {fmt::I(ip(14), 3)});
  }
  // The MOMD rule is listed only when it is not the trapezoid of the program start.
  if (ip(27) != 0) L.let({"iort"}, " = ", {fmt::I(ip(27), 2)});
  if (any_nonzero(39, 41, s)) L.let({"b10", "b20"}, " = ", {L.f(v(39), 7, 3), L.f(v(40), 7, 3)});
  if (any_nonzero(24, 24, s)) L.let({"oss"}, " = ", {L.f(v(24), 7, 4)});
  if (any_nonzero(27, 27, s)) L.let({L.file ? "betad" : "bed"}, " =", {L.f(v(27), 7, 2)});
  if (any_nonzero(46, 46, s)) L.let({"bag"}, " =", {L.f(v(46), 7, 2)});

  L.let({"lemx", "lomx", "kmn", "kmx", "mmn", "mmx", "ipnmx"}, " = ",
        {fmt::I(ip(7), 3), fmt::I(ip(8), 3), fmt::I(ip(9), 3), fmt::I(ip(10), 3), fmt::I(ip(11), 3),
         fmt::I(ip(12), 3), fmt::I(ip(13), 3)});
  L.let({"jmx", "nmx", "imx"}, " = ", {fmt::I(ip(18), 3), fmt::I(ip(19), 3), fmt::I(ip(20), 3)});
  L.let({"nstep", "cgtol", "shiftr", "shifti"}, " = ",
        {fmt::I(ip(15), 4), L.g(v(49), 10, 3), L.g(v(50), 10, 3), L.g(v(51), 10, 3)});
}

// The variable parameters with their bounds, scale and difference step, as VARY lines. A
// file starts the block with FIX ALL, so that reading it back sets up the same fit. The step
// is written relative to the current value, the form VARY takes.
void list_variables(const Listing& L) {
  if (PARCOM().nprm < 1) return;
  const std::string pre = L.file ? "" : "    ";
  auto num = [&L](double v) {
    const std::string t = L.g(v, 14, 7);
    const std::size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
    return a == std::string::npos ? std::string("0") : t.substr(a, b - a + 1);
  };
  L.line("");
  if (L.file) L.line("fix all");
  for (int j = 1; j <= PARCOM().nprm; ++j) {
    std::string t = pre + "vary " + std::string(word(PARCOM().tag(j)));
    if (PARCOM().ibnd(j) & 1) t += " minimum " + num(PARCOM().prmin(j));
    if (PARCOM().ibnd(j) & 2) t += " maximum " + num(PARCOM().prmax(j));
    if (PARCOM().prscl(j) != 1.0) t += " scale " + num(PARCOM().prscl(j));
    const double x = std::fabs(variable_value(j));
    const double step = PARCOM().xfdstp(j);
    t += " fdstep " + num(x > 0.0 && step >= 3.0e-15 ? step / x : step);
    L.line(t);
  }
}

}  // namespace

void PARC(std::string& line) {
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  Listing L{kernel::kTermOut, false, "    ", "    ", ""};
  std::string name;
  if (lth > 0) {
    name = token.substr(0, lth);
    if (kernel::stream_open_output(kernel::kScratch, name) != 0) {
      kernel::put_line(STDIO().luout,
                       "*** Unable to open file " + name + " for parameter output ***");
      return;
    }
    L = Listing{kernel::kScratch, true, "let ", "c   ", ""};
  }

  if (PARCOM().iser != 0) {
    std::string text = "series " + std::string(word(code_name(PARCOM().iser))) + " = ";
    for (int m = 1; m <= PARCOM().nser; ++m) text += L.g(PARCOM().serval(m), 10, 3) + " ";
    L.line(text);
  } else {
    L.line("");
    L.line(L.c + " " + "*** No series defined ***");
    L.line("");
  }
  const int nspec = std::max(PARCOM().nser, 1);
  for (int i = 1; i <= nspec; ++i)
    L.line(L.p + "B0(" + fmt::I(i, 2) + ")=" + L.f(EXPDAT().sb0(i), 10, 3));
  for (int i = 1; i <= nspec; ++i)
    L.line(L.p + "lb(" + fmt::I(i, 2) + ")=" + L.f(EXPDAT().slb(i), 7, 3));
  for (int i = 1; i <= nspec; ++i)
    L.line(L.p + "psi(" + fmt::I(i, 2) + ")=" + L.f(EXPDAT().spsi(i), 8, 3));
  for (int i = 1; i <= nspec; ++i)
    L.line(L.p + "phase(" + fmt::I(i, 2) + ")=" + L.f(EXPDAT().sphs(i), 7, 2));
  L.line("");
  L.line("sites =" + fmt::I(PARCOM().nsite, 3));
  for (int s = 1; s <= PARCOM().nsite; ++s) {
    if (L.file && PARCOM().nsite > 1) L.sfx = "(" + std::to_string(s) + ")";
    list_site(L, s);
  }
  // The spectrometer settings come last: FREQ derives B0 from the g tensor listed above.
  for (int i = 1; i <= MXSPC; ++i) {
    if (EXPDAT().sfreq(i) > 0.0)
      L.line(L.file ? "freq " + fmt::F(EXPDAT().sfreq(i), 12, 6) + fmt::I(i, 2)
                    : L.p + "freq(" + fmt::I(i, 2) + ")=" + fmt::F(EXPDAT().sfreq(i), 11, 6));
    if (EXPDAT().smod(i) > 0.0)
      L.line(L.file ? "modamp " + fmt::F(EXPDAT().smod(i), 10, 4) + fmt::I(i, 2)
                    : L.p + "modamp(" + fmt::I(i, 2) + ")=" + fmt::F(EXPDAT().smod(i), 9, 4));
  }
  list_variables(L);
  if (!L.file) return;
  if (const int err = kernel::stream_close_status(kernel::kScratch); err != 0)
    kernel::report("*** Error writing parameter file " + name + ": " + kernel::error_text(err) +
                   " ***");
}

}  // namespace interp
