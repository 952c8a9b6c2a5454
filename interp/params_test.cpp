// The parameter table, LET, the tensor conversions and the variable list, driven in-process
// so that stored values, flags and list order can be inspected.
#include "interp/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/commands.h"
#include "interp/tokenizer.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"

namespace interp {
namespace {

using kernel::EXPDAT;
using kernel::TRIDAG;

// The records are program-wide, so a test would otherwise see what the one before it left behind.
// KIVOINIT in SetUp puts the defaults back, and out_ collects the messages so that tests can
// compare them exactly.
class Interp : public ::testing::Test {
 protected:
  // Capture starts before KIVOINIT so that anything printed during initialization lands in out_,
  // where the clear removes it.
  void SetUp() override {
    kernel::stream_capture_output(&out_);
    KIVOINIT();
    out_.clear();
  }
  // The stream holds a pointer to out_, which dies with the fixture, so it has to be detached
  // here.
  void TearDown() override { kernel::stream_capture_output(nullptr); }

  // Runs one command line as the loop would (keyword first).
  void cmd(const std::string& text) {
    std::string line = make_line(text);
    std::string token;
    int lth;
    // The keyword is taken off the line first, because the handlers expect to start at their
    // arguments. Keywords must be spelled as listed below, in either case; the numbers 1, 2 and 3
    // passed to CONVTC are the Cartesian, spherical and axial forms.
    GETTKN(line, token, lth);
    TOUPPR(token, lth);
    const std::string w = token.substr(0, lth);
    if (w == "LET")
      LETC(line);
    else if (w == "VARY")
      VARYC(line);
    else if (w == "FIX")
      FIXC(line);
    else if (w == "SITES")
      SITEC(line);
    else if (w == "SERIES")
      SERIES(line);
    else if (w == "CART")
      CONVTC(line, 1);
    else if (w == "SPHER")
      CONVTC(line, 2);
    else if (w == "AXIAL")
      CONVTC(line, 3);
    else
      FAIL() << "no such test command " << w;
  }
  // KIVOINIT leaves all flags at 1, so a test that counts new flags has to clear them first.
  void clear_flags() {
    for (int s = 1; s <= 3; ++s)
      for (int m = 1; m <= 4; ++m) TRIDAG().modtd(s, m) = 0;
  }
  // Flags are 0 or 1, so the sum over 3 sites and 4 spectra is the number of matrices marked.
  int flags_set() const {
    int n = 0;
    for (int s = 1; s <= 3; ++s)
      for (int m = 1; m <= 4; ++m) n += TRIDAG().modtd(s, m);
    return n;
  }
  // Names of the varied parameters in list order, which lets a test check sorting and membership
  // in one comparison.
  std::vector<std::string> tags() const {
    std::vector<std::string> t;
    for (int j = 1; j <= PARCOM().nprm; ++j) t.emplace_back(word(PARCOM().tag(j)));
    return t;
  }

  std::string out_;
};

TEST_F(Interp, IpfindResolvesPrefixesInTableOrder) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"GX", 7},      {"G", 2},        {"A2", 41},     {"A1", -10}, {"RBAR", -13},  {"WPLL", -106},
      {"NSTEP", 115}, {"XYZ", 0},      {"PHASE", 1},   {"B0", 47},  {"N", -14},     {"R0PLL", -118},
      {"NORT", 114},  {"IDERIV", 117}, {"DJFPRP", 23}, {"W2", -5},  {"GPLL", -109}, {"IN2", 101},
      {"RANGE", 52},  {"", 0},         {"IORT", 127},  {"I", 101},  {"IO", 127}};
  for (const auto& [name, code] : cases)
    EXPECT_EQ(IPFIND(name, static_cast<int>(name.size())), code) << name;
  EXPECT_EQ(code_name(-106), "WPLL  ");
  EXPECT_EQ(code_name(-13), "RBAR  ");
  EXPECT_EQ(code_name(115), "NSTEP ");
}

