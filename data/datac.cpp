/*
 * Handles the DATA command: it reads one experimental spectrum from a file, conditions it and
 * appends it to the shared EXPDAT buffer. DATAC takes the file name from the command line, and
 * DATAF parses the options, picks the file format and reserves room. GETDAT then runs the
 * numerical chain in a fixed order: read, convert to gauss, fit the baseline and noise, spline or
 * copy, and normalize. DATAF saves the buffer state first and puts it back when a step fails, so a
 * refused file costs no spectra loaded earlier. The arrays are indexed from 1, and a spectrum
 * occupies a contiguous run of the data array starting at ixsp. The plot windows are opened only
 * when the last spectrum of the series has arrived.
 */
#include "data/datac.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "data/genplot.h"
#include "data/spectrometer.h"
#include "data/state.h"
#include "interp/commands.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/constants.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace data {

DatcomRecord& DATCOM() { return data_state().DATCOM; }
DataHooks& DATA_HOOKS() { return data_state().DATA_HOOKS; }

namespace {

using kernel::EXPDAT;
using kernel::View1;
namespace fmt = kernel::fmt;

using kernel::kZero;

// The keywords of DATA in the order they are tried; a token selects the first keyword it
// begins with (compared on at most 8 characters).
enum Keyword {
  // The enumerators index kKeywords, so both lists must keep the same order. The order also
  // settles abbreviations: N gives NSPLINE, NO gives NOSHIFT, NOR gives NORM and NON gives NONORM.
  kAscii,
  kBinary,
  kBcmode,
  kDeriv,
  kNspline,
  kNoshift,
  kShift,
  kNorm,
  kNonorm,
  kGauss,
  kMt,
  kNone
};
constexpr const char* kKeywords[] = {"ASCII", "BINARY", "BCMODE", "DERIV", "NSPLINE", "NOSHIFT",
                                     "SHIFT", "NORM",   "NONORM", "GAUSS", "MT"};

// The token may be any leading part of a keyword, in either case, but not longer than it: SH
// selects SHIFT while SHIFTED gives kNone. The caller must pass at least one character, since an
// empty token would match the first keyword.
Keyword match_keyword(std::string token, int lth) {
  interp::TOUPPR(token, lth);
  const std::string_view t = std::string_view(token).substr(0, std::min(lth, 8));
  for (int k = kAscii; k < kNone; ++k) {
    std::string_view kw = kKeywords[k];
    if (t.size() <= kw.size() && kw.substr(0, t.size()) == t) return static_cast<Keyword>(k);
  }
  return kNone;
}

// Keeps one level of undo as whole-record copies, so it must run before a command changes
// anything. The flag records whether a reset of loaded spectra is about to be announced, which
// remove_spectrum then has to take back on the console.
void save_state(bool announced) {
  DatacSaved& saved = data_state().datac_saved;
  saved.expdat = EXPDAT();
  saved.kivonam = interp::KIVONAM();
  saved.datcom = DATCOM();
  saved.announced = announced;
}

// Drops the spectrum being added: everything returns to the state before the command.
void remove_spectrum() {
  kernel::ExpdatRecord& e = EXPDAT();
  // The option settings survive the rollback: they are set aside, the whole record is overwritten,
  // and they are written back. A user who typed BINARY with a wrong file name therefore need not
  // type it again.
  const int dform = e.dform, dbcmode = e.dbcmode, dderiv = e.dderiv, dnspline = e.dnspline,
            dshift = e.dshift, dnorm = e.dnorm, dunit = e.dunit;
  const DatacSaved& saved = data_state().datac_saved;
  e = saved.expdat;
  e.dform = dform;
  e.dbcmode = dbcmode;
  e.dderiv = dderiv;
  e.dnspline = dnspline;
  e.dshift = dshift;
  e.dnorm = dnorm;
  e.dunit = dunit;
  interp::KIVONAM() = saved.kivonam;
  DATCOM() = saved.datcom;
  if (saved.announced && e.nspc > 0)
    kernel::put_line(kernel::kTermOut,
                     "*** Data buffer restored: its" + fmt::I(e.nspc, 2) + " spectra are kept ***");
}

// A typed name whose last component has an extension names the file itself.
bool has_extension(std::string_view name) {
  // The point must come after the last slash and have something behind it: a/b.dsc has an
  // extension, while run.1/b and b. have none.
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) &&
         dot + 1 < name.size();
}

}  // namespace

