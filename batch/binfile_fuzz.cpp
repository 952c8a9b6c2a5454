// libFuzzer target of the binary readers of the batch programs: the input becomes a parameter
// file (read in all three layouts and checked) or, after a sound parameter file, a pruned-basis
// index file that the basis set-up reads (refusing it or generating the basis instead). Built on
// request only (scripts/fuzz.sh, -DKIVO_FUZZ=ON with clang).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "batch/calc.h"
#include "batch/names.h"
#include "batch/parcheck.h"
#include "batch/parfile.h"
#include "batch/records.h"
#include "batch/skelin.h"
#include "kernel/profile.h"
#include "kernel/stdio.h"

namespace {
std::string sink;
std::string stem;

bool spill(const std::string& name, const uint8_t* b, size_t n) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  std::fwrite(b, 1, n, f);
  std::fclose(f);
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (stem.empty()) {
    kernel::set_profile(kernel::Program::Batch);
    stem = "/tmp/bfz" + std::to_string(::getpid());
    kernel::stream_capture_output(&sink);
  }
  if (size < 1) return 0;
  sink.clear();
  batch::fnames.fileid = stem;
  batch::setnam();
  const std::string par = batch::used(batch::fnames.prname);
  const std::string ind = batch::used(batch::fnames.ixname);
  std::remove(ind.c_str());
  if (bytes[0] & 1) {
    if (!spill(par, bytes + 1, size - 1)) return 0;
    int ierr = 0;
    for (batch::ParLayout l :
         {batch::ParLayout::Current, batch::ParLayout::Earlier, batch::ParLayout::ByLength}) {
      batch::ParLayout read_as = l;
      batch::rddat(batch::fnames.prname, batch::fnames.namlth, ierr, l, &read_as);
      // The check of what was read: arbitrary values through its arithmetic.
      if (ierr == 0) (void)batch::check_par(read_as == batch::ParLayout::Current);
    }
    return 0;
  }
  // A small sound calculation whose index file is the input.
  batch::eprdat1 = batch::EprDat1{};
  batch::eprdat1.in2 = 2;
  batch::eprdat1.lemx = 4;
  batch::eprdat1.lomx = 3;
  batch::eprdat1.mmx = 2;
  batch::eprdat1.kmx = 2;
  batch::eprdat1.ipnmx = 2;
  batch::eprdat1.jdelta = batch::eprdat1.kdelta = 2;
  if (!spill(ind, bytes + 1, size - 1)) return 0;
  batch::build_basis(batch::kSkelinDim);
  return 0;
}
