// Shared set-up of the data tests: an empty buffer with the start-up DATA options, one site and
// one spectrum, the report on the console, and the console captured.
#pragma once
#include <string>

#include "interp/records.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"

namespace data::testutil {

inline void reset_buffer_and_capture(std::string* out, const std::string* input) {
  kernel::EXPDAT_defaults();
  kernel::EXPDAT().dnspline = 0;
  interp::PARCOM().nser = 1;
  interp::PARCOM().nsite = 1;
  kernel::STDIO().luout = kernel::kTermOut;
  kernel::stream_capture_output(out);
  kernel::stream_set_terminal_input(input);
}

inline void release_console() {
  kernel::stream_capture_output(nullptr);
  kernel::stream_set_terminal_input(nullptr);
}

}  // namespace data::testutil
