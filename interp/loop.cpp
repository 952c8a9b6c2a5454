// The command loop of kivo: banner, defaults, and one command line at a time from the
// terminal or the innermost of up to four nested command files. ECHO, LOG, READ/CALL,
// QUIT/EXIT and RESET are carried out here; every other command goes to its handler.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "interp/commands.h"
#include "interp/params.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/basis.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"

namespace interp {

namespace fmt = kernel::fmt;
using kernel::kTermOut;
using kernel::put_line;

namespace {

// Interrupt arming of the two flags of STDIO (read by the program's signal handler).
volatile std::sig_atomic_t armed_cmd = 0;
volatile std::sig_atomic_t armed_fit = 0;
volatile std::sig_atomic_t* armed_of(const kernel::HaltFlag& flag) {
  if (&flag == &STDIO().hltcmd) return &armed_cmd;
  if (&flag == &STDIO().hltfit) return &armed_fit;
  return nullptr;
}

// A stream number no command uses: a log file is opened here first so that a failed open
// leaves an open log as it was.
constexpr int kProbeStream = kernel::kMaxStream;

void hash_block() {
  put_line(kTermOut, "");
  put_line(kTermOut, "");
  put_line(kTermOut, "  " + std::string(70, '#'));
  put_line(kTermOut, "");
  put_line(kTermOut, "");
}

void banner() {
  hash_block();
  put_line(kTermOut, std::string(25, ' ') + "PROGRAM : KIVO");
  put_line(kTermOut, std::string(20, ' ') + "*** Version 1.5.1 beta ***");
  put_line(kTermOut, std::string(26, ' ') + "Mod 05/18/96");
  put_line(kTermOut, std::string(25, ' ') + std::string(15, '-'));
  put_line(kTermOut, "");
  put_line(kTermOut, "");
}

std::string tok(const std::string& token, int lth) { return token.substr(0, lth); }

void not_available(const char* command) {
  put_line(kTermOut, std::string("*** ") + command + " is not available in this build ***");
}

void run(Handler h, const char* command, std::string& line) {
  if (h)
    h(line);
  else
    not_available(command);
}

void echo_command(std::string& line) {
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  std::string upper = token;
  TOUPPR(upper, lth);
  const std::string_view w = std::string_view(upper).substr(0, lth);
  if (w == "ON") {
    STDIO().luecho = kTermOut;
  } else if (w == "OFF") {
    STDIO().luecho = 0;
  } else {
    UNGETT(token, lth, line);
    put_line(kTermOut, line);
    if (STDIO().luout != kTermOut) put_line(STDIO().luout, line);
  }
}

// The file name that LOG and READ take as their first token; false, with the message, when
// the line has none.
bool file_name(std::string& line, std::string& name) {
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  if (lth == 0) {
    put_line(kTermOut, "*** File name must be specified ***");
    put_line(kTermOut, "");
    return false;
  }
  name = tok(token, lth);
  return true;
}

void log_command(std::string& line) {
  std::string name;
  if (!file_name(line, name)) return;
  if (name == "END" || name == "end") {
    if (STDIO().luout == kTermOut) {
      put_line(kTermOut, "*** Log file is not open ***");
    } else {
      kernel::stream_close(kernel::kLog);
      STDIO().luout = kTermOut;
    }
    return;
  }
  SETFIL(name);
  const std::string file = KIVONAM().lgname.substr(0, KIVONAM().lthfil);
  // A regular file of that name loses what it held (a device such as /dev/null does not).
  struct stat st;
  const bool existed = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  int err = kernel::stream_open_write(kProbeStream, file);
  kernel::stream_close(kProbeStream);
  if (err == 0) err = kernel::stream_open_write(kernel::kLog, file);
  if (err != 0) {
    put_line(kTermOut, "*** Error" + fmt::I(err, 3) + " opening file " + file + " ***");
    return;
  }
  if (existed) put_line(kTermOut, "*** Log file " + file + " existed: it is written anew ***");
  STDIO().luout = kernel::kLog;
}

void read_command(std::string& line) {
  std::string name;
  if (!file_name(line, name)) return;
  (void)open_command_file(name);
}

// clang-format off
enum class Cmd {
  Assign, Axial, Basis, Cartesian, Confidence, Converge, Correlation, Data, Delete, Echo, Fit, Fix,
  Help, Let, Log, Parms, Plot, Quit, Read, Reset, Scale, Search, Series, Shift, Sites, Spherical,
  Status, Vary, Write,
  Freq, Modamp
};

// The command table in its order of testing: a keyword matches as a whole word, either the
// command's name or its one alternative form.
struct CommandEntry {
  std::string_view name, alternative;
  Cmd cmd;
};
constexpr CommandEntry kCommands[] = {
    {"ASSIGN", "", Cmd::Assign},          {"AXIAL", "", Cmd::Axial},
    {"BASIS", "", Cmd::Basis},            {"CARTESIAN", "CART", Cmd::Cartesian},
    {"CONFIDENCE", "CONF", Cmd::Confidence}, {"CONVERGE", "CONV", Cmd::Converge},
    {"CORRELATION", "CORR", Cmd::Correlation},
    {"DATA", "", Cmd::Data},              {"DELETE", "DEL", Cmd::Delete},
    {"ECHO", "", Cmd::Echo},              {"FIT", "", Cmd::Fit},
    {"FIX", "REMOVE", Cmd::Fix},          {"HELP", "", Cmd::Help},
    {"LET", "", Cmd::Let},                {"LOG", "", Cmd::Log},
    {"PARMS", "", Cmd::Parms},            {"PLOT", "", Cmd::Plot},
    {"QUIT", "EXIT", Cmd::Quit},
    {"READ", "CALL", Cmd::Read},          {"RESET", "", Cmd::Reset},
    {"SCALE", "", Cmd::Scale},            {"SEARCH", "", Cmd::Search},
    {"SERIES", "", Cmd::Series},          {"SHIFT", "", Cmd::Shift},
    {"SITES", "", Cmd::Sites},            {"SPHERICAL", "SPHER", Cmd::Spherical},
    {"STATUS", "", Cmd::Status},          {"VARY", "", Cmd::Vary},
    {"WRITE", "", Cmd::Write},
    {"FREQ", "FREQUENCY", Cmd::Freq},     {"MODAMP", "", Cmd::Modamp},
};

// Carries out one command keyword (upper case). Returns false for QUIT/EXIT.
bool dispatch(const std::string& w, std::string& line) {
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& e : kCommands)
    if (w == e.name || (!e.alternative.empty() && w == e.alternative)) {
      entry = &e;
      break;
    }
  if (!entry) {
    put_line(kTermOut, "*** Unknown command : '" + w + "' ***");
    return true;
  }
  switch (entry->cmd) {
    case Cmd::Assign: ASSGNC(line); break;
    case Cmd::Axial: CONVTC(line, 3); break;
    case Cmd::Basis: BASISC(line); break;
    case Cmd::Cartesian: CONVTC(line, 1); break;
    case Cmd::Confidence: run(HANDLERS().confc, "CONFIDENCE", line); break;
    case Cmd::Converge: run(HANDLERS().convc, "CONVERGE", line); break;
    case Cmd::Correlation:
      if (HANDLERS().covrpt) HANDLERS().covrpt(kTermOut);
      else not_available("CORRELATION");
      break;
    case Cmd::Data:
      run(HANDLERS().datac, "DATA", line);
      plot_note_data();
      break;
    case Cmd::Delete: DELETC(line); break;
    case Cmd::Echo: echo_command(line); break;
    case Cmd::Fit: run(HANDLERS().fitc, "FIT", line); break;
    case Cmd::Fix: FIXC(line); break;
    case Cmd::Help: HELPC(line); break;
    case Cmd::Let: LETC(line); break;
    case Cmd::Log: log_command(line); break;
    case Cmd::Parms: PARC(line); break;
    case Cmd::Plot: PLOTC(line); break;
    case Cmd::Quit: SHTWNDWS(); return false;
    case Cmd::Read: read_command(line); break;
    case Cmd::Reset: KIVOINIT(); break;
    case Cmd::Scale: run(HANDLERS().scalec, "SCALE", line); break;
    case Cmd::Search: run(HANDLERS().srchc, "SEARCH", line); break;
    case Cmd::Series: SERIES(line); break;
    case Cmd::Shift: run(HANDLERS().shiftc, "SHIFT", line); break;
    case Cmd::Sites: SITEC(line); break;
    case Cmd::Spherical: CONVTC(line, 2); break;
    case Cmd::Status: STATC(line); break;
    case Cmd::Vary: VARYC(line); break;
    case Cmd::Write: WRITEC(line); break;
    case Cmd::Freq: run(HANDLERS().freqc, "FREQ", line); break;
    case Cmd::Modamp: run(HANDLERS().modampc, "MODAMP", line); break;
  }
  return true;
}

// clang-format on

// The end of a session, at the end of the input or on QUIT: the log is closed, so that a failure
// to write its last lines is still told, and the exit status is found. A script (input that is
// no terminal) during which a file could not be written or a calculation stopped on a fatal
// error ends with status 1, so that a pipeline can stop; a session at the terminal ends with 0.
int end_session() {
  if (STDIO().luout == kernel::kLog) {
    kernel::stream_close(kernel::kLog);
    STDIO().luout = kTermOut;
  }
  return kernel::failure_count() > 0 && ::isatty(0) == 0 ? 1 : 0;
}

}  // namespace

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const CommandEntry& e : kCommands) {
    names.push_back(e.name);
    if (!e.alternative.empty()) names.push_back(e.alternative);
  }
  return names;
}

