// The STATUS reports on a buffer filled by hand: every layout checked column by column.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "interp/commands.h"
#include "interp/tokenizer.h"
#include "kernel/basis.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"

namespace interp {
namespace {

using kernel::EXPDAT;

// The reports read state that accessors such as EXPDAT() and FIT_LINK() keep between calls, so the
// fixture resets it before and after a test and collects the printed text in out_.
class StatusReports : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::stream_capture_output(&out_);
    KIVOINIT();
    // Drops whatever KIVOINIT may have printed, because several tests compare the whole of out_.
    out_.clear();
    FIT_LINK() = FitLink{};
  }
  void TearDown() override {
    // The capture was given a pointer to out_, which dies with the fixture, so it is detached
    // first.
    kernel::stream_capture_output(nullptr);
    FIT_LINK() = FitLink{};
    KIVOINIT();
  }
  // Fields not set here keep their KIVOINIT values: the data table expects 1 for ideriv(1) and 0
  // for ibase(2). ndatot has to agree with the sum of npts, 256 + 128 = 384.
  void two_spectra() {
    EXPDAT().nspc = 2;
    EXPDAT().ndatot = 384;
    EXPDAT().dataid(1) = "sample1";
    EXPDAT().dataid(2) = "second_longer_name_x";
    EXPDAT().npts(1) = 256;
    EXPDAT().npts(2) = 128;
    EXPDAT().ibase(1) = 10;
    EXPDAT().ideriv(2) = 0;
    EXPDAT().ishft(1) = 1;
    EXPDAT().nrmlz(2) = 1;
    EXPDAT().sb0(1) = 3400.0;
    EXPDAT().sb0(2) = 3390.5;
    EXPDAT().tshft(1) = 0.25;
    EXPDAT().tshft(2) = -1.5;
    EXPDAT().rmsn(1) = 0.0123;
    EXPDAT().rmsn(2) = 1.0;
    KIVONAM().lthdat = 11;  // last data name root of 7 characters
  }
  std::string out_;
};

TEST_F(StatusReports, DataReport) {
  two_spectra();
  // One more than the two files in the buffer, so the report has to state that 3 are required.
  PARCOM().nser = 3;
  DATSTT(6);
  // The 1664 free points and the 384 in use make 2048. The RMS field is nine wide with no gap
  // before it, so 0.25 and 0.123E-01 run together, while 1.00 keeps four blanks where an exponent
  // would stand. The long name is cut to ten characters.
  const std::string want =
      "\n"
      "  ######################### Datafile status #########################\n"
      "\n"
      " 2 data files and 384 data points in buffer\n"
      "Space available for 1664 points \n"
      " 3 data files are required for the series fit\n"
      "\n"
      "  File   Filename   # Pts  Bsln  Drv  Shft Nrm   B0     Offset  RMS noise\n" +
      std::string(70, '-') +
      "\n"
      "    1    sample1      256    10   1    Y    N   3400.0     0.250.123E-01\n"
      "    2    second_lon   128     0   0    N    Y   3390.5    -1.50 1.00    \n"
      "\n"
      "Options in effect:\n"
      "     bcmode=  0,  nspline=   0,   SHIFT, NONORM, ASCII \n"
      "\n";
  EXPECT_EQ(out_, want);
}

TEST_F(StatusReports, ScalesAndShifts) {
  two_spectra();
  PARCOM().nsite = 2;
  // s is the site and m the spectrum. Spectrum 1 gets 3.0 and 1.0, shares of 75.0% and 25.0%;
  // spectrum 2 gets 3.0 and 0.5, so 3.0 / 3.5 = 85.7% and 14.3%.
  FIT_LINK().sfac = [](int s, int m) { return s == 1 ? 3.0 : (m == 1 ? 1.0 : 0.5); };
  SCLSTT(6);
  // B0(eff) is the field plus the shift: 3400.00 + 0.25 = 3400.25 and 3390.50 - 1.50 = 3389.00.
  // The long name is cut to seven characters here, not ten.
  const std::string want =
      "\n"
      "  Scales:           site 1             site 2  \n"
      "                  3.000    ( 75.0%)     1.000    ( 25.0%)  \n"
      "                  3.000    ( 85.7%)    0.5000    ( 14.3%)  \n"
      "\n"
      "  Shifts:  file                 shift  auto      B0      B0(eff)\n"
      "            sample1              0.25   Y     3400.00   3400.25\n"
      "            second_             -1.50   N     3390.50   3389.00\n";
  EXPECT_EQ(out_, want);

  out_.clear();
  PARCOM().nsite = 1;  // one site: the shift table only
  SCLSTT(6);
  EXPECT_EQ(out_.find("Scales"), std::string::npos);
  EXPECT_NE(out_.find("Shifts"), std::string::npos);
  out_.clear();
  EXPDAT().nspc = 0;  // no data: nothing at all
  SCLSTT(6);
  EXPECT_EQ(out_, "");
}