// Negative codes are never per spectrum, so -47 is false where 47 is true, and IXLIM(-7) follows
// nsite.
TEST_F(Interp, ScopeOfParameters) {
  for (int c : {1, 25, 37, 47, 52, 53, 54, 116, 117}) EXPECT_TRUE(SPCPAR(c)) << c;
  for (int c : {-47, -4, 7, 115, 0, 2}) EXPECT_FALSE(SPCPAR(c)) << c;
  EXPECT_EQ(PTYPE(47), "spectra");
  EXPECT_EQ(PTYPE(7), "sites  ");
  PARCOM().nser = 3;
  PARCOM().nsite = 2;
  EXPECT_EQ(IXLIM(25), 3);
  EXPECT_EQ(IXLIM(-7), 2);
}

// ISFIND gives a position in the name table, not the value to store; modval makes that second
// step. GAUSS is entry 7 and stands for 1. Lower case is accepted, and a one-letter name takes the
// first entry that fits.
TEST_F(Interp, IsfindSymbolicValues) {
  EXPECT_EQ(ISFIND("NONBRO", 6), 2);
  EXPECT_EQ(ISFIND("free", 4), 4);
  EXPECT_EQ(ISFIND("J", 1), 5);
  EXPECT_EQ(ISFIND("BROWNIANX", 9), 0);
  EXPECT_EQ(ISFIND("Q", 1), 0);
  EXPECT_EQ(ISFIND("A", 1), 3);
  EXPECT_EQ(ISFIND("N", 1), 2);
  EXPECT_EQ(ISFIND("F", 1), 4);
  // The rules of the MOMD sum, for IORT.
  EXPECT_EQ(ISFIND("GAUSS", 5), 7);
  EXPECT_EQ(modval(ISFIND("G", 1)), 1);
  EXPECT_EQ(modval(ISFIND("TRAP", 4)), 0);
}

// The loops run over all 3 sites and 4 spectra although only one of each is active, since the
// others must hold usable defaults once SITES or SERIES brings them in. All flags start at 1
// because no matrix has been calculated yet.
TEST_F(Interp, KivoinitDefaults) {
  for (int s = 1; s <= 3; ++s) {
    EXPECT_EQ(PARCOM().iparm(7, s), 10);
    EXPECT_EQ(PARCOM().iparm(8, s), 9);
    EXPECT_EQ(PARCOM().iparm(9, s), 0);
    EXPECT_EQ(PARCOM().iparm(10, s), 6);
    EXPECT_EQ(PARCOM().iparm(12, s), 2);
    EXPECT_EQ(PARCOM().iparm(13, s), 2);
    EXPECT_EQ(PARCOM().iparm(18, s), 10);
    EXPECT_EQ(PARCOM().iparm(19, s), 6);
    EXPECT_EQ(PARCOM().fparm(49, s), 0.001);
    EXPECT_EQ(PARCOM().fparm(50, s), 0.001);
    for (int m = 1; m <= 4; ++m) EXPECT_EQ(TRIDAG().modtd(s, m), 1);
  }
  EXPECT_EQ(PARCOM().nser, 1);
  EXPECT_EQ(PARCOM().nsite, 1);
  EXPECT_EQ(PARCOM().nprm, 0);
  EXPECT_EQ(PARCOM().nshift, 8);
  EXPECT_EQ(PARCOM().sbound, 5.0);
  EXPECT_EQ(EXPDAT().ideriv(4), 1);
  EXPECT_EQ(STDIO().luin, 5);
  EXPECT_EQ(STDIO().luecho, 6);
  EXPECT_EQ(STDIO().luout, 6);
}