void close_command_files() {
  for (int d = 1; d <= FILCOM().nfiles && d <= MXFILE; ++d) kernel::stream_close(d + 8);
  FILCOM().nfiles = 0;
  STDIO().luin = kernel::kTermIn;
}

bool open_command_file(const std::string& name) {
  if (FILCOM().nfiles >= MXFILE) {
    put_line(kTermOut,
             "*** Cannot open '" + name + "': more than" + fmt::I(MXFILE, 2) + " read files ***");
    return false;
  }
  FILCOM().nfiles += 1;
  STDIO().luin = FILCOM().nfiles + 8;
  if (kernel::file_exists(name) && kernel::stream_open_read(STDIO().luin, name) == 0) {
    FILCOM().files(FILCOM().nfiles) = pad(name, kTokenLen);
    CATCHC(STDIO().hltcmd);
    return true;
  }
  put_line(kTermOut, "*** Error opening or reading file '" + name + "' ***");
  put_line(kTermOut, "");
  FILCOM().nfiles -= 1;
  if (FILCOM().nfiles == 0)
    STDIO().luin = kernel::kTermIn;
  else
    STDIO().luin -= 1;
  return false;
}

void CATCHC(kernel::HaltFlag& flag) {
  flag = 0;
  if (auto* a = armed_of(flag)) *a = 1;
}

