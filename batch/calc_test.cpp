// The batch matrix generation matrsr against kivo's matrix assembly and against the physics
// of the rotational diffusion operator; the limits of matrsr.
#include "batch/calc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "batch/names.h"
#include "batch/partext.h"
#include "batch/records.h"
#include "batch/workspace_testutil.h"
#include "kernel/basis.h"
#include "kernel/eprprm.h"
#include "kernel/krylov_testutil.h"
#include "kernel/matrll.h"
#include "kernel/profile.h"
#include "kernel/scmat.h"
#include "kernel/stdio.h"

namespace batch {
namespace {

using kernel::testutil::Dense;

class Matrsr : public ::testing::Test {
 protected:
  std::string console;
  void SetUp() override {
    kernel::set_profile(kernel::Program::Batch);
    kernel::stream_capture_output(&console);
    hfdflg = false;
    set_matrsr_limit(0);
  }
  void TearDown() override {
    kernel::stream_capture_output(nullptr);
    set_matrsr_limit(0);
    hfdflg = false;
  }
  void load(const std::string& text) {
    std::vector<std::string> errors, notes;
    ASSERT_TRUE(par_from_text(text, errors, notes)) << (errors.empty() ? "" : errors[0]);
    fnames.fileid = "nofile";
    setnam();
  }
  // Basis and matrix of the batch programs; returns the dense matrix.
  Dense batch_matrix() {
    load_kernel();
    build_basis(kMxdim);
    EXPECT_EQ(matrsr(), 0);
    return kernel::testutil::dense_by_products(eprdat1.ndim, batch::workspace());
  }
};

const char* kSrls = R"(
GXX = 2.0089 GYY = 2.0061 GZZ = 2.0027  AXX = 6 AYY = 5 AZZ = 36  IN2 = 2
RX = 7.2 RY = 7.2 RZ = 7.9  DX = 6 DY = 6 DZ = 6.5
A20 = 1.2 A22 = 0.3 B20 = 0.4 C20 = 0.8 C22 = 0.2 BAG = 20
B0 = 3400 PSI = 35 BETAD = 25
LEMX = 2 LOMX = 1 KMX = 2 MMX = 2 IPNMX = 2 JMX = 2 NMX = 1 IMX = 0
NSTEP = 50 CGTOL = 1e-6 SHIFTR = 1 SHIFTI = 0
)";

// The same with a rhombic probe tensor: the K +- 2 terms, and K = 1 with K = -1 where the
// tilt betad brings in odd K.
const char* kRhombicSrls = R"(
GXX = 2.0089 GYY = 2.0061 GZZ = 2.0027  AXX = 6 AYY = 5 AZZ = 36  IN2 = 2
RX = 7.0 RY = 7.6 RZ = 7.9  DX = 6 DY = 6 DZ = 6.5
A20 = 1.2 A22 = 0.3 B20 = 0.4 C20 = 0.8 C22 = 0.2 BAG = 20
B0 = 3400 PSI = 35 BETAD = 25
LEMX = 2 LOMX = 1 KMX = 2 MMX = 2 IPNMX = 2 JMX = 2 NMX = 1 IMX = 0
NSTEP = 50 CGTOL = 1e-6 SHIFTR = 1 SHIFTI = 0
)";

// Tilted tensors as the parameter tool stores them: the hyperfine tilt in fam, bed.
const char* kTiltedSrls = R"(
GXX = 2.0089 GYY = 2.0061 GZZ = 2.0027  AXX = 6 AYY = 5 AZZ = 36  IN2 = 2
RX = 7.0 RY = 7.6 RZ = 7.9  A20 = 1.2 A22 = 0.3
B0 = 3400 PSI = 35 BETAD = 25 BETAM = 30
LEMX = 2 LOMX = 1 KMX = 2 MMX = 2 IPNMX = 2
NSTEP = 50 CGTOL = 1e-6 SHIFTR = 1 SHIFTI = 0
)";

