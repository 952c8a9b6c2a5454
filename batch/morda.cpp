/*
 * Finds which basis elements matter for a swept-field spectrum and prunes the basis to them. For
 * each listed calculation, morda_main sets names and flags and has calculation load the
 * parameters, build basis, matrix and starting vector, and call sweep, which solves one shifted
 * linear system per field position with cspccg. Each solution adds a spectrum point and raises the
 * relative weight of each element to its largest value over the sweep. Elements above a fraction
 * of the overall largest weight are moved to the front of the index table, and mtss turns them
 * into truncation ranges. The weight arrays and workspace() are shared by these steps, so results
 * on the full basis must be written before the table is compacted.
 */
#include "batch/morda.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

#include "batch/calc.h"
#include "batch/names.h"
#include "batch/parcheck.h"
#include "batch/parfile.h"
#include "batch/records.h"
#include "kernel/array1.h"
#include "kernel/basis.h"
#include "kernel/cgdata.h"
#include "kernel/constants.h"
#include "kernel/fortfmt.h"
#include "kernel/indfile.h"
#include "kernel/outfile.h"
#include "kernel/recfile.h"
#include "kernel/stdio.h"

namespace batch {

namespace {
namespace fmt = kernel::fmt;
using kernel::kLog;
using kernel::kTermOut;
using kernel::put_line;

// Size of spect, so calculation must refuse a larger nfield before the sweep runs.
constexpr int kMaxField = 512;
using kernel::kPi;

// Program-lifetime storage of the sweep.
kernel::Array1<cplx, kMxdim> bv, xv, yv;
// Positions follow the index table: 1..ndim after the sweep, 1..nprune once calculation has
// compacted both together. Moving one without the other would attach weights to the wrong labels.
kernel::Array1<double, kMxdim> bfield, bweight;  // the (field, weight) pair of each element
kernel::Array1<int, kMxdim> keep;
// sweep adds to these entries instead of assigning them, so they must be zeroed before each
// calculation.
kernel::Array1<cplx, kMaxField> spect;

// bmax is the largest relative weight over all elements and fields and sets the scale of the
// pruning threshold. nstpmx is the largest step count of a single solve, converged or not.
struct SweepResult {
  double bmax = 0, terrmx = 0;
  int nstpmx = 0;
  long ntotal = 0;
  float cpufs = 0;
};

std::string blanks(int n) { return std::string(n, ' '); }
void both(const std::string& s) {
  put_line(kTermOut, s);
  put_line(kLog, s);
}
void hash_line(int lu) {
  put_line(lu, "");
  put_line(lu, "  " + std::string(70, '#'));
  put_line(lu, "");
}

// a / b dividing by the component of b of larger magnitude first.
cplx cdiv(cplx a, cplx b) {
  const double br = b.real(), bi = b.imag();
  // Dividing by the larger component keeps |r| at most 1 and avoids squaring b, which could
  // overflow. For 1 / (3+4i) the second branch gives r = 0.75 and d = 6.25, hence 0.12 - 0.16i. A
  // zero b is not handled here; cspccg tests its divisors first.
  if (std::fabs(br) >= std::fabs(bi)) {
    const double r = bi / br, d = br + bi * r;
    return cplx((a.real() + a.imag() * r) / d, (a.imag() - a.real() * r) / d);
  }
  const double r = br / bi, d = br * r + bi;
  return cplx((a.real() * r + a.imag()) / d, (a.imag() * r - a.real()) / d);
}

// w := A p + s p.
void shifted_product(const cplx* p, cplx* w, cplx s, int ndim) {
  // The shift is added after the product instead of being put into SCMAT, so one stored matrix
  // serves every field position.
  kernel::SCMVM(workspace().SCMAT, p, w, ndim);
  kernel::ZAXPY(p, w, s, ndim);
}

// The true Euclidean norm, with moduli squared, unlike the unconjugated error of cspccg. The
// vector (1, i) gives sqrt(2) here but 0 there.
double norm2(const cplx* r, int ndim) {
  double acc = 0;
  for (int k = 0; k < ndim; ++k) acc += std::norm(r[k]);
  return std::sqrt(acc);
}

// Needs the matrix, bv and a zeroed spect in place. The report flag controls only the log table
// and the closing summary; spectrum and weights come out the same without it.
void sweep(SweepResult& res, bool report) {
  const EprDat0& d = eprdat0;
  const EprDat1& n = eprdat1;
  const int ndim = n.ndim, nfield = n.nfield;
  res = SweepResult{};
  for (long k = 1; k <= kMxdim; ++k) bfield(k) = bweight(k) = 0.0;
  if (report) {
    put_line(kLog, "");
    put_line(kLog, "  +--------+-----------+----------------+----------------+");
    put_line(kLog, "  | Step   | Number of |   Modulus of   |  L2 norm of    |");
    put_line(kLog, "  | number | CG steps  |   rectanorm    |  true residual |");
    put_line(kLog, "  |--------+-----------+----------------+----------------|");
  }
  // Both end points are included, which is why nfield must be at least 2: from -50 to 50 with 101
  // positions the step is 1.
  const double delta = (d.fieldf - d.fieldi) / (nfield - 1);
  workspace().CGDATA.reserve(kMxdim);
  // This is the same buffer cspccg uses for its own residual. It is free again once the solve
  // returns, but the pointer is taken only once, so the reserve of equal size inside cspccg must
  // leave the buffer where it is.
  cplx* r = workspace().CGDATA.r.data();
  for (int f = 1; f <= nfield; ++f) {
    if (f == 1 || f % 10 == 0 || f == nfield)
      put_line(kTermOut, fmt::list({"field step number= ", f}));
    const double u = d.fieldi + (f - 1) * delta;
    // The batch matrix is the complex conjugate of kivo's, and b is real: the solve with the
    // conjugate of kivo's shift shiftr + i(shifti - u) gives the conjugate of kivo's solution.
    // The spectrum b^T x (conjugated back below) is therefore kivo's at the field B0 + u, with
    // shiftr as its Lorentzian width.
    const cplx s(d.shiftr, u - d.shifti);
    // cspccg starts its residual at b and only adds to x, which is right for x = 0 alone. The
    // previous field's solution cannot be left here as a starting guess.
    for (int k = 1; k <= ndim; ++k) xv(k) = cplx(0.0, 0.0);
    int ndone = 0;
    double error = 0;
    (void)cpu_seconds();
    cspccg(bv.data(), ndim, n.nstep, d.cgtol, s, xv.data(), ndone, error);
    timer.cpu3 = cpu_seconds();
    res.cpufs += timer.cpu3;
    // True residual b - (A + s) x.
    shifted_product(xv.data(), yv.data(), s, ndim);
    // Recomputed from x, because the residual inside cspccg is updated by recurrence and can drift
    // from the real one through rounding.
    for (int k = 1; k <= ndim; ++k) r[k - 1] = bv(k) - yv(k);
    const double truerr = norm2(r, ndim);
    res.terrmx = std::max(res.terrmx, truerr);
    // One product per CG step plus the one for the true residual: a solve of 37 steps counts 38.
    res.ntotal += std::abs(ndone) + 1;
    if (ndone > 0 && report) {
      put_line(kLog, "  | " + fmt::I(f, 6) + " |   " + fmt::I(ndone, 6) + "  | " +
                         fmt::G(error, 14, 7) + " | " + fmt::G(truerr, 14, 7) + " | " +
                         fmt::F(timer.cpu3, 10, 2));
    }
    // A solve that missed the tolerance is reported on the terminal even without the log report,
    // but does not end the sweep: its x still enters the spectrum and the weights below.
    if (ndone <= 0) {
      const std::string lines[] = {
          "*** CG calculation " + fmt::I(f, 3) + " did not converge ***",
          "*** Maximum number of CG steps  : " + fmt::I(n.nstep, 4) + " ***",
          "*** Number of CG steps executed : " + fmt::I(-ndone, 4) + " ***",
          "*** Maximum CG error allowed    : " + fmt::G(d.cgtol, 14, 7) + " ***",
          "*** Final CG error              : " + fmt::G(error, 14, 7) + " ***",
          "*** True error                  : " + fmt::G(truerr, 14, 7) + " ***",
          "*** CPU time (seconds)          : " + fmt::F(timer.cpu3, 14, 2) + " ***"};
      put_line(kTermOut, "");
      put_line(kTermOut, "");
      for (const std::string& l : lines) put_line(kTermOut, blanks(10) + l);
      if (report) {
        put_line(kLog, "");
        put_line(kLog, "");
        for (const std::string& l : lines) put_line(kLog, blanks(10) + l);
      }
    }
    res.nstpmx = std::max(res.nstpmx, std::abs(ndone));
    const cplx t = std::conj(kernel::ZDOTU(bv.data(), xv.data(), ndim));
    spect(f) += t / kPi;
    const double tmod = std::abs(t);
    if (tmod == 0.0) {
      // No relative weight can be formed at this field; the position is left out of them.
      both("");
      both(blanks(10) + "*** b^T x is zero at field position " + fmt::I(f, 3) +
           ": no weights taken there ***");
      continue;
    }
    // Dividing by |b^T x| makes weights comparable between fields with strong and weak signal. A
    // component of 0.2 with |b^T x| = 0.5 weighs 0.4; at a later field 0.1 with 0.2 weighs 0.5 and
    // replaces it. On a tie the earlier field stays in bfield.
    for (int k = 1; k <= ndim; ++k) {
      const double v = std::abs(xv(k)) / tmod;
      if (v > bweight(k)) {
        bweight(k) = v;
        bfield(k) = u;
      }
      res.bmax = std::max(res.bmax, bweight(k));
    }
  }
  if (report) {
    put_line(kLog, "  +--------+-----------+----------------+----------------+");
    put_line(kLog, "");
    both("  Total number of matrix-vector multiplies : " + fmt::I(res.ntotal, 5));
    both("  Maximum true error : " + fmt::G(res.terrmx, 14, 7));
    both("  Total CPU time for swept-field calc (seconds) : " + fmt::F(res.cpufs, 10, 2));
  }
}

void mts_head(int lu) {
  put_line(lu, "");
  put_line(lu, "  " + std::string(76, '-'));
  fmt::Rec t;
  t.T(4) << "error";
  t.T(16) << "LE";
  t.T(24) << "LO";
  t.T(32) << "M";
  t.T(40) << "K";
  t.T(48) << "J";
  t.T(56) << "N";
  t.T(64) << "I";
  t.T(72) << "pI";
  t.T(78) << "MTS";
  t.T(83) << "pruned";
  put_line(lu, t.str());
  std::string mm = blanks(12);
  for (int i = 0; i < 8; ++i) mm += "min max ";
  put_line(lu, mm + " dim   dim");
  put_line(lu, "");
}
void mts_row(int lu, double tol, const MtsRanges& g) {
  std::string s = "  " + fmt::G(tol, 10, 3);
  // The order must follow the headings of mts_head, minimum before maximum. After 12 columns for
  // the tolerance, each pair takes 8 columns, the width of "min max ".
  const int v[16] = {g.minle, g.maxle, g.minlo, g.maxlo, g.minm, g.maxm, g.mink,  g.maxk,
                     g.minj,  g.maxj,  g.minn,  g.maxn,  g.mini, g.maxi, g.minpi, g.maxpi};
  for (int x : v) s += fmt::I(x, 4);
  s += fmt::I(g.nmts, 6) + fmt::I(g.nbas, 6);
  put_line(lu, s);
}
void mts_tail(int lu) { put_line(lu, "  " + std::string(76, '-')); }

// The message of a file that could not be written (err nonzero), with the system's reason.
bool write_failed(const std::string& name, int err) {
  if (err != 0)
    both(blanks(10) + "*** Error writing file '" + name + "': " + kernel::error_text(err) + " ***");
  return err != 0;
}

void writing(const std::string& name) {
  put_line(kTermOut, "");
  put_line(kTermOut, blanks(13) + "*** writing file " + name + " ***");
  put_line(kTermOut, "");
}

// The writers return 0 or the system error number of the failure.
int write_mts(const std::string& name, double bmax, int ndim) {
  constexpr int kLu = 13;
  if (const int e = kernel::stream_open_output(kLu, name); e != 0) return e;
  mts_head(kLu);
  for (int p = 1; p <= 16; ++p) {
    // The cutoffs halve from 1 down to 2^-15, relative to the largest weight; the fourth row, for
    // example, uses 1/8. Every row reads the full basis, so this table must be written before
    // calculation compacts the elements.
    const double tol = std::ldexp(1.0, -(p - 1));
    MtsRanges g;
    mtss(bweight.data(), ndim, tol * bmax, g);
    mts_row(kLu, tol, g);
  }
  mts_tail(kLu);
  return kernel::stream_close_status(kLu);
}

int write_spc(const std::string& name) {
  constexpr int kLu = 13;
  if (const int e = kernel::stream_open_output(kLu, name); e != 0) return e;
  const EprDat0& d = eprdat0;
  const int nfield = eprdat1.nfield;
  // Must be the same step as in sweep, so that row k carries the field at which spect(k) was
  // computed.
  const double delta = (d.fieldf - d.fieldi) / (nfield - 1);
  for (int k = 1; k <= nfield; ++k) {
    const double field = d.b0 + d.fieldi + (k - 1) * delta;
    put_line(kLu, " " + fmt::G(field, 14, 7) + "," + fmt::G(spect(k).real(), 14, 7) + "," +
                      fmt::G(spect(k).imag(), 14, 7) + ",");
  }
  return kernel::stream_close_status(kLu);
}

// Expects the kept elements already compacted to positions 1..nprune, since it writes labels and
// weights from there without consulting keep.
int write_bss(const std::string& name, int nprune, const kernel::IndTrunc& t) {
  using kernel::RecStatus;
  const kernel::Indexl& b = workspace().indexl;
  kernel::RecordWriter wr;
  if (const int e = wr.open(name); e != 0) return e;
  const std::int32_t head[9] = {nprune, t.lemx, t.lomx, t.mmx, t.kmx, t.jmx, t.nmx, t.imx, t.ipnmx};
  // The first record is nine 4-byte integers, 36 bytes.
  bool ok = wr.begin(36) == RecStatus::Ok && wr.write_i32s(head, 9) == RecStatus::Ok &&
            wr.end() == RecStatus::Ok;
  // Each element takes seven 4-byte integers and two 8-byte reals, 28 + 16 = 44 bytes, so 100
  // elements make a record of 4400. The length is declared before the data and must change with
  // the fields written in the loop.
  ok = ok && wr.begin(static_cast<std::uint32_t>(44L * nprune)) == RecStatus::Ok;
  for (int p = 1; ok && p <= nprune; ++p) {
    const std::int32_t lab[7] = {p, b.l1(p), b.m1(p), b.k1(p), b.j1(p), b.n1(p), b.i1(p)};
    const double fw[2] = {bfield(p), bweight(p)};
    ok = wr.write_i32s(lab, 7) == RecStatus::Ok && wr.write_f64s(fw, 2) == RecStatus::Ok;
  }
  ok = ok && wr.end() == RecStatus::Ok;
  return wr.close() ? 0 : wr.error();
}

// One calculation; false when the run must stop. A file that could not be written sets
// status to 1 and the run goes on.
bool calculation(int i, int& status) {
  const std::string prname = used(fnames.prname);
  if (!kernel::file_exists(prname)) {
    both("");
    both(blanks(10) + "*** file " + prname + " not found ***");
    both("");
    return false;
  }
  int ierr = 0;
  rddat(fnames.prname, fnames.namlth, ierr);
  // A file that cannot be read would leave the previous calculation's values in place.
  if (ierr == kWrongIdentifier) {
    both("");
    both(blanks(10) + "*** '" + prname + "' is not an TELVA Version 1.4 file" + " ***");
    return false;
  }
  if (ierr != 0) {
    both("");
    both(blanks(10) + "*** Error reading file '" + prname + "' ***");
    both("");
    return false;
  }
  if (eprdat1.itype != 2) {
    both("");
    both("");
    both(blanks(10) + "*** '" + prname + "' is not set for MORDA (itype=2) ***");
    return false;
  }
  if (!report_par_check(check_par(), prname, both)) return false;
  // The lower limit protects the division by nfield - 1 in the field step, the upper one the
  // bounds of spect.
  if (eprdat1.nfield < 2 || eprdat1.nfield > kMaxField) {
    both("");
    both(blanks(10) + "*** Number of field positions [nfield] =" + fmt::I(eprdat1.nfield, 8) +
         " is outside 2..512 ***");
    return false;
  }
  (void)i;
  load_kernel();
  if (const std::string n = uncalculated_notice(); !n.empty()) both(blanks(10) + n);
  build_basis(kMxdim);
  // Checked before the matrix is built, because the vectors and weights indexed up to ndim from
  // here on hold only kMxdim elements.
  if (eprdat1.ndim > kMxdim) {
    both(blanks(20) + "*** Basis set is too large ***");
    both(blanks(20) + "Specified dimension=" + fmt::I(eprdat1.ndim, 7) +
         "; maximum =" + fmt::I(kMxdim, 7));
    return false;
  }
  (void)cpu_seconds();
  const int merr = matrsr();
  timer.cpu1 = cpu_seconds();
  if (merr != 0) {
    both("");
    both("");
    both(blanks(10) + "*** Serious error encountered in matrix generation ***");
    both("");
    both(blanks(20) + "CPU time (seconds) : " + fmt::F(timer.cpu1, 10, 2));
    both("");
    both("");
    if (merr == 1)
      both(blanks(10) + "*** Number of off-diagonal matrix elements exceeds " + fmt::I(kMxel, 8) +
           " ***");
    else if (merr == 2)
      both(blanks(20) + "*** Matrix dimension exceeds " + fmt::I(kMxdim, 6) + " ***");
    else
      both(blanks(10) + "*** Potential expansion exceeds its tables ***");
    return false;
  }
  const int ndim = eprdat1.ndim;
  both("");
  both("  Dimension of the matrix : " + fmt::I(ndim, 6));
  both("");
  both("  Total number of non-zero entries : " + fmt::I(eprdat1.neltot, 8));
  both("");
  both("  CPU time (seconds) : " + fmt::F(timer.cpu1, 10, 2));

  (void)cpu_seconds();
  stvect(bv.data(), kMxdim);
  timer.cpu2 = cpu_seconds();
  both("");
  both("  Number of non-zero elements in starting vector : " + fmt::I(eprdat1.nelv, 5));
  both("");
  both("  CPU time for starting vector (seconds) : " + fmt::F(timer.cpu2, 10, 2));

  for (int k = 1; k <= kMaxField; ++k) spect(k) = cplx(0.0, 0.0);
  SweepResult res;
  sweep(res, flgcom.rdflg);
  timer.cputot += res.cpufs;

  // The threshold is relative: with bmax = 4 and btol = 0.01 an element needs a weight of at least
  // 0.04. If every weight is 0 the threshold is 0 as well and all elements are kept.
  for (int k = 1; k <= ndim; ++k) keep(k) = bweight(k) >= res.bmax * eprdat0.btol ? 1 : 0;

  writing(used(fnames.tsname));
  if (write_failed(used(fnames.tsname), write_mts(used(fnames.tsname), res.bmax, ndim))) status = 1;
  writing(used(fnames.spname));
  if (write_failed(used(fnames.spname), write_spc(used(fnames.spname)))) status = 1;

  // Compact the kept elements to the front, in order, with their weights.
  kernel::Indexl& b = workspace().indexl;
  int nprune = 0;
  for (int k = 1; k <= ndim; ++k) {
    if (!keep(k)) continue;
    ++nprune;
    // Since nprune never exceeds k, moving in place overwrites only entries already examined. With
    // elements 1, 3 and 4 kept, 3 moves to 2 and 4 to 3. The labels of dropped elements are lost
    // from the table.
    if (nprune != k) {
      b.set(nprune, b.get(k));
      bfield(nprune) = bfield(k);
      bweight(nprune) = bweight(k);
    }
  }
  // Saved before the truncation values are replaced below: the basis file's header carries the
  // values as read, the index file the pruned ones.
  kernel::IndTrunc read_trunc{eprdat1.lemx, eprdat1.lomx, eprdat1.mmx, eprdat1.kmx,
                              eprdat1.jmx,  eprdat1.nmx,  eprdat1.imx, eprdat1.ipnmx};
  // For finite weights the largest one passes its own threshold whenever btol is at most 1, so
  // getting here takes a larger btol. The spectrum and the table of ranges have already been
  // written by then.
  if (nprune == 0) {
    both("");
    both(blanks(10) + "*** No basis element reaches the pruning tolerance " +
         fmt::G(eprdat0.btol, 10, 3) + " ***");
    both(blanks(10) + "*** " + used(fnames.bsname) + ", " + prname + " and " + used(fnames.ixname) +
         " are not written ***");
    return false;
  }
  writing(used(fnames.bsname));
  if (write_failed(used(fnames.bsname), write_bss(used(fnames.bsname), nprune, read_trunc)))
    status = 1;
  both("");
  both("  unpruned dimension = " + fmt::I(ndim, 6) +
       "     pruned dimension = " + fmt::I(nprune, 5));

  eprdat1.ndim = nprune;
  MtsRanges g;
  // Weights are never negative, so a cutoff of 0 counts every kept element. This must come before
  // the truncation values change, because mtss still reads eprdat1.lemx for its count.
  mtss(bweight.data(), nprune, 0.0, g);
  mts_head(kTermOut);
  mts_head(kLog);
  mts_row(kTermOut, eprdat0.btol, g);
  mts_row(kLog, eprdat0.btol, g);
  mts_tail(kTermOut);
  mts_tail(kLog);
  // The pruned basis's truncation values; a label that no kept element carries (no odd L)
  // is recorded as 0, which generates none either.
  EprDat1& n = eprdat1;
  // The maxima start below zero in mtss: with only even L kept, maxlo is still -25 and lomx
  // becomes 0.
  n.lemx = std::max(g.maxle, 0), n.lomx = std::max(g.maxlo, 0), n.mmx = std::max(g.maxm, 0);
  n.kmx = std::max(g.maxk, 0), n.jmx = std::max(g.maxj, 0), n.nmx = std::max(g.maxn, 0);
  n.imx = std::max(g.maxi, 0), n.ipnmx = std::max(g.maxpi, 0);

  // The parameter file read at the start is overwritten under its own name, now that dimension and
  // truncation values describe the pruned basis.
  writing(prname);
  if (write_failed(prname, wrdat(fnames.prname, fnames.namlth))) status = 1;
  writing(used(fnames.ixname));
  const kernel::IndTrunc t{n.lemx, n.lomx, n.mmx, n.kmx, n.jmx, n.nmx, n.imx, n.ipnmx};
  int ind_err = 0;
  if (!kernel::write_ind_file(used(fnames.ixname), b, nprune, t, &ind_err) &&
      write_failed(used(fnames.ixname), ind_err))
    status = 1;
  both("");
  both("  Total CPU time for MORDA calculation (seconds) : " + fmt::F(timer.cputot, 10, 2));
  hash_line(kTermOut);
  hash_line(kLog);
  return true;
}
}  // namespace

// Conjugate gradients for (A + shift) x = b with a complex symmetric A, using unconjugated
// products throughout. x must be zero on entry. On return ndone is the step count, positive if
// error is within cgtol and negated otherwise; a breakdown leaves the last iterate in x.
void cspccg(const cplx* b, int ndim, int mxcgs, double cgtol, cplx shift, cplx* x, int& ndone,
            double& error) {
  kernel::CgdataRecord& cg = workspace().CGDATA;
  cg.reserve(kMxdim);
  cplx* p = cg.p.data();
  cplx* r = cg.r.data();
  cplx* w = cg.w.data();
  cplx* z = cg.z.data();
  for (int k = 0; k < ndim; ++k) r[k] = b[k];
  cplx rho = kernel::ZDOTU(r, r, ndim);
  int n = 0;
  error = 0;
  for (;;) {
    ++n;
    // Without conjugation this is not a norm: it can vanish for a nonzero residual such as (1, i),
    // where 1 + i*i = 0.
    error = std::sqrt(std::abs(kernel::ZDOTU(r, r, ndim)));
    // At least one step is attempted however small b is. The pass that detects convergence has
    // made no update, so it is taken off the count: a residual accepted at n = 6 is the result of
    // 5 steps.
    if (error < cgtol && n > 1) {
      --n;
      break;
    }
    // No preconditioner is applied; z is simply a copy of the residual.
    for (int k = 0; k < ndim; ++k) z[k] = r[k];
    if (n == 1) {
      for (int k = 0; k < ndim; ++k) p[k] = z[k];
    } else {
      const cplx rho_old = rho;
      rho = kernel::ZDOTU(r, z, ndim);
      if (rho_old == cplx(0.0, 0.0)) break;  // breakdown: keep the iterate
      const cplx beta = cdiv(rho, rho_old);
      kernel::ZAYPX(z, p, beta, ndim);
    }
    shifted_product(p, w, shift, ndim);
    const cplx pw = kernel::ZDOTU(p, w, ndim);
    // Tested before dividing, as unconjugated products can be zero for nonzero vectors. A zero b
    // also ends here, in the first pass, with x still zero, error 0 and ndone = 1.
    if (pw == cplx(0.0, 0.0)) break;  // breakdown: keep the iterate
    const cplx alpha = cdiv(rho, pw);
    kernel::ZAXPY(p, x, alpha, ndim);
    kernel::ZAXPY(w, r, -alpha, ndim);
    // The limit is tested after the update, so error still belongs to the residual before it. With
    // mxcgs = 1, x has been updated once while error is sqrt|b^T b|.
    if (n >= mxcgs) break;
  }
  ndone = error <= cgtol ? n : -n;
}

// Finds the label ranges of the elements whose weight reaches bcut, then counts the basis those
// ranges would generate. nbas is the number of elements selected, nmts the size of the full basis
// within their limits. Labels are read from the shared index table, so weight[k - 1] must belong
// to entry k.
void mtss(const double* weight, int nbasis, double bcut, MtsRanges& g) {
  const int in2 = eprdat1.in2;
  // Maxima start low and minima high, so the first selected element sets both. A range nothing
  // falls into keeps these inverted bounds, for example maxpi = -3 and minpi = 3 when in2 = 2.
  g = MtsRanges{-25, 25, -25, 25, -25, 25, -25, 25, -25, 25, -25, 25, -25, 25, -(in2 + 1), in2 + 1};
  g.nbas = 0;
  const kernel::Indexl& b = workspace().indexl;
  auto widen = [](int v, int& mx, int& mn) {
    mx = std::max(mx, v);
    mn = std::min(mn, v);
  };
  for (int k = 1; k <= nbasis; ++k) {
    if (!(weight[k - 1] >= bcut)) continue;
    ++g.nbas;
    const int L = b.l1(k);
    if (L % 2 == 0)
      widen(L, g.maxle, g.minle);
    else
      widen(L, g.maxlo, g.minlo);
    widen(b.m1(k), g.maxm, g.minm);
    widen(b.k1(k), g.maxk, g.mink);
    widen(b.j1(k), g.maxj, g.minj);
    widen(b.n1(k), g.maxn, g.minn);
    widen(b.i1(k), g.maxi, g.mini);
    widen(b.pi1(k), g.maxpi, g.minpi);
  }
  kernel::BasisLimits lim;
  lim.lemx = g.maxle;
  lim.lomx = g.maxlo;
  lim.lomn = g.minlo;
  lim.mmx = g.maxm;
  lim.kmx = g.maxk;
  lim.jmx = g.maxj;
  // A single limit has to cover both signs: with n from -4 to 2 it is 4.
  lim.nmx = std::max(std::abs(g.maxn), std::abs(g.minn));
  lim.imx = g.maxi;
  lim.ipnmx = std::max(std::abs(g.maxpi), std::abs(g.minpi));
  lim.in2 = in2;
  lim.kdelta = eprdat1.kdelta;
  lim.jdelta = eprdat1.jdelta;
  lim.psi = eprdat0.psi;
  lim.hfdflg = hfdflg;
  lim.lkmtrc = eprdat1.lkmtrc;
  lim.lkmdff = eprdat1.lkmdff;
  lim.ltri = eprdat1.lemx;
  // With nothing selected the limits are still the inverted starting values and describe no basis,
  // so the count is skipped.
  g.nmts = g.nbas == 0 ? 0 : kernel::count_basis(lim);
}

// A calculation that returns false ends the run and later files are not processed. A log or result
// file that cannot be written only sets the exit status to 1.
int morda_main() {
  hash_line(kTermOut);
  put_line(kTermOut, blanks(25) + "program : MORDA");
  put_line(kTermOut, blanks(25) + std::string(15, '-'));
  hash_line(kTermOut);
  int nids = 0;
  if (!getids(nids, kMaxIds)) return ids_lost(nids);
  // Set once, outside the loop, while every calculation adds its sweep time to it; the three
  // interval times restart for each file.
  timer.cputot = 0;
  int status = 0;
  for (int i = 1; i <= nids; ++i) {
    // Must be set before setnam, which takes no arguments and prepares the file names used from
    // here on.
    fnames.fileid = filcom.files(i);
    setnam();
    setflg(filcom.flags(i));
    timer.cpu1 = timer.cpu2 = timer.cpu3 = 0;
    if (kernel::stream_open_write(kLog, used(fnames.rlname)) != 0) {
      put_line(kTermOut, blanks(10) + "*** Cannot open log file '" + used(fnames.rlname) + "' ***");
      status = 1;
    }
    hash_line(kTermOut);
    both(blanks(25) + "file : " + used(fnames.prname));
    hash_line(kLog);
    const bool ok = calculation(i, status);
    if (!ok) {
      status = 1;
      break;
    }
    kernel::stream_close(kLog);
  }
  // Needed when the loop is left by break, which skips the close at its end.
  kernel::stream_close(kLog);
  return status;
}

}  // namespace batch
