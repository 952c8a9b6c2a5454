// The active object of a record type: the one of the session that runs now. A session binds
// its own; with none bound it is a default object of the process (the batch programs and the
// subsystems' tests use that one). One pointer for every thread: the calculation's worker
// threads see the records of the session that started it, and one session calculates at a
// time.
#pragma once
#include <memory>

namespace kernel {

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

}  // namespace kernel
