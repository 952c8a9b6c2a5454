#include "kernel/stdio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace kernel {

StdioRecord STDIO;

namespace {
struct Stream {
  std::FILE* fp = nullptr;
};
Stream table[kMaxStream + 1];
std::string* capture = nullptr;
const std::string* term_input = nullptr;
std::size_t term_pos = 0;

bool valid(int lu) { return lu >= 1 && lu <= kMaxStream; }

bool is_regular_or_missing(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return true;
  return !S_ISDIR(st.st_mode);
}
}  // namespace

int stream_open_read(int lu, const std::string& name) {
  if (!valid(lu)) return EINVAL;
  stream_close(lu);
  if (!is_regular_or_missing(name)) return EISDIR;
  std::FILE* fp = std::fopen(name.c_str(), "r");
  if (!fp) return errno ? errno : ENOENT;
  table[lu].fp = fp;
  return 0;
}

int stream_open_write(int lu, const std::string& name, bool append) {
  if (!valid(lu)) return EINVAL;
  stream_close(lu);
  if (!is_regular_or_missing(name)) return EISDIR;
  std::FILE* fp = std::fopen(name.c_str(), append ? "a" : "w");
  if (!fp) return errno ? errno : EACCES;
  table[lu].fp = fp;
  return 0;
}

void stream_close(int lu) {
  if (!valid(lu) || !table[lu].fp) return;
  std::fclose(table[lu].fp);
  table[lu].fp = nullptr;
}

int stream_close_status(int lu) {
  if (!valid(lu) || !table[lu].fp) return 0;
  std::FILE* fp = table[lu].fp;
  table[lu].fp = nullptr;
  errno = 0;
  int err = 0;
  if (std::fflush(fp) != 0 || std::ferror(fp)) err = errno ? errno : EIO;
  errno = 0;
  if (std::fclose(fp) != 0 && err == 0) err = errno ? errno : EIO;
  return err;
}

bool stream_is_open(int lu) {
  if (lu == kTermIn || lu == kTermOut) return true;
  return valid(lu) && table[lu].fp != nullptr;
}

void put_text(int lu, std::string_view text) {
  if (lu == 0) return;
  if (lu == kTermOut) {
    if (capture) {
      capture->append(text);
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
    return;
  }
  if (!valid(lu) || !table[lu].fp) return;
  std::fwrite(text.data(), 1, text.size(), table[lu].fp);
}

void put_line(int lu, std::string_view text) {
  if (lu == 0) return;
  if (lu == kTermOut) {
    if (capture) {
      capture->append(text);
      capture->push_back('\n');
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
    }
    return;
  }
  if (!valid(lu) || !table[lu].fp) return;
  std::fwrite(text.data(), 1, text.size(), table[lu].fp);
  std::fputc('\n', table[lu].fp);
}

LineRead get_command_line(int lu, std::string& line, std::size_t cap, bool& cut,
                          const volatile int* stop) {
  line.clear();
  cut = false;
  const auto keep = [&](char c) {
    if (line.size() < cap)
      line.push_back(c);
    else if (c != ' ' && c != '\t' && c != '\r')
      cut = true;
  };
  if (lu == kTermIn && term_input) {
    if (term_pos >= term_input->size()) return LineRead::End;
    std::size_t e = term_input->find('\n', term_pos);
    if (e == std::string::npos) e = term_input->size();
    for (std::size_t i = term_pos; i < e; ++i) keep((*term_input)[i]);
    term_pos = e + 1;
    return LineRead::Line;
  }
  std::FILE* fp = (lu == kTermIn) ? stdin : (valid(lu) ? table[lu].fp : nullptr);
  if (!fp) return LineRead::End;
  if (lu == kTermIn) std::fflush(stdout);
  int c;
  bool any = false;
  while ((c = std::fgetc(fp)) != EOF) {
    if (stop && *stop != 0) return LineRead::Stopped;
    any = true;
    if (c == '\n') return LineRead::Line;
    keep(static_cast<char>(c));
  }
  if (stop && *stop != 0) return LineRead::Stopped;
  if (std::ferror(fp)) return LineRead::End;
  return any ? LineRead::Line : LineRead::End;
}

bool get_line(int lu, std::string& line) {
  bool cut = false;
  return get_command_line(lu, line, std::string::npos, cut, nullptr) == LineRead::Line;
}

void report(std::string_view text) {
  put_line(STDIO.luout, text);
  if (STDIO.luout != kTermOut) put_line(kTermOut, text);
}

void pause(std::string_view message) {
  put_line(kTermOut, message);
  std::string dummy;
  (void)get_line(kTermIn, dummy);
}

bool file_exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

void stream_capture_output(std::string* sink) { capture = sink; }

void stream_set_terminal_input(const std::string* input) {
  term_input = input;
  term_pos = 0;
}

}  // namespace kernel
