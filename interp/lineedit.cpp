#include "interp/lineedit.h"

#include <cstdio>
#include <cstdlib>

#include "kernel/stdio.h"

#ifdef KIVO_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace interp {

#ifdef KIVO_HAVE_READLINE

namespace {

constexpr int kHistoryLines = 500;

// The history file in the user's home; empty when HOME is not set.
const std::string& history_path() {
  static const std::string path = [] {
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.kivo_history" : std::string();
  }();
  return path;
}

void start_history() {
  static bool started = false;
  if (started) return;
  started = true;
  using_history();
  stifle_history(kHistoryLines);
  if (!history_path().empty()) (void)read_history(history_path().c_str());
}

// Keeps the line for the up-arrow key and in the file, unless it is blank or repeats the last
// entry. The file is extended line by line so that a session that ends abruptly keeps its
// history; a missing file is created whole.
void remember(const char* text) {
  bool blank = true;
  for (const char* c = text; *c; ++c)
    if (*c != ' ' && *c != '\t') blank = false;
  if (blank) return;
  if (history_length > 0) {
    HIST_ENTRY* last = history_get(history_base + history_length - 1);
    if (last && std::string(last->line) == text) return;
  }
  add_history(text);
  const std::string& path = history_path();
  if (path.empty()) return;
  if (append_history(1, path.c_str()) != 0) (void)write_history(path.c_str());
  (void)history_truncate_file(path.c_str(), kHistoryLines);
}

}  // namespace

bool line_editing() { return kernel::terminal_is_tty(); }

bool read_edited_line(const char* prompt, std::string& line) {
  start_history();
  std::fflush(stdout);
  char* text = readline(prompt);
  if (!text) return false;
  line = text;
  remember(text);
  std::free(text);
  return true;
}

#else

bool line_editing() { return false; }

bool read_edited_line(const char*, std::string&) { return false; }

#endif

}  // namespace interp
