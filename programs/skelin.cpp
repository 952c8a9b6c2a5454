// Entry point of skelin, the starting-vector lister.
#include "batch/skelin.h"

#include "batch/names.h"
#include "kernel/profile.h"

int main(int argc, char** argv) {
  kernel::set_profile(kernel::Program::Batch);
  batch::set_args(argc, argv);
  return batch::skelin_main();
}
