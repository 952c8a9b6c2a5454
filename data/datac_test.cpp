#include "data/datac.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "data/data_testutil.h"
#include "data/genplot.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/stdio.h"

namespace {

namespace fs = std::filesystem;
using kernel::EXPDAT;

// Every file lives in a directory of the working directory whose name has a fixed length
// (names are cut at 30 characters and transcripts show them padded), one per process.
class DataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[16];
    std::snprintf(buf, sizeof buf, "d%07d", static_cast<int>(::getpid()) % 10000000);
    dir_ = buf;
    fs::create_directories(dir_);
    data::testutil::reset_buffer_and_capture(&out_, &input_);
  }
  void TearDown() override {
    data::testutil::release_console();
    fs::remove_all(dir_);
  }
  std::string file(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    return dir_ + "/" + name;
  }
  // x = x0 + i*dx, y = f(x) for i = 0..n-1, one pair per line.
  template <class F>
  std::string table(const std::string& name, int n, double x0, double dx, F f,
                    const std::string& head = "") {
    std::string t = head;
    char b[64];
    for (int i = 0; i < n; ++i) {
      double x = x0 + i * dx;
      std::snprintf(b, sizeof b, "%.6f %.10g\n", x, f(x));
      t += b;
    }
    return file(name, t);
  }
  // Runs DATA with the given arguments, the name taken in the test directory; returns the
  // console text with the directory name replaced by DDDDDDDD.
  std::string run(const std::string& args) {
    out_.clear();
    std::string line = interp::make_line(args.empty() ? args : dir_ + "/" + args);
    data::DATAC(line);
    std::string s = out_;
    for (std::size_t p; (p = s.find(dir_)) != std::string::npos;)
      s.replace(p, dir_.size(), "DDDDDDDD");
    return s;
  }
  std::vector<double> stored(int i) const {
    std::vector<double> v;
    for (int k = 0; k < EXPDAT().npts(i); ++k) v.push_back(EXPDAT().data(EXPDAT().ixsp(i) + k));
    return v;
  }

  std::string dir_;
  std::string out_;
  std::string input_ = "\n\n\n\n";
};

const std::string kPad(14, ' ');  // "DDDDDDDD/x.dat" padded to 30 characters: 16 blanks less 2

