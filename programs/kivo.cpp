// Entry point of kivo, the interactive command interpreter and fitter: one session of the
// public interface (api/kivo.h), whose command loop reads the console.
#include "api/kivo.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "interp/commands.h"
#include "kernel/engine.h"
#include "kernel/stdio.h"

namespace {

// Console interrupt: stops the command file being read and the long computation running
// (FIT, SEARCH, SHIFT, SCALE), whichever is armed, and so returns to the prompt. With
// nothing armed the interrupt ends the program as usual.
extern "C" void on_interrupt(int sig) {
  bool caught = false;
  if (interp::catch_armed(kernel::STDIO().hltfit)) {
    kernel::STDIO().hltfit = 1;
    caught = true;
  }
  if (interp::catch_armed(kernel::STDIO().hltcmd)) {
    kernel::STDIO().hltcmd = 1;
    caught = true;
  }
  if (!caught) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
}

// The thread count of -t N or --threads N; 0 when not given, -1 when malformed.
int thread_option(int argc, char** argv) {
  int n = 0;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg != "-t" && arg != "--threads") return -1;
    if (a + 1 >= argc) return -1;
    char* end = nullptr;
    const long v = std::strtol(argv[++a], &end, 10);
    if (end == argv[a] || *end != '\0' || v < 1 || v > 1024) return -1;
    n = static_cast<int>(v);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = thread_option(argc, argv);
  if (threads < 0) {
    std::fputs(
        "usage: kivo [-t N | --threads N]   (N >= 1 threads; default KIVO_THREADS, else the "
        "cores)\n",
        stderr);
    return 2;
  }
  if (threads > 0) kernel::set_program_threads(threads);
  kivo::Kivo session;
  struct sigaction sa = {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  return session.run_program();
}
