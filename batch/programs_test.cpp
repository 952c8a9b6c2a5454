// The batch programs end to end: telva's tridiagonal matrix and morda's field sweep against
// dense direct solves and against kivo's kernel, the pruned basis against the full one, the
// files the programs hand to each other, and robustness against damaged input files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

#include "batch/calc.h"
#include "batch/morda.h"
#include "batch/names.h"
#include "batch/parfile.h"
#include "batch/partext.h"
#include "batch/records.h"
#include "batch/skelin.h"
#include "batch/telva.h"
#include "batch/workspace_testutil.h"
#include "kernel/basis.h"
#include "kernel/cfs.h"
#include "kernel/cscg.h"
#include "kernel/eprls.h"
#include "kernel/eprprm.h"
#include "kernel/fortfmt.h"
#include "kernel/indfile.h"
#include "kernel/krylov_testutil.h"
#include "kernel/matrll.h"
#include "kernel/profile.h"
#include "kernel/recfile.h"
#include "kernel/scmat.h"
#include "kernel/stdio.h"
#include "kernel/stvect.h"

namespace batch {
namespace {

using kernel::testutil::Dense;

std::vector<double> read_doubles(const std::string& name, int record = 1) {
  kernel::RecordReader rd;
  std::vector<double> v;
  if (rd.open(name) != 0) return v;
  std::uint32_t len = 0;
  for (int r = 1; r <= record; ++r) {
    if (rd.begin(len) != kernel::RecStatus::Ok) return {};
    if (r < record && rd.end() != kernel::RecStatus::Ok) return {};
  }
  v.resize(len / 8);
  if (rd.read_f64s(v.data(), v.size()) != kernel::RecStatus::Ok) return {};
  return v;
}

// A nitroxide in an ordering potential, small enough for dense checks.
const char* kBase = R"(
GXX = 2.0089 GYY = 2.0061 GZZ = 2.0027  AXX = 6 AYY = 6 AZZ = 36  IN2 = 2
RX = 7.3 RY = 7.3 RZ = 7.8  A20 = 1.5 A22 = 0.3  B0 = 3400 PSI = 30
LEMX = 6 LOMX = 3 KMX = 2 MMX = 1 IPNMX = 1
CGTOL = 1e-10 SHIFTR = 0.8 SHIFTI = 0
)";

class Programs : public ::testing::Test {
 protected:
  std::string console;
  void SetUp() override {
    kernel::set_profile(kernel::Program::Batch);
    set_cpu_frozen(true);
    hfdflg = false;
    flgcom = FlgCom{};
  }
  void TearDown() override {
    kernel::stream_capture_output(nullptr);
    set_cpu_frozen(false);
    set_args(std::vector<std::string>{});
  }
  void write_par(const std::string& id, const std::string& text) {
    std::vector<std::string> errors, notes;
    ASSERT_TRUE(par_from_text(text, errors, notes)) << (errors.empty() ? "" : errors[0]);
    ASSERT_EQ(wrdat(id + ".par", static_cast<int>(id.size()) + 4), 0);
  }
  std::string run(int (*prog)(), const std::vector<std::string>& args) {
    console.clear();
    set_args(args);
    kernel::stream_capture_output(&console);
    prog();
    kernel::stream_capture_output(nullptr);
    return console;
  }
  // Matrix and starting vector of the calculation `id` as the batch programs build them.
  Dense matrix_of(const std::string& id, std::vector<cplx>& v) {
    int ierr = 0;
    fnames.fileid = id;
    setnam();
    rddat(fnames.prname, fnames.namlth, ierr);
    EXPECT_EQ(ierr, 0);
    std::string sink;
    kernel::stream_capture_output(&sink);
    load_kernel();
    build_basis(kMxdim);
    EXPECT_EQ(matrsr(), 0);
    static kernel::Array1<cplx, kMxdim> x;
    stvect(x.data(), kMxdim);
    kernel::stream_capture_output(nullptr);
    const int n = eprdat1.ndim;
    v.assign(x.data(), x.data() + n);
    return kernel::testutil::dense_by_products(n, batch::workspace());
  }
};

cplx vt_resolvent(const Dense& a, cplx z, const std::vector<cplx>& v) {
  const std::vector<cplx> x = kernel::testutil::solve_shifted(a, z, v);
  cplx t = 0;
  for (std::size_t i = 0; i < v.size(); ++i) t += v[i] * x[i];
  return t;
}

// kivo's spectrum of the parameters `text` (dimension n expected) at the fields of a CFS sweep
// from `first` in steps `step` with width w: the checked working record, MATRLL, STVECT, CSCG.
void kivo_spectrum(const std::string& text, int n, double first, double step, double w,
                   std::vector<double>& out) {
  std::string sink;  // the kernel's messages stay off the console
  kernel::stream_capture_output(&sink);
  std::vector<std::string> errors, notes;
  ASSERT_TRUE(par_from_text(text, errors, notes));
  kernel::LBASIS(batch::workspace());
  ASSERT_EQ(batch::workspace().EPRPRM.ndim, n);
  int ierr = 0;
  kernel::MATRLL(batch::workspace(), ierr);
  ASSERT_EQ(ierr, 0);
  std::vector<cplx> stv(n), x(n), ka(n), kb(n);
  kernel::STVECT(batch::workspace(), kernel::View1<cplx>(stv.data(), n), ierr);
  int ndone = 0;
  double error = 0;
  kernel::CSCG(batch::workspace(), stv, n, n, 1e-12, cplx(0.8, 0.0), x, ka, kb, ndone, error);
  kernel::stream_capture_output(nullptr);
  kernel::CFS(ka, kb, std::abs(ndone), 3400 - first, -step, static_cast<int>(out.size()), w, 0, 0.0,
              out);
}

// With as many Lanczos steps as the matrix has rows, the continued fraction of telva's .tdl
// is the resolvent v^T (z + A)^-1 v of the batch matrix exactly; conjugated, the same
// coefficients give kivo's spectrum (its matrix is the conjugate), which kivo's own CG
// tridiagonalization reproduces up to the rounding of the two recursions.
TEST_F(Programs, TelvaTridiagonalMatrixGivesTheDenseSpectrum) {
  write_par("tl", std::string(kBase) + "ITYPE = 0 NSTEP = 1");
  std::vector<cplx> v;
  const Dense a = matrix_of("tl", v);
  const int n = eprdat1.ndim;
  ASSERT_GT(n, 30);
  ASSERT_LT(n, 200);
  // One step: a(1) = v^T A v and b(1), one row.
  run(telva_main, {"tl"});
  std::vector<double> q1 = read_doubles("tl.tdl");
  ASSERT_EQ(q1.size(), 4u);
  cplx vav = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) vav += v[i] * a(i, j) * v[j];
  EXPECT_NEAR(std::abs(cplx(q1[0], q1[1]) - vav), 0, 1e-12 * std::abs(vav));
  EXPECT_GT(std::abs(cplx(q1[2], q1[3])), 0);
  write_par("tl", std::string(kBase) + "ITYPE = 0 NSTEP = " + std::to_string(n));
  run(telva_main, {"tl"});
  const std::vector<double> q = read_doubles("tl.tdl");
  ASSERT_EQ(q.size(), 4u * n);
  std::vector<cplx> alpha(n), beta(n), calpha(n), cbeta(n);
  for (int k = 0; k < n; ++k) {
    alpha[k] = cplx(q[4 * k], q[4 * k + 1]);
    beta[k] = cplx(q[4 * k + 2], q[4 * k + 3]);
    calpha[k] = std::conj(alpha[k]);
    cbeta[k] = std::conj(beta[k]);
  }
  const int nfield = 31;
  const double first = 3400 - 60, step = 4.0, w = 0.8;
  std::vector<double> re(nfield), im(nfield), kivo_re(nfield);
  kernel::CFS(alpha, beta, n, 3400 - first, -step, nfield, w, 0, 0.0, re);
  kernel::CFS(alpha, beta, n, 3400 - first, -step, nfield, w, 0, 90.0, im);
  kernel::CFS(calpha, cbeta, n, 3400 - first, -step, nfield, w, 0, 0.0, kivo_re);
  double scale = 0;
  for (int k = 0; k < nfield; ++k) scale = std::max(scale, std::abs(re[k]));
  const int ic = static_cast<int>(1.5 - (3400 - first) / -step);  // CFS may clean this point
  for (int k = 0; k < nfield; ++k) {
    if (k + 1 == ic) continue;
    const double u = (3400 - first) - k * step;
    const cplx g = vt_resolvent(a, cplx(w, u), v);
    EXPECT_NEAR(re[k], g.real(), 1e-8 * scale) << k;
    EXPECT_NEAR(-im[k], g.imag(), 1e-8 * scale) << k;
  }

