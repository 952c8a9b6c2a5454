// The fit's text files: exact layouts of the function, Jacobian, tridiagonal and calculated-
// spectrum files on small hand-filled records, the file names, and files that cannot be
// written (reported on the console, the calculation goes on).
#include "fit/wrfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fit/fit_testutil.h"
#include "fit/records.h"
#include "interp/commands.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"

namespace fit {
namespace {

using interp::PARCOM;
using kernel::EXPDAT;
using kernel::TRIDAG;
namespace fs = std::filesystem;

// Removes the files these tests write (names from the iteration roots and .spc files), so that
// the tests of one process do not meet each other's files.
void remove_fit_files() {
  for (const fs::directory_entry& e : fs::directory_iterator(fs::current_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("kivofun.") || name.starts_with("kivojac.") ||
        name.starts_with("kivotri.") || name.ends_with(".spc"))
      fs::remove_all(e.path());
  }
}

std::string contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return "<missing " + name + ">";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class WrfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::stream_capture_output(&out_);
    interp::KIVOINIT();
    fit_init();
    ITERAT() = IteratRecord();
  }
  void TearDown() override {
    kernel::stream_capture_output(nullptr);
    remove_fit_files();
  }

  // Two sites, two spectra of two and one points, two variables.
  static void two_site_fixture() {
    PARCOM().nsite = 2;
    PARCOM().nser = 2;
    PARCOM().nprm = 2;
    PARCOM().tag(1) = "gxx(1)   ";
    PARCOM().tag(2) = "rbar(2)  ";
    LMCOM().x(1) = 2.0089;
    LMCOM().x(2) = 7.5;
    EXPDAT().nspc = 2;
    EXPDAT().ndatot = 3;
    EXPDAT().fieldi(1) = 3350.0;
    EXPDAT().tshft(1) = 0.25;
    EXPDAT().shft(1) = -0.125;
    EXPDAT().dfld(1) = 0.5;
    EXPDAT().npts(1) = 2;
    EXPDAT().ixsp(1) = 1;
    EXPDAT().fieldi(2) = 3400.0;
    EXPDAT().dfld(2) = 0.25;
    EXPDAT().npts(2) = 1;
    EXPDAT().ixsp(2) = 3;
    MSPCTR().sfac(1, 1) = 0.75;
    MSPCTR().sfac(2, 1) = 2.5;
    MSPCTR().sfac(1, 2) = 1.0;
    MSPCTR().sfac(2, 2) = 0.0;
    MSPCTR().spectr(1, 1) = 1.0;
    MSPCTR().spectr(1, 2) = -0.5;
    MSPCTR().spectr(2, 1) = 0.0;
    MSPCTR().spectr(2, 2) = 1.25e-3;
    MSPCTR().spectr(3, 1) = 123456789.0;
    MSPCTR().spectr(3, 2) = -2.0;
  }

  std::string out_;
};

TEST_F(WrfilesTest, IterationNumbersHaveAtLeastThreeDigits) {
  struct Case {
    int iter;
    const char* name;
  };
  const Case cases[] = {{0, "kivofun.000"},      {1, "kivofun.001"},     {42, "kivofun.042"},
                        {999, "kivofun.999"},    {1000, "kivofun.1000"}, {12345, "kivofun.12345"},
                        {99999, "kivofun.99999"}};
  for (const Case& c : cases) EXPECT_EQ(iteration_file("kivofun", c.iter), c.name) << c.iter;
}

TEST_F(WrfilesTest, FunctionFileLayout) {
  two_site_fixture();
  WRFUN(7);
  // Per spectrum: the variables, the first calculated field (shifted), the scales, then the
  // unscaled site spectra one point per line.
  const std::string params =
      "c    gxx(1) =    2.00890\n"
      "c   rbar(2) =    7.50000\n";
  const std::string expected = params +
                               "c Spectrum  1, fieldi= 3349.875 step= 0.5000\n"
                               "c Scales:\n"
                               "c 0.75000000       2.5000000     \n"
                               "  1.0000000     -0.50000000     \n"
                               "  0.0000000      0.12500000E-02 \n" +
                               params +
                               "c Spectrum  2, fieldi= 3400.000 step= 0.2500\n"
                               "c Scales:\n"
                               "c  1.0000000       0.0000000     \n"
                               " 0.12345679E+09  -2.0000000     \n";
  EXPECT_EQ(contents("kivofun.007"), expected);
  EXPECT_EQ(out_, "");
  // A file of the same number is replaced.
  PARCOM().nser = 1;
  PARCOM().nprm = 0;
  WRFUN(7);
  EXPECT_EQ(contents("kivofun.007"),
            "c Spectrum  1, fieldi= 3349.875 step= 0.5000\n"
            "c Scales:\n"
            "c 0.75000000       2.5000000     \n"
            "  1.0000000     -0.50000000     \n"
            "  0.0000000      0.12500000E-02 \n");
}

