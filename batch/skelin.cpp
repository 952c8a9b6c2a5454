/*
 * Takes the identifiers one at a time: the parameter file is read into the shared records and
 * checked, the basis is rebuilt from it, and the starting vector is printed with eight labels per
 * component. The steps hand their results on through those records and the workspace, so their
 * order is fixed. An identifier that fails prints its message and sets the exit status to 1, and
 * the next one still runs.
 */
#include "batch/skelin.h"

#include <cmath>
#include <string>

#include "batch/calc.h"
#include "batch/names.h"
#include "batch/parcheck.h"
#include "batch/parfile.h"
#include "batch/records.h"
#include "kernel/array1.h"
#include "kernel/basis.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace batch {

namespace {
namespace fmt = kernel::fmt;
using kernel::kTermOut;

// Reused by each identifier; a row k is valid only up to the current ndim.
kernel::Array1<cplx, kSkelinDim> xv;

void out(const std::string& s) { kernel::put_line(kTermOut, s); }
std::string blanks(int n) { return std::string(n, ' '); }
void hash_line() {
  out("");
  out("");
  out("  " + std::string(70, '#'));
  out("");
  out("");
}

// Lists one calculation; false after the message of a failure.
bool list_one() {
  const std::string prname = used(fnames.prname);
  if (!kernel::file_exists(prname)) {
    out("");
    out(blanks(20) + "*** CANNOT FIND FILE " + prname + " ****");
    out("");
    return false;
  }
  int ierr = 0;
  ParLayout layout = ParLayout::Current;
  // rddat reports through its last argument which layout it found, and check_par below is told
  // whether that was the current one.
  rddat(fnames.prname, fnames.namlth, ierr, ParLayout::ByLength, &layout);
  if (ierr == kWrongIdentifier) {
    out("");
    out(blanks(15) + "*** '" + prname + "' is not an DOVRA Version 1.4 file" + " ***");
    return false;
  }
  if (ierr != 0) {
    out("");
    out(blanks(10) + "*** ERROR READING FILE " + prname + " ***");
    out("");
    return false;
  }
  if (!report_par_check(check_par(layout == ParLayout::Current, false), prname, out)) return false;
  hfdflg = false;  // skelin takes no flag strings
  load_kernel();
  build_basis(kSkelinDim);
  // This test must precede stvect and the listing, because xv and the labels are indexed up to
  // ndim and xv ends at kSkelinDim.
  if (eprdat1.ndim > kSkelinDim) {
    out("");
    out(blanks(20) + "*** Basis set is too large ***");
    out(blanks(20) + "Specified dimension=" + fmt::I(eprdat1.ndim, 7) +
        "; maximum =" + fmt::I(kSkelinDim, 7));
    return false;
  }
  stvect(xv.data(), kSkelinDim);
  out("");
  out("  Number of non-zero elements in starting vector : " + fmt::I(eprdat1.nelv, 5));
  out("");
  out("");
  out("");
  out("");
  out("   Row   Real Part      Imaginary Part     L  M  K  J  N  I  p  q");
  out("");
  const kernel::Indexl& b = workspace().indexl;
  for (int k = 1; k <= eprdat1.ndim; ++k) {
    // The real part alone decides whether a row is listed, so rounding residue such as 1e-16 is
    // dropped. A NaN fails the comparison and is skipped as well.
    if (!(std::fabs(xv(k).real()) > 3e-15)) continue;
    std::string s = " " + fmt::I(k, 5) + " (" + fmt::G(xv(k).real(), 14, 7) + "," +
                    fmt::G(xv(k).imag(), 14, 7) + ")   |";
    const int lab[8] = {b.l1(k), b.m1(k), b.k1(k), b.j1(k), b.n1(k), b.i1(k), b.pi1(k), b.qi1(k)};
    for (int j = 0; j < 8; ++j) s += fmt::I(lab[j], 2) + (j < 7 ? "," : ">");
    out(s);
  }
  out("");
  out("  The dimension of the matrix is : " + fmt::I(eprdat1.ndim, 5));
  return true;
}
}  // namespace

int skelin_main() {
  hash_line();
  out(blanks(25) + "PROGRAM : SKELIN");
  out(blanks(25) + std::string(15, '-'));
  out("");
  int nids = 0;
  if (!getids(nids, kMaxIds)) return ids_lost(nids);
  int status = 0;
  for (int i = 1; i <= nids; ++i) {
    fnames.fileid = filcom.files(i);
    setnam();
    if (!list_one()) status = 1;
  }
  hash_line();
  return status;
}

}  // namespace batch
