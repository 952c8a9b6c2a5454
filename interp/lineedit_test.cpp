// Line editing at the prompt: kivo runs on a pseudo-terminal, so that its console input is a
// terminal, and is typed at with editing keys and the history; its history file lands in the
// home directory given to it.
#include "interp/lineedit.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/golden_testutil.h"

namespace {

namespace fs = std::filesystem;

// One kivo session on a pseudo-terminal: each typed line is sent once a new prompt has appeared
// at the start of a terminal line (a redrawn line repeats the prompt after a carriage return
// only); returns everything the terminal showed.
std::string session(const fs::path& home, const std::vector<std::string>& typed) {
  const std::string kivo = (fs::path(KIVO_BINARY_DIR) / "bin" / "kivo").string();
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("TERM", "dumb", 1);
    unsetenv("INPUTRC");
    if (chdir(home.c_str()) != 0) _exit(3);
    execl(kivo.c_str(), kivo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  std::size_t next = 0;  // prompts seen so far answer typed[0..next)
  std::size_t prompts = 0, searched = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // A safety limit against a session that hangs, not a measure of speed.
    if (poll(&p, 1, 60000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // the program has ended (EIO on Linux)
    shown.append(buf, static_cast<std::size_t>(n));
    for (std::size_t at; (at = shown.find("\n KIVO> ", searched)) != std::string::npos;) {
      searched = at + 1;
      ++prompts;
    }
    while (next < typed.size() && next < prompts) {
      const std::string& t = typed[next++];
      if (write(master, t.data(), t.size()) != static_cast<ssize_t>(t.size())) break;
    }
  }
  close(master);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) kill(pid, SIGKILL);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) shown += "\n[kivo did not end normally]";
  return shown;
}

// Lines the program printed at the start of a terminal line.
int printed(const std::string& shown, const std::string& text) {
  int count = 0;
  for (std::size_t at = 0; (at = shown.find("\n" + text, at)) != std::string::npos; ++at) ++count;
  return count;
}

TEST(LineEditing, EditsRecallsAndKeepsHistoryAcrossSessions) {
#ifndef KIVO_HAVE_READLINE
  GTEST_SKIP() << "built without GNU readline";
#endif
  const fs::path home = fs::current_path() / "lineedit-home";  // this run's own scratch
  fs::remove_all(home);
  fs::create_directories(home);

  // Ctrl-A goes to the start of the line, where the missing letter is typed; Ctrl-P brings the
  // last line back; Ctrl-D on an empty line ends the input.
  const std::string first = session(home, {"cho edited at the prompt\x01"
                                           "e\r",
                                           "\x10\r", "\x04"});
  EXPECT_EQ(printed(first, "edited at the prompt"), 2) << first;
  EXPECT_EQ(first.find("Unknown command"), std::string::npos) << first;
  EXPECT_NE(first.find("end of program KIVO"), std::string::npos) << first;

  // The edited line is kept once in the history file, and a new session recalls it.
  const std::string history = kernel::testutil::slurp(home / ".kivo_history");
  EXPECT_EQ(history, "echo edited at the prompt\n");
  const std::string second = session(home, {"\x10\r", "quit\r"});
  EXPECT_EQ(printed(second, "edited at the prompt"), 1) << second;

  // Tab completes a command keyword begun at the start of the line.
  const std::string third = session(home, {"sta\t\r", "quit\r"});
  EXPECT_NE(third.find("FIT status"), std::string::npos) << third;
  EXPECT_EQ(third.find("Unknown command"), std::string::npos) << third;
}

}  // namespace
