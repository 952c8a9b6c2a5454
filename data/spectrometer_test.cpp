#include "data/spectrometer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "data/data_testutil.h"
#include "data/datac.h"
#include "interp/params.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/stdio.h"

namespace {

namespace fs = std::filesystem;
using kernel::EXPDAT;

const fs::path kFixtures = fs::path(KIVO_SOURCE_DIR) / "data" / "testdata" / "spectrometer";

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Replaces the value of header key `key` (a whole line "KEY<blanks>value") by `value`, or
// removes the line when value is null.
std::string with_key(std::string text, const std::string& key, const char* value) {
  std::size_t p = 0;
  while ((p = text.find(key, p)) != std::string::npos) {
    const bool at_line = p == 0 || text[p - 1] == '\n' || text[p - 1] == '\r';
    const char after = p + key.size() < text.size() ? text[p + key.size()] : '\n';
    if (at_line && (after == ' ' || after == '\t')) {
      const std::size_t e = text.find_first_of("\r\n", p);
      text.replace(p, e - p, value ? key + "\t" + value : std::string());
      return text;
    }
    p += key.size();
  }
  ADD_FAILURE() << "no key " << key;
  return text;
}

// Each test works in its own directory (the process id in its name) from a reset buffer.
class SpectrometerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path("sp" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    data::testutil::reset_buffer_and_capture(&out_, &input_);
    for (int k = 0; k < 3; ++k) interp::PARCOM().fparm(interp::kGxx + k, 1) = 2.0059;
    interp::PARCOM().iparm(interp::kIwform + 1, 1) = 1;
  }
  void TearDown() override {
    data::testutil::release_console();
    fs::remove_all(dir_);
  }
  // Runs DATA on the arguments; returns the console text.
  std::string run(const std::string& args) {
    out_.clear();
    std::string line = interp::make_line(args);
    data::DATAC(line);
    return out_;
  }
  // Copies a fixture pair into the test directory under another stem.
  fs::path copy_pair(const std::string& stem, const std::string& ext1, const std::string& ext2,
                     const std::string& to) {
    fs::copy_file(kFixtures / (stem + ext1), dir_ / (to + ext1));
    fs::copy_file(kFixtures / (stem + ext2), dir_ / (to + ext2));
    return dir_ / (to + ext1);
  }

  fs::path dir_;
  std::string out_;
  std::string input_ = "\n\n\n\n";
};

struct Fixture {
  const char* file;
  int format;
  int points;
  double first, width;  // field axis in gauss
  double freq;          // GHz, 0 = not in the file
  double modamp;        // gauss, 0 = not in the file
  double vmin, vmax;    // raw values
  double tol;           // relative tolerance of vmin/vmax (the README gives 6 digits)
};

// The header values and value ranges of the fixtures' README.
// clang-format off
const Fixture kFixtureTable[] = {
    {"tempo.DSC", data::kFormDsc, 2048, 3259.75, 130.136426, 9.327654, 0.4, -0.847754, 1.01767, 1e-5},
    {"BDPA-1DFieldSweep.DSC", data::kFormDsc, 3000, 3501, 30, 9.852145, 0.1, -15.9967, 15.2924, 1e-5},
    {"test-bes3t-1D-fieldsweep.DTA", data::kFormDsc, 1000, 3461, 100, 9.847957, 1.0, -0.0917012, -0.0503986, 1e-5},
    {"ESP.par", data::kFormPar, 1024, 3394.988, 100, 0, 1.976496, -78434, 139275, 0},
    {"EMX-winEPR.spc", data::kFormPar, 1024, 3505, 10, 9.775, 0, -6649.237305, 7257.762695, 1e-7},
    {"winepr.par", data::kFormPar, 2048, 3450, 120, 9.876026, 0, -3325565, 3455259, 1e-7},
};
// clang-format on

