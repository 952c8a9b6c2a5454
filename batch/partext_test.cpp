// The parameter text and the parva tool: derived values, both directions, refusals.
#include "batch/partext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "batch/parfile.h"
#include "batch/parva.h"
#include "batch/records.h"
#include "kernel/stdio.h"

namespace batch {
namespace {

// Mixes the accepted spellings on purpose: commas, plus signs, both comment characters and a
// Fortran exponent. RX and RY differ so that dm is not zero, and the director tilt makes d2psi and
// d2bed differ from the identity.
const char* kText = R"(# nitroxide in a tilted director frame
GXX = 2.0089  GYY = 2.0061  GZZ = 2.0027
AXX = +6, AYY = 6, AZZ = 36   IN2 = +2
RX = 7.0 RY = 7.6 RZ = 8.0          ! log10 of 1/s, as in kivo
R0BAR = 5  N0 = 0  N0XY = 0
B0 = 3400  PSI = 90  BED = 30  BAG = 10
C20 = 1.5  C22 = 0.5  B20 = 0.25
LEMX = 8 LOMX = 7 KMX = 4 MMX = 4 IPNMX = 2 JMX = 2 NMX = 2 IMX = 2
ITYPE = 2  NSTEP = 300  CGTOL = 1d-4  SHIFTR = 0.5  SHIFTI = 0.1
RANGE = 100  NFIELD = 128  BTOL = 0.02  LKMTRC = 1  LKMDFF = 2
)";

// Binary mode keeps the bytes unaltered, which the file comparison below depends on.
std::string slurp(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The expected values are worked out here from the input numbers, not taken from the program's own
// helpers, so a wrong conversion cannot confirm itself.
TEST(ParText, DerivedValuesFollowThePhysics) {
  std::vector<std::string> errors, notes;
  ASSERT_TRUE(par_from_text(kText, errors, notes)) << (errors.empty() ? "" : errors[0]);
  const EprDat0& d = eprdat0;
  const double g0 = (2.0089 + 2.0061 + 2.0027) / 3;
  // About 1.764e7 for the mean g of 2.0059. Multiplying a stored gauss value by it gives back the
  // rate in 1/s.
  const double gamma_e = g0 * 9.2731e-21 / 1.05443e-27;  // rad/(s G)
  EXPECT_NEAR(d.g0, g0, 1e-15);
  // The mean of 6, 6 and 36.
  EXPECT_NEAR(d.a0, 16.0, 1e-13);
  EXPECT_NEAR(d.drt * gamma_e, (1e7 + std::pow(10, 7.6)) / 2, 1e-3);
  EXPECT_NEAR(d.dpt * gamma_e, 1e8, 1e-2);
  EXPECT_NEAR(d.dmt * gamma_e, (1e7 - std::pow(10, 7.6)) / 4, 1e-3);
  // R0BAR = 5 with N0 = 0 and N0XY = 0 means an isotropic rate of 10^5, so the perpendicular and
  // parallel values agree.
  EXPECT_NEAR(d.d0rt * gamma_e, 1e5, 1e-6);
  EXPECT_NEAR(d.d0pt * gamma_e, 1e5, 1e-6);
  // Spherical components: m = +-2 (xx - yy)/2, m = 0 sqrt(2/3)(zz - (xx + yy)/2); g in gauss.
  EXPECT_NEAR(d.fam(3), std::sqrt(2.0 / 3.0) * 30.0, 1e-12);
  // Exact equality is right here because AXX and AYY are the same number and their difference is
  // exactly zero.
  EXPECT_EQ(d.fam(1), 0.0);
  // Half the difference is 0.0014, which times 3400 / 2.0059 gives about 2.373 gauss.
  EXPECT_NEAR(d.fgm(1), (2.0089 - 2.0061) / 2 * 3400 / g0, 1e-11);
  EXPECT_NEAR(d.fgm(5), d.fgm(1), 1e-15);
  EXPECT_EQ(d.fgm(2), 0.0);
  // d^2_00(90) = -1/2, d^2_00(30) = (3 cos^2 30 - 1)/2; d^2_20(90) = sqrt(3/8).
  EXPECT_NEAR(d.d2psi(3, 3), -0.5, 1e-15);
  EXPECT_NEAR(d.d2bed(3, 3), (3 * 0.75 - 1) / 2, 1e-15);
  EXPECT_NEAR(d.d2psi(5, 3), std::sqrt(3.0 / 8.0), 1e-15);
  EXPECT_EQ(d.fieldi, -50.0);
  EXPECT_EQ(d.fieldf, 50.0);
  EXPECT_EQ(d.cgtol, 1e-4);
  EXPECT_EQ(d.btol, 0.02);
  const EprDat1& n = eprdat1;
  EXPECT_EQ(n.itype, 2);
  EXPECT_EQ(n.nfield, 128);
  EXPECT_EQ(n.nstep, 300);
  EXPECT_EQ(n.jdelta, 2);  // no b10
  EXPECT_EQ(n.kdelta, 1);  // tilted diffusion frame
  EXPECT_EQ(n.lkmtrc, 1);
  EXPECT_EQ(n.lkmdff, 2);
  EXPECT_EQ(n.lemx, 8);
  EXPECT_EQ(n.in2, 2);
}

// The first file is built from logarithmic rates and RANGE, the second from the listing with DR,
// DP, FIELDI and FIELDF. Equal bytes show that both routes give identical doubles, including the
// derived values that the listing holds only as comments.
TEST(ParText, TextAndFileRoundTripBothWays) {
  std::vector<std::string> errors, notes;
  ASSERT_TRUE(par_from_text(kText, errors, notes));
  // Set after reading, as a program would do. The second file matches only if the listing carries
  // them as plain entries.
  eprdat1.ndim = 321;  // values the programs write back are kept too
  cmax = 7.25;
  // The length 7 covers the whole of "rt1.par"; a smaller one would cut the name.
  ASSERT_EQ(wrdat("rt1.par", 7), 0);
  const std::string listed = par_to_text();
  ASSERT_TRUE(par_from_text(listed, errors, notes)) << (errors.empty() ? "" : errors[0]);
  ASSERT_EQ(wrdat("rt2.par", 7), 0);
  EXPECT_EQ(slurp("rt1.par"), slurp("rt2.par"));
  EXPECT_EQ(par_to_text(), listed);
}

// A refused text and the first message it must produce.
struct BadText {
  const char* text;
  const char* error;
};

// Covers each stage of the refusal in turn: pairs, tensor forms, ranges and finally the kernel's
// parameter check.
TEST(ParText, ErrorsAreReportedAndNothingIsChanged) {
  const BadText cases[] = {
      {"GXX = 2 GYY = 2 GZZ = 2 B0 = 3400 NSTEP = 10 FOO = 1", "line 1: unknown name 'FOO'"},
      {"GXX = 2 GYY = 2 GZZ = 2 B0 = 3400 NSTEP = 10 LEMX", "line 1: 'LEMX' has no value"},
      {"GXX = 2 GYY = 2 GZZ = 2 B0 = 3400 NSTEP = 1x0",
       "line 1: '1x0' is not an integer value for NSTEP"},
      {"GXX = 2 GYY = 2 GZZ = 2 B0 = abc NSTEP = 10", "line 1: 'abc' is not a number for B0"},
      {"GXX = 2\nGXX = 3 GYY = 2 GZZ = 2 B0 = 3400 NSTEP = 10",
       "line 2: 'GXX' given twice (first on line 1)"},
      {"GXX = 2 GYY = 2 G3 = 2 B0 = 3400 NSTEP = 10", "'G3' mixes forms of one tensor"},
      {"GXX = 2 GYY = 2 GZZ = 2 B0 = 3400 NSTEP = 10 ITYPE = 3", "ITYPE must be 0, 1 or 2"},
      {"GXX = 2 GYY = 2 GZZ = 2 B0 = 3400 NSTEP = 0", "NSTEP must lie in 1..5000"},
      {"GXX = 2 GYY = 2 GZZ = 2 B0 = 3400 NSTEP = 5001", "NSTEP must lie in 1..5000"},
      {"GXX = 2 GYY = 2 GZZ = 2 B0 = 3400 NSTEP = 10 ITYPE = 2 NFIELD = 1 RANGE = 10",
       "NFIELD must lie in 2..512 for a field sweep (ITYPE = 2)"},
      {"GXX = 2 GYY = 2 GZZ = 2 B0 = 3400 NSTEP = 10 ITYPE = 2 NFIELD = 513 RANGE = 10",
       "NFIELD must lie in 2..512 for a field sweep (ITYPE = 2)"},
      {"GXX = 2 GYY = 2 GZZ = 2 B0 = 3400 NSTEP = 10 ITYPE = 2 NFIELD = 64",
       "the field sweep is empty"},
      {"GXX = 2 GYY = 2 GZZ = 2 B0 = 3400 NSTEP = 10 RX = 7 DR = 1e7",
       "'RX' cannot be combined with rates DR, DP, DM, D0R, D0P in 1/s"},
      {"GXX = 2 GYY = 2 GZZ = 2 B0 = 0 NSTEP = 10", "parameter check: Zero B0"},
      {"GXX = 2 GYY = 0 GZZ = 2 B0 = 3400 NSTEP = 10", "parameter check: Zero g-tensor element"},
  };
  for (const BadText& c : cases) {
    eprdat1 = EprDat1{};
    // The reader accepts only 0, 1 or 2 for ITYPE, so a surviving 9 shows that the record was not
    // touched.
    eprdat1.itype = 9;
    std::vector<std::string> errors, notes;
    EXPECT_FALSE(par_from_text(c.text, errors, notes)) << c.text;
    ASSERT_FALSE(errors.empty()) << c.text;
    // Only the first message is compared, since one mistake may cause more: the malformed NSTEP =
    // 1x0 leaves the default 0, which then fails the range test as well.
    EXPECT_EQ(errors[0], c.error) << c.text;
    EXPECT_EQ(eprdat1.itype, 9) << c.text;
  }
}

// A warning must not stop the reading. The check reduces the basis from 7, 7 to 6, 5, and the
// record has to hold the reduced values and not those of the text.
TEST(ParText, CheckWarningsAreNotes) {
  std::vector<std::string> errors, notes;
  ASSERT_TRUE(
      par_from_text("GXX = 2 GYY = 2 GZZ = 2 B0 = 3400 NSTEP = 10 LEMX = 7 LOMX = 7 "
                    "CGTOL = 1e-4 SHIFTR = 1",
                    errors, notes));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].substr(0, 34), "parameter check: Basis set  6,  5,");
  EXPECT_EQ(eprdat1.lemx, 6);
  EXPECT_EQ(eprdat1.lomx, 5);
}

