// libFuzzer target for the two readers of experimental spectra and the conditioning behind
// them: the input is written to a file and read by GETDAT, as GENPLOT binary or as ASCII
// columns, with options taken from its first bytes (format, BCMODE, NSPLINE, DERIV, NORM).
// Built on request only (scripts/fuzz.sh).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "data/datac.h"
#include "data/genplot.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"

namespace {
std::string sink;
const std::string no_input;
std::string fname;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (fname.empty()) {
    fname = "/tmp/gpfz" + std::to_string(::getpid()) + ".dat";
    kernel::stream_capture_output(&sink);
    kernel::stream_set_terminal_input(&no_input);  // the console pause returns at once
  }
  if (size < 4) return 0;
  const int iform = bytes[0] & 1;
  int nbase = static_cast<int8_t>(bytes[1]);
  int nspl = (bytes[2] & 0x80) ? 0 : (bytes[2] * 4) % 513;
  const int ideriv = bytes[3] & 1;
  const int inorm = (bytes[3] >> 1) & 1;
  if (nspl > 0 && nspl < 4) nspl = 4;
  std::FILE* f = std::fopen(fname.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(bytes + 4, 1, size - 4, f);
  std::fclose(f);

  sink.clear();
  kernel::stream_set_terminal_input(&no_input);
  kernel::ExpdatRecord& e = kernel::EXPDAT();
  double fieldi = 0, dfld = 0, noise = 0;
  int ncom = 0;
  kernel::View1<std::string> com(data::DATCOM().comment.data(), kernel::MXCOM);
  // The output is the room left behind 1500 stored points, as a fourth spectrum would see it.
  kernel::View1<double> spec(e.data.data() + 1500, kernel::MXDPT - 1500);
  (void)data::GETDAT(fname, iform, nbase, nspl, ideriv, inorm, kernel::kTermOut, com, ncom, spec,
                     fieldi, dfld, noise, kernel::View1<double>(e.xw.data(), kernel::MXINP),
                     kernel::View1<double>(e.yw.data(), kernel::MXINP),
                     kernel::View1<double>(e.sw.data(), kernel::MXINP));
  // getbin directly with small caller buffers.
  double x[8], y[8];
  std::string c[2];
  int npts = 0;
  (void)data::getbin(fname, kernel::View1<double>(x, 8), kernel::View1<double>(y, 8), npts,
                     kernel::View1<std::string>(c, 2), ncom, 8);
  return 0;
}
