// The fit subsystem's part of a session (see interp/state.h): the engine's and the residual
// function's records, the hooks of the reports above the fit, the counts and scale directions
// of the residual function, the outcome flag of the last fit, the SCALE setting kept between
// commands, and the work areas of the residual function and the engine.
#pragma once
#include <memory>

#include "fit/fitc.h"
#include "fit/lfun.h"
#include "fit/records.h"
#include "interp/state.h"
#include "kernel/fourier.h"

namespace fit {

// Work of the shift fit in the residual function: padded data, padded site / objective values,
// transform scratch.
struct LfunWork {
  double pdata[kMxPts];
  double psite[kMxPts];
  double scratch[4 * kMxPts];
};

// The engine's work areas (the projected factor and the box with the secant data; defined in
// fit/lmkivo.cpp).
struct LmWork;
struct LmWorkDelete {
  void operator()(LmWork* w) const;
};
std::unique_ptr<LmWork, LmWorkDelete> new_lm_work();

// The residual function's calculations on the threads (defined in fit/lfun.cpp).
struct LfunThreads;
struct LfunThreadsDelete {
  void operator()(LfunThreads* t) const;
};
std::unique_ptr<LfunThreads, LfunThreadsDelete> new_lfun_threads();

struct FitState {
  LmcomRecord LMCOM;
  IteratRecord ITERAT;
  MspctrRecord MSPCTR;
  CalcStateRecord CALCST;
  FitHooks FIT_HOOKS;
  LmScaleDirections LFUN_SCALE_DIRS;
  LfunCounts LFUN_COUNTS;
  int fitok = 0;
  // SCALE action remembered between commands: 0 none yet, 1 AUTO, 2 FIX, 3 fixed value.
  int scale_action = 0;
  double scale_value = 0.0;
  // Warn-once flags of the residual function (cleared while no calculation run warns).
  bool told_complex_frame = false;
  bool told_diffusion_model = false;
  bool told_frequency_b0 = false;
  LfunWork LFUNWK = {};
  // Scratch of the residual function and the shift and scale fits. Nothing survives a call.
  kernel::Array1<double, kernel::kFtWorkSize> FTWORK;
  std::unique_ptr<LfunThreads, LfunThreadsDelete> LFUN_THREADS = new_lfun_threads();
  std::unique_ptr<LmWork, LmWorkDelete> LMWORK = new_lm_work();
};

inline FitState& fit_state() { return interp::Active<FitState>::get(); }

}  // namespace fit