  // kivo's kernel on the same parameters: LCHECK'd working record, MATRLL, STVECT, CSCG, CFS.
  std::vector<double> kspec(nfield);
  kivo_spectrum(std::string(kBase) + "ITYPE = 0 NSTEP = 1", n, first, step, w, kspec);
  for (int k = 0; k < nfield; ++k) EXPECT_NEAR(kivo_re[k], kspec[k], 1e-6 * scale) << k;
}

// telva on a rhombic rotor with tilted tensors (odd K, the K +- 2 terms, the hyperfine tilt in
// the stored components): its .tdl, read in kivo's convention, gives kivo's spectrum.
TEST_F(Programs, TelvaAgreesWithKivoOnARhombicTiltedRotor) {
  const std::string text =
      "GXX = 2.0089 GYY = 2.0061 GZZ = 2.0027  AXX = 5 AYY = 7 AZZ = 33  IN2 = 2 "
      "RX = 7.0 RY = 7.7 RZ = 7.9  A20 = 1.0 A22 = 0.4  B0 = 3400 PSI = 25 BETAD = 30 BETAM = 20 "
      "LEMX = 4 LOMX = 3 KMX = 4 MMX = 2 IPNMX = 2 CGTOL = 1e-10 SHIFTR = 0.8 SHIFTI = 0 ";
  write_par("rh", text + "ITYPE = 0 NSTEP = 1");
  std::vector<cplx> v;
  (void)matrix_of("rh", v);
  const int n = eprdat1.ndim;
  ASSERT_GT(n, 100);
  ASSERT_NE(eprdat0.dmt, 0.0);
  ASSERT_EQ(eprdat1.kdelta, 1);
  write_par("rh", text + "ITYPE = 0 NSTEP = " + std::to_string(n));
  run(telva_main, {"rh"});
  const std::vector<double> q = read_doubles("rh.tdl");
  ASSERT_EQ(q.size(), 4u * n);
  std::vector<cplx> calpha(n), cbeta(n);
  for (int k = 0; k < n; ++k) {
    calpha[k] = std::conj(cplx(q[4 * k], q[4 * k + 1]));
    cbeta[k] = std::conj(cplx(q[4 * k + 2], q[4 * k + 3]));
  }
  const int nfield = 41;
  const double first = 3400 - 60, step = 3.0, w = 0.8;
  std::vector<double> telva_spec(nfield), kivo_spec(nfield);
  kernel::CFS(calpha, cbeta, n, 3400 - first, -step, nfield, w, 0, 0.0, telva_spec);

  kivo_spectrum(text + "ITYPE = 0 NSTEP = 1", n, first, step, w, kivo_spec);
  double scale = 0;
  for (double y : kivo_spec) scale = std::max(scale, std::abs(y));
  ASSERT_GT(scale, 0);
  for (int k = 0; k < nfield; ++k) EXPECT_NEAR(telva_spec[k], kivo_spec[k], 1e-6 * scale) << k;
}

