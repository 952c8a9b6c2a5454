/*
 * Exercises the parameter check, the rank-2 rotation matrix and the reporting of its codes, with
 * GoogleTest. A parameter record is first put into a known good state, then changed in a few
 * fields and passed through LCHECK, after which both the returned code and the fields rewritten in
 * place are examined. Because the workspace is shared and the conversion overwrites its input, the
 * record must be filled again before another check. Tilted tensors are compared with an
 * independent Cartesian rotation, so the expected values do not come from the code under test. The
 * reporting tests capture the output stream and compare its complete text.
 */
#include "kernel/lcheck.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "kernel/eprprm.h"
#include "kernel/kivotxt.h"
#include "kernel/stdio.h"
#include "kernel/tensor.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

using cplx = std::complex<double>;

// A nitroxide in a consistent state: no condition of the check applies.
void nitroxide(EprPrm& p) {
  // Clears whatever an earlier check left behind, including converted rates and derived
  // components, so that a case depends only on the fields it sets.
  p = EprPrm{};
  p.b0 = 3400;
  p.nfield = 128;
  // The g tensor is rhombic on purpose: with gxx equal to gyy the check would reduce kmx to 0 and
  // report a nonzero alpham as redundant.
  p.gxx = 2.0089, p.gyy = 2.0061, p.gzz = 2.0027, p.igform = kCartesian;
  p.axx = 6, p.ayy = 6, p.azz = 36, p.iaform = kCartesian;
  p.in2 = 2;
  // These are decimal logarithms on input; a successful check replaces 8 by the rate 1e8.
  p.rx = p.ry = p.rz = 8, p.irform = kCartesian;
  // The truncation must already satisfy the rules of the check: lemx even, lomx odd, kmx even,
  // ipnmx no larger than in2. Otherwise unrelated cases would end in code 8.
  p.lemx = 8, p.lomx = 7, p.kmn = 0, p.kmx = 4, p.mmn = 0, p.mmx = 4, p.ipnmx = 2;
  p.nstep = 100, p.cgtol = 1e-3, p.shiftr = 1.0;
}

// One row of the condition table: change spoils the good state, code is the expected return value,
// and after inspects the record for the repair, or for its absence when the check stopped early.
struct CodeCase {
  const char* what;
  std::function<void(EprPrm&)> change;
  int code;
  std::function<bool(const EprPrm&)> after;
};