// Without a name the command only empties the buffer, by zeroing the two counters; the samples
// stay in the array until overwritten. With a name, the rest of the line is passed on as options,
// and the typed name serves as both file name and identifier.
void DATAC(std::string& line) {
  std::string token;
  int lth;
  interp::GETTKN(line, token, lth);
  if (lth == 0) {
    kernel::ExpdatRecord& e = EXPDAT();
    save_state(false);
    e.nspc = 0;
    e.ndatot = 0;
    kernel::put_line(kernel::kTermOut, "*** Data buffer has been reset *** ");
    return;
  }
  const std::string name = token.substr(0, static_cast<std::size_t>(lth));
  DATAF(name, name, line);
}

// Returns true once the spectrum is in the buffer and false after a rollback. Failures are
// reported here, so the caller needs no message of its own. The option settings live in EXPDAT and
// carry over to the next DATA command.
bool DATAF(const std::string& name, const std::string& id, std::string& line) {
  kernel::ExpdatRecord& e = EXPDAT();
  const int nser = interp::PARCOM().nser;
  std::string token;
  int lth;
  // The snapshot comes before the reset below, so that a failed file brings back a full series
  // that this command was about to replace.
  save_state(e.nspc >= nser && e.nspc > 0);
  if (e.nspc >= nser) {
    e.nspc = 0;
    e.ndatot = 0;
    kernel::put_line(kernel::kTermOut, "*** Data buffer has been reset *** ");
  }

  e.nspc += 1;
  const int i = e.nspc;
  // Several sites with several spectra switch normalization on. This precedes the option loop so
  // that NONORM on the same line still wins.
  if (interp::PARCOM().nsite > 1 && nser > 1) e.dnorm = 1;

  for (;;) {
    interp::GETTKN(line, token, lth);
    if (lth == 0) break;
    const std::string typed = token.substr(0, static_cast<std::size_t>(lth));
    Keyword k = match_keyword(token, lth);
    switch (k) {
      case kAscii:
        e.dform = 0;
        break;
      case kBinary:
        e.dform = 1;
        break;
      case kNoshift:
        e.dshift = 0;
        break;
      case kShift:
        e.dshift = 1;
        break;
      case kNorm:
        e.dnorm = 1;
        break;
      case kNonorm:
        e.dnorm = 0;
        break;
      case kGauss:
        e.dunit = 0;
        break;
      case kMt:
        e.dunit = 1;
        break;
      case kBcmode:
      case kDeriv:
      case kNspline: {
        std::string value;
        int vl;
        interp::GETTKN(line, value, vl);
        // A missing value can only mean the end of the line, and the command is abandoned. A value
        // that is present but not an integer is merely reported below: the option keeps its former
        // setting and parsing goes on.
        if (vl == 0) {
          kernel::report(std::string("*** No value given for '") + kKeywords[k] + "' ***");
          remove_spectrum();
          return false;
        }
        int iv;
        if (!interp::ITOKEN(value, vl, iv)) {
          kernel::report("*** Integer value expected: '" + value.substr(0, vl) + "' ***");
          break;
        }
        (k == kBcmode ? e.dbcmode : k == kDeriv ? e.dderiv : e.dnspline) = iv;
        break;
      }
      case kNone:
        kernel::report("*** Unrecognized DATA keyword: '" + typed + "' ***");
        break;
    }
  }

  // The options in force are copied into the spectrum's own slots, so later DATA commands can
  // change them without touching this spectrum.
  e.ishft(i) = e.dshift;
  e.iform(i) = e.dform;
  e.ibase(i) = e.dbcmode;
  e.ideriv(i) = e.dderiv;
  e.nrmlz(i) = e.dnorm;

  // The identifier is the root of the typed name (the part before its first point).
  std::string root = id;
  // A name that leaves no root, so that IROOT returns less than 1, still needs an identifier for
  // the label and the name record.
  if (interp::IROOT(root) < 1) root = "noname";
  e.dataid(i) = std::string(interp::word(root));
  interp::SETDAT(e.dataid(i));
  // A bare name takes the .dat extension; a name with an extension opens exactly that file.
  const std::string fname =
      has_extension(name)
          ? name
          : interp::KIVONAM().dtname.substr(0, static_cast<std::size_t>(std::clamp(
                                                   interp::KIVONAM().lthdat, 0, interp::kNameLen)));
  // A recognized spectrometer file overrides ASCII or BINARY for this spectrum only; dform keeps
  // the typed choice for the next one.
  if (const int f = spectrometer_format(fname); f >= 0) e.iform(i) = f;

  // Zero means no splining and is left alone. Any other count, negative ones included, is brought
  // into MNSPL to MXSPL, and the corrected value stays in force for later commands.
  if (e.dnspline != 0 && (e.dnspline < kernel::MNSPL || e.dnspline > kernel::MXSPL)) {
    e.dnspline = std::clamp(e.dnspline, kernel::MNSPL, kernel::MXSPL);
    kernel::report("*** Number of splined points reset to " + fmt::I(e.dnspline, 4) + " ***");
  }
  e.npts(i) = e.dnspline;

  const std::string too_many =
      "*** Maximum number of data points (" + fmt::I(kernel::MXDPT, 4) + ") exceeded ***";
  const int first = e.ndatot + 1;
  // The number of raw points is unknown before the file is read, so an unsplined spectrum must
  // find MXSPL places free. A file that turns out longer than the remaining space is caught by
  // GETDAT, which returns 2.
  const int need = e.dnspline > 0 ? e.dnspline : kernel::MXSPL;
  if (e.ndatot + need > kernel::MXDPT) {
    kernel::put_line(kernel::kTermOut, too_many);
    remove_spectrum();
    return false;
  }

  int nbase = e.ibase(i);
  int npts = e.npts(i);
  // The view covers just the free tail of the data array, so its size is the limit GETDAT checks
  // against and earlier spectra cannot be overwritten.
  View1<double> spec(e.data.data() + e.ndatot, kernel::MXDPT - e.ndatot);
  SpecHeader header;
  // The header carries information both ways: on entry the typed unit as gauss per file unit (1 mT
  // is 10 G), on return what the file itself stated.
  header.gauss = e.dunit == 1 ? 10.0 : 1.0;
  int status =
      GETDAT(fname, e.iform(i), nbase, npts, e.ideriv(i), e.nrmlz(i), kernel::STDIO().luout,
             View1<std::string>(DATCOM().comment.data(), kernel::MXCOM), DATCOM().ncom, spec,
             e.fieldi(i), e.dfld(i), e.rmsn(i), View1<double>(e.xw.data(), kernel::MXINP),
             View1<double>(e.yw.data(), kernel::MXINP), View1<double>(e.sw.data(), kernel::MXINP),
             &header);
  if (status == 2) {
    kernel::put_line(kernel::kTermOut, too_many);
    remove_spectrum();
    return false;
  }
  if (status != 0) {
    kernel::put_line(kernel::kTermOut, "");
    kernel::put_line(
        kernel::kTermOut,
        std::string(13, ' ') + "*** Error opening or reading datafile '" + fname + "' ***");
    kernel::put_line(kernel::kTermOut, "");
    remove_spectrum();
    return false;
  }

  // GETDAT returns the values actually used: the block length of the baseline fit and the number
  // of stored points, which for unsplined data is known only now.
  e.ibase(i) = nbase;
  e.npts(i) = npts;
  e.nft(i) = kernel::transform_length(npts);
  e.tshft(i) = 0.0;
  e.shft(i) = 0.0;
  e.ixsp(i) = first;
  e.range(i) = (npts - 1) * e.dfld(i);
  // The flag is only raised here: a spectrum loaded with NOSHIFT does not switch shifting off for
  // the others.
  if (e.ishft(i) != 0) e.shfon = 1;
  std::string label = fmt::I(i, 2) + ": " + std::string(interp::word(e.dataid(i)));
  e.wndlbl(i) = label.substr(0, 19);
  // End blocks that lie exactly on a line give zero noise; the replacement by 1 keeps the stored
  // value positive.
  if (e.rmsn(i) <= kZero) e.rmsn(i) = 1.0;
  // The counter moves only after the read has succeeded, and by the returned point count rather
  // than the reserved one.
  e.ndatot += npts;
  // The spectrometer's settings: B0 follows the file's frequency, the calculated derivative
  // takes the file's modulation.
  if (header.freq > 0.0) {
    e.sfreq(i) = header.freq;
    kernel::put_line(kernel::STDIO().luout, "  B0 follows the file's frequency (FREQ 0 " +
                                                fmt::I(i, 1) + " returns to the B0 given)");
    apply_frequency(i);
  }
  if (header.modamp > 0.0) {
    e.smod(i) = header.modamp;
    kernel::put_line(kernel::STDIO().luout,
                     "  MODAMP(" + fmt::I(i, 1) + ") =" + fmt::F(e.smod(i), 8, 3) +
                         " G taken from the file (MODAMP 0 " + fmt::I(i, 1) + " for none)");
  }
  // Only the spectrometer formats are expected to carry these settings. When such a file lacks
  // one, a value set earlier for this spectrum number remains in effect, and the user is told so.
  if (e.iform(i) == kFormDsc || e.iform(i) == kFormPar) {
    if (header.freq <= 0.0 && e.sfreq(i) > 0.0)
      kernel::put_line(kernel::STDIO().luout, "  No frequency in the file: FREQ(" + fmt::I(i, 1) +
                                                  ") stays" + fmt::F(e.sfreq(i), 11, 6) + " GHz");
    if (header.modamp <= 0.0 && e.smod(i) > 0.0)
      kernel::put_line(kernel::STDIO().luout, "  No modulation amplitude in the file: MODAMP(" +
                                                  fmt::I(i, 1) + ") stays" +
                                                  fmt::F(e.smod(i), 8, 3) + " G");
  }
  check_units(i);

  // Nothing is plotted while the series is incomplete. After the last spectrum the windows are set
  // up once, and then each spectrum goes through the optional hook before its plot call.
  if (e.nspc == nser) {
    double a = e.nspc, b = 0.0, c = 20.0;
    interp::GETWNDWS(a, b, c);
    for (int k = 1; k <= e.nspc; ++k) {
      if (DATA_HOOKS().series_loaded) DATA_HOOKS().series_loaded(k);
      double d1 = e.data(e.ixsp(k)), d2 = d1, f = e.fieldi(k), s = e.dfld(k), n = e.npts(k), kk = k;
      interp::FSTPLT(d1, d2, f, s, n, kk);
    }
  }
  return true;
}