// The matrix and vector files of telva (+mv) hold the matrix and the starting vector.
TEST_F(Programs, MatrixAndVectorFilesHoldWhatWasBuilt) {
  write_par("mx", std::string(kBase) + "ITYPE = 0 NSTEP = 3");
  std::vector<cplx> v;
  const Dense a = matrix_of("mx", v);
  const int n = eprdat1.ndim;
  run(telva_main, {"+mv", "mx"});
  kernel::RecordReader rd;
  ASSERT_EQ(rd.open("mx.mtx"), 0);
  std::uint32_t len = 0;
  Dense b(n);
  std::vector<double> diag(2 * n);
  ASSERT_EQ(rd.begin(len), kernel::RecStatus::Ok);
  ASSERT_EQ(len, 16u * n);
  ASSERT_EQ(rd.read_f64s(diag.data(), diag.size()), kernel::RecStatus::Ok);
  ASSERT_EQ(rd.end(), kernel::RecStatus::Ok);
  for (int i = 0; i < n; ++i) b(i, i) = cplx(diag[2 * i], diag[2 * i + 1]);
  for (int part = 0; part < 2; ++part) {  // imaginary list, then real list
    std::vector<std::int32_t> starts(n + 1);
    ASSERT_EQ(rd.begin(len), kernel::RecStatus::Ok);
    ASSERT_EQ(len, 4u * (n + 1));
    ASSERT_EQ(rd.read_i32s(starts.data(), n + 1), kernel::RecStatus::Ok);
    ASSERT_EQ(rd.end(), kernel::RecStatus::Ok);
    ASSERT_EQ(rd.begin(len), kernel::RecStatus::Ok);
    ASSERT_EQ(len % 12, 0u);
    ASSERT_EQ(static_cast<int>(len / 12), starts[n] - 1);
    for (int row = 1; row <= n; ++row)
      for (int k = starts[row - 1]; k < starts[row]; ++k) {
        std::int32_t col = 0;
        double val = 0;
        ASSERT_EQ(rd.read_i32(col), kernel::RecStatus::Ok);
        ASSERT_EQ(rd.read_f64(val), kernel::RecStatus::Ok);
        ASSERT_GT(col, row);
        ASSERT_LE(col, n);
        const cplx e = part == 0 ? cplx(0, val) : cplx(val, 0);
        b(row - 1, col - 1) += e;
        b(col - 1, row - 1) += e;
      }
    ASSERT_EQ(rd.end(), kernel::RecStatus::Ok);
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) ASSERT_EQ(b(i, j), a(i, j)) << i << " " << j;
  const std::vector<double> stv = read_doubles("mx.stv");
  ASSERT_EQ(stv.size(), 2u * n);
  for (int i = 0; i < n; ++i) EXPECT_EQ(cplx(stv[2 * i], stv[2 * i + 1]), v[i]) << i;
}