TEST_F(SpectrometerFileTest, FixturesGiveTheirHeaderValuesAndRanges) {
  static kernel::Array1<double, 4096> x, y;
  for (const Fixture& f : kFixtureTable) {
    SCOPED_TRACE(f.file);
    const std::string name = (kFixtures / f.file).string();
    ASSERT_EQ(data::spectrometer_format(name), f.format);
    data::SpecHeader h;
    int n = 0;
    const int rc = f.format == data::kFormDsc
                       ? data::GETDSC(name, kernel::View1<double>(x.data(), 4096),
                                      kernel::View1<double>(y.data(), 4096), n, h, 4096, 6)
                       : data::GETPAR(name, kernel::View1<double>(x.data(), 4096),
                                      kernel::View1<double>(y.data(), 4096), n, h, 4096, 6);
    ASSERT_EQ(rc, 0) << out_;
    ASSERT_EQ(n, f.points);
    EXPECT_EQ(h.unit, "G");
    EXPECT_EQ(h.gauss, 1.0);
    EXPECT_NEAR(h.freq, f.freq, 1e-9);
    EXPECT_NEAR(h.modamp, f.modamp, 1e-9);
    EXPECT_DOUBLE_EQ(x(1), f.first);
    EXPECT_NEAR(x(n), f.first + f.width, 1e-9 * f.first);
    EXPECT_NEAR(x(2) - x(1), f.width / (f.points - 1), 1e-9);
    const double lo = *std::min_element(&y(1), &y(1) + n), hi = *std::max_element(&y(1), &y(1) + n);
    EXPECT_NEAR(lo, f.vmin, std::fabs(f.vmin) * f.tol + 1e-12);
    EXPECT_NEAR(hi, f.vmax, std::fabs(f.vmax) * f.tol + 1e-12);
  }
}

// The format a name selects, and the other half of its pair in the case of the name.
TEST_F(SpectrometerFileTest, FormatAndCompanionFromTheName) {
  const std::string d = dir_.string() + "/";
  spit(d + "a.par", "");
  spit(d + "low.dta", "");
  struct Case {
    std::string name;
    int format;
    const char* ext;
    std::string companion;
  };
  const std::vector<Case> cases = {
      {d + "x.DSC", data::kFormDsc, ".DTA", d + "x.DTA"},
      {d + "x.dta", data::kFormDsc, ".DSC", d + "x.dsc"},
      {d + "a.spc", data::kFormPar, ".par", d + "a.par"},
      {d + "b.spc", -1, ".par", d + "b.par"},  // no .par beside it: a plain ASCII file
      {d + "a.PAR", data::kFormPar, ".spc", d + "a.SPC"},
      {d + "low.DSC", data::kFormDsc, ".DTA", d + "low.dta"},  // only the other case exists
      {d + "x.txt", -1, ".DTA", d + "x.dta"},
      {d + "x", -1, ".DTA", d + "x.DTA"},
      {"dir.d/x", -1, ".par", "dir.d/x.PAR"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data::spectrometer_format(c.name), c.format) << c.name;
    EXPECT_EQ(data::companion(c.name, c.ext), c.companion) << c.name;
  }
}

// DATA reads a spectrometer pair by either of its names, with the frequency and modulation
// of the file; B0 follows the frequency through g0.
TEST_F(SpectrometerFileTest, DataLoadsAPairWithItsSpectrometerSettings) {
  copy_pair("tempo", ".DSC", ".DTA", "tempo");
  const std::string t = run((dir_ / "tempo.DTA").string() + " NSPLINE 512");
  ASSERT_EQ(EXPDAT().nspc, 1) << t;
  EXPECT_NE(t.find("  2048 raw data points read in BES3T (.DSC/.DTA) format\n"
                   "    Field range:   3259.75 to    3389.89\n"
                   "    Microwave frequency:   9.327654 GHz\n"
                   "    Modulation amplitude:   0.400 G\n"),
            std::string::npos)
      << t;
  EXPECT_EQ(EXPDAT().iform(1), data::kFormDsc);
  EXPECT_EQ(EXPDAT().npts(1), 512);
  EXPECT_DOUBLE_EQ(EXPDAT().fieldi(1), 3259.75);
  EXPECT_NEAR(EXPDAT().dfld(1), 130.136426 / 511, 1e-12);
  EXPECT_DOUBLE_EQ(EXPDAT().sfreq(1), 9.327654);
  EXPECT_DOUBLE_EQ(EXPDAT().smod(1), 0.4);
  // h nu / (g0 muB) with h = 6.62607015e-34 J s, muB = 9.2740100783e-24 J/T, in gauss.
  const double b0 = 6.62607015e-34 * 9.327654e9 / (2.0059 * 9.2740100783e-24) * 1e4;
  EXPECT_NEAR(EXPDAT().sb0(1), b0, 1e-6);
  EXPECT_NE(t.find("FREQ(1) =   9.327654 GHz: B0 =  3322.40 G for g0 = 2.005900"),
            std::string::npos)
      << t;
  EXPECT_EQ(EXPDAT().dataid(1), (dir_ / "tempo").string());
}