// Returns 0 on success, 1 when the file cannot be read or has fewer than two points, and 2 when
// the result does not fit into spec. On entry nbase and nspl are requests, on return the values
// used. The raw points stay in xw and yw, with yw baseline-corrected if that was asked for; sw
// receives spline curvatures.
int GETDAT(std::string_view fname, int iform, int& nbase, int& nspl, int ideriv, int inorm, int lu,
           View1<std::string> comments, int& ncom, View1<double> spec, double& fieldi, double& dfld,
           double& noise, View1<double> xw, View1<double> yw, View1<double> sw,
           SpecHeader* header) {
  kernel::put_line(lu, "");
  kernel::put_line(lu, "");
  kernel::put_line(lu, "Opening file " + interp::pad(fname, interp::kNameLen));
  kernel::put_line(lu, "");

  const int limit =
      static_cast<int>(std::min({xw.size(), yw.size(), sw.size(), long{kernel::MXINP}}));
  int nraw = 0;
  ncom = 0;
  SpecHeader read;
  // Taken before header is overwritten further down. Without a header the field is assumed to be
  // in gauss.
  const double typed_gauss = header ? header->gauss : 1.0;
  int rc;
  const char* format;
  switch (iform) {
    case 1:
      rc = GETBIN(fname, xw, yw, nraw, comments, ncom, limit);
      format = " raw data points read in PC-GENPLOT binary format";
      break;
    case kFormDsc:
      rc = GETDSC(fname, xw, yw, nraw, read, limit, lu);
      format = " raw data points read in BES3T (.DSC/.DTA) format";
      break;
    case kFormPar:
      rc = GETPAR(fname, xw, yw, nraw, read, limit, lu);
      format = " raw data points read in ESP (.par/.spc) format";
      break;
    default:
      rc =
          GETASC(fname, xw, yw, nraw, comments, ncom, static_cast<int>(comments.size()), limit, lu);
      format = " raw data points read in ASCII format";
      break;
  }
  if (rc != 0) return 1;
  // Text and binary files state no unit, so the typed one applies: with MT a field of 340 becomes
  // 3400 G. Spectrometer files keep the factor their reader found.
  if (iform != kFormDsc && iform != kFormPar) {
    read.gauss = typed_gauss;
    read.unit = typed_gauss == 10.0 ? "mT" : "G";
  }
  if (header) *header = read;
  ncom = std::clamp(ncom, 0, static_cast<int>(comments.size()));
  // A reader may count points it had no room to store. The surplus is reported, and the count is
  // then cut back to what the arrays really hold.
  if (nraw > limit) {
    kernel::put_line(lu, " *** Maximum of " + fmt::I(limit, 5) + " input pts reached: remaining" +
                             fmt::I(nraw - limit, 5) + " pts ignored ***");
    nraw = limit;
  }
  kernel::put_line(lu, fmt::I(nraw, 6) + format);
  // A field step needs two points.
  if (nraw < 2) return 1;
  // The conversion must come before the end fields are taken, because the range check, baseline
  // slope and field step all build on them.
  if (read.gauss != 1.0) {
    for (int k = 1; k <= nraw; ++k) xw(k) *= read.gauss;
    kernel::put_line(lu, "    Field axis converted from " + read.unit + " to G");
  }
  const double x1 = xw(1), xn = xw(nraw);
  kernel::put_line(lu, "    Field range:" + fmt::F(x1, 10, 2) + " to " + fmt::F(xn, 10, 2));
  if (read.freq > 0.0)
    kernel::put_line(lu, "    Microwave frequency:" + fmt::F(read.freq, 11, 6) + " GHz");
  if (read.modamp > 0.0)
    kernel::put_line(lu, "    Modulation amplitude:" + fmt::F(read.modamp, 8, 3) + " G");
  if (iform != 1) kernel::put_line(lu, "");
  // A range is questionable when it does not ascend or is wider than its own midpoint: 3300 to
  // 3500 G passes (200 against 3400), 0 to 100 G does not (100 against 50). This is only a warning
  // and processing goes on.
  if (x1 >= xn || std::fabs(xn - x1) > (x1 + xn) / 2) {
    kernel::put_line(lu, " *** Questionable field range ***");
  }

  noise = 0.0;
  double intercept, slope;
  const int requested = nbase;
  int used = requested;
  // The fit is made even when no baseline correction was requested, because it also yields the
  // noise; LINEBC changes yw only for a positive count.
  LINEBC(xw, yw, nraw, used, intercept, slope, noise);
  if (requested != 0) {
    if (requested > 0) nbase = used;
    kernel::put_line(lu, "  Data baseline-corrected using linear fit to " + fmt::I(used, 3) +
                             " points at each end");
    kernel::put_line(lu, "  Intercept=" + fmt::G(intercept, 14, 7) +
                             "  Slope=" + fmt::G(slope, 14, 7) + " Noise: " + fmt::G(noise, 14, 7));
  } else {
    kernel::put_line(lu, "  Spectral noise: " + fmt::G(noise, 14, 7));
  }

  if (nspl > 0) {
    if (nspl > spec.size()) return 2;
    fieldi = x1;
    // The grid includes both ends: 201 points from 3300 to 3500 G give a step of 1 G. NCSPLN must
    // fill sw before SPLNAY reads it.
    dfld = (xn - x1) / (nspl - 1);
    NCSPLN(xw, yw, nraw, sw);
    SPLNAY(xw, yw, sw, nraw, fieldi, dfld, spec, nspl);
    kernel::put_line(lu, "  Data splined to " + fmt::I(nspl, 4) + " points");
  } else {
    if (nraw > spec.size()) {
      // The required size goes back to the caller even though nothing was stored.
      nspl = nraw;
      return 2;
    }
    for (int k = 1; k <= nraw; ++k) spec(k) = yw(k);
    nspl = nraw;
    fieldi = x1;
    // A stored spectrum is described by its first field and one step only, so unsplined points are
    // treated as evenly spaced between the end fields.
    dfld = (xn - x1) / (nraw - 1);
    kernel::put_line(lu, "  Input data not splined");
  }

  // Normalization comes last because it integrates the points as stored, with their final step.
  if (inorm != 0) {
    double integral;
    NORMLZ(spec, nspl, dfld, ideriv, lu, integral);
    // The noise is a width: it scales with the magnitude of the integral.
    if (integral != 0.0) noise /= std::fabs(integral);
  }
  return 0;
}

