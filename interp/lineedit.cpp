#include "interp/lineedit.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interp/commands.h"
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

// Tab on the first word of a line completes a command keyword, in the case the word was begun
// in; on later words it completes file names (readline's own completion).
char* next_command(const char* text, int state) {
  static std::vector<std::string_view> names;
  static std::size_t next;
  if (state == 0) {
    names = command_names();
    next = 0;
  }
  const auto lowered = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  const std::string typed = lowered(text);
  const bool lower = *text == '\0' || std::islower(static_cast<unsigned char>(*text));
  while (next < names.size()) {
    const std::string name(names[next++]);
    if (lowered(name).compare(0, typed.size(), typed) == 0)
      return strdup((lower ? lowered(name) : name).c_str());
  }
  return nullptr;
}

char** complete(const char* text, int start, int) {
  for (int i = 0; i < start; ++i)
    if (rl_line_buffer[i] != ' ' && rl_line_buffer[i] != '\t') return nullptr;
  rl_attempted_completion_over = 1;  // no file names in place of a command
  return rl_completion_matches(text, next_command);
}

void start_line_editing() {
  static bool started = false;
  if (started) return;
  started = true;
  rl_readline_name = "kivo";  // for conditional settings in ~/.inputrc
  rl_attempted_completion_function = complete;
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
  start_line_editing();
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
