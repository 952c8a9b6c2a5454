// Entry point of parva, the parameter-file tool of the batch programs.
#include "batch/parva.h"

#include <string>
#include <vector>

#include "kernel/profile.h"

int main(int argc, char** argv) {
  kernel::set_profile(kernel::Program::Batch);
  std::vector<std::string> args(argv + 1, argv + argc);
  return batch::parva_main(args);
}
