// The consistency check of a site's working parameters: converts the user's forms (tensor
// forms, decimal logarithms of rates, Euler angles) into what the kernel computes with,
// repairs inconsistent input where it can and reports it as a code into eprerr; HLTCHK turns
// such a code into a report and a stop request.
#pragma once
#include <complex>

namespace kernel {

struct Workspace;

// Complex Wigner matrix of rank 2, indexed (k, m) with k, m = -2..2.
struct D2Matrix {
  std::complex<double> v[5][5]{};
  std::complex<double>& operator()(int k, int m) { return v[k + 2][m + 2]; }
  const std::complex<double>& operator()(int k, int m) const { return v[k + 2][m + 2]; }
};

// D(k, m) = exp(-i k alpha) d2_km(beta) exp(-i m gamma), angles in degrees.
void CD2KM(D2Matrix& d, double alpha, double beta, double gamma);

// Checks and converts the site held in w.EPRPRM and fills its derived fields. Returns the code
// of the last condition found (a row of eprerr), 0 when all is well; 16, 17 and 25 end the
// check at once.
[[nodiscard]] int LCHECK(Workspace& w);

// Reports code for (site, spectrum): a warning (1..15) once per fit through the warn-once
// flag of STDIO, an error always. Returns true, with iflag = -1, when the caller must stop.
bool HLTCHK(int code, int site, int spectrum, int& iflag);

}  // namespace kernel