// The capture points at a local string, so it must be switched off before that string goes out of
// use on return.
std::string run_parva(const std::vector<std::string>& args, int& status) {
  std::string out;
  kernel::stream_capture_output(&out);
  status = parva_main(args);
  kernel::stream_capture_output(nullptr);
  return out;
}

// The steps share files and depend on their order: the first run creates the pv1.par that the
// listing step reads.
TEST(Parva, WritesListsAndRefuses) {
  {
    // The inner block closes the stream, so the text is on disk before the tool opens it.
    std::ofstream f("pv1.txt");
    f << kText;
  }
  {
    std::ofstream f("pv2.txt");
    // There is no NSTEP, so the default 0 fails the range test before the incomplete g tensor
    // reaches the parameter check.
    f << "GXX = 2 B0 = 3400\n";
  }
  {
    std::ofstream f("pv3.par");
    f << "garbage";
  }
  // Starts at a value the checks below never expect, so a 0 must come from the tool.
  int status = -1;
  EXPECT_EQ(run_parva({"pv1.txt"}, status), " *** Writing pv1.par ***\n");
  EXPECT_EQ(status, 0);
  // A refused file does not end the run: the missing second one is still reported, and the status
  // covers both.
  EXPECT_EQ(run_parva({"pv2.txt", "nofile.txt"}, status),
            " *** pv2.txt: NSTEP must lie in 1..5000 ***\n"
            " *** No parameter file written for 'pv2.txt' ***\n"
            " *** File 'nofile.txt' not found ***\n");
  EXPECT_EQ(status, 1);
  std::string listed = run_parva({"-l", "pv1"}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listed.substr(0, 26), "# parameter file pv1.par\n#");
  // The -o name applies to the next file only, so the second run of the same text falls back to
  // pv1.par.
  EXPECT_EQ(run_parva({"-o", "other", "pv1.txt", "pv1.txt"}, status),
            " *** Writing other.par ***\n *** Writing pv1.par ***\n");
  {
    // An input that already ends in .par would be its own output, so the tool must refuse before
    // it writes.
    std::ofstream f("pv4.par");
    f << kText;
  }
  EXPECT_EQ(run_parva({"pv4.par"}, status),
            " *** 'pv4.par' would be overwritten by its own parameter file ***\n");
  // The file before the incomplete option is still written, yet the status becomes 1.
  EXPECT_EQ(run_parva({"pv1.txt", "-o"}, status),
            " *** Writing pv1.par ***\n *** -o needs a file identifier ***\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(run_parva({"-l", "pv3", "nofile"}, status),
            " *** Error reading file 'pv3.par' ***\n"
            " *** File 'nofile.par' not found ***\n");
  EXPECT_EQ(status, 1);
}

