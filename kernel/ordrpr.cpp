/*
 * Averages angular functions over an exponential weight by nested quadrature, and evaluates a
 * separate director weight. ORDRPR integrates FTHT over x, and FTHT integrates FPHI over phi. The
 * selector in the PotPrm they share picks the factor that FPHI multiplies onto the weight.
 */
#include "kernel/ordrpr.h"

#include <cmath>

#include "kernel/ccrint.h"
#include "kernel/constants.h"

namespace kernel {

namespace {
constexpr double kSmall = 1e-16;
}  // namespace

void ORDRPR(const double c[5], double values[5]) {
  PotPrm POTPRM;
  POTPRM.tol = static_cast<double>(0.001f);
  POTPRM.c20 = c[0];
  POTPRM.c22 = c[1];
  POTPRM.c40 = c[2];
  POTPRM.c42 = c[3];
  POTPRM.c44 = c[4];
  int kmax = 0;
  // Zeros before the last nonzero coefficient still get their averages: c = (0, 0, 1, 0, 0) gives
  // kmax 3 and fills values[0] to values[2].
  for (int k = 1; k <= 5; ++k)
    if (std::fabs(c[k - 1]) > kZero) kmax = k;
  if (kmax == 0) {
    POTPRM.selector = 6;
    return;
  }
  double z = 0, s = 0;
  int neval = 0, id = 0;
  // Selector 0 gives the normalising integral z. ftht captures POTPRM by reference, so each
  // selector set in the loop changes its integrand.
  POTPRM.selector = 0;
  FuncRec FUNC;
  auto ftht = [&](double x) { return FTHT(POTPRM, FUNC, x); };
  CCRINT(0.0, 1.0, POTPRM.tol, kSmall, z, neval, ftht, id);
  for (int n = 1; n <= kmax; ++n) {
    POTPRM.selector = n;
    CCRINT(0.0, 1.0, POTPRM.tol, kSmall, s, neval, ftht, id);
    values[n - 1] = s / z;
  }
}

double FTHT(const PotPrm& POTPRM, FuncRec& FUNC, double x) {
  const double x2 = x * x, sin2 = 1.0 - x2;
  // FPHI reads these at every phi, so they must be filled before CCRIN1 runs.
  FUNC.p2 = 1.5 * x2 - 0.5;
  FUNC.p4 = x2 * (4.375 * x2 - 3.75) + 0.375;
  FUNC.d2 = 1.22474487139159 * sin2;
  FUNC.d42 = 0.790569415042095 * sin2 * (7.0 * x2 - 1.0);
  FUNC.d44 = 1.04582503316759 * sin2 * sin2;
  double sum = 0;
  int neval = 0, id = 0;
  auto fphi = [&](double phi) { return FPHI(POTPRM, FUNC, phi); };
  CCRIN1(0.0, kPi, POTPRM.tol, kSmall, sum, neval, fphi, id);
  return sum;
}

double FPHI(const PotPrm& p, const FuncRec& FUNC, double phi) {
  // The double-angle identity gives cos(4 phi) without a second cosine call.
  const double c2 = std::cos(2.0 * phi), c4 = 2.0 * c2 * c2 - 1.0;
  const double w = std::exp(p.c20 * FUNC.p2 + p.c22 * FUNC.d2 * c2 + p.c40 * FUNC.p4 +
                            p.c42 * FUNC.d42 * c2 + p.c44 * FUNC.d44 * c4);
  switch (p.selector) {
    case 1:
      return w * FUNC.p2;
    case 2:
      return w * FUNC.d2 * c2;
    case 3:
      return w * FUNC.p4;
    case 4:
      return w * FUNC.d42 * c2;
    case 5:
      return w * FUNC.d44 * c4;
    default:
      return w;
  }
}

double FU20(const DFuncRec& d, double x) { return std::exp(d.dc20 * (1.5 * x * x - 0.5)); }

double FU20PHI(const DFuncRec& d, double phi) { return FU20(d, d.xcos + d.xsin * std::cos(phi)); }

}  // namespace kernel
