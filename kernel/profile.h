// The kernel profile: where kivo and the batch programs differ in table sizes, capacities
// and failure handling. Each program's entry point chooses its profile once at start.
#pragma once

namespace kernel {

enum class Program { Kivo, Batch };

struct KernelProfile {
  Program program = Program::Kivo;
  int bincom_rows = 58;             // rows of the binomial table of WIG3J (58 kivo, 66 batch)
  int w3j_limit = 57;               // largest argument sum the table supports (57 kivo, 65 batch)
  bool bessel_stops = false;        // batch: a Bessel failure prints its message and stops
  bool fz_single = false;           // batch: the single-precision constants of fz
  long basis_capacity = 25200;      // basis elements (25200 kivo, 100000 batch)
  long matrix_capacity = 10100000;  // stored off-diagonal matrix values (39660000 batch)
};
extern KernelProfile PROFILE;

// Sets PROFILE for the given program.
void set_profile(Program p);

}  // namespace kernel
