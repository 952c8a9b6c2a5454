// EPRPRM: the working parameter set of one site for one calculation (a record of the
// calculation's workspace). The drivers copy a site's
// 54 floating and 29 integer parameters into it in table order; the consistency check (LCHECK)
// then converts them in place and fills the derived fields below them, which the basis,
// matrix and starting-vector routines read.
#pragma once
#include <complex>

#include "kernel/array1.h"

namespace kernel {

constexpr int NFPRM = 54;  // floating parameters of a site
constexpr int NIPRM = 29;  // integer parameters of a site

struct EprPrm {
  // --- Floating parameters 1..54, in the order of the parameter table.
  double phase = 0, gib0 = 0, gib2 = 0;
  double wxx = 0, wyy = 0, wzz = 0;  // line-width tensor (slots 4..6)
  double gxx = 0, gyy = 0, gzz = 0;  // g tensor (7..9)
  double axx = 0, ayy = 0, azz = 0;  // hyperfine tensor, gauss (10..12)
  double rx = 0, ry = 0, rz = 0;     // probe diffusion tensor (log10 1/s until LCHECK)
  double dx = 0, dy = 0, dz = 0;     // cage diffusion tensor R0 (log10 1/s until LCHECK)
  double pml = 0, pmxy = 0, pmzz = 0;
  double djf = 0, djfprp = 0;
  double oss = 0;
  double psi = 0;  // director tilt, degrees (25)
  double alphad = 0, betad = 0, gammad = 0;
  double alpham = 0, betam = 0, gammam = 0;
  double c20 = 0, c22 = 0, c40 = 0, c42 = 0, c44 = 0;
  double lb = 0;
  double dc20 = 0;
  double b10 = 0, b20 = 0;
  double a20 = 0, a22 = 0, a40 = 0, a42 = 0, a44 = 0;
  double bag = 0;
  double b0 = 0;
  double gamman = 0;
  double cgtol = 0;
  double shiftr = 0, shifti = 0;
  double range = 0;
  double fieldi = 0;  // first field of the sweep (53)
  double dfld = 0;    // field step (54)

  // --- Integer parameters 1..29, in the order of the parameter table.
  int in2 = 0, ipdf = 0, ist = 0;
  int ml = 0, mxy = 0, mzz = 0;
  int lemx = 0, lomx = 0, kmn = 0, kmx = 0, mmn = 0, mmx = 0, ipnmx = 0;
  int nort = 0, nstep = 0, nfield = 0, ideriv = 0;
  int jmx = 0, nmx = 0, imx = 0;
  // Forms of the W, g, A, R, R0 tensors: 0 not given, 1 Cartesian, 2 spherical, 3 axial.
  int iwform = 0, igform = 0, iaform = 0, irform = 0, idform = 0;
  int ibasis = 0;              // pruned-basis selector (26)
  int iort = 0;                // rule of the MOMD sum (27): 0 trapezoid, else Gauss-Legendre
  int ispar2 = 0, ispar3 = 0;  // 28, 29, unassigned

  // --- Derived reals (LCHECK).
  double a0 = 0, g0 = 0, w0 = 0;  // isotropic parts
  // Real spherical components m = -2..2 in each tensor's own frame (fgm in field units).
  Array1<double, 5, -2> fam, fgm, fwm;
  // Hyperfine components in the magnetic frame; g, A, W components in the diffusion frame.
  Array1<std::complex<double>, 5, -2> fag, fgd, fad, fwd;
  // cpot(i, j): potential coefficient of rank L = 2(i-1), projection K = 2(j-1).
  Array2<double, 5, 5> cpot;
  double fml = 1, fmxy = 1, fmzz = 1;

  // --- Derived integers (LCHECK).
  int npot = 0;    // nonzero coefficients among c20, c22, c40, c42, c44
  int lptmx = 0;   // largest L of a potential term
  int kptmx = 0;   // largest K of a potential term
  int imtilt = 0;  // magnetic frame tilted
  int idtilt = 0;  // diffusion frame tilted
  int ireal = 0;   // +1 when all diffusion-frame components are real
  int ignz = 0;    // +1 when the nuclear Zeeman term vanishes
  int kdelta = 0;  // step of K in the basis
  int jdelta = 0;  // step of J in the basis