// A field axis in mT is converted to gauss, from the header of a spectrometer file or on the
// unit keyword of DATA for an ASCII file; the same spectrum results either way.
TEST_F(SpectrometerFileTest, FieldAxisInMillitesla) {
  const fs::path dsc = copy_pair("test-bes3t-1D-fieldsweep", ".DSC", ".DTA", "mt");
  std::string h = slurp(dsc);
  h = with_key(h, "XUNI", "'mT'");
  h = with_key(h, "XMIN", "346.100000");
  h = with_key(h, "XWID", "10.000000");
  spit(dsc, h);
  std::string t = run(dsc.string() + " NSPLINE 200");
  ASSERT_EQ(EXPDAT().nspc, 1) << t;
  EXPECT_NE(
      t.find("    Field axis converted from mT to G\n    Field range:   3461.00 to    3561.00\n"),
      std::string::npos)
      << t;
  const std::vector<double> from_dsc(&EXPDAT().data(1), &EXPDAT().data(1) + 200);

  // The same points as an ASCII file in mT.
  std::string ascii = "# field (mT) and intensity\n";
  {
    static kernel::Array1<double, 4096> x, y;
    data::SpecHeader hh;
    int n = 0;
    ASSERT_EQ(data::GETDSC((kFixtures / "test-bes3t-1D-fieldsweep.DSC").string(),
                           kernel::View1<double>(x.data(), 4096),
                           kernel::View1<double>(y.data(), 4096), n, hh, 4096, 6),
              0);
    char b[80];
    for (int k = 1; k <= n; ++k) {
      std::snprintf(b, sizeof b, "%.9f %.17g\n", x(k) / 10.0, y(k));
      ascii += b;
    }
  }
  spit(dir_ / "mt.txt", ascii);
  t = run((dir_ / "mt.txt").string() + " MT");  // the buffer of one spectrum resets first
  ASSERT_EQ(EXPDAT().nspc, 1) << t;
  EXPECT_NE(t.find("    Field axis converted from mT to G\n"), std::string::npos) << t;
  EXPECT_NEAR(EXPDAT().fieldi(1), 3461.0, 1e-6);
  for (int k = 0; k < 200; ++k) EXPECT_NEAR(EXPDAT().data(1 + k), from_dsc[k], 1e-9) << k;
  // The option stays until GAUSS.
  EXPECT_EQ(EXPDAT().dunit, 1);
  run((dir_ / "mt.txt").string() + " GAUSS");
  EXPECT_EQ(EXPDAT().dunit, 0);
}