TEST_F(Interp, SetprmPerSpectrumValuesAndFlags) {
  clear_flags();
  SETPRM(kB0, 0, 3400.0);
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(EXPDAT().sb0(j), 3400.0);
  EXPECT_EQ(flags_set(), 0);  // B0 acts after the tridiagonalization
  // The point count has to be in place before the range is set, because the step is derived from
  // it: 100 / (101 - 1) = 1.0.
  EXPDAT().npts(2) = 101;
  SETPRM(kRange, 2, 100.0);
  EXPECT_EQ(EXPDAT().range(2), 100.0);
  EXPECT_EQ(EXPDAT().fieldi(2), 3350.0);
  EXPECT_EQ(EXPDAT().dfld(2), 1.0);
  EXPECT_EQ(EXPDAT().range(1), 0.0);

  // PSI marks its own spectrum for the active sites only: with nsite 2, sites 1 and 2 are flagged
  // and site 3 is not.
  PARCOM().nsite = 2;
  SETPRM(kPsi, 3, 45.0);
  EXPECT_EQ(TRIDAG().modtd(1, 3), 1);
  EXPECT_EQ(TRIDAG().modtd(2, 3), 1);
  EXPECT_EQ(TRIDAG().modtd(3, 3), 0);
  EXPECT_EQ(flags_set(), 2);
}

TEST_F(Interp, SetprmSiteFlags) {
  clear_flags();
  // The Gaussian widths leave the stored matrices valid, whether set for all sites or for one.
  SETPRM(kGib0, 0, 1.0);
  SETPRM(kGib2, 1, 1.0);
  EXPECT_EQ(flags_set(), 0);
  PARCOM().nser = 2;
  SETPRM(kGxx, 0, 2.0);
  EXPECT_EQ(flags_set(), 6);  // every site, spectra 1..nser
  for (int s = 1; s <= 3; ++s) EXPECT_EQ(PARCOM().fparm(7, s), 2.0);
  clear_flags();
  PARCOM().iparm(kIwform, 1) = 2;  // spherical W: its mean width acts after the calculation
  // Alias -4 shares slot 4 with WXX. In spherical form that slot alone is exempt from flagging; -5
  // below goes to slot 5 and marks site 1 for both active spectra.
  SETPRM(-4, 1, 0.5);
  EXPECT_EQ(flags_set(), 0);
  EXPECT_EQ(PARCOM().fparm(4, 1), 0.5);
  SETPRM(-5, 1, 0.5);
  EXPECT_EQ(flags_set(), 2);
}

// The limits are the capacities, 3 sites and 4 spectra, so 4 is illegal for GXX and 5 for B0. The
// expected text also fixes the leading blank that SETPRM prints and SETIPR does not.
TEST_F(Interp, IllegalIndicesStoreNothing) {
  SETPRM(kGxx, 4, 9.0);
  SETPRM(kB0, 5, 9.0);
  SETPRM(kB0, -1, 9.0);
  SETIPR(kNstep, 4, 9);
  EXPECT_EQ(out_,
            " *** Illegal index:  4 ***\n *** Illegal index:  5 ***\n *** Illegal index: -1 ***\n"
            "*** Illegal index:  4 ***\n");
  for (int s = 1; s <= 3; ++s) EXPECT_EQ(PARCOM().fparm(7, s), 0.0);
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(EXPDAT().sb0(j), 0.0);
  out_.clear();
  // Site 2 could be written, but reading is limited to the active sites, and nsite is 1 here.
  EXPECT_EQ(GETPRM(kGxx, 2), 0.0);  // beyond nsite
  EXPECT_EQ(out_, " *** Illegal index:  2 ***\n");
}

