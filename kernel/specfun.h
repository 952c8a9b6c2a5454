// Angular-momentum coupling and special functions under the stochastic-Liouville kernel:
// Wigner 3-j symbols of integer momenta, reduced rotation matrix elements, associated Legendre
// functions, modified Bessel functions I_n, log-factorials, and the orientational integrand
// FZS that the starting vector and the order parameters integrate over cos(beta).
// Where kivo and the batch programs differ (table sizes, failure handling, the constants of fz)
// the routines follow kernel::PROFILE.
#pragma once
#include "kernel/array1.h"

namespace kernel {

// Binomial table of WIG3J: Pascal's triangle packed row after row. Row n starts at
// bncf(bncfx(n+1)) with C(n,0). kivo fills rows 0..57, the batch programs rows 0..65.
constexpr int kBincomRowsMax = 66;
struct Bincom {
  Array1<double, 4423> bncf;
  Array1<int, kBincomRowsMax> bncfx;
  int rows = 0;  // rows filled (0 until BINCOF ran)
};
extern Bincom BINCOM;

// IFDAT (a record of each workspace): selector of the integrand FZS, written by the caller
// before each integration.
struct Ifdat {
  int iff = 0;   // 0 director potential (b10, b20), 1 probe potential (c..), 2 cage (a..)
  int lr = 0;    // degree L of the Legendre factor
  int kr = 0;    // order K of the Legendre factor, twice the order of the Bessel factor
  int ierr = 0;  // kivo: 0, or -1 when the Bessel series inside FZS failed
};

// Ends the program after a fatal condition of the numerical library (exit status 1).
[[noreturn]] void stop_program();

// (-1)^n, decided on the lowest bit (also for negative n).
int IPAR(int n);
// ln(n!) accumulated in single precision; 0 for n <= 1.
float FACT(int n);

// Wigner 3-j symbol (j1 j2 j3; m1 m2 m3) of integer momenta. Zero when a selection rule fails.
// Negative j, or j2 > 2 with j1+j2+j3+1 above PROFILE.w3j_limit, stops the program.
double W3J(int j1, int j2, int j3, int m1, int m2, int m3);
// Fills BINCOM with PROFILE.bincom_rows rows. (WIG3J reads a table of its own, filled once.)
void BINCOF();
// The 3-j symbol by Racah's formula on the binomial table (no selection-rule checks). An
// argument sum beyond the table prints a notice and returns 0.
double WIG3J(int j1, int j2, int j3, int m1, int m2, int m3);

// Associated Legendre function P_l^m(x) with the Condon-Shortley phase; 0 <= m <= l, |x| <= 1,
// otherwise the program stops (kivo prints the arguments first).
double PLGNDR(int l, int m, double x);

// Modified Bessel functions of the first kind. ierr is set to -1 (and the routine returns at
// once) when the power series does not converge within 40 terms; the batch profile prints a
// notice and stops instead. ierr is left alone on success.
double BESSI(int n, double z, int& ierr);
double BESSI0(double x, int& ierr);
double BESSI1(double x, int& ierr);

// The orientational integrand at z = cos(beta), shaped by d (iff, lr, kr) with the potential
// coefficients of the site in p (the batch programs place theirs there too). Sets d.ierr to 0
// on entry and to -1 when the Bessel factor failed (the product is then formed with the value
// returned).
struct EprPrm;
double FZS(const EprPrm& p, Ifdat& d, double z);

// d^l_{0m}(beta), beta in degrees.
void DLM0(double& dlm, int l, int m, double beta);
// The full rank-2 reduced rotation matrix: d2km(i, j) = d^2_{i-3, j-3}(beta), beta in degrees.
void CALDLM(Array2<double, 5, 5>& d2km, double beta);

}  // namespace kernel