// Files that are read and stored, and files that are refused, with the console text of each.
TEST_F(DataTest, TableOfFilesWithTheirTranscripts) {
  table("lin.dat", 12, 3400, 1, [](double x) { return 2 + 0.5 * (x - 3400); });
  file("com.dat",
       "! field scan\nc second comment\nC\n\n3400 1\n \t,;\n3401 2 extra text\n3402\t4\n"
       "3403 3\n3404 1\n3405 0\n3406 0\n3407 0\n3408 0\n3409 0\n3410 0\n3411 0\n");
  file("text.dat", "3400 1\n3401 2\n3402 x\n3403 4\n");
  file("onecol.dat", "3400 1\n3401\n");
  file("empty.dat", "");
  file("one.dat", "3400 1.5\n");
  // The points of com.dat as another program writes them: explicit plus signs and 24-digit
  // fields, read as the same numbers.
  file("plus.dat",
       "3.400000000000000000e+03 +1.000000000000000000e+00\n3.401000000000000000e+03 "
       "+2.000000000000000000e+00\n3.402000000000000000e+03 "
       "+4.000000000000000000e+00\n3.403000000000000000e+03 "
       "+3.000000000000000000e+00\n3.404000000000000000e+03 "
       "+1.000000000000000000e+00\n3.405000000000000000e+03 "
       "+0.000000000000000000e+00\n3.406000000000000000e+03 "
       "+0.000000000000000000e+00\n3.407000000000000000e+03 "
       "+0.000000000000000000e+00\n3.408000000000000000e+03 "
       "+0.000000000000000000e+00\n3.409000000000000000e+03 "
       "+0.000000000000000000e+00\n3.410000000000000000e+03 "
       "+0.000000000000000000e+00\n3.411000000000000000e+03 +0.000000000000000000e+00\n");
  std::string garbage;
  for (int i = 0; i < 3000; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 256));
  file("junk.dat", garbage);
  fs::create_directories(dir_ + "/sub.dat");

  const std::string open = "\n\nOpening file DDDDDDDD/";
  const std::string fail = "\n             *** Error opening or reading datafile 'DDDDDDDD/";
  struct Case {
    std::string args;
    std::string text;
    bool loaded;
  };
  const std::vector<Case> cases = {
      {"lin BCMODE 5",
       open + "lin.dat" + kPad +
           "\n\n"
           "    12 raw data points read in ASCII format\n"
           "    Field range:   3400.00 to    3411.00\n\n"
           "  Data baseline-corrected using linear fit to   4 points at each end\n"
           "  Intercept= -1698.000      Slope= 0.5000000     Noise:   0.000000    \n"
           "  Input data not splined\n",
       true},
      {"com.dat",
       open + "com.dat" + kPad +
           "\n\n"
           "    12 raw data points read in ASCII format\n"
           "    Field range:   3400.00 to    3411.00\n\n"
           "  Spectral noise:   1.048809    \n"
           "  Input data not splined\n",
       true},
      // A name with an extension opens exactly that file, never the .dat beside it.
      {"com.txt",
       open + "com.txt" + kPad +
           "\n\n *** Cannot open 'DDDDDDDD/com.txt': No such file or directory ***\n" + fail +
           "com.txt' ***\n\n",
       false},
      {"text",
       open + "text.dat" + std::string(13, ' ') +
           "\n\n *** DDDDDDDD/text.dat line     3: '3402 x' has no intensity after the field "
           "***\n" +
           fail + "text.dat' ***\n\n",
       false},
      {"onecol",
       open + "onecol.dat" + std::string(11, ' ') +
           "\n\n *** DDDDDDDD/onecol.dat line     2: '3401' has no intensity after the field "
           "***\n" +
           fail + "onecol.dat' ***\n\n",
       false},
      {"plus",
       open + "plus.dat" + std::string(13, ' ') +
           "\n\n"
           "    12 raw data points read in ASCII format\n"
           "    Field range:   3400.00 to    3411.00\n\n"
           "  Spectral noise:   1.048809    \n"
           "  Input data not splined\n",
       true},
      {"empty",
       open + "empty.dat" + std::string(12, ' ') +
           "\n\n *** DDDDDDDD/empty.dat: no line begins with a field and an intensity ***\n" +
           fail + "empty.dat' ***\n\n",
       false},
      {"one",
       open + "one.dat" + kPad + "\n\n     1 raw data points read in ASCII format\n" + fail +
           "one.dat' ***\n\n",
       false},
      {"junk",
       open + "junk.dat" + std::string(13, ' ') +
           "\n\n *** DDDDDDDD/junk.dat: no line begins with a field and an intensity ***\n" + fail +
           "junk.dat' ***\n\n",
       false},
      {"sub",
       open + "sub.dat" + kPad + "\n\n *** Cannot open 'DDDDDDDD/sub.dat': Is a directory ***\n" +
           fail + "sub.dat' ***\n\n",
       false},
      {"missing",
       open + "missing.dat" + std::string(10, ' ') +
           "\n\n *** Cannot open 'DDDDDDDD/missing.dat': No such file or directory ***\n" + fail +
           "missing.dat' ***\n\n",
       false},
      {"text BINARY",
       open + "text.dat" + std::string(13, ' ') +
           "\n\nIllegal line record in getlinerec\nNot a GENPLOT binary file\n" + fail +
           "text.dat' ***\n\n",
       false},
  };
  for (const Case& c : cases) {
    kernel::EXPDAT_defaults();
    EXPDAT().rmsn(1) = -5;
    EXPDAT().ishft(1) = -5;
    EXPDAT().shfon = 0;
    EXPDAT().dnspline = 0;
    EXPECT_EQ(run(c.args), c.text) << c.args;
    EXPECT_EQ(EXPDAT().nspc, c.loaded ? 1 : 0) << c.args;
    EXPECT_EQ(EXPDAT().ndatot, c.loaded ? 12 : 0) << c.args;
  }
}