TEST_F(Interp, SetiprNfieldTransformLength) {
  SETIPR(kNfield, 1, 100);
  EXPECT_EQ(EXPDAT().npts(1), 100);
  EXPECT_EQ(EXPDAT().nft(1), 128);
  SETIPR(kNfield, 1, 128);
  EXPECT_EQ(EXPDAT().nft(1), 128);
  SETIPR(kNfield, 1, 1);
  EXPECT_EQ(EXPDAT().nft(1), 2);
  // Doubling stops at 2^30 although the count is larger, so the transform length still fits an
  // int.
  SETIPR(kNfield, 1, 2147483647);  // no overflow on the way
  EXPECT_EQ(EXPDAT().nft(1), 1 << 30);
  // Brings the count of spectrum 1 back to 1, the value the refused change below must leave in
  // place.
  SETIPR(kNfield, 1, 1);
  EXPDAT().range(2) = 50.0;
  SETIPR(kNfield, 2, 11);
  EXPECT_EQ(EXPDAT().dfld(2), 5.0);
  // A spectrum with data keeps its point count.
  EXPDAT().nspc = 1;
  EXPDAT().dataid(1) = "sample";
  // Index 0 addresses all four spectra: spectrum 1 has data and is refused with a message, while
  // the later ones still take 64.
  SETIPR(kNfield, 0, 64);
  EXPECT_EQ(out_, "*** Number of data points for file sample cannot be changed ***\n");
  EXPECT_EQ(EXPDAT().npts(1), 1);
  EXPECT_EQ(EXPDAT().npts(4), 64);
  EXPDAT().nspc = 0;
}

TEST_F(Interp, LetStoresValues) {
  // The word log applies to the next value only: 1e8 is stored as 8, while 7 and 8 are stored as
  // given.
  cmd("let rx ry rz = log 1e8 7 8");
  EXPECT_EQ(PARCOM().fparm(13, 1), 8.0);
  EXPECT_EQ(PARCOM().fparm(14, 1), 7.0);
  EXPECT_EQ(PARCOM().fparm(15, 1), 8.0);
  cmd("let ipdf = nonbrownian");
  EXPECT_EQ(PARCOM().iparm(2, 1), 1);
  // A real given for an integer parameter is truncated, not rounded, so 2.9 becomes 2.
  cmd("let ipdf = 2.9");
  EXPECT_EQ(PARCOM().iparm(2, 1), 2);
  cmd("let ml mxy mzz = free jump anisoviscosity");
  EXPECT_EQ(PARCOM().iparm(4, 1), 1);
  EXPECT_EQ(PARCOM().iparm(5, 1), 0);
  EXPECT_EQ(PARCOM().iparm(6, 1), 2);
  cmd("let b0 = 3400");
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(EXPDAT().sb0(j), 3400.0);
  cmd("let b0(2) = 3390");
  EXPECT_EQ(EXPDAT().sb0(1), 3400.0);
  EXPECT_EQ(EXPDAT().sb0(2), 3390.0);
  cmd("let a2 = 1");
  EXPECT_EQ(PARCOM().fparm(41, 1), 1.0);
  EXPECT_EQ(PARCOM().iparm(23, 1), 0);  // A tensor form untouched
  // Two names with one value: GXX is stored before the shortage is noticed, and GYY keeps its 0.
  cmd("let gxx gyy = 2.0");
  EXPECT_EQ(PARCOM().fparm(7, 1), 2.0);
  EXPECT_EQ(PARCOM().fparm(8, 1), 0.0);
  cmd("let c20 = log(100)");
  EXPECT_EQ(PARCOM().fparm(32, 1), 2.0);
  // The logarithm of 0 is refused with a message, and LB keeps its old value.
  cmd("let lb = log 0");
  EXPECT_EQ(EXPDAT().slb(1), 0.0);
  EXPECT_EQ(out_,
            " *** CARTESIAN form assumed for R tensor ***\n"
            " *** CARTESIAN form assumed for G tensor ***\n"
            "*** Not enough values specified ***\n"
            "*** Illegal log argument:  0.0000     ***\n");
}