// Item formats and byte orders of descriptor files: values written here byte by byte.
TEST_F(SpectrometerFileTest, ItemFormatsAndByteOrders) {
  const std::string base = slurp(kFixtures / "test-bes3t-1D-fieldsweep.DSC");
  const double values[4] = {-3, 1.5, 1000, -0.25};
  // A sweep recorded downwards (XWID < 0) comes back with the field increasing.
  struct Case {
    const char* irfmt;
    const char* bseq;
    const char* xmin = "3461";
    const char* xwid = "100";
  };
  for (const Case c :
       {Case{"D", "LIT"}, Case{"F", "BIG"}, Case{"F", "LIT"}, Case{"I", "BIG"}, Case{"I", "LIT"},
        Case{"S", "BIG"}, Case{"S", "LIT"}, Case{"D", "BIG", "3561", "-100"}}) {
    SCOPED_TRACE(std::string(c.irfmt) + " " + c.bseq + " " + c.xwid);
    std::string h = with_key(base, "IRFMT", c.irfmt);
    h = with_key(h, "BSEQ", c.bseq);
    h = with_key(h, "XPTS", "4");
    h = with_key(with_key(h, "XMIN", c.xmin), "XWID", c.xwid);
    spit(dir_ / "f.DSC", h);
    std::string bytes;
    for (double v : values) {
      unsigned char b[8];
      int size;
      if (c.irfmt[0] == 'D') {
        size = 8;
        std::memcpy(b, &v, 8);
      } else if (c.irfmt[0] == 'F') {
        size = 4;
        const float f = static_cast<float>(v);
        std::memcpy(b, &f, 4);
      } else if (c.irfmt[0] == 'I') {
        size = 4;
        const std::int32_t i = static_cast<std::int32_t>(std::lround(v));
        std::memcpy(b, &i, 4);
      } else {
        size = 2;
        const std::int16_t i = static_cast<std::int16_t>(std::lround(v));
        std::memcpy(b, &i, 2);
      }
      // This host is little-endian (checked below); big-endian files hold the bytes reversed.
      if (c.bseq[0] == 'B') std::reverse(b, b + size);
      bytes.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(size));
    }
    spit(dir_ / "f.DTA", bytes);
    static kernel::Array1<double, 8> x, y;
    data::SpecHeader hh;
    int n = 0;
    ASSERT_EQ(data::GETDSC((dir_ / "f.DSC").string(), kernel::View1<double>(x.data(), 8),
                           kernel::View1<double>(y.data(), 8), n, hh, 8, 6),
              0)
        << out_;
    ASSERT_EQ(n, 4);
    const bool integer = c.irfmt[0] == 'I' || c.irfmt[0] == 'S';
    const bool down = c.xwid[0] == '-';
    for (int k = 0; k < 4; ++k) {
      const double v = values[down ? 3 - k : k];
      EXPECT_DOUBLE_EQ(y(k + 1), integer ? std::round(v) : v) << k;
      EXPECT_DOUBLE_EQ(x(k + 1), 3461.0 + 100.0 * k / 3) << k;
    }
  }
  const std::uint16_t one = 1;
  unsigned char low;
  std::memcpy(&low, &one, 1);
  ASSERT_EQ(low, 1) << "the byte strings above assume a little-endian host";
}