// In the high-field basis the batch matrix is kivo's matrix with the Liouvillian's sign
// reversed: Gamma + i Lambda against Gamma - i Lambda, for an axial and a rhombic probe tensor.
TEST_F(Matrsr, IsTheComplexConjugateOfKivosMatrix) {
  for (const char* text : {kSrls, kRhombicSrls, kTiltedSrls}) {
    SCOPED_TRACE(text);
    load(text);
    kernel::LBASIS(batch::workspace());
    const int n = batch::workspace().EPRPRM.ndim;
    ASSERT_GT(n, 20);
    ASSERT_LT(n, 400);
    std::vector<kernel::BasisElement> kivo_basis(batch::workspace().DATA_BASIS.data(),
                                                 batch::workspace().DATA_BASIS.data() + n);
    int ierr = -1;
    kernel::MATRLL(batch::workspace(), ierr);
    ASSERT_EQ(ierr, 0);
    const Dense k = kernel::testutil::dense_by_products(n, batch::workspace());
    const Dense b = batch_matrix();
    ASSERT_EQ(eprdat1.ndim, n);
    for (int i = 1; i <= n; ++i)
      ASSERT_EQ(batch::workspace().indexl.get(i), kivo_basis[i - 1]) << i;
    if (text == kRhombicSrls) {
      ASSERT_NE(eprdat0.dmt, 0.0);
      ASSERT_TRUE(std::any_of(kivo_basis.begin(), kivo_basis.end(),
                              [](const kernel::BasisElement& e) { return e.k1 == 1; }));
    }
    double scale = 0, worst = 0;
    int offdiag_re = 0, offdiag_im = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        scale = std::max(scale, std::abs(k(i, j)));
        worst = std::max(worst, std::abs(b(i, j) - std::conj(k(i, j))));
        if (i != j && k(i, j).real() != 0) ++offdiag_re;
        if (i != j && k(i, j).imag() != 0) ++offdiag_im;
      }
    EXPECT_LT(worst, 1e-12 * scale);
    EXPECT_GT(offdiag_re, 0);  // the potential couples elements
    EXPECT_GT(offdiag_im, 0);  // and so do the tensors
    EXPECT_EQ(eprdat1.neltot, eprdat1.nelre + eprdat1.nelim);
  }
}

// L = 2 block of a rhombic rotor (real part: no potential): the symmetric K = 0 and
// K = 2 combinations mix, with eigenvalues 2(Dx+Dy+Dz) +- 2 sqrt(Dx^2+Dy^2+Dz^2-DxDy-DyDz-DzDx)
// (Favro, Phys. Rev. 119, 53 (1960)), here in units of the rates divided by gamma_e.
TEST_F(Matrsr, RhombicDiffusionGivesTheAsymmetricRotorEigenvalues) {
  load(
      "GXX = 2.0 GYY = 2.001 GZZ = 2.002 IN2 = 0 DR = 3e7 DP = 8e7 DM = 1e7 B0 = 3400 PSI = 0 "
      "LEMX = 2 LOMX = 0 KMX = 2 MMX = 0 NSTEP = 10 KDELTA = 2 CGTOL = 1e-4 SHIFTR = 1");
  const Dense b = batch_matrix();
  const int n = eprdat1.ndim;
  // L = 0; L = 2 with K = 0, 2.
  ASSERT_EQ(n, 3);
  const double g = eprdat0.drt / 3e7;  // 1/gamma_e
  const double dx = (3e7 + 2e7) * g, dy = (3e7 - 2e7) * g, dz = 8e7 * g;
  const double s = dx + dy + dz;
  const double r = std::sqrt(dx * dx + dy * dy + dz * dz - dx * dy - dy * dz - dz * dx);
  const cplx a = b(1, 1).real(), c = b(2, 2).real(), off = b(1, 2).real();
  const cplx mean = (a + c) / 2.0, half = std::sqrt((a - c) * (a - c) / 4.0 + off * off);
  const double lo = std::min((mean - half).real(), (mean + half).real());
  const double hi = std::max((mean - half).real(), (mean + half).real());
  EXPECT_NEAR(lo, 2 * s - 2 * r, 1e-12 * s);
  EXPECT_NEAR(hi, 2 * s + 2 * r, 1e-12 * s);
  EXPECT_EQ(b(0, 0).real(), 0.0);  // L = 0 does not diffuse
  EXPECT_EQ(b(0, 1).real(), 0.0);
  // Without the rhombic part the two do not mix.
  load(
      "GXX = 2.0 GYY = 2.001 GZZ = 2.002 IN2 = 0 DR = 3e7 DP = 8e7 DM = 0 B0 = 3400 PSI = 0 "
      "LEMX = 2 LOMX = 0 KMX = 2 MMX = 0 NSTEP = 10 KDELTA = 2 CGTOL = 1e-4 SHIFTR = 1");
  const Dense b0 = batch_matrix();
  EXPECT_EQ(b0(1, 2).real(), 0.0);
  EXPECT_NEAR(b0(1, 1).real(), 6 * eprdat0.drt, 1e-12);
  EXPECT_NEAR(b0(2, 2).real(), 2 * eprdat0.drt + 4 * eprdat0.dpt, 1e-12);
}