TEST_F(Interp, LetWarnsWhenSitesBecomeEqual) {
  cmd("sites 3");
  cmd("let gxx(1) gxx(2) gxx(3) = 2.0089 2.0061 2.0027");
  out_.clear();
  // Without an index the value goes to all sites. The three sites differed before, so the user is
  // told that the distinction is gone.
  cmd("let gxx = 2.0083");
  EXPECT_EQ(out_, "*** Warning: GXX is now the same for all sites   ***\n");
  for (int s = 1; s <= 3; ++s) EXPECT_EQ(PARCOM().fparm(7, s), 2.0083);
  out_.clear();
  // G1 is a spherical name, while the values stored above fixed the g tensor as Cartesian (form
  // 1). Accepting it would overwrite GXX, which shares its slot.
  cmd("let g1(1) = 2.005");
  EXPECT_EQ(out_, " *** Cannot modify 'G1(1)': CARTESIAN form has been specified ***\n");
  EXPECT_EQ(PARCOM().fparm(7, 1), 2.0083);
  EXPECT_EQ(PARCOM().iparm(22, 1), 1);
}

// The spherical values follow from the Cartesian ones: the mean is 6.0177 / 3 = 2.0059, the second
// is 2.0027 - (2.0089 + 2.0061) / 2 = -0.0048, and the third is 2.0089 - 2.0061 = 0.0028.
TEST_F(Interp, SphericalConversionOfG) {
  cmd("let gxx gyy gzz = 2.0089 2.0061 2.0027");
  out_.clear();
  cmd("spher g(1)");
  EXPECT_EQ(out_, "*** G(1) tensor converted to SPHERICAL ***\n");
  EXPECT_NEAR(PARCOM().fparm(7, 1), 2.0059, 1e-12);
  EXPECT_NEAR(PARCOM().fparm(8, 1), -0.0048, 1e-12);
  EXPECT_NEAR(PARCOM().fparm(9, 1), 0.0028, 1e-12);
  EXPECT_EQ(PARCOM().iparm(22, 1), 2);
  EXPECT_EQ(PARCOM().fparm(7, 2), 2.0089);  // other sites keep their form
  EXPECT_EQ(PARCOM().iparm(22, 2), 1);
  // The axial form keeps only the perpendicular mean 2.0075 and the parallel value 2.0027. The
  // difference of 0.0028 is lost, so going back to Cartesian gives equal GXX and GYY.
  cmd("axial g(1)");
  EXPECT_NEAR(PARCOM().fparm(7, 1), 2.0075, 1e-12);
  EXPECT_EQ(PARCOM().fparm(8, 1), 0.0);
  EXPECT_NEAR(PARCOM().fparm(9, 1), 2.0027, 1e-12);
  cmd("cart g(1)");
  EXPECT_NEAR(PARCOM().fparm(7, 1), 2.0075, 1e-12);
  EXPECT_NEAR(PARCOM().fparm(8, 1), 2.0075, 1e-12);
  EXPECT_NEAR(PARCOM().fparm(9, 1), 2.0027, 1e-12);
}

// The legal forms are 1 to 3; the values just outside them print a message and leave the stored
// form at 0.
TEST_F(Interp, ConversionWithIllegalForm) {
  std::string line = make_line("g");
  CONVTC(line, 4);
  CONVTC(line, 0);
  EXPECT_EQ(out_,
            "*** CONVERT called with illegal symmetry type ***\n"
            "*** CONVERT called with illegal symmetry type ***\n");
  EXPECT_EQ(PARCOM().iparm(22, 1), 0);
}

// Converting a tensor would change the meaning of a component in the variable list, so the site
// with the varied component is refused. Sites are handled one by one, and an earlier conversion is
// not undone.
TEST_F(Interp, ConversionRefusedForVariedTensor) {
  cmd("let wxx wyy wzz = 1 2 3");
  cmd("vary wyy(2)");
  out_.clear();
  cmd("axial w");
  EXPECT_EQ(out_,
            "*** W tensor converted to AXIAL ***\n"
            "*** W tensor symmetry unchanged: WYY(2) is being varied ***\n");
  EXPECT_EQ(PARCOM().iparm(21, 1), 3);  // site 1 converted before site 2 refused
  EXPECT_EQ(PARCOM().iparm(21, 2), 1);
  EXPECT_EQ(PARCOM().fparm(5, 2), 2.0);
}