// Covers warnings, repairs and early stops in one table. Where several conditions apply, the
// returned code is that of the last one found, so a row must avoid triggering a later condition
// than the one it is about.
TEST(Lcheck, CodeOfEachCondition) {
  // Accepts whatever record results, for rows where only the code matters.
  auto any = [](const EprPrm&) { return true; };
  const CodeCase cases[] = {
      {"consistent", [](EprPrm&) {}, 0, [](const EprPrm& p) { return p.rx == 1e8; }},
      {"negative b0", [](EprPrm& p) { p.b0 = -3400; }, 2,
       [](const EprPrm& p) { return p.b0 == 3400; }},
      {"zero b0 stops before the tensors", [](EprPrm& p) { p.b0 = 0; }, 16,
       [](const EprPrm& p) { return p.rx == 8 && p.g0 == 0; }},
      {"no points", [](EprPrm& p) { p.nfield = 0; }, 25, any},
      {"zero g element", [](EprPrm& p) { p.gyy = 0; }, 17, any},
      {"traceless g", [](EprPrm& p) { p.gxx = 1, p.gyy = 1, p.gzz = -2; }, 17, any},
      {"spin without coupling",
       [](EprPrm& p) {
         // With the coupling gone, in2 drops to 0 and an ipnmx of 2 would then be out of range.
         // Setting it to 0 here keeps code 1 as the last condition; a later row leaves it at 2 and
         // gets 8.
         p.axx = p.ayy = p.azz = 0;
         p.ipnmx = 0;
       },
       1, [](const EprPrm& p) { return p.in2 == 0; }},
      {"coupling without spin",
       [](EprPrm& p) {
         // Same precaution as above: ipnmx may not exceed in2, and code 8 would hide code 1.
         p.in2 = 0;
         p.ipnmx = 0;
       },
       1, [](const EprPrm& p) { return p.axx == 0 && p.azz == 0 && p.a0 == 0; }},
      {"low field", [](EprPrm& p) { p.b0 = 100; }, 3, any},
      {"potential with free model",
       [](EprPrm& p) {
         p.c20 = 2;
         p.ipdf = 1;
       },
       4, [](const EprPrm& p) { return p.ipdf == 0 && p.npot == 1; }},
      {"aniso viscosity without potential", [](EprPrm& p) { p.ipdf = 2; }, 5,
       [](const EprPrm& p) { return p.ipdf == 0; }},
      {"aniso viscosity with potential is a jump/free case",
       [](EprPrm& p) {
         // The companion of ipdf = 2 decides the code: nothing else set gives 5, a potential term
         // gives 4, and ist = 3 gives 6. In these rows ipdf falls back to 0.
         p.ipdf = 2;
         p.c20 = 1;
       },
       4, [](const EprPrm& p) { return p.ipdf == 0; }},
      {"aniso viscosity with discrete jumps",
       [](EprPrm& p) {
         p.ipdf = 2;
         p.ist = 3;
       },
       6, [](const EprPrm& p) { return p.ipdf == 0; }},
      {"ipdf above 2 is clamped", [](EprPrm& p) { p.ipdf = 7; }, 5, any},
      {"negative ipdf and ist",
       [](EprPrm& p) {
         p.ipdf = -1;
         p.ist = -2;
       },
       0, [](const EprPrm& p) { return p.ipdf == 0 && p.ist == 0; }},
      {"spin without coupling, pI range too wide", [](EprPrm& p) { p.axx = p.ayy = p.azz = 0; }, 8,
       [](const EprPrm& p) { return p.ipnmx == 0; }},
      {"lemx above 20 with potential",
       [](EprPrm& p) {
         // With a potential lemx is limited to 20, and lomx then to the largest odd value below
         // it: 21 and 21 become 20 and 19. Without a potential term the limit does not apply, as
         // the row with lemx = 24 shows.
         p.lemx = 21;
         p.lomx = 21;
         p.c20 = 1;
       },
       8, [](const EprPrm& p) { return p.lemx == 20 && p.lomx == 19; }},
      {"lemx above 20 with probe potential",
       [](EprPrm& p) {
         p.lemx = 40;
         p.a20 = 1;
       },
       8, [](const EprPrm& p) { return p.lemx == 20; }},
      {"lemx above 20 without potential", [](EprPrm& p) { p.lemx = 24; }, 0,
       [](const EprPrm& p) { return p.lemx == 24; }},
      {"odd lemx", [](EprPrm& p) { p.lemx = 9; }, 8,
       [](const EprPrm& p) { return p.lemx == 8 && p.lomx == 7; }},
      {"odd kmx", [](EprPrm& p) { p.kmx = 3; }, 8, [](const EprPrm& p) { return p.kmx == 2; }},
      {"negative kmn with real components", [](EprPrm& p) { p.kmn = -4; }, 8,
       [](const EprPrm& p) { return p.kmn == 0; }},
      {"negative mmn with nuclear Zeeman",
       [](EprPrm& p) {
         // A nonzero gamman sets ignz to -1 and lets a negative mmn stand, while the negative kmn
         // of the row before is raised to 0 because the tensor components are real.
         p.mmn = -2;
         p.gamman = 1.0;
       },
       0, [](const EprPrm& p) { return p.mmn == -2 && p.ignz == -1; }},
      {"cage indices", [](EprPrm& p) { p.jmx = 30, p.nmx = 25, p.imx = -1; }, 8,
       [](const EprPrm& p) { return p.jmx == 20 && p.nmx == 20 && p.imx == 0; }},
      {"extreme indices",
       [](EprPrm& p) {
         // At the limits of int a plain negation or decrement can overflow, so these rows demand
         // that the adjusted indices still land inside their ranges.
         p.lemx = INT_MIN, p.lomx = INT_MIN, p.kmx = INT_MIN, p.kmn = INT_MAX;
         p.mmx = INT_MAX, p.mmn = INT_MIN, p.jmx = INT_MAX, p.nmx = INT_MIN;
       },
       8,
       [](const EprPrm& p) {
         return p.lemx == 0 && p.lomx == 0 && p.kmx == 0 && p.mmx == 0 && p.jmx == 20 && p.nmx == 0;
       }},
      {"ipnmx above in2", [](EprPrm& p) { p.ipnmx = 5; }, 8,
       [](const EprPrm& p) { return p.ipnmx == 2; }},
      {"nstep", [](EprPrm& p) { p.nstep = 5000; }, 9,
       [](const EprPrm& p) { return p.nstep == 1000; }},
      {"cgtol", [](EprPrm& p) { p.cgtol = 0; }, 10,
       [](const EprPrm& p) { return p.cgtol == 3e-14; }},
      {"shiftr", [](EprPrm& p) { p.shiftr = -1e-20; }, 11,
       [](const EprPrm& p) { return p.shiftr == 3e-14; }},
      {"the last condition wins",
       [](EprPrm& p) {
         // Both conditions apply: code 2 for the field comes first and is overwritten by 9 for
         // nstep, yet the sign of b0 must still have been repaired.
         p.b0 = -3400;
         p.nstep = 5000;
       },
       9, [](const EprPrm& p) { return p.b0 == 3400; }},
  };
  for (const CodeCase& c : cases) {
    // Needed on each pass, since a second check of a converted record would read the rate 1e8 as a
    // logarithm.
    nitroxide(TWS().EPRPRM);
    c.change(TWS().EPRPRM);
    EXPECT_EQ(LCHECK(TWS()), c.code) << c.what;
    EXPECT_TRUE(c.after(TWS().EPRPRM)) << c.what;
  }
}

