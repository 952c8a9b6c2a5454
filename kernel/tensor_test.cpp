/*
 * Checks the tensor conversions against hand-worked numbers, then the message tables and the
 * numbered access to the parameter record. The conversions work in place, so later steps in a test
 * start from the slots the earlier ones left.
 */
#include "kernel/tensor.h"

#include <gtest/gtest.h>

#include "kernel/eprprm.h"
#include "kernel/kivotxt.h"

namespace kernel {
namespace {

// The g tensor of a nitroxide in the three forms, values worked out by hand.
TEST(Tensor, FormsOfANitroxideGTensor) {
  double a = 2.0089, b = 2.0061, c = 2.0027;
  TOSPHR(a, b, c, kCartesian);
  EXPECT_NEAR(a, 2.0059, 1e-12);
  EXPECT_NEAR(b, -0.0048, 1e-12);
  EXPECT_NEAR(c, 0.0028, 1e-12);
  TOCART(a, b, c, kSpherical);
  EXPECT_NEAR(a, 2.0089, 1e-12);
  EXPECT_NEAR(b, 2.0061, 1e-12);
  EXPECT_NEAR(c, 2.0027, 1e-12);
  // Back to spherical so that TOAXIL has to expand through TOCART before it averages.
  TOSPHR(a, b, c, kCartesian);
  TOAXIL(a, b, c, kSpherical);  // rhombic part dropped: perpendicular = (xx + yy)/2
  EXPECT_NEAR(a, 2.0075, 1e-12);
  EXPECT_EQ(b, 0.0);
  EXPECT_NEAR(c, 2.0027, 1e-12);
}

TEST(Tensor, AxialFormExpandsToEqualPerpendicularValues) {
  double a = 6, b = 0, c = 36;
  // The 0 in b is ignored and yy is taken as 6: mean 48/3 = 16, anisotropy 36 - 6 = 30.
  TOSPHR(a, b, c, kAxial);
  EXPECT_DOUBLE_EQ(a, 16.0);
  EXPECT_DOUBLE_EQ(b, 30.0);
  EXPECT_DOUBLE_EQ(c, 0.0);
  double x = 6, y = 0, z = 36;
  TOCART(x, y, z, kAxial);
  EXPECT_EQ(x, 6);
  EXPECT_EQ(y, 6);
  EXPECT_EQ(z, 36);
}

TEST(Tensor, ConversionToOwnFormChangesNothing) {
  for (int form : {kCartesian, kSpherical, kAxial}) {
    // The nonzero b shows that TOAXIL returns early for axial input; otherwise it would be set to
    // 0.
    double a = 1.5, b = -0.25, c = 3;
    if (form == kCartesian) TOCART(a, b, c, form);
    if (form == kSpherical) TOSPHR(a, b, c, form);
    if (form == kAxial) TOAXIL(a, b, c, form);
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(b, -0.25);
    EXPECT_EQ(c, 3);
  }
  double a = 1, b = 2, c = 3;  // form 0 holds Cartesian values
  TOCART(a, b, c, kFormUnset);
  EXPECT_EQ(b, 2);
}

// Each form is judged by different slots: axial input passes even with 1 and 9, spherical input
// depends on c alone, and the others compare a with b.
TEST(Tensor, Isaxial) {
  struct Case {
    double a, b, c;
    int form;
    bool axial;
  } cases[] = {
      {1, 9, 3, kAxial, true},           {2, 5, 0, kSpherical, true},
      {2, 5, 1e-10, kSpherical, false},  {6, 6, 36, kCartesian, true},
      {6, 6.001, 36, kCartesian, false}, {0, 0, 0, kFormUnset, true},
  };
  for (const Case& k : cases)
    EXPECT_EQ(ISAXIAL(k.a, k.b, k.c, k.form), k.axial) << k.a << ' ' << k.b << ' ' << k.form;
}

TEST(KivoTxt, TablesHaveFixedWidths) {
  for (int n = 1; n <= kNumEprErr; ++n) EXPECT_EQ(KIVOTXT.eprerr(n).size(), 50u) << n;
  // This table is read from index 0, the error table above from 1.
  for (int n = 0; n <= 11; ++n) EXPECT_EQ(KIVOTXT.minerr(n).size(), 32u) << n;
  EXPECT_EQ(KIVOTXT.eprerr(16).substr(0, 8), "Zero B0 ");
  EXPECT_EQ(KIVOTXT.minerr(10).substr(0, 22), "Terminated internally ");
  EXPECT_NE(KIVOTXT.eprerr(kLemxPotential).find("20"), std::string::npos);
}

// Writes by position and reads by name, so a shifted field shows up. Reals and integers are
// numbered separately: position 7 is gxx in one and lemx in the other.
TEST(EprPrm, ParameterPositionsFollowTheTable) {
  EprPrm p;
  p.real(7) = 2.0089;
  p.real(25) = 45;
  p.real(47) = 3400;
  p.real(54) = 0.5;
  p.integer(7) = 10;
  p.integer(15) = 100;
  p.integer(26) = 3;
  EXPECT_EQ(p.gxx, 2.0089);
  EXPECT_EQ(p.psi, 45);
  EXPECT_EQ(p.b0, 3400);
  EXPECT_EQ(p.dfld, 0.5);
  EXPECT_EQ(p.lemx, 10);
  EXPECT_EQ(p.nstep, 100);
  EXPECT_EQ(p.ibasis, 3);
}

}  // namespace
}  // namespace kernel