// The list is ordered by parameter code, then by site, with a global variable (site 0) ahead of
// the single ones. The map ixx gives the list position that adjusts a parameter at a site; a
// variable of the site's own wins over the global one, so GXX at site 1 maps to 2 and not to 1.
TEST_F(Interp, VaryKeepsListSortedWithReverseMap) {
  cmd("sites 3");
  cmd("vary gxx(*)");
  cmd("vary rz axx(2) gxx");
  EXPECT_EQ(tags(),
            (std::vector<std::string>{"GXX", "GXX(1)", "GXX(2)", "GXX(3)", "AXX(2)", "RZ"}));
  EXPECT_EQ(PARCOM().ixx(7, 1), 2);
  EXPECT_EQ(PARCOM().ixx(7, 3), 4);
  EXPECT_EQ(PARCOM().ixx(10, 2), 5);
  EXPECT_EQ(PARCOM().ixx(15, 1), 6);
  EXPECT_EQ(PARCOM().ixx(15, 3), 6);  // global: every site
  EXPECT_EQ(PARCOM().ixst(1), 0);
  // Removing an entry moves the later ones up, so their positions in ixx must drop by one as well:
  // AXX(2) goes from 5 to 4.
  cmd("fix gxx(2)");
  EXPECT_EQ(tags(), (std::vector<std::string>{"GXX", "GXX(1)", "GXX(3)", "AXX(2)", "RZ"}));
  EXPECT_EQ(PARCOM().ixx(7, 2), 1);  // the global variable adjusts site 2 now
  EXPECT_EQ(PARCOM().ixx(7, 3), 3);
  EXPECT_EQ(PARCOM().ixx(10, 2), 4);
  EXPECT_EQ(PARCOM().ixx(15, 2), 5);
  // Without an index only the global variable goes; GXX(1) and GXX(3) stay, and site 2 is left
  // with no variable, shown by 0.
  cmd("fix gxx");
  EXPECT_EQ(tags(), (std::vector<std::string>{"GXX(1)", "GXX(3)", "AXX(2)", "RZ"}));
  EXPECT_EQ(PARCOM().ixx(7, 2), 0);
  cmd("fix gxx(*)");
  EXPECT_EQ(tags(), (std::vector<std::string>{"AXX(2)", "RZ"}));
  for (int s = 1; s <= 3; ++s) EXPECT_EQ(PARCOM().ixx(7, s), 0);
}

TEST_F(Interp, VaryOptions) {
  cmd("let gxx rx = 2.0 8");
  // An option belongs to the name just before it, so only RZ gets the scale of 10. The step is
  // relative to the value: RX at 8 gives 8 * 1e-6, while RY is 0 and would otherwise get a step of
  // zero.
  cmd("vary rx ry rz scale 10");
  EXPECT_EQ(PARCOM().prscl(1), 1.0);
  EXPECT_EQ(PARCOM().prscl(2), 1.0);
  EXPECT_EQ(PARCOM().prscl(3), 10.0);
  EXPECT_DOUBLE_EQ(PARCOM().xfdstp(1), 8e-6);
  EXPECT_EQ(PARCOM().xfdstp(2), 1e-6);  // value 0: the step itself
  cmd("fix all");
  // The step is 0.01 * 2.0 = 0.02, and ibnd is 3 when both a lower and an upper bound are given.
  cmd("vary gxx fdstep 0.01 min 1.5 max 2.5");
  EXPECT_DOUBLE_EQ(PARCOM().xfdstp(1), 0.02);
  EXPECT_EQ(PARCOM().ibnd(1), 3);
  EXPECT_EQ(PARCOM().prmin(1), 1.5);
  EXPECT_EQ(PARCOM().prmax(1), 2.5);
  EXPECT_EQ(PARCOM().xvar(1), 2.0);
  cmd("vary gyy fdstep 0.01");
  EXPECT_EQ(PARCOM().xfdstp(2), 0.01);
}

