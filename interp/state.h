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

namespace interp {

// The active object of a state type: one per type, shared by every thread (the kernel's stores
// are process-wide, so one session calculates at a time, and the calculation's worker threads
// read the records of the session that started them). Starts at a default object of its own.
template <class State>
class Active {
 public:
  static State& get() { return *active_; }
  // Makes s (nullptr: the default object) the active object; returns the one it replaces.
  static State* bind(State* s) {
    State* prev = active_;
    active_ = s ? s : &default_;
    return prev;
  }
  // The active object back to a freshly constructed one (built on the heap: the records are
  // large).
  static void reset() {
    auto fresh = std::make_unique<State>();
    *active_ = std::move(*fresh);
  }

 private:
  static inline State default_;
  static inline State* active_ = &default_;
};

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
