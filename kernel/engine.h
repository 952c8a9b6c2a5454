// The calculation engine of a program: its thread pool and one workspace per thread. The
// calling thread's workspace (main) is the one the program hands to its calculations; a MOMD
// sum started on it spreads its orientations over the others.
#pragma once
#include <memory>
#include <vector>

#include "kernel/pool.h"
#include "kernel/stdio.h"
#include "kernel/workspace.h"

namespace kernel {

// What one orientation of a MOMD sum spread over the threads leaves for the calling thread
// (kept by the engine, so that the buffers are taken once).
struct MomdOrientation {
  bool ran = false;
  int ierr = 0;  // the last code it set, 0 for none
  int used = 0;  // store places used
  int room = 0;  // places it had
  std::vector<cplx> alpha, beta;
  std::vector<double> spectrum;
  MessageLog log;
  std::vector<EprerrEdit> edits;
  EprPrm eprprm;
  SrlsParams srlsprm;
};
struct MomdScratch {
  EprPrm base;  // the checked site
  SrlsParams base_srls;
  std::vector<MomdOrientation> done;  // by orientation, 1..nort
  std::vector<double> x, node_weight;
  std::vector<int> room;
};

class Engine {
 public:
  // threads < 1 counts as 1. The calling thread's workspace is created here, a worker's when a
  // run first needs its thread (a MOMD sum of n orientations uses n threads at most), so that
  // the memory follows the work.
  explicit Engine(int threads);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int threads() const { return pool_.size(); }
  Pool& pool() { return pool_; }
  Workspace& main() { return *slots_[0]; }
  // The workspace of pool slot s (0 = main); only the thread of that slot uses it during a run.
  Workspace& slot(int s) { return *slots_[s]; }
  Workspace* slot_if(int s) { return slots_[s].get(); }
  // Creates the workspaces of slots 0..n-1 that do not exist yet, with their storage taken
  // (from the calling thread, before a run of n tasks: a run of n tasks uses those slots only).
  void ensure_slots(int n);
  MomdScratch& momd() { return momd_; }

 private:
  Pool pool_;
  std::vector<std::unique_ptr<Workspace>> slots_;
  MomdScratch momd_;
};

// The engine of the interactive program (kivo, and its tests): created on first use with the
// count of set_program_threads, else default_threads().
Engine& program_engine();
// Sets the thread count of the program's engine; an engine already made with another count is
// replaced (its workspaces with it), so call it between calculations only.
void set_program_threads(int threads);

}  // namespace kernel