TEST_F(Interp, VaryLimitRefusesAsAWhole) {
  cmd("sites 3");
  cmd("vary c20 c22 c40 c42 c44 a20 a22 a40");
  EXPECT_EQ(PARCOM().nprm, 8);
  out_.clear();
  // Eight variables plus three sites would make 11. The request is refused before anything is
  // added, so the list stays at 8 instead of filling up to 10.
  cmd("vary gxx(*)");
  EXPECT_EQ(out_, "*** Limit of10 variable parameters exceeded ***\n");
  EXPECT_EQ(PARCOM().nprm, 8);
  cmd("vary a42 a44");
  out_.clear();
  cmd("vary bag");
  EXPECT_EQ(out_, "*** Limit of10 variable parameters exceeded ***\n");
  EXPECT_EQ(PARCOM().nprm, 10);
}

TEST_F(Interp, LetWarnsAboutGlobalVariable) {
  cmd("sites 2");
  cmd("vary gxx");
  cmd("vary gxx(2)");
  out_.clear();
  // Site 2 has a variable of its own, yet the global one is still in the list and draws the
  // warning. GYY is not varied, so setting it prints nothing.
  cmd("let gxx(2) = 2.003");
  EXPECT_EQ(out_, "*** Warning: GXX is being varied globally ***\n");
  EXPECT_EQ(PARCOM().fparm(7, 2), 2.003);
  out_.clear();
  cmd("let gyy(2) = 2.003");
  EXPECT_EQ(out_, "");
}

TEST_F(Interp, PerSpectrumVariables) {
  cmd("series psi 0 30 60 90");
  cmd("vary psi(*)");
  EXPECT_EQ(tags(), (std::vector<std::string>{"PSI(1)", "PSI(2)", "PSI(3)", "PSI(4)"}));
  EXPECT_EQ(PARCOM().xvar(4), 90.0);
  EXPECT_EQ(PARCOM().ixx(25, 4), 4);
  // The site count must not be applied to these entries: their index is a spectrum, and PSI(2) to
  // PSI(4) lie beyond site 1.
  cmd("sites 1");  // dropping sites leaves per-spectrum variables alone
  EXPECT_EQ(PARCOM().nprm, 4);
  out_.clear();
  cmd("let psi(4) = 80");
  EXPECT_EQ(out_, "");
  EXPECT_EQ(EXPDAT().spsi(4), 80.0);
}

TEST_F(Interp, SeriesKeepsPreviousOnRejection) {
  // A spectrum added by SERIES takes over the point count and step of the first one, which is why
  // both are set beforehand.
  EXPDAT().npts(1) = 256;
  EXPDAT().dfld(1) = 0.5;
  cmd("series psi 0 30");
  EXPECT_EQ(PARCOM().nser, 2);
  EXPECT_EQ(PARCOM().iser, 25);
  EXPECT_EQ(EXPDAT().npts(2), 256);
  EXPECT_EQ(EXPDAT().dfld(2), 0.5);
  // One value is not enough for a series; neither the count nor the first PSI value may change to
  // reflect it.
  cmd("series psi = 10");
  EXPECT_EQ(PARCOM().nser, 2);
  EXPECT_EQ(EXPDAT().spsi(1), 0.0);
  EXPECT_EQ(PARCOM().serval(1), 0.0);
  // There is room for four spectra, so the fifth value is dropped and the fourth stays 3450.
  cmd("series b0 3300 3350 3400 3450 3500");
  EXPECT_EQ(PARCOM().nser, 4);
  EXPECT_EQ(EXPDAT().sb0(4), 3450.0);
  cmd("series");
  EXPECT_EQ(PARCOM().nser, 1);
  EXPECT_EQ(PARCOM().iser, 0);
}

}  // namespace
}  // namespace interp