// The baseline fit of the 12-point straight line and what is stored with it.
TEST_F(DataTest, LinearBaselineIsRemovedAndZeroNoiseIsStoredAsOne) {
  table("lin.dat", 12, 3400, 1, [](double x) { return 2 + 0.5 * (x - 3400); });
  run("lin.dat BCMODE 5 NOSHIFT DERIV 0");
  ASSERT_EQ(EXPDAT().nspc, 1);
  EXPECT_EQ(EXPDAT().dataid(1), dir_ + "/lin");
  EXPECT_EQ(EXPDAT().wndlbl(1), " 1: " + (dir_ + "/lin").substr(0, 15));
  EXPECT_EQ(EXPDAT().npts(1), 12);
  EXPECT_EQ(EXPDAT().ibase(1), 4);
  EXPECT_EQ(EXPDAT().ideriv(1), 0);
  EXPECT_EQ(EXPDAT().ishft(1), 0);
  EXPECT_EQ(EXPDAT().shfon, 0);
  EXPECT_EQ(EXPDAT().nft(1), 16);
  EXPECT_EQ(EXPDAT().ixsp(1), 1);
  EXPECT_EQ(EXPDAT().fieldi(1), 3400.0);
  EXPECT_EQ(EXPDAT().dfld(1), 1.0);
  EXPECT_EQ(EXPDAT().range(1), 11.0);
  EXPECT_EQ(EXPDAT().rmsn(1), 1.0);
  for (double v : stored(1)) EXPECT_NEAR(v, 0.0, 1e-12);
}

// Alternating +-0.001 added to sampled values: a noise estimate well above rounding.
double wiggle(int i) { return i % 2 ? 0.001 : -0.001; }

// A spline through a densely sampled smooth line shape reproduces it on the new grid.
TEST_F(DataTest, SplinedDataFollowTheSampledFunction) {
  auto deriv = [](double x) {  // first-derivative Lorentzian, centre 3350, width 5
    double u = (x - 3350) / 5;
    return -2 * u / ((1 + u * u) * (1 + u * u));
  };
  table("spl.dat", 401, 3300, 0.25, deriv);
  table("spln.dat", 401, 3300, 0.25,
        [&, i = 0](double x) mutable { return deriv(x) + wiggle(i++); });
  EXPECT_EQ(run("spln NSPLINE 128"), "\n\nOpening file DDDDDDDD/spln.dat" + std::string(13, ' ') +
                                         "\n\n"
                                         "   401 raw data points read in ASCII format\n"
                                         "    Field range:   3300.00 to    3400.00\n\n"
                                         "  Spectral noise:  0.1432230E-02\n"
                                         "  Data splined to  128 points\n");
  EXPECT_NEAR(EXPDAT().rmsn(1), 0.0014322297480967696, 1e-15);
  kernel::EXPDAT_defaults();
  run("spl NSPLINE 128");
  ASSERT_EQ(EXPDAT().npts(1), 128);
  EXPECT_EQ(EXPDAT().nft(1), 128);
  EXPECT_DOUBLE_EQ(EXPDAT().dfld(1), 100.0 / 127);
  EXPECT_NEAR(EXPDAT().range(1), 100.0, 1e-12);
  std::vector<double> v = stored(1);
  for (int k = 0; k < 128; ++k) ASSERT_NEAR(v[k], deriv(3300 + k * 100.0 / 127), 2e-4) << k;
}

