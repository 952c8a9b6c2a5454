/*
 * Converts between named text values and the shared records eprdat0, eprdat1 and cmax. Reading
 * collects the pairs into maps, fills the kernel's working record from them, lets LCHECK convert
 * and check that record, and builds new records in locals that are installed as the last step.
 * Listing prints the shared records under names the reader accepts and adds the derived values as
 * comments. The name tables drive the reader, so a value listed under a name missing from them
 * could not be read back. Reading overwrites the EPRPRM part of the kernel workspace even when the
 * text is refused.
 */
#include "batch/partext.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "batch/calc.h"
#include "batch/parcheck.h"
#include "batch/records.h"
#include "kernel/eprprm.h"
#include "kernel/kivotxt.h"
#include "kernel/lcheck.h"
#include "kernel/specfun.h"
#include "kernel/tensor.h"

namespace batch {

namespace {

// Makes names case-insensitive. The cast to unsigned char is needed because toupper is undefined
// for negative char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Without a precision, to_chars gives the shortest text that reads back to the identical double.
// The exact round trip of a listing rests on this, and 40 characters are ample for that form.
std::string num(double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A tensor given by kivo's names in one of three forms.
struct TensorKeys {
  const char* cart[3];
  const char* sph[3];
  const char* ax[3];  // perpendicular, (none), parallel
  // Component c of whichever form is used goes to first_slot + c, so GPRP lands in slot 7 and GPLL
  // in slot 9.
  int first_slot;     // EPRPRM floating parameter of the xx component
};
// The row order must match form_slot in par_from_text, which pairs each row with its form flag by
// index.
const TensorKeys kTensors[] = {
    {{"GXX", "GYY", "GZZ"}, {"G1", "G2", "G3"}, {"GPRP", nullptr, "GPLL"}, 7},
    {{"AXX", "AYY", "AZZ"}, {"A1", "A2", "A3"}, {"APRP", nullptr, "APLL"}, 10},
    {{"RX", "RY", "RZ"}, {"RBAR", "N", "NXY"}, {"RPRP", nullptr, "RPLL"}, 13},
    {{"DX", "DY", "DZ"}, {"R0BAR", "N0", "N0XY"}, {"R0PRP", nullptr, "R0PLL"}, 16},
};

// Plain real parameters of kivo's table: name and EPRPRM slot.
struct RealKey {
  const char* name;
  int slot;
};
// BETAD and BED are two names for slot 27. The slots are filled in table order, so BED prevails if
// both are given.
const RealKey kRealKeys[] = {
    {"OSS", 24},    {"PSI", 25},    {"BETAD", 27}, {"BED", 27},    {"C20", 32},    {"ALPHAD", 26},
    {"GAMMAD", 28}, {"ALPHAM", 29}, {"BETAM", 30}, {"GAMMAM", 31}, {"C22", 33},    {"C40", 34},
    {"C42", 35},    {"B10", 39},    {"B20", 40},   {"A20", 41},    {"A22", 42},    {"A40", 43},
    {"A42", 44},    {"BAG", 46},    {"B0", 47},    {"CGTOL", 49},  {"SHIFTR", 50}, {"SHIFTI", 51},
};
// Integer parameters of kivo's table.
const RealKey kIntKeys[] = {
    {"IN2", 1},    {"LEMX", 7},    {"LOMX", 8}, {"KMX", 10}, {"MMX", 12}, {"IPNMX", 13},
    {"NSTEP", 15}, {"NFIELD", 16}, {"JMX", 18}, {"NMX", 19}, {"IMX", 20},
};
// Values of the batch programs only.
const char* const kBatchReals[] = {"FIELDI", "FIELDF", "RANGE", "BTOL", "CMAX", "DR",   "DP",
                                   "DM",     "D0R",    "D0P",   "FGM1", "FGM2", "FGM3", "FGM4",
                                   "FGM5",   "FAM1",   "FAM2",  "FAM3", "FAM4", "FAM5"};
// The stored g and hyperfine components by name (a listing writes them for tilted tensors).
const char* const kFgm[] = {"FGM1", "FGM2", "FGM3", "FGM4", "FGM5"};
const char* const kFam[] = {"FAM1", "FAM2", "FAM3", "FAM4", "FAM5"};

// The spherical components m = -2..2 (index m + 2) of an untilted tensor, times `scale`: the
// values the parameter check forms from principal values.
std::array<double, 5> untilted(double x, double y, double z, double scale) {
  // For 6, 6, 36 and scale 1 the outer components are 0 and the middle one is sqrt(2/3) * 30,
  // about 24.49. The m = -1 and 1 components vanish without a tilt.
  const double two = 0.5 * (x - y) * scale;
  return {two, 0.0, std::sqrt(2.0 / 3.0) * (z - 0.5 * (x + y)) * scale, 0.0, two};
}
const char* const kBatchInts[] = {"ITYPE", "JDELTA", "KDELTA", "LKMTRC", "LKMDFF",
                                  "NDIM",  "NELTOT", "NELV",   "NELRE",  "NELIM"};

// Works for the tables of C strings because key is a std::string, so == compares characters and
// not pointers.
template <class T, std::size_t N>
bool listed(const T (&table)[N], const std::string& key) {
  for (const auto& k : table)
    if (key == k) return true;
  return false;
}

// Accepts a token only if all of it is one finite number: 1d-4 becomes 1e-4 and passes, while 1x0
// stops at the x and fails. The final test also turns away inf and nan, which from_chars itself
// accepts.
bool parse_real(const std::string& s, double& v) {
  std::string t = s;
  for (char& c : t)
    if (c == 'd' || c == 'D') c = 'e';  // 1.0d-3 as written in Fortran-style inputs
  // from_chars does not take a leading plus sign.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(v);
}

// Whole decimal tokens only: +2 gives 2, while 1.5 leaves characters over and a value too large
// for int sets an error code. The size test refuses an empty token or a lone plus sign.
bool parse_int(const std::string& s, int& v) {
  const std::size_t skip = !s.empty() && s[0] == '+' ? 1 : 0;
  auto r = std::from_chars(s.data() + skip, s.data() + s.size(), v);
  return s.size() > skip && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

// Problems in the pairs, tensor forms and ranges are gathered and reported together. LCHECK runs
// only when there are none, and the later tilt checks rely on its results. Each return of false
// comes before the shared records are assigned.
bool par_from_text(const std::string& text, std::vector<std::string>& errors,
                   std::vector<std::string>& notes) {
  errors.clear();
  notes.clear();
  std::map<std::string, double> reals;
  std::map<std::string, int> ints;
  std::map<std::string, int> where;

  // Collect the pairs.
  int lineno = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t e = text.find('\n', pos);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(pos, e - pos);
    pos = e + 1;
    ++lineno;
    // Comments are cut before the separators are replaced, so signs inside a comment never produce
    // tokens. Afterwards "B0 = 1", "B0,1" and "B0 1" all split into the same two tokens.
    if (std::size_t c = line.find_first_of("#!"); c != std::string::npos) line.resize(c);
    for (char& c : line)
      if (c == '=' || c == ',' || c == '\t' || c == '\r' || c == ';') c = ' ';
    std::vector<std::string> tok;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == ' ') {
        ++i;
        continue;
      }
      std::size_t j = line.find(' ', i);
      if (j == std::string::npos) j = line.size();
      tok.push_back(line.substr(i, j - i));
      i = j;
    }
    const std::string at = "line " + std::to_string(lineno) + ": ";
    // Names and values must pair up within one line. Dropping the last token lets the pairs before
    // it still be checked: in "NSTEP = 10 LEMX" only LEMX is reported.
    if (tok.size() % 2 != 0) {
      errors.push_back(at + "'" + tok.back() + "' has no value");
      tok.pop_back();
    }
    for (std::size_t i = 0; i < tok.size(); i += 2) {
      const std::string key = upper(tok[i]);
      const std::string& val = tok[i + 1];
      bool is_int = listed(kBatchInts, key);
      bool is_real = listed(kBatchReals, key);
      for (const RealKey& k : kIntKeys) is_int = is_int || key == k.name;
      for (const RealKey& k : kRealKeys) is_real = is_real || key == k.name;
      // The null test on the axial name is required, since comparing a std::string with a null
      // pointer is undefined.
      for (const TensorKeys& t : kTensors)
        for (int c = 0; c < 3; ++c)
          is_real = is_real || key == t.cart[c] || key == t.sph[c] || (t.ax[c] && key == t.ax[c]);
      if (!is_int && !is_real) {
        errors.push_back(at + "unknown name '" + tok[i] + "'");
        continue;
      }
      // The line of a name is recorded before its value is parsed, so a repeat is reported even
      // when the first value was malformed. The first occurrence is the one kept.
      if (where.count(key)) {
        errors.push_back(at + "'" + key + "' given twice (first on line " +
                         std::to_string(where[key]) + ")");
        continue;
      }
      where[key] = lineno;
      if (is_int) {
        int v = 0;
        if (!parse_int(val, v)) {
          errors.push_back(at + "'" + val + "' is not an integer value for " + key);
          continue;
        }
        ints[key] = v;
      } else {
        double v = 0;
        if (!parse_real(val, v)) {
          errors.push_back(at + "'" + val + "' is not a number for " + key);
          continue;
        }
        reals[key] = v;
      }
    }
    if (e == text.size()) break;
  }
  // These helpers expect upper-case names, as the map keys were folded by upper(). Testing count()
  // first keeps operator[] from inserting a zero for an absent name.
  auto has = [&](const char* k) { return reals.count(k) || ints.count(k); };
  auto real_or = [&](const char* k, double d) { return reals.count(k) ? reals[k] : d; };
  auto int_or = [&](const char* k, int d) { return ints.count(k) ? ints[k] : d; };