const char* kSmall = R"(
GXX = 2.0089 GYY = 2.0061 GZZ = 2.0027  AXX = 6 AYY = 5 AZZ = 36  IN2 = 2
RX = 7.2 RY = 7.2 RZ = 7.9  A20 = 1.2  B0 = 3400 PSI = 20
LEMX = 2 LOMX = 1 KMX = 2 MMX = 2 IPNMX = 2  NSTEP = 50 CGTOL = 1e-6 SHIFTR = 1
)";

TEST_F(Matrsr, FullSpinSpace) {
  load(kSmall);
  const Dense hf = batch_matrix();
  const int nhf = eprdat1.ndim;
  std::vector<kernel::BasisElement> hfb;
  for (int i = 1; i <= nhf; ++i) hfb.push_back(batch::workspace().indexl.get(i));
  hfdflg = true;
  const Dense full = batch_matrix();
  const int nf = eprdat1.ndim;
  ASSERT_GT(nf, nhf);
  // Complex symmetric by construction; every high-field element is in the full basis, and
  // its diagonal there carries in addition the electron Zeeman frequency b0.
  double worst_sym = 0;
  for (int i = 0; i < nf; ++i)
    for (int j = 0; j < nf; ++j) worst_sym = std::max(worst_sym, std::abs(full(i, j) - full(j, i)));
  EXPECT_EQ(worst_sym, 0.0);
  std::vector<int> pos(nhf, -1);
  for (int i = 0; i < nhf; ++i)
    for (int j = 0; j < nf; ++j)
      if (batch::workspace().indexl.get(j + 1) == hfb[i]) pos[i] = j;
  for (int i = 0; i < nhf; ++i) {
    ASSERT_GE(pos[i], 0) << i;
    const cplx d = full(pos[i], pos[i]) - hf(i, i);
    EXPECT_NEAR(d.real(), 0.0, 1e-12) << i;
    EXPECT_NEAR(d.imag(), eprdat0.b0, 1e-8 * eprdat0.b0) << i;
    for (int k = 0; k < nhf; ++k) {
      if (k == i) continue;
      EXPECT_NEAR(std::abs(full(pos[i], pos[k]) - hf(i, k)), 0.0, 1e-12) << i << " " << k;
    }
  }
}