TEST_F(StatusReports, BasisAndTridiagonalReports) {
  two_spectra();
  PARCOM().nsite = 2;
  PARCOM().nser = 2;
  auto& b = kernel::BASIS();
  b.nbas = 1;
  // The first free element, counted from 1: 1235 after a set of 1234. With the 23966 reported free
  // the buffer holds 25200.
  b.nfree = 1 + 1234;
  b.dim(1) = 1234;
  b.start(1) = 1;
  // The name is padded with blanks, not ended by a zero byte: memcpy copies just its 22
  // characters, of which the report shows 20.
  std::memset(b.ident(1).data(), ' ', 30);
  std::memcpy(b.ident(1).data(), "pruned_basis_file_name", 22);
  const int trunc[8] = {14, 7, 2, 6, 10, 6, 0, 2};
  for (int t = 1; t <= 8; ++t) b.trunc(t, 1) = trunc[t - 1];
  // Indexed by site, then spectrum: site 2 of spectrum 1 uses set 1, and the other pairs print as
  // 0.
  b.assign(2, 1) = 1;
  BASSTT(6);
  const std::string want_basis =
      "\n"
      "   1 BASIS SETS in buffer; Space for  23966 elements\n"
      "\n"
      "  Set   Identification       ndim    Trunc. indices\n"
      "  " +
      std::string(60, '-') +
      "\n"
      "    1   pruned_basis_file_na 1234     14,  7,  2,  6, 10,  6,  0, 2\n"
      "\n"
      "  Basis set usage:\n"
      "                       Site 1  Site 2  \n"
      "  sample1                0       1     \n"
      "  second_longer_name_x   0       0     \n"
      "\n"
      "\n";
  EXPECT_EQ(out_, want_basis);

  out_.clear();
  auto& t = kernel::TRIDAG();
  t.ntdmat = 2;
  t.tdsite(1) = 1;
  t.tdspec(1) = 1;
  t.tdsite(2) = 2;
  t.tdspec(2) = 2;
  t.ntd(1, 1) = 150;
  t.modtd(1, 1) = 0;
  // A modified matrix shows (modified) in place of its length, so ntd(2, 2) need not be set.
  t.modtd(2, 2) = 1;
  // The next free element: 300 are in use, and the 11700 reported free make 12000.
  t.nexttd = 301;
  TDGSTT(6);
  const std::string want_tridiag =
      "\n"
      "   2 TRIDIAGONAL MATRICES in buffer; Space for 11700 elements\n"
      "\n"
      "  Matrix  Site  Spectrum           Lth\n"
      "  " +
      std::string(40, '-') +
      "\n"
      "    1      1    sample1            150\n"
      "    2      2    second_longer_nam(modified)\n"
      "\n"
      "\n";
  EXPECT_EQ(out_, want_tridiag);
}