namespace {
// Columns written by other programs often carry explicit plus signs (1.5E+03, +0.25) that the
// command-line number reader refuses; they are dropped before the conversion so that such a
// file is read instead of rejected.
bool column_value(const std::string& token, int lth, double& value) {
  std::string t;
  for (int i = 0; i < lth && i < static_cast<int>(token.size()); ++i) {
    const char c = token[i];
    // A plus is dropped only at the start or right after an exponent letter, so +1.5E+03 becomes
    // 1.5E03. In 1+2 it stays, and FTOKEN decides about the token.
    const bool sign_place = i == 0 || std::strchr("eEdD", token[i - 1]) != nullptr;
    if (c == '+' && sign_place) continue;
    t.push_back(c);
  }
  return interp::FTOKEN(t, static_cast<int>(t.size()), value);
}
}  // namespace

namespace {
std::string rtrim(const std::string& s) {
  const std::size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}
}  // namespace

// Reads the first two columns as field and intensity and ignores further ones. Returns 0 if at
// least one point was found, otherwise 1 with n at zero. On success n counts the points in the
// file and may exceed the number stored. A negative lu silences the messages.
int GETASC(std::string_view fname, View1<double> x, View1<double> y, int& n,
           View1<std::string> comments, int& ncom, int mxcom, int nmax, int lu) {
  n = 0;
  ncom = 0;
  const int in = kernel::kScratch;
  const std::string name(fname);
  if (const int err = kernel::stream_open_read(in, name); err != 0) {
    if (lu >= 0)
      kernel::put_line(lu, " *** Cannot open '" + name + "': " + std::strerror(err) + " ***");
    return 1;
  }
  const long store = std::min<long>({nmax, x.size(), y.size()});
  const int keep = std::min<int>(mxcom, static_cast<int>(comments.size()));
  std::string raw, token;
  int lth;
  bool ok = true;
  int lineno = 0;
  while (kernel::get_line(in, raw)) {
    ++lineno;
    std::string line = interp::make_line(raw);
    // The first character and the full text are saved here because GETTKN takes tokens off the
    // line, while comments and error messages need it whole.
    const char c0 = line[0];
    const std::string text = line;
    interp::GETTKN(line, token, lth);
    if (lth == 0) continue;  // a line of separators only carries no point
    double field, value;
    // A line that does not begin with a number is a comment (column titles, "#", "%", "/*").
    if (c0 == '!' || c0 == 'c' || c0 == 'C' || !column_value(token, lth, field)) {
      // Comments beyond the available places are dropped without a message; the points after them
      // are still read.
      if (ncom < keep) comments(++ncom) = text;
      continue;
    }
    interp::GETTKN(line, token, lth);
    if (lth == 0 || !column_value(token, lth, value)) {
      if (lu >= 0)
        kernel::put_line(lu, " *** " + name + " line" + fmt::I(lineno, 6) + ": '" + rtrim(text) +
                                 "' has no intensity after the field ***");
      // A field without a readable intensity rejects the whole file rather than leaving a gap in
      // the spectrum. The loop is left with break so that the stream is still closed.
      ok = false;
      break;
    }
    // Counting continues when the arrays are full, which lets GETDAT say how many points were
    // ignored.
    if (n < store) {
      x(n + 1) = field;
      y(n + 1) = value;
    }
    ++n;
  }
  kernel::stream_close(in);
  if (ok && n == 0 && lu >= 0)
    kernel::put_line(lu, " *** " + name + ": no line begins with a field and an intensity ***");
  if (!ok || n == 0) {
    n = 0;
    return 1;
  }
  return 0;
}