TEST_F(Matrsr, LimitsAndTheOneElementBasis) {
  load("GXX = 2 GYY = 2 GZZ = 2 IN2 = 0 B0 = 3400 PSI = 0 LEMX = 0 NSTEP = 1");
  load_kernel();
  build_basis(kMxdim);
  ASSERT_EQ(eprdat1.ndim, 1);
  eprdat1.neltot = -1;
  ASSERT_EQ(matrsr(), 0);
  EXPECT_EQ(eprdat1.neltot, 0);
  EXPECT_EQ(batch::workspace().SCMAT.jzmat(1), 1);
  EXPECT_EQ(batch::workspace().SCMAT.jzmat(2), 1);
  EXPECT_EQ(batch::workspace().SCMAT.kzmat(1), 1);
  EXPECT_EQ(batch::workspace().SCMAT.kzmat(2), 1);

  load(kSrls);
  load_kernel();
  build_basis(kMxdim);
  ASSERT_EQ(matrsr(), 0);
  const int total = eprdat1.neltot;
  set_matrsr_limit(total);
  EXPECT_EQ(matrsr(), 0);
  set_matrsr_limit(total - 1);
  eprdat1.neltot = -7;
  EXPECT_EQ(matrsr(), 1);
  EXPECT_EQ(eprdat1.neltot, -7);  // counts not updated
  set_matrsr_limit(0);
  eprdat1.ndim = 100001;
  EXPECT_EQ(matrsr(), 2);
}

// The absorption v^T (Gamma + i Lambda + w + i u)^-1 v of the batch matrix at field offsets u
// (a dense solve: what telva's tridiagonal matrix gives with as many steps as rows).
std::vector<double> dense_spectrum(const Dense& a, const std::vector<cplx>& v) {
  std::vector<double> out;
  for (double u = -60; u <= 60; u += 5) {
    const std::vector<cplx> x = kernel::testutil::solve_shifted(a, cplx(0.5, u), v);
    cplx t = 0;
    for (std::size_t i = 0; i < v.size(); ++i) t += v[i] * x[i];
    out.push_back(t.real());
  }
  return out;
}

// The parameter tool stores tilted tensors so that telva's matrix gives the spectra that the
// exact equivalences demand, as kivo's does.
TEST_F(Matrsr, TiltsGiveTheSpectraOfRelabelledTensors) {
  const std::string base =
      "GXX = 2.0089 GYY = 2.0061 GZZ = 2.0027  IN2 = 2  B0 = 3400 PSI = 0 "
      "LEMX = 6 LOMX = 5 KMX = 6 MMX = 2 IPNMX = 2 NSTEP = 10 CGTOL = 1e-6 SHIFTR = 1 ";
  struct Case {
    const char* what;
    std::string body, angle, relabelled;
  };
  const Case cases[] = {
      {"betam 90 on A = (6, 6, 36) is A = (36, 6, 6)",
       "AXX = 6 AYY = 6 AZZ = 36 RX = 7.5 RY = 7.5 RZ = 7.5 ", "BETAM = 90",
       "AXX = 36 AYY = 6 AZZ = 6 RX = 7.5 RY = 7.5 RZ = 7.5"},
      {"alpham 90 on a rhombic A is its x/y exchange",
       "AXX = 4 AYY = 8 AZZ = 33 RX = 7.5 RY = 7.5 RZ = 7.8 ", "ALPHAM = 90",
       "AXX = 8 AYY = 4 AZZ = 33 RX = 7.5 RY = 7.5 RZ = 7.8"},
      {"alphad 90 with rhombic diffusion is Rx and Ry exchanged",
       "AXX = 5 AYY = 7 AZZ = 33 RX = 7.2 RY = 7.8 RZ = 7.5 ", "ALPHAD = 90",
       "AXX = 5 AYY = 7 AZZ = 33 RX = 7.8 RY = 7.2 RZ = 7.5"},
      {"gammad 90 with rhombic diffusion is Rx and Ry exchanged",
       "AXX = 5 AYY = 7 AZZ = 33 RX = 7.2 RY = 7.8 RZ = 7.5 ", "GAMMAD = 90",
       "AXX = 5 AYY = 7 AZZ = 33 RX = 7.8 RY = 7.2 RZ = 7.5"},
      {"betad 90 on axial diffusion is the rhombic tensor along x",
       "AXX = 6 AYY = 6 AZZ = 36 RX = 7.4 RY = 7.4 RZ = 8.0 ", "BETAD = 90",
       "AXX = 6 AYY = 6 AZZ = 36 RX = 8.0 RY = 7.4 RZ = 7.4"},
  };
  static kernel::Array1<cplx, kMxdim> x;
  auto spectrum = [&](const std::string& text) {
    load(base + text);
    const Dense a = batch_matrix();
    stvect(x.data(), kMxdim);
    return dense_spectrum(a, std::vector<cplx>(x.data(), x.data() + eprdat1.ndim));
  };
  load(base + cases[0].body + cases[0].angle);
  ASSERT_EQ(eprdat1.kdelta, 1);  // odd K with betam
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> t = spectrum(c.body + c.angle), r = spectrum(c.relabelled);
    const std::vector<double> plain = spectrum(c.body);
    double top = 0, diff = 0, change = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
      top = std::max(top, std::abs(r[k]));
      diff = std::max(diff, std::abs(t[k] - r[k]));
      change = std::max(change, std::abs(t[k] - plain[k]));
    }
    EXPECT_LT(diff, 1e-9 * top);
    EXPECT_GT(change, 1e-2 * top);  // the tilt matters
  }
}

