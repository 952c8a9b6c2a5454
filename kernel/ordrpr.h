// Order parameters of an orienting potential and the director-distribution integrands of the
// MOMD sum. The order parameters are averages over exp(-U/kT) with
// -U/kT = c20 D2_00 + c22 (D2_02 + D2_0-2) + c40 D4_00 + c42 (...) + c44 (...), computed as a
// double integral over cos(theta) (outer, CCRINT) and phi (inner, CCRIN1).
#pragma once

namespace kernel {

// Potential of one order-parameter request.
struct PotPrm {
  double tol = static_cast<double>(0.001f);  // quadrature tolerance (single-precision 0.001)
  double c20 = 0, c22 = 0, c40 = 0, c42 = 0, c44 = 0;
  int selector = 0;  // factor of the integrand: 0 none, 1..5 the order parameter; 6 no potential
};

// Angular functions of the current cos(theta), filled by FTHT for FPHI.
struct FuncRec {
  double p2 = 0, p4 = 0, d2 = 0, d42 = 0, d44 = 0;
};

// DFUNC (a record of each workspace): director distribution of the MOMD sum: its coefficient,
// the folded tilt and the two terms x cos(psi0), sqrt(1 - x^2) sin(psi0) of the current
// orientation.
struct DFuncRec {
  double dc20 = 0;
  double psi0 = 0;
  double xcos = 0;
  double xsin = 0;
};

// values(1..kmax) := <D2_00>, <D2_02 sym>, <D4_00>, <D4_02>, <D4_04> for the coefficients
// c = (c20, c22, c40, c42, c44), kmax the position of the last nonzero coefficient; with no
// potential values is left alone. Arrays are 0-based here: c[0] is c20, values[0] <D2_00>.
void ORDRPR(const double c[5], double values[5]);

// The outer and inner integrands of ORDRPR for the potential p.
double FTHT(const PotPrm& p, FuncRec& f, double x);
double FPHI(const PotPrm& p, const FuncRec& f, double phi);

// exp(dc20 P2(x)) and its value at the tilted cos(theta) of d.
double FU20(const DFuncRec& d, double x);
double FU20PHI(const DFuncRec& d, double phi);

}  // namespace kernel