// The messages in eprerr contain number fields that the check fills with the adjusted values, so
// the text is compared along with the code.
TEST(Lcheck, TemplatesCarryTheAdjustedValues) {
  nitroxide(TWS().EPRPRM);
  TWS().EPRPRM.lemx = 21, TWS().EPRPRM.lomx = 21, TWS().EPRPRM.c20 = 1;
  ASSERT_EQ(LCHECK(TWS()), kBasisAdjusted);
  // The numbers start with lemx, lomx, kmn, kmx, mmn, mmx and ipnmx, here after the cut from 21,
  // 21 to 20, 19.
  EXPECT_EQ(KIVOTXT.eprerr(8), "Basis set 20, 19,  0,  4,  0,  4,  2,  0,  0, 0   ");
  nitroxide(TWS().EPRPRM);
  TWS().EPRPRM.nstep = 5000;
  ASSERT_EQ(LCHECK(TWS()), kNstepLarge);
  EXPECT_EQ(KIVOTXT.eprerr(9), "NSTEP too large: adjusted to  1000                ");
  nitroxide(TWS().EPRPRM);
  TWS().EPRPRM.cgtol = 0;
  ASSERT_EQ(LCHECK(TWS()), kCgtolSmall);
  EXPECT_EQ(KIVOTXT.eprerr(10), "CGTOL too small: adjusted to 0.300E-13            ");
  nitroxide(TWS().EPRPRM);
  TWS().EPRPRM.shiftr = 0;
  ASSERT_EQ(LCHECK(TWS()), kShiftrSmall);
  EXPECT_EQ(KIVOTXT.eprerr(11), "SHIFTR too small: adjusted to 0.300E-13           ");
  // Filling in a number must not change the width of a row; shorter text is padded with blanks to
  // 50 characters.
  for (int n = 8; n <= 11; ++n) EXPECT_EQ(KIVOTXT.eprerr(n).size(), 50u);
  // Puts the placeholders back. The compared prefix is 29 characters of text plus the
  // five-character number field.
  reset_eprerr();
  EXPECT_EQ(KIVOTXT.eprerr(9).substr(0, 34), "NSTEP too large: adjusted to iiiii");
}

