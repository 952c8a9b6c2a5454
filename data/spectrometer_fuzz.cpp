// libFuzzer target for the spectrometer-file readers and the conditioning behind them: the
// input is split into a header and a binary part, written as a .DSC/.DTA or .par/.spc pair
// and read by GETDAT with options taken from its first bytes (format, BCMODE, NSPLINE,
// DERIV, NORM, header length). Built on request only.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "data/datac.h"
#include "data/spectrometer.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"

namespace {
std::string sink;
const std::string no_input;
std::string stem;

void write(const std::string& name, const uint8_t* bytes, size_t size) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return;
  if (size > 0) std::fwrite(bytes, 1, size, f);
  std::fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (stem.empty()) {
    stem = "/tmp/spfz" + std::to_string(::getpid());
    kernel::stream_capture_output(&sink);
    kernel::stream_set_terminal_input(&no_input);  // the console pause returns at once
  }
  if (size < 6) return 0;
  const bool descriptor = (bytes[0] & 1) == 0;
  int nbase = static_cast<int8_t>(bytes[1]);
  int nspl = (bytes[2] & 0x80) ? 0 : (bytes[2] * 4) % 513;
  if (nspl > 0 && nspl < 4) nspl = 4;
  const int ideriv = bytes[3] & 1;
  const int inorm = (bytes[3] >> 1) & 1;
  const size_t rest = size - 6;
  const size_t hlen = rest == 0 ? 0 : (bytes[4] | (bytes[5] << 8)) % (rest + 1);
  const std::string head = stem + (descriptor ? ".DSC" : ".par");
  const std::string body = stem + (descriptor ? ".DTA" : ".spc");
  write(head, bytes + 6, hlen);
  write(body, bytes + 6 + hlen, rest - hlen);

  sink.clear();
  kernel::stream_set_terminal_input(&no_input);
  kernel::ExpdatRecord& e = kernel::EXPDAT();
  double fieldi = 0, dfld = 0, noise = 0;
  int ncom = 0;
  data::SpecHeader header;
  kernel::View1<std::string> com(data::DATCOM().comment.data(), kernel::MXCOM);
  // The output is the room left behind 1500 stored points, as a fourth spectrum would see it.
  kernel::View1<double> stored(e.data.data() + 1500, kernel::MXDPT - 1500);
  (void)data::GETDAT(head, descriptor ? data::kFormDsc : data::kFormPar, nbase, nspl, ideriv, inorm,
                     kernel::kTermOut, com, ncom, stored, fieldi, dfld, noise,
                     kernel::View1<double>(e.xw.data(), kernel::MXINP),
                     kernel::View1<double>(e.yw.data(), kernel::MXINP),
                     kernel::View1<double>(e.sw.data(), kernel::MXINP), &header);
  // The readers directly with small caller buffers.
  double x[8], y[8];
  int n = 0;
  (void)(descriptor ? data::GETDSC(head, kernel::View1<double>(x, 8), kernel::View1<double>(y, 8),
                                   n, header, 8, kernel::kTermOut)
                    : data::GETPAR(head, kernel::View1<double>(x, 8), kernel::View1<double>(y, 8),
                                   n, header, 8, kernel::kTermOut));
  return 0;
}