// Fits one straight line through the first and last blocks of the spectrum, estimates the noise
// from them, and subtracts the line if nbase was positive. On return nbase is the block length
// used.
void LINEBC(View1<double> x, View1<double> y, int n, int& nbase, double& intercept, double& slope,
            double& noise) {
  // A block takes at most a third of the points: 50 requested of 100 become 33. Without a usable
  // request it takes a twentieth but at least 10, so 1000 points give 50 and 100 give 10.
  int m = std::min(nbase, n / 3);
  if (m <= 0) m = std::max(n / 20, 10);
  m = std::min(m, n);  // short files: the end blocks overlap but stay inside the data
  intercept = slope = noise = 0.0;
  if (m <= 0) {
    nbase = 0;
    return;
  }
  // Ordinary least squares over the 2m end points, taken in mirrored pairs; the middle of the
  // spectrum, where the signal is expected, does not enter the fit.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int k = 1; k <= m; ++k) {
    for (int j : {k, n + 1 - k}) {
      sx += x(j);
      sy += y(j);
      sxx += x(j) * x(j);
      sxy += x(j) * y(j);
    }
  }
  const double w = 2.0 * m;
  const double d = w * sxx - sx * sx;
  if (d != 0.0) {
    intercept = (sy * sxx - sx * sxy) / d;
    slope = (w * sxy - sx * sy) / d;
  } else {
    intercept = sy / w;  // all end fields equal: a flat line through the mean
  }
  double s = 0;
  for (int k = 1; k <= m; ++k) {
    // Each residual belongs to a mirrored pair of points. For independent noise a pair sum has
    // twice the variance of one point, so the m squares are divided by about 2m, not m. With m at
    // least 1 the divisor is at least 1.
    double r = y(k) + y(n + 1 - k) - 2 * intercept - (x(k) + x(n + 1 - k)) * slope;
    s += r * r;
  }
  noise = std::sqrt(s / (w - 1));
  // Here nbase still holds the request, so it may be overwritten only afterwards. The noise has to
  // be computed first too, since it compares the uncorrected points with the line.
  if (nbase > 0)
    for (int k = 1; k <= n; ++k) y(k) -= intercept + slope * x(k);
  nbase = m;
}