TEST(Lcheck, DerivedComponentsOfANitroxide) {
  nitroxide(TWS().EPRPRM);
  ASSERT_EQ(LCHECK(TWS()), 0);
  // A reference into the workspace, not a copy: it shows the results of the second check below as
  // well.
  const EprPrm& p = TWS().EPRPRM;
  EXPECT_NEAR(p.g0, 2.0059, 1e-14);
  // The g components are scaled by b0/g0, about 1695 here, so (2.0089 - 2.0061)/2 = 0.0014 becomes
  // 2.373.
  EXPECT_NEAR(p.fgm(2), 2.372999651029578, 1e-11);
  EXPECT_NEAR(p.fgm(-2), 2.372999651029578, 1e-11);
  // sqrt(2/3) (2.0027 - 2.0075) times the same scale; it is negative because gzz lies below the
  // mean of gxx and gyy.
  EXPECT_NEAR(p.fgm(0), -6.643015205514476, 1e-11);
  EXPECT_EQ(p.fgm(1), 0.0);
  EXPECT_NEAR(p.a0, 16.0, 1e-14);
  // The hyperfine components carry no field scale: sqrt(2/3) (36 - 6) = 24.49.
  EXPECT_NEAR(p.fam(0), 24.49489742783178, 1e-12);
  EXPECT_EQ(p.fam(2), 0.0);
  EXPECT_EQ(p.w0, 0.0);
  // No tilt: the diffusion-frame components are the real ones, K steps of 2, J steps of 2.
  EXPECT_EQ(p.imtilt, 0);
  EXPECT_EQ(p.idtilt, 0);
  EXPECT_EQ(p.ireal, 1);
  EXPECT_EQ(p.ignz, 1);
  EXPECT_EQ(p.kdelta, 2);
  EXPECT_EQ(p.jdelta, 2);
  EXPECT_EQ(p.fgd(0), cplx(p.fgm(0), 0));
  EXPECT_EQ(p.fad(0), cplx(p.fam(0), 0));
  EXPECT_EQ(p.kmx, 4);  // rhombic g keeps K
  EXPECT_DOUBLE_EQ(p.rz, 1e8);

  // The same tensors given in spherical and axial form give the same components.
  nitroxide(TWS().EPRPRM);
  // In spherical form the slots hold the mean, gzz - (gxx + gyy)/2 = 2.0027 - 2.0075 = -0.0048,
  // and gxx - gyy = 0.0028.
  TWS().EPRPRM.gxx = 2.0059, TWS().EPRPRM.gyy = -0.0048, TWS().EPRPRM.gzz = 0.0028,
  TWS().EPRPRM.igform = kSpherical;
  // In axial form 6 is the value across the axis and 36 the value along it.
  TWS().EPRPRM.axx = 6, TWS().EPRPRM.ayy = 0, TWS().EPRPRM.azz = 36, TWS().EPRPRM.iaform = kAxial;
  ASSERT_EQ(LCHECK(TWS()), 0);
  EXPECT_NEAR(p.fgm(0), -6.643015205514476, 1e-10);
  EXPECT_NEAR(p.fgm(2), 2.372999651029578, 1e-10);
  EXPECT_NEAR(p.fam(0), 24.49489742783178, 1e-12);
  EXPECT_EQ(p.igform, kCartesian);  // the forms follow the converted slots
  EXPECT_NEAR(p.gzz, 2.0027, 1e-14);
}