  // The working record as kivo's driver would fill it for one site and one spectrum.
  kernel::EprPrm& p = workspace().EPRPRM;
  // The workspace is shared, so it is reset first: names absent from this text then take the
  // defaults of EprPrm and not the values of an earlier text.
  p = kernel::EprPrm{};
  for (const RealKey& k : kRealKeys)
    if (reals.count(k.name)) p.real(k.slot) = reals[k.name];
  for (const RealKey& k : kIntKeys)
    if (ints.count(k.name)) p.integer(k.slot) = ints[k.name];
  // One form flag for each row of kTensors, in the same order.
  const int form_slot[] = {22, 23, 24, 25};  // igform, iaform, irform, idform
  for (int t = 0; t < 4; ++t) {
    const TensorKeys& tk = kTensors[t];
    int form = 0;
    // The first name found fixes the form of the tensor and the others must agree. With GXX, GYY
    // and G3, form becomes 1 at GXX, and G3 asks for 2 and is refused.
    for (int c = 0; c < 3; ++c) {
      const char* names[3] = {tk.cart[c], tk.sph[c], tk.ax[c]};
      for (int f = 0; f < 3; ++f) {
        if (!names[f] || !reals.count(names[f])) continue;
        if (form != 0 && form != f + 1) {
          errors.push_back(std::string("'") + names[f] + "' mixes forms of one tensor");
          continue;
        }
        form = f + 1;
        p.real(tk.first_slot + c) = reals[names[f]];
      }
    }
    // A tensor that is not mentioned counts as Cartesian with its default components.
    p.integer(form_slot[t]) = form == 0 ? kernel::kCartesian : form;
  }
  // Rates in 1/s bypass the conversion applied to kivo's diffusion names, so the text must use one
  // way or the other for the probe and the cage together.
  const bool rates_direct = has("DR") || has("DP") || has("DM") || has("D0R") || has("D0P");
  if (rates_direct) {
    for (const char* k : {"RX", "RY", "RZ", "RBAR", "N", "NXY", "RPRP", "RPLL", "DX", "DY", "DZ",
                          "R0BAR", "N0", "N0XY", "R0PRP", "R0PLL"})
      if (has(k))
        errors.push_back(std::string("'") + k +
                         "' cannot be combined with rates DR, DP, DM, D0R, D0P in 1/s");
  }

