// BASIS and DELETE: load pruned basis sets (index files written by the pruning program) into
// the basis buffer and attach them to (site, spectrum) pairs, or remove a set again. The sets
// lie back to back in the element store from position 1, in set order.
#include <algorithm>
#include <string>

#include "interp/commands.h"
#include "interp/params.h"
#include "interp/tokenizer.h"
#include "kernel/basis.h"
#include "kernel/engine.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace interp {

namespace fmt = kernel::fmt;
using kernel::BASIS;

namespace {

// Loads basis sets into one shared element store and takes them out again, keeping the set numbers
// dense. Sets are numbered 1 to nbas, and nfree is the 1-based position just past the last one.
// Loading appends at nfree; deleting closes the gap and renumbers the later sets. The assign table
// refers to sets by number, with 0 for none, so it must change together with the set list.
constexpr int kStore = static_cast<int>(kernel::MXDIM);

void set_ident(int b, std::string_view name) {
  auto& id = BASIS().ident(b);
  const std::string padded = pad(name, id.size());
  std::copy(padded.begin(), padded.end(), id.begin());
}

}  // namespace

void BASISC(std::string& line) {
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  if (lth == 0) {
    kernel::put_line(kernel::kTermOut, "*** No basis set file ID specifed ***");
    return;
  }
  if (BASIS().nbas >= kernel::MXBAS) {
    kernel::report("*** Maximum of" + fmt::I(kernel::MXBAS, 2) + " basis sets exceeded ***");
    return;
  }
  const std::string name = token.substr(0, lth);
  // The slot is claimed before reading because the reader fills its truncation values directly. On
  // failure only nbas is taken back: nfree has not moved yet, so the next load reuses the same
  // room.
  const int b = ++BASIS().nbas;
  set_ident(b, name);
  int spectrum, site;
  GETSS(line, spectrum, site);

  const int nfree = BASIS().nfree;
  // Positions are 1-based: with nfree = 1 the whole store of kStore elements is available.
  const int room = kStore + 1 - nfree;
  kernel::View1<kernel::BasisElement> buf(BASIS().elem.data() + (nfree - 1), room);
  int32_t ndim = 0;
  int ierr = 0;
  kernel::LBASIX(kernel::program_engine().main(), pad(name, kTokenLen), buf, BASIS().trunc_of(b),
                 ndim, room, 0, ierr);
  if (ierr != 0 || ndim < 0 || ndim > room) {
    BASIS().nbas -= 1;
    kernel::report("*** Error reading '" + name + "': no basis set added ***");
    return;
  }
  BASIS().dim(b) = ndim;
  BASIS().start(b) = nfree;
  BASIS().nfree = nfree + ndim;

  std::string root = name;
  root = root.substr(0, static_cast<std::size_t>(IROOT(root)));
  kernel::report("*** File " + root + ".ind" + " read ***");
  static constexpr const char* kLabels[8] = {
      " Lemx=", " Lomx=", " Mmx=", "Kmx=", "Jmx=", "Nmx=", "Imx=", "ipnmx ="};
  std::string values;
  for (int t = 1; t <= 8; ++t) {
    if (t > 1) values += " ";
    values += std::string(kLabels[t - 1]) + fmt::I(BASIS().trunc(t, b), 2);
  }
  kernel::report(values);

  if (spectrum > MXSPC || site > MXSITE) return;  // loaded, attached nowhere
  // A site or spectrum not given (0) widens to the full range: site 2 alone covers site 2 of
  // spectra 1 to MXSPC.
  const int s1 = site <= 0 ? 1 : site, s2 = site <= 0 ? MXSITE : site;
  const int m1 = spectrum <= 0 ? 1 : spectrum, m2 = spectrum <= 0 ? MXSPC : spectrum;
  for (int s = s1; s <= s2; ++s)
    for (int m = m1; m <= m2; ++m) {
      BASIS().assign(s, m) = b;
      mark_modified(s, m);
    }
}

void DELETC(std::string& line) {
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  if (lth == 0) {
    kernel::put_line(kernel::kTermOut, "*** No basis set specifed ***");
    return;
  }
  const std::string name = token.substr(0, lth);
  int b = 0;
  const int r = ISFIND(token, lth);
  if (r != 0) {
    b = r < 0 ? -r : r;
  } else if (!ITOKEN(token, lth, b)) {
    b = 0;
  }
  if (b < 1 || b > BASIS().nbas) {
    kernel::report("*** Basis set '" + name + "' not defined ***");
    return;
  }
  const int d = BASIS().dim(b);
  const int from = BASIS().start(b) + d;  // first element of the sets behind b
  // Copying upward is safe for overlapping ranges, as each target lies below its source. With dims
  // 3, 2, 4 and b = 2, elements 6..9 move to 4..7, start(2) becomes 4 and nfree drops from 10 to
  // 8.
  for (int p = from; p < BASIS().nfree; ++p) BASIS().elem(p - d) = BASIS().elem(p);
  for (int k = b; k < BASIS().nbas; ++k) {
    BASIS().start(k) = BASIS().start(k + 1) - d;
    BASIS().dim(k) = BASIS().dim(k + 1);
    for (int t = 1; t <= 8; ++t) BASIS().trunc(t, k) = BASIS().trunc(t, k + 1);
    BASIS().ident(k) = BASIS().ident(k + 1);
  }
  BASIS().nbas -= 1;
  BASIS().nfree -= d;
  for (int s = 1; s <= kernel::kBasisSites; ++s)
    for (int m = 1; m <= kernel::kBasisSpectra; ++m) {
      int32_t& a = BASIS().assign(s, m);
      if (a == b) {
        a = 0;
        mark_modified(s, m);
      } else if (a > b) {
        // The pair keeps the same set under its new number, so it is not marked modified.
        a -= 1;
      }
    }
}

}  // namespace interp