TEST(Lcheck, PotentialTableAndModelFlags) {
  nitroxide(TWS().EPRPRM);
  // The b10 term has odd rank and is what brings jdelta down to 1 below; it is not counted in
  // npot.
  TWS().EPRPRM.c20 = 1, TWS().EPRPRM.c42 = -0.5, TWS().EPRPRM.b10 = 0.1;
  TWS().EPRPRM.ml = 1, TWS().EPRPRM.mzz = 1;
  ASSERT_EQ(LCHECK(TWS()), 0);
  const EprPrm& p = TWS().EPRPRM;
  // The table is indexed by (1 + L/2, 1 + K/2), so c20 sits at (2, 1) and c42 at (3, 2).
  EXPECT_EQ(p.cpot(2, 1), 1.0);
  EXPECT_EQ(p.cpot(3, 2), -0.5);
  EXPECT_EQ(p.cpot(1, 1), 0.0);
  EXPECT_EQ(p.npot, 2);
  EXPECT_EQ(p.lptmx, 4);
  EXPECT_EQ(p.kptmx, 2);
  EXPECT_EQ(p.jdelta, 1);
  // Setting ml and mzz to 1 halves their factors, while the factor that was not requested stays at
  // 1.
  EXPECT_EQ(p.fml, 0.5);
  EXPECT_EQ(p.fmxy, 1.0);
  EXPECT_EQ(p.fmzz, 0.5);
  // Axial tensors, no tilt and no K-dependent potential: K = 0 only.
  nitroxide(TWS().EPRPRM);
  // The hyperfine tensor is already axial in the starting state, so equalising gxx and gyy removes
  // the last source of K dependence and kmx drops from 4 to 0.
  TWS().EPRPRM.gxx = TWS().EPRPRM.gyy = 2.0075;
  TWS().EPRPRM.c20 = 1;
  ASSERT_EQ(LCHECK(TWS()), 0);
  EXPECT_EQ(p.kmx, 0);
  // A K-dependent probe-director term keeps the K != 0 functions it couples to.
  for (double EprPrm::*coef : {&EprPrm::a22, &EprPrm::a42}) {
    nitroxide(TWS().EPRPRM);
    TWS().EPRPRM.gxx = TWS().EPRPRM.gyy = 2.0075;
    TWS().EPRPRM.axx = TWS().EPRPRM.ayy = 6;
    TWS().EPRPRM.a20 = 1;
    // The pointer to member selects a22 or a42 in turn; a20 alone would not depend on K.
    TWS().EPRPRM.*coef = 0.5;
    (void)LCHECK(TWS());
    EXPECT_EQ(p.kmx, 4);
  }
  // Jump/free models take the decimal logarithms of their rates.
  nitroxide(TWS().EPRPRM);
  TWS().EPRPRM.ipdf = 1, TWS().EPRPRM.pml = 2, TWS().EPRPRM.djf = 9, TWS().EPRPRM.oss = 6;
  ASSERT_EQ(LCHECK(TWS()), 0);
  EXPECT_DOUBLE_EQ(p.pml, 100.0);
  EXPECT_DOUBLE_EQ(p.djf, 1e9);
  EXPECT_DOUBLE_EQ(p.oss, 1e6);
}

using Mat3 = std::array<std::array<double, 3>, 3>;

// R = Rz(alpha) Ry(beta) Rz(gamma), angles in degrees.
Mat3 rotation(double al, double be, double ga) {
  const double d = M_PI / 180;
  auto rz = [](double t) {
    const double c = std::cos(t), s = std::sin(t);
    return Mat3{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
  };
  const double cb = std::cos(be * d), sb = std::sin(be * d);
  const Mat3 ry{{{cb, 0, sb}, {0, 1, 0}, {-sb, 0, cb}}};
  const Mat3 a = rz(al * d), c = rz(ga * d);
  // Must start at zero, because the loops accumulate the double sum over j and k into it.
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) r[i][l] += a[i][j] * ry[j][k] * c[k][l];
  return r;
}

// R T R^T.
Mat3 rotate(const Mat3& r, const Mat3& t) {
  Mat3 out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) out[i][j] += r[i][k] * t[k][l] * r[j][l];
  return out;
}

Mat3 diagonal(double x, double y, double z) { return Mat3{{{x, 0, 0}, {0, y, 0}, {0, 0, z}}}; }

