// The interpreter's part of a session: its records and the state its commands keep between
// calls. Every subsystem keeps its part in one such object, and the code reaches the records
// of the active part through accessor functions of the records' names (PARCOM(), FILCOM(),
// ...). A session (api/session.h) is made of all the parts and makes them active together;
// with none bound, each subsystem uses a default part of its own (the tests of a subsystem
// use that one).
#pragma once
#include <memory>

#include "interp/commands.h"
#include "interp/records.h"
#include "kernel/active.h"

namespace interp {

using kernel::Active;

struct InterpState {
  FilcomRecord FILCOM;
  KivonamRecord KIVONAM;
  ParcomRecord PARCOM;
  CommandHandlers HANDLERS;
  InitHooks INIT_HOOKS;
  FitLink FIT_LINK;
  bool data_since_fit = false;  // PLOT: a DATA command since the last FIT
};

inline InterpState& interp_state() { return Active<InterpState>::get(); }

}  // namespace interp
