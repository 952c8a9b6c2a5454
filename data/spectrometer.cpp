/*
 * Turns a text header and its raw binary companion into a field axis, intensities and a
 * SpecHeader. spectrometer_format chooses the reader from the file name; GETDSC and GETPAR then
 * run the same path: companion finds both names, header_keys parses the header, decode converts
 * the items and deliver fills the caller's views. The byte count is compared with the point count
 * before decode runs, because decode itself does not check it. A refusal prints its reason on unit
 * lu and returns 1 with x, y, n and h untouched, since deliver tests all values before storing and
 * h is filled last.
 */
#include "data/spectrometer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace data {

namespace {

namespace fmt = kernel::fmt;
using kernel::View1;

// Largest point count a header may announce (the file must then also hold the values).
constexpr long long kMaxItems = 1LL << 24;

std::string upper(std::string_view s) {
  std::string u(s);
  // The cast matters: toupper is undefined for negative char values, which bytes above 127 can be.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Returns the extension with its dot, as a view into name. A dot before the last slash belongs to
// a directory, so "run.1/spec" has none.
std::string_view extension(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return name.substr(dot);
}

void refuse(int lu, std::string_view fname, const std::string& why) {
  kernel::put_line(lu, " *** " + std::string(fname) + ": " + why + " ***");
}

// Whole file into bytes; false with the system's reason.
bool slurp(const std::string& name, std::string& bytes, std::string& reason) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) {
    reason = std::strerror(errno ? errno : ENOENT);
    return false;
  }
  bytes.clear();
  char buf[65536];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    bytes.append(buf, got);
    // The largest announced data set, 2^24 items of 8 bytes, is half this limit, so the break does
    // not cut it short.
    if (bytes.size() > static_cast<std::size_t>(kMaxItems) * 16) break;  // no header is this big
  }
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) {
    reason = "read error";
    return false;
  }
  return true;
}

// slurp, or false after saying why the file cannot be read.
bool read_or_refuse(const std::string& name, std::string& bytes, int lu) {
  std::string reason;
  if (slurp(name, bytes, reason)) return true;
  refuse(lu, name, "cannot be read: " + reason);
  return false;
}

// KEY value lines of a header; CR, LF or CR LF line ends. The first value of a key is kept.
// Descriptor files: "#" lines open sections (the device layer "#DSL" and what follows is not
// read), "*" lines are comments, quoted values lose their quotes.
std::map<std::string, std::string> header_keys(const std::string& text, bool descriptor) {
  std::map<std::string, std::string> keys;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find_first_of("\r\n", p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    // Stepping over one character makes CR LF yield an extra empty line, which is skipped below
    // because it holds no key.
    p = e + 1;
    if (descriptor && !line.empty() && line[0] == '#') {
      if (line.compare(0, 4, "#DSL") == 0 || line.compare(0, 4, "#MHL") == 0) break;
      continue;
    }
    if (descriptor && !line.empty() && line[0] == '*') continue;
    std::size_t k0 = line.find_first_not_of(" \t");
    if (k0 == std::string::npos) continue;
    std::size_t k1 = line.find_first_of(" \t", k0);
    std::string key = line.substr(k0, k1 == std::string::npos ? std::string::npos : k1 - k0);
    std::string value;
    if (k1 != std::string::npos) {
      std::size_t v0 = line.find_first_not_of(" \t", k1);
      if (v0 != std::string::npos) {
        // Trailing blanks are dropped but inner ones stay, so a value may consist of several
        // words.
        std::size_t v1 = line.find_last_not_of(" \t");
        value = line.substr(v0, v1 - v0 + 1);
      }
    }
    // The size test keeps a lone quote from being taken as both the opening and the closing one. A
    // quoted empty value becomes an empty string.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
      value = value.substr(1, value.size() - 2);
    // A key without a value is stored with an empty string, so it still counts as present. emplace
    // leaves an existing entry alone.
    keys.emplace(key, value);
  }
  return keys;
}