// Rank-2 components of a symmetric Cartesian tensor in the convention of the rotated
// components: F0 = sqrt(2/3)(Tzz - (Txx+Tyy)/2), F(+-2) = (Txx-Tyy)/2 -+ i Txy,
// F(+-1) = -+(Txz -+ i Tyz).
void components(const Mat3& t, cplx f[5]) {
  // Component m is stored at f[m + 2], so this is m = 0. For diag(5, 7, 33) it is sqrt(2/3) (33 -
  // 6) = 22.05, and the m = +-2 entries are both -1.
  f[2] = std::sqrt(2.0 / 3.0) * (t[2][2] - 0.5 * (t[0][0] + t[1][1]));
  f[4] = cplx(0.5 * (t[0][0] - t[1][1]), -t[0][1]);
  f[0] = cplx(0.5 * (t[0][0] - t[1][1]), t[0][1]);
  // A real symmetric tensor obeys F(-m) = (-1)^m conj(F(m)): f[3] is minus the conjugate of f[1],
  // and f[0] the conjugate of f[4].
  f[3] = -cplx(t[0][2], -t[1][2]);
  f[1] = cplx(t[0][2], t[1][2]);
}

// Compares the components obtained by the check with those of a Cartesian tensor turned as R T
// R^T, which pins down the order of the angles, their signs and the phase convention together.
TEST(Lcheck, FrameRotationsMatchARotatedCartesianTensor) {
  // The sets cover a pure beta turn, a general one, a negative angle with beta at 90, and angles
  // beyond 180 and 360 degrees.
  const double angles[][3] = {{0, 40, 0}, {30, 50, 70}, {-120, 90, 15}, {200, 170, 400}};
  cplx f[5];
  for (const auto& ang : angles) {
    const Mat3 r = rotation(ang[0], ang[1], ang[2]);
    // Hyperfine tensor tilted into the magnetic frame.
    nitroxide(TWS().EPRPRM);
    // A rhombic tensor is needed here; with axx equal to ayy the angle gammam would have no effect
    // and an error in it would go unnoticed.
    TWS().EPRPRM.axx = 5, TWS().EPRPRM.ayy = 7, TWS().EPRPRM.azz = 33;
    TWS().EPRPRM.alpham = ang[0], TWS().EPRPRM.betam = ang[1], TWS().EPRPRM.gammam = ang[2];
    ASSERT_EQ(LCHECK(TWS()), 0);
    components(rotate(r, diagonal(5, 7, 33)), f);
    for (int m = -2; m <= 2; ++m) {
      EXPECT_NEAR(std::abs(TWS().EPRPRM.fag(m) - f[m + 2]), 0.0, 1e-12) << ang[1] << " m " << m;
      // Without a diffusion tilt the diffusion-frame components must equal those of the magnetic
      // frame.
      EXPECT_NEAR(std::abs(TWS().EPRPRM.fad(m) - f[m + 2]), 0.0, 1e-12);
    }
    EXPECT_EQ(TWS().EPRPRM.imtilt, 1);
    // A beta turn produces components of odd index, so K can no longer advance in steps of 2.
    EXPECT_EQ(TWS().EPRPRM.kdelta, 1);

    // g and line-width tensors into the diffusion frame.
    nitroxide(TWS().EPRPRM);
    TWS().EPRPRM.wxx = 0.5, TWS().EPRPRM.wyy = 1.0, TWS().EPRPRM.wzz = 2.0;
    TWS().EPRPRM.alphad = ang[0], TWS().EPRPRM.betad = ang[1], TWS().EPRPRM.gammad = ang[2];
    // alphad about the axis of isotropic diffusion is redundant: warning 14.
    ASSERT_EQ(LCHECK(TWS()), ang[0] != 0 ? kAlphadAxial : 0);
    components(rotate(r, diagonal(0.5, 1.0, 2.0)), f);
    for (int m = -2; m <= 2; ++m)
      EXPECT_NEAR(std::abs(TWS().EPRPRM.fwd(m) - f[m + 2]), 0.0, 1e-12) << ang[1] << " m " << m;
    // Line-width components are compared unscaled, but those of g carry the factor b0/g0, hence
    // also the looser tolerance.
    const double scale = 3400 / 2.0059;
    components(rotate(r, diagonal(2.0089, 2.0061, 2.0027)), f);
    for (int m = -2; m <= 2; ++m)
      EXPECT_NEAR(std::abs(TWS().EPRPRM.fgd(m) - scale * f[m + 2]), 0.0, 1e-10);
    EXPECT_EQ(TWS().EPRPRM.idtilt, 1);
    // Only the pure beta turn stays real: turning a diagonal tensor about y leaves Txy and Tyz at
    // zero.
    EXPECT_EQ(TWS().EPRPRM.ireal, (ang[0] == 0 && ang[2] == 0) ? 1 : -1);
  }
  // Both tilts: the hyperfine tensor goes through the magnetic, then the diffusion frame.
  nitroxide(TWS().EPRPRM);
  TWS().EPRPRM.axx = 5, TWS().EPRPRM.ayy = 7, TWS().EPRPRM.azz = 33;
  TWS().EPRPRM.alpham = 10, TWS().EPRPRM.betam = 35, TWS().EPRPRM.gammam = -20;
  TWS().EPRPRM.betad = 60, TWS().EPRPRM.gammad = 45;
  ASSERT_EQ(LCHECK(TWS()), 0);
  // The inner rotation is the magnetic tilt and the outer one the diffusion tilt; rotations do not
  // commute, so swapping them gives different components.
  components(rotate(rotation(0, 60, 45), rotate(rotation(10, 35, -20), diagonal(5, 7, 33))), f);
  for (int m = -2; m <= 2; ++m)
    EXPECT_NEAR(std::abs(TWS().EPRPRM.fad(m) - f[m + 2]), 0.0, 1e-12) << "m " << m;
  // A negative beta is a tilt as well (it reaches the matrix, with odd K).
  nitroxide(TWS().EPRPRM);
  TWS().EPRPRM.betad = -10;
  ASSERT_EQ(LCHECK(TWS()), 0);
  EXPECT_EQ(TWS().EPRPRM.idtilt, 1);
  EXPECT_EQ(TWS().EPRPRM.kdelta, 1);
  // Txz is odd in beta, so using the magnitude of the angle instead of its signed value would flip
  // the components of index +-1.
  components(rotate(rotation(0, -10, 0), diagonal(2.0089, 2.0061, 2.0027)), f);
  for (int m = -2; m <= 2; ++m)
    EXPECT_NEAR(std::abs(TWS().EPRPRM.fgd(m) - 3400 / 2.0059 * f[m + 2]), 0.0, 1e-10) << "m " << m;
  // Turns about z alone keep the components of even index: K steps of 2.
  nitroxide(TWS().EPRPRM);
  TWS().EPRPRM.alpham = 30, TWS().EPRPRM.alphad = 20, TWS().EPRPRM.gammad = 10;
  ASSERT_EQ(LCHECK(TWS()), kAlphadAxial);  // isotropic diffusion
  EXPECT_EQ(TWS().EPRPRM.kdelta, 2);
  // A turn about z makes Txy of the rhombic g tensor nonzero, and with it the imaginary parts of
  // the +-2 components.
  EXPECT_EQ(TWS().EPRPRM.ireal, -1);
}

