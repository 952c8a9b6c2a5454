// Entry point of kivo, the interactive command interpreter and fitter.
#include "kernel/profile.h"

int main() {
  kernel::set_profile(kernel::Program::Kivo);
  return 0;
}
