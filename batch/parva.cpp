/*
 * Turns parameter texts into binary parameter files and prints such files back as text. parva_main
 * walks the arguments in order and hands each name to write_from_text or list_par, whichever mode
 * is in force. Both go through the shared fnames and the shared parameter records, so each file
 * replaces the values of the one before. A failed file yields 1 and the loop goes on to the next.
 */
#include "batch/parva.h"

#include <fstream>
#include <sstream>

#include "batch/names.h"
#include "batch/parcheck.h"
#include "batch/parfile.h"
#include "batch/partext.h"
#include "batch/records.h"
#include "kernel/outfile.h"
#include "kernel/stdio.h"

namespace batch {

namespace {
using kernel::kTermOut;
using kernel::put_line;

// The limit is 1048576 bytes; a text of exactly that size still passes.
constexpr long kMaxText = 1 << 20;  // a parameter text is a few hundred bytes

int write_from_text(const std::string& txtname, const std::string& outid) {
  if (!kernel::file_exists(txtname)) {
    put_line(kTermOut, " *** File '" + txtname + "' not found ***");
    return 1;
  }
  std::ifstream in(txtname, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  if (!in.good() && !in.eof()) {
    put_line(kTermOut, " *** Error reading file '" + txtname + "' ***");
    return 1;
  }
  if (static_cast<long>(text.size()) > kMaxText) {
    put_line(kTermOut, " *** File '" + txtname + "' is too large for a parameter text ***");
    return 1;
  }
  std::vector<std::string> errors, notes;
  // Fills the shared parameter records that wrdat writes out below, so nothing may reload them in
  // between.
  const bool ok = par_from_text(text, errors, notes);
  // Errors and notes are both printed before ok is tested, so notes also appear for a text that is
  // accepted.
  for (const std::string& e : errors) put_line(kTermOut, " *** " + txtname + ": " + e + " ***");
  for (const std::string& n : notes) put_line(kTermOut, " *** " + txtname + ": " + n + " ***");
  if (!ok) {
    put_line(kTermOut, " *** No parameter file written for '" + txtname + "' ***");
    return 1;
  }
  fnames.fileid = outid.empty() ? txtname : outid;
  setnam();
  const std::string name = used(fnames.prname);
  // Must come before wrdat, which would replace the input text with binary data.
  if (name == txtname) {
    put_line(kTermOut, " *** '" + txtname + "' would be overwritten by its own parameter file ***");
    return 1;
  }
  if (const int err = wrdat(fnames.prname, fnames.namlth); err != 0) {
    put_line(kTermOut,
             " *** Error writing file '" + name + "': " + kernel::error_text(err) + " ***");
    return 1;
  }
  put_line(kTermOut, " *** Writing " + name + " ***");
  return 0;
}

int list_par(const std::string& id) {
  fnames.fileid = id;
  setnam();
  const std::string name = used(fnames.prname);
  if (!kernel::file_exists(name)) {
    put_line(kTermOut, " *** File '" + name + "' not found ***");
    return 1;
  }
  int ierr = 0;
  rddat(fnames.prname, fnames.namlth, ierr);
  // Tested ahead of the general case, since this code is nonzero too and would be reported as a
  // read error.
  if (ierr == kWrongIdentifier) {
    put_line(kTermOut, " *** '" + name + "' is not an TELVA Version 1.4 file ***");
    return 1;
  }
  if (ierr != 0) {
    put_line(kTermOut, " *** Error reading file '" + name + "' ***");
    return 1;
  }
  put_line(kTermOut, "# parameter file " + name);
  // A file the programs refuse is listed all the same (its physical values, from which parva
  // derives the rest again), with the reasons as comments.
  report_par_check(check_par(), name, [](const std::string& s) { put_line(kTermOut, "#" + s); });
  std::string t = par_to_text();
  // put_line ends the line itself, so one final newline is dropped; back() needs a non-empty
  // string.
  if (!t.empty() && t.back() == '\n') t.pop_back();
  put_line(kTermOut, t);
  return 0;
}
}  // namespace

int parva_main(const std::vector<std::string>& args) {
  if (args.empty()) {
    put_line(kTermOut, " usage: parva NAME.txt ...    write NAME.par from a parameter text");
    put_line(kTermOut, "        parva -o ID TEXT      write ID.par from the parameter text TEXT");
    put_line(kTermOut, "        parva -l NAME ...     list NAME.par as a parameter text");
    return 1;
  }
  int status = 0;
  bool listing = false;
  std::string outid;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-l") {
      listing = true;
    } else if (a == "-w") {
      listing = false;
    } else if (a == "-o") {
      // Returns at once, but files named earlier have already been handled.
      if (i + 1 == args.size()) {
        put_line(kTermOut, " *** -o needs a file identifier ***");
        return 1;
      }
      outid = args[++i];
      listing = false;
    } else if (listing) {
      status |= list_par(a);
    } else {
      // With "-o ID A B", A is written under ID and B under its own name, because outid is cleared
      // after one text.
      status |= write_from_text(a, outid);
      outid.clear();
    }
  }
  return status;
}

}  // namespace batch