  // Batch values and their ranges.
  const int itype = int_or("ITYPE", 0);
  // A field sweep without NFIELD gets 0 here, which the range test below then rejects. For the
  // other types a missing count means one point.
  const int nfield = int_or("NFIELD", itype == 2 ? 0 : 1);
  const int nstep = int_or("NSTEP", 0);
  if (itype < 0 || itype > 2) errors.push_back("ITYPE must be 0, 1 or 2");
  if (nstep < 1 || nstep > 5000) errors.push_back("NSTEP must lie in 1..5000");
  if (itype == 2 && (nfield < 2 || nfield > 512))
    errors.push_back("NFIELD must lie in 2..512 for a field sweep (ITYPE = 2)");
  if (has("RANGE") && (has("FIELDI") || has("FIELDF")))
    errors.push_back("give either RANGE or FIELDI and FIELDF");
  double fieldi = real_or("FIELDI", 0), fieldf = real_or("FIELDF", 0);
  if (has("RANGE")) {
    // RANGE is centred on zero offset: 100 gives -50 to 50.
    fieldi = -reals["RANGE"] / 2;
    fieldf = reals["RANGE"] / 2;
  }
  // Only equal ends are refused, so a sweep may run downwards. Leaving out both limits gives 0 and
  // 0 and ends here too.
  if (itype == 2 && !(fieldf != fieldi)) errors.push_back("the field sweep is empty");
  const int lkmtrc = int_or("LKMTRC", 0);
  if (lkmtrc != 0 && lkmtrc != 1) errors.push_back("LKMTRC must be 0 or 1");
  for (const char* k : {"JDELTA", "KDELTA"})
    if (ints.count(k) && ints[k] != 1 && ints[k] != 2)
      errors.push_back(std::string(k) + " must be 1 or 2");
  // Nothing inconsistent may reach LCHECK, so all errors so far end the reading here.
  if (!errors.empty()) return false;