struct SpcLine {
  double field, re, im;
};
std::vector<SpcLine> read_spc(const std::string& name) {
  std::ifstream f(name);
  std::vector<SpcLine> out;
  std::string line;
  while (std::getline(f, line)) {
    for (char& c : line)
      if (c == ',') c = ' ';
    std::istringstream is(line);
    SpcLine s;
    if (is >> s.field >> s.re >> s.im) out.push_back(s);
  }
  return out;
}

const char* kSweep = "ITYPE = 2 NSTEP = 600 FIELDI = -45 FIELDF = 45 NFIELD = 31 ";

// One CG solve per field: the spectrum is the conjugate of b^T (A + s)^-1 b / pi with
// s = shiftr - i(shifti - u) (the batch matrix A is the conjugate of kivo's) and every element's
// weight the largest |x_k| / |b^T x| over the sweep; the pruned index file holds the elements that
// reach btol times the largest weight, and kivo's reader takes it.
// Spin exchange is kept in the parameter file but not calculated by the batch programs: they
// say so, and only when it is set.
TEST_F(Programs, UncalculatedExchangeIsSaid) {
  const std::string notice = "OSS (spin exchange) is not calculated by the batch programs";
  write_par("ox", std::string(kBase) + "ITYPE = 0 NSTEP = 3 OSS = 7.5");
  EXPECT_NE(run(telva_main, {"ox"}).find(notice), std::string::npos) << console;
  write_par("ox", std::string(kBase) + kSweep + "BTOL = 0.02 OSS = 7.5");
  EXPECT_NE(run(morda_main, {"ox"}).find(notice), std::string::npos) << console;
  write_par("ox", std::string(kBase) + "ITYPE = 0 NSTEP = 3");
  EXPECT_EQ(run(telva_main, {"ox"}).find(notice), std::string::npos) << console;
}

