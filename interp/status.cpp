// STATUS and WRITE. STATUS prints up to five fixed-layout reports: the fit settings with the
// result of the last fit, the site scales and field shifts, the data buffer, the basis-set
// buffer and the store of tridiagonal matrices. WRITE writes the calculated spectra of the
// series members that have no experimental data.
#include <algorithm>
#include <cmath>
#include <string>

#include "interp/commands.h"
#include "interp/params.h"
#include "interp/tokenizer.h"
#include "kernel/basis.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/kivotxt.h"
#include "kernel/outfile.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"

namespace interp {

namespace fmt = kernel::fmt;
using kernel::EXPDAT;
using kernel::kTermOut;
using kernel::put_line;

namespace {

// Without a linked fit each scale counts as 1, so the reports and the site columns of WRITE still
// have a factor to use.
double sfac(int site, int spectrum) {
  return FIT_LINK().sfac ? FIT_LINK().sfac(site, spectrum) : 1.0;
}

std::string yn(int flag) { return flag != 0 ? "Y" : "N"; }

std::string first_chars(std::string_view s, std::size_t n) { return pad(s, n); }

// Runs a report to luout and, when a log is open, once more to the console.
void both(void (*report)(int)) {
  // The report is run twice rather than copied, so a report must only read the records: one that
  // changed them would print differently on the console than in the log.
  report(STDIO().luout);
  if (STDIO().luout != kTermOut) report(kTermOut);
}

// A general-format field; a value that is not finite fills it with asterisks.
std::string g_or_stars(double v, int w, int d) {
  // The run of asterisks is w characters long, so the text after the field keeps its column.
  return std::isfinite(v) ? fmt::G(v, w, d) : std::string(static_cast<std::size_t>(w), '*');
}

// Any leading part of the keyword matches, down to one letter: SC matches SCALE, but DATAX matches
// nothing. An empty token is refused, since it would otherwise match every keyword.
bool keyword_prefix(std::string_view token, std::string_view keyword) {
  return !token.empty() && token.size() <= keyword.size() &&
         keyword.substr(0, token.size()) == token;
}

}  // namespace

// The settings come from PARCOM and the tolerances and results from a FitReport filled through
// FIT_LINK. With no report hook the report is printed from the FitReport as constructed. The
// result lines at the end appear only when fitdon is set.
void FITSTT(int lu) {
  FitReport r;
  if (FIT_LINK().report) FIT_LINK().report(r);
  // clang-format off
  put_line(lu, "");
  put_line(lu, "  " + std::string(20, '#') + " FIT status " + std::string(20, '#'));
  put_line(lu, "     xtol = " + fmt::ES(r.xtol, 8, 1) + "   ftol = " + fmt::ES(r.ftol, 8, 1) +
               "   gtol = " + fmt::ES(r.gtol, 8, 1));
  put_line(lu, "     maxitr=" + fmt::I(r.maxitr, 3) + "  maxfun=" + fmt::I(r.maxfun, 4) +
               " bound=" + fmt::F(r.bound, 8, 1));
  put_line(lu, "");
  put_line(lu, "  Options in effect:");
  // srange is stored as a fraction and shown in percent: 0.5 prints as 50.0.
  const std::string srange = fmt::F(100.0 * PARCOM().srange, 5, 1);
  if (PARCOM().nshift < 0)
    put_line(lu, "     NOSHIFT: No spectral shifting");
  else if (PARCOM().nshift == 0)
    put_line(lu, "     SHIFT: Spectral shifting (srange= +/-" + srange + "%)");
  else
    put_line(lu, "     SHIFT" + fmt::I(PARCOM().nshift, 4) + ": Spectral shifting first" +
                 fmt::I(PARCOM().nshift, 4) + " iterations (srange= +/-" + srange + "%)");
  if (PARCOM().noneg == 0) put_line(lu, "     NEG: negative scaling coefficients allowed");
  else put_line(lu, "     NONEG: negative scaling coefficients not allowed");
  if (PARCOM().wrtflg == 1) put_line(lu, "     WRITE: always write .spc file");
  if (STDIO().lutrc != 0) put_line(lu, "     TRACE: write .trc file");
  put_line(lu, std::string("     ") + (r.iwflag != 0 ? "WEIGHTED" : "UNWEIGHTED") +
               " residuals used for minimization");
  if (r.broyden) put_line(lu, "     BROYDEN: secant updates of the Jacobian between differences");
  if (r.check) put_line(lu, "     CHECK: basis checked with a larger one after a fit");
  if (PARCOM().nprm > 0) {
    put_line(lu, "");
    put_line(lu, "  VARY parameters : " + std::to_string(PARCOM().nprm) + " variables");
    put_line(lu, "  " + std::string(56, '-'));
    put_line(lu, "      Parameter        Value          Scale     FD step");
    put_line(lu, "  " + std::string(56, '-'));
    for (int j = 1; j <= PARCOM().nprm; ++j)
      put_line(lu, std::string(7, ' ') + fmt::A(PARCOM().tag(j), 9) + std::string(5, ' ') +
                   fmt::G(variable_value(j), 14, 7) + std::string(3, ' ') +
                   fmt::F(PARCOM().prscl(j), 6, 1) + std::string(5, ' ') +
                   fmt::ES(PARCOM().xfdstp(j), 8, 1));
    // A variable with bounds gets them on a line of its own.
    for (int j = 1; j <= PARCOM().nprm; ++j) {
      // An unbounded variable gets no line here; its prmin and prmax are not in force.
      if (PARCOM().ibnd(j) == 0) continue;
      std::string b = std::string(7, ' ') + fmt::A(PARCOM().tag(j), 9) + "  bounds:";
      // ibnd is read as two bits, 1 for the minimum and 2 for the maximum. With 2 only MAXIMUM is
      // printed, with 3 both, so a limit that is not in force is never shown.
      b += (PARCOM().ibnd(j) & 1) ? " MINIMUM " + fmt::G(PARCOM().prmin(j), 13, 6) : std::string();
      b += (PARCOM().ibnd(j) & 2) ? " MAXIMUM " + fmt::G(PARCOM().prmax(j), 13, 6) : std::string();
      put_line(lu, b);
    }
  } else {
    put_line(lu, "");
    put_line(lu, "  No parameters are being varied.");
  }
  // Keeps the index within the messages 0 to 11: -3 becomes 0 and 14 becomes 11.
  const int info = r.info < 0 ? 0 : (r.info > 11 ? 11 : r.info);
  if (!r.fitdon) {
    put_line(lu, "");
    put_line(lu, "  No fit has been completed");
    return;
  }
  put_line(lu, "");
  put_line(lu, "  Rsd. norm=" + g_or_stars(r.fnorm, 14, 7) + "  Chi-sqr= " +
               g_or_stars(r.chisq, 14, 7) + "  Red. chi-sqr=" + g_or_stars(r.rdchsq, 14, 7));
  put_line(lu, "  Status: " + pad(kernel::KIVOTXT.minerr(info), kernel::kMinErrLen));
  put_line(lu, "");
  // clang-format on
}

// Covers the spectra with data, not the whole series, and prints nothing when there are none. The
// scales come first, then the shifts.
void SCLSTT(int lu) {
  const int nspc = std::min(EXPDAT().nspc, MXSPC);
  if (nspc <= 0) return;
  const int nsite = PARCOM().nsite;
  // With one site its share would be the whole, so the table is printed only for several.
  if (nsite > 1) {
    put_line(lu, "");
    std::string head = "  Scales:";
    for (int s = 1; s <= nsite; ++s) head += std::string(11, ' ') + "site" + fmt::I(s, 2) + "  ";
    put_line(lu, head);
    for (int i = 1; i <= nspc; ++i) {
      double total = 0.0;
      for (int s = 1; s <= nsite; ++s) total += sfac(s, i);
      // Dividing the sum by 100 turns each quotient below into a percentage. Scales 3 and 1 give a
      // total of 0.04, hence 75.0% and 25.0%. With negative scales a share can leave the range 0
      // to 100: 3 and -1 give 150.0% and -50.0%.
      total /= 100.0;
      std::string text(15, ' ');
      for (int s = 1; s <= nsite; ++s)
        text += fmt::G(sfac(s, i), 12, 4) + "(" + fmt::F(sfac(s, i) / total, 5, 1) + "%)  ";
      put_line(lu, text);
    }
  }
  put_line(lu, "");
  fmt::Rec head;
  head << "  Shifts:  file";
  head.T(33) << "shift"
             << "  "
             << "auto" << std::string(6, ' ') << "B0" << std::string(6, ' ') << "B0(eff)";
  put_line(lu, head.str());
  // lthdat includes the four characters of the extension, so 4 comes off; the lower limit of 0
  // covers the time before a data name is set. The cap of 17 fits the row layout: 12 blanks and 17
  // characters end at column 29, and the numbers start at 30. The length is that of the last data
  // name and is applied to every row.
  const int root = std::min(std::max(KIVONAM().lthdat - 4, 0), 17);
  for (int i = 1; i <= nspc; ++i) {
    fmt::Rec r;
    r << std::string(12, ' ') << pad(EXPDAT().dataid(i), static_cast<std::size_t>(root));
    r.T(30) << fmt::F(EXPDAT().tshft(i), 8, 2) << "   " << yn(EXPDAT().ishft(i)) << "   "
            << fmt::F(EXPDAT().sb0(i), 9, 2) << " "
            << fmt::F(EXPDAT().sb0(i) + EXPDAT().tshft(i), 9, 2);
    put_line(lu, r.str());
  }
}

// The scan runs over all MXSPC spectra, not just the series, so a frequency or modulation set
// beforehand for a later spectrum also brings up the report. With neither set anywhere nothing is
// printed.
void SPCSTT(int lu) {
  const auto& e = EXPDAT();
  bool any = false;
  for (int i = 1; i <= MXSPC; ++i) any = any || e.sfreq(i) > 0.0 || e.smod(i) > 0.0;
  if (!any) return;
  // The g0 of site 1 is repeated in every row, whatever the number of sites.
  const double g0 = site_g0(1);
  // clang-format off
  put_line(lu, "");
  put_line(lu, "  Spectrometer:   FREQ (GHz)    B0 (G)   g0 (site 1)   MODAMP (G)");
  // Spectra of the series always get a row, and at least spectrum 1 does; others need a setting of
  // their own. With nser = 1 and a frequency on spectrum 3, rows 1 and 3 are printed.
  for (int i = 1; i <= MXSPC; ++i)
    if (i <= std::max(1, PARCOM().nser) || e.sfreq(i) > 0.0 || e.smod(i) > 0.0)
      put_line(lu, "    spectrum" + fmt::I(i, 2) + fmt::F(e.sfreq(i), 14, 6) + fmt::F(e.sb0(i), 10, 2) +
                       fmt::F(g0, 14, 6) + fmt::F(e.smod(i), 13, 3));
  // This line only states the rule; the B0 column shows sb0 as stored. For example, 9.4 GHz with
  // g0 = 2 corresponds to 3358.04 G.
  put_line(lu, "  B0 = 714.47735 G/GHz * FREQ / g0 when FREQ is set; MODAMP 0: plain derivative");
  // clang-format on
}

// Lists the data buffer and the DATA options, then calls SPCSTT, so asking for the data report
// also shows the spectrometer settings when there are some.
void DATSTT(int lu) {
  const auto& e = EXPDAT();
  put_line(lu, "");
  put_line(lu, "  " + std::string(25, '#') + " Datafile status " + std::string(25, '#'));
  put_line(lu, "");
  put_line(lu,
           fmt::I(e.nspc, 2) + " data files and" + fmt::I(e.ndatot, 4) + " data points in buffer");
  // The points of all spectra share one buffer of MXDPT, so the space left is counted from their
  // total.
  put_line(lu, "Space available for" + fmt::I(kernel::MXDPT - e.ndatot, 5) + " points ");
  if (e.nspc < PARCOM().nser)
    put_line(lu, fmt::I(PARCOM().nser, 2) + " data files are required for the series fit");
  if (e.nspc > 0) {
    put_line(lu, "");
    put_line(lu, "  File   Filename   # Pts  Bsln  Drv  Shft Nrm   B0     Offset  RMS noise");
    put_line(lu, std::string(70, '-'));
    // The per-spectrum arrays end at MXSPC, so the loop is held to that even if nspc were larger.
    for (int i = 1; i <= std::min(e.nspc, MXSPC); ++i) {
      put_line(lu, "  " + fmt::I(i, 3) + "    " + first_chars(e.dataid(i), 10) + "  " +
                       fmt::I(e.npts(i), 4) + "  " + fmt::I(e.ibase(i), 4) + "   " +
                       fmt::I(e.ideriv(i), 1) + "    " + yn(e.ishft(i)) + "    " + yn(e.nrmlz(i)) +
                       fmt::F(e.sb0(i), 9, 1) + fmt::F(e.tshft(i), 9, 2) + fmt::G(e.rmsn(i), 9, 3));
    }
  }
  put_line(lu, "");
  put_line(lu, "Options in effect:");
  // Two blanks take the place of NO, so the line keeps its columns: dshift = 0 reads NOSHIFT, any
  // other value SHIFT.
  put_line(lu, "     bcmode=" + fmt::I(e.dbcmode, 3) + ",  nspline=" + fmt::I(e.dnspline, 4) +
                   ", " + (e.dshift == 0 ? "NO" : "  ") + "SHIFT, " + (e.dnorm == 0 ? "NO" : "  ") +
                   "NORM, " + (e.dform == 0 ? "ASCII " : "BINARY") + (e.dunit == 1 ? ", MT" : ""));
  SPCSTT(lu);
  put_line(lu, "");
}

// Prints the stored basis sets first, then which set each site and spectrum pair uses. With no
// sets stored only the heading with the free space appears.
void BASSTT(int lu) {
  const auto& b = kernel::BASIS();
  put_line(lu, "");
  // nfree counts from 1, so a value of 1 leaves 25200 elements.
  put_line(lu, "  " + fmt::I(b.nbas, 2) + " BASIS SETS in buffer; Space for " +
                   fmt::I(25201 - b.nfree, 6) + " elements");
  put_line(lu, "");
  if (b.nbas > 0) {
    put_line(lu, "  Set   Identification       ndim    Trunc. indices");
    put_line(lu, "  " + std::string(60, '-'));
    for (int k = 1; k <= std::min<int>(b.nbas, kernel::MXBAS); ++k) {
      // The identification is passed with its size, so it needs no terminating null character.
      const auto& id = b.ident(k);
      std::string text = "  " + fmt::I(k, 3) + "   " +
                         first_chars(std::string_view(id.data(), id.size()), 20) +
                         fmt::I(b.dim(k), 5) + "    ";
      // The first seven indices take three places and a comma; the eighth takes two and ends the
      // row.
      for (int t = 1; t <= 8; ++t)
        text += t < 8 ? fmt::I(b.trunc(t, k), 3) + "," : fmt::I(b.trunc(t, k), 2);
      put_line(lu, text);
    }
    put_line(lu, "");
    put_line(lu, "  Basis set usage:");
    // The 23 blanks match the row label below, 2 blanks and 21 characters. Each site heading is 8
    // wide, as is each entry, 3 digits and 5 blanks. Change the two together.
    std::string head(23, ' ');
    for (int s = 1; s <= PARCOM().nsite; ++s) head += "Site" + fmt::I(s, 2) + "  ";
    put_line(lu, head);
    // The rows follow the series length, not the number of data files, so spectra still without
    // data show their assignment too.
    for (int m = 1; m <= PARCOM().nser; ++m) {
      std::string text = "  " + first_chars(EXPDAT().dataid(m), 21);
      for (int s = 1; s <= PARCOM().nsite; ++s) text += fmt::I(b.assign(s, m), 3) + "     ";
      put_line(lu, text);
    }
  }
  put_line(lu, "");
  put_line(lu, "");
}

// Lists the stored matrices in buffer order, with the site and spectrum each belongs to and its
// length.
void TDGSTT(int lu) {
  const auto& t = kernel::TRIDAG();
  put_line(lu, "");
  // nexttd also counts from 1, hence the + 1: at nexttd = 1 the whole of kTdMax is left.
  put_line(lu, "  " + fmt::I(t.ntdmat, 2) + " TRIDIAGONAL MATRICES in buffer; Space for" +
                   fmt::I(kernel::kTdMax + 1 - t.nexttd, 6) + " elements");
  put_line(lu, "");
  if (t.ntdmat > 0) {
    put_line(lu, "  Matrix  Site  Spectrum           Lth");
    put_line(lu, "  " + std::string(40, '-'));
    for (int k = 1; k <= std::min(t.ntdmat, kernel::kTdSites * kernel::kTdSpectra); ++k) {
      const int site = t.tdsite(k), spec = t.tdspec(k);
      fmt::Rec r;
      r << "  " << fmt::I(k, 3) << "    " << fmt::I(site, 3) << "    ";
      // Checked before site and spec are used as indices below. An entry outside the ranges still
      // gets its row, with a blank name and length 0.
      const bool valid = site >= 1 && site <= kernel::kTdSites && spec >= 1 && spec <= MXSPC;
      r << first_chars(valid ? std::string_view(EXPDAT().dataid(spec)) : "", 17);
      // The fields so far take 16 columns and the name 17, so column 34 is the first free one.
      r.T(34);
      // A matrix marked for recalculation shows that mark in place of its length. The test of
      // valid must stay first, since it guards the index into modtd.
      if (valid && t.modtd(site, spec) != 0)
        r << "(modified)";
      else
        r << fmt::I(valid ? t.ntd(site, spec) : 0, 5);
      put_line(lu, r.str());
    }
  }
  put_line(lu, "");
  put_line(lu, "");
}

// Reads the whole line into flags before printing, so the reports come in a fixed order whatever
// the order of the words, and a repeated word prints its report once.
void STATC(std::string& line) {
  bool data = false, basis = false, tridiag = false, scales = false;
  std::string token;
  int lth;
  // The position in this list is the case number in the switch below. The first match wins, so S
  // is taken as SHIFT, which asks for the same report as SCALE.
  static constexpr std::string_view kKeys[7] = {"FIT",   "DATA",  "BASIS", "TRIDIAG",
                                                "SHIFT", "SCALE", "ALL"};
  for (;;) {
    GETTKN(line, token, lth);
    if (lth == 0) break;
    // The longest keyword has 7 letters, so a word cut to 8 is still too long to match:
    // TRIDIAGONAL becomes TRIDIAGO and is reported as unrecognized.
    lth = std::min(lth, 8);
    TOUPPR(token, lth);
    const std::string_view w = std::string_view(token).substr(0, lth);
    int key = -1;
    for (int i = 0; i < 7 && key < 0; ++i)
      if (keyword_prefix(w, kKeys[i])) key = i;
    switch (key) {
      // FIT sets no flag, as its reports are the ones printed when no flag is set. Together with
      // DATA it therefore adds nothing.
      case 0:
        break;
      case 1:
        data = true;
        break;
      case 2:
        basis = true;
        break;
      case 3:
        tridiag = true;
        break;
      case 4:
      case 5:
        scales = true;
        break;
      case 6:
        data = basis = tridiag = scales = true;
        break;
      default:
        kernel::report(" *** unrecognized STATUS keyword: '" + std::string(word(w)) + "' ***");
    }
  }
  // Reached by a bare STATUS, by FIT alone and also when every word was unrecognized.
  if (!(data || basis || tridiag || scales)) {
    both(FITSTT);
    both(SCLSTT);
    both(SPCSTT);
    return;
  }
  if (scales) both(SCLSTT);
  if (data) both(DATSTT);
  if (basis) both(BASSTT);
  if (tridiag) both(TDGSTT);
}

namespace {

// Whether spectrum m has a complete calculated result; when not, says so and returns false.
bool calculated(int m) {
  // 1 means complete and a negative state a calculation that broke off. Anything else, including
  // the 0 used when there is no hook, counts as not calculated.
  const int state = FIT_LINK().calc_state ? FIT_LINK().calc_state(m) : 0;
  if (state == 1) return true;
  kernel::report(state < 0
                     ? "*** The last calculation of spectrum" + fmt::I(m, 2) +
                           " did not complete: nothing written ***"
                     : "*** Spectrum" + fmt::I(m, 2) +
                           " has not been calculated on its present points: nothing written ***");
  return false;
}

// Writes the calculated spectrum m (a series member without data) to the file `name`; the file
// appears only when complete. False, after the message, when it could not be written.
bool write_spectrum(int m, const std::string& name) {
  // Returns false so that a failing step can report and leave in one statement.
  const auto failed = [&](int err) {
    kernel::report("*** Error opening or writing file '" + name + "': " + kernel::error_text(err) +
                   " ***");
    return false;
  };
  if (const int err = kernel::stream_open_output(kernel::kScratch, name); err != 0)
    return failed(err);
  // The field is built up by repeated steps: from 3300 with a step of 0.5 the rows read 3300,
  // 3300.5, 3301.
  double x = EXPDAT().fieldi(m);
  for (int j = 1; j <= EXPDAT().npts(m); ++j) {
    // ixsp is the row of the spectrum's first point, counted from 1: with ixsp = 513, point 1 is
    // row 513.
    const int r = EXPDAT().ixsp(m) + j - 1;
    if (r < 1 || r > kernel::MXDPT) break;  // no calculated row there
    // Without data the residual in fvec is the calculated value with its sign turned, so it is
    // turned back here. Subtracting from 0.0 rather than negating keeps a zero from printing as
    // minus zero.
    std::string text =
        fmt::F(x, 10, 3) + " " + fmt::G(FIT_LINK().fvec ? 0.0 - FIT_LINK().fvec(r) : 0.0, 14, 7);
    // With several sites each one adds a column, its spectrum multiplied by its scale in this
    // spectrum.
    if (PARCOM().nsite > 1)
      for (int s = 1; s <= PARCOM().nsite; ++s)
        text +=
            " " + fmt::G(sfac(s, m) * (FIT_LINK().spectr ? FIT_LINK().spectr(r, s) : 0.0), 14, 7);
    kernel::put_line(kernel::kScratch, text);
    x += EXPDAT().dfld(m);
  }
  // Closing can fail as well, so success is reported only after it.
  if (const int err = kernel::stream_close_status(kernel::kScratch); err != 0) return failed(err);
  kernel::report("  Spectrum" + fmt::I(m, 2) + " written to file '" + name + "'");
  return true;
}

}  // namespace

// Every file name is read and every spectrum to be written is checked before anything is
// written: a command that cannot be carried out whole writes nothing.
void WRITEC(std::string& line) {
  // Spectra nspc + 1 to last are the ones without data: with 2 data files and a series of 4, names
  // are needed for spectra 3 and 4. When every member has data the range is empty and no name is
  // expected.
  const int nspc = EXPDAT().nspc, last = std::min(PARCOM().nser, MXSPC);
  // One element more than MXSPC, so that names can be indexed by the spectrum number.
  std::string names[MXSPC + 1];
  std::string token;
  int lth;
  for (int m = nspc + 1; m <= last; ++m) {
    GETTKN(line, token, lth);
    if (lth == 0) {
      put_line(STDIO().luout, "*** Output filename required for spectrum" + fmt::I(m, 2) + " ***");
      return;
    }
    names[m] = token.substr(0, lth);
  }
  // Surplus names are reported one by one but do not stop the command.
  for (GETTKN(line, token, lth); lth > 0; GETTKN(line, token, lth))
    kernel::report("*** More file names than spectra without data: '" + token.substr(0, lth) +
                   "' not written ***");
  // The spectra with data are written by the wrspc hook, and only while spcwrt is 0. They are then
  // checked along with the others.
  const bool spc_due = EXPDAT().spcwrt == 0 && FIT_LINK().wrspc;
  for (int m = 1; spc_due && m <= nspc; ++m)
    if (!calculated(m)) return;
  for (int m = nspc + 1; m <= last; ++m)
    if (!calculated(m)) return;
  // Comes after both checks, and a failure here stops the command before any named file is
  // written.
  if (spc_due && !FIT_LINK().wrspc(true)) return;
  // Stops at the first file that fails; files finished before it stay.
  for (int m = nspc + 1; m <= last; ++m)
    if (!write_spectrum(m, names[m])) return;
}

}  // namespace interp