  // The parameter check of kivo; the point count only has to be nonzero for it.
  p.nfield = nfield > 0 ? nfield : 1;
  // The cap is for the check alone. With NSTEP = 3000 the check sees 1000, while the record below
  // receives 3000 from the local nstep.
  p.nstep = std::min(nstep, 1000);  // the batch step limit is checked above
  kernel::reset_eprerr();
  const int code = kernel::LCHECK(workspace());
  // Codes from 16 up are fatal, and 1 to 15 are warnings that leave the record usable. The message
  // is trimmed of trailing blanks; for an all-blank one npos + 1 wraps to 0 and gives an empty
  // string.
  if (code >= 16) {
    std::string t = kernel::KIVOTXT.eprerr(code);
    errors.push_back("parameter check: " + t.substr(0, t.find_last_not_of(' ') + 1));
    return false;
  }
  if (code > 0) {
    std::string t = kernel::KIVOTXT.eprerr(code);
    notes.push_back("parameter check: " + t.substr(0, t.find_last_not_of(' ') + 1));
  }

  // Tilted tensors. The file holds real g and hyperfine components and one tilt, bed (with
  // its table d2bed): a hyperfine tilt in the g frame goes into fam; turns about the diffusion
  // z axis (alphad) or the magnetic z axis (gammad) go into both, with bed = 0. Complex
  // components in the diffusion frame have no place in the file.
  auto zero = [](double v) { return std::fabs(v) < 3e-15; };
  // The tolerance in zero() absorbs rounding, because a turn whose imaginary parts cancel exactly
  // on paper can still leave a residue near 1e-16.
  bool complex_frame = false;
  for (int m = -2; m <= 2; ++m)
    if (!zero(p.fgd(m).imag()) || !zero(p.fad(m).imag())) complex_frame = true;
  if (complex_frame) {
    errors.push_back(
        "the tilts ALPHAM, GAMMAM, ALPHAD, GAMMAD give complex tensor components in the "
        "diffusion frame, which a parameter file cannot hold (see batch/README.md)");
    return false;
  }
  const bool turned_about_z = !zero(p.alphad) || !zero(p.gammad);
  // Counts how many of the ten component names appear. Only none or all ten is accepted, so given
  // components are never mixed with computed ones.
  int given = 0;
  for (int k = 0; k < 5; ++k) given += (has(kFgm[k]) ? 1 : 0) + (has(kFam[k]) ? 1 : 0);
  if (given > 0 && given < 10) errors.push_back("give all of FGM1 .. FGM5 and FAM1 .. FAM5");
  // Components given by name already contain their tilt, so a second tilt from angles would be
  // ambiguous.
  if (given > 0 && (p.imtilt != 0 || turned_about_z))
    errors.push_back("FGM1 .. FAM5 cannot be combined with ALPHAM, BETAM, GAMMAM, ALPHAD, GAMMAD");
  if (!errors.empty()) return false;

