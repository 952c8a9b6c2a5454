// The command loop of kivo and the command handlers of the interpreter. Handlers take the
// 80-character command line with the keyword already removed.
//
// The loop reaches the handlers of the other subsystems (DATA, FIT, SEARCH, ...) through the
// table HANDLERS, which the program's entry point fills; an entry left empty answers that
// the command is not available in this build. In the same way KIVOINIT reaches the defaults
// of records owned above the interpreter through INIT_HOOKS.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "interp/records.h"

namespace interp {

using Handler = void (*)(std::string& line);

struct CommandHandlers {
  Handler confc = nullptr;           // CONFIDENCE
  Handler convc = nullptr;           // CONVERGE
  void (*covrpt)(int lu) = nullptr;  // CORRELATION (report to stream 6)
  Handler datac = nullptr;           // DATA
  Handler freqc = nullptr;           // FREQ
  Handler modampc = nullptr;         // MODAMP
  Handler fitc = nullptr;            // FIT
  Handler scalec = nullptr;          // SCALE
  Handler srchc = nullptr;           // SEARCH
  Handler shiftc = nullptr;          // SHIFT
};
CommandHandlers& HANDLERS();  // of the active session (interp/state.h)

// Start-up and RESET defaults of records owned by the subsystems above the interpreter.
struct InitHooks {
  void (*fit)() = nullptr;         // FIT options and the engine's status word
  void (*confidence)() = nullptr;  // confidence level
  void (*scaling)() = nullptr;     // site scale factors 1.0 and automatic scaling on
  // Scale factors of sites 1..3 for spectrum m set to 1.0 (a spectrum added by SERIES).
  void (*spectrum_scale)(int m) = nullptr;
};
InitHooks& INIT_HOOKS();

// The fitting records as the interpreter's reports see them (STATUS, WRITE). The program
// binds these to the fit subsystem; left empty, the reports show the start-up settings and no
// fit result.
struct FitReport {
  double xtol = 1.0e-4, ftol = 1.0e-4, gtol = 1.0e-6, bound = 100.0;
  int maxitr = 10, maxfun = 100;
  int info = 0;         // termination code of the last fit, 0..11 (minerr)
  bool fitdon = false;  // a fit or single calculation has been done
  int iwflag = 1;       // residuals weighted
  double fnorm = 0.0, chisq = 0.0, rdchsq = 0.0;
  bool broyden = false;  // FIT BROYDEN
  bool check = false;    // FIT CHECK
};
struct FitLink {
  // Fills the report; when a calculation has been done it first recomputes chi-squared and
  // the reduced chi-squared from the residuals and stores them, and it brings the stored
  // termination code into 0..11.
  void (*report)(FitReport& r) = nullptr;
  double (*sfac)(int site, int spectrum) = nullptr;  // site scale factor
  double (*fvec)(int row) = nullptr;                 // residual of a data row
  double (*spectr)(int row, int site) = nullptr;     // unscaled site spectrum at a row
  bool (*wrspc)(bool report) = nullptr;              // .spc files of the loaded spectra
  // State of the calculated result of a spectrum: 1 complete, -1 the last calculation of it
  // did not complete, 0 not calculated for the points and data now loaded.
  int (*calc_state)(int spectrum) = nullptr;
  // Results of a calculation are available (the last one did not stop on an error), and the
  // calculated total spectrum at a row of spectrum m (data or not).
  bool (*calculated)() = nullptr;
  double (*total)(int row, int spectrum) = nullptr;
};
FitLink& FIT_LINK();

// The command keywords and their alternative forms, in the order of the command table.
std::vector<std::string_view> command_names();

// Program entry: banner, KIVOINIT, then the command loop until end of input or QUIT.
// Returns the exit status.
int KIVO();
// Sets every default (also the RESET command).
void KIVOINIT();
// Runs the command loop; returns the program's exit status when input ends or on QUIT.
int command_loop();
// The program's start: the banner, then KIVOINIT.
void banner_and_defaults();
// Carries out commands from the current input (the innermost command file, then the console
// unless files_only) until the input ends (true) or QUIT (false). Prints no closing line and
// leaves a log open: the session may go on.
bool run_input(bool files_only = false);
// Carries out one command line (cut to its 80 columns); false for QUIT. A READ in it opens
// the command file only: run_input then carries out its commands.
bool execute_command(const std::string& text);
// Makes file `name` the innermost command file, as READ does; false, with the message, when it
// cannot be opened or four command files are open already.
bool open_command_file(const std::string& name);
// Closes every open command file: the next command comes from the console.
void close_command_files();

// Command handlers of the interpreter.
void LETC(std::string& line);
void CONVTC(std::string& line, int form);
void VARYC(std::string& line);
void FIXC(std::string& line);
void SITEC(std::string& line);
void SERIES(std::string& line);
void ASSGNC(std::string& line);
void BASISC(std::string& line);
void DELETC(std::string& line);
void HELPC(std::string& line);
void PARC(std::string& line);
void STATC(std::string& line);
void WRITEC(std::string& line);
// PLOT [name] [STACKED] [TITLE text]: SVG figures of the spectra (name.svg, or name-N.svg for
// each member of a series unless STACKED puts them in one figure).
void PLOTC(std::string& line);
// The figures of PLOT and of FIT's PLOT option; an empty root takes the first data name, an
// empty title the spectrum's own.
void plot_spectra(std::string root, bool stacked, const std::string& title = "");
// DATA since the last FIT leaves the calculated spectra out of date for PLOT: the command loop
// reports each DATA command, FIT each calculation it has made.
void plot_note_data();
void plot_note_fit();
// The status reports, each written to stream lu.
void FITSTT(int lu);
void SCLSTT(int lu);
void DATSTT(int lu);
// Microwave frequency, the B0 it implies and the modulation amplitude of each spectrum
// (nothing when no FREQ or MODAMP is set).
void SPCSTT(int lu);
void BASSTT(int lu);
void TDGSTT(int lu);
// Current value of variable j of the list (a global variable takes site 1's value).
double variable_value(int j);
// Paging of HELP: the heading before the first line, a pause after every 20 lines when the
// console input is a terminal (scripted input gets every page at once).
void LINCHK(int& n);
// Parses the spectrum/site part of ASSIGN: [SPECTRUM] i [SITE] j; 0 = not given.
void GETSS(std::string& line, int& spectrum, int& site);

// Checks (and records) the tensor form implied by code for site index (<= 0: all sites)
// before a value is stored. Messages go to stream lu, which is cleared once one has been
// written. False when a tensor already held in another form would be mixed.
[[nodiscard]] bool TCHECK(int code, int index, std::string_view name, int& lu);
// Prints the form-conflict message for site `site` and returns 0.
int SYMMSG(int& lu, std::string_view name, int site, std::string_view form_name);

// Adds variables: index > 0 that site, 0 one global variable, -1 every site/spectrum.
void ADDPRM(int code, int index, int ibnd, double prmin, double prmax, double prscl, double fdstep,
            std::string_view name);
// Removes variables: index > 0 that site, 0 the global variable, -1 every variable of code.
void RMVPRM(int code, int index, std::string_view name);
// Removes variable j from the list with the "fixed" message naming its tag.
void remove_variable(int j);

// Host hooks. CATCHC arms the interrupt flag (sets it to 0 and lets the interrupt source
// set it); UNCATCHC disarms it. The others have no work in this system.
void CATCHC(kernel::HaltFlag& flag);
void UNCATCHC(kernel::HaltFlag& flag);
// True while flag is armed (for the program's interrupt handler).
bool catch_armed(const kernel::HaltFlag& flag);
void LPRMPT();
void WPOLL();
void SHTWNDWS();
void GETWNDWS(double& a, double& b, double& c);
void FSTPLT(double& a, double& b, double& c, double& d, double& e, double& f);

}  // namespace interp
