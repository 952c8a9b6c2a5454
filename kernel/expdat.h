// The experimental-data record EXPDAT: up to four measured spectra stored back to back in one
// array of 2048 points, with their field grids, noise estimates, shifts and the per-spectrum
// parameters B0, PHASE, PSI, LB, RANGE, NFIELD and IDERIV.
//
// It is a plain record with no code, kept in the kernel so that the interpreter (parameter
// table, STATUS), the DATA command (data/), the fit and the statistics can all include it
// without a dependency cycle. Each session has its own (EXPDAT() below). The DATA command in
// data/ fills it; RESET empties it.
#pragma once
#include <string>

#include "kernel/active.h"
#include "kernel/array1.h"

namespace kernel {

constexpr int MXSPC = 4;     // spectra in the buffer (one per series member)
constexpr int MXDPT = 2048;  // stored points of all spectra together
constexpr int MXINP = 4096;  // raw points of one input file
constexpr int MXCOM = 16;    // comment lines kept from one input file
constexpr int MXSPL = 512;   // largest NSPLINE (and the room assumed for unsplined files)
constexpr int MNSPL = 4;     // smallest NSPLINE

struct ExpdatRecord {
  Array1<double, MXDPT> data;    // spectrum i is data(ixsp(i) .. ixsp(i)+npts(i)-1)
  Array1<double, MXINP> xw;      // work: field values of the file being read
  Array1<double, MXINP> yw;      // work: intensities of the file being read
  Array1<double, MXINP> sw;      // work: spline second derivatives
  Array1<double, MXSPC> rmsn;    // noise estimate (1.0 when the estimate is 0)
  Array1<double, MXSPC> fieldi;  // first field of the grid
  Array1<double, MXSPC> dfld;    // field step of the grid
  Array1<double, MXSPC> range;   // RANGE = (npts - 1) * dfld
  Array1<double, MXSPC> tshft;   // shift accumulated by earlier evaluations (field units)
  Array1<double, MXSPC> sb0;     // B0
  Array1<double, MXSPC> sphs;    // PHASE
  Array1<double, MXSPC> spsi;    // PSI
  Array1<double, MXSPC> slb;     // LB
  Array1<double, MXSPC> shft;    // shift found by the latest residual evaluation
  Array1<int, MXSPC> iform;      // 0 ASCII, 1 binary, 2 .DSC/.DTA pair, 3 .par/.spc pair
  Array1<int, MXSPC> ibase;      // end points used for the baseline fit (BCMODE)
  Array1<int, MXSPC> nft;        // transform length: smallest power of two >= npts, >= 2
  Array1<int, MXSPC> npts;       // number of points (NFIELD)
  Array1<int, MXSPC> ishft;      // 1 = may be shifted in field
  Array1<int, MXSPC> ideriv;     // derivative order (IDERIV): 0 absorption, else 1st derivative
  Array1<int, MXSPC> ixsp;       // index in data of the first point
  Array1<int, MXSPC> nrmlz;      // 1 = normalized
  int nspc = 0;                  // spectra loaded
  int nreserved = 0;             // reserved count: set to 0 at start-up, read by nobody
  int ndatot = 0;                // points stored in data
  int shfon = 0;                 // 1 when some loaded spectrum has shifting enabled
  // Identifier of each spectrum: the root of the name given to DATA (at most 29 characters;
  // stored without blank padding).
  Array1<std::string, MXSPC> dataid;
  // Plot label: the number right-aligned in 2 columns, ": ", the identifier up to its first
  // blank; at most 19 characters (the 20th of the classic label is its NUL).
  Array1<std::string, MXSPC> wndlbl;
  // DATA options: the settings the next DATA command starts from.
  int dform = 0;     // format: 0 ASCII, 1 binary
  int dbcmode = 0;   // BCMODE
  int dderiv = 1;    // DERIV
  int dnspline = 0;  // NSPLINE (not reset by RESET)
  int dshift = 1;    // SHIFT (1) / NOSHIFT (0)
  int dnorm = 0;     // NORM (1) / NONORM (0)
  // Further flags.
  int spcwrt = 0;  // 1 = the current calculated spectra have been written (.spc files)
  // Spectrometer settings of each spectrum (FREQ and MODAMP commands, or a spectrometer file):
  // microwave frequency in GHz (0: B0 is given directly) and peak-to-peak field-modulation
  // amplitude in gauss (0: the plain first derivative).
  Array1<double, MXSPC> sfreq;
  Array1<double, MXSPC> smod;
  int dunit = 0;  // DATA option: field unit of ASCII and GENPLOT files, 0 gauss, 1 mT
};
// The buffer of the active session (kernel/active.h).
inline ExpdatRecord& EXPDAT() { return Active<ExpdatRecord>::get(); }

// The start-up and RESET defaults of the buffer (called by KIVOINIT): empty buffer; for every
// spectrum fieldi, dfld, B0, PSI, tshft, shft = 0, iform, ibase, npts, ishft = 0, ideriv = 1,
// ixsp = 1, no FREQ and no MODAMP; DATA options ASCII, BCMODE 0, DERIV 1, SHIFT, NONORM, gauss.
// RANGE, PHASE, LB, nft, nrmlz and NSPLINE keep their values.
inline void EXPDAT_defaults() {
  ExpdatRecord& e = EXPDAT();
  e.nspc = 0;
  e.ndatot = 0;
  e.nreserved = 0;
  for (int i = 1; i <= MXSPC; ++i) {
    e.fieldi(i) = 0.0;
    e.dfld(i) = 0.0;
    e.sb0(i) = 0.0;
    e.spsi(i) = 0.0;
    e.tshft(i) = 0.0;
    e.shft(i) = 0.0;
    e.iform(i) = 0;
    e.ibase(i) = 0;
    e.npts(i) = 0;
    e.ishft(i) = 0;
    e.ideriv(i) = 1;
    e.ixsp(i) = 1;
    e.sfreq(i) = 0.0;
    e.smod(i) = 0.0;
  }
  e.dunit = 0;
  e.dform = 0;
  e.dbcmode = 0;
  e.dderiv = 1;
  e.dshift = 1;
  e.dnorm = 0;
}

// Resonance field in gauss of g0 at the microwave frequency ghz: B0 = h nu / (g0 muB), with
// h / muB = 714.47735 G/GHz (CODATA 2018). 0 when g0 is not positive.
constexpr double kGaussPerGHz = 714.477350580431;
inline double b0_of_frequency(double ghz, double g0) {
  return g0 > 0.0 ? kGaussPerGHz * ghz / g0 : 0.0;
}

// Smallest power of two that is at least 2 and not below n (the transform length).
inline int transform_length(int n) {
  int l = 2;
  while (l < n) l *= 2;
  return l;
}

}  // namespace kernel
