// The FIT command: its options, the fit driver that runs either a Levenberg-Marquardt fit of
// the variable parameters or a single calculation, the outcome and goodness-of-fit report,
// the calculated-spectrum files and the trace file.
#pragma once
#include <string>

namespace fit {

// FIT [keyword [value]] ...: parses the options of the rest of the command line and runs
// FITL; a keyword error ends the command without a calculation.
void FITC(std::string& line);

// Runs the calculation with the current settings.
void FITL();

// False, with a message on the log unit and the console, when more spectra are loaded than
// the series has: their rows would enter the residuals stale. Every command that evaluates
// the residuals checks it first.
bool series_covers_data();

// Reports of the subsystems above the fit that FITL prints when they are present: the
// correlation coefficient and residual index of the statistics block, the covariance report
// and the scale and shift status.
struct FitHooks {
  double (*corrl)() = nullptr;
  double (*residx)() = nullptr;
  void (*covrpt)(int lu) = nullptr;
  void (*sclstt)(int lu) = nullptr;
};
FitHooks& FIT_HOOKS();  // of the active session (fit/state.h)

// CPU seconds used since the previous call (the timing of the reports). Tests may replace it.
extern double (*cpu_seconds)();

// An evaluation or iteration count typed as a number: truncated toward zero and held within
// +/-2e9, so that any finite value converts to an int safely.
int count_value(double v);

// 1 after a fit that ended with termination code 1..3; kept until the next fit.
int& fitok();

}  // namespace fit
