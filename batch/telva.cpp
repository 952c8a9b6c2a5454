/*
 * Runs one Lanczos calculation per identifier: parameters are read and checked, the matrix and a
 * starting vector are built, and the recursion yields a tridiagonal matrix that is written out,
 * with a spectrum on request. The steps communicate through shared records: eprdat0 and eprdat1
 * carry parameters and element counts, flgcom selects the optional files and fnames names them.
 * Later steps read what earlier ones left there, so the order is fixed. Refused input or a failed
 * matrix ends that calculation, while a failed write is reported and work continues; both make the
 * exit status 1.
 */
#include "batch/telva.h"

#include "batch/calc.h"
#include "batch/lanczos.h"
#include "batch/names.h"
#include "batch/parcheck.h"
#include "batch/parfile.h"
#include "batch/records.h"
#include "kernel/array1.h"
#include "kernel/cfs.h"
#include "kernel/constants.h"
#include "kernel/fortfmt.h"
#include "kernel/outfile.h"
#include "kernel/recfile.h"
#include "kernel/scmat.h"
#include "kernel/stdio.h"

namespace batch {

namespace {
namespace fmt = kernel::fmt;
using kernel::kLog;
using kernel::kTermOut;
using kernel::put_line;

// Upper limit for nstep, checked in calculation before the recursion fills alpha and beta.
constexpr int kMaxSteps = 5000;  // rows of the tridiagonal arrays
constexpr int kMaxField = 512;   // points of the spectrum of flag s, as in morda's sweep
using kernel::kPi;

// Lanczos vectors and work vector, and the tridiagonal matrix: program-lifetime storage.
kernel::Array1<cplx, kMxdim> xv, yv, uv;
kernel::Array1<cplx, kMaxSteps> alpha, beta;
// The tridiagonal matrix in kivo's convention (conjugated) and the spectrum of flag s.
kernel::Array1<cplx, kMaxSteps> kalpha, kbeta;
kernel::Array1<double, kMaxField> absorption, dispersion;

// Used for messages that belong in the transcript and in the run log alike; kLog is reopened for
// each identifier.
void both(const std::string& s) {
  put_line(kTermOut, s);
  put_line(kLog, s);
}
std::string blanks(int n) { return std::string(n, ' '); }
std::string hashes() { return "  " + std::string(70, '#'); }
void hash_line(int lu) {
  put_line(lu, "");
  put_line(lu, "");
  put_line(lu, hashes());
  put_line(lu, "");
  put_line(lu, "");
}
void heading(const char* text) {
  both("");
  both(blanks(15) + text);
}
// The message of a file that could not be written (err nonzero), with the system's reason.
bool write_failed(const std::string& name, int err) {
  // Returns true on failure, so a caller can clear its own success flag and still go on to the
  // next file.
  if (err != 0)
    both(blanks(10) + "*** Error writing file '" + name + "': " + kernel::error_text(err) + " ***");
  return err != 0;
}
}  // namespace

// Writes five records: the diagonal, the jzmat index, the imaginary elements, the kzmat index and
// the real elements. Each length is announced in bytes before its data: 16 for a complex number, 4
// for an index, 12 for an element made of an int32 and a double. With ndim = 3 the first two
// records are 48 and 16 bytes long. The lengths must match what is then written, so a change to an
// element's format needs both places changed.
int write_mtx(const std::string& name) {
  using kernel::RecStatus;
  const kernel::ScmatRecord& m = workspace().SCMAT;
  const int ndim = eprdat1.ndim, nelim = eprdat1.nelim, nelre = eprdat1.nelre;
  const long mxel = m.mxel();
  kernel::RecordWriter wr;
  if (const int e = wr.open(name); e != 0) return e;
  // From here on ok short-circuits: after the first failure no further write is tried.
  bool ok = wr.begin(static_cast<std::uint32_t>(16L * ndim)) == RecStatus::Ok;
  ok = ok && wr.write_f64s(m.zdiag_data(), 2 * static_cast<std::size_t>(ndim)) == RecStatus::Ok;
  ok = ok && wr.end() == RecStatus::Ok;
  ok = ok && wr.begin(static_cast<std::uint32_t>(4L * (ndim + 1))) == RecStatus::Ok;
  ok = ok && wr.write_i32s(m.jzmat_data(), ndim + 1) == RecStatus::Ok;
  ok = ok && wr.end() == RecStatus::Ok;
  ok = ok && wr.begin(static_cast<std::uint32_t>(12L * nelim)) == RecStatus::Ok;
  // The imaginary elements fill the shared arrays from the front, positions 1 to nelim.
  for (long k = 1; ok && k <= nelim; ++k)
    ok = wr.write_i32(m.izmat(k)) == RecStatus::Ok && wr.write_f64(m.zmat(k)) == RecStatus::Ok;
  ok = ok && wr.end() == RecStatus::Ok;
  ok = ok && wr.begin(static_cast<std::uint32_t>(4L * (ndim + 1))) == RecStatus::Ok;
  ok = ok && wr.write_i32s(m.kzmat_data(), ndim + 1) == RecStatus::Ok;
  ok = ok && wr.end() == RecStatus::Ok;
  ok = ok && wr.begin(static_cast<std::uint32_t>(12L * nelre)) == RecStatus::Ok;
  // The real elements are stored from the back of the same arrays downwards: k = 1 reads position
  // mxel, k = 2 reads mxel - 1. The file therefore gets them in the order k, not in memory order.
  for (long k = 1; ok && k <= nelre; ++k)
    ok = wr.write_i32(m.izmat(mxel + 1 - k)) == RecStatus::Ok &&
         wr.write_f64(m.zmat(mxel + 1 - k)) == RecStatus::Ok;
  ok = ok && wr.end() == RecStatus::Ok;
  // The file is closed on the failure path too, and the return value comes from the writer's
  // state, not from ok.
  return wr.close() ? 0 : wr.error();
}

// Writes a single record of 16n bytes, each complex number as its real part followed by its
// imaginary part.
int write_vector(const std::string& name, const cplx* v, int n) {
  using kernel::RecStatus;
  kernel::RecordWriter wr;
  if (const int e = wr.open(name); e != 0) return e;
  bool ok = wr.begin(static_cast<std::uint32_t>(16L * n)) == RecStatus::Ok;
  ok = ok && wr.write_f64s(reinterpret_cast<const double*>(v), 2 * static_cast<std::size_t>(n)) ==
                 RecStatus::Ok;
  ok = ok && wr.end() == RecStatus::Ok;
  return wr.close() ? 0 : wr.error();
}

// Interleaves the two arrays row by row in one record: real and imaginary part of a, then of b, 32
// bytes per row. For n = 37 the record holds 1184 bytes.
int write_tdl(const std::string& name, const cplx* a, const cplx* b, int n) {
  using kernel::RecStatus;
  kernel::RecordWriter wr;
  if (const int e = wr.open(name); e != 0) return e;
  bool ok = wr.begin(static_cast<std::uint32_t>(32L * n)) == RecStatus::Ok;
  for (int k = 0; ok && k < n; ++k) {
    const double q[4] = {a[k].real(), a[k].imag(), b[k].real(), b[k].imag()};
    ok = wr.write_f64s(q, 4) == RecStatus::Ok;
  }
  ok = ok && wr.end() == RecStatus::Ok;
  return wr.close() ? 0 : wr.error();
}

// Needs nfield from 2 to kMaxField and n no larger than kMaxSteps, since it divides by nfield - 1
// and fills fixed arrays; calculation checks these limits beforehand. The inputs are copied before
// conjugation, so a and b stay as they were.
int write_spectrum(const std::string& name, const cplx* a, const cplx* b, int n) {
  const EprDat0& d = eprdat0;
  const int nfield = eprdat1.nfield;
  // Both ends of the sweep are included: -50 to 50 gauss with 101 points gives a step of 1.
  const double delta = (d.fieldf - d.fieldi) / (nfield - 1);
  // The batch matrix is the conjugate of kivo's, so is its tridiagonal matrix: conjugated, the
  // continued fraction at z = shiftr + i(shifti - u) is kivo's at the field B0 + u.
  for (int k = 1; k <= n; ++k) {
    kalpha(k) = std::conj(a[k - 1]);
    kbeta(k) = std::conj(b[k - 1]);
  }
  const std::span<const cplx> ka(kalpha.data(), n), kb(kbeta.data(), n);
  // The sweep variable is shifti - u, so it starts at shifti - fieldi and falls by delta while the
  // field rises. With shifti = 0 and a sweep from -50 to 50 in steps of 1 it runs 50, 49, ... -50,
  // and point k still belongs to the field printed for k below.
  const double u0 = d.shifti - d.fieldi;
  // The two calls differ only in the phase, 0 and 90 degrees, and in the array they fill.
  kernel::CFS(ka, kb, n, u0, -delta, nfield, d.shiftr, 0, 0.0,
              std::span<double>(absorption.data(), nfield));
  kernel::CFS(ka, kb, n, u0, -delta, nfield, d.shiftr, 0, 90.0,
              std::span<double>(dispersion.data(), nfield));
  constexpr int kLu = 13;
  if (const int e = kernel::stream_open_output(kLu, name); e != 0) return e;
  for (int k = 1; k <= nfield; ++k) {
    // Computed from k instead of by repeated addition, so rounding errors do not build up along
    // the sweep.
    const double field = d.b0 + d.fieldi + (k - 1) * delta;
    // Real and imaginary part of the spectrum G: the phase-90 value is Re(i G) = -Im G.
    put_line(kLu, " " + fmt::G(field, 14, 7) + "," + fmt::G(absorption(k) / kPi, 14, 7) + "," +
                      fmt::G(-dispersion(k) / kPi, 14, 7) + ",");
  }
  // The results of the single lines are not examined, so the status of the close is what tells the
  // caller about a failed write.
  return kernel::stream_close_status(kLu);
}

// Expects the padded name and cuts it to lth characters, or to its own length if that is shorter.
// The values come from eprdat0 and eprdat1, so rddat must have filled them first.
void wrparm(const std::string& prname, int lth, int lu) {
  const EprDat0& d = eprdat0;
  const EprDat1& n = eprdat1;
  const std::string name = prname.substr(0, std::min<std::size_t>(lth, prname.size()));
  auto out = [&](const std::string& s) { put_line(lu, s); };
  auto g2 = [](double v) { return fmt::G(v, 11, 4) + "  "; };
  // clang-format off
  out(""); out("");
  out("  " + std::string(25, '#') + "   file : " + name + "   " + std::string(25, '#'));
  out(""); out("");
  out("  g-tensor [gxx,gyy,gzz] : " + fmt::F(d.gxx, 10, 7) + "  " + fmt::F(d.gyy, 10, 7) + "  " +
      fmt::F(d.gzz, 10, 7) + "  ");
  out("  twice the nuclear spin [in2] : " + fmt::I(n.in2, 2));
  // Without a nuclear spin the A-tensor line is left out.
  if (n.in2 != 0)
    out("  A-tensor [axx,ayy,azz] (gauss) : " + fmt::F(d.axx, 9, 3) + "  " + fmt::F(d.ayy, 9, 3) +
        "  " + fmt::F(d.azz, 9, 3) + "  ");
  out("  static field [B0] (gauss) : " + fmt::F(d.b0, 11, 3));
  out("  diffusion tensor    [dr,dp,dm] (1/sec) =" + g2(d.dr) + g2(d.dp));
  out("  diffusion tensor    [dm] (1/sec) =" + g2(d.dm));
  out("  SRLS diffusion    [d0r,d0p] (1/sec) =" + g2(d.d0r) + g2(d.d0p));
  out("  a20, a22      = " + g2(d.a20) + g2(d.a22));
  out("  a40, a42      = " + g2(d.a40) + g2(d.a42));
  out("  b10, b20      = " + g2(d.b10) + g2(d.b20));
  out("  c20, c22      = " + g2(d.c20) + g2(d.c22));
  out("  c40, c42      = " + g2(d.c40) + g2(d.c42));
  out("  angle between B0 and local director [psi] (degrees) : " + fmt::F(d.psi, 7, 2));
  out("  cage tilt [bag] (degrees) = " + fmt::F(d.bag, 7, 2));
  out("  diffusion tilt [bed] (degrees) = " + fmt::F(d.bed, 7, 2));
  std::string t = "  truncation values  [lemx,lomx,mmx,kmx,jmx,nmx,imx,ipnmx] : ";
  for (int v : {n.lemx, n.lomx, n.mmx, n.kmx, n.jmx, n.nmx, n.imx, n.ipnmx})
    t += fmt::I(v, 2) + "  ";
  out(t);
  out("  L+K+M truncation rule flag [lkmtrc] : " + fmt::I(n.lkmtrc, 2));
  if (n.lkmtrc == 1) out("  L+K+M truncation bandwidth [lkmdff] : " + fmt::I(n.lkmdff, 3));
  out("  number of Lanczos/CG steps [nstep] : " + fmt::I(n.nstep, 5));
  out("  calculation type (0=L,1=CG,2=FS) [itype] : " + fmt::I(n.itype, 1));
  // Type 1 adds the tolerance and the origin shift, type 2 also the sweep and the pruning
  // tolerance. calculation gets here with itype 0, so its log has neither block.
  if (n.itype > 0) {
    out("  error tolerance for residual [cgtol] : " + fmt::G(d.cgtol, 11, 4));
    out("  origin shift [shiftr,shifti] :  " + fmt::G(d.shiftr, 11, 4) + "  " +
        fmt::G(d.shifti, 11, 4));
  }
  if (n.itype > 1) {
    out("  field sweep [fieldi,fieldf] (gauss) : " + fmt::F(d.fieldi, 10, 3) + "  " +
        fmt::F(d.fieldf, 10, 3));
    out("  number of field positions  : " + fmt::I(n.nfield, 3));
    out("  pruning tolerance : " + fmt::G(d.btol, 9, 3));
  }
  // clang-format on
  hash_line(lu);
}

namespace {
// Steps of one calculation after its log is open; a failure returns false after its message.
bool calculation(const std::string& prname) {
  if (!kernel::file_exists(prname)) {
    both("");
    both(blanks(20) + "*** File '" + prname + "' not found ***");
    both("");
    return false;
  }
  int ierr = 0;
  rddat(fnames.prname, fnames.namlth, ierr);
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
  // Must follow a successful rddat, which supplies itype; other types are refused before anything
  // is computed.
  if (eprdat1.itype != 0) {
    both("");
    both("");
    both(blanks(10) + "*** '" + prname + "' is not set for TELVA (itype=0) ***");
    return false;
  }
  if (!report_par_check(check_par(), prname, both)) return false;
  const int nstep = eprdat1.nstep;
  // alpha and beta have kMaxSteps rows and the recursion may fill nstep of them, so a larger value
  // would run past their ends.
  if (nstep < 1 || nstep > kMaxSteps) {
    both("");
    both(blanks(10) + "*** Number of Lanczos steps [nstep] =" + fmt::I(nstep, 8) +
         " is outside 1.." + fmt::I(kMaxSteps, 4) + " ***");
    return false;
  }
  // Tested before the costly steps, so that a sweep write_spectrum cannot use is refused at once.
  // One point would make it divide by zero, more than kMaxField would overrun its arrays, and
  // equal limits would give a zero step.
  if (flgcom.savflg) {
    const int nfield = eprdat1.nfield;
    if (nfield < 2 || nfield > kMaxField || !(eprdat0.fieldf != eprdat0.fieldi)) {
      both("");
      both(blanks(10) + "*** Flag s needs a field sweep: [fieldi,fieldf] =" +
           fmt::F(eprdat0.fieldi, 10, 3) + fmt::F(eprdat0.fieldf, 10, 3) +
           ", [nfield] =" + fmt::I(nfield, 8) + " (2..512 points) ***");
      return false;
    }
  }
  wrparm(fnames.prname, fnames.namlth, kLog);
  load_kernel();
  if (const std::string n = uncalculated_notice(); !n.empty()) both(blanks(10) + n);
  build_basis(kMxdim);

  heading("*** Calculating matrix elements ***");
  (void)cpu_seconds();
  // The discarded cpu_seconds call just above restarts the interval, so cpu1 covers matrsr alone
  // and not the setup before it. The same pattern is used for cpu2 and cpu3.
  const int merr = matrsr();
  timer.cpu1 = cpu_seconds();
  if (merr != 0) {
    both("");
    both("");
    both(blanks(10) + "*** Serious error encountered in matrix generation ***");
    both("");
    both(blanks(20) + "CPU time (seconds) : " + fmt::F(timer.cpu1, 10, 2));
    both("");
    // Code 1 means too many off-diagonal elements and 2 too large a dimension; every other nonzero
    // code is reported as the potential expansion.
    if (merr == 1) {
      both("");
      both(blanks(10) + "*** Number of off-diagonal matrix elements exceeds " + fmt::I(kMxel, 8) +
           " ***");
    } else if (merr == 2) {
      both("");
      both(blanks(20) + "*** Matrix dimension exceeds " + fmt::I(kMxdim, 6) + " ***");
    } else {
      both("");
      both(blanks(10) + "*** Potential expansion exceeds its tables ***");
    }
    return false;
  }
  // Read only after matrsr has succeeded, when the dimension is known to fit the arrays.
  const int ndim = eprdat1.ndim;
  both("");
  both("  Dimension of the matrix : " + fmt::I(ndim, 6));
  both("  Number of off-diagonal real elements: " + fmt::I(eprdat1.nelre, 8));
  both("  Number of off-diagonal imaginary elements: " + fmt::I(eprdat1.nelim, 8));
  both("  Total number of off-diagonal elements: " + fmt::I(eprdat1.neltot, 8));
  both("  CPU time (seconds) : " + fmt::F(timer.cpu1, 10, 2));
  both("");
  bool ok = true;
  // A failed optional file clears ok but does not stop the calculation, because the later steps
  // use the matrix in memory.
  if (flgcom.stmflg && write_failed(used(fnames.mtname), write_mtx(used(fnames.mtname))))
    ok = false;

  heading("*** Calculating starting vector ***");
  // yv outlives a calculation, so without this the recursion would be handed the vector left by
  // the previous identifier. The whole capacity is cleared, whatever the dimension was then.
  for (long k = 1; k <= kMxdim; ++k) yv(k) = cplx(0.0, 0.0);
  (void)cpu_seconds();
  stvect(xv.data(), kMxdim);
  timer.cpu2 = cpu_seconds();
  both("");
  both("  Number of non-zero elements in starting vector : " + fmt::I(eprdat1.nelv, 5));
  both("  CPU time (seconds) : " + fmt::F(timer.cpu2, 10, 2));
  // Saved before cslnzs gets xv as one of its working vectors.
  if (flgcom.stvflg &&
      write_failed(used(fnames.vtname), write_vector(used(fnames.vtname), xv.data(), ndim)))
    ok = false;

  heading("*** Calculating tridiagonal matrix ***");
  (void)cpu_seconds();
  // rows is the number of tridiagonal rows obtained, and it can be below nstep. Everything written
  // afterwards must use rows, since entries beyond it may stem from an earlier calculation.
  const int rows = cslnzs(xv.data(), yv.data(), uv.data(), nstep, ndim, alpha.data(), beta.data());
  timer.cpu3 = cpu_seconds();
  if (rows < nstep) {
    both("");
    both(blanks(10) + "*** Invariant subspace: Lanczos recursion ended at step " + fmt::I(rows, 5) +
         " ***");
    // Must come before wrdat, so that the parameter file states as many steps as the .tdl file has
    // rows. If 200 steps were asked for and the recursion ended at 37, both say 37.
    eprdat1.nstep = rows;  // the rows of the .tdl file
  }
  both("");
  both("  CPU time (seconds) : " + fmt::F(timer.cpu3, 10, 2));
  both("");
  both(blanks(20) + "*** Writing " + prname + " ***");
  // The parameter file is rewritten only now, when the dimension, the element counts and nstep are
  // final; a calculation that returned earlier leaves it as it was.
  if (write_failed(prname, wrdat(fnames.prname, fnames.namlth))) ok = false;
  both("");
  both(blanks(20) + "*** Writing " + used(fnames.tdname) + " ***");
  if (write_failed(used(fnames.tdname),
                   write_tdl(used(fnames.tdname), alpha.data(), beta.data(), rows)))
    ok = false;
  // Uses the same alpha, beta and rows as the .tdl file, so both describe one matrix.
  if (flgcom.savflg) {
    both("");
    both(blanks(20) + "*** Writing " + used(fnames.spname) + " ***");
    if (write_failed(used(fnames.spname),
                     write_spectrum(used(fnames.spname), alpha.data(), beta.data(), rows)))
      ok = false;
  }
  return ok;
}
}  // namespace

int telva_main() {
  // clang-format off
  hash_line(kTermOut);
  put_line(kTermOut, blanks(25) + "PROGRAM : TELVA");
  put_line(kTermOut, blanks(25) + std::string(15, '-'));
  put_line(kTermOut, "");
  // clang-format on
  int nids = 0;
  if (!getids(nids, kMaxIds)) return ids_lost(nids);
  timer.cputot = 0;
  int status = 0;
  // Within a round, fileid must be set before setnam, and the names and flags before calculation,
  // which reads both. status is never reset, so one failure among many identifiers is enough for
  // exit status 1.
  for (int i = 1; i <= nids; ++i) {
    fnames.fileid = filcom.files(i);
    setnam();
    put_line(kTermOut, fmt::list({filcom.flags(i)}));
    setflg(filcom.flags(i));
    const std::string prname = used(fnames.prname);
    // A calculation that stops early sets only some of these; without the reset the previous
    // identifier's times would be added to cputot again.
    timer.cpu1 = timer.cpu2 = timer.cpu3 = 0;
    // If the log cannot be opened, the calculation still runs and its result files are written,
    // but the exit status is 1.
    const bool log_open = kernel::stream_open_write(kLog, used(fnames.rlname)) == 0;
    if (!log_open) {
      put_line(kTermOut, blanks(10) + "*** Cannot open log file '" + used(fnames.rlname) + "' ***");
      status = 1;
    }
    hash_line(kTermOut);
    hash_line(kLog);
    both(blanks(15) + std::string(38, '='));
    both(blanks(15) + "Calculation no. " + fmt::I(i, 2) + " using file " + prname);
    both(blanks(15) + std::string(38, '='));
    both("");
    if (!calculation(prname)) status = 1;
    hash_line(kTermOut);
    hash_line(kLog);
    // The same unit serves every identifier, so it is closed before the next round opens its own
    // log.
    kernel::stream_close(kLog);
    timer.cputot += timer.cpu1 + timer.cpu2 + timer.cpu3;
  }
  put_line(kTermOut, "");
  put_line(kTermOut,
           blanks(15) + "*** Total CPU time (seconds) : " + fmt::F(timer.cputot, 10, 2) + " ***");
  put_line(kTermOut, "");
  put_line(kTermOut, "");
  return status;
}

}  // namespace batch
