#include "kernel/matrll.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kernel/eprprm.h"
#include "kernel/kivotxt.h"
#include "kernel/scmat.h"
#include "kernel/specfun.h"
#include "kernel/srls.h"
#include "kernel/stdio.h"

namespace kernel {

namespace {
constexpr double kZero = 3e-15;
constexpr double kHalf = 0.5;
constexpr double kRoot = 0.707106781;  // the normalisation of a symmetrised pair

// Per-element quantities of the symmetrised basis, computed once per build.
struct Derived {
  double f;  // normalisation factor of the element
  int jk;    // K-parity: (-1)^L when K = 0, else +1
  int ji;    // I-parity: (-1)^J when I = 0, else +1
  int pk;    // (-1)^(L+K)
  int pi;    // (-1)^(J+I)
  int pm;    // (-1)^(J+L+M+N)
};
Derived derived[MXDIM_BATCH];

Derived derive(const BasisElement& e) {
  Derived d;
  d.f = (e.k1 == 0 ? kHalf : kRoot) * (e.i1 == 0 ? kHalf : kRoot) *
        ((e.m1 == 0 && e.n1 == 0 && e.pi1 == 0) ? kHalf : kRoot);
  d.jk = e.k1 == 0 ? IPAR(e.l1) : 1;
  d.ji = e.i1 == 0 ? IPAR(e.j1) : 1;
  d.pk = IPAR(e.l1 + e.k1);
  d.pi = IPAR(e.j1 + e.i1);
  d.pm = IPAR(e.j1 + e.l1 + e.m1 + e.n1);
  return d;
}

void load_row(const BasisElement& e) {
  IGAMM.lr = e.l1;
  IGAMM.mr = e.m1;
  IGAMM.kr = e.k1;
  IGAMM.jr = e.j1;
  IGAMM.nr = e.n1;
  IGAMM.ir = e.i1;
  ILIOU.ipsr = e.ps1;
  ILIOU.iqsr = e.qs1;
  ILIOU.ipnr = e.pi1;
  ILIOU.iqnr = e.qi1;
}

void load_column(const BasisElement& e) {
  IGAMM.lc = e.l1;
  IGAMM.mc = e.m1;
  IGAMM.kc = e.k1;
  IGAMM.jc = e.j1;
  IGAMM.nc = e.n1;
  IGAMM.ic = e.i1;
  ILIOU.ipsc = e.ps1;
  ILIOU.iqsc = e.qs1;
  ILIOU.ipnc = e.pi1;
  ILIOU.iqnc = e.qi1;
}

// Copies the converted site parameters into the inputs of the matrix-element routines.
void setup_params() {
  const EprPrm& p = EPRPRM;
  SrlsParams& s = SRLSPRM;
  CALDLM(s.d2psi, p.psi);
  CALDLM(s.d2bed, p.betad);
  const double gamma_e = p.g0 * 9.2731e-21 / 1.05443e-27;
  s.drt = (p.rx + p.ry) / 2 / gamma_e;
  s.dpt = p.rz / gamma_e;
  s.dmt = 0.0;
  s.d0rt = (p.dx + p.dy) / 2 / gamma_e;
  s.d0pt = p.dz / gamma_e;
  s.a20 = p.a20;
  s.a22 = p.a22;
  s.a40 = p.a40;
  s.a42 = p.a42;
  s.b10 = p.b10;
  s.b20 = p.b20;
  s.c20 = p.c20;
  s.c22 = p.c22;
  s.c40 = p.c40;
  s.c42 = p.c42;
  s.bag = p.bag;
  s.a0 = p.a0;
  s.b0 = p.b0;
  for (int m = -2; m <= 2; ++m) {
    s.fam(m) = p.fam(m);
    s.fgm(m) = p.fgm(m);
  }
  s.in2 = p.in2;
}

void build(const BasisElement* basis, long ndim, long room, int& ierr) {
  ierr = 0;
  if (!SCMAT.ready()) SCMAT.reserve();
  ScmatRecord& sc = SCMAT;
  if (ndim > std::min(sc.mxdim(), room) || ndim > MXDIM_BATCH) {
    ierr = kDimTooLarge;
    return;
  }
  setup_params();
  FLGCOM1.hfdflg = false;  // the fitting program always works in the high-field spin basis
  SrlsStatus st = INTFC();
  if (st == SrlsStatus::Ok) st = CFPOT();
  if (st == SrlsStatus::Ok) st = LSTORE();
  if (st != SrlsStatus::Ok) {
    report(srls_message(st));
    ierr = kTooManyElements;
    return;
  }
  const int mxpl = IDXPOT1.mxpl;
  const bool potential = IDXPOT1.idfx > 0;
  const double drt = SRLSPRM.drt, dpt = SRLSPRM.dpt, d0rt = SRLSPRM.d0rt, d0pt = SRLSPRM.d0pt;
  const long mxel = sc.mxel();

  // Pairs further apart in L than any operator couples are skipped once the basis is known to
  // be ordered by L (the canonical order, and every pruned subset of it).
  bool sorted = true;
  for (long i = 0; i < ndim; ++i) {
    derived[i] = derive(basis[i]);
    if (i > 0 && basis[i].l1 < basis[i - 1].l1) sorted = false;
  }
  const int lreach = std::max(mxpl, 2);

  long nim = 0, nre = 0;
  for (long i = 1; i <= ndim; ++i) {
    const BasisElement& er = basis[i - 1];
    const Derived& dr = derived[i - 1];
    sc.jzmat(i) = static_cast<int32_t>(nim + 1);
    sc.kzmat(i) = static_cast<int32_t>(nre + 1);
    load_row(er);
    for (long j = i; j <= ndim; ++j) {
      const BasisElement& ec = basis[j - 1];
      if (sorted && ec.l1 - er.l1 > lreach) break;
      const Derived& dc = derived[j - 1];
      const double nrm = dr.f * dc.f;
      const bool same_jk = dr.jk == dc.jk, same_ji = dr.ji == dc.ji, same_jm = er.im1 == ec.im1;
      // Phases of the eight symmetry combinations of the column.
      const double ph_k = dc.jk * dc.pk, ph_i = dc.ji * dc.pi, ph_m = ec.im1 * dc.pm;
      const double phase[9] = {
          0, 1, ph_k, ph_i, ph_k * ph_i, ph_m, ph_m * ph_k, ph_m * ph_i, ph_m * ph_k * ph_i};
      bool loaded = false;

      // Free diffusion on the diagonal.
      double re = 0.0;
      if (er == ec && same_jk && same_ji) {
        const double l = er.l1, k = er.k1, jj = er.j1, ii = er.i1;
        re = drt * l * (l + 1) + (dpt - drt) * k * k + d0rt * jj * (jj + 1) +
             (d0pt - d0rt) * ii * ii;
      }
      // Potential term.
      if (potential && std::abs(er.l1 - ec.l1) <= mxpl && std::abs(er.j1 - ec.j1) <= mxpl &&
          std::abs(er.pi1) == std::abs(ec.pi1) && er.qi1 == ec.qi1 && er.ps1 == ec.ps1 &&
          er.qs1 == ec.qs1 && same_jk && same_jm && same_ji) {
        load_column(ec);
        loaded = true;
        const int pp = er.pi1 * ec.pi1;
        const int n1 = pp > 0 ? 1 : pp < 0 ? 5 : 1, n2 = pp > 0 ? 4 : 8;
        double sum = 0.0;
        for (int n = n1; n <= n2; ++n) {
          ISYM(1, n);
          double g;
          GAMMA(g);
          sum += phase[n] * g;
        }
        re += (1 + dr.ji * dc.ji) * (1 + dr.jk * dc.jk) * (1 + er.im1 * ec.im1) * nrm * sum;
      }
      // Liouvillian.
      double im = 0.0;
      if (er.j1 == ec.j1 && std::abs(er.n1) == std::abs(ec.n1) && er.i1 == ec.i1 &&
          (er.l1 == ec.l1 || DELTA(er.l1, 2, ec.l1)) && same_jk && same_jm) {
        if (!loaded) load_column(ec);
        double sum = 0.0;
        for (int n = 1; n <= 8; ++n) {
          // The labels of combination n (ISYM(1, n)): LIOUV is exactly 0 unless the cage
          // labels agree and the probe projections change by at most 2 (by 0 for L unchanged
          // and no rank-2 coupling); such combinations are skipped.
          const int sk = (n % 2 == 0) ? -1 : 1, si = (n == 3 || n == 4 || n >= 7) ? -1 : 1;
          const int sm = n >= 5 ? -1 : 1;
          if (sm * ec.n1 != er.n1 || si * ec.i1 != er.i1) continue;
          if (std::abs(sm * ec.m1 - er.m1) > 2 || std::abs(sk * ec.k1 - er.k1) > 2) continue;
          ISYM(1, n);
          double c;
          LIOUV(c);
          sum += phase[n] * c;
        }
        im = (1 + dr.ji * dc.ji) * (1 + er.im1 * ec.im1) * (1 + dr.jk * dc.jk) * nrm * sum;
      }

      if (j == i) {
        sc.zdiag(1, i) = re;
        sc.zdiag(2, i) = -im;
        continue;
      }
      if (std::abs(im) > kZero) {
        if (nim + nre + 1 > mxel) {
          ierr = kTooManyElements;
          return;
        }
        ++nim;
        sc.zmat(nim) = -im;
        sc.izmat(nim) = static_cast<int32_t>(j);
      }
      if (std::abs(re) > kZero) {
        if (nim + nre + 1 > mxel) {
          ierr = kTooManyElements;
          return;
        }
        ++nre;
        sc.zmat(mxel + 1 - nre) = re;
        sc.izmat(mxel + 1 - nre) = static_cast<int32_t>(j);
      }
    }
  }
  sc.jzmat(ndim + 1) = static_cast<int32_t>(nim + 1);
  sc.kzmat(ndim + 1) = static_cast<int32_t>(nre + 1);
  sc.ndim = static_cast<int>(ndim);
  EPRPRM.nelim = static_cast<int>(nim);
  EPRPRM.nelre = static_cast<int>(nre);
  EPRPRM.neltot = static_cast<int>(nim + nre);
}
}  // namespace

void MATRLL(int& ierr) { build(DATA_BASIS.data(), EPRPRM.ndim, MXDIM, ierr); }

void PMATRL(View1<const BasisElement> basis, int& ierr) {
  build(basis.data(), basis.size(), basis.size(), ierr);
}

}  // namespace kernel