// True only if the whole value is one finite number; "9.5 GHz" fails because text follows it. v
// may have been overwritten even when the result is false, so callers must not use it then.
bool number(const std::map<std::string, std::string>& keys, const char* key, double& v) {
  auto it = keys.find(key);
  if (it == keys.end()) return false;
  const char* s = it->second.c_str();
  char* end = nullptr;
  errno = 0;
  v = std::strtod(s, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  return end != s && end && *end == '\0' && errno == 0 && std::isfinite(v);
}

// A missing key and an empty value look the same here; callers that must tell them apart search
// keys directly.
std::string value_of(const std::map<std::string, std::string>& keys, const char* key) {
  auto it = keys.find(key);
  return it == keys.end() ? std::string() : it->second;
}

// The unit of a field axis: factor to gauss, or 0 when it is not a field unit.
double gauss_per(std::string_view unit) {
  // The comparison respects case, so callers pass the unit as it stands in the header and do not
  // send it through upper.
  if (unit == "G") return 1.0;
  if (unit == "mT") return 10.0;
  if (unit == "T") return 1.0e4;
  return 0.0;
}

// Reads n items of the given size from bytes as doubles, converting with the byte order.
// type: 'D' double, 'F' float, 'I' 32-bit integer, 'S' 16-bit integer.
void decode(const std::string& bytes, char type, bool big, long long n, std::vector<double>& out) {
  // bytes must hold at least n * size bytes, since the copies below are unchecked.
  const int size = type == 'D' ? 8 : type == 'S' ? 2 : 4;
  // Finds the host's byte order by looking at the first byte of a 16-bit 1: it is 0 on a
  // big-endian machine.
  const bool host_big = [] {
    const std::uint16_t one = 1;
    unsigned char b;
    std::memcpy(&b, &one, 1);
    return b == 0;
  }();
  out.resize(static_cast<std::size_t>(n));
  unsigned char item[8];
  for (long long k = 0; k < n; ++k) {
    std::memcpy(item, bytes.data() + k * size, static_cast<std::size_t>(size));
    if (big != host_big) std::reverse(item, item + size);
    double v = 0;
    if (type == 'D') {
      std::memcpy(&v, item, 8);
    } else if (type == 'F') {
      float f;
      std::memcpy(&f, item, 4);
      v = f;
    } else if (type == 'I') {
      std::int32_t i;
      std::memcpy(&i, item, 4);
      v = i;
    } else {
      std::int16_t i;
      std::memcpy(&i, item, 2);
      v = i;
    }
    out[static_cast<std::size_t>(k)] = v;
  }
}

// Common tail of both readers: the values must all be finite; the axis x0 + k w / (n - 1).
// A sweep recorded downwards (negative width) is turned round so that the field increases.
int deliver(std::string_view vname, std::vector<double>& values, double x0, double width,
            View1<double> x, View1<double> y, int& n, int nmax, int lu) {
  // All values are tested before anything is stored, including those beyond nmax, so a refusal
  // leaves the outputs alone. The number printed counts from 1.
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (!std::isfinite(values[k])) {
      refuse(lu, vname, "value" + fmt::I(static_cast<int>(k + 1), 8) + " is not a finite number");
      return 1;
    }
  }
  if (width < 0.0) {
    // With x0 = 3500 and width = -100 the values are reversed, x0 becomes 3400 and width 100, so
    // each value keeps its field.
    std::reverse(values.begin(), values.end());
    x0 += width;
    width = -width;
  }
  const long count = static_cast<long>(values.size());
  const long store = std::min<long>({nmax, x.size(), y.size(), count});
  for (long k = 0; k < store; ++k) {
    // The step comes from the full count, not from store, so an axis cut at nmax keeps its
    // spacing: 5 points over 100 are 25 apart even if only 3 are stored. A single point sits at
    // x0, which avoids dividing by zero.
    x(k + 1) =
        x0 + (count > 1 ? width * static_cast<double>(k) / static_cast<double>(count - 1) : 0.0);
    y(k + 1) = values[static_cast<std::size_t>(k)];
  }
  // n is the count in the file and can exceed the number of points stored; callers must limit
  // their own loops.
  n = static_cast<int>(std::min<long>(count, 1L << 30));
  return 0;
}

std::string size_mismatch(std::size_t have, long long n, int size) {
  return "holds " + std::to_string(have) + " bytes, " + std::to_string(n) + " points of " +
         std::to_string(size) + " bytes need " + std::to_string(n * size);
}

}  // namespace

int spectrometer_format(std::string_view fname) {
  const std::string ext = upper(extension(fname));
  if (ext == ".DSC" || ext == ".DTA") return kFormDsc;
  if (ext == ".PAR") return kFormPar;
  // This extension alone does not decide; it is accepted only with a parameter file beside it,
  // otherwise the result is -1.
  if (ext == ".SPC" && kernel::file_exists(companion(fname, ".par"))) return kFormPar;
  return -1;
}

