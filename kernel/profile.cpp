/*
 * Replaces the one global profile wholesale, so a later call leaves nothing behind from an earlier
 * choice.
 */
#include "kernel/profile.h"

namespace kernel {

KernelProfile PROFILE;

void set_profile(Program p) {
  KernelProfile k;
  k.program = p;
  if (p == Program::Batch) {
    k.bincom_rows = 66;
    k.w3j_limit = 65;
    k.bessel_stops = true;
    k.fz_single = true;
    k.basis_capacity = 100000;
    k.matrix_capacity = 39660000;
  }
  PROFILE = k;
}

}  // namespace kernel
