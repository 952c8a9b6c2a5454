#include "interp/tokenizer.h"

#include <cmath>
#include <cstdlib>

#include "interp/commands.h"
#include "interp/lineedit.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace interp {

namespace {

bool is_control(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 32 && c != '\t';
}
bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }
bool is_single(char c) { return c == '(' || c == ')' || c == '*' || c == '='; }

// Deletes the character at position i (0-based) of the 80-column line; the rest moves left.
void delete_at(std::string& line, std::size_t i) {
  line.erase(i, 1);
  line.push_back(' ');
}

// Reads a field the way a fixed-point input edit descriptor with 10 implied decimals reads
// it, blanks ignored: [sign] digits [. digits] [exponent], the exponent a letter E/D/Q with
// an optional sign and digits, or a sign and digits. An empty field reads as 0.
bool read_fixed(std::string_view field, double& value) {
  std::string s;
  for (char c : field)
    if (c != ' ') s.push_back(c);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  std::string digits;
  long point = -1;  // digits before the point, -1 = no point
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c == '.') {
      if (point >= 0) return false;
      point = static_cast<long>(digits.size());
    } else {
      break;
    }
  }
  long exponent = 0;
  if (i < s.size()) {
    char c = s[i];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q')
      ++i;
    else if (c != '+' && c != '-')
      return false;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      ++i;
    }
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (eneg) exponent = -exponent;
  }
  if (digits.empty()) {
    value = negative ? -0.0 : 0.0;
    return true;
  }
  long scale = point >= 0 ? point - static_cast<long>(digits.size()) : -10;
  std::string text = (negative ? "-" : "") + digits + "e" + std::to_string(exponent + scale);
  double v = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

std::string pad(std::string_view s, std::size_t n) {
  std::string r(s.substr(0, std::min(s.size(), n)));
  r.resize(n, ' ');
  return r;
}

std::string_view word(std::string_view s) {
  return s.substr(0, static_cast<std::size_t>(ITRIM(s)));
}

bool GETLIN(std::string& line) {
  WPOLL();
  const int lu = STDIO().luin;
  // A line is kept to its 80 characters (and a carriage return): input without line ends
  // cannot grow the buffer, and an interrupt stops the reading of a command file even there.
  std::string raw;
  bool cut = false;
  if (lu == kernel::kTermIn && line_editing()) {
    if (!read_edited_line(" KIVO> ", raw)) return false;
  } else {
    if (lu == kernel::kTermIn) LPRMPT();
    const kernel::HaltFlag* stop = lu == kernel::kTermIn ? nullptr : &STDIO().hltcmd;
    if (kernel::get_command_line(lu, raw, kLineLen + 1, cut, stop) != kernel::LineRead::Line)
      return false;
  }
  // A line ending written as CR LF leaves its CR behind; it is not part of the command.
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  if (raw.size() > static_cast<std::size_t>(kLineLen)) {
    const char c = raw[kLineLen];
    if (c != ' ' && c != '\t') cut = true;
    raw.resize(kLineLen);
  }
  line = make_line(raw);
  if (STDIO().luecho != 0) {
    if (lu != kernel::kTermIn) kernel::put_line(STDIO().luecho, line);
    if (STDIO().luout == kernel::kLog) kernel::put_line(kernel::kLog, line);
  }
  // A comment may run on: nothing of a command is lost.
  if (cut && !is_comment(line))
    kernel::put_line(kernel::kTermOut, "*** Line longer than" + kernel::fmt::I(kLineLen, 3) +
                                           " characters: the rest is ignored ***");
  return true;
}

bool is_comment(std::string line) {
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  if (lth != 1) return false;
  return token[0] == 'C' || token[0] == 'c' || (token[0] == '/' && line[0] == '*');
}

void GETTKN(std::string& line, std::string& token, int& lth) {
  if (line.size() != static_cast<std::size_t>(kLineLen)) line = make_line(line);
  const std::size_t last = kLineLen - 1;  // column 80
  std::size_t i = 0;
  for (;;) {
    if (is_control(line[i])) {
      delete_at(line, i);
      continue;
    }
    if (is_separator(line[i]) && i < last) {
      ++i;
      continue;
    }
    break;
  }
  token.assign(kTokenLen, ' ');
  lth = 0;
  if (i == last) return;
  if (is_single(line[i])) {
    token[0] = line[i];
    lth = 1;
    line = make_line(std::string_view(line).substr(i + 1));
    return;
  }
  std::size_t j = i + 1;
  while (j < static_cast<std::size_t>(kLineLen)) {
    if (is_control(line[j])) {
      delete_at(line, j);
      continue;
    }
    if (is_separator(line[j]) || is_single(line[j])) break;
    ++j;
  }
  std::size_t n = std::min<std::size_t>(j - i, kTokenLen);
  token.replace(0, n, line, i, n);
  lth = static_cast<int>(n);
  line = make_line(std::string_view(line).substr(j));
}

