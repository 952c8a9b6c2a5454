// The command loop of kivo: banner, defaults, and one command line at a time from the
// terminal or the innermost of up to four nested command files. ECHO, LOG, READ/CALL,
// QUIT/EXIT and RESET are carried out here; every other command goes to its handler.
#include <csignal>
#include <string>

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

CommandHandlers HANDLERS;
FitLink FIT_LINK;
InitHooks INIT_HOOKS;

namespace fmt = kernel::fmt;
using kernel::kTermOut;
using kernel::put_line;

namespace {

// Interrupt arming of the two flags of STDIO (read by the program's signal handler).
volatile std::sig_atomic_t armed_cmd = 0;
volatile std::sig_atomic_t armed_fit = 0;
volatile std::sig_atomic_t* armed_of(const int& flag) {
  if (&flag == &STDIO.hltcmd) return &armed_cmd;
  if (&flag == &STDIO.hltfit) return &armed_fit;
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

void close_command_files() {
  for (int d = 1; d <= FILCOM.nfiles && d <= MXFILE; ++d) kernel::stream_close(d + 8);
  FILCOM.nfiles = 0;
  STDIO.luin = kernel::kTermIn;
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
    STDIO.luecho = kTermOut;
  } else if (w == "OFF") {
    STDIO.luecho = 0;
  } else {
    UNGETT(token, lth, line);
    put_line(kTermOut, line);
    if (STDIO.luout != kTermOut) put_line(STDIO.luout, line);
  }
}

void log_command(std::string& line) {
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  if (lth == 0) {
    put_line(kTermOut, "*** File name must be specified ***");
    put_line(kTermOut, "");
    return;
  }
  const std::string name = tok(token, lth);
  if (name == "END" || name == "end") {
    if (STDIO.luout == kTermOut) {
      put_line(kTermOut, "*** Log file is not open ***");
    } else {
      kernel::stream_close(kernel::kLog);
      STDIO.luout = kTermOut;
    }
    return;
  }
  SETFIL(name);
  const std::string file = KIVONAM.lgname.substr(0, KIVONAM.lthfil);
  int err = kernel::stream_open_write(kProbeStream, file);
  kernel::stream_close(kProbeStream);
  if (err == 0) err = kernel::stream_open_write(kernel::kLog, file);
  if (err != 0) {
    put_line(kTermOut, "*** Error" + fmt::I(err, 3) + " opening file " + file + " ***");
    return;
  }
  STDIO.luout = kernel::kLog;
}

void read_command(std::string& line) {
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  if (lth == 0) {
    put_line(kTermOut, "*** File name must be specified ***");
    put_line(kTermOut, "");
    return;
  }
  const std::string name = tok(token, lth);
  if (FILCOM.nfiles >= MXFILE) {
    put_line(kTermOut,
             "*** Cannot open '" + name + "': more than" + fmt::I(MXFILE, 2) + " read files ***");
    return;
  }
  FILCOM.nfiles += 1;
  STDIO.luin = FILCOM.nfiles + 8;
  if (kernel::file_exists(name) && kernel::stream_open_read(STDIO.luin, name) == 0) {
    FILCOM.files(FILCOM.nfiles) = pad(name, kTokenLen);
    CATCHC(STDIO.hltcmd);
    return;
  }
  put_line(kTermOut, "*** Error opening or reading file '" + name + "' ***");
  put_line(kTermOut, "");
  FILCOM.nfiles -= 1;
  if (FILCOM.nfiles == 0)
    STDIO.luin = kernel::kTermIn;
  else
    STDIO.luin -= 1;
}

// Dispatches one command keyword (upper case). Returns false for QUIT/EXIT.
bool dispatch(const std::string& w, std::string& line) {
  if (w == "ASSIGN")
    ASSGNC(line);
  else if (w == "AXIAL")
    CONVTC(line, 3);
  else if (w == "BASIS")
    BASISC(line);
  else if (w == "CARTESIAN" || w == "CART")
    CONVTC(line, 1);
  else if (w == "CONFIDENCE" || w == "CONF")
    run(HANDLERS.confc, "CONFIDENCE", line);
  else if (w == "CORRELATION" || w == "CORR") {
    if (HANDLERS.covrpt)
      HANDLERS.covrpt(kTermOut);
    else
      not_available("CORRELATION");
  } else if (w == "DATA")
    run(HANDLERS.datac, "DATA", line);
  else if (w == "DELETE" || w == "DEL")
    DELETC(line);
  else if (w == "ECHO")
    echo_command(line);
  else if (w == "FIT")
    run(HANDLERS.fitc, "FIT", line);
  else if (w == "FIX" || w == "REMOVE")
    FIXC(line);
  else if (w == "HELP")
    HELPC(line);
  else if (w == "LET")
    LETC(line);
  else if (w == "LOG")
    log_command(line);
  else if (w == "PARMS")
    PARC(line);
  else if (w == "QUIT" || w == "EXIT") {
    SHTWNDWS();
    return false;
  } else if (w == "READ" || w == "CALL")
    read_command(line);
  else if (w == "RESET")
    KIVOINIT();
  else if (w == "SCALE")
    run(HANDLERS.scalec, "SCALE", line);
  else if (w == "SEARCH")
    run(HANDLERS.srchc, "SEARCH", line);
  else if (w == "SERIES")
    SERIES(line);
  else if (w == "SHIFT")
    run(HANDLERS.shiftc, "SHIFT", line);
  else if (w == "SITES")
    SITEC(line);
  else if (w == "SPHERICAL" || w == "SPHER")
    CONVTC(line, 2);
  else if (w == "STATUS")
    STATC(line);
  else if (w == "VARY")
    VARYC(line);
  else if (w == "WRITE")
    WRITEC(line);
  else
    put_line(kTermOut, "*** Unknown command : '" + w + "' ***");
  return true;
}

}  // namespace

