// Benchmarks: the one workspace of a benchmark binary, made on first use.
#pragma once
#include "kernel/workspace.h"

namespace kernel {

inline Workspace& BWS() {
  static Workspace* w = new Workspace();
  return *w;
}

}  // namespace kernel
using kernel::BWS;
