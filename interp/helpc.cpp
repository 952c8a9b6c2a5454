// HELP: prints entries of the on-line help file kivohlp.txt. Lines beginning "*" are
// categories (commands), ">" their subcategories (keywords), a blank a topic found by name
// only (parameter names); the key runs up to the first "|", the description follows it.
#include <unistd.h>

#include <string>

#include "interp/commands.h"
#include "interp/tokenizer.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace interp {

namespace fmt = kernel::fmt;
using kernel::kTermOut;
using kernel::put_line;

namespace {

constexpr int kHelpWidth = 132;
constexpr int kKeyMax = 30;
const char* const kHelpFile = "kivohlp.txt";

// The help file of the current directory, or else the one installed beside the program.
std::string help_path() {
  if (kernel::file_exists(kHelpFile)) return kHelpFile;
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<std::size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    if (kernel::file_exists(dir + kHelpFile)) return dir + kHelpFile;
  }
  return kHelpFile;
}

struct Entry {
  std::string key;   // up to 30 characters, trailing blanks removed
  std::string desc;  // trailing blanks removed
};

Entry split(const std::string& line) {
  Entry e;
  const std::size_t bar = line.find('|');
  std::string key;
  if (bar != std::string::npos && bar < static_cast<std::size_t>(kHelpWidth - 1)) {
    key = line.substr(1, bar - 1);
    e.desc = line.substr(bar + 1);
  } else {
    key = line.substr(1, kHelpWidth - 2);
  }
  key = key.substr(0, kKeyMax);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  while (!e.desc.empty() && e.desc.back() == ' ') e.desc.pop_back();
  e.key = key;
  return e;
}

// The key matches a word when its first len(word) characters are the word (the key padded
// with blanks to its 30 columns).
bool matches(const std::string& key, const std::string& w) {
  return pad(key, kKeyMax).compare(0, w.size(), w) == 0;
}

void print(int& n, const Entry& e, bool sub) {
  LINCHK(n);
  fmt::Rec r;
  if (sub) r << "  ";
  r << e.key;
  r.T(sub ? 24 : 22) << e.desc;
  put_line(kTermOut, r.str());
}

}  // namespace

void LINCHK(int& n) {
  if (n == 0) {
    put_line(kTermOut, "");
    put_line(kTermOut, std::string(15, ' ') + " *** KIVO on-line help ***");
    put_line(kTermOut, "");
  }
  n += 1;
  if (n > 20) {
    // Piped or scripted input: every page at once, the next line being a command.
    if (kernel::terminal_is_interactive()) kernel::pause("...press <RETURN> to continue...");
    n = 1;
  }
}

void HELPC(std::string& line) {
  std::string token;
  int lth;
  std::string word1, word2;
  GETTKN(line, token, lth);
  if (lth > 0) {
    TOUPPR(token, lth);
    word1 = token.substr(0, lth);
  }
  GETTKN(line, token, lth);
  if (lth > 0) {
    TOUPPR(token, lth);
    word2 = token.substr(0, lth);
  }
  if (!word1.empty())
    put_line(kTermOut, fmt::list({"got cat1:", static_cast<int>(word1.size()), word1}));

  if (kernel::stream_open_read(kernel::kScratch, help_path()) != 0) {
    put_line(kTermOut, "*** File 'kivohlp.txt' not available ***");
    return;
  }
  int n = 0;
  bool open = false, found1 = false, found2 = false;
  std::string raw;
  while (kernel::get_line(kernel::kScratch, raw)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string text = pad(raw, kHelpWidth);
    const char kind = text[0];
    if (kind == '*') {
      open = false;
      const Entry e = split(text);
      if (word1.empty()) {
        print(n, e, false);
      } else if (matches(e.key, word1)) {
        print(n, e, false);
        open = true;
        found1 = true;
      }
    } else if (kind == '>') {
      if (!open) continue;
      const Entry e = split(text);
      if (word2.empty()) {
        print(n, e, true);
      } else if (matches(e.key, word2)) {
        print(n, e, true);
        found2 = true;
      }
    } else if (kind == ' ') {
      if (word1.empty()) continue;
      const Entry e = split(text);
      if (matches(e.key, word1)) {
        print(n, e, false);
        found1 = true;
      }
    }
  }
  kernel::stream_close(kernel::kScratch);
  const bool f1 = !word1.empty() && !found1;
  const bool f2 = !word2.empty() && !found2;
  if (f1 && f2) {
    put_line(kTermOut,
             "*** No help available for " + word1 + " " + word2 + " try: help variables ***");
  } else if (f1 || f2) {
    put_line(kTermOut,
             "*** No help available for '" + (f1 ? word1 : word2) + " try: help variables ***'");
  }
}

}  // namespace interp