  // Built in a local and assigned at the end, so the shared record never holds a partly filled
  // state.
  EprDat0 d;
  d.gxx = p.gxx, d.gyy = p.gyy, d.gzz = p.gzz;
  d.axx = p.axx, d.ayy = p.ayy, d.azz = p.azz;
  if (rates_direct) {
    d.dr = real_or("DR", 0), d.dp = real_or("DP", 0), d.dm = real_or("DM", 0);
    d.d0r = real_or("D0R", 0), d.d0p = real_or("D0P", 0);
  } else {
    // By now the check has turned the logarithms into rates. For RX = 7 and RY = 7.6, dr is the
    // mean, about 2.49e7, and dm a quarter of the difference, about -7.45e6.
    d.dr = (p.rx + p.ry) / 2, d.dp = p.rz, d.dm = (p.rx - p.ry) / 4;
    d.d0r = (p.dx + p.dy) / 2, d.d0p = p.dz;
  }
  // The matrix set-up's conversion of rates (1/s) into gauss.
  const double gamma_e = p.g0 * kBetaE / kHbar;
  // Division by gamma_e, in rad/(s G), turns 1/s into gauss. It needs a nonzero g0, the mean of
  // the g components.
  d.drt = d.dr / gamma_e, d.dpt = d.dp / gamma_e, d.dmt = d.dm / gamma_e;
  d.d0rt = d.d0r / gamma_e, d.d0pt = d.d0p / gamma_e;
  // oss keeps the value as given while osst uses the one the check left in p. A listing therefore
  // repeats the input, and reading it again passes through the same check.
  d.oss = real_or("OSS", 0);
  d.osst = p.oss != 0.0 ? p.oss / gamma_e : 0.0;
  d.psi = p.psi, d.bag = p.bag, d.bed = p.betad, d.b0 = p.b0;
  d.fieldi = fieldi, d.fieldf = fieldf;
  d.cgtol = p.cgtol, d.shiftr = p.shiftr, d.shifti = p.shifti;
  d.a0 = p.a0, d.g0 = p.g0;
  d.btol = real_or("BTOL", 0);
  d.a20 = p.a20, d.a22 = p.a22, d.a40 = p.a40, d.a42 = p.a42, d.b10 = p.b10, d.b20 = p.b20;
  d.c20 = p.c20, d.c22 = p.c22, d.c40 = p.c40, d.c42 = p.c42;
  // m runs from -2 to 2 while the record counts from 1, hence m + 3. Without a turn about z the
  // components stay in the magnetic frame and bed carries the remaining tilt.
  for (int m = -2; m <= 2; ++m) {
    d.fgm(m + 3) = turned_about_z ? p.fgd(m).real() : p.fgm(m);
    d.fam(m + 3) = turned_about_z ? p.fad(m).real() : p.fag(m).real();
    // Named components replace the computed ones. This is how a listing of tilted tensors restores
    // them.
    if (given == 10) {
      d.fgm(m + 3) = reals[kFgm[m + 2]];
      d.fam(m + 3) = reals[kFam[m + 2]];
    }
  }
  // The components taken above already include this tilt, so bed must be cleared before d2bed is
  // formed from it, or the tilt would be applied twice.
  if (turned_about_z) d.bed = 0;
  kernel::CALDLM(d.d2psi, p.psi);
  kernel::CALDLM(d.d2bed, d.bed);

