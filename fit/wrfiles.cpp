/*
 * Writes the fit's present state to text files through one scratch stream. The three per-iteration
 * writers dump the parameters with scales and site spectra, the Jacobian, and the stored
 * tridiagonal coefficients, each under a root name with the iteration number as extension. The
 * fourth writes, for each spectrum, field, data and calculated curve. They read the shared fit and
 * data records as the last evaluation left them, so they belong after it. Each file runs through
 * open, line output and close in that order, and a failed open skips its file.
 */
#include "fit/wrfiles.h"

#include <cstring>

#include "data/spectrometer.h"
#include "fit/records.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/outfile.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"

namespace fit {

namespace fmt = kernel::fmt;
using interp::PARCOM;
using kernel::EXPDAT;
using kernel::TRIDAG;

namespace {

// All helpers here write to this one stream, so a file must be closed before the next is opened.
constexpr int kLu = kernel::kScratch;

// Opens the file on the scratch stream; a failure is reported on the console. The file
// appears under its name only when it is complete.
bool open_file(const std::string& name) {
  const int err = kernel::stream_open_output(kLu, name);
  if (err == 0) return true;
  kernel::put_line(kernel::kTermOut,
                   "*** Error" + fmt::I(err, 3) + " opening file " + name + " ***");
  return false;
}

// Puts the file in place; a write that failed (a full disk) is reported on the console, and
// then a file of that name is left as it was.
bool close_file(const std::string& name) {
  const int err = kernel::stream_close_status(kLu);
  if (err == 0) return true;
  kernel::put_line(kernel::kTermOut, "*** Error" + fmt::I(err, 3) + " writing file " + name + ": " +
                                         kernel::error_text(err) + " ***");
  return false;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Values in groups of per_line on one line each, with a leading text on the first line.
void value_lines(const std::string& lead, const double* v, int n, int w, int d, int per_line,
                 bool trailing_blank) {
  // With n = 12 and per_line = 10 this gives lines of 10 and 2 values. The j < n test keeps n = 10
  // from ending with an empty line; n = 0 writes the lead alone.
  std::string s = lead;
  for (int j = 1; j <= n; ++j) {
    s += fmt::G(v[j - 1], w, d);
    if (trailing_blank) s += ' ';
    if (j % per_line == 0 && j < n) {
      kernel::put_line(kLu, s);
      s.clear();
    }
  }
  kernel::put_line(kLu, s);
}

}  // namespace

std::string iteration_file(const std::string& root, int iter) {
  // The field widens with the number: 999 keeps w = 3, 1000 gives w = 4, so large iterations still
  // fit.
  int w = 3;
  for (long v = 1000; iter >= v; v *= 10) ++w;
  return root + "." + fmt::I(iter, w, w);
}

void WRFUN(int iter) {
  const std::string name = iteration_file("kivofun", iter);
  if (!open_file(name)) return;
  const int nsite = PARCOM().nsite;
  for (int k = 1; k <= PARCOM().nser; ++k) {
    for (int i = 1; i <= PARCOM().nprm; ++i)
      kernel::put_line(
          kLu, "c " + fmt::A(trimmed(PARCOM().tag(i)), 9) + " = " + fmt::F(LMCOM().x(i), 10, 5));
    kernel::put_line(kLu,
                     "c Spectrum " + fmt::I(k, 2) + ", fieldi=" +
                         fmt::F(EXPDAT().fieldi(k) - EXPDAT().tshft(k) - EXPDAT().shft(k), 9, 3) +
                         " step=" + fmt::F(EXPDAT().dfld(k), 7, 4));
    kernel::put_line(kLu, "c Scales:");
    double sf[kMxSite];
    for (int s = 1; s <= nsite; ++s) sf[s - 1] = MSPCTR().sfac(s, k);
    value_lines("c", sf, nsite, 15, 8, 10, true);
    for (int j = 1; j <= EXPDAT().npts(k); ++j) {
      // The spectra lie end to end in the shared arrays: with ixsp(k) = 129, point j = 1 is row
      // 129. The bound check ends the block before a row outside the arrays is read.
      const int r = EXPDAT().ixsp(k) + j - 1;
      if (r < 1 || r > kMxPts) break;
      double v[kMxSite];
      for (int s = 1; s <= nsite; ++s) v[s - 1] = MSPCTR().spectr(r, s);
      value_lines("", v, nsite, 15, 8, 10, true);
    }
  }
  close_file(name);
}

void WRJAC(int iter) {
  const std::string name = iteration_file("kivojac", iter);
  if (!open_file(name)) return;
  const int njcol = PARCOM().njcol;
  // The scale columns have no tag and no difference step: blank names and zero steps.
  std::string names = "c   ";
  double steps[kMxCol] = {};
  for (int j = 1; j <= njcol; ++j) {
    // Nine characters and six blanks make up the 15 columns of a step value.
    names += fmt::A(j <= PARCOM().nprm ? PARCOM().tag(j) : std::string(), 9) + fmt::X(6);
    if (j <= PARCOM().nprm) steps[j - 1] = PARCOM().xfdstp(j);
  }
  kernel::put_line(kLu, names);
  // Passing the column count as per_line keeps all steps on one line, like the names above them.
  value_lines("c  ", steps, njcol, 15, 7, njcol > 0 ? njcol : 1, false);
  const int m = EXPDAT().ndatot;
  for (int r = 1; r <= m && r <= kMxPts; ++r) {
    double v[kMxCol];
    for (int j = 1; j <= njcol; ++j) v[j - 1] = LMCOM().fjac(r, j);
    value_lines("", v, njcol, 15, 8, 10, true);
  }
  close_file(name);
}

void WRTRDG(int iter) {
  const std::string name = iteration_file("kivotri", iter);
  if (!open_file(name)) return;
  for (int k = 1; k <= PARCOM().nser; ++k)
    for (int s = 1; s <= PARCOM().nsite; ++s) {
      kernel::put_line(kLu, "c Spectrum " + fmt::I(k, 2) + ", site " + fmt::I(s, 2));
      // ltd is the 1-based start of this pair's block in the common store and ntd its length; a
      // pair with length zero gets only its heading.
      const int ltd = TRIDAG().ltd(s, k);
      for (int n = 1; n <= TRIDAG().ntd(s, k); ++n) {
        const int p = ltd + n - 1;
        if (p < 1 || p > kernel::kTdMax) break;
        const kernel::cplx a = TRIDAG().alpha(p), b = TRIDAG().beta(p);
        kernel::put_line(kLu, fmt::I(n, 4) + " (" + fmt::G(a.real(), 12, 5) + "," +
                                  fmt::G(a.imag(), 12, 5) + ") (" + fmt::G(b.real(), 12, 5) + "," +
                                  fmt::G(b.imag(), 12, 5) + ")");
      }
    }
  close_file(name);
}

bool WRSPC(bool report) {
  const int nsite = PARCOM().nsite;
  bool all = true;
  for (int k = 1; k <= EXPDAT().nspc; ++k) {
    // SETDAT comes first because the output name is then taken from KIVONAM, cut to lthdat
    // characters.
    interp::SETDAT(EXPDAT().dataid(k));
    std::string name =
        interp::KIVONAM().spname.substr(0, static_cast<std::size_t>(interp::KIVONAM().lthdat));
    // The .spc of a parameter + binary pair is the measured spectrum itself: the calculated
    // one goes beside it.
    if (EXPDAT().iform(k) == data::kFormPar && name.size() > 4)
      name = name.substr(0, name.size() - 4) + "_calc.spc";
    if (!open_file(name)) {
      // One failed file does not stop the others, but the result becomes false.
      all = false;
      continue;
    }
    for (int j = 1; j <= EXPDAT().npts(k); ++j) {
      const int r = EXPDAT().ixsp(k) + j - 1;
      if (r < 1 || r > kMxPts) break;
      const double field = EXPDAT().fieldi(k) + (j - 1) * EXPDAT().dfld(k);
      // Weighted residuals are scaled back by rmsn before being taken from the data: data 10,
      // residual 2 and rmsn 0.5 give a calculated value of 9.
      const double w = ITERAT().iwflag ? EXPDAT().rmsn(k) : 1.0;
      const double calc = EXPDAT().data(r) - w * LMCOM().fvec(r);
      std::string s =
          fmt::F(field, 10, 3) + " " + fmt::G(EXPDAT().data(r), 14, 7) + " " + fmt::G(calc, 14, 7);
      // Scaled site curves follow only when there are several sites.
      if (nsite > 1)
        for (int st = 1; st <= nsite; ++st)
          s += " " + fmt::G(MSPCTR().sfac(st, k) * MSPCTR().spectr(r, st), 14, 7);
      kernel::put_line(kLu, s);
    }
    if (!close_file(name)) {
      all = false;
    } else if (report) {
      kernel::report("  Spectrum" + fmt::I(k, 2) + " written to file '" + name + "'");
    }
  }
  // Set only when every file was opened and closed without error; a failure leaves the earlier
  // value.
  if (all) EXPDAT().spcwrt = 1;
  return all;
}

}  // namespace fit