// Computes the second derivatives of a natural cubic spline, zero at both ends, by solving a
// tridiagonal system in two passes. The work array is shared and holds MXINP values, so n must not
// exceed that. For x = 1, 2, 3 and y = 0, 1, 0 the middle value is -3.
void NCSPLN(View1<double> x, View1<double> y, int n, View1<double> y2) {
  if (n < 1) return;
  View1<double> u(data_state().splwrk.data(), kernel::MXINP);
  y2(1) = 0.0;
  u(1) = 0.0;
  for (int k = 2; k <= n - 1; ++k) {
    const double h0 = x(k) - x(k - 1), h1 = x(k + 1) - x(k), h2 = x(k + 1) - x(k - 1);
    if (h0 == 0.0 || h1 == 0.0 || h2 == 0.0) {
      // Repeated abscissae: no curvature from this point (SPLNAY reports the bad input).
      y2(k) = 0.0;
      u(k) = 0.0;
      continue;
    }
    const double sig = h0 / h2;
    const double p = sig * y2(k - 1) + 2.0;
    // During the forward pass y2 holds the elimination factors, not yet derivatives; u holds the
    // reduced right-hand side.
    y2(k) = (sig - 1.0) / p;
    u(k) = (6.0 * ((y(k + 1) - y(k)) / h1 - (y(k) - y(k - 1)) / h0) / h2 - sig * u(k - 1)) / p;
  }
  y2(n) = 0.0;
  // Back substitution turns the factors into second derivatives. It must run downwards, as each
  // value needs the finished one above it.
  for (int k = n - 1; k >= 1; --k) y2(k) = y2(k) * y2(k + 1) + u(k);
}