  EprDat1 n;
  n.in2 = p.in2, n.itype = itype;
  n.lemx = p.lemx, n.lomx = p.lomx, n.mmx = p.mmx, n.kmx = p.kmx;
  n.jmx = p.jmx, n.nmx = p.nmx, n.imx = p.imx, n.ipnmx = p.ipnmx;
  n.nfield = nfield, n.nstep = nstep;
  n.ndim = int_or("NDIM", 0), n.neltot = int_or("NELTOT", 0), n.nelv = int_or("NELV", 0);
  n.nelre = int_or("NELRE", 0), n.nelim = int_or("NELIM", 0);
  // Without an explicit value, the symmetry flags are those the check derived from the parameters.
  n.jdelta = int_or("JDELTA", p.jdelta), n.kdelta = int_or("KDELTA", p.kdelta);
  n.lkmdff = int_or("LKMDFF", 0), n.lkmtrc = lkmtrc;

  // From here on nothing can refuse the text, so the three are replaced together.
  eprdat0 = d;
  eprdat1 = n;
  cmax = real_or("CMAX", 0);
  return true;
}

// Lists the current records without changing them. Values needed to rebuild the records are plain
// entries; what the reader derives itself goes behind '#', where the reader drops it.
std::string par_to_text() {
  const EprDat0& d = eprdat0;
  const EprDat1& n = eprdat1;
  std::string t;
  auto line = [&](const std::string& s) { t += s + "\n"; };
  auto real3 = [&](const char* a, double x, const char* b, double y, const char* c, double z) {
    line(std::string(a) + " = " + num(x) + "   " + b + " = " + num(y) + "   " + c + " = " + num(z));
  };
  auto r = [&](const char* a, double x) { line(std::string(a) + " = " + num(x)); };
  auto i = [&](const char* a, int x) { line(std::string(a) + " = " + std::to_string(x)); };
  line("# g and hyperfine tensors (gauss)");
  real3("GXX", d.gxx, "GYY", d.gyy, "GZZ", d.gzz);
  real3("AXX", d.axx, "AYY", d.ayy, "AZZ", d.azz);
  i("IN2", n.in2);
  line("# diffusion rates (1/s): probe [dr, dp, dm], cage [d0r, d0p]");
  // Rates are listed in 1/s under the direct names, which avoids a passage through logarithms that
  // could alter the last digits.
  real3("DR", d.dr, "DP", d.dp, "DM", d.dm);
  line("D0R = " + num(d.d0r) + "   D0P = " + num(d.d0p));
  line("# potential coefficients (kT)");
  real3("A20", d.a20, "A22", d.a22, "A40", d.a40);
  line("A42 = " + num(d.a42) + "   B10 = " + num(d.b10) + "   B20 = " + num(d.b20));
  real3("C20", d.c20, "C22", d.c22, "C40", d.c40);
  r("C42", d.c42);
  // Components that the principal values and bed do not give carry a tilt: listed as such,
  // so that the text reads back to the same file.
  const std::array<double, 5> ug = untilted(d.gxx, d.gyy, d.gzz, d.g0 != 0 ? d.b0 / d.g0 : 0),
                              ua = untilted(d.axx, d.ayy, d.azz, 1.0);
  // Stored components are compared with those the principal values alone would give. The margin is
  // 1e-9 relative for large values and about 1e-9 absolute near zero, so rounding does not count
  // as a tilt.
  bool tilted = false;
  for (int k = 1; k <= 5; ++k)
    if (std::fabs(d.fgm(k) - ug[k - 1]) > 1e-9 * (1 + std::fabs(ug[k - 1])) ||
        std::fabs(d.fam(k) - ua[k - 1]) > 1e-9 * (1 + std::fabs(ua[k - 1])))
      tilted = true;
  // All ten are written even if a single one differs, because the reader refuses an incomplete
  // set.
  if (tilted) {
    line("# g and hyperfine components with the tilts of the tensors (m = -2 .. 2)");
    std::string fg, fa;
    for (int k = 1; k <= 5; ++k) {
      fg += std::string(k > 1 ? "   " : "") + kFgm[k - 1] + " = " + num(d.fgm(k));
      fa += std::string(k > 1 ? "   " : "") + kFam[k - 1] + " = " + num(d.fam(k));
    }
    line(fg);
    line(fa);
  }
  line("# angles (degrees), field (gauss)");
  real3("PSI", d.psi, "BAG", d.bag, "BED", d.bed);
  r("B0", d.b0);
  // The two limits are listed, not RANGE, since a sweep need not be centred on zero and the reader
  // refuses both together.
  line("FIELDI = " + num(d.fieldi) + "   FIELDF = " + num(d.fieldf));
  i("NFIELD", n.nfield);
  line("# calculation");
  i("ITYPE", n.itype);
  i("NSTEP", n.nstep);
  real3("CGTOL", d.cgtol, "SHIFTR", d.shiftr, "SHIFTI", d.shifti);
  r("BTOL", d.btol);
  r("OSS", d.oss);
  line("# basis truncation");
  line("LEMX = " + std::to_string(n.lemx) + "   LOMX = " + std::to_string(n.lomx) +
       "   MMX = " + std::to_string(n.mmx) + "   KMX = " + std::to_string(n.kmx));
  line("JMX = " + std::to_string(n.jmx) + "   NMX = " + std::to_string(n.nmx) +
       "   IMX = " + std::to_string(n.imx) + "   IPNMX = " + std::to_string(n.ipnmx));
  line("JDELTA = " + std::to_string(n.jdelta) + "   KDELTA = " + std::to_string(n.kdelta));
  line("LKMTRC = " + std::to_string(n.lkmtrc) + "   LKMDFF = " + std::to_string(n.lkmdff));
  // These are plain entries because the reader cannot derive them. Left out, they would return as
  // 0.
  line("# written by the programs");
  line("NDIM = " + std::to_string(n.ndim) + "   NELTOT = " + std::to_string(n.neltot) +
       "   NELV = " + std::to_string(n.nelv));
  line("NELRE = " + std::to_string(n.nelre) + "   NELIM = " + std::to_string(n.nelim));
  r("CMAX", cmax);
  line("# derived (recomputed from the values above when read)");
  line("#   drt = " + num(d.drt) + "   dpt = " + num(d.dpt) + "   dmt = " + num(d.dmt));
  line("#   d0rt = " + num(d.d0rt) + "   d0pt = " + num(d.d0pt) + "   osst = " + num(d.osst));
  line("#   a0 = " + num(d.a0) + "   g0 = " + num(d.g0));
  std::string fg = "#   fgm =", fa = "#   fam =";
  for (int k = 1; k <= 5; ++k) {
    fg += " " + num(d.fgm(k));
    fa += " " + num(d.fam(k));
  }
  line(fg);
  line(fa);
  // Row and column 1 to 5 stand for m = -2 to 2, so (3,3) is the 0,0 element.
  for (int row = 1; row <= 5; ++row) {
    std::string a = "#   d2psi(" + std::to_string(row) + ",.) =";
    std::string b = "#   d2bed(" + std::to_string(row) + ",.) =";
    for (int c = 1; c <= 5; ++c) {
      a += " " + num(d.d2psi(row, c));
      b += " " + num(d.d2bed(row, c));
    }
    line(a);
    line(b);
  }
  return t;
}

}  // namespace batch
