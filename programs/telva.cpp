// Entry point of telva, the Lanczos tridiagonal-matrix program.
#include "batch/telva.h"

#include "batch/names.h"
#include "kernel/profile.h"

int main(int argc, char** argv) {
  kernel::set_profile(kernel::Program::Batch);
  batch::set_args(argc, argv);
  return batch::telva_main();
}