// Normalisation: an absorption line of known area and the derivative of one on an offset.
TEST_F(DataTest, NormalisationOfAbsorptionAndDerivativeData) {
  const double area = 7.5, sigma = 4.0, pi = std::acos(-1.0);
  auto gauss = [&](double x) {
    return area / (sigma * std::sqrt(2 * pi)) * std::exp(-0.5 * std::pow((x - 3350) / sigma, 2));
  };
  auto dgauss = [&](double x) { return -(x - 3350) / (sigma * sigma) * gauss(x); };
  table("abs.dat", 201, 3300, 0.5, [&, i = 0](double x) mutable { return gauss(x) + wiggle(i++); });
  table("der.dat", 201, 3300, 0.5,
        [&, i = 0](double x) mutable { return dgauss(x) + 0.01 + wiggle(i++); });
  interp::PARCOM().nser = 2;
  const std::string head =
      "   201 raw data points read in ASCII format\n"
      "    Field range:   3300.00 to    3400.00\n\n"
      "  Spectral noise:  0.1450953E-02\n"
      "  Input data not splined\n";
  EXPECT_EQ(run("abs DERIV 0 NORM"), "\n\nOpening file DDDDDDDD/abs.dat" + kPad + "\n\n" + head +
                                         "  Data normalized: integral =   7.500000    \n");
  // The mean of the derivative is taken over n points with the trapezoid ends, so a small
  // part of the offset stays and adds to the double integral.
  EXPECT_EQ(run("der DERIV 1"),
            "\n\nOpening file DDDDDDDD/der.dat" + kPad + "\n\n" + head +
                "  Baseline adjusted by subtracting  0.9950249E-02 before normalization\n"
                "  Data normalized: integral =   7.726244    \n");
  ASSERT_EQ(EXPDAT().nspc, 2);
  EXPECT_NEAR(EXPDAT().rmsn(1), 0.0014509525002200233 / 7.499999999981094, 1e-12);
  EXPECT_NEAR(EXPDAT().rmsn(2), 0.00018779532995001738, 1e-12);
  // The stored spectra have unit (double) integral.
  double s = 0, ss = 0, run1 = 0;
  std::vector<double> a = stored(1), d = stored(2);
  for (double v : a) s += v;
  EXPECT_NEAR(0.5 * (s - (a.front() + a.back()) / 2), 1.0, 1e-9);
  for (double v : d) {
    run1 += v;
    ss += run1;
  }
  EXPECT_NEAR(0.25 * (ss - (run1 + d.front()) / 2), 1.0, 1e-9);
  EXPECT_EQ(EXPDAT().nrmlz(1), 1);
  EXPECT_EQ(EXPDAT().nrmlz(2), 1);  // NORM carries over
  EXPECT_EQ(EXPDAT().ixsp(2), 202);
  EXPECT_EQ(EXPDAT().ndatot, 402);
}

// An inverted spectrum normalises to a negative integral; its noise must stay a width.
TEST_F(DataTest, NoiseOfAnInvertedSpectrumStaysPositive) {
  table("inv.dat", 101, 3300, 1, [](double x) {
    return -std::exp(-std::pow((x - 3350) / 5, 2)) + (static_cast<int>(x) % 2 ? 0.01 : -0.01);
  });
  run("inv DERIV 0 NORM");
  ASSERT_EQ(EXPDAT().nspc, 1);
  EXPECT_GT(EXPDAT().rmsn(1), 1e-4);
  EXPECT_LT(EXPDAT().rmsn(1), 1e-2);
}

TEST_F(DataTest, FileOfMoreThan4096Points) {
  table("big.dat", 5000, 3000, 0.1, [](double x) { return std::sin(x); });
  std::string t = run("big");
  EXPECT_EQ(t, "\n\nOpening file DDDDDDDD/big.dat" + kPad +
                   "\n\n"
                   " *** Maximum of  4096 input pts reached: remaining  904 pts ignored ***\n"
                   "  4096 raw data points read in ASCII format\n"
                   "    Field range:   3000.00 to    3409.50\n\n"
                   "  Spectral noise:  0.3260164    \n"
                   "*** Maximum number of data points (2048) exceeded ***\n");
  EXPECT_EQ(EXPDAT().nspc, 0);
  EXPECT_EQ(EXPDAT().ndatot, 0);
  run("big NSPLINE 1000");
  EXPECT_EQ(out_.substr(0, 47), "*** Number of splined points reset to  512 ***\n");
  EXPECT_EQ(EXPDAT().nspc, 1);
  EXPECT_EQ(EXPDAT().npts(1), 512);
  EXPECT_NEAR(EXPDAT().fieldi(1) + EXPDAT().range(1), 3409.5, 1e-9);
}