void CATCHC(int& flag) {
  flag = 0;
  if (auto* a = armed_of(flag)) *a = 1;
}

void UNCATCHC(int& flag) {
  if (auto* a = armed_of(flag)) *a = 0;
  flag = 0;
}

bool catch_armed(const int& flag) {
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
  if (STDIO.luout == kernel::kLog) kernel::stream_close(kernel::kLog);
  STDIO.luout = kTermOut;
  STDIO.luecho = kTermOut;
  UNCATCHC(STDIO.hltcmd);

  // 2. Counts.
  PARCOM.nser = 1;
  PARCOM.nsite = 1;
  PARCOM.iser = 0;
  PARCOM.nprm = 0;

  // 3. Site parameters (and the variable positions, including spectrum 4's).
  for (int c = 1; c <= MXSPC; ++c)
    for (int k = 1; k <= NFPRM; ++k) PARCOM.ixx(k, c) = 0;
  for (int s = 1; s <= MXSITE; ++s) {
    for (int k = 1; k <= kBag; ++k) PARCOM.fparm(k, s) = 0.0;
    for (int k = 1; k <= NIPRM; ++k) PARCOM.iparm(k, s) = 0;
    PARCOM.iparm(7, s) = 10;   // LEMX
    PARCOM.iparm(8, s) = 9;    // LOMX
    PARCOM.iparm(10, s) = 6;   // KMX
    PARCOM.iparm(12, s) = 2;   // MMX
    PARCOM.iparm(13, s) = 2;   // IPNMX
    PARCOM.iparm(18, s) = 10;  // JMX
    PARCOM.iparm(19, s) = 6;   // NMX
    PARCOM.iparm(20, s) = 0;   // IMX
    PARCOM.fparm(kCgtol, s) = 0.001;
    PARCOM.fparm(kShiftr, s) = 0.001;
  }

  // 4. Spectra and DATA options (also the counts nspc, ndatot of step 2).
  kernel::EXPDAT_defaults();
  // 5. Tridiagonal-matrix store. 6. Basis-set buffer.
  kernel::TRIDAG.reset();
  kernel::BASIS.clear();

  // 7. FIT options kept in the parameter block; the engine's own settings, the scale
  // factors, automatic scaling and the confidence level belong to the fit and statistics.
  PARCOM.nshift = 8;
  PARCOM.noneg = 1;
  PARCOM.ctol = 0.001;
  PARCOM.srange = 0.5;
  STDIO.lutrc = 0;
  if (INIT_HOOKS.fit) INIT_HOOKS.fit();
  // 8. SEARCH options.
  PARCOM.sxtol = 0.01;
  PARCOM.sftol = 0.1;
  PARCOM.sstep = 0.05;
  PARCOM.sbound = 5.0;
  PARCOM.smxfun = 100;
  // 9., 10.
  if (INIT_HOOKS.confidence) INIT_HOOKS.confidence();
  if (INIT_HOOKS.scaling) INIT_HOOKS.scaling();
  // 11.
  SHTWNDWS();
}

int command_loop() {
  std::string line = make_line("");
  std::string token;
  int lth;
  for (;;) {
    if (STDIO.hltcmd != 0 && FILCOM.nfiles > 0) {
      close_command_files();
      UNCATCHC(STDIO.hltcmd);
    }
    if (!GETLIN(line)) {
      if (FILCOM.nfiles == 0) {
        hash_block();
        put_line(kTermOut, "end of program KIVO");
        return 0;
      }
      kernel::stream_close(STDIO.luin);
      FILCOM.nfiles -= 1;
      if (FILCOM.nfiles == 0) {
        STDIO.luin = kernel::kTermIn;
        UNCATCHC(STDIO.hltcmd);
      } else {
        STDIO.luin -= 1;
      }
      continue;
    }
    GETTKN(line, token, lth);
    TOUPPR(token, lth);
    if (lth == 0) continue;
    const std::string w = tok(token, lth);
    if (w == "C") continue;
    if (w == "/" && line[0] == '*') continue;
    if (!dispatch(w, line)) return 0;
  }
}

int KIVO() {
  banner();
  KIVOINIT();
  return command_loop();
}

}  // namespace interp
