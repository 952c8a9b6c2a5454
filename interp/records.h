// The interpreter's records: the stream record STDIO (kept in the kernel, re-exported here),
// and, of the active session (interp/state.h), the command-file stack FILCOM, the current file
// names KIVONAM, the parameter block PARCOM with the variable-parameter list and the FIT and
// SEARCH settings; and the constant
// name tables of KIVOTXT that belong to the interpreter (parameter names, alias names, form
// and model names). The calculation message tables eprerr and minerr live in the kernel
// (kernel/kivotxt.h) because the parameter check writes them.
#pragma once
#include <string>
#include <string_view>

#include "kernel/array1.h"
#include "kernel/kivotxt.h"
#include "kernel/stdio.h"

namespace interp {

using kernel::Array1;
using kernel::Array2;
using kernel::KIVOTXT;
using kernel::STDIO;
using kernel::StdioRecord;

constexpr int MXSITE = 3;   // sites
constexpr int MXSPC = 4;    // spectra of a series
constexpr int NFPRM = 54;   // floating parameters of a site
constexpr int NIPRM = 29;   // integer parameters of a site
constexpr int MXVAR = 10;   // variable parameters
constexpr int MXJCOL = 13;  // Jacobian columns: variables plus site scale columns
constexpr int MXFILE = 4;   // nested command files

constexpr int kLineLen = 80;   // command line, blank padded
constexpr int kTokenLen = 30;  // token, blank padded
constexpr int kNameLen = 30;   // file names of KIVONAM
constexpr int kTagLen = 9;     // labels of the variables

// Command-file stack: command file d is read from stream d + 8.
struct FilcomRecord {
  int nfiles = 0;                     // open command files, 0..4
  Array1<std::string, MXFILE> files;  // name at each depth (30 characters, blank padded)
};
FilcomRecord& FILCOM();  // of the active session (interp/state.h)

// Current file names formed from typed names (SETFIL, SETDAT). Names are 30 characters,
// blank padded, and are used with their first lthfil or lthdat characters.
struct KivonamRecord {
  int lthfil = 0;                                   // root length of the last log name + 4
  int lthdat = 0;                                   // root length of the last data name + 4
  std::string lgname = std::string(kNameLen, ' ');  // root + ".log"
  std::string trname = std::string(kNameLen, ' ');  // root + ".trc" (FIT trace)
  std::string dtname = std::string(kNameLen, ' ');  // root + ".dat" (DATA)
  std::string spname = std::string(kNameLen, ' ');  // root + ".spc" (calculated spectrum)
};
KivonamRecord& KIVONAM();

// The parameter block: values of every site, the variable-parameter list and the FIT and
// SEARCH settings. Per-spectrum parameters (B0, PHASE, PSI, LB, RANGE, NFIELD, IDERIV) are
// kept in kernel::EXPDAT; fparm/iparm hold only copies of them refreshed before a calculation.
struct ParcomRecord {
  Array2<double, NFPRM, MXSITE> fparm;  // fparm(k, s): floating parameter k of site s
  Array1<double, MXVAR> prmax;          // MAXIMUM of each variable (held by FIT)
  Array1<double, MXVAR> prmin;          // MINIMUM of each variable (held by FIT)
  Array1<double, MXVAR> prscl;          // SCALE of each variable
  Array1<double, MXVAR> xfdstp;         // absolute finite-difference step of each variable
  Array1<double, MXJCOL> sigprm;        // uncertainty of each Jacobian column
  Array1<double, MXSPC> serval;         // series parameter value of each spectrum
  double ctol = 0.001;                  // FIT CTOL: tolerance of the shift and scale fits
  double sxtol = 0.01;                  // SEARCH XTOL
  double sftol = 0.1;                   // SEARCH FTOL
  double sstep = 0.05;                  // SEARCH STEP
  double sbound = 5.0;                  // SEARCH BOUND
  double srange = 0.5;                  // shift range (fraction), FIT and SEARCH
  Array2<int, NIPRM, MXSITE> iparm;     // iparm(k, s): integer parameter k of site s
  // ixx(k, s): position in the variable list of parameter k of site s (0 = fixed). The
  // second index runs to MXSPC so that the per-spectrum variables PHASE, PSI and LB of
  // spectrum 4 have their entry too.
  Array2<int, NFPRM, MXSPC> ixx;
  Array1<int, MXVAR> ibnd;         // bound flags: 1 minimum, 2 maximum, 3 both
  Array1<int, MXVAR> ixpr;         // parameter number of each variable
  Array1<int, MXVAR> ixst;         // site (or spectrum) of each variable, 0 = global
  int iser = 0;                    // code of the series parameter, 0 = none
  int nser = 1;                    // series spectra
  int nsite = 1;                   // sites
  int nprm = 0;                    // variables, 0..10
  int njcol = 0;                   // Jacobian columns
  int nshift = 8;                  // FIT SHIFT: iterations 1..nshift, 0 always, -1 never
  int noneg = 1;                   // FIT NONEG (1) / NEG (0)
  int tdgflg = 0;                  // FIT TRIDIAG
  int itrflg = 0;                  // FIT ITERATES
  int jacflg = 0;                  // FIT JACOBI
  int isparm = 0;                  // SEARCH: code of the parameter searched
  int isrsit = 0;                  // SEARCH: its site
  int smxfun = 100;                // SEARCH MAXFUN
  int wrtflg = 0;                  // FIT WRITE
  Array1<std::string, MXVAR> tag;  // label of each variable (9 characters, padded)
  // Value of each variable when it was added by VARY (the fit packs its own vector).
  Array1<double, MXVAR> xvar;
};
ParcomRecord& PARCOM();

// ---- Constant name tables (KIVOTXT). Entries are blank padded to their width.
// parnam(k), k = 1..54: floating parameter names (6 characters; 53 and 54 blank).
std::string_view parnam(int k);
// iprnam(k), k = 1..29: integer parameter names (6 characters; 21..26, 28, 29 blank; 27 is
// IORT, the rule of the MOMD sum over director orientations).
std::string_view iprnam(int k);
// alias1(i), alias2(i), i = 1..15: spherical and axial names replacing component 3 + i.
std::string_view alias1(int i);
std::string_view alias2(int i);
// symstr(f), f = 1..3: "CARTESIAN ", "SPHERICAL ", "AXIAL     " (10 characters).
std::string_view symstr(int f);
// modstr(i), i = 1..7: "BROWNIAN  ", "NONBROWNIA", "ANISOVISCO", "FREE      ", "JUMP      ",
// "TRAPEZOID ", "GAUSS     ", standing for the integer values modval(i) = 0, 1, 2, 1, 0, 0, 1.
constexpr int kNumModstr = 7;
std::string_view modstr(int i);
int modval(int i);

}  // namespace interp