void UNCATCHC(kernel::HaltFlag& flag) {
  if (auto* a = armed_of(flag)) *a = 0;
  flag = 0;
}

bool catch_armed(const kernel::HaltFlag& flag) {
  auto* a = armed_of(flag);
  return a && *a != 0;
}

void LPRMPT() { kernel::put_text(kTermOut, " KIVO> "); }
void WPOLL() {}
void SHTWNDWS() {}
void GETWNDWS(double&, double&, double&) {}
void FSTPLT(double&, double&, double&, double&, double&, double&) {}

void KIVOINIT() {
  // 1. Command input from the terminal, echo on, no log. Command files and a log left open
  // (RESET) are closed now so that nothing written to them is lost.
  close_command_files();
  if (STDIO().luout == kernel::kLog) kernel::stream_close(kernel::kLog);
  STDIO().luout = kTermOut;
  STDIO().luecho = kTermOut;
  UNCATCHC(STDIO().hltcmd);

  // 2. Counts.
  PARCOM().nser = 1;
  PARCOM().nsite = 1;
  PARCOM().iser = 0;
  PARCOM().nprm = 0;

  // 3. Site parameters (and the variable positions, including spectrum 4's).
  for (int c = 1; c <= MXSPC; ++c)
    for (int k = 1; k <= NFPRM; ++k) PARCOM().ixx(k, c) = 0;
  for (int s = 1; s <= MXSITE; ++s) {
    for (int k = 1; k <= kBag; ++k) PARCOM().fparm(k, s) = 0.0;
    for (int k = 1; k <= NIPRM; ++k) PARCOM().iparm(k, s) = 0;
    namespace slot = kernel::slot;
    PARCOM().iparm(slot::kLemx, s) = 10;
    PARCOM().iparm(slot::kLomx, s) = 9;
    PARCOM().iparm(slot::kKmx, s) = 6;
    PARCOM().iparm(slot::kMmx, s) = 2;
    PARCOM().iparm(slot::kIpnmx, s) = 2;
    PARCOM().iparm(slot::kJmx, s) = 10;
    PARCOM().iparm(slot::kNmx, s) = 6;
    PARCOM().iparm(slot::kImx, s) = 0;
    PARCOM().fparm(kCgtol, s) = 0.001;
    PARCOM().fparm(kShiftr, s) = 0.001;
  }

  // 4. Spectra and DATA options (also the counts nspc, ndatot of step 2).
  kernel::EXPDAT_defaults();
  // 5. Tridiagonal-matrix store. 6. Basis-set buffer.
  kernel::TRIDAG().reset();
  kernel::BASIS().clear();

  // 7. FIT options kept in the parameter block; the engine's own settings, the scale
  // factors, automatic scaling and the confidence level belong to the fit and statistics.
  PARCOM().nshift = 8;
  PARCOM().noneg = 1;
  PARCOM().ctol = 0.001;
  PARCOM().srange = 0.5;
  STDIO().lutrc = 0;
  if (INIT_HOOKS().fit) INIT_HOOKS().fit();
  // 8. SEARCH options.
  PARCOM().sxtol = 0.01;
  PARCOM().sftol = 0.1;
  PARCOM().sstep = 0.05;
  PARCOM().sbound = 5.0;
  PARCOM().smxfun = 100;
  // 9., 10.
  if (INIT_HOOKS().confidence) INIT_HOOKS().confidence();
  if (INIT_HOOKS().scaling) INIT_HOOKS().scaling();
  // 11.
  SHTWNDWS();
}