TEST_F(DataTest, KeywordsAndTheirMessages) {
  table("k.dat", 12, 3400, 1, [](double x) { return x - 3400; });
  EXPECT_EQ(run("k BCMODE"), "*** No value given for 'BCMODE' ***\n");
  EXPECT_EQ(EXPDAT().nspc, 0);
  EXPECT_EQ(run("k nsp"), "*** No value given for 'NSPLINE' ***\n");
  EXPECT_EQ(EXPDAT().nspc, 0);

  std::string t = run("k bc x1 de 0 nos frob b a nspline 2 nonorm");
  EXPECT_EQ(t.substr(0, t.find("\n\nOpening")),
            "*** Integer value expected: 'x1' ***\n"
            "*** Unrecognized DATA keyword: 'frob' ***\n"
            "*** Number of splined points reset to    4 ***\n");
  EXPECT_EQ(EXPDAT().nspc, 1);
  EXPECT_EQ(EXPDAT().ibase(1), 0);
  EXPECT_EQ(EXPDAT().ideriv(1), 0);
  EXPECT_EQ(EXPDAT().ishft(1), 0);
  EXPECT_EQ(EXPDAT().iform(1), 0);
  EXPECT_EQ(EXPDAT().npts(1), 4);
  // The options carry over to the next DATA command.
  EXPECT_EQ(EXPDAT().dnspline, 4);
  EXPECT_EQ(EXPDAT().dderiv, 0);
  EXPECT_EQ(EXPDAT().dshift, 0);

  EXPECT_EQ(run(""), "*** Data buffer has been reset *** \n");
  EXPECT_EQ(EXPDAT().nspc, 0);
  EXPECT_EQ(EXPDAT().ndatot, 0);
}

TEST_F(DataTest, BinaryFilesAreReadThroughGetbin) {
  std::vector<double> x, y;
  for (int i = 0; i < 20; ++i) {
    x.push_back(3400 + 0.5 * i);
    y.push_back(i == 10 ? 1.0 : 0.0);
  }
  std::vector<std::string> com = {"made by putbin"};
  ASSERT_EQ(data::putbin(dir_ + "/bin.dat", x, y, 20, com, 1), 0);
  EXPECT_EQ(run("bin BINARY"), "\n\nOpening file DDDDDDDD/bin.dat" + kPad +
                                   "\n\n"
                                   "    20 raw data points read in PC-GENPLOT binary format\n"
                                   "    Field range:   3400.00 to    3409.50\n"
                                   "  Spectral noise:  0.2176429    \n"
                                   "  Input data not splined\n");
  ASSERT_EQ(EXPDAT().nspc, 1);
  EXPECT_EQ(EXPDAT().iform(1), 1);
  EXPECT_EQ(data::DATCOM().ncom, 1);
  EXPECT_EQ(EXPDAT().data(11), 1.0);
  EXPECT_EQ(EXPDAT().dfld(1), 0.5);
}