// A tilt that leaves complex components in the diffusion frame is refused, and no file is
// written; one that the file can hold is written.
TEST(Parva, RefusesTiltsTheFileCannotHold) {
  // GXX and GYY differ, as do AXX and AYY, so the m = -2 and 2 components are nonzero and a turn
  // about z shows in them.
  const std::string body =
      "GXX = 2.0089 GYY = 2.0061 GZZ = 2.0027 AXX = 5 AYY = 7 AZZ = 33 IN2 = 2 B0 = 3400 "
      "LEMX = 4 LOMX = 3 KMX = 4 MMX = 2 NSTEP = 10 CGTOL = 1e-4 SHIFTR = 1\n";
  // Leftovers of an earlier run would make the existence checks below meaningless.
  std::remove("tiltc.par");
  std::remove("tiltr.par");
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // the tool reads it.
  std::ofstream("tiltc.txt") << body << "ALPHAM = 30\n";
  // A turn by ALPHAM multiplies the m = 2 component by a phase of twice the angle: 90 degrees
  // gives -1, which is real, while 30 degrees gives a complex factor. BETAD adds a tilt that the
  // file holds as bed.
  std::ofstream("tiltr.txt") << body << "ALPHAM = 90 BETAD = 20\n";
  int status = -1;
  EXPECT_EQ(run_parva({"tiltc.txt", "tiltr.txt"}, status),
            " *** tiltc.txt: the tilts ALPHAM, GAMMAM, ALPHAD, GAMMAD give complex tensor "
            "components in the diffusion frame, which a parameter file cannot hold (see "
            "batch/README.md) ***\n"
            " *** No parameter file written for 'tiltc.txt' ***\n"
            " *** Writing tiltr.par ***\n");
  // One refused file is enough for status 1, although the other was written.
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(kernel::file_exists("tiltc.par"));
  EXPECT_TRUE(kernel::file_exists("tiltr.par"));
}

}  // namespace
}  // namespace batch
