// telva: for each identifier, the Lanczos tridiagonal matrix of the SRLS matrix of a type-0
// calculation, written to .tdl with the run log .rlf, the updated .par and, on request, the
// matrix (.mtx), the starting vector (.stv) and the spectrum of the tridiagonal matrix (.spc).
#pragma once
#include <string>

#include "kernel/zkernels.h"

namespace batch {

// Runs the program on the identifiers of set_args (or the console). Returns the exit status.
int telva_main();

// Writers of the binary files (record-framed, little-endian); 0 on success or the system error
// number of the failure. A file appears only when complete.
[[nodiscard]] int write_mtx(const std::string& name);
[[nodiscard]] int write_vector(const std::string& name, const kernel::cplx* v, int n);
[[nodiscard]] int write_tdl(const std::string& name, const kernel::cplx* a, const kernel::cplx* b,
                            int n);
// The spectrum of the tridiagonal matrix a, b (n rows) on the sweep of the parameter file, in
// kivo's field convention, as field, real and imaginary part per line (morda's .spc layout);
// 0 or the system error number, as the writers above.
[[nodiscard]] int write_spectrum(const std::string& name, const kernel::cplx* a,
                                 const kernel::cplx* b, int n);

// The parameter summary of the run log.
void wrparm(const std::string& prname, int lth, int lu);

}  // namespace batch