// Failures remove only the spectrum being added; the series resets after its last member.
TEST_F(DataTest, BufferKeepsEarlierSpectraAndResetsAfterTheSeries) {
  table("a.dat", 30, 3400, 1, [](double x) { return x - 3400; });
  table("b.dat", 40, 3400, 1, [](double x) { return 2 * (x - 3400); });
  interp::PARCOM().nser = 2;
  run("a");
  EXPECT_EQ(EXPDAT().nspc, 1);
  run("missing");
  EXPECT_EQ(EXPDAT().nspc, 1);
  EXPECT_EQ(EXPDAT().ndatot, 30);
  EXPECT_EQ(run("b BCMODE"), "*** No value given for 'BCMODE' ***\n");
  EXPECT_EQ(EXPDAT().nspc, 1);
  int hooked = 0;
  static int* counter;
  counter = &hooked;
  data::DATA_HOOKS().series_loaded = [](int k) { *counter += k; };
  run("b");
  data::DATA_HOOKS().series_loaded = nullptr;
  EXPECT_EQ(hooked, 1 + 2);
  ASSERT_EQ(EXPDAT().nspc, 2);
  EXPECT_EQ(EXPDAT().ixsp(2), 31);
  EXPECT_EQ(EXPDAT().ndatot, 70);
  EXPECT_EQ(EXPDAT().data(29 + 1), 29.0);
  EXPECT_EQ(EXPDAT().data(31 + 39), 78.0);
  EXPECT_EQ(EXPDAT().dataid(1), dir_ + "/a");
  // A third DATA command starts the buffer again at position 1.
  std::string t = run("b");
  EXPECT_EQ(t.substr(0, 36), "*** Data buffer has been reset *** \n");
  EXPECT_EQ(EXPDAT().nspc, 1);
  EXPECT_EQ(EXPDAT().ixsp(1), 1);
  EXPECT_EQ(EXPDAT().ndatot, 40);
  EXPECT_EQ(EXPDAT().dataid(1), dir_ + "/b");
}

// A DATA that would start the buffer again but fails (a missing file, a bad line, a missing
// option value) leaves the full buffer and the names exactly as they were; the options it
// set stay in effect for the next DATA.
TEST_F(DataTest, FailedDataKeepsTheFullBuffer) {
  table("a.dat", 30, 3400, 1, [](double x) { return x - 3400; });
  file("bad.dat", "3400 1\n3401 2\n3402\n");
  run("a");
  ASSERT_EQ(EXPDAT().nspc, 1);
  const kernel::ExpdatRecord before = EXPDAT();
  const interp::KivonamRecord names = interp::KIVONAM();
  for (const char* args : {"missing NSPLINE 100", "bad.dat", "a BCMODE"}) {
    SCOPED_TRACE(args);
    const std::string t = run(args);
    EXPECT_EQ(t.substr(0, 36), "*** Data buffer has been reset *** \n");
    EXPECT_NE(t.find("*** Data buffer restored: its 1 spectra are kept ***\n"), std::string::npos);
    EXPECT_EQ(EXPDAT().nspc, 1);
    EXPECT_EQ(EXPDAT().ndatot, 30);
    EXPECT_EQ(EXPDAT().dataid(1), dir_ + "/a");
    EXPECT_EQ(EXPDAT().wndlbl(1), before.wndlbl(1));
    EXPECT_EQ(EXPDAT().npts(1), 30);
    EXPECT_EQ(std::memcmp(&EXPDAT().data(1), &before.data(1), sizeof(double) * kernel::MXDPT), 0);
    EXPECT_EQ(interp::KIVONAM().dtname, names.dtname);
    EXPECT_EQ(interp::KIVONAM().spname, names.spname);
  }
  EXPECT_EQ(EXPDAT().dnspline, 100);
}

TEST_F(DataTest, CapacityOfTheBuffer) {
  table("p700.dat", 700, 3000, 1, [](double x) { return std::cos(x); });
  interp::PARCOM().nser = 4;
  run("p700");
  run("p700");
  EXPECT_EQ(EXPDAT().ndatot, 1400);
  // Room is left for 512 points before reading, but 700 do not fit in the 648 left.
  std::string t = run("p700");
  EXPECT_EQ(t.substr(t.size() - 54), "*** Maximum number of data points (2048) exceeded ***\n");
  EXPECT_EQ(EXPDAT().nspc, 2);
  EXPECT_EQ(EXPDAT().ndatot, 1400);
  // Splined spectra up to the last point; then even the check before reading refuses.
  run("p700 NSPLINE 512");
  EXPECT_EQ(EXPDAT().ndatot, 1912);
  EXPECT_EQ(run("p700 NSPLINE 200"), "*** Maximum number of data points (2048) exceeded ***\n");
  EXPECT_EQ(EXPDAT().nspc, 3);
  run("p700 NSPLINE 136");
  EXPECT_EQ(EXPDAT().nspc, 4);
  EXPECT_EQ(EXPDAT().ndatot, 2048);
  EXPECT_NEAR(EXPDAT().data(2048), std::cos(3699.0), 1e-6);
}