void UNGETT(std::string_view token, int lth, std::string& line) {
  if (lth <= 0 || lth >= kLineLen) return;
  std::string front(token.substr(0, std::min<std::size_t>(lth, token.size())));
  front.resize(static_cast<std::size_t>(lth), ' ');
  line = make_line(front + line);
}

void TOUPPR(std::string& s, int lth) {
  const std::size_t n = std::min<std::size_t>(lth < 0 ? 0 : lth, s.size());
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
}

bool FTOKEN(std::string_view token, int lth, double& value) {
  std::string copy = pad(token, kTokenLen);
  const int n = std::min(std::max(lth, 0), kTokenLen);
  int ipt = 0, iexp = 0;  // 1-based positions, 0 = not seen
  for (int i = 1; i <= n; ++i) {
    char c = copy[i - 1];
    if (c == '.')
      ipt = i;
    else if (c == 'd' || c == 'D' || c == 'e' || c == 'E')
      iexp = i;
    else if (!((c >= '0' && c <= '9') || c == '-'))
      return false;
  }
  if (ipt == 0) {
    // Integers read as whole numbers: a point after the last character, or in front of the
    // exponent letter (5 becomes 5., 1e3 becomes 1.e3).
    const int at = iexp == 0 ? n + 1 : iexp;
    copy.insert(static_cast<std::size_t>(at - 1), 1, '.');
  }
  // The whole token is read: a fixed 20-character field would cut long numbers silently
  // (3.400000000000000000e03 would read as 3.4).
  return read_fixed(std::string_view(copy).substr(0, std::max(20, n + 1)), value);
}

bool ITOKEN(std::string_view token, int lth, int& ivalue) {
  double v;
  if (!FTOKEN(token, lth, v)) return false;
  double t = std::trunc(v);
  if (t > 2147483647.0 || t < -2147483648.0) return false;
  ivalue = static_cast<int>(t);
  return true;
}

int ITRIM(std::string_view s) {
  std::size_t p = s.find(' ');
  return static_cast<int>(p == std::string_view::npos ? s.size() : p);
}

int INDTKN(std::string& line) {
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  if (!(lth == 1 && token[0] == '(')) {
    UNGETT(token, lth, line);
    return 0;
  }
  int index = 0;
  GETTKN(line, token, lth);
  if (lth == 1 && token[0] == ')') {
    return 0;
  }
  if (lth == 1 && token[0] == '*') {
    index = -1;
  } else {
    double v;
    if (FTOKEN(token, lth, v) && std::fabs(v) < 1.0e9) {
      index = static_cast<int>(std::trunc(v));
    } else {
      kernel::put_line(kernel::kTermOut, "*** Illegal index: '" + token.substr(0, lth) + "' ***");
      index = 0;
    }
  }
  GETTKN(line, token, lth);
  if (lth == 1 && token[0] == ')') GETTKN(line, token, lth);
  UNGETT(token, lth, line);
  return index;
}

int IROOT(std::string& name) {
  name = pad(name, kNameLen);
  int r = 0;
  while (r < kNameLen - 1 && name[r] != '.' && name[r] != ' ') ++r;
  name = pad(std::string_view(name).substr(0, r), kNameLen);
  return r;
}

namespace {
std::string root_or_noname(std::string_view typed, int& r) {
  std::string name(typed);
  r = IROOT(name);
  if (r < 1) {
    name = pad("noname", kNameLen);
    r = 6;
  }
  return name.substr(0, r);
}
// A root of up to 29 characters plus its extension may exceed the 30 columns of a name; the
// name is then kept whole so that its first lthfil/lthdat characters are all there.
std::string padded_name(const std::string& s) {
  return pad(s, std::max<std::size_t>(kNameLen, s.size()));
}
}  // namespace

void SETFIL(std::string_view name) {
  int r;
  std::string root = root_or_noname(name, r);
  KIVONAM().lgname = padded_name(root + ".log");
  KIVONAM().trname = padded_name(root + ".trc");
  KIVONAM().lthfil = r + 4;
}

void SETDAT(std::string_view name) {
  int r;
  std::string root = root_or_noname(name, r);
  KIVONAM().dtname = padded_name(root + ".dat");
  KIVONAM().spname = padded_name(root + ".spc");
  KIVONAM().lthdat = r + 4;
}

}  // namespace interp
