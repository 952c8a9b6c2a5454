// Field shift and linear scale factors of the site spectra against an experimental spectrum,
// solved exactly at every evaluation of the residual function instead of being treated as
// nonlinear parameters. Both fits rank-reveal a pivoted QR factorisation and keep the scale
// factors non-negative on request by removing the most negative site from the active set
// (a column exchange of the triangular factor).
//
// QR storage after the factorisation: the upper triangle of the matrix is the complete R, the
// strict lower part and qraux (the Householder diagonal) describe Q.
#pragma once
#include <complex>

namespace fit {

// qty <- Q^T y with the first k Householder reflections of an n-row factorisation.
void QTBVEC(int n, int k, const double* a, int lda, const double* qraux, const double* y,
            double* qty);

// x(1..k) <- R(1..k, 1..k)^-1 qty(1..k) by back substitution, stopping at the first zero
// diagonal of R (components below it keep their transformed values). flag and work are
// unused (kept for the callers' argument lists).
void RSOLVE(int n, int k, const double* a, int lda, const double* qraux, const double* qty,
            double* x, bool flag, double* work);

// Stationary point of the quartic through y(1..5) at -2..2, measured from the middle point,
// by Laguerre's method on its derivative (at most 100 iterations; the last iterate after a
// console pause when they are used up).
void LGRINT(std::complex<double>& t, const double* y);

// LINPACK's column exchange of a p-column upper triangular factor. job 2: column k moves to
// position l (k < l), columns k+1..l move one place left; R is made triangular again by plane
// rotations (cosines c, sines s, from the BLAS drotg), which are also applied to the nz
// vectors of z (rows k..l). job 1: column l moves to k, columns k..l-1 one place right.
void DCHEX(double* r, int ldr, int p, int k, int l, double* z, int ldz, int nz, double* s,
           double* c, int job);

// Linear least-squares scale factors of the site spectra spectr(ld x nsite, rows 1..npts)
// against data. Sites with scauto(s) = 0 are held at sfac(s) and subtracted first. fvec
// receives data minus the scaled sum. a (ld x nsite) and b (npts) are work space. With
// noneg = 1 the free factors are kept non-negative: a negative one leaves the active set and
// is held at zero, down to the last free site.
void SSCALE(const double* data, const double* spectr, double* a, int ld, double* b, int nsite,
            int npts, double ctol, int noneg, const int* scauto, double* sfac, double* fvec);

// Field shift (in points, positive: the data lie at higher indices) that maximises the part
// of the data explained by the scaled site spectra, searched over lags within srange * npts
// of the moment estimate, with sub-point interpolation; sfac receives the scale factors at
// that shift. nft: FFT length (power of two >= npts); ideriv: nonzero for derivative spectra.
// pdata and psite (nft each) are padded copies, c (ld x nsite, ld >= nft) the correlations,
// scratch (2 * 2 * nft) the transform work. At most three sites; nft must cover npts.
double SSHIFT(const double* data, const double* spectr, int ld, int nsite, int npts, int nft,
              int ideriv, double srange, double ctol, int noneg, double* pdata, double* psite,
              double* c, double* scratch, double* sfac);

// Puts solution components known in pivoted order (x(j) belongs to column ipvt(j)) back into
// column order, following the cycles of the permutation in place. ipvt is restored.
void UNPIVOT(int n, int* ipvt, double* x);

}  // namespace fit
