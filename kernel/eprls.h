// The spectrum drivers of kivo: EPRLS turns the site held in EPRPRM into the spectrum of one
// director orientation (basis, matrix, starting vector, conjugate-gradient tridiagonalisation,
// continued fraction, Gaussian broadening); MOMDLS installs a site's parameters, checks them
// and either calls EPRLS once or sums EPRLS spectra over director orientations (MOMD).
//
// The calculation code has three decimal digits: hundreds = check the parameters, tens = build
// the matrix, units = build the starting vector. 111 recomputes everything; 0 evaluates the
// spectrum from the tridiagonal matrices already stored in alpha/beta, which is valid as
// long as only the line width, phase, Gaussian widths or the sweep changed.
#pragma once
#include <span>

#include "kernel/array1.h"
#include "kernel/basis.h"
#include "kernel/zkernels.h"

namespace kernel {

struct Workspace;

// Largest point count of one spectrum the Gaussian convolution can take.
constexpr int kMaxSpectrumPoints = 2048;

// Spectrum of one orientation of the site in w.EPRPRM (after LCHECK) into spectrum(1..nfield),
// calculated on the records of w.
// basis: a pruned basis, or empty for the generated full basis. alpha/beta: the coefficient
// places of this orientation in the tridiagonal store. ntd: on entry the places allotted (code
// 0: the stored matrix length, the matrix ending at its first zero off-diagonal element); on
// exit the places used. nft: transform length of the convolution (a power of two, nfield..
// 2048; another value is replaced by the smallest fitting power of two). ierr keeps the last
// code: warnings (12, and those passed in) leave the spectrum complete, codes 16 and above
// (19, 20 from the matrix, 21, 22 user halts, 27 a spectrum too long) end the call.
void EPRLS(Workspace& w, int code, std::span<cplx> alpha, std::span<cplx> beta,
           View1<const BasisElement> basis, double* spectrum, int nft, int& ntd, int& ierr);

// Without cage functions (jmx = 0) the probe-cage coupling has no cage to couple to: its
// first-order terms vanish in the J = 0 basis and the truncated operator loses the zero
// eigenvalue of its equilibrium. The cage is then taken as frozen along the local director,
// where the coupling c20..c44 orders the probe exactly as a20..a44 do: the coefficients are
// added to the probe ordering and cleared (untilted coupling, bag = 0, only). The number of
// coupling terms counted by the check (npot) is kept, so the MOMD sum still applies.
struct EprPrm;
void FROZEN_CAGE(EprPrm& p);

// Spectrum of one site: fprm(1..54), iprm(1..29) are the site's parameters in table order
// (with the spectrum's values already installed). spectrum and work hold nfield points each.
// For nort >= 2 with an orienting potential the MOMD sum over nort director tilts with
// cos(theta) = 0, 1/(nort-1), ..., 1 (trapezoid rule; with iort != 0 the nort nodes of the
// Gauss-Legendre rule on [0, 1] instead; weights from the director distribution
// exp(dc20 P2) about the spectrum's psi) is formed, the orientations' matrices stored one
// after another in alpha/beta. ntd: on entry the places allotted (code 0: the stored block
// length), on exit (code != 0) the places used. ierr as for EPRLS, plus 18 when a stored
// block is shorter than the orientations need, and 23 when the allotted places run out.
// With w the calling-thread workspace of an engine of several threads, the orientations of a
// full calculation (code 111) run on its threads; the spectrum, the store, ntd, ierr, the
// console lines and w.EPRPRM after the call are those of the one-thread calculation.
// Node k (1..n, ascending) and weight of the n-point Gauss-Legendre rule on [0, 1]: exact for
// polynomials of degree up to 2n - 1, the weights summing to 1.
void GAULEG(int n, int k, double& x, double& w);

void MOMDLS(Workspace& w, const double* fprm, const int* iprm, int code, std::span<cplx> alpha,
            std::span<cplx> beta, View1<const BasisElement> basis, double* spectrum, double* work,
            int nft, int& ntd, int& ierr);

}  // namespace kernel
