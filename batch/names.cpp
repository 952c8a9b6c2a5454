/*
 * Turns a list of arguments or console lines into identifier and flag pairs, and turns one
 * identifier or flag string into the shared records the programs read. The list is gathered first
 * by getids, which only stores the flag strings in filcom; they take effect when passed to setflg.
 * setnam works on whatever fnames.fileid holds, so that must be set before the call.
 */
#include "batch/names.h"

#include <cctype>

#include "batch/records.h"
#include "kernel/stdio.h"

namespace batch {

namespace {
std::vector<std::string> cmd_args;

bool is_blank_line(const std::string& s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r') return false;
  return true;
}
}  // namespace

void setnam() {
  const std::string id = pad(fnames.fileid, kNameLen);
  int i = 29;
  for (int k = 0; k < kNameLen; ++k) {
    // The stem ends at the first dot or blank, so "run1.par" gives i = 4 and the stem "run1"; an
    // identifier that starts with either gives i = 0 and becomes "noname".
    if (id[k] == '.' || id[k] == ' ') {
      i = k;
      break;
    }
  }
  if (i < 1) {
    fnames.fileid = pad("noname", kNameLen);
    i = 6;
  } else {
    fnames.fileid = id;
  }
  const std::string stem = fnames.fileid.substr(0, i);
  auto name = [&](const char* ext) { return pad(stem + ext, kNameLen); };
  fnames.prname = name(".par");
  fnames.fmname = name(".fmt");
  fnames.bsname = name(".bss");
  fnames.spname = name(".spc");
  fnames.rlname = name(".rlf");
  fnames.tdname = name(".tdl");
  fnames.tfname = name(".tdf");
  fnames.mtname = name(".mtx");
  fnames.mfname = name(".mtf");
  fnames.vtname = name(".stv");
  fnames.tsname = name(".mts");
  fnames.egname = name(".egv");
  fnames.ixname = name(".ind");
  fnames.nameok = true;
  // Stem plus the four characters of the extension: 8 for "run1".
  fnames.namlth = i + 4;
}

void setflg(const std::string& flgstr) {
  const std::string s = pad(flgstr, kFlagLen);
  // One sign governs the whole string, and anything but '+' switches off.
  const bool value = s[0] == '+';
  for (int k = 1; k < kFlagLen; ++k) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
    if (c == ' ') break;
    switch (c) {
      // Resets whatever the sign, and letters act in order: "+dm" leaves m set, "+md" clears it
      // again.
      case 'd':
        flgcom = FlgCom{};
        hfdflg = false;
        break;
      case 'r':
        flgcom.rdflg = value;
        break;
      case 'm':
        flgcom.stmflg = value;
        break;
      case 'v':
        flgcom.stvflg = value;
        break;
      case 't':
        flgcom.tdlflg = value;
        break;
      case 's':
        flgcom.savflg = value;
        break;
      case 'a':
        flgcom.angflg = value;
        break;
      case 'h':
        hfdflg = value;
        break;
      default:
        break;
    }
  }
}

void set_args(int argc, const char* const* argv) {
  cmd_args.clear();
  for (int i = 1; i < argc; ++i) cmd_args.emplace_back(argv[i]);
}

void set_args(const std::vector<std::string>& args) { cmd_args = args; }

bool getids(int& n, int limit) {
  // angflg and hfdflg are not reset here and keep their values.
  flgcom.rdflg = flgcom.stmflg = flgcom.stvflg = flgcom.tdlflg = flgcom.savflg = false;
  std::string flags(kFlagLen, ' ');
  n = 0;
  if (limit > kMaxIds) limit = kMaxIds;
  auto take = [&](const std::string& arg) {
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '+')) {
      // The string stays in force for later identifiers until another replaces it: "+m a b -m c"
      // gives a and b "+m" and c "-m".
      flags = pad(arg, kFlagLen);
      return true;
    }
    if (n >= limit) return false;
    ++n;
    filcom.files(n) = pad(arg, kNameLen);
    filcom.flags(n) = flags;
    return true;
  };
  if (!cmd_args.empty()) {
    for (const std::string& a : cmd_args)
      if (!take(a)) break;
    return true;
  }
  for (;;) {
    kernel::put_text(kernel::kTermOut, "  Please enter file identifier (<CR> to end): ");
    std::string line;
    if (!kernel::get_line(kernel::kTermIn, line)) return false;
    line = line.substr(0, kNameLen);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (is_blank_line(line)) return true;
    // Leading blanks are not part of an identifier typed at the console.
    std::size_t b = line.find_first_not_of(' ');
    // The blank test above has returned for a line of blanks only, so b is a valid index.
    if (!take(line.substr(b))) return true;
  }
}

int ids_lost(int n) {
  if (n <= 0) return 0;
  kernel::put_line(kernel::kTermOut, "");
  kernel::put_line(kernel::kTermOut,
                   "  *** Console input ended before the blank line that ends the list: " +
                       std::to_string(n) + " identifier(s) not processed ***");
  return 1;
}

}  // namespace batch