std::string companion(std::string_view fname, std::string_view ext) {
  const std::string_view own = extension(fname);
  const std::string stem(fname.substr(0, fname.size() - own.size()));
  // The last letter of the given extension sets the preferred case: "a.dsc" with ".DTA" tries
  // "a.dta" and then "a.DTA". A name without an extension prefers upper case. If neither file
  // exists the preferred name is returned, so a later message names it.
  const bool low = !own.empty() && std::islower(static_cast<unsigned char>(own.back()));
  std::string lower(ext), up = upper(ext);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string first = stem + (low ? lower : up), second = stem + (low ? up : lower);
  if (!kernel::file_exists(first) && kernel::file_exists(second)) return second;
  return first;
}

int GETDSC(std::string_view fname, View1<double> x, View1<double> y, int& n, SpecHeader& h,
           int nmax, int lu) {
  // Both names are derived from fname, so the caller may give either file of the pair.
  const std::string dname = companion(fname, ".DSC"), vname = companion(fname, ".DTA");
  std::string text, bytes;
  if (!read_or_refuse(dname, text, lu)) return 1;
  const auto keys = header_keys(text, true);
  const std::string ikkf = upper(value_of(keys, "IKKF"));
  const std::string ytyp = upper(value_of(keys, "YTYP")), ztyp = upper(value_of(keys, "ZTYP"));
  const std::string xtyp = upper(value_of(keys, "XTYP"));
  const std::string irfmt = upper(value_of(keys, "IRFMT")), bseq = upper(value_of(keys, "BSEQ"));
  if (keys.find("XPTS") == keys.end() || ikkf.empty()) {
    refuse(lu, dname, "not a descriptor file (no XPTS or IKKF)");
    return 1;
  }
  if (ikkf != "REAL") {
    refuse(lu, dname, "data set of type IKKF " + ikkf + ": only one real channel is read");
    return 1;
  }
  // An absent YTYP or ZTYP counts as one-dimensional, whereas an absent XTYP is refused by the
  // next check.
  if ((!ytyp.empty() && ytyp != "NODATA") || (!ztyp.empty() && ztyp != "NODATA")) {
    const std::string ypts = value_of(keys, "YPTS");
    refuse(lu, dname,
           "2-D data set (YTYP " + ytyp + (ypts.empty() ? "" : ", YPTS " + ypts) +
               "): only 1-D is read");
    return 1;
  }
  if (xtyp != "IDX") {
    refuse(lu, dname, "field axis of type XTYP " + xtyp + ": only an equally spaced axis is read");
    return 1;
  }
  // The length test comes first because strchr also finds the terminating NUL, so an empty format
  // would otherwise pass. It also refuses lists of several formats.
  if (irfmt.size() != 1 || std::strchr("DFIS", irfmt[0]) == nullptr) {
    refuse(lu, dname, "item format IRFMT " + irfmt + " is not D, F, I or S");
    return 1;
  }
  if (bseq != "BIG" && bseq != "LIT") {
    refuse(lu, dname, "byte order BSEQ " + bseq + " is not BIG or LIT");
    return 1;
  }
  double pts, xmin, xwid;
  // The bounds make the later cast exact and keep count * size far from overflow.
  if (!number(keys, "XPTS", pts) || pts != std::floor(pts) || pts < 1 || pts > kMaxItems) {
    refuse(lu, dname, "point count XPTS " + value_of(keys, "XPTS") + " is not usable");
    return 1;
  }
  if (!number(keys, "XMIN", xmin) || !number(keys, "XWID", xwid)) {
    refuse(lu, dname, "no field axis (XMIN and XWID)");
    return 1;
  }
  const std::string unit = value_of(keys, "XUNI");
  const double gauss = gauss_per(unit);
  if (gauss == 0.0) {
    refuse(lu, dname, "axis unit XUNI '" + unit + "' is not a field unit (G, mT or T)");
    return 1;
  }
  // Must agree with the item sizes in decode, because this value guards its copies.
  const int size = irfmt[0] == 'D' ? 8 : irfmt[0] == 'S' ? 2 : 4;
  const auto count = static_cast<long long>(pts);
  if (!read_or_refuse(vname, bytes, lu)) return 1;
  // Only an exact match is accepted: 1024 points of format D need 8192 bytes, and a longer file is
  // refused like a shorter one.
  if (bytes.size() != static_cast<std::size_t>(count * size)) {
    refuse(lu, vname, size_mismatch(bytes.size(), count, size));
    return 1;
  }
  std::vector<double> values;
  decode(bytes, irfmt[0], bseq == "BIG", count, values);
  // The axis is delivered in the header's own unit; h.gauss carries the factor and nothing is
  // scaled here.
  if (deliver(vname, values, xmin, xwid, x, y, n, nmax, lu) != 0) return 1;
  // Starting from a fresh header keeps the frequency or modulation of an earlier spectrum from
  // surviving when this file lacks the key.
  h = SpecHeader{};
  h.gauss = gauss;
  h.unit = unit;
  double v;
  // A stored 9.5e9 becomes 9.5, the GHz scale that FREQ reports.
  if (number(keys, "MWFQ", v) && v > 0) h.freq = v * 1e-9;
  if (number(keys, "B0MA", v) && v > 0) h.modamp = v * 1e4;  // stored in tesla
  return 0;
}