TEST_F(Programs, MordaSweepWeightsAndPrunedBasis) {
  write_par("md", std::string(kBase) + kSweep + "BTOL = 0.02");
  std::vector<cplx> b;
  const Dense a = matrix_of("md", b);
  const int n = eprdat1.ndim;
  std::vector<kernel::BasisElement> full;
  for (int k = 1; k <= n; ++k) full.push_back(batch::workspace().indexl.get(k));
  const std::string out = run(morda_main, {"md"});
  ASSERT_NE(out.find("pruned dimension ="), std::string::npos) << out;

  const std::vector<SpcLine> spc = read_spc("md.spc");
  ASSERT_EQ(spc.size(), 31u);
  std::vector<double> weight(n, 0.0);
  double scale = 0;
  for (int f = 0; f < 31; ++f) {
    const double u = -45 + f * 3.0;
    EXPECT_NEAR(spc[f].field, 3400 + u, 1e-9);
    const std::vector<cplx> x = kernel::testutil::solve_shifted(a, cplx(0.8, u - 0.0), b);
    cplx t = 0;
    for (int k = 0; k < n; ++k) t += b[k] * x[k];
    t = std::conj(t);
    scale = std::max(scale, std::abs(t) / M_PI);
    EXPECT_NEAR(spc[f].re, t.real() / M_PI, 1e-6 * std::abs(t) / M_PI) << f;
    EXPECT_NEAR(spc[f].im, t.imag() / M_PI, 1e-6 * std::abs(t) / M_PI) << f;
    for (int k = 0; k < n; ++k) weight[k] = std::max(weight[k], std::abs(x[k]) / std::abs(t));
  }
  const double bmax = *std::max_element(weight.begin(), weight.end());

  std::vector<int> kept;
  for (int k = 0; k < n; ++k)
    if (weight[k] >= 0.02 * bmax * (1 + 1e-9)) kept.push_back(k);

  // The .bss record 2: p, L, M, K, J, N, I, field, weight per kept element.
  kernel::RecordReader rd;
  ASSERT_EQ(rd.open("md.bss"), 0);
  std::uint32_t len = 0;
  ASSERT_EQ(rd.begin(len), kernel::RecStatus::Ok);
  std::int32_t head[9];
  ASSERT_EQ(rd.read_i32s(head, 9), kernel::RecStatus::Ok);
  ASSERT_EQ(rd.end(), kernel::RecStatus::Ok);
  const int nprune = head[0];
  EXPECT_GE(nprune, static_cast<int>(kept.size()));
  EXPECT_LE(nprune, static_cast<int>(kept.size()) + 2);  // ties at the threshold
  EXPECT_LT(nprune, n);
  ASSERT_EQ(rd.begin(len), kernel::RecStatus::Ok);
  ASSERT_EQ(len, 44u * nprune);
  for (int p = 1; p <= nprune; ++p) {
    std::int32_t lab[7];
    double fw[2];
    ASSERT_EQ(rd.read_i32s(lab, 7), kernel::RecStatus::Ok);
    ASSERT_EQ(rd.read_f64s(fw, 2), kernel::RecStatus::Ok);
    EXPECT_EQ(lab[0], p);
    // Find the element in the full basis and compare its weight with the dense one.
    int k = -1;
    for (int j = 0; j < n && k < 0; ++j)
      if (batch::workspace().indexl.get(p).l1 == full[j].l1 &&
          batch::workspace().indexl.get(p) == full[j])
        k = j;
    ASSERT_GE(k, 0);
    EXPECT_EQ(lab[1], full[k].l1);
    EXPECT_NEAR(fw[1], weight[k], 1e-6 * bmax) << p;
  }

  // The .ind read by kivo's reader: the kept elements in basis order.
  std::vector<kernel::BasisElement> buf(kernel::MXDIM);
  kernel::Mts mts;
  int32_t ndim = 0;
  int ierr = -5;
  kernel::LBASIX(batch::workspace(), "md",
                 kernel::View1<kernel::BasisElement>(buf.data(), kernel::MXDIM),
                 kernel::View1<int32_t>(mts.data(), 16), ndim, kernel::MXDIM, 0, ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_EQ(ndim, nprune);
  int j = 0;
  int maxl = 0, maxk = 0;
  for (int p = 0; p < nprune; ++p) {
    while (j < n && !(full[j] == buf[p])) ++j;
    ASSERT_LT(j, n) << "element " << p + 1 << " not in the full basis, or out of order";
    maxl = std::max(maxl, buf[p].l1);
    maxk = std::max(maxk, buf[p].k1);
  }
  // The rewritten .par describes the pruned basis.
  ierr = 0;
  rddat("md.par", 6, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(eprdat1.ndim, nprune);
  EXPECT_EQ(eprdat1.lemx, maxl);
  EXPECT_EQ(eprdat1.kmx, maxk);
  EXPECT_EQ(mts(1), maxl);

  // The continued fraction of the same matrix (telva's full Lanczos on an itype-0 copy)
  // gives the same spectrum: b^T (s + A)^-1 b = e1^T (s + T)^-1 e1.
  write_par("mdl", std::string(kBase) + "ITYPE = 0 NSTEP = " + std::to_string(n));
  run(telva_main, {"mdl"});
  const std::vector<double> q = read_doubles("mdl.tdl");
  ASSERT_EQ(q.size(), 4u * n);
  for (int f = 0; f < 31; ++f) {
    const cplx s(0.8, -45 + f * 3.0);
    cplx p = 0;
    for (int j = n - 1; j >= 1; --j) {
      const cplx bj(q[4 * (j - 1) + 2], q[4 * (j - 1) + 3]);
      p = bj * bj / (s + cplx(q[4 * j], q[4 * j + 1]) - p);
    }
    const cplx g = std::conj(1.0 / (s + cplx(q[0], q[1]) - p));
    EXPECT_NEAR(spc[f].re, g.real() / M_PI, 1e-6 * std::abs(g) / M_PI) << f;
    EXPECT_NEAR(spc[f].im, g.imag() / M_PI, 1e-6 * std::abs(g) / M_PI) << f;
  }
}

// kivo's spectrum of one orientation for the parameters of a text: its parameter check, then
// its spectrum driver on the sweep first, first + step, ... with Lorentzian width `width`
// (gauss), no Gaussian broadening, absorption (phase 0) or dispersion (phase 90).
std::vector<double> kivo_spectrum(const std::string& text, double first, double step, int npts,
                                  double width, double phase) {
  std::vector<std::string> errors, notes;
  EXPECT_TRUE(par_from_text(text, errors, notes)) << (errors.empty() ? "" : errors[0]);
  kernel::EprPrm& p = batch::workspace().EPRPRM;
  kernel::FROZEN_CAGE(p);
  p.fieldi = first, p.dfld = step, p.nfield = npts;
  p.lb = width, p.w0 = 0, p.gib0 = p.gib2 = 0, p.ideriv = 0, p.phase = phase;
  p.nstep = 0, p.cgtol = 1e-10;
  // kivo works in the high-field basis, whatever flags a batch run left.
  batch::workspace().FLGCOM1.hfdflg = false;
  static std::vector<cplx> alpha(4000), beta(4000);
  std::vector<double> spectrum(npts, 0.0);
  int ntd = 4000, ierr = 0;
  std::string sink;
  kernel::stream_capture_output(&sink);
  kernel::EPRLS(batch::workspace(), 11, alpha, beta, kernel::View1<const kernel::BasisElement>(),
                spectrum.data(), 2, ntd, ierr);
  kernel::stream_capture_output(nullptr);
  EXPECT_EQ(ierr, 0);
  return spectrum;
}

// morda's field-swept spectrum is kivo's on the same field axis: for a nitroxide in slow
// motion, whose broad high-field line makes the spectrum far from symmetric about B0, the
// absorption (real part) equals kivo's and the imaginary part is minus kivo's phase-90
// spectrum, so that the .spc holds kivo's complex spectrum. SHIFTR enters the solve as
// Lorentzian width: morda with SHIFTR = w is kivo with line width w; SHIFTI moves the
// spectrum up-field by SHIFTI gauss.
TEST_F(Programs, MordaSpectrumIsKivosOnTheSameFieldAxis) {
  struct Case {
    double shiftr, shifti;
  };
  std::vector<double> previous;
  for (const Case& c : {Case{0.8, 0.0}, Case{2.5, 0.0}, Case{0.8, 6.0}}) {
    std::string text = std::string(kBase) + kSweep + "BTOL = 0.02";
    text.replace(text.find("SHIFTR = 0.8 SHIFTI = 0"), 23,
                 "SHIFTR = " + std::to_string(c.shiftr) + " SHIFTI = " + std::to_string(c.shifti));
    write_par("mk", text);
    std::remove("mk.ind");
    run(morda_main, {"mk"});
    const std::vector<SpcLine> spc = read_spc("mk.spc");
    ASSERT_EQ(spc.size(), 31u);
    // The value at B is kivo's at B - shifti.
    const std::vector<double> re = kivo_spectrum(text, 3400 - 45 - c.shifti, 3.0, 31, c.shiftr, 0);
    const std::vector<double> dis =
        kivo_spectrum(text, 3400 - 45 - c.shifti, 3.0, 31, c.shiftr, 90);
    double peak = 0, asym = 0, norm = 0;
    for (int f = 0; f < 31; ++f) {
      peak = std::max(peak, std::abs(re[f]));
      asym += std::pow(re[f] - re[30 - f], 2);
      norm += re[f] * re[f];
    }
    ASSERT_GT(peak, 0);
    if (c.shifti == 0) {
      EXPECT_GT(std::sqrt(asym / norm), 0.2) << "the test spectrum must not be symmetric";
    }
    // kivo's continued fraction may smooth the point at B0 (u = 0), and its CG tolerance is
    // that of morda's solves.
    for (int f = 0; f < 31; ++f) {
      if (std::abs(spc[f].field - c.shifti - 3400) < 1e-9) continue;
      EXPECT_NEAR(spc[f].field, 3400 - 45 + 3.0 * f, 1e-9);
      EXPECT_NEAR(spc[f].re, re[f], 1e-6 * peak) << c.shiftr << " " << c.shifti << " " << f;
      EXPECT_NEAR(spc[f].im, -dis[f], 1e-6 * peak) << c.shiftr << " " << c.shifti << " " << f;
    }
    if (!previous.empty()) {
      // A wider line or a shifted one is a different spectrum.
      double d = 0;
      for (int f = 0; f < 31; ++f) d = std::max(d, std::abs(re[f] - previous[f]));
      EXPECT_GT(d, 0.05 * peak);
    }
    previous = re;
  }
}

// Flag s: telva also writes the spectrum of its tridiagonal matrix on the sweep of the
// parameter file, in kivo's field convention. With as many Lanczos steps as the basis has
// elements it is kivo's spectrum (real part absorption, imaginary part minus kivo's phase-90
// spectrum), with SHIFTR as the Lorentzian width; without a sweep the flag is refused.
TEST_F(Programs, TelvaFlagSWritesKivosSpectrum) {
  write_par("ts", std::string(kBase) + "ITYPE = 0 NSTEP = 1");
  std::vector<cplx> v;
  matrix_of("ts", v);
  const int n = eprdat1.ndim;
  const std::string text = std::string(kBase) + "ITYPE = 0 NSTEP = " + std::to_string(n) +
                           " FIELDI = -45 FIELDF = 45 NFIELD = 31";
  write_par("ts", text);
  std::remove("ts.spc");
  const std::string out = run(telva_main, {"+s", "ts"});
  EXPECT_NE(out.find("*** Writing ts.spc ***"), std::string::npos) << out;
  const std::vector<SpcLine> spc = read_spc("ts.spc");
  ASSERT_EQ(spc.size(), 31u);
  const std::vector<double> re = kivo_spectrum(text, 3400 - 45, 3.0, 31, 0.8, 0);
  const std::vector<double> dis = kivo_spectrum(text, 3400 - 45, 3.0, 31, 0.8, 90);
  double peak = 0;
  for (double x : re) peak = std::max(peak, std::abs(x));
  for (int f = 0; f < 31; ++f) {
    EXPECT_NEAR(spc[f].field, 3400 - 45 + 3.0 * f, 1e-9);
    EXPECT_NEAR(spc[f].re, re[f], 1e-6 * peak) << f;
    EXPECT_NEAR(spc[f].im, -dis[f], 1e-6 * peak) << f;
  }
  // The same parameters through morda's field sweep: the same spectrum.
  std::string sweep = text;
  sweep.replace(sweep.find("ITYPE = 0"), 9, "ITYPE = 2");
  write_par("tsm", sweep + " BTOL = 0.02");
  run(morda_main, {"tsm"});
  const std::vector<SpcLine> m = read_spc("tsm.spc");
  ASSERT_EQ(m.size(), 31u);
  for (int f = 0; f < 31; ++f) {
    if (f == 15) continue;  // the point at B0, which the continued fraction may smooth
    EXPECT_NEAR(m[f].re, spc[f].re, 1e-6 * peak) << f;
    EXPECT_NEAR(m[f].im, spc[f].im, 1e-6 * peak) << f;
  }
  // Without a sweep nothing is calculated and nothing written.
  write_par("ts", std::string(kBase) + "ITYPE = 0 NSTEP = 10");
  std::remove("ts.spc");
  std::remove("ts.tdl");
  console.clear();
  set_args({"+s", "ts"});
  kernel::stream_capture_output(&console);
  EXPECT_EQ(telva_main(), 1);
  kernel::stream_capture_output(nullptr);
  EXPECT_NE(console.find("*** Flag s needs a field sweep"), std::string::npos) << console;
  EXPECT_FALSE(kernel::file_exists("ts.spc"));
  EXPECT_FALSE(kernel::file_exists("ts.tdl"));
}

// The spectrum on the pruned basis departs from the full-basis spectrum by an amount that
// shrinks with btol; a second morda run reads the pruned index file.
TEST_F(Programs, PrunedSpectrumFollowsTheTolerance) {
  std::vector<double> dev;
  for (double btol : {0.05, 0.01, 0.002}) {
    write_par("pr", std::string(kBase) + kSweep + "BTOL = " + std::to_string(btol));
    std::remove("pr.ind");
    run(morda_main, {"pr"});
    const std::vector<SpcLine> full = read_spc("pr.spc");
    ASSERT_EQ(full.size(), 31u);
    int ierr = 0;
    rddat("pr.par", 6, ierr);
    const int pruned = eprdat1.ndim;
    const std::string again = run(morda_main, {"pr"});
    EXPECT_NE(again.find("Dimension of the matrix : " + kernel::fmt::I(pruned, 6)),
              std::string::npos);
    const std::vector<SpcLine> part = read_spc("pr.spc");
    ASSERT_EQ(part.size(), 31u);
    double worst = 0, scale = 0;
    for (int f = 0; f < 31; ++f) {
      worst = std::max(worst, std::abs(part[f].re - full[f].re));
      scale = std::max(scale, std::abs(full[f].re));
    }
    dev.push_back(worst / scale);
    EXPECT_LT(worst / scale, btol) << btol;
  }
  EXPECT_LT(dev[1], dev[0]);
  EXPECT_LT(dev[2], dev[1]);
}

// The exit status tells a pipeline whether every identifier was handled: 0 only when all
// were; a failing identifier (here a missing file, a file of the other type, an output that
// cannot be written) makes it 1 and the identifiers after it are still handled.
TEST_F(Programs, ExitStatusIsNonZeroWhenAnyIdentifierFailed) {
  write_par("ex0", std::string(kBase) + "ITYPE = 0 NSTEP = 4");
  write_par("ex2", std::string(kBase) + kSweep + "BTOL = 0.02");
  std::filesystem::remove_all("exw.tdl");
  write_par("exw", std::string(kBase) + "ITYPE = 0 NSTEP = 4");
  std::filesystem::create_directory("exw.tdl");  // the .tdl cannot be written over a folder
  std::filesystem::remove_all("exl.rlf");
  write_par("exl", std::string(kBase) + "ITYPE = 0 NSTEP = 4");
  std::filesystem::create_directory("exl.rlf");  // nor the log
  struct Case {
    int (*prog)();
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {telva_main, {"ex0"}, 0},
      {telva_main, {"ex0", "nofile", "ex0"}, 1},
      {telva_main, {"ex2"}, 1},
      {telva_main, {"exw"}, 1},
      {telva_main, {"exl"}, 1},
      {skelin_main, {"ex0", "ex2"}, 0},
      {skelin_main, {"nofile", "ex0"}, 1},
      {morda_main, {"ex2"}, 0},
      {morda_main, {"ex0"}, 1},
  };
  for (const Case& c : cases) {
    std::remove("ex0.tdl");
    std::remove("ex2.ind");
    write_par("ex2", std::string(kBase) + kSweep + "BTOL = 0.02");
    console.clear();
    set_args(c.args);
    kernel::stream_capture_output(&console);
    const int status = c.prog();
    kernel::stream_capture_output(nullptr);
    EXPECT_EQ(status, c.status) << c.args[0] << " ...\n" << console;
    if (c.prog == telva_main && c.args.size() == 3) {
      // The identifier after the failing one was handled.
      EXPECT_TRUE(kernel::file_exists("ex0.tdl"));
    }
  }
  std::filesystem::remove_all("exw.tdl");
  std::filesystem::remove_all("exl.rlf");
}

// Damaged .par and .ind files: never a read outside the arrays (checked under the address
// sanitizer), always a refusal or a basis within the capacity.
TEST_F(Programs, DamagedFilesAreRefusedSafely) {
  write_par("dm", std::string(kBase) + "ITYPE = 0 NSTEP = 5");
  fnames.fileid = "dm";
  setnam();
  std::string sink;
  kernel::stream_capture_output(&sink);
  load_kernel();
  build_basis(kMxdim);
  const int n = eprdat1.ndim;
  kernel::IndTrunc t{eprdat1.lemx, eprdat1.lomx, eprdat1.mmx, eprdat1.kmx,
                     eprdat1.jmx,  eprdat1.nmx,  eprdat1.imx, eprdat1.ipnmx};
  ASSERT_TRUE(kernel::write_ind_file("dm.ind", batch::workspace().indexl, n, t));
  auto slurp = [](const char* f) {
    std::ifstream s(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(s), {});
  };
  const std::string par = slurp("dm.par"), ind = slurp("dm.ind");
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 300; ++trial) {
    std::string p = par, q = ind;
    std::string& target = trial % 2 ? p : q;
    switch (trial % 3) {
      case 0:
        target.resize(rng() % target.size());
        break;
      case 1:
        for (int f = 0; f < 4; ++f)
          target[rng() % target.size()] ^= static_cast<char>(1 << (rng() % 8));
        break;
      default:
        // A large element count or record length.
        for (int f = 0; f < 4; ++f)
          target[(rng() % 3 == 0 ? 4 : rng() % 40)] = static_cast<char>(rng());
        break;
    }
    std::ofstream("dm.par", std::ios::binary | std::ios::trunc) << p;
    std::ofstream("dm.ind", std::ios::binary | std::ios::trunc) << q;
    int ierr = 0;
    rddat(fnames.prname, fnames.namlth, ierr, ParLayout::ByLength);
    if (ierr != 0) continue;
    if (eprdat1.lemx > 8 || eprdat1.jmx > 2 || eprdat1.in2 > 2 || eprdat1.in2 < 0) continue;
    build_basis(kSkelinDim);
    EXPECT_GE(eprdat1.ndim, 0);
  }
  kernel::stream_capture_output(nullptr);
}

}  // namespace
}  // namespace batch