// Evaluates the spline on m evenly spaced fields. The abscissae and the grid must ascend, because
// the interval index only moves forward; that makes one sweep enough for the whole grid.
void SPLNAY(View1<double> xa, View1<double> ya, View1<double> y2a, int n, double x1, double step,
            View1<double> y, int m) {
  if (n < 2 || m < 1) return;
  // The end of the grid is computed from the same numbers as the step; allow it to exceed the
  // last abscissa by rounding.
  const double slack = 1e-12 * (std::fabs(xa(n)) + std::fabs(xa(1)));
  if (x1 < xa(1) - slack || x1 + (m - 1) * step > xa(n) + slack)
    kernel::pause("SPLNAY: Bad interpolated X range.");
  int lo = 1;
  double x = x1;
  for (int k = 1; k <= m; ++k) {
    // Stopping at n - 1 keeps the upper neighbour inside the array, so a last grid point just past
    // the final abscissa by rounding uses the last interval.
    if (k > 1) x += step;
    while (lo < n - 1 && x > xa(lo + 1)) ++lo;
    const int hi = lo + 1;
    const double h = xa(hi) - xa(lo);
    if (h == 0.0) {
      kernel::pause("SPLNAY: Bad XA input.");
      y(k) = ya(lo);
      continue;
    }
    // The weights a and b add up to 1, and at a tabulated field the cubic terms vanish, giving the
    // tabulated value. With the points 0, 1, 0 at 1, 2, 3, x = 1.5 gives 0.5 from the line plus
    // 0.1875 from the curvature, 0.6875.
    const double a = (xa(hi) - x) / h, b = (x - xa(lo)) / h;
    y(k) = a * ya(lo) + b * ya(hi) +
           ((a * a * a - a) * y2a(lo) + (b * b * b - b) * y2a(hi)) * (h * h) / 6.0;
  }
}

