// The data subsystem's part of a session (see interp/state.h): the DATA command's records, its
// hook to the fit, the state a failing DATA command restores, the spline's work vector and the
// GENPLOT reader's module state.
#pragma once
#include "data/datac.h"
#include "data/genplot.h"
#include "interp/records.h"
#include "interp/state.h"
#include "kernel/expdat.h"

namespace data {

// The buffer, the file names and the comments as they were before a DATA command, restored
// when it fails; the DATA options the command set are kept.
struct DatacSaved {
  kernel::ExpdatRecord expdat;
  interp::KivonamRecord kivonam;
  DatcomRecord datcom;
  bool announced = false;  // the command began by emptying the buffer
};

struct DataState {
  DatcomRecord DATCOM;
  DataHooks DATA_HOOKS;
  DatacSaved datac_saved;
  kernel::Array1<double, kernel::MXINP> splwrk;  // work vector of the spline's forward sweep
  genplot::Buffers genplot;
};

inline DataState& data_state() { return interp::Active<DataState>::get(); }

}  // namespace data