// Tilts whose components stay complex in the diffusion frame are refused, not dropped; a
// stored tilt survives the listing.
TEST_F(Matrsr, TheParameterToolRefusesComplexComponentsAndListsTheTilt) {
  const std::string base =
      "GXX = 2.0089 GYY = 2.0061 GZZ = 2.0027 AXX = 5 AYY = 7 AZZ = 33 IN2 = 2 B0 = 3400 "
      "LEMX = 4 LOMX = 3 KMX = 4 MMX = 2 NSTEP = 10 ";
  std::vector<std::string> errors, notes;
  for (const char* tilt : {"ALPHAM = 30", "GAMMAM = 30 BETAM = 20", "ALPHAD = 30", "GAMMAD = 45"}) {
    EXPECT_FALSE(par_from_text(base + tilt, errors, notes)) << tilt;
    ASSERT_EQ(errors.size(), 1u) << tilt;
    EXPECT_EQ(errors[0],
              "the tilts ALPHAM, GAMMAM, ALPHAD, GAMMAD give complex tensor components in the "
              "diffusion frame, which a parameter file cannot hold (see batch/README.md)");
  }
  for (const char* tilt :
       {"BETAM = 30 BETAD = 20", "GAMMAM = 90 BETAM = 40 BETAD = 20", "ALPHAD = 90 ALPHAM = 90"}) {
    SCOPED_TRACE(tilt);
    ASSERT_TRUE(par_from_text(base + tilt, errors, notes)) << errors[0];
    const EprDat0 stored = eprdat0;
    const EprDat1 istored = eprdat1;
    const std::string listing = par_to_text();
    EXPECT_NE(listing.find("FAM1 = "), std::string::npos);
    ASSERT_TRUE(par_from_text(listing, errors, notes)) << errors[0];
    for (int k = 1; k <= 5; ++k) {
      EXPECT_NEAR(eprdat0.fgm(k), stored.fgm(k), 1e-12 * (1 + std::abs(stored.fgm(k))));
      EXPECT_NEAR(eprdat0.fam(k), stored.fam(k), 1e-12 * (1 + std::abs(stored.fam(k))));
    }
    EXPECT_EQ(eprdat0.bed, stored.bed);
    EXPECT_EQ(eprdat1.kdelta, istored.kdelta);
  }
  // The stored components replace the tilts: the two cannot be mixed.
  EXPECT_FALSE(par_from_text(base + "BETAM = 30 FGM1 = 1 FGM2 = 0 FGM3 = 1 FGM4 = 0 FGM5 = 1 "
                                    "FAM1 = 1 FAM2 = 0 FAM3 = 1 FAM4 = 0 FAM5 = 1",
                             errors, notes));
  EXPECT_FALSE(par_from_text(base + "FGM1 = 1", errors, notes));
}

}  // namespace
}  // namespace batch
