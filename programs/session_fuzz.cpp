// libFuzzer target of the whole interpreter: the input is a typed session that the command
// loop runs in process, in a session wired as the kivo program's. The input's tail may hold
// the files the session loads, each after a separator line "@@": a data file (fz.dat, DATA
// fz), a pruned-basis file (fz.ind, BASIS fz) and a command file (fz.cmd, READ fz.cmd).
// Everything runs in a scratch folder of its own, emptied before each input, and an input
// with a "/" (other than a "/*" comment) anywhere is refused: any of its files can be read as
// commands, and a session must write nowhere else. A timer of CPU time (libFuzzer keeps the
// real-time alarm for its own timeout) interrupts, as the console interrupt does, a
// calculation or a command file that runs on for more than a second. Built on request only
// (scripts/fuzz.sh).
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "api/session.h"
#include "interp/commands.h"
#include "kernel/engine.h"
#include "kernel/profile.h"
#include "kernel/scmat.h"
#include "kernel/stdio.h"

namespace {

namespace fs = std::filesystem;

// The session of the inputs, wired as the program's; each input starts from its full reset.
std::unique_ptr<kivo::Session> kivo_session;
std::string sink;
std::string session;
fs::path scratch, home;

// The console interrupt for whatever is armed; unlike the program's, it never ends the
// process when nothing is.
extern "C" void on_budget(int) {
  if (interp::catch_armed(kernel::STDIO().hltfit)) kernel::STDIO().hltfit = 1;
  if (interp::catch_armed(kernel::STDIO().hltcmd)) kernel::STDIO().hltcmd = 1;
}

void budget(long first_ms, long then_ms) {
  itimerval t{};
  t.it_value.tv_sec = first_ms / 1000;
  t.it_value.tv_usec = (first_ms % 1000) * 1000;
  t.it_interval.tv_sec = then_ms / 1000;
  t.it_interval.tv_usec = (then_ms % 1000) * 1000;
  setitimer(ITIMER_VIRTUAL, &t, nullptr);
}

// A "/" that does not open a comment could name a file outside the scratch folder.
bool names_a_path(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '/' && (i + 1 == text.size() || text[i + 1] != '*')) return true;
  return false;
}

void spill(const char* name, std::string_view text) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = fs::temp_directory_path() / ("kivo_session_fuzz." + std::to_string(getpid()));
  fs::create_directories(scratch);
  fs::copy_file(fs::path(KIVO_SOURCE_DIR) / "interp" / "kivohlp.txt", scratch / "kivohlp.txt",
                fs::copy_options::overwrite_existing);
  home = fs::current_path();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  });
  kernel::set_profile(kernel::Program::Kivo);
  // A matrix is built without a look at the interrupt: its size is held at a tenth of the
  // program's, so that no single build outlasts the timer by much in this instrumented
  // build, and the refusals of larger ones are reached sooner.
  // One thread: every calculation on the workspace whose matrix is held small.
  kernel::set_program_threads(1);
  kernel::program_engine().main().SCMAT.reserve(kernel::kScmatDimKivo / 10,
                                                kernel::kScmatElKivo / 10);
  kivo_session = std::make_unique<kivo::Session>();
  struct sigaction sa = {};
  sa.sa_handler = on_budget;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGVTALRM, &sa, nullptr);
  kernel::stream_capture_output(&sink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  constexpr std::string_view kSeparator = "\n@@\n";
  std::string_view parts[4];
  std::size_t n = 0, from = 0;
  while (n < 3) {
    const std::size_t at = input.find(kSeparator, from);
    if (at == std::string_view::npos) break;
    parts[n++] = input.substr(from, at - from);
    from = at + kSeparator.size();
  }
  parts[n++] = input.substr(from);
  if (names_a_path(input)) return -1;

  // The session runs in the scratch folder; libFuzzer's own files are kept where it was run.
  fs::current_path(scratch);
  for (const auto& e : fs::directory_iterator(scratch))
    if (e.path().filename() != "kivohlp.txt") fs::remove_all(e.path());
  const char* files[] = {"fz.dat", "fz.ind", "fz.cmd"};
  for (std::size_t i = 1; i < n; ++i) spill(files[i - 1], parts[i]);

  session.assign(parts[0]);
  sink.clear();
  kernel::stream_set_terminal_input(&session);
  kivo_session->reset();
  budget(1000, 100);
  {
    kivo::Session::Binding binding(*kivo_session);
    (void)interp::KIVO();
  }
  budget(0, 0);
  // A stream left open by the session (the fit trace) is closed with it.
  for (int lu = 1; lu <= kernel::kMaxStream; ++lu)
    if (lu != kernel::kTermIn && lu != kernel::kTermOut) kernel::stream_close(lu);
  kernel::stream_set_terminal_input(nullptr);
  fs::current_path(home);
  return 0;
}
