// The session: every record of the interpreter and of the subsystems above it (the parameter
// block, the data buffer, the fit's and the statistics' records, the hooks that wire the
// subsystems together and the state the commands keep between calls), as upper-case members
// of one object. kivo owns one; a program or a test may hold several, each independent.
//
// The code reaches the records through accessor functions of the records' names (PARCOM(),
// EXPDAT(), LMCOM(), ...) that return the record of the active session. A Binding makes a
// session active for its scope; kivo's main and every call of the public interface
// (api/kivo.h) establish one. This keeps the code of the commands as it reads (a record by
// its name) while the records belong to an object. The active session is one for the whole
// process, not one per thread: one session calculates at a time, and the worker threads of a
// calculation must see the records of the session that started it.
//
// The kernel's records that belong to kivo's work are members too: the tridiagonal-matrix
// store (TRIDAG), the pruned-basis buffer (BASIS), the stream record (STDIO) and the open
// streams (its log, FIT trace and command files); the kernel reaches them through the same
// kind of binding (kernel::TRIDAG(), kernel::BASIS(), kernel::STDIO()).
#pragma once
#include <memory>

#include "data/state.h"
#include "fit/state.h"
#include "interp/state.h"
#include "kernel/basis.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"
#include "stats/state.h"

namespace kivo {

class Session : public interp::InterpState,
                public data::DataState,
                public fit::FitState,
                public stats::StatsState {
 public:
  kernel::ExpdatRecord EXPDAT;
  kernel::TridagRecord TRIDAG;
  kernel::BasisBuffer BASIS;
  kernel::StdioRecord STDIO;

  // The program's start state: every record fresh, the subsystems wired as in kivo, and the
  // defaults of KIVOINIT.
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Full reset: closes the session's command files and log, then every record (and the state
  // the commands keep between calls) returns to the start state, the kernel's stores included.
  void reset();

  // Makes a session the active one for its scope; the one active before is active again
  // afterwards.
  class Binding {
   public:
    explicit Binding(Session& s);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

   private:
    interp::InterpState* prev_interp_;
    data::DataState* prev_data_;
    fit::FitState* prev_fit_;
    stats::StatsState* prev_stats_;
    kernel::ExpdatRecord* prev_expdat_;
    kernel::TridagRecord* prev_tridag_;
    kernel::BasisBuffer* prev_basis_;
    kernel::StdioBinding prev_stdio_;
  };

 private:
  // Fills the hooks through which the interpreter reaches the subsystems above it.
  void wire();

  kernel::StreamTablePtr streams_;
};

}  // namespace kivo