// Divides the data by their integral: a double integral for derivative spectra, a single one
// otherwise. The integral is returned so that the caller can scale the noise alike.
void NORMLZ(View1<double> y, int n, double step, int ideriv, int lu, double& integral) {
  integral = 0.0;
  if (n < 1) return;
  double sum = 0;
  for (int k = 1; k <= n; ++k) sum += y(k);
  if (ideriv != 0) {
    // Any constant offset would grow into a ramp in the first integration and dominate the second,
    // so the mean is removed beforehand.
    const double mean = (sum - (y(1) + y(n)) / 2) / n;
    for (int k = 1; k <= n; ++k) y(k) -= mean;
    kernel::put_line(
        lu, "  Baseline adjusted by subtracting " + fmt::G(mean, 14, 7) + " before normalization");
    double s = 0, ss = 0;
    for (int k = 1; k <= n; ++k) {
      s += y(k);
      ss += s;
    }
    // The running sum s is the first integral and ss adds up its values; half of the first and
    // last running sums is taken off, as the trapezoidal rule requires. For 0, 1, 0, -1, 0 with
    // step 1 the running sums are 0, 1, 1, 0, 0 and the integral is 2.
    integral = step * step * (ss - (s + y(1)) / 2);
  } else {
    integral = step * (sum - (y(1) + y(n)) / 2);
  }
  kernel::put_line(lu, "  Data normalized: integral = " + fmt::G(integral, 14, 7));
  // With a zero integral the data stay unscaled, though a derivative spectrum has already lost its
  // mean. A negative integral reverses the sign of the data.
  if (integral != 0.0)
    for (int k = 1; k <= n; ++k) y(k) /= integral;
}

}  // namespace data