TEST_F(StatusReports, KeywordsChooseReports) {
  // Returns a copy, so that an earlier report can still be compared after out_ is cleared for the
  // next run.
  auto run = [this](const std::string& args) {
    out_.clear();
    std::string line = make_line(args);
    STATC(line);
    return out_;
  };
  const std::string fit = run("");
  EXPECT_NE(fit.find("FIT status"), std::string::npos);
  EXPECT_NE(fit.find("  No fit has been completed\n"), std::string::npos);
  EXPECT_EQ(run("fit"), fit);
  // An unknown keyword is echoed in capitals, then the fit report follows as if no keyword had
  // been given.
  const std::string bad = run("xyz");
  EXPECT_EQ(bad, " *** unrecognized STATUS keyword: 'XYZ' ***\n" + fit);
  // Single letters select reports too, and two of them on a line give both reports in one run.
  const std::string db = run("d b");
  EXPECT_LT(db.find("Datafile status"), db.find("BASIS SETS"));
  EXPECT_EQ(db.find("FIT status"), std::string::npos);
  const std::string all = run("all");
  EXPECT_NE(all.find("TRIDIAGONAL"), std::string::npos);
  EXPECT_EQ(all.find("FIT status"), std::string::npos);
  // The message shows the first eight characters of the word, which does not select the
  // tridiagonal report.
  EXPECT_EQ(run("TRIDIAGONAL"), " *** unrecognized STATUS keyword: 'TRIDIAGO' ***\n" + fit);
}

TEST_F(StatusReports, FitReportWithResult) {
  // Plays the part of a finished fit: info 11 leads to the line "Single calculation completed" and
  // iwflag 0 to the UNWEIGHTED line.
  FIT_LINK().report = [](FitReport& r) {
    r.fitdon = true;
    r.info = 11;
    r.fnorm = 12.5;
    r.chisq = 156.25;
    r.rdchsq = 0.625;
    r.iwflag = 0;
  };
  PARCOM().nshift = -1;
  PARCOM().noneg = 0;
  PARCOM().wrtflg = 1;
  STDIO().lutrc = 1;
  FITSTT(6);
  // Reset ahead of the checks, since a failing ASSERT_GE returns from the test at once.
  STDIO().lutrc = 0;
  const std::string want =
      "     NOSHIFT: No spectral shifting\n"
      "     NEG: negative scaling coefficients allowed\n"
      "     WRITE: always write .spc file\n"
      "     TRACE: write .trc file\n"
      "     UNWEIGHTED residuals used for minimization\n"
      "\n"
      "  No parameters are being varied.\n"
      "\n"
      "  Rsd. norm=  12.50000      Chi-sqr=   156.2500      Red. chi-sqr= 0.6250000    \n"
      "  Status: Single calculation completed    \n"
      "\n";
  // Sizes are unsigned: with a shorter out_ the subtraction below would wrap and substr would
  // throw.
  ASSERT_GE(out_.size(), want.size());
  EXPECT_EQ(out_.substr(out_.size() - want.size()), want);
}

TEST_F(StatusReports, NonFiniteReducedChiSquaredPrintsAsterisks) {
  FIT_LINK().report = [](FitReport& r) {
    r.fitdon = true;
    r.rdchsq = std::numeric_limits<double>::infinity();
  };
  FITSTT(6);
  EXPECT_NE(out_.find("  Red. chi-sqr=**************\n"), std::string::npos) << out_;
}

TEST_F(StatusReports, VaryTableLists10Variables) {
  // Ten names need a two-digit count, and A44, the last of them, shows that the table runs to its
  // end.
  std::string line = make_line("c20 c22 c40 c42 c44 a20 a22 a40 a42 a44");
  VARYC(line);
  out_.clear();
  FITSTT(6);
  EXPECT_NE(out_.find("  VARY parameters : 10 variables\n"), std::string::npos);
  EXPECT_NE(out_.find("       A44             0.000000          1.0      1.0E-06\n"),
            std::string::npos);
}

TEST_F(StatusReports, BoundsAndFitOptionsAreListed) {
  FIT_LINK().report = [](FitReport& r) {
    r.broyden = true;
    r.check = true;
  };
  // A bound belongs to the name before it: C20 gets both limits, C22 none and C40 a maximum alone.
  std::string line = make_line("c20 minimum 0.5 maximum 3 c22 c40 maximum 1");
  VARYC(line);
  out_.clear();
  FITSTT(6);
  EXPECT_NE(out_.find("     BROYDEN: secant updates of the Jacobian between differences\n"
                      "     CHECK: basis checked with a larger one after a fit\n"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("       C20        bounds: MINIMUM  0.500000     MAXIMUM   3.00000    \n"
                      "       C40        bounds: MAXIMUM   1.00000    \n"),
            std::string::npos)
      << out_;
  EXPECT_EQ(out_.find("C22        bounds"), std::string::npos) << out_;
}

}  // namespace
}  // namespace interp