bool execute_command(const std::string& text) {
  std::string line = make_line(text);
  if (is_comment(line)) return true;
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  TOUPPR(token, lth);
  if (lth == 0) return true;
  return dispatch(tok(token, lth), line);
}

bool run_input(bool files_only) {
  std::string line = make_line("");
  std::string token;
  int lth;
  for (;;) {
    if (STDIO().hltcmd != 0 && FILCOM().nfiles > 0) {
      close_command_files();
      UNCATCHC(STDIO().hltcmd);
    }
    if (files_only && FILCOM().nfiles == 0) return true;
    if (!GETLIN(line)) {
      if (FILCOM().nfiles == 0) return true;
      kernel::stream_close(STDIO().luin);
      FILCOM().nfiles -= 1;
      if (FILCOM().nfiles == 0) {
        STDIO().luin = kernel::kTermIn;
        UNCATCHC(STDIO().hltcmd);
      } else {
        STDIO().luin -= 1;
      }
      continue;
    }
    if (is_comment(line)) continue;
    GETTKN(line, token, lth);
    TOUPPR(token, lth);
    if (lth == 0) continue;
    if (!dispatch(tok(token, lth), line)) return false;
  }
}

int command_loop() {
  kernel::clear_failures();
  if (run_input()) {
    hash_block();
    put_line(kTermOut, "end of program KIVO");
  }
  return end_session();
}

void banner_and_defaults() {
  banner();
  KIVOINIT();
}

int KIVO() {
  banner_and_defaults();
  return command_loop();
}

}  // namespace interp
