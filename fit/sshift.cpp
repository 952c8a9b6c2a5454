#include "fit/sshift.h"

#include <algorithm>
#include <cmath>

#include "fit/lmkivo.h"
#include "fit/matview.h"
#include "fit/qrutil.h"
#include "kernel/array1.h"
#include "kernel/fourier.h"

namespace fit {

using kernel::View1;
using cplx = std::complex<double>;

namespace {

// The site-by-site least-squares problem of the shift search: R and Q of the normal matrix,
// the active set, and the rotations of every column exchange made so far, so that each new
// right-hand side is transformed the same way before the triangular solve.
struct NormalSolve {
  int nsite = 0, r = 0;
  double g[9] = {};  // 3 x 3, leading dimension 3
  double qraux[3] = {};
  int ipvt[3] = {1, 2, 3};
  struct Exchange {
    int k, l;
    double c[3], s[3];
  };
  Exchange ex[3];
  int nex = 0;

  // z(1..r) from the correlations b(1..nsite) in site order.
  void solve(const double* b, double* z) const {
    double qtb[3] = {0, 0, 0};
    QTBVEC(nsite, nsite, g, 3, qraux, b, qtb);
    for (int e = 0; e < nex; ++e)
      for (int i = ex[e].k; i <= ex[e].l - 1; ++i) {
        const int ii = i - ex[e].k;
        const double t = ex[e].c[ii] * qtb[i - 1] + ex[e].s[ii] * qtb[i];
        qtb[i] = ex[e].c[ii] * qtb[i] - ex[e].s[ii] * qtb[i - 1];
        qtb[i - 1] = t;
      }
    for (int i = 0; i < 3; ++i) z[i] = 0.0;
    RSOLVE(nsite, r, g, 3, qraux, qtb, z, false, nullptr);
  }
  void remove(int j) {
    if (j < r) {
      Exchange& e = ex[nex++];
      e.k = j;
      e.l = r;
      double zdummy[3] = {0, 0, 0};
      DCHEX(g, 3, nsite, j, r, zdummy, 3, 0, e.s, e.c, 2);
      const int removed = ipvt[j - 1];
      for (int i = j; i < r; ++i) ipvt[i - 1] = ipvt[i];
      ipvt[r - 1] = removed;
    }
    --r;
  }
};

}  // namespace

double SSHIFT(const double* data_, const double* spectr_, int ld, int nsite, int npts, int nft,
              int ideriv, double srange, double ctol, int noneg, double* pdata_, double* psite_,
              double* c_, double* scratch_, double* sfac_) {
  if (nsite < 1 || nsite > 3 || npts < 1 || nft < npts) return 0.0;  // nothing to search
  View1<const double> data(data_, npts);
  MatView spectr(const_cast<double*>(spectr_), ld, nsite);
  MatView c(c_, ld, nsite);
  View1<double> pdata(pdata_, nft), e(psite_, nft), sfac(sfac_, nsite);

  // Search window around the moment estimate of the shift.
  const double w = std::fabs(npts * srange);
  double msum = 0.0;
  for (int s = 1; s <= nsite; ++s) msum += std::fabs(kernel::FMOMNT(spectr.at(1, s), npts, ideriv));
  double d0 = std::fabs(kernel::FMOMNT(data_, npts, ideriv)) - msum / nsite;
  if (d0 > w || d0 < -w) d0 = 0.0;
  const int h = nft / 2;
  int lo = std::max(1, static_cast<int>(std::trunc(d0 - w)) + h);
  int hi = std::min(npts, h + static_cast<int>(std::trunc(w + d0)));
  // A window narrower than the five points of the interpolation (or empty) is widened to
  // five points inside 1..npts around its middle.
  if (hi - lo + 1 < 5) {
    const int mid = (lo + hi) / 2;
    lo = std::max(1, std::min(mid - 2, npts - 4));
    hi = std::min(npts, lo + 4);
  }

  // Correlations of the data with every site spectrum.
  for (int i = 1; i <= nft; ++i) pdata(i) = i <= npts ? data(i) : 0.0;
  double* ans = scratch_;
  double* work = scratch_ + 2 * nft;
  for (int s = 1; s <= nsite; ++s) {
    View1<double> ps(psite_, nft);
    for (int i = 1; i <= nft; ++i) ps(i) = i <= npts ? spectr(i, s) : 0.0;
    kernel::CORREL(pdata_, psite_, nft, ans, work);
    for (int i = 1; i <= nft; ++i) c(i, s) = ans[i - 1];
  }

  // Normal matrix of the sites, factored once.
  NormalSolve ns;
  ns.nsite = nsite;
  MatView g(ns.g, 3, nsite);
  for (int i = 1; i <= nsite; ++i)
    for (int j = 1; j <= nsite; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= npts; ++k) sum += spectr(k, i) * spectr(k, j);
      g(i, j) = sum;
    }
  double rdiag[3], acnorm[3], wa[3];
  QRFAC(nsite, nsite, ns.g, 3, true, ns.ipvt, nsite, rdiag, acnorm, wa);
  qr::exchange_diagonals(g, nsite, rdiag, ns.qraux);
  ns.r = qr::qr_rank(g, nsite, ctol);

