// libFuzzer target of the index-file reader: any byte string is written to a scratch file and
// read back. The reader must refuse or accept it without touching memory outside its buffer,
// and an accepted file must survive a write and a second read unchanged.
// Built on request only (scripts/fuzz.sh).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/indfile.h"

namespace {

std::string scratch(const char* tag) {
  return "/tmp/indfile_fuzz_" + std::to_string(getpid()) + tag + ".ind";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kernel::BasisElement;
  using kernel::IndStatus;
  static const std::string in = scratch("a"), out = scratch("b");
  std::FILE* f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  // A small buffer, so that the capacity check is reached too.
  std::vector<BasisElement> buf(64);
  int32_t ndim = 0;
  kernel::IndTrunc t;
  const IndStatus st =
      kernel::read_ind_file(in, kernel::View1<BasisElement>(buf.data(), 64), ndim, t);
  if (st == IndStatus::Ok) {
    if (ndim < 1 || ndim > 64) std::abort();
    if (!kernel::write_ind_file(out, kernel::View1<const BasisElement>(buf.data(), ndim), t))
      std::abort();
    std::vector<BasisElement> again(64);
    int32_t n2 = 0;
    kernel::IndTrunc t2;
    if (kernel::read_ind_file(out, kernel::View1<BasisElement>(again.data(), 64), n2, t2) !=
            IndStatus::Ok ||
        n2 != ndim || !(t2 == t))
      std::abort();
    for (int i = 0; i < ndim; ++i)
      if (!(again[size_t(i)] == buf[size_t(i)])) std::abort();
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  return 0;
}
