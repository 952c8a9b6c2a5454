/*
 * Drives an interpreter and fitter session from program calls: arguments are checked, handed to
 * the routines behind the typed commands, and results are read back from the kernel's records. A
 * method that touches those records first makes a Call, which takes the process-wide mutex, binds
 * this object's session and collects the printed text. Its fail() turns that text into a Status,
 * and its destructor appends it to output_. The mutex is not recursive, so a method that uses
 * another locking one, as set_sites() does, must have no Call alive at that moment. interrupt()
 * works without the lock, through atomics and halt flags.
 */
#include "api/kivo.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "api/session.h"
#include "data/datac.h"
#include "fit/fitc.h"
#include "fit/lfun.h"
#include "fit/lmkivo.h"
#include "fit/records.h"
#include "interp/commands.h"
#include "interp/params.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/expdat.h"
#include "kernel/profile.h"
#include "kernel/stdio.h"
#include "kernel/tensor.h"
#include "kernel/tridag.h"
#include "stats/covrpt.h"

namespace kivo {

namespace {

// Calls on any session are made one at a time: the kernel's stores are the process's.
std::mutex calls;

// Whether a call is in progress, and whether interrupt() was asked during it.
std::atomic<bool> in_call{false};
// Stays set after the call it stopped until the next Call is constructed, so fail() and the
// destructor can both still read it.
std::atomic<bool> interrupted{false};

// The console input of a call: none, so that a pause never waits for an answer.
const std::string kNoInput;

std::string upper(std::string_view s) {
  std::string u(s);
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  // Text of blanks alone has no first character to keep, and substr would throw on npos, so it is
  // answered here.
  if (a == std::string_view::npos) return "";
  const std::size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// A real as text that the number reader gives back exactly.
std::string exact(double v) {
  // The longest result takes 24 characters (sign, 17 digits, point, and an exponent such as
  // e-308), so 40 leaves room.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Form of a parameter code: 1 Cartesian, 2 spherical alias, 3 axial alias.
int form_of_code(int code) { return code > 0 ? 1 : (code > -100 ? 2 : 3); }

}  // namespace

// One call of the interface: the session is active, and the console output is collected (with
// no console input) unless the console was asked for. The messages of the call make the text
// of its failure. Calls do not nest.
class Kivo::Call {
 public:
  explicit Call(const Kivo& k) : lock_(calls), k_(k), binding_(*k.session_) {
    // Taken as a baseline, so that failed() reports failures of this call and not those counted
    // before it.
    failures_ = kernel::failure_count();
    if (!k_.console_) {
      kernel::stream_capture_output(&text_);
      kernel::stream_set_terminal_input(&kNoInput);
    }
    // An interrupt asked at the end of the call before does not reach this one.
    kernel::STDIO().hltfit = 0;
    kernel::STDIO().hltcmd = 0;
    // Cleared before in_call is set: in the other order, an interrupt arriving between the two
    // lines would be wiped out.
    interrupted = false;
    in_call = true;
  }
  // The body runs before the members are destroyed, so the session is still bound and the sites
  // marked below are those of this session's store.
  ~Call() {
    // An interrupt has no effect beyond its call. The calculation it stopped may have left
    // matrices half made in the store, marked current: they are computed afresh next time.
    in_call = false;
    if (interrupted)
      for (int s = 1; s <= kernel::kTdSites; ++s) kernel::TRIDAG().mark_site(s);
    kernel::STDIO().hltfit = 0;
    kernel::STDIO().hltcmd = 0;
    // The kernel holds a pointer to text_, which dies with this object, so the capture must be
    // withdrawn here. This relies on console_ not changing while the Call lives.
    if (!k_.console_) {
      kernel::stream_capture_output(nullptr);
      kernel::stream_set_terminal_input(nullptr);
    }
    // Possible from const methods because output_ is mutable. Until now the text was kept apart,
    // so fail() saw the messages of this call alone.
    k_.output_ += text_;
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // A failure whose text is the messages the call printed ("*** ... ***" lines), or the text
  // given when it printed none.
  Status fail(int code, std::string_view otherwise = "") const {
    // An interrupt overrides the code and text the caller gives, so a method may pass its ordinary
    // failure code without testing for interruption first.
    if (interrupted) return {kInterrupted, "*** Interrupted ***"};
    std::string msg;
    std::size_t p = 0;
    // Walks the text line by line: "a\n*** X ***\n" gives "*** X ***", and several such lines are
    // joined by newlines. With the console on nothing was collected, so the result is the text in
    // otherwise.
    while (p < text_.size()) {
      std::size_t e = text_.find('\n', p);
      if (e == std::string::npos) e = text_.size();
      const std::string line = trimmed(std::string_view(text_).substr(p, e - p));
      if (line.find("***") != std::string::npos) {
        if (!msg.empty()) msg += '\n';
        msg += line;
      }
      p = e + 1;
    }
    return {code, msg.empty() ? std::string(otherwise) : msg};
  }
  // A file could not be written or a calculation stopped on a fatal error during the call.
  bool failed() const { return kernel::failure_count() > failures_; }
  // interrupt() was asked during the call.
  bool interrupted_now() const { return interrupted; }

 private:
  // The order of declaration matters: the lock is taken before the binding activates the session,
  // and on destruction the binding ends before the lock is released.
  std::lock_guard<std::mutex> lock_;
  const Kivo& k_;
  Session::Binding binding_;
  std::string text_;
  int failures_ = 0;
};

Kivo::Kivo() {
  // Locks directly instead of making a Call, since there is no session to bind yet. The profile is
  // set before the Session is constructed.
  std::lock_guard<std::mutex> lock(calls);
  kernel::set_profile(kernel::Program::Kivo);
  session_ = std::make_unique<Session>();
}

namespace {

void remove_scratch(std::string& dir) {
  if (dir.empty()) return;
  // With an error_code, remove_all reports a file system error there instead of throwing it, which
  // would be fatal in the destructor and in the noexcept move assignment.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  dir.clear();
}

}  // namespace

Kivo::~Kivo() {
  std::lock_guard<std::mutex> lock(calls);
  // Released explicitly while the lock is held; left to the member's own destructor, it would go
  // after the lock had been dropped. On a moved-from object both steps do nothing.
  session_.reset();
  remove_scratch(scratch_);
}

Kivo::Kivo(Kivo&& o) noexcept
    : session_(std::move(o.session_)),
      output_(std::move(o.output_)),
      console_(o.console_),
      scratch_(std::move(o.scratch_)) {
  // A moved-from string has an unspecified value. Clearing it keeps the destructor of o from
  // deleting the directory this object now owns.
  o.scratch_.clear();
}

Kivo& Kivo::operator=(Kivo&& o) noexcept {
  // Without this test, assigning an object to itself would delete its own scratch directory.
  // Otherwise the old directory goes before its path is overwritten, and the old session is
  // replaced under the lock.
  if (this != &o) {
    std::lock_guard<std::mutex> lock(calls);
    remove_scratch(scratch_);
    session_ = std::move(o.session_);
    output_ = std::move(o.output_);
    console_ = o.console_;
    scratch_ = std::move(o.scratch_);
    o.scratch_.clear();
  }
  return *this;
}

// Acts on the session alone: the collected output, the console choice and the scratch directory
// stay as they are.
void Kivo::reset() {
  Call c(*this);
  session_->reset();
}

void Kivo::set_console(bool on) { console_ = on; }
// The reference is to the live buffer, so its contents grow with later calls and vanish with
// clear_output(). Copy the text to keep it.
const std::string& Kivo::output() const { return output_; }
void Kivo::clear_output() { output_.clear(); }

namespace {

// Runs the command files opened by a command until they end; false for QUIT, which closes
// them (nothing more of them is read).
bool run_files() {
  // run_input() is entered only when a command has left a file open; otherwise there is nothing to
  // read and the caller goes on.
  if (interp::FILCOM().nfiles == 0 || interp::run_input(true)) return true;
  interp::close_command_files();
  return false;
}

// Takes the first word as the interpreter's tokenizer cuts it, in upper case, and compares it for
// equality with the command names. A line without a word counts as known, so blank lines pass on
// to execute_command().
bool known_command(const std::string& line) {
  std::string l = interp::make_line(line), token;
  int lth;
  interp::GETTKN(l, token, lth);
  interp::TOUPPR(token, lth);
  if (lth == 0) return true;
  const std::string w = token.substr(0, static_cast<std::size_t>(lth));
  for (std::string_view n : interp::command_names())
    if (w == n) return true;
  return false;
}

}  // namespace

Status Kivo::command(std::string_view lines) {
  Call c(*this);
  std::size_t p = 0;
  Status st;
  // For "a\nb" the first pass has e = 1 and moves p to 2; the second finds no newline, sets e = 3,
  // the size, and ends the loop. Empty text makes one pass with an empty line.
  while (p <= lines.size()) {
    std::size_t e = lines.find('\n', p);
    if (e == std::string_view::npos) e = lines.size();
    std::string line(lines.substr(p, e - p));
    p = e + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Refused only when something other than blanks lies beyond the limit; trailing blanks and
    // long comment lines are let through.
    if (line.size() > static_cast<std::size_t>(interp::kLineLen) &&
        trimmed(std::string_view(line).substr(interp::kLineLen)).size() > 0 &&
        !interp::is_comment(interp::make_line(line))) {
      kernel::put_line(kernel::kTermOut, "*** Line longer than 80 characters: not carried out ***");
      return c.fail(kBadValue);
    }
    // Names are looked up beforehand because the result of execute_command() tells only whether to
    // go on. The unknown line is still executed, for the message that fail() then picks up.
    if (!interp::is_comment(interp::make_line(line)) && !known_command(line)) {
      (void)interp::execute_command(line);  // its message
      return c.fail(kUnknownName);
    }
    // Files opened by the line are run to their end before the next line is taken, so a QUIT
    // inside one ends the whole call.
    const bool go_on = interp::execute_command(line) && run_files();
    if (c.interrupted_now()) return c.fail(kInterrupted);
    if (!go_on) return {kQuit, "QUIT"};
    if (e == lines.size()) break;
  }
  // Compared once after the last line: a line that fails does not keep the following ones from
  // being carried out.
  if (c.failed()) return c.fail(kCommandFailed);
  return st;
}

Status Kivo::command_file(const std::string& path) {
  Call c(*this);
  if (!interp::open_command_file(path)) return c.fail(kFileError);
  const bool go_on = run_files();
  if (c.interrupted_now()) return c.fail(kInterrupted);
  if (!go_on) return {kQuit, "QUIT"};
  if (c.failed()) return c.fail(kCommandFailed);
  return {};
}

namespace {

// The code of a parameter name as LET finds it; 0 after LET's message.
int parameter_code(std::string_view name) {
  const std::string up = upper(trimmed(name));
  // At most six characters take part in the search, while the message shows the whole name. An
  // empty name has length 0 and is refused without a search.
  const int lth = static_cast<int>(std::min<std::size_t>(up.size(), 6));
  const int code = lth > 0 ? interp::IPFIND(interp::pad(up, interp::kTokenLen), lth) : 0;
  if (code == 0) kernel::put_line(kernel::kTermOut, "*** '" + up + "' is not a parameter ***");
  return code;
}

// Checks against the fixed maximum of spectra or sites, not the number in use. Index 0, meaning
// all, passes only when all_allowed is set.
bool index_in_range(int code, int index, bool all_allowed) {
  const int limit = interp::SPCPAR(code) ? interp::MXSPC : interp::MXSITE;
  if (index < (all_allowed ? 0 : 1) || index > limit) {
    kernel::put_line(kernel::kTermOut, "*** Index out of range:" + std::to_string(index) + " ***");
    return false;
  }
  return true;
}

}  // namespace

Status Kivo::set(std::string_view name, double value, int index) {
  Call c(*this);
  const int code = parameter_code(name);
  if (code == 0) return c.fail(kUnknownName);
  if (!index_in_range(code, index, true)) return c.fail(kBadIndex);
  // Tested before the conversion below, since NaN and infinity have no text that reads as a
  // number.
  if (!std::isfinite(value)) {
    kernel::put_line(kernel::kTermOut, "*** Real value expected: '" + exact(value) + "' ***");
    return c.fail(kBadValue);
  }
  // An integral value of an integer parameter is given as an integer.
  const std::string text = code > 100 && value == std::trunc(value) && std::fabs(value) < 2e9
                               ? std::to_string(static_cast<long long>(value))
                               : exact(value);
  // Passing the value as text puts it under LET's own checks. For a code above 100, 6.0 arrives as
  // "6" and 2.5 as "2.5".
  if (!interp::LETVAL(code, index, text, false)) return c.fail(kBadValue);
  return {};
}

Status Kivo::set(std::string_view name, std::string_view value, int index) {
  Call c(*this);
  const int code = parameter_code(name);
  if (code == 0) return c.fail(kUnknownName);
  if (!index_in_range(code, index, true)) return c.fail(kBadIndex);
  const std::string text = upper(trimmed(value));
  // LETVAL receives a single token, so inner blanks and text longer than a token are refused here.
  if (text.empty() || text.find_first_of(" \t") != std::string::npos ||
      text.size() > static_cast<std::size_t>(interp::kTokenLen)) {
    kernel::put_line(kernel::kTermOut, "*** One value of at most 30 characters expected: '" +
                                           std::string(value) + "' ***");
    return c.fail(kBadValue);
  }
  if (!interp::LETVAL(code, index, text, false)) return c.fail(kBadValue);
  return {};
}

Status Kivo::get(std::string_view name, double& value, int index) {
  Call c(*this);
  const int code = parameter_code(name);
  if (code == 0) return c.fail(kUnknownName);
  // Index 0 is refused, unlike in set(), because a read returns one value.
  if (!index_in_range(code, index, false)) return c.fail(kBadIndex);
  // A second, narrower limit: an index may be within the fixed maximum and still lie beyond what
  // IXLIM gives for this parameter.
  if (index > interp::IXLIM(code)) {
    kernel::put_line(kernel::kTermOut, "*** Index out of range:" + std::to_string(index) + " of " +
                                           std::to_string(interp::IXLIM(code)) + " " +
                                           trimmed(interp::PTYPE(code)) + " ***");
    return c.fail(kBadIndex);
  }
  const int k = interp::slot_of(code);
  value = interp::GETPRM(code, index);
  // A tensor component named in another form than its tensor is held in: the value in the
  // form of the name.
  if (code < 100 && k >= 4 && k <= 18) {
    // Slots 4 to 18 are five tensors of three components. Slot 8 gives t = 1 and first = 7, and
    // the value is then v[8 - 7], the second component.
    const int t = (k - 4) / 3, first = 4 + 3 * t;
    const int held = interp::PARCOM().iparm(interp::kIwform + t, index);
    const int want = form_of_code(code);
    // A held form of 0 leaves the value from GETPRM as it is; there is no form to convert from.
    if (held != 0 && held != want) {
      // The whole triple is needed, as a component in one form depends on those of the other. The
      // conversion works on this copy, so reading does not change the session.
      double v[3] = {interp::PARCOM().fparm(first, index), interp::PARCOM().fparm(first + 1, index),
                     interp::PARCOM().fparm(first + 2, index)};
      if (want == 1)
        kernel::TOCART(v[0], v[1], v[2], held);
      else if (want == 2)
        kernel::TOSPHR(v[0], v[1], v[2], held);
      else
        kernel::TOAXIL(v[0], v[1], v[2], held);
      value = v[k - first];
    }
  }
  return {};
}

Status Kivo::set_sites(int n) {
  Status st = command("SITES " + std::to_string(n));
  // The command can come back ok without the number having changed, so the count is read back.
  // Each step locks for itself, and the Call below is made only after both have finished.
  if (st.ok() && sites() != n) {
    Call c(*this);
    return c.fail(kBadValue, "*** SITES " + std::to_string(n) + " was not taken ***");
  }
  return st;
}

int Kivo::sites() const {
  Call c(*this);
  return interp::PARCOM().nsite;
}

// Checks the arguments before it changes any parameter, then sets the sweep and the weights,
// calculates, and copies the rows of spectrum 1 into out. The sweep and weights stay in the
// session afterwards.
Status Kivo::spectrum(const Sweep& sweep, std::span<double> out, std::span<const double> weights) {
  Call c(*this);
  interp::ParcomRecord& p = interp::PARCOM();
  kernel::ExpdatRecord& e = kernel::EXPDAT();
  using kernel::put_line;
  if (e.nspc > 0) {
    put_line(kernel::kTermOut,
             "*** Data are loaded: the spectrum without data needs DATA without a name first; "
             "calculated() gives the fitted one ***");
    return c.fail(kBadValue);
  }
  if (p.nser != 1) {
    put_line(kernel::kTermOut,
             "*** A spectrum without data is calculated for one spectrum, "
             "not a SERIES ***");
    return c.fail(kBadValue);
  }
  // Written as !(range > 0.0) so that NaN, for which every ordered comparison is false, is refused
  // too.
  if (sweep.points < 2 || sweep.points > fit::kMxPts || !(sweep.range > 0.0) ||
      !std::isfinite(sweep.range) || !std::isfinite(sweep.b0)) {
    put_line(kernel::kTermOut, "*** The sweep needs 2.." + std::to_string(fit::kMxPts) +
                                   " points and a positive finite range ***");
    return c.fail(kBadValue);
  }
  if (out.size() != static_cast<std::size_t>(sweep.points)) {
    put_line(kernel::kTermOut, "*** The output holds " + std::to_string(out.size()) +
                                   " values for " + std::to_string(sweep.points) + " points ***");
    return c.fail(kBadValue);
  }
  if (!weights.empty() && weights.size() != static_cast<std::size_t>(p.nsite)) {
    put_line(kernel::kTermOut, "*** " + std::to_string(weights.size()) + " weights for " +
                                   std::to_string(p.nsite) + " sites ***");
    return c.fail(kBadValue);
  }
  for (double w : weights)
    if (!std::isfinite(w)) {
      put_line(kernel::kTermOut, "*** A weight is not a finite number ***");
      return c.fail(kBadValue);
    }
  // As LET B0(1), NFIELD(1), RANGE(1) and IDERIV(1) would set them, in the order that leaves
  // the first field and the step of the grid consistent.
  if (!interp::SETPRM(interp::kB0, 1, sweep.b0) ||
      !interp::SETIPR(interp::kNfield, 1, sweep.points) ||
      !interp::SETPRM(interp::kRange, 1, sweep.range) ||
      !interp::SETIPR(interp::kIderiv, 1, sweep.derivative ? 1 : 0))
    return c.fail(kBadValue);
  // The factors are indexed from 1, with the spectrum second: weights[0] goes to sfac(1, 1).
  // Without weights the loop does nothing and the present factors stay.
  for (std::size_t s = 0; s < weights.size(); ++s)
    fit::MSPCTR().sfac(static_cast<int>(s) + 1, 1) = weights[s];
  fit::FITL();
  // Both the failure count and the state of spectrum 1 must agree before results are copied. An
  // interrupted calculation also leaves here, with fail() changing the code to kInterrupted.
  if (c.failed() || interp::FIT_LINK().calc_state(1) != fit::kCalcDone)
    return c.fail(kCalculationFailed, "*** The calculation did not complete ***");
  const int r0 = e.ixsp(1);
  for (int j = 0; j < sweep.points; ++j) out[j] = interp::FIT_LINK().total(r0 + j, 1);
  return {};
}

Status Kivo::load_data(const std::string& path, std::string_view options) {
  Call c(*this);
  std::string line = interp::make_line(options);
  // A name without an extension is that of a .dat file, as for DATA.
  const std::filesystem::path file =
      std::filesystem::path(path).has_extension() ? path : path + ".dat";
  const std::string id = file.filename().string();
  // The identifier is the file name with its extension, without the directory. The plot is told of
  // the data only after the load succeeded.
  if (!data::DATAF(file.string(), id, line)) return c.fail(kFileError);
  interp::plot_note_data();
  return {};
}

Status Kivo::load_data(std::span<const double> field, std::span<const double> intensity,
                       std::string_view id, std::string_view options) {
  {
    // The inner block ends this Call before the path version of load_data() locks again; with it
    // still alive, that call would deadlock.
    Call c(*this);
    using kernel::put_line;
    if (field.size() != intensity.size() || field.size() < 2) {
      put_line(kernel::kTermOut,
               "*** Field and intensity need the same number of points, "
               "at least two ***");
      return c.fail(kBadValue);
    }
    const std::string name = trimmed(id);
    // The identifier becomes a file name inside the scratch directory, so a '/' would point to
    // some other directory.
    if (name.empty() || name.find_first_of("/ \t.") != std::string::npos) {
      put_line(kernel::kTermOut, "*** The identifier '" + std::string(id) +
                                     "' must be one word without '/' or '.' ***");
      return c.fail(kBadValue);
    }
    for (std::size_t i = 0; i < field.size(); ++i)
      if (!std::isfinite(field[i]) || !std::isfinite(intensity[i])) {
        put_line(kernel::kTermOut, "*** Point " + std::to_string(i + 1) + " is not finite ***");
        return c.fail(kBadValue);
      }
    // Made once and reused by later loads. mkdtemp replaces the X's in place, so tmpl then holds
    // the real name; it is stored only on success, and remove_scratch() never sees the bare
    // template.
    if (scratch_.empty()) {
      std::error_code ec;
      std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
      if (ec) tmp = "/tmp";
      std::string tmpl = (tmp / "kivo-api-XXXXXX").string();
      if (!mkdtemp(tmpl.data())) {
        put_line(kernel::kTermOut, "*** Cannot make a scratch directory for the data ***");
        return c.fail(kFileError);
      }
      scratch_ = tmpl;
    }
  }
  const std::string file = scratch_ + "/" + trimmed(id) + ".dat";
  std::FILE* f = std::fopen(file.c_str(), "w");
  bool written = f != nullptr;
  for (std::size_t i = 0; written && i < field.size(); ++i)
    written = std::fprintf(f, "%s %s\n", exact(field[i]).c_str(), exact(intensity[i]).c_str()) > 0;
  // Output is buffered, so a full disk may show up only when the file is closed. The close result
  // therefore counts as part of the writing.
  if (f && std::fclose(f) != 0) written = false;
  Status st;
  if (!written) {
    Call c(*this);
    kernel::put_line(kernel::kTermOut, "*** Cannot write the data file '" + file + "' ***");
    st = c.fail(kFileError);
  } else {
    st = load_data(file, options);
  }
  std::error_code ec;
  // The file is only a carrier for the arrays and is removed whether or not the load succeeded;
  // the directory stays for the next one.
  std::filesystem::remove(file, ec);
  return st;
}

int Kivo::spectra_loaded() const {
  Call c(*this);
  return kernel::EXPDAT().nspc;
}

namespace {

// Whether parameter code is in the variable list for index (0: a global variable).
bool is_varied(int code, int index) {
  const interp::ParcomRecord& p = interp::PARCOM();
  // The list holds slots, not codes, so two names that share a slot match the same entry. A
  // negative index matches a variable at whichever index it has.
  const int k = interp::slot_of(code);
  for (int j = 1; j <= p.nprm; ++j)
    if (p.ixpr(j) == k && (index < 0 || p.ixst(j) == index)) return true;
  return false;
}

// Builds the parameter as typed to VARY or FIX: "rbar" with index 2 gives "RBAR(2)", and with
// index 0 plain "RBAR".
std::string name_and_index(std::string_view name, int index) {
  std::string s = upper(trimmed(name));
  if (index > 0) s += "(" + std::to_string(index) + ")";
  return s;
}

}  // namespace

Status Kivo::vary(std::string_view name, int index, std::string_view options) {
  Call c(*this);
  const int code = parameter_code(name);
  if (code == 0) return c.fail(kUnknownName);
  if (!index_in_range(code, index, true)) return c.fail(kBadIndex);
  std::string line = interp::make_line(name_and_index(name, index) + " " + std::string(options));
  interp::VARYC(line);
  // VARYC's outcome is judged by its effect: unless the list now holds the parameter at exactly
  // this index, the call failed.
  if (!is_varied(code, index)) return c.fail(kBadValue, "*** The parameter does not vary ***");
  return {};
}

Status Kivo::fix(std::string_view name, int index) {
  Call c(*this);
  const int code = parameter_code(name);
  if (code == 0) return c.fail(kUnknownName);
  if (!index_in_range(code, index, true)) return c.fail(kBadIndex);
  std::string line = interp::make_line(name_and_index(name, index));
  interp::FIXC(line);
  // The reverse test of vary(): success means absence from the list, so fixing a parameter that
  // was not varying succeeds.
  if (is_varied(code, index)) return c.fail(kBadValue, "*** The parameter still varies ***");
  return {};
}

Status Kivo::fit(std::string_view options) {
  Call c(*this);
  std::string line = interp::make_line(options);
  // The evaluation count before the fit. If it has not moved afterwards, info may still describe
  // an earlier fit, so that test comes before info is looked at.
  const long before = fit::LFUN_COUNTS().full + fit::LFUN_COUNTS().spectrum_only;
  fit::FITC(line);
  interp::plot_note_fit();
  const fit::LmcomRecord& l = fit::LMCOM();
  if (fit::LFUN_COUNTS().full + fit::LFUN_COUNTS().spectrum_only == before)
    return c.fail(kBadValue, "*** No calculation was made ***");
  if (c.failed() || l.info == fit::kLmHalted)
    return c.fail(kCalculationFailed, "*** The calculation did not complete ***");
  // A single calculation is not judged as a fit. The Status is built directly, so its text is the
  // termination text and not the messages printed on the way.
  if (l.info != fit::kLmSingleCalc && !fit::fitok())
    return {kFitFailed, trimmed(fit::lm_text(l.info))};
  return {};
}

Status Kivo::result(FitResult& r) const {
  Call c(*this);
  const fit::LmcomRecord& l = fit::LMCOM();
  const interp::ParcomRecord& p = interp::PARCOM();
  // Cleared first, so a refused call leaves defaults and no values from an earlier result.
  r = FitResult();
  const char* why = nullptr;
  const bool report = stats::report_available(&why);
  if (l.fitdon == 0 || l.info == 0 || l.info == fit::kLmSingleCalc) {
    kernel::put_line(kernel::kTermOut, "*** No fit has been made ***");
    return c.fail(kNoResult);
  }
  r.info = l.info;
  r.termination = trimmed(fit::lm_text(l.info));
  r.converged = fit::fitok() != 0;
  r.iterations = fit::ITERAT().iter;
  r.evaluations = l.nfev;
  r.chisq = fit::ITERAT().chisq;
  r.reduced_chisq = fit::ITERAT().rdchsq;
  r.variables = p.nprm;
  // The columns and their uncertainties are those of the report of a fit that converged, for
  // the variables as they are now.
  if (!r.converged) return {};
  if (!report) {
    kernel::put_line(kernel::kTermOut, why);
    return c.fail(kNoResult);
  }
  // With two variables and one site, column 3 is named SPCTRM1, from 3 - 2; with several sites it
  // would be SITE1.
  const int n = p.njcol;
  for (int j = 1; j <= n; ++j) {
    // As the report labels them: the variable's tag, or the site or spectrum of the factor.
    r.names.push_back(j <= p.nprm ? std::string(interp::word(p.tag(j)))
                                  : (p.nsite > 1 ? "SITE" : "SPCTRM") + std::to_string(j - p.nprm));
    r.values.push_back(l.x(j));
    r.uncertainties.push_back(p.sigprm(j));
  }
  r.correlation.assign(static_cast<std::size_t>(n) * n, 0.0);
  // Reads the upper triangle and mirrors it. For n = 3 the pair (1, 2) fills elements 1 and 3 of
  // the row-major array.
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j) {
      const double v = stats::CORMAT()(i, j);
      r.correlation[(i - 1) * n + (j - 1)] = v;
      r.correlation[(j - 1) * n + (i - 1)] = v;
    }
  return {};
}

namespace {

// Spectrum k's calculated rows, or a failure message.
bool calculated_rows(int k, int& first, int& n) {
  const interp::FitLink& f = interp::FIT_LINK();
  if (k < 1 || k > interp::PARCOM().nser) {
    kernel::put_line(kernel::kTermOut, "*** No spectrum" + std::to_string(k) + " ***");
    return false;
  }
  // The state array itself may be unset, so it is tested before it is indexed. first and n are
  // assigned only on success.
  if (!f.calc_state || f.calc_state(k) != fit::kCalcDone) {
    kernel::put_line(kernel::kTermOut, "*** Spectrum " + std::to_string(k) +
                                           " has not been calculated on its present points ***");
    return false;
  }
  first = kernel::EXPDAT().ixsp(k);
  n = kernel::EXPDAT().npts(k);
  return true;
}

}  // namespace

Status Kivo::field(int k, std::vector<double>& out) const {
  Call c(*this);
  int first, n;
  if (!calculated_rows(k, first, n)) return c.fail(kNoResult);
  const kernel::ExpdatRecord& e = kernel::EXPDAT();
  out.resize(static_cast<std::size_t>(n));
  // The axis is computed from the start field and step: the last point lies n - 1 steps above the
  // first.
  for (int j = 0; j < n; ++j) out[j] = e.fieldi(k) + j * e.dfld(k);
  return {};
}

Status Kivo::calculated(int k, std::vector<double>& out) const {
  Call c(*this);
  int first, n;
  if (!calculated_rows(k, first, n)) return c.fail(kNoResult);
  out.resize(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) out[j] = interp::FIT_LINK().total(first + j, k);
  return {};
}

Status Kivo::residual(int k, std::vector<double>& out) const {
  Call c(*this);
  int first, n;
  if (!calculated_rows(k, first, n)) return c.fail(kNoResult);
  const kernel::ExpdatRecord& e = kernel::EXPDAT();
  // A spectrum may be calculated without data, as spectrum() does, and then there is nothing to
  // subtract from.
  if (k > e.nspc) {
    kernel::put_line(kernel::kTermOut, "*** Spectrum " + std::to_string(k) + " has no data ***");
    return c.fail(kNoResult);
  }
  out.resize(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) out[j] = e.data(first + j) - interp::FIT_LINK().total(first + j, k);
  return {};
}

Status Kivo::component(int k, int site, std::vector<double>& out) const {
  Call c(*this);
  int first, n;
  if (!calculated_rows(k, first, n)) return c.fail(kNoResult);
  if (site < 1 || site > interp::PARCOM().nsite) {
    kernel::put_line(kernel::kTermOut, "*** No site" + std::to_string(site) + " ***");
    return c.fail(kBadIndex);
  }
  out.resize(static_cast<std::size_t>(n));
  // The stored site spectra are unscaled; this factor brings one to its share of the calculated
  // total.
  const double f = fit::MSPCTR().sfac(site, k);
  for (int j = 0; j < n; ++j) out[j] = f * fit::MSPCTR().spectr(first + j, site);
  return {};
}

void Kivo::interrupt() noexcept {
  // Takes no lock: the running call holds the mutex until it ends, so waiting for it would defeat
  // the purpose and could deadlock in a signal handler.
  if (!in_call) return;
  interrupted = true;
  kernel::STDIO().hltfit = 1;
  kernel::STDIO().hltcmd = 1;
}

int Kivo::run_program() {
  const bool was = console_;
  // Must be set before the Call is made and restored after its block, because both the constructor
  // and the destructor read it to decide on the capture.
  console_ = true;
  int rc;
  {
    Call c(*this);
    interp::banner_and_defaults();
    rc = interp::command_loop();
  }
  console_ = was;
  return rc;
}

}  // namespace kivo