  // --- Sizes of the current calculation.
  int ndim = 0;  // length of the basis (LBASIS, or the pruned set in use)
  int nelv = 0;  // nonzero components of the starting vector (STVECT, PSTVEC)
  int neltot = 0, nelre = 0, nelim = 0;  // stored matrix parts: all, real, imaginary

  // Parameter k (1-based table position) as a field.
  double& real(int k);
  int& integer(int k);
  // Copies the site's parameters (reals 1..54, integers 1..29) in, or back out.
  void load(const double* reals, const int* ints);
  void store(double* reals, int* ints) const;
};

// Table of the fields addressed by parameter position.
inline constexpr double EprPrm::*kEprReal[NFPRM] = {
    &EprPrm::phase,  &EprPrm::gib0,  &EprPrm::gib2,   &EprPrm::wxx,    &EprPrm::wyy,
    &EprPrm::wzz,    &EprPrm::gxx,   &EprPrm::gyy,    &EprPrm::gzz,    &EprPrm::axx,
    &EprPrm::ayy,    &EprPrm::azz,   &EprPrm::rx,     &EprPrm::ry,     &EprPrm::rz,
    &EprPrm::dx,     &EprPrm::dy,    &EprPrm::dz,     &EprPrm::pml,    &EprPrm::pmxy,
    &EprPrm::pmzz,   &EprPrm::djf,   &EprPrm::djfprp, &EprPrm::oss,    &EprPrm::psi,
    &EprPrm::alphad, &EprPrm::betad, &EprPrm::gammad, &EprPrm::alpham, &EprPrm::betam,
    &EprPrm::gammam, &EprPrm::c20,   &EprPrm::c22,    &EprPrm::c40,    &EprPrm::c42,
    &EprPrm::c44,    &EprPrm::lb,    &EprPrm::dc20,   &EprPrm::b10,    &EprPrm::b20,
    &EprPrm::a20,    &EprPrm::a22,   &EprPrm::a40,    &EprPrm::a42,    &EprPrm::a44,
    &EprPrm::bag,    &EprPrm::b0,    &EprPrm::gamman, &EprPrm::cgtol,  &EprPrm::shiftr,
    &EprPrm::shifti, &EprPrm::range, &EprPrm::fieldi, &EprPrm::dfld};
inline constexpr int EprPrm::*kEprInt[NIPRM] = {
    &EprPrm::in2,    &EprPrm::ipdf,   &EprPrm::ist,    &EprPrm::ml,     &EprPrm::mxy,
    &EprPrm::mzz,    &EprPrm::lemx,   &EprPrm::lomx,   &EprPrm::kmn,    &EprPrm::kmx,
    &EprPrm::mmn,    &EprPrm::mmx,    &EprPrm::ipnmx,  &EprPrm::nort,   &EprPrm::nstep,
    &EprPrm::nfield, &EprPrm::ideriv, &EprPrm::jmx,    &EprPrm::nmx,    &EprPrm::imx,
    &EprPrm::iwform, &EprPrm::igform, &EprPrm::iaform, &EprPrm::irform, &EprPrm::idform,
    &EprPrm::ibasis, &EprPrm::iort,   &EprPrm::ispar2, &EprPrm::ispar3};

inline double& EprPrm::real(int k) {
  KIVO_BOUNDS(k, 1, NFPRM);
  return this->*kEprReal[k - 1];
}
inline int& EprPrm::integer(int k) {
  KIVO_BOUNDS(k, 1, NIPRM);
  return this->*kEprInt[k - 1];
}
inline void EprPrm::load(const double* reals, const int* ints) {
  for (int k = 0; k < NFPRM; ++k) this->*kEprReal[k] = reals[k];
  for (int k = 0; k < NIPRM; ++k) this->*kEprInt[k] = ints[k];
}
inline void EprPrm::store(double* reals, int* ints) const {
  for (int k = 0; k < NFPRM; ++k) reals[k] = this->*kEprReal[k];
  for (int k = 0; k < NIPRM; ++k) ints[k] = this->*kEprInt[k];
}

}  // namespace kernel
