// Entry point of morda, the basis-pruning program.
#include "batch/morda.h"

#include "batch/names.h"
#include "kernel/profile.h"

int main(int argc, char** argv) {
  kernel::set_profile(kernel::Program::Batch);
  batch::set_args(argc, argv);
  return batch::morda_main();
}