TEST_F(WrfilesTest, JacobianFileLayout) {
  two_site_fixture();
  PARCOM().njcol = 4;
  PARCOM().xfdstp(1) = 1.0e-3;
  PARCOM().xfdstp(2) = 0.05;
  // Slots beyond the variables hold stale values: the scale columns show blank names and
  // zero steps regardless.
  PARCOM().tag(3) = "stale    ";
  PARCOM().xfdstp(3) = 9.0;
  const double jac[3][4] = {{1.5, -2.0, 0.0, 1.0}, {0.25, 1.0e-9, 3.0, -1.0}, {0, 0, 0, 100.0}};
  for (int r = 1; r <= 3; ++r)
    for (int j = 1; j <= 4; ++j) LMCOM().fjac(r, j) = jac[r - 1][j - 1];
  WRJAC(1);
  EXPECT_EQ(contents("kivojac.001"),
            "c   gxx(1)         rbar(2)        " + std::string(30, ' ') +
                "\n"
                "c    0.1000000E-02  0.5000000E-01   0.000000       0.000000    \n"
                "  1.5000000      -2.0000000       0.0000000       1.0000000     \n"
                " 0.25000000      0.10000000E-08   3.0000000      -1.0000000     \n"
                "  0.0000000       0.0000000       0.0000000       100.00000     \n");
}

TEST_F(WrfilesTest, JacobianRowsWrapAfterTenColumns) {
  PARCOM().nsite = 2;
  PARCOM().nprm = 9;
  PARCOM().njcol = 11;
  EXPDAT().ndatot = 2;
  for (int i = 1; i <= 9; ++i) {
    PARCOM().tag(i) = "p" + std::to_string(i) + "       ";
    PARCOM().xfdstp(i) = 0.5;
  }
  for (int r = 1; r <= 2; ++r)
    for (int j = 1; j <= 11; ++j) LMCOM().fjac(r, j) = r * 100 + j;
  WRJAC(3);
  std::istringstream in(contents("kivojac.003"));
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  // Names and steps on one line each; every row as ten values and a continuation line.
  EXPECT_EQ(lines[0].size(), 4u + 11 * 15);
  EXPECT_EQ(lines[0].substr(0, 19), "c   p1             ");
  EXPECT_EQ(lines[1].size(), 3u + 11 * 15);
  EXPECT_EQ(lines[1].substr(3 + 9 * 15), "   0.000000       0.000000    ");
  EXPECT_EQ(lines[2].size(), 10u * 16);
  EXPECT_EQ(lines[2].substr(0, 16), "  101.00000     ");
  EXPECT_EQ(lines[3], "  111.00000     ");
  EXPECT_EQ(lines[5], "  211.00000     ");
}

TEST_F(WrfilesTest, TridiagonalFileLayout) {
  PARCOM().nser = 2;
  PARCOM().nsite = 1;
  TRIDAG().ltd(1, 1) = 5;
  TRIDAG().ntd(1, 1) = 2;
  TRIDAG().ltd(1, 2) = 1;
  TRIDAG().ntd(1, 2) = 1;
  TRIDAG().alpha(5) = {1.5, -0.25};
  TRIDAG().beta(5) = {0.5, 0.0};
  TRIDAG().alpha(6) = {2.0, 1.0e-6};
  TRIDAG().beta(6) = {0.0, 0.0};
  TRIDAG().alpha(1) = {-3.0e5, 7.0};
  TRIDAG().beta(1) = {0.0, 0.0};
  WRTRDG(0);
  EXPECT_EQ(contents("kivotri.000"),
            "c Spectrum  1, site  1\n"
            "   1 (  1.5000    ,-0.25000    ) ( 0.50000    ,  0.0000    )\n"
            "   2 (  2.0000    , 0.10000E-05) (  0.0000    ,  0.0000    )\n"
            "c Spectrum  2, site  1\n"
            "   1 (-0.30000E+06,  7.0000    ) (  0.0000    ,  0.0000    )\n");
}

