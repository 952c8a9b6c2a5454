#include "kernel/engine.h"

#include <algorithm>

namespace kernel {

Engine::Engine(int threads) : pool_(threads), slots_(pool_.size()) {
  slots_[0] = std::make_unique<Workspace>();
  slots_[0]->engine = this;
}

void Engine::ensure_slots(int n) {
  n = std::min(n, threads());
  for (int s = 0; s < n; ++s) {
    if (!slots_[s]) slots_[s] = std::make_unique<Workspace>();
    // The storage is taken now, so that a calculation allocates nothing whichever of these
    // threads take part in it.
    slots_[s]->prepare();
  }
}

namespace {
std::unique_ptr<Engine>& program_slot() {
  static std::unique_ptr<Engine> engine;
  return engine;
}
int program_threads = 0;  // 0: default_threads()
}  // namespace

Engine& program_engine() {
  std::unique_ptr<Engine>& e = program_slot();
  if (!e) e = std::make_unique<Engine>(program_threads > 0 ? program_threads : default_threads());
  return *e;
}

void set_program_threads(int threads) {
  program_threads = std::max(threads, 1);
  std::unique_ptr<Engine>& e = program_slot();
  if (e && e->threads() != program_threads) e.reset();
}

}  // namespace kernel
