#include "kernel/stdio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/outfile.h"

namespace kernel {

namespace {
// A stream is read (fp), written as it goes (fp, a log: name and first failure kept), or an
// output file that is put in place only when complete (out).
struct Stream {
  std::FILE* fp = nullptr;
  bool written = false;  // fp is written as it goes
  OutputFile out;
  std::string name;
  int err = 0;
  bool reported = false;
};
}  // namespace

struct StreamTable {
  Stream s[kMaxStream + 1];
};
void StreamTableDeleter::operator()(StreamTable* t) const { delete t; }
StreamTablePtr make_stream_table() { return StreamTablePtr(new StreamTable); }

namespace {
StdioRecord default_stdio;
StreamTable default_streams;
StreamTable* active_streams = &default_streams;
Stream& slot(int lu) { return active_streams->s[lu]; }
}  // namespace

namespace detail {
std::atomic<StdioRecord*> active_stdio{&default_stdio};
}  // namespace detail

StdioBinding bind_stdio(StdioBinding b) {
  const StdioBinding prev{detail::active_stdio.load(), active_streams};
  detail::active_stdio.store(b.record ? b.record : &default_stdio);
  active_streams = b.streams ? b.streams : &default_streams;
  return prev;
}

namespace {
std::string* capture = nullptr;
const std::string* term_input = nullptr;
std::size_t term_pos = 0;
int failures = 0;
thread_local MessageLog* held = nullptr;  // the log of the calling thread's MessageCapture

bool valid(int lu) { return lu >= 1 && lu <= kMaxStream; }

bool is_regular_or_missing(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return true;
  return !S_ISDIR(st.st_mode);
}

// The first failure of a file written as it goes is told once on the console, with the file's
// name and the system's reason; later writes to it are dropped.
void written_failed(Stream& s, int err) {
  if (s.err == 0) {
    s.err = err;
    note_failure();
  }
  if (s.reported) return;
  s.reported = true;
  put_line(kTermOut, "*** Error writing file " + s.name + ": " + error_text(s.err) + " ***");
}

void write_bytes(int lu, const char* data, std::size_t n) {
  Stream& s = slot(lu);
  if (s.out.is_open()) {
    (void)s.out.write(data, n);
    return;
  }
  if (!s.fp || !s.written || s.err != 0) return;
  errno = 0;
  // A line end flushes the line; a failed flush shows in the error flag, not in the count.
  if (std::fwrite(data, 1, n, s.fp) != n || std::ferror(s.fp))
    written_failed(s, errno ? errno : EIO);
}

// Flushes and closes a stream written as it goes; 0 or the error number of its first failure.
int close_written(Stream& s, bool tell) {
  std::FILE* fp = s.fp;
  s.fp = nullptr;
  int err = s.err;
  errno = 0;
  if (err == 0 && (std::fflush(fp) != 0 || std::ferror(fp))) err = errno ? errno : EIO;
  errno = 0;
  if (std::fclose(fp) != 0 && err == 0) err = errno ? errno : EIO;
  if (err != 0 && s.err == 0) {
    if (tell)
      written_failed(s, err);
    else
      note_failure();
  }
  s.written = false;
  s.err = 0;
  s.reported = false;
  return err;
}
}  // namespace

int stream_open_read(int lu, const std::string& name) {
  if (!valid(lu)) return EINVAL;
  stream_close(lu);
  if (!is_regular_or_missing(name)) return EISDIR;
  std::FILE* fp = std::fopen(name.c_str(), "r");
  if (!fp) return errno ? errno : ENOENT;
  slot(lu).fp = fp;
  return 0;
}

int stream_open_write(int lu, const std::string& name, bool append) {
  if (!valid(lu)) return EINVAL;
  stream_close(lu);
  if (!is_regular_or_missing(name)) {
    note_failure();
    return EISDIR;
  }
  errno = 0;
  std::FILE* fp = std::fopen(name.c_str(), append ? "a" : "w");
  if (!fp) {
    note_failure();
    return errno ? errno : EACCES;
  }
  // Line by line, so that a failure shows at the line that met it and the file is up to date
  // when the program is stopped.
  std::setvbuf(fp, nullptr, _IOLBF, BUFSIZ);
  Stream& s = slot(lu);
  s.fp = fp;
  s.written = true;
  s.name = name;
  s.err = 0;
  s.reported = false;
  return 0;
}

int stream_open_output(int lu, const std::string& name) {
  if (!valid(lu)) return EINVAL;
  stream_close(lu);
  const int err = slot(lu).out.open(name);
  if (err != 0) note_failure();
  return err;
}

void stream_close(int lu) {
  if (!valid(lu)) return;
  Stream& s = slot(lu);
  s.out.discard();
  if (s.fp && s.written) {
    (void)close_written(s, true);
  } else if (s.fp) {
    std::fclose(s.fp);
    s.fp = nullptr;
  }
}

int stream_close_status(int lu) {
  if (!valid(lu)) return 0;
  Stream& s = slot(lu);
  if (s.out.is_open()) {
    const int err = s.out.commit();
    if (err != 0) note_failure();
    return err;
  }
  if (!s.fp) return 0;
  if (!s.written) {
    std::fclose(s.fp);
    s.fp = nullptr;
    return 0;
  }
  return close_written(s, false);
}

bool stream_is_open(int lu) {
  if (lu == kTermIn || lu == kTermOut) return true;
  return valid(lu) && (slot(lu).fp != nullptr || slot(lu).out.is_open());
}

void put_text(int lu, std::string_view text) {
  if (lu == 0) return;
  if (held) {
    held->add(lu, text, false);
    return;
  }
  if (lu == kTermOut) {
    if (capture) {
      capture->append(text);
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
    return;
  }
  if (!valid(lu)) return;
  write_bytes(lu, text.data(), text.size());
}

void put_line(int lu, std::string_view text) {
  if (lu == 0) return;
  if (held) {
    held->add(lu, text, true);
    return;
  }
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
  if (!valid(lu)) return;
  write_bytes(lu, text.data(), text.size());
  write_bytes(lu, "\n", 1);
}

LineRead get_command_line(int lu, std::string& line, std::size_t cap, bool& cut,
                          const HaltFlag* stop) {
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
  std::FILE* fp = (lu == kTermIn) ? stdin : (valid(lu) ? slot(lu).fp : nullptr);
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
  put_line(STDIO().luout, text);
  if (STDIO().luout != kTermOut) put_line(kTermOut, text);
}

bool terminal_is_tty() { return term_input == nullptr && ::isatty(STDIN_FILENO) == 1; }

bool terminal_is_interactive() { return term_input != nullptr || terminal_is_tty(); }

void pause(std::string_view message) {
  put_line(kTermOut, message);
  if (!terminal_is_interactive()) return;
  std::string dummy;
  (void)get_line(kTermIn, dummy);
}

bool file_exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

void MessageLog::add(int lu, std::string_view text, bool line_end) {
  entries_.push_back({lu, line_end, std::string(text)});
}

void MessageLog::replay() {
  // Moved out first: a line written while replaying must not land in this log again.
  std::vector<Entry> entries;
  entries.swap(entries_);
  MessageCapture direct(nullptr);
  for (const Entry& e : entries) {
    if (e.line_end) {
      put_line(e.lu, e.text);
    } else {
      put_text(e.lu, e.text);
    }
  }
}

MessageCapture::MessageCapture(MessageLog* log) : prev_(held) { held = log; }
MessageCapture::~MessageCapture() { held = prev_; }

void release_captured_messages() {
  MessageLog* log = held;
  held = nullptr;
  if (log) log->replay();
}

void note_failure() { ++failures; }
int failure_count() { return failures; }
void clear_failures() { failures = 0; }

void stream_capture_output(std::string* sink) { capture = sink; }

void stream_set_terminal_input(const std::string* input) {
  term_input = input;
  term_pos = 0;
}

}  // namespace kernel
