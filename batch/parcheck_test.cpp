// The integrity check of the parameter file: the parameter tool's derived block passes as
// written, a derived block that the physical values do not give is refused (a tilted tensor,
// which they cannot express, is not), non-physical values and truncation values out of range
// are refused, and every single-byte corruption of a file is either refused or harmless.
#include "batch/parcheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "batch/names.h"
#include "batch/parfile.h"
#include "batch/partext.h"
#include "batch/telva.h"
#include "kernel/lcheck.h"
#include "kernel/profile.h"
#include "kernel/specfun.h"
#include "kernel/stdio.h"

namespace batch {
namespace {

std::string slurp(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void from_text(const std::string& text) {
  std::vector<std::string> errors, notes;
  ASSERT_TRUE(par_from_text(text, errors, notes)) << (errors.empty() ? "" : errors[0]);
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

const char* kNitroxide = R"(
GXX = 2.0089 GYY = 2.0061 GZZ = 2.0027  AXX = 6 AYY = 5 AZZ = 36  IN2 = 2
RX = 7.3 RY = 7.0 RZ = 7.8  A20 = 1.5 A22 = 0.3  B0 = 3400 PSI = 30 BED = 20
LEMX = 6 LOMX = 3 KMX = 2 MMX = 1 IPNMX = 1
ITYPE = 0 NSTEP = 10 CGTOL = 1e-8 SHIFTR = 0.8
)";

// What the parameter tool writes passes unchanged, bit for bit, in every form of the tensors
// and rates it takes.
TEST(ParCheck, TheParameterToolsFilesPassAsWritten) {
  const char* texts[] = {
      kNitroxide,
      "G1 = 2.006 G2 = 0.003 G3 = 0.001  A1 = 15 A2 = 25 A3 = 1 IN2 = 3  RBAR = 7 N = 1 NXY = 0.5"
      "  R0BAR = 5 N0 = 0.3  OSS = 6.5  B0 = 9000 PSI = 75 BAG = 12 C20 = 1 JMX = 2 NMX = 1"
      "  LEMX = 4 LOMX = 3 KMX = 2 MMX = 2 IPNMX = 3 NSTEP = 5",
      "GPRP = 2.0075 GPLL = 2.0027 APRP = 6 APLL = 33 IN2 = 2 DR = 1e7 DP = 3e7 DM = 2e6"
      "  B0 = 3300 LEMX = 10 LOMX = 9 KMX = 4 MMX = 4 NSTEP = 5 B10 = 0.4 JMX = 1",
      "GXX = 2 GYY = 2 GZZ = 2 IN2 = 0 B0 = 3400 LEMX = 0 NSTEP = 1",
  };
  for (const char* t : texts) {
    from_text(t);
    double before[kNumReals], after[kNumReals];
    pack_reals(eprdat0, before);
    const ParCheck v = check_par();
    EXPECT_TRUE(v.ok()) << t << "\n" << joined(v.refusals);
    EXPECT_TRUE(v.warnings.empty()) << t << "\n" << joined(v.warnings);
    pack_reals(eprdat0, after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0) << t;
  }
}

// A derived value that the physical values do not give is refused, whichever side was changed:
// the physical value (GZZ edited from 2.0027 to 2.5 leaves fgm and g0 as they were) or the
// derived one. Round-off is not a disagreement.
TEST(ParCheck, DerivedValuesThatDisagreeAreRefused) {
  struct Case {
    const char* what;
    void (*edit)(EprDat0&);
    const char* reason;  // start of the first refusal; nullptr: accepted
  };
  const Case cases[] = {
      {"gzz", [](EprDat0& d) { d.gzz = 2.5; }, "derived value [g0]"},
      {"b0", [](EprDat0& d) { d.b0 = 3500; }, "derived values [fgm]"},
      {"axx", [](EprDat0& d) { d.axx = 7; }, "derived value [a0]"},
      {"drt", [](EprDat0& d) { d.drt *= 1.001; }, "derived value [drt]"},
      {"dm", [](EprDat0& d) { d.dm = -d.dm; }, "derived value [dmt]"},
      {"d0pt", [](EprDat0& d) { d.d0pt = 1.0; }, "derived value [d0pt]"},
      {"oss", [](EprDat0& d) { d.oss = 7; }, "derived value [osst]"},
      {"fam(3)", [](EprDat0& d) { d.fam(3) = -d.fam(3); }, "derived values [fam]"},
      {"fgm(4)", [](EprDat0& d) { d.fgm(4) = 0.3; }, "derived values [fgm]"},
      {"psi", [](EprDat0& d) { d.psi = 31; }, "derived values [d2psi]"},
      {"d2bed", [](EprDat0& d) { d.d2bed(2, 4) += 1e-6; }, "derived values [d2bed]"},
      {"round-off of dpt", [](EprDat0& d) { d.dpt *= 1 + 1e-13; }, nullptr},
      {"round-off of fgm(3)", [](EprDat0& d) { d.fgm(3) *= 1 - 1e-13; }, nullptr},
      {"round-off of gxx", [](EprDat0& d) { d.gxx *= 1 + 1e-14; }, nullptr},
  };
  for (const Case& c : cases) {
    from_text(kNitroxide);
    c.edit(eprdat0);
    const ParCheck v = check_par();
    if (!c.reason) {
      EXPECT_TRUE(v.ok()) << c.what << "\n" << joined(v.refusals);
      continue;
    }
    ASSERT_FALSE(v.ok()) << c.what;
    EXPECT_EQ(v.refusals[0].rfind(c.reason, 0), 0u) << c.what << "\n" << joined(v.refusals);
  }
  // An accepted file computes from the values its physical values give.
  from_text(kNitroxide);
  const EprDat0 written = eprdat0;
  eprdat0.dpt *= 1 + 1e-13;
  ASSERT_TRUE(check_par().ok());
  EXPECT_EQ(eprdat0.dpt, written.dpt);
}

// A tilted hyperfine tensor is stored as the components of the rotated tensor, which no
// principal values give; its rotation invariants are those of the principal values. The
// components of A = 6, 6, 36 tilted 90 degrees about y are those of A = 36, 6, 6, and a
// 30 degree tilt gives components with m = +-1 parts. Both are accepted and kept; the same
// components beside other principal values are refused.
TEST(ParCheck, ARotatedTensorIsKeptAndAnyOtherRefused) {
  const std::string axial = std::string(kNitroxide) + " KDELTA = 1";
  std::string relabelled = axial;
  relabelled.replace(relabelled.find("AXX = 6 AYY = 5 AZZ = 36"), 24, "AXX = 36 AYY = 5 AZZ = 6");
  from_text(relabelled);
  const EprDat0 rotated90 = eprdat0;
  from_text(axial);
  kernel::D2Matrix rot;
  kernel::CD2KM(rot, 0.0, 30.0, 0.0);
  kernel::Array1<double, 5> tilted30;
  for (int k = 1; k <= 5; ++k) {
    std::complex<double> s = 0;
    for (int m = 1; m <= 5; ++m) s += rot(k - 3, m - 3) * eprdat0.fam(m);
    ASSERT_NEAR(s.imag(), 0.0, 1e-14);
    tilted30(k) = s.real();
  }
  ASSERT_GT(std::fabs(tilted30(2)), 1.0);  // m = -1 part of the tilt
  const kernel::Array1<double, 5> tilts[] = {rotated90.fam, tilted30};
  for (const kernel::Array1<double, 5>* fam : {&tilts[0], &tilts[1]}) {
    from_text(axial);
    eprdat0.fam = *fam;
    const ParCheck v = check_par();
    EXPECT_TRUE(v.ok()) << joined(v.refusals);
    EXPECT_TRUE(v.warnings.empty()) << joined(v.warnings);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(eprdat0.fam(k), (*fam)(k));
    // Beside other principal values the components are no rotation of them.
    from_text(axial);
    eprdat0.fam = *fam;
    eprdat0.axx = 6.5, eprdat0.ayy = 4.5;  // same mean and xx - yy sum
    EXPECT_FALSE(check_par().ok());
  }
  // With the K step of an untilted frame the tilted tensor is used, and the file is called out.
  from_text(kNitroxide);
  eprdat0.fam = tilted30;
  eprdat0.bed = 0;
  kernel::CALDLM(eprdat0.d2bed, 0.0);
  eprdat1.kdelta = 2;
  const ParCheck v = check_par();
  EXPECT_TRUE(v.ok()) << joined(v.refusals);
  ASSERT_EQ(v.warnings.size(), 1u);
  EXPECT_EQ(v.warnings[0].rfind("[kdelta] = 2 leaves out the odd K", 0), 0u) << v.warnings[0];
}

// Values no calculation can use are refused with the value and its limit.
TEST(ParCheck, NonPhysicalValuesAndTruncationOutOfRangeAreRefused) {
  struct Case {
    void (*edit)(EprDat0&, EprDat1&);
    const char* reason;
  };
  const Case cases[] = {
      {[](EprDat0& d, EprDat1&) { d.gyy = -2.0061; }, "g tensor [gxx,gyy,gzz] = 2.0089"},
      {[](EprDat0& d, EprDat1&) { d.gxx = 0; }, "g tensor [gxx,gyy,gzz] = 0"},
      {[](EprDat0& d, EprDat1&) { d.b0 = -3400; }, "static field [B0] = -3400"},
      {[](EprDat0& d, EprDat1&) { d.b0 = 0; }, "static field [B0] = 0"},
      {[](EprDat0& d, EprDat1&) { d.dp = -1e7; }, "diffusion rate [dp] = -10000000"},
      {[](EprDat0& d, EprDat1&) { d.dm = d.dr; }, "rhombic rate [dm]"},
      {[](EprDat0& d, EprDat1&) { d.c42 = -98304; }, "potential coefficient [c42] = -98304"},
      {[](EprDat0&, EprDat1& n) { n.lemx = 22; }, "[lemx] = 22 is outside 0..20 (the limit"},
      {[](EprDat0&, EprDat1& n) { n.lomx = -1; }, "[lomx] = -1 is outside 0..20"},
      {[](EprDat0&, EprDat1& n) { n.kmx = 8; }, "[kmx] = 8 is outside 0..6"},
      {[](EprDat0&, EprDat1& n) { n.mmx = 1 << 30; }, "[mmx] = 1073741824 is outside 0..6"},
      {[](EprDat0&, EprDat1& n) { n.jmx = 21; }, "[jmx] = 21 is outside 0..20"},
      {[](EprDat0&, EprDat1& n) { n.nmx = 1; }, "[nmx] = 1 is outside 0..0 (at most jmx)"},
      {[](EprDat0&, EprDat1& n) { n.ipnmx = 3; }, "[ipnmx] = 3 is outside 0..2 (at most in2)"},
      {[](EprDat0&, EprDat1& n) { n.in2 = 253; }, "[in2] = 253 is outside 0..20"},
      {[](EprDat0&, EprDat1& n) { n.kdelta = 0; }, "[kdelta] = 0 is outside 1..2"},
      {[](EprDat0&, EprDat1& n) { n.lkmtrc = 2; }, "[lkmtrc] = 2 is outside 0..1"},
  };
  for (const Case& c : cases) {
    from_text(kNitroxide);
    c.edit(eprdat0, eprdat1);
    const ParCheck v = check_par();
    ASSERT_FALSE(v.ok()) << c.reason;
    EXPECT_EQ(v.refusals[0].rfind(c.reason, 0), 0u) << joined(v.refusals);
  }
  // Without a potential L may go past 20.
  from_text("GXX = 2 GYY = 2 GZZ = 2 IN2 = 0 B0 = 3400 LEMX = 40 LOMX = 39 NSTEP = 1");
  EXPECT_TRUE(check_par().ok());
}

// A file of the earlier layout holds no dm: its dmt stands.
TEST(ParCheck, TheEarlierLayoutKeepsItsDmt) {
  from_text(kNitroxide);
  eprdat0.dm = 12345;  // what the records held before the read
  const double dmt = eprdat0.dmt;
  EXPECT_FALSE(check_par(true).ok());
  EXPECT_TRUE(check_par(false).ok());
  EXPECT_EQ(eprdat0.dmt, dmt);
}

// Every byte of a parameter file XOR 0xff, one file each, through telva (and then every byte's
// lowest bit): a refused file gives
// no .tdl and is left as it was (no updated copy); an accepted file gives the original
// tridiagonal matrix, or was changed in a value that may change it (a potential, a truncation
// value, the step count, or a physical value by no more than round-off, which the derived
// block then follows).
TEST(ParCheck, EverySingleByteCorruptionIsRefusedOrHarmless) {
  kernel::set_profile(kernel::Program::Batch);
  set_cpu_frozen(true);
  from_text(kNitroxide);
  ASSERT_EQ(wrdat("flip.par", 8), 0);
  const std::string good = slurp("flip.par");
  ASSERT_EQ(good.size(), 916u);
  std::string console;
  auto telva = [&]() {
    std::remove("flip.tdl");
    set_args(std::vector<std::string>{"flip"});
    console.clear();
    kernel::stream_capture_output(&console);
    const int status = telva_main();
    kernel::stream_capture_output(nullptr);
    return status;
  };
  ASSERT_EQ(telva(), 0) << console;
  const std::string original = slurp("flip.tdl");
  ASSERT_EQ(original.size(), 8u + 32u * 10u);

  // The field of each byte of record 1: 12 + 8 (i - 1) is real i; record 2 starts at 828.
  const char* const reals[kNumReals] = {
      "gxx", "gyy", "gzz",    "axx",    "ayy",   "azz",    "dr",     "dp",   "dm",  "d0r",
      "d0p", "drt", "dpt",    "dmt",    "d0rt",  "d0pt",   "oss",    "osst", "psi", "bag",
      "bed", "b0",  "fieldi", "fieldf", "cgtol", "shiftr", "shifti", "a0",   "g0",  "btol",
      "a20", "a22", "a40",    "a42",    "b10",   "b20",    "c20",    "c22",  "c40", "c42"};
  auto field_of = [&](std::size_t at) -> std::string {
    if (at >= 12 && at < 812) {
      const std::size_t i = (at - 12) / 8;
      if (i < 40) return reals[i];
      return i < 45 ? "fgm" : i < 50 ? "fam" : i < 75 ? "d2psi" : "d2bed";
    }
    if (at >= 812 && at < 820) return "cmax";
    if (at >= 828 && at < 912) {
      const char* const ints[kNumInts] = {"in2",    "itype",  "lemx",  "lomx",  "mmx",    "kmx",
                                          "jmx",    "nmx",    "imx",   "ipnmx", "nfield", "nstep",
                                          "ndim",   "neltot", "nelv",  "nelre", "nelim",  "jdelta",
                                          "kdelta", "lkmdff", "lkmtrc"};
      return ints[(at - 828) / 4];
    }
    return "framing or identifier";
  };
  // Values that may change the matrix or the number of steps as they like, and physical values
  // whose accepted changes are round-off that the derived block follows.
  const std::string free_values =
      " a20 a22 a40 a42 b10 b20 c20 c22 c40 c42 bag in2 lemx lomx mmx kmx jmx nmx imx ipnmx nstep"
      " jdelta kdelta lkmtrc lkmdff ";
  const std::string physical = " gxx gyy gzz axx ayy azz dr dp dm d0r d0p oss psi bed b0 ";

  // All eight bits of the byte, and its lowest bit only (a change at round-off in a real).
  for (const int mask : {0xff, 0x01}) {
    int refused = 0, identical = 0, different = 0;
    for (std::size_t at = 0; at < good.size(); ++at) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ mask);
      std::ofstream("flip.par", std::ios::binary | std::ios::trunc) << bad;
      const std::string field = field_of(at);
      const std::string where =
          "byte " + std::to_string(at) + " (" + field + ") ^ " + std::to_string(mask);
      if (telva() != 0) {
        ++refused;
        EXPECT_FALSE(kernel::file_exists("flip.tdl")) << where;
        EXPECT_EQ(slurp("flip.par"), bad) << "a refused file was rewritten: " << where;
        continue;
      }
      const std::string result = slurp("flip.tdl");
      for (std::size_t k = 4; k + 8 <= result.size(); k += 8) {
        double x;
        std::memcpy(&x, result.data() + k, 8);
        ASSERT_TRUE(std::isfinite(x)) << where;
      }
      if (result == original) {
        ++identical;
        continue;
      }
      ++different;
      const std::string key = " " + field + " ";
      if (physical.find(key) != std::string::npos) {
        // Round-off in a physical value: the matrix moves by round-off.
        ASSERT_EQ(result.size(), original.size()) << where;
        double worst = 0, scale = 0;
        for (std::size_t k = 4; k + 8 <= result.size() - 4; k += 8) {
          double a, b;
          std::memcpy(&a, original.data() + k, 8);
          std::memcpy(&b, result.data() + k, 8);
          worst = std::max(worst, std::fabs(a - b));
          scale = std::max(scale, std::fabs(a));
        }
        EXPECT_LT(worst, 1e-8 * scale) << where;
      } else {
        EXPECT_NE(free_values.find(key), std::string::npos)
            << where << " changed the result of an accepted file";
      }
    }
    std::printf(
        "[ counts   ] %zu files, bits %#x of one byte flipped: %d refused, %d accepted with the "
        "original result, %d accepted with a different one\n",
        good.size(), static_cast<unsigned>(mask), refused, identical, different);
    const std::string tag = mask == 0xff ? "byte" : "bit0";
    RecordProperty(tag + "_refused", refused);
    RecordProperty(tag + "_accepted_identical", identical);
    RecordProperty(tag + "_accepted_different", different);
  }
  set_cpu_frozen(false);
  set_args(std::vector<std::string>{});
}

}  // namespace
}  // namespace batch