TEST_F(WrfilesTest, CalculatedSpectrumFiles) {
  // One site: field, data, calculated; the field is the experimental axis even when shifted.
  PARCOM().nsite = 1;
  EXPDAT().nspc = 1;
  EXPDAT().ndatot = 2;
  EXPDAT().dataid(1) = "tempo";
  EXPDAT().fieldi(1) = 3300.0;
  EXPDAT().dfld(1) = 0.5;
  EXPDAT().tshft(1) = 1.5;
  EXPDAT().shft(1) = 0.25;
  EXPDAT().npts(1) = 2;
  EXPDAT().ixsp(1) = 1;
  EXPDAT().rmsn(1) = 2.0;
  EXPDAT().data(1) = 1.0;
  EXPDAT().data(2) = -2.0;
  LMCOM().fvec(1) = 0.5;
  LMCOM().fvec(2) = 0.25;
  ITERAT().iwflag = 1;  // residuals weighted: multiplied back by the noise
  EXPDAT().spcwrt = 0;
  WRSPC();
  EXPECT_EQ(contents("tempo.spc"),
            "  3300.000   1.000000       0.000000    \n"
            "  3300.500  -2.000000      -2.500000    \n");
  EXPECT_EQ(EXPDAT().spcwrt, 1);
  ITERAT().iwflag = 0;
  WRSPC();
  EXPECT_EQ(contents("tempo.spc"),
            "  3300.000   1.000000      0.5000000    \n"
            "  3300.500  -2.000000      -2.250000    \n");

  // Two sites and two spectra: one file per data set, named from its identifier, with the
  // scaled site components.
  PARCOM().nsite = 2;
  EXPDAT().nspc = 2;
  EXPDAT().ndatot = 3;
  EXPDAT().dataid(2) = "second";
  EXPDAT().fieldi(2) = -10.0;
  EXPDAT().dfld(2) = 0.125;
  EXPDAT().npts(2) = 1;
  EXPDAT().ixsp(2) = 3;
  EXPDAT().rmsn(2) = 1.0;
  EXPDAT().data(3) = 4.0;
  LMCOM().fvec(3) = 1.0;
  MSPCTR().sfac(1, 1) = 2.0;
  MSPCTR().sfac(2, 1) = 0.5;
  MSPCTR().sfac(1, 2) = 1.0;
  MSPCTR().sfac(2, 2) = -1.0;
  MSPCTR().spectr(1, 1) = 0.25;
  MSPCTR().spectr(1, 2) = 1.0;
  MSPCTR().spectr(2, 1) = 0.0;
  MSPCTR().spectr(2, 2) = -4.5;
  MSPCTR().spectr(3, 1) = 1.0e-7;
  MSPCTR().spectr(3, 2) = 3.0;
  WRSPC();
  EXPECT_EQ(contents("tempo.spc"),
            "  3300.000   1.000000      0.5000000      0.5000000      0.5000000    \n"
            "  3300.500  -2.000000      -2.250000       0.000000      -2.250000    \n");
  EXPECT_EQ(contents("second.spc"),
            "   -10.000   4.000000       3.000000      0.1000000E-06  -3.000000    \n");
  // The current calculated-spectrum name is that of the last data set written.
  EXPECT_EQ(interp::KIVONAM().spname.substr(0, interp::KIVONAM().lthdat), "second.spc");
  EXPECT_EQ(out_, "");
}

TEST_F(WrfilesTest, FilesThatCannotBeOpenedAreReportedAndSkipped) {
  remove_fit_files();
  fs::create_directory("kivofun.002");
  fs::create_directory("kivojac.002");
  fs::create_directory("kivotri.002");
  fs::create_directory("blocked.spc");
  two_site_fixture();
  PARCOM().njcol = 4;
  EXPDAT().dataid(1) = "blocked";
  EXPDAT().dataid(2) = "open";
  EXPDAT().rmsn(1) = EXPDAT().rmsn(2) = 1.0;
  EXPDAT().spcwrt = 0;
  WRFUN(2);
  WRJAC(2);
  WRTRDG(2);
  WRSPC();
  EXPECT_EQ(out_,
            "*** Error 21 opening file kivofun.002 ***\n"
            "*** Error 21 opening file kivojac.002 ***\n"
            "*** Error 21 opening file kivotri.002 ***\n"
            "*** Error 21 opening file blocked.spc ***\n");
  // The other data set's file is still written; the spectra count as written only when every
  // file was, so that a later WRITE tries the lost one again.
  EXPECT_NE(contents("open.spc").find("  3400.000"), std::string::npos);
  EXPECT_EQ(EXPDAT().spcwrt, 0);
}

