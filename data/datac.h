// The DATA command and the routines that read and condition one experimental spectrum:
// the ASCII reader, the baseline fit with its noise estimate, the natural cubic spline onto
// an equally spaced field grid and the normalisation. Loaded spectra go into the buffer
// kernel::EXPDAT (kernel/expdat.h), which the parameter table, the fit and the statistics
// read; the buffer record lives in the kernel so that the interpreter can reach it too.
#pragma once
#include <string>
#include <string_view>

#include "data/spectrometer.h"
#include "kernel/array1.h"
#include "kernel/expdat.h"

namespace data {

// Comment lines kept from the last file read (not used further).
struct DatcomRecord {
  kernel::Array1<std::string, kernel::MXCOM> comment;
  int ncom = 0;
};
DatcomRecord& DATCOM();  // of the active session (data/state.h)

// Hook called once per loaded spectrum k = 1..nspc when the last spectrum of the series has
// been read: the fitting subsystem sets the scale factor of site 1 for k to 1.0 and copies
// the spectrum into its residual vector at the same rows. Left empty when no fit is linked.
struct DataHooks {
  void (*series_loaded)(int k) = nullptr;
};
DataHooks& DATA_HOOKS();

// DATA [name [keyword [value]] ...]: reads one spectrum into the buffer (see the keywords
// ASCII, BINARY, BCMODE n, DERIV n, NSPLINE n, NOSHIFT, SHIFT, NORM, NONORM).
void DATAC(std::string& line);
// DATA of the file `name` (of any length) with the keywords of line; the identifier of the
// spectrum is the root of id (DATAC passes the typed name as both). False, after the message,
// when the spectrum could not be loaded (the buffer is then as it was).
bool DATAF(const std::string& name, const std::string& id, std::string& line);

// FREQ [f [i]]: microwave frequency f in GHz of spectrum i (no i or 0: all spectra), from
// which B0 is derived; f = 0 returns to the B0 given. Alone: lists the settings.
void FREQC(std::string& line);
// MODAMP [a [i]]: peak-to-peak field-modulation amplitude a in gauss of spectrum i (no i or
// 0: all spectra); 0 is the plain first derivative. Alone: lists the settings.
void MODAMPC(std::string& line);

// B0(i) from FREQ(i) and the g tensor of site 1, with its message (nothing when FREQ(i) is 0).
void apply_frequency(int i);
// Warns when the field axis of loaded spectrum i does not contain B0(i), or lies a factor of
// about ten from it (a field in mT read as gauss, or the reverse).
void check_units(int i);

// Reads and conditions one spectrum from file fname (format 0 ASCII, 1 GENPLOT binary,
// kFormDsc or kFormPar a spectrometer pair).
// nbase: end points requested for the baseline fit (0 = no correction); on return, when it
// was positive, the number used. nspl: NSPLINE (0 = store the raw points); on return the
// number of points stored in spec. Messages go to stream lu. Returns 0 on success, 1 when
// the file cannot be opened or read or holds fewer than two points, 2 when the unsplined
// points do not fit in spec (nspl then holds their count). header, when given: on entry its
// gauss is the unit factor of an ASCII or GENPLOT field axis (10 for mT); on return it holds
// the unit, frequency and modulation amplitude the file gave (the field axis is in gauss).
[[nodiscard]] int GETDAT(std::string_view fname, int iform, int& nbase, int& nspl, int ideriv,
                         int inorm, int lu, kernel::View1<std::string> comments, int& ncom,
                         kernel::View1<double> spec, double& fieldi, double& dfld, double& noise,
                         kernel::View1<double> xw, kernel::View1<double> yw,
                         kernel::View1<double> sw, SpecHeader* header = nullptr);

// ASCII reader: field/intensity pairs, one per line; lines beginning with "!", "c" or "C",
// and lines whose first token is not a number, are comments (the first mxcom kept); lines
// without any token are skipped. Points beyond nmax are counted in n but not stored. Returns
// 0 when at least one point was read, 1 when the file cannot be opened, a line beginning
// with a number has no second number, or it holds no point; with lu >= 0 the reason, naming
// the file (and the line), is written to stream lu.
[[nodiscard]] int GETASC(std::string_view fname, kernel::View1<double> x, kernel::View1<double> y,
                         int& n, kernel::View1<std::string> comments, int& ncom, int mxcom,
                         int nmax, int lu = -1);

// Straight line through the first and last m end points, m = min(nbase, n/3) or, when that
// is not positive, max(n/20, 10) (never more than n); the noise estimate from the paired end
// points; with nbase > 0 the line is subtracted from y. nbase returns m.
void LINEBC(kernel::View1<double> x, kernel::View1<double> y, int n, int& nbase, double& intercept,
            double& slope, double& noise);

// Second derivatives y2 of the natural cubic spline through (x, y), n points.
void NCSPLN(kernel::View1<double> x, kernel::View1<double> y, int n, kernel::View1<double> y2);

// Spline values y(1..m) at x1, x1 + step, ... (accumulated); abscissae must increase.
void SPLNAY(kernel::View1<double> xa, kernel::View1<double> ya, kernel::View1<double> y2a, int n,
            double x1, double step, kernel::View1<double> y, int m);

// Normalises y(1..n) to unit integral (absorption) or unit double integral (derivative,
// after removing its mean); writes its messages to stream lu and returns the integral.
void NORMLZ(kernel::View1<double> y, int n, double step, int ideriv, int lu, double& integral);

}  // namespace data
