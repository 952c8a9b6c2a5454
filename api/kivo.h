// The public C++ interface of kivo: one session of the interpreter and fitter, driven from a
// program. A library user includes this header alone and links kivoapi.
//
// Each Kivo object owns an independent session: its parameters, data, variables and fit
// results are its own. Parameters are named as in kivo's LET (case-insensitive, any unique
// prefix, the Cartesian, spherical and axial names of the tensors, per site; B0, RANGE, NFIELD,
// IDERIV, PHASE, PSI and LB per spectrum), with the same checks and messages. Nothing is
// printed unless set_console(true) is asked: what the interpreter would print is collected,
// and output() returns it. No call throws; failures come back as a Status with the message
// the interpreter gave.
//
// Calls on different Kivo objects, also from different threads, are carried out one at a time
// (the active session is one for the process). Each session keeps its own records, matrix
// store and open files: two sessions may each have a log (LOG) and a FIT trace open.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

class Session;

// Outcome of a call: code 0 and an empty text on success.
struct Status {
  int code = 0;
  std::string text;
  bool ok() const { return code == 0; }
};

constexpr int kOk = 0;
constexpr int kUnknownName = 1;        // no parameter or command of that name
constexpr int kBadValue = 2;           // a value, option or size refused
constexpr int kBadIndex = 3;           // a site or spectrum out of range
constexpr int kFileError = 4;          // a file that could not be read or written
constexpr int kNoResult = 5;           // nothing calculated or fitted yet (or for other data)
constexpr int kCalculationFailed = 6;  // the calculation stopped on an error
constexpr int kFitFailed = 7;          // the fit ended without a solution (termination text given)
constexpr int kCommandFailed = 8;      // a command that failed as kivo's exit status counts it
constexpr int kQuit = 9;               // QUIT or EXIT ended the commands
constexpr int kInterrupted = 10;       // interrupt() stopped the call

// The field sweep of a calculated spectrum: centre field B0 and sweep width in gauss, the
// number of points, first derivative or absorption.
struct Sweep {
  double b0 = 3400.0;
  double range = 100.0;
  int points = 256;
  bool derivative = true;
};

// The outcome of the last FIT. Columns are the variables in list order, then the scale factor
// of each site (several sites) or of each spectrum (one site), named as kivo's report names
// them (SITE1.., SPCTRM1..). Values and uncertainties are those of the report, at the
// CONFIDENCE level; correlation is the full symmetric matrix of the columns, row-major. The
// columns are given for a fit that converged, while the variables are those it fitted.
struct FitResult {
  std::vector<std::string> names;
  std::vector<double> values;
  std::vector<double> uncertainties;
  std::vector<double> correlation;
  int variables = 0;  // the first `variables` columns are parameters
  double chisq = 0.0;
  double reduced_chisq = 0.0;
  int iterations = 0;       // the engine's iteration count, as MAXITR limits it
  int evaluations = 0;      // residual evaluations, as MAXFUN limits them
  int info = 0;             // termination code of the engine
  std::string termination;  // its text
  bool converged = false;   // termination code 1..3
};

class Kivo {
 public:
  Kivo();
  ~Kivo();
  // A moved-from object may only be destroyed or assigned to.
  Kivo(Kivo&&) noexcept;
  Kivo& operator=(Kivo&&) noexcept;

  // Full reset: every record back to the start state (parameters, data, variables, fit).
  void reset();

  // Console output as kivo prints it (on), or collected for output() (off, the default).
  void set_console(bool on);
  // The text collected since the last clear_output().
  const std::string& output() const;
  void clear_output();

  // Command lines as typed at the kivo prompt (several separated by '\n'), or a command file
  // as READ runs it. Stops at QUIT (kQuit). kUnknownName for an unknown command, kBadValue for
  // a line longer than kivo's 80 columns (not carried out), kCommandFailed when a file could
  // not be written or a calculation stopped on an error; other messages are in output().
  Status command(std::string_view lines);
  Status command_file(const std::string& path);

  // Parameters by name. index: the site (or, for a per-spectrum parameter, the spectrum);
  // 0 sets every site or spectrum. Integer parameters take their value truncated, or a
  // symbolic value (model and rule names, data and basis identifiers) as text.
  Status set(std::string_view name, double value, int index = 0);
  Status set(std::string_view name, std::string_view value, int index = 0);
  Status get(std::string_view name, double& value, int index = 1);
  Status set_sites(int n);
  int sites() const;

  // The spectrum of the current parameters without data, on the given sweep (which becomes
  // B0, RANGE, NFIELD and IDERIV of spectrum 1), into out (sweep.points values). weights: the
  // scale of each site 1..sites() (empty: the sites' present scale factors, 1 at the start; a
  // single site alone: 1 for it and 0 for the others).
  Status spectrum(const Sweep& sweep, std::span<double> out, std::span<const double> weights = {});

  // Loads one spectrum as DATA does, with DATA's keywords in options (ASCII, BINARY, BCMODE n,
  // DERIV n, NSPLINE n, SHIFT, NOSHIFT, NORM, NONORM, GAUSS, MT): from a file, or from field
  // and intensity arrays (read as an ASCII file of those pairs would be), identified by id.
  Status load_data(const std::string& path, std::string_view options = "");
  Status load_data(std::span<const double> field, std::span<const double> intensity,
                   std::string_view id, std::string_view options = "");
  int spectra_loaded() const;

  // The variable parameters, as VARY (options MINIMUM, MAXIMUM, SCALE, FDSTEP) and FIX do.
  // index as for set; VARY without an index varies one global parameter.
  Status vary(std::string_view name, int index = 0, std::string_view options = "");
  Status fix(std::string_view name, int index = 0);

  // FIT with its options (e.g. "MAXITR 20 XTOL 1e-5"): a fit of the variables to the loaded
  // data, or a single calculation when nothing varies. kFitFailed with the termination text
  // when the engine found no solution.
  Status fit(std::string_view options = "");
  // The last fit's outcome; kNoResult when no fit has been made.
  Status result(FitResult& r) const;

  // The arrays of spectrum k (1..4) of the last calculation: the field of each point, the
  // calculated total, the residual (data minus calculated, for a spectrum with data) and the
  // scaled component of one site.
  Status field(int k, std::vector<double>& out) const;
  Status calculated(int k, std::vector<double>& out) const;
  Status residual(int k, std::vector<double>& out) const;
  Status component(int k, int site, std::vector<double>& out) const;

  // Asks the call being carried out now, in whichever session, to stop at its next check, as
  // the console interrupt does in kivo: a calculation, a fit or a command file stops, and the
  // call returns kInterrupted. The session stays usable. Safe to call from a signal handler;
  // with no call in progress it does nothing.
  static void interrupt() noexcept;

  // kivo itself: the banner, then the command loop on the console until its input ends or
  // QUIT; returns kivo's exit status.
  int run_program();

 private:
  class Call;
  std::unique_ptr<Session> session_;
  mutable std::string output_;
  bool console_ = false;
  std::string scratch_;  // private directory of the array data files (made when first needed)
};

}  // namespace kivo