// Corrupted headers, unsupported data sets and truncated binaries are refused with a message
// that says what was found, and the buffer keeps the spectrum loaded before.
TEST_F(SpectrometerFileTest, RefusedFilesLeaveTheBufferAsItWas) {
  copy_pair("ESP", ".par", ".spc", "e");
  ASSERT_EQ(run((dir_ / "e.par").string() + " NSPLINE 300").find("***"), std::string::npos) << out_;
  interp::PARCOM().nser = 2;  // the next DATA adds a second spectrum
  const kernel::ExpdatRecord before = EXPDAT();
  const std::string dsc = slurp(kFixtures / "test-bes3t-1D-fieldsweep.DSC");
  const std::string dta = slurp(kFixtures / "test-bes3t-1D-fieldsweep.DTA");
  const std::string par = slurp(kFixtures / "winepr.par");
  const std::string spc = slurp(kFixtures / "winepr.spc");
  struct Case {
    const char* what;
    std::string header, values;
    bool descriptor;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"complex", with_key(dsc, "IKKF", "CPLX"), dta, true,
       "b.DSC: data set of type IKKF CPLX: only one real channel is read ***"},
      {"2-D", with_key(with_key(dsc, "YTYP", "IDX\nYPTS\t16"), "XPTS", "500"), dta, true,
       "b.DSC: 2-D data set (YTYP IDX, YPTS 16): only 1-D is read ***"},
      {"axis file", with_key(dsc, "XTYP", "IGD"), dta, true,
       "b.DSC: field axis of type XTYP IGD: only an equally spaced axis is read ***"},
      {"item", with_key(dsc, "IRFMT", "C"), dta, true,
       "b.DSC: item format IRFMT C is not D, F, I or S ***"},
      {"order", with_key(dsc, "BSEQ", "MIDDLE"), dta, true,
       "b.DSC: byte order BSEQ MIDDLE is not BIG or LIT ***"},
      {"count", with_key(dsc, "XPTS", "1e3x"), dta, true,
       "b.DSC: point count XPTS 1e3x is not usable ***"},
      {"huge count", with_key(dsc, "XPTS", "100000000000"), dta, true,
       "b.DSC: point count XPTS 100000000000 is not usable ***"},
      {"no XMIN", with_key(dsc, "XMIN", nullptr), dta, true,
       "b.DSC: no field axis (XMIN and XWID) ***"},
      {"time axis", with_key(dsc, "XUNI", "'s'"), dta, true,
       "b.DSC: axis unit XUNI 's' is not a field unit (G, mT or T) ***"},
      {"no descriptor", "this is not a header\n", dta, true,
       "b.DSC: not a descriptor file (no XPTS or IKKF) ***"},
      {"truncated", dsc, dta.substr(0, 7999), true,
       "b.DTA: holds 7999 bytes, 1000 points of 8 bytes need 8000 ***"},
      {"longer", dsc, dta + "12345678", true,
       "b.DTA: holds 8008 bytes, 1000 points of 8 bytes need 8000 ***"},
      {"not finite", dsc,
       dta.substr(0, 800) + std::string("\x7f\xf8\0\0\0\0\0\0", 8) + dta.substr(808), true,
       "b.DTA: value     101 is not a finite number ***"},
      {"par truncated", par, spc.substr(0, 8000), false,
       "b.spc: holds 8000 bytes, 2048 points of 4 bytes need 8192 ***"},
      {"par unit", with_key(par, "JUN", "s"), spc, false,
       "b.par: axis unit JUN 's' is not a field unit (G, mT or T) ***"},
      {"par 2-D", par + "SSY 20\r", spc, false,
       "b.par: 2-D data set (SSY 20): only 1-D is read ***"},
      {"par no axis",
       with_key(with_key(with_key(par, "GST", nullptr), "HCF", nullptr), "HSW", nullptr), spc,
       false, "b.par: no field axis (GST and GSI, or HCF and HSW) ***"},
      {"par count", with_key(par, "ANZ", "-3"), spc, false,
       "b.par: point count ANZ -3 is not usable ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string h = c.descriptor ? "b.DSC" : "b.par", v = c.descriptor ? "b.DTA" : "b.spc";
    spit(dir_ / h, c.header);
    spit(dir_ / v, c.values);
    const std::string t = run((dir_ / h).string());
    EXPECT_NE(t.find(" *** " + (dir_ / "").string() + c.message), std::string::npos) << t;
    EXPECT_NE(t.find("*** Error opening or reading datafile"), std::string::npos) << t;
    EXPECT_EQ(EXPDAT().nspc, 1);
    EXPECT_EQ(EXPDAT().ndatot, before.ndatot);
    EXPECT_EQ(EXPDAT().dataid(1), before.dataid(1));
    EXPECT_EQ(EXPDAT().iform(2), before.iform(2));
    EXPECT_EQ(std::memcmp(&EXPDAT().data(1), &before.data(1), sizeof(double) * kernel::MXDPT), 0);
  }
  // A missing binary half names the file tried.
  fs::remove(dir_ / "b.spc");
  EXPECT_NE(
      run((dir_ / "b.par").string()).find("b.spc: cannot be read: No such file or directory ***"),
      std::string::npos)
      << out_;
}

}  // namespace