TEST_F(DataTest, SeveralSitesOfASeriesSwitchNormalisationOn) {
  table("n.dat", 30, 3400, 1, [](double x) { return x > 3410 && x < 3415 ? 1.0 : 0.0; });
  interp::PARCOM().nser = 2;
  interp::PARCOM().nsite = 2;
  std::string t = run("n DERIV 0 NONORM");
  EXPECT_EQ(EXPDAT().nrmlz(1), 0);  // the typed NONORM comes after the switch
  EXPECT_EQ(t.find("Data normalized"), std::string::npos);
  t = run("n DERIV 0");
  EXPECT_EQ(EXPDAT().nrmlz(2), 1);
  EXPECT_NE(t.find("  Data normalized: integral =   4.000000    \n"), std::string::npos) << t;
}

TEST_F(DataTest, RepeatedFieldsPauseInTheSplineAndTheSpectrumIsStored) {
  file("dup.dat", "3400 0\n3400 1\n3401 2\n3402 3\n3403 4\n3404 5\n");
  std::string t = run("dup NSPLINE 5");
  EXPECT_NE(t.find("SPLNAY: Bad XA input.\n  Data splined to    5 points\n"), std::string::npos)
      << t;
  ASSERT_EQ(EXPDAT().nspc, 1);
  for (double v : stored(1)) EXPECT_TRUE(std::isfinite(v));
}

// With a log open the reading report goes to the log only; the errors still reach the console.
TEST_F(DataTest, ReportGoesToTheLogWhenOneIsOpen) {
  table("l.dat", 12, 3400, 1, [](double x) { return x; });
  const std::string log = dir_ + "/t.log";
  ASSERT_EQ(kernel::stream_open_write(kernel::kLog, log), 0);
  kernel::STDIO().luout = kernel::kLog;
  EXPECT_EQ(run("l"), "");
  EXPECT_EQ(
      run("l2"),
      "*** Data buffer has been reset *** \n\n             *** Error opening or reading "
      "datafile 'DDDDDDDD/l2.dat' ***\n\n*** Data buffer restored: its 1 spectra are kept ***\n");
  kernel::stream_close(kernel::kLog);
  kernel::STDIO().luout = kernel::kTermOut;
  std::ifstream f(log);
  std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(text.find("    12 raw data points read in ASCII format\n"), std::string::npos);
}

// The pieces on their own: the spline is exact for a cubic with zero end curvature...
TEST(DataRoutines, SplineAndBaselineEdges) {
  // Natural spline of a straight line has zero second derivatives and interpolates exactly.
  std::vector<double> x = {0, 1, 3, 4, 7}, y, y2(5), out(8);
  for (double v : x) y.push_back(3 - 2 * v);
  data::NCSPLN(kernel::View1<double>(x.data(), 5), kernel::View1<double>(y.data(), 5), 5,
               kernel::View1<double>(y2.data(), 5));
  for (double v : y2) EXPECT_NEAR(v, 0.0, 1e-14);
  data::SPLNAY(kernel::View1<double>(x.data(), 5), kernel::View1<double>(y.data(), 5),
               kernel::View1<double>(y2.data(), 5), 5, 0.0, 1.0,
               kernel::View1<double>(out.data(), 8), 8);
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(out[k], 3 - 2.0 * k, 1e-12);

  // LINEBC on 5 points: the end blocks (10 requested by default) are cut to the data.
  std::vector<double> bx = {1, 2, 3, 4, 5}, by = {1, 1, 1, 1, 1};
  int nb = 0;
  double a, b, noise;
  data::LINEBC(kernel::View1<double>(bx.data(), 5), kernel::View1<double>(by.data(), 5), 5, nb, a,
               b, noise);
  EXPECT_EQ(nb, 5);
  EXPECT_NEAR(a, 1.0, 1e-12);
  EXPECT_NEAR(b, 0.0, 1e-12);
  EXPECT_NEAR(noise, 0.0, 1e-12);
}

}  // namespace