// Warnings 13 and 14 name an angle that the other parameters make redundant: alpham turns A
// about the axis of an axial g tensor (the same as a turn gammad of the magnetic frame),
// alphad turns about the axis of axial diffusion when no potential term depends on K.
TEST(Lcheck, RedundantAnglesAreNamed) {
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*set)(EprPrm&);
    int code;
  };
  const Case cases[] = {
      {"alpham with an axial g", [](EprPrm& p) { p.gxx = p.gyy, p.alpham = 30; }, kAlphamAxial},
      {"alpham with a rhombic g", [](EprPrm& p) { p.alpham = 30; }, 0},
      {"alphad with axial diffusion", [](EprPrm& p) { p.rz = 8.5, p.alphad = 30; }, kAlphadAxial},
      {"alphad with rhombic diffusion", [](EprPrm& p) { p.ry = 8.5, p.alphad = 30; }, 0},
      {"alphad with axial diffusion and a22", [](EprPrm& p) { p.a22 = 0.5, p.alphad = 30; }, 0},
      {"alphad with axial diffusion and c22", [](EprPrm& p) { p.c22 = 0.5, p.alphad = 30; }, 0},
      {"alphad with axial diffusion and c20", [](EprPrm& p) { p.c20 = 0.5, p.alphad = 30; },
       kAlphadAxial},
  };
  for (const Case& c : cases) {
    nitroxide(TWS().EPRPRM);
    c.set(TWS().EPRPRM);
    EXPECT_EQ(LCHECK(TWS()), c.code) << c.what;
  }
}