TEST_F(WrfilesTest, WriteFailuresAreReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Every write to these names fails for lack of space.
  fs::create_symlink("/dev/full", "full.spc");
  fs::create_symlink("/dev/full", "kivotri.004");
  PARCOM().nsite = 1;
  PARCOM().nser = 1;
  EXPDAT().nspc = 2;
  EXPDAT().dataid(1) = "full";
  EXPDAT().dataid(2) = "fine";
  for (int k = 1; k <= 2; ++k) {
    EXPDAT().npts(k) = 1;
    EXPDAT().ixsp(k) = k;
    EXPDAT().rmsn(k) = 1.0;
    EXPDAT().fieldi(k) = 3300.0;
    EXPDAT().data(k) = 3.0;
    LMCOM().fvec(k) = 1.0;
  }
  ITERAT().iwflag = 0;
  TRIDAG().ltd(1, 1) = 1;
  TRIDAG().ntd(1, 1) = 1;
  WRTRDG(4);
  WRSPC();
  EXPECT_EQ(out_,
            "*** Error 28 writing file kivotri.004: No space left on device ***\n"
            "*** Error 28 writing file full.spc: No space left on device ***\n");
  EXPECT_EQ(contents("fine.spc"), "  3300.000   3.000000       2.000000    \n");
  // The stream is free again: the next file is written normally.
  fs::remove("kivotri.004");
  out_.clear();
  WRTRDG(4);
  EXPECT_EQ(out_, "");
  EXPECT_NE(contents("kivotri.004").find("c Spectrum  1, site  1"), std::string::npos);
}

// A fit of one variable with every per-iteration file requested: the first iteration's
// files carry the number 001, their contents agree with each other and with the .spc file,
// and a file that cannot be created does not stop the fit.
class WrfilesFitTest : public testing::FitFixture {
 protected:
  void TearDown() override {
    testing::FitFixture::TearDown();
    remove_fit_files();
  }
};

TEST_F(WrfilesFitTest, FitWritesConsistentFilesAndSurvivesABlockedOne) {
  set_spectrum(1, 3400.0, 100.0, 64);
  load(calculate(), 2.0, 0.01);
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  interp::SETPRM(interp::kLb, 0, 0.4);
  remove_fit_files();
  fs::create_directory("kivojac.001");
  out_.clear();
  std::string line = interp::make_line("MAXITR 3 ITERATES JACOBI TRIDIAG WRITE");
  FITC(line);
  EXPECT_NE(out_.find("*** Error 21 opening file kivojac.001 ***\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("MINPACK"), std::string::npos) << out_;
  fs::remove("kivojac.001");

  // The function file: the variable, the field of the first point, the scale and 64 values.
  std::istringstream fun(contents("kivofun.001"));
  std::string l;
  std::vector<std::string> lines;
  while (std::getline(fun, l)) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u + 64) << contents("kivofun.001");
  EXPECT_EQ(lines[0].substr(0, 14), "c        LB = ");
  EXPECT_EQ(lines[1], "c Spectrum  1, fieldi= 3350.000 step= 1.5873");
  EXPECT_EQ(lines[2], "c Scales:");
  EXPECT_EQ(lines[4].size(), 16u);
  EXPECT_NE(contents("kivotri.001").find("c Spectrum  1, site  1\n   1 ("), std::string::npos);
  EXPECT_NE(contents("kivojac.002"), "<missing kivojac.002>") << out_;

  // The .spc file of the final parameters: calculated = scale * site spectrum (one site, no
  // shift), in the units of the data.
  std::istringstream spc(contents("fitspec1.spc"));
  int rows = 0;
  while (std::getline(spc, l)) {
    ++rows;
    const double field = std::stod(l.substr(0, 10)), data = std::stod(l.substr(11, 14)),
                 calc = std::stod(l.substr(26, 14));
    EXPECT_NEAR(field, 3350.0 + (rows - 1) * EXPDAT().dfld(1), 1e-3);
    EXPECT_NEAR(data, EXPDAT().data(rows), 1e-6 * std::fabs(data) + 1e-12);
    const double model = MSPCTR().sfac(1, 1) * MSPCTR().spectr(rows, 1);
    EXPECT_NEAR(calc, model, 1e-6 * std::fabs(model) + 1e-9) << rows;
  }
  EXPECT_EQ(rows, 64);
}

}  // namespace
}  // namespace fit