  double z[3] = {0, 0, 0};
  double shift = 0.0;
  for (;;) {
    // Explained part of the data at every lag of the window.
    for (int l = lo; l <= hi; ++l) {
      double b[3];
      for (int i = 1; i <= nsite; ++i) b[i - 1] = c(l, i);
      ns.solve(b, z);
      double sum = 0.0;
      for (int j = 1; j <= ns.r; ++j) sum += z[j - 1] * c(l, ns.ipvt[j - 1]);
      // The last free site explains nothing at a lag where its factor would be negative.
      if (noneg == 1 && ns.r == 1 && z[0] < 0.0) sum = 0.0;
      e(l) = sum;
    }
    int imax = lo;
    double emax = 0.0;
    for (int l = lo; l <= hi; ++l)
      if (e(l) > emax) {
        emax = e(l);
        imax = l;
      }
    // Sub-point position of the maximum from the five values around it, measured from the
    // middle of those five (which is imax except at the ends of the window). Without a
    // positive objective there is no maximum to refine: the first lag of the window stands.
    double t = 0.0;
    double centre = imax;
    if (emax > 0.0 && hi - lo + 1 >= 5) {
      int i0 = std::max(lo, imax - 2);
      i0 = std::min(i0, hi - 4);
      cplx tc;
      LGRINT(tc, e.data() + (i0 - 1));
      t = tc.real();
      centre = i0 + 2;
    }
    const double pos = centre + t;  // interpolated index of the maximum
    shift = pos - h - 1;
    // Right-hand side at the interpolated lag (quadratic through imax and its neighbours).
    const double tau = pos - imax;
    double b[3];
    for (int i = 1; i <= nsite; ++i) {
      if (lo < imax && imax < hi) {
        const double cm = c(imax - 1, i), c0 = c(imax, i), cp = c(imax + 1, i);
        b[i - 1] = c0 + tau * (cp - cm) / 2.0 + tau * tau * ((cp + cm) / 2.0 - c0);
      } else {
        b[i - 1] = c(imax, i);
      }
    }
    ns.solve(b, z);
    if (noneg != 1 || ns.r < 1) break;
    const int j = qr::most_negative(z, ns.r);
    if (j == 0) break;
    if (ns.r == 1) {
      // No lag gives the last free site a positive factor: it is held at zero.
      z[0] = 0.0;
      break;
    }
    ns.remove(j);
  }

  for (int j = ns.r + 1; j <= nsite; ++j) z[j - 1] = 0.0;
  UNPIVOT(nsite, ns.ipvt, z);
  for (int s = 1; s <= nsite; ++s) sfac(s) = z[s - 1];
  return shift;
}

}  // namespace fit
