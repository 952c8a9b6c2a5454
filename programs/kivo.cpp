// Entry point of kivo, the interactive command interpreter and fitter: one session of the
// public interface (api/kivo.h), whose command loop reads the console.
#include "api/kivo.h"

#include <csignal>

#include "interp/commands.h"
#include "kernel/stdio.h"

namespace {

// Console interrupt: stops the command file being read and the long computation running
// (FIT, SEARCH, SHIFT, SCALE), whichever is armed, and so returns to the prompt. With
// nothing armed the interrupt ends the program as usual.
extern "C" void on_interrupt(int sig) {
  bool caught = false;
  if (interp::catch_armed(kernel::STDIO.hltfit)) {
    kernel::STDIO.hltfit = 1;
    caught = true;
  }
  if (interp::catch_armed(kernel::STDIO.hltcmd)) {
    kernel::STDIO.hltcmd = 1;
    caught = true;
  }
  if (!caught) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
}

}  // namespace

int main() {
  kivo::Kivo session;
  struct sigaction sa = {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  return session.run_program();
}