int GETPAR(std::string_view fname, View1<double> x, View1<double> y, int& n, SpecHeader& h,
           int nmax, int lu) {
  const std::string pname = companion(fname, ".par"), vname = companion(fname, ".spc");
  std::string text, bytes;
  if (!read_or_refuse(pname, text, lu)) return 1;
  const auto keys = header_keys(text, false);
  // This one entry decides the item format in decode: with it the data are little-endian floats,
  // without it big-endian 32-bit integers.
  const bool dos = value_of(keys, "DOS").rfind("Format", 0) == 0;
  double v;
  // A missing or unreadable SSY passes as one-dimensional.
  if (number(keys, "SSY", v) && v > 1) {
    refuse(lu, pname, "2-D data set (SSY " + value_of(keys, "SSY") + "): only 1-D is read");
    return 1;
  }
  // Without JUN the axis is taken as gauss; a JUN that is present but empty is refused below.
  const std::string unit = keys.count("JUN") ? value_of(keys, "JUN") : std::string("G");
  const double gauss = gauss_per(unit);
  if (gauss == 0.0) {
    refuse(lu, pname, "axis unit JUN '" + unit + "' is not a field unit (G, mT or T)");
    return 1;
  }
  double x0, width;
  if (number(keys, "GST", x0) && number(keys, "GSI", width)) {
  } else if (number(keys, "HCF", x0) && number(keys, "HSW", width)) {
    // The second pair gives centre and width, so a centre of 3400 and a width of 200 start the
    // axis at 3300. A negative width works too, as deliver turns the sweep round.
    x0 -= width / 2;
  } else {
    refuse(lu, pname, "no field axis (GST and GSI, or HCF and HSW)");
    return 1;
  }
  if (!read_or_refuse(vname, bytes, lu)) return 1;
  // Used only if the header has neither count key. Division drops a remainder, so 4099 bytes give
  // 1024 points and fail the exact size test below.
  long long count = static_cast<long long>(bytes.size() / 4);
  // ANZ goes before RES, and the first key present decides: an unusable ANZ is refused without
  // trying RES.
  for (const char* key : {"ANZ", "RES"}) {
    if (keys.count(key) == 0) continue;
    if (!number(keys, key, v) || v != std::floor(v) || v < 1 || v > kMaxItems) {
      refuse(lu, pname,
             std::string("point count ") + key + " " + value_of(keys, key) + " is not usable");
      return 1;
    }
    count = static_cast<long long>(v);
    break;
  }
  // The test for count < 1 catches an empty data file without a count in the header, whose sizes
  // would agree at zero.
  if (count < 1 || bytes.size() != static_cast<std::size_t>(count * 4)) {
    refuse(lu, vname, size_mismatch(bytes.size(), count, 4));
    return 1;
  }
  std::vector<double> values;
  decode(bytes, dos ? 'F' : 'I', !dos, count, values);
  if (deliver(vname, values, x0, width, x, y, n, nmax, lu) != 0) return 1;
  h = SpecHeader{};
  h.gauss = gauss;
  h.unit = unit;
  // Unlike MWFQ and B0MA in GETDSC, these two values are taken over without conversion.
  if (number(keys, "MF", v) && v > 0) h.freq = v;
  if (number(keys, "RMA", v) && v > 0) h.modamp = v;
  return 0;
}

}  // namespace data