TEST(Cd2km, IsUnitaryAndComposes) {
  D2Matrix d, e;
  CD2KM(d, 25, 65, -40);
  for (int k = -2; k <= 2; ++k)
    for (int l = -2; l <= 2; ++l) {
      // The product of row k with the conjugate of row l must be 1 for equal rows and 0 otherwise.
      cplx s = 0;
      for (int m = -2; m <= 2; ++m) s += d(k, m) * std::conj(d(l, m));
      EXPECT_NEAR(std::abs(s - cplx(k == l ? 1 : 0)), 0, 1e-14);
    }
  // Two rotations about z add their angles; beta = 0 leaves only the phases.
  CD2KM(d, 0, 0, 0);
  CD2KM(e, 100, 0, 20);
  for (int k = -2; k <= 2; ++k) {
    // Exact equality is intended: zero angles must give the identity on the diagonal without
    // rounding.
    EXPECT_EQ(d(k, k), cplx(1, 0));
    // The phase is exp(-i k 120 deg), the sum of 100 and 20 degrees; for k = 1 that is -0.5 -
    // 0.866i.
    const double phi = k * 120 * M_PI / 180;
    EXPECT_NEAR(std::abs(e(k, k) - cplx(std::cos(phi), -std::sin(phi))), 0, 1e-14);
  }
}

// Redirects the output stream into a string for the duration of a test. The redirection is removed
// in TearDown, before the string it points to is destroyed with the fixture.
class HltchkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream_capture_output(&out);
    STDIO().luout = 6;
  }
  void TearDown() override {
    stream_capture_output(nullptr);
    // The warn-once flag is global state, so it is cleared here rather than left to influence
    // later tests.
    STDIO().warn = 0;
  }
  std::string out;
};

TEST_F(HltchkTest, WarningsOncePerFitErrorsAlways) {
  int iflag = 0;
  // Arms the single warning that a fit may print; the first warning reported uses it up.
  STDIO().warn = 1;
  // Code 0 means nothing to report: no output, no stop, and the armed warning stays available for
  // the next call.
  EXPECT_FALSE(HLTCHK(0, 1, 1, iflag));
  EXPECT_FALSE(HLTCHK(1, 1, 2, iflag));
  EXPECT_FALSE(HLTCHK(3, 2, 2, iflag));  // second warning of the fit: silent
  EXPECT_EQ(iflag, 0);
  EXPECT_TRUE(HLTCHK(17, 3, 4, iflag));
  EXPECT_EQ(iflag, -1);
  // Cleared so that the next check proves the following call sets it itself.
  iflag = 0;
  EXPECT_TRUE(HLTCHK(22, 1, 1, iflag));
  EXPECT_EQ(iflag, -1);
  // Comparing the entire text also proves that code 0 and the second warning printed nothing. The
  // user halt names no site or spectrum, and the trailing blanks come from the fixed-width message
  // rows.
  EXPECT_EQ(out,
            "\n"
            "  *** Warning site 1 spctrm 2: Zero nuclear spin assumed                         \n"
            "\n"
            "  *** Fatal err site 3 spctrm 4: Zero g-tensor element                             \n"
            "\n"
            "  *** User halt during CG tridiagonalization            \n");
}

}  // namespace
}  // namespace kernel
