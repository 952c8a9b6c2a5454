// The stream table and the STDIO record. Every text stream is named by its code (5 terminal
// input, 6 terminal output, 4 log file, 7 FIT trace, 8 scratch, 9..12 command files, 0 none);
// all printing goes through put_line so that reports reach the log and the console alike.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kernel {

// An interrupt flag: set by the console's signal handler, read by the calculation on every
// thread (an atomic int, lock-free, so both are safe). Reads and writes like an int.
class HaltFlag {
 public:
  HaltFlag(int v = 0) : v_(v) {}  // NOLINT: implicit on purpose
  HaltFlag(const HaltFlag& o) : v_(int(o)) {}
  HaltFlag& operator=(int v) {
    v_.store(v, std::memory_order_relaxed);
    return *this;
  }
  HaltFlag& operator=(const HaltFlag& o) { return *this = int(o); }
  operator int() const { return v_.load(std::memory_order_relaxed); }  // NOLINT

 private:
  std::atomic<int> v_;
};

struct StdioRecord {
  int luin = 5;         // current command input: 5 or 8 + depth of the innermost command file
  int luecho = 6;       // 6 echo on, 0 off
  int luout = 6;        // 6 no log open, 4 log open
  HaltFlag hltcmd = 0;  // interrupt flag of command files
  HaltFlag hltfit = 0;  // interrupt flag of long computations
  int lutrc = 0;        // FIT trace: 0 off, 1 requested, 7 open
  int warn = 0;         // warn-once flag of a calculation run
};
// The open streams of a session (defined in stdio.cpp), held through StreamTablePtr.
struct StreamTable;
struct StreamTableDeleter {
  void operator()(StreamTable* t) const;
};
using StreamTablePtr = std::unique_ptr<StreamTable, StreamTableDeleter>;
StreamTablePtr make_stream_table();

// The record and the streams of the active session. A session (api/session.h) binds its own;
// with none bound they are defaults of the process (the batch programs and the kernel's tests
// use those). One pointer for every thread; the console's signal handler sets the interrupt
// flags through it, so it is an atomic (lock-free) pointer.
namespace detail {
extern std::atomic<StdioRecord*> active_stdio;
}  // namespace detail
inline StdioRecord& STDIO() { return *detail::active_stdio.load(std::memory_order_relaxed); }
struct StdioBinding {
  StdioRecord* record = nullptr;
  StreamTable* streams = nullptr;
};
// Makes b's record and streams (nullptr: the defaults) the active ones; returns those it
// replaces.
StdioBinding bind_stdio(StdioBinding b);

// True when either interrupt flag is set: a long computation stops at its next check.
inline bool halt_requested() { return STDIO().hltcmd != 0 || STDIO().hltfit != 0; }

constexpr int kTermIn = 5;
constexpr int kTermOut = 6;
constexpr int kLog = 4;
constexpr int kTrace = 7;
constexpr int kScratch = 8;
constexpr int kMaxStream = 20;

// Opens stream lu on a file; returns 0 or the system error number (errno) of the failure.
[[nodiscard]] int stream_open_read(int lu, const std::string& name);
// A file written as it goes (a log): every line is checked, and the first write that fails is
// reported once on the console with the file's name and the system's reason.
[[nodiscard]] int stream_open_write(int lu, const std::string& name, bool append = false);
// An output file that appears only when complete (see kernel/outfile.h): it is written to a
// temporary beside the name and put in place by stream_close_status.
[[nodiscard]] int stream_open_output(int lu, const std::string& name);
// Closes stream lu. An output file not completed with stream_close_status is abandoned (an
// existing file of its name stays as it was).
void stream_close(int lu);
// Completes stream lu: an output file is flushed, closed and put in place, a file written as
// it goes is flushed and closed. Returns 0 or the system error number of the first write or
// close that failed (a full disk, for example), so that the writer can report the lost file.
[[nodiscard]] int stream_close_status(int lu);
bool stream_is_open(int lu);

// Writes one line (text and a line end) to stream lu; code 0 (echo off) writes nothing.
void put_line(int lu, std::string_view text);
// Writes text without ending the line (prompts).
void put_text(int lu, std::string_view text);
// Reads one line without its line end; false at end of file or on a read error.
bool get_line(int lu, std::string& line);
// Reads one command line as get_line does, keeping at most cap characters of it: the rest of
// a longer line is read and dropped, and cut is set when the dropped part holds more than
// blanks and a carriage return. A nonzero *stop (an interrupt flag; may be null) ends the
// reading at once, also in the middle of a line that never ends: the result is then Stopped.
enum class LineRead { Line, End, Stopped };
LineRead get_command_line(int lu, std::string& line, std::size_t cap, bool& cut,
                          const HaltFlag* stop);
// Writes a report line to luout and, when luout is not the terminal, also to the terminal.
void report(std::string_view text);
// The console pause: shows the message and, when the console input is a terminal, waits for
// Return. Input from a file or a pipe is a script: its next line is a command, not an answer,
// so the pause shows the message and goes on.
void pause(std::string_view message);
// True when the console input is a terminal a person types at (a test's substitute input counts
// as one, so that tests can answer the pause).
bool terminal_is_interactive();
// True when the console input is the process's own standard input and that is a terminal:
// line editing may take it over.
bool terminal_is_tty();
bool file_exists(const std::string& name);

// Failures that a script run cannot see from its own output: a file that could not be opened
// for writing or written (the stream table counts these itself) and a calculation stopped by
// a fatal error (counted by its caller). kivo's exit status tells whether any occurred.
void note_failure();
int failure_count();
void clear_failures();

// Lines held back for later: while a MessageCapture for a log is alive on a thread, every
// line and text that thread writes (put_line, put_text, report) goes into the log instead of
// its stream. replay() then writes them, in their order, from the thread that calls it, so
// that the work of several threads reaches the console as one thread would have written it.
class MessageLog {
 public:
  void add(int lu, std::string_view text, bool line_end);
  // Writes the held lines to their streams and empties the log.
  void replay();
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    int lu;
    bool line_end;
    std::string text;
  };
  std::vector<Entry> entries_;
};
class MessageCapture {
 public:
  explicit MessageCapture(MessageLog* log);
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

 private:
  MessageLog* prev_;
};
// Replays the log held for the calling thread, if any, and stops holding lines (before the
// program ends on a fatal condition, so that nothing said is lost).
void release_captured_messages();

// For tests: stream 6 is appended to *sink instead of the process's standard output, and
// stream 5 reads from `input` (one line per '\n'). Pass nullptr to restore.
void stream_capture_output(std::string* sink);
void stream_set_terminal_input(const std::string* input);

}  // namespace kernel
