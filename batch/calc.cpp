/*
 * Turns the batch parameter records into what the kernel solver needs: working records, a basis, a
 * sparse complex symmetric matrix and a starting vector. The order is load_kernel, then
 * build_basis, then matrsr or stvect, since each later step reads what the earlier ones left in
 * the single workspace() and in eprdat1. Callers compare eprdat1.ndim with their own capacity
 * after build_basis, because the full count is reported even when it does not fit. matrsr keeps
 * its packed labels and element limit in static storage, so only one matrix can be built at a
 * time.
 */
#include "batch/calc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "batch/records.h"
#include "kernel/array1.h"
#include "kernel/basis.h"
#include "kernel/eprls.h"
#include "kernel/eprprm.h"
#include "kernel/fortfmt.h"
#include "kernel/recfile.h"
#include "kernel/scmat.h"
#include "kernel/specfun.h"
#include "kernel/srls.h"
#include "kernel/stdio.h"
#include "kernel/stvect.h"

namespace batch {

kernel::Workspace& workspace() {
  static const std::unique_ptr<kernel::Workspace> ws = std::make_unique<kernel::Workspace>();
  return *ws;
}

namespace {
long element_limit = kMxel;  // tests lower it to reach the limit cheaply

// Labels and factors of one element, packed so that the pair loop reads one record per column
// (program-lifetime storage, filled once per matrix).
struct Packed {
  int sk, si;                                // K parity, I parity (compared first)
  int L, M, K, J, N, I, pI, jM, qI, pS, qS;  // labels
  int pk, pi, pm;  // column phases sK (-1)^(K+L), sI (-1)^(I+J), jM (-1)^(J+L+M+N)
  double f;        // normalisation factor
};
kernel::Array1<Packed, kMxdim> fac;
// The two parities of each element in one byte: the first, cheapest rejection of a pair.
kernel::Array1<unsigned char, kMxdim> parity;
}  // namespace

// Zero and negative limits both restore kMxel.
void set_matrsr_limit(long limit) { element_limit = limit > 0 ? limit : kMxel; }

std::string uncalculated_notice() {
  if (eprdat0.oss == 0.0) return "";
  return "*** OSS (spin exchange) is not calculated by the batch programs (kivo calculates it) ***";
}

void load_kernel() {
  const EprDat0& d = eprdat0;
  const EprDat1& n = eprdat1;
  kernel::EprPrm& p = workspace().EPRPRM;
  p.gxx = d.gxx, p.gyy = d.gyy, p.gzz = d.gzz;
  p.axx = d.axx, p.ayy = d.ayy, p.azz = d.azz;
  p.psi = d.psi, p.bag = d.bag, p.betad = d.bed, p.b0 = d.b0;
  p.a20 = d.a20, p.a22 = d.a22, p.a40 = d.a40, p.a42 = d.a42, p.a44 = 0;
  p.b10 = d.b10, p.b20 = d.b20;
  p.c20 = d.c20, p.c22 = d.c22, p.c40 = d.c40, p.c42 = d.c42, p.c44 = 0;
  p.cgtol = d.cgtol, p.shiftr = d.shiftr, p.shifti = d.shifti;
  p.a0 = d.a0, p.g0 = d.g0;
  // The kernel's components run from -2 to 2 and the record's from 1 to 5, hence the offset: m =
  // -2 reads fgm(1), m = 2 reads fgm(5).
  for (int m = -2; m <= 2; ++m) {
    p.fgm(m) = d.fgm(m + 3);
    p.fam(m) = d.fam(m + 3);
  }
  p.in2 = n.in2;
  p.lemx = n.lemx, p.lomx = n.lomx, p.mmx = n.mmx, p.kmx = n.kmx;
  p.jmx = n.jmx, p.nmx = n.nmx, p.imx = n.imx, p.ipnmx = n.ipnmx;
  p.kmn = 0, p.mmn = 0;
  p.nstep = n.nstep, p.nfield = n.nfield;
  p.kdelta = n.kdelta, p.jdelta = n.jdelta;
  p.ndim = n.ndim;
  // Without cage functions the coupling orders the probe about a frozen cage, as in kivo.
  kernel::FROZEN_CAGE(p);

  // The a and c coefficients are taken from p rather than d, so this block has to follow
  // FROZEN_CAGE for both records to hold the same potential.
  kernel::SrlsParams& s = workspace().SRLSPRM;
  s.a20 = p.a20, s.a22 = p.a22, s.a40 = p.a40, s.a42 = p.a42;
  s.b10 = d.b10, s.b20 = d.b20;
  s.c20 = p.c20, s.c22 = p.c22, s.c40 = p.c40, s.c42 = p.c42;
  s.bag = d.bag;
  s.drt = d.drt, s.dpt = d.dpt, s.dmt = d.dmt, s.d0rt = d.d0rt, s.d0pt = d.d0pt;
  s.a0 = d.a0, s.b0 = d.b0;
  for (int m = -2; m <= 2; ++m) {
    s.fam(m) = d.fam(m + 3);
    s.fgm(m) = d.fgm(m + 3);
  }
  s.d2psi = d.d2psi;
  s.d2bed = d.d2bed;
  s.frame = false;  // the diffusion-frame components follow from d2bed, fgm and fam
  s.in2 = n.in2;
  workspace().FLGCOM1.hfdflg = hfdflg;
}

void build_basis(long capacity) {
  EprDat1& n = eprdat1;
  const std::string ind = used(fnames.ixname);
  // A pruned basis larger than the caller's room is refused, not replaced by a generated one.
  if (!ind.empty() && kernel::file_exists(ind)) {
    // Only the start of the first record is read, for the element count. A file that cannot be
    // opened or read this far falls through to lbasix.
    kernel::RecordReader rd;
    std::uint32_t len = 0;
    std::int32_t nd = 0;
    if (rd.open(ind) == 0 && rd.begin(len) == kernel::RecStatus::Ok &&
        rd.read_i32(nd) == kernel::RecStatus::Ok && nd > capacity) {
      // Reporting the oversized count is the refusal: the index tables and EPRPRM.ndim stay as
      // they were, so the caller must not go on when ndim exceeds its capacity.
      n.ndim = nd;
      return;
    }
  }
  // The initialisers are matched to the struct by position, so their order must follow its
  // declaration.
  kernel::BatchBasisParams p{n.ndim,   n.lemx,   n.lomx,   n.mmx,    n.kmx,
                             n.jmx,    n.nmx,    n.imx,    n.ipnmx,  n.in2,
                             n.jdelta, n.kdelta, n.lkmtrc, n.lkmdff, eprdat0.psi};
  workspace().FLGCOM1.hfdflg = hfdflg;
  kernel::lbasix(workspace(), fnames.ixname, fnames.namlth, 0, p, capacity);
  workspace().EPRPRM.ndim = n.ndim;
}

// Visits the upper triangle row by row, discards pairs by cheap label tests, and sums the kernel's
// GAMMA and LIOUV over the symmetry images of the column element for the rest. The real part d
// holds diffusion and potential, the imaginary part vim the Liouvillian.
int matrsr() {
  kernel::Workspace& ws = workspace();
  using kernel::IPAR;
  EprDat1& n = eprdat1;
  const int ndim = n.ndim;
  if (ndim > kMxdim) return 2;
  kernel::ScmatRecord& sc = ws.SCMAT;
  // The large store is kept between calls and reserved again only when it is missing or has other
  // dimensions.
  if (!sc.ready() || sc.mxdim() != kMxdim || sc.mxel() != kMxel) sc.reserve(kMxdim, kMxel);
  // The potential expansions must exist before the loops: cmax and mxpl are read from CFPOT's
  // results, and mxpl bounds the label differences tested for each pair.
  if (kernel::INTFC(ws) != kernel::SrlsStatus::Ok) return 3;
  if (kernel::CFPOT(ws) != kernel::SrlsStatus::Ok) return 3;
  cmax = ws.CDXPOT1.cmax;
  const int mxpl = ws.IDXPOT1.mxpl;
  const bool hfd = hfdflg;
  const kernel::SrlsParams& s = ws.SRLSPRM;
  constexpr double kNorm = 0.707106781;
  constexpr double kSmall = 3e-15;

  for (int k = 1; k <= ndim; ++k) {
    Packed& e = fac(k);
    e.L = ws.indexl.l1(k), e.M = ws.indexl.m1(k), e.K = ws.indexl.k1(k), e.J = ws.indexl.j1(k);
    e.N = ws.indexl.n1(k), e.I = ws.indexl.i1(k), e.pI = ws.indexl.pi1(k), e.jM = ws.indexl.im1(k);
    e.qI = ws.indexl.qi1(k), e.pS = ws.indexl.ps1(k), e.qS = ws.indexl.qs1(k);
    e.sk = e.K != 0 ? 1 : IPAR(e.L);
    e.si = e.I != 0 ? 1 : IPAR(e.J);
    // Example: K = 2, I = 0, M = 1 gives 0.7071 * 0.5 * 0.7071 = 0.25; with every label zero it is
    // 0.125.
    e.f = (e.K != 0 ? kNorm : 0.5) * (e.I != 0 ? kNorm : 0.5) *
          ((e.M != 0 || e.N != 0 || e.pI != 0) ? kNorm : 0.5);
    e.pk = e.sk * IPAR(e.K + e.L);
    e.pi = e.si * IPAR(e.I + e.J);
    e.pm = e.jM * IPAR(e.J + e.L + e.M + e.N);
    parity(k) = static_cast<unsigned char>((e.sk > 0 ? 1 : 0) | (e.si > 0 ? 2 : 0));
  }

  // Two lists share zmat and izmat: imaginary parts grow up from 1 (next slot m), real parts grow
  // down from mxel (next slot mxel + 1 - l). They cannot meet while total is at most mxel.
  long total = 0, nreal = 0, nimag = 0;
  long m = 1, l = 1;
  const long mxel = sc.mxel();
  for (int r = 1; r <= ndim; ++r) {
    sc.jzmat(r) = static_cast<std::int32_t>(m);
    sc.kzmat(r) = static_cast<std::int32_t>(l);
    const Packed& er = fac(r);
    const int Lr = er.L, Mr = er.M, Kr = er.K, Jr = er.J, Nr = er.N, Ir = er.I, pIr = er.pI,
              jMr = er.jM, qIr = er.qI, pSr = er.pS, qSr = er.qS;
    ws.IGAMM.lr = Lr, ws.IGAMM.mr = Mr, ws.IGAMM.kr = Kr, ws.IGAMM.jr = Jr, ws.IGAMM.nr = Nr,
    ws.IGAMM.ir = Ir;
    ws.ILIOU.ipsr = pSr, ws.ILIOU.iqsr = qSr, ws.ILIOU.ipnr = pIr, ws.ILIOU.iqnr = qIr;
    const int skr = er.sk, sir = er.si;
    const double fr = er.f;
    const Packed* col = fac.data();  // col[c - 1] is element c
    const unsigned char* par = parity.data();
    const unsigned char pr = par[r - 1];
    const int Pr = IPAR(Jr + Lr + Mr + Nr);
    for (int c = r; c <= ndim; ++c) {
      // Every part needs equal K and I parities.
      if (par[c - 1] != pr) continue;
      const Packed& ec = col[c - 1];
      const int Lc = ec.L, Mc = ec.M, Kc = ec.K, Jc = ec.J, Nc = ec.N, Ic = ec.I, pIc = ec.pI,
                jMc = ec.jM, qIc = ec.qI, pSc = ec.pS, qSc = ec.qS;
      const bool spin_same = qIr == qIc && pSr == pSc && qSr == qSc;
      const bool diff_cond = spin_same && Lr == Lc && Mr == Mc && Jr == Jc && Nr == Nc &&
                             Ir == Ic && pIr == pIc && jMr == jMc;
      const bool pot_cond = spin_same && std::abs(pIr) == std::abs(pIc) &&
                            std::abs(Lr - Lc) <= mxpl && std::abs(Jr - Jc) <= mxpl && jMr == jMc;
      // In the full spin space jM may differ between row and column, so that test is dropped when
      // hfd is set.
      const bool liou_cond = Jc == Jr && std::abs(Nc) == std::abs(Nr) && Ic == Ir &&
                             (Lc == Lr || kernel::DELTA(Lr, 2, Lc)) && (hfd || jMc == jMr);
      if (!diff_cond && !pot_cond && !liou_cond && c != r) continue;
      ws.IGAMM.lc = Lc, ws.IGAMM.mc = Mc, ws.IGAMM.kc = Kc, ws.IGAMM.jc = Jc, ws.IGAMM.nc = Nc,
      ws.IGAMM.ic = Ic;
      ws.ILIOU.ipsc = pSc, ws.ILIOU.iqsc = qSc, ws.ILIOU.ipnc = pIc, ws.ILIOU.iqnc = qIc;
      const int skc = ec.sk, sic = ec.si;
      const double fact = fr * ec.f;
      const int a = ec.pk, b = ec.pi, e = ec.pm;
      const int sw[9] = {0, 1, a, b, a * b, e, a * e, b * e, a * b * e};

      double d = 0.0;
      if (diff_cond) {
        // Example: L = 2, K = 2, J = I = 0 gives 6 drt + 4 (dpt - drt) = 2 drt + 4 dpt.
        if (Kc == Kr)
          d = s.drt * Lr * (Lr + 1) + (s.dpt - s.drt) * Kr * Kr + s.d0rt * Jr * (Jr + 1) +
              (s.d0pt - s.d0rt) * Ir * Ir;
        // K +- 2, and K = 1 with its own image K = -1.
        d += kernel::RHOMBIC(s.dmt, Lr, Kr, Kc, skr);
      }
      if (pot_cond && mxpl > 0) {
        // Each factor is 2 for equal signs. With all labels zero and positive phases, fact is 1/64
        // and v is 8, so eight images of equal g add up to exactly g.
        const int v = (skr * skc + 1) * (jMr * jMc + 1) * (sir * sic + 1);
        const int prod = pIr * pIc;
        // Opposite signs of pI leave images 5 to 8, equal signs images 1 to 4; if either is zero,
        // all eight count.
        const int w0 = prod < 0 ? 5 : 1, w1 = prod > 0 ? 4 : 8;
        double sum = 0.0;
        for (int w = w0; w <= w1; ++w) {
          // The labels after symmetry operation w that GAMMA needs for a nonzero element
          // (the f-expansion changes M + N by nothing and M, K, I by at most mxpl).
          const int ms = w >= 5 ? -1 : 1, ks = w % 2 == 0 ? -1 : 1;
          const int is = (w == 3 || w == 4 || w == 7 || w == 8) ? -1 : 1;
          const int dm = Mr - ms * Mc, dk = Kr - ks * Kc, di = Ir - is * Ic;
          // The bounds must be tested before the mxcf lookup, which uses the differences as
          // indices.
          if (dm + (Nr - ms * Nc) != 0 || std::abs(dm) > mxpl || std::abs(dk) > mxpl ||
              std::abs(di) > mxpl || ws.IDXPOT2.mxcf(di, dk, dm) == 0)
            continue;
          kernel::ISYM(ws.IGAMM, ws.ILIOU, ws.IGAMS, ws.ILIOS, 1, w);
          double g = 0.0;
          kernel::GAMMA(ws, g);
          sum += g * sw[w];
        }
        d += fact * v * sum;
      }
      double vim = 0.0;
      if (liou_cond) {
        int v = (skr * skc + 1) * (sir * sic + 1);
        if (!hfd) v *= jMr * jMc + 1;
        // In the high-field case the factor jMr * jMc + 1 stands for the second pass. With hfd the
        // pass is made explicitly, with M and N of the row reversed and weight jMr * Pr.
        const int passes = hfd ? 2 : 1;
        double sum = 0.0;
        for (int q = 1; q <= passes; ++q) {
          const int z = q == 1 ? 1 : jMr * Pr;
          const int rs = q == 2 ? -1 : 1;
          for (int w = 1; w <= 8; ++w) {
            // The labels LIOUV needs for a nonzero element: equal cage projections after
            // the operation, and |dM|, |dK| <= 2 (0 when L is unchanged and only the
            // isotropic part can act).
            const int ms = w >= 5 ? -1 : 1, ks = w % 2 == 0 ? -1 : 1;
            const int is = (w == 3 || w == 4 || w == 7 || w == 8) ? -1 : 1;
            // Example: Nr = 1 and Nc = -1 lets images 5 to 8 through in the first pass and 1 to 4
            // in the second.
            if (rs * Nr != ms * Nc || Ir != is * Ic) continue;
            const int dM = ms * Mc - rs * Mr, dK = ks * Kc - Kr;
            if (std::abs(dM) > 2 || std::abs(dK) > 2) continue;
            if (!kernel::DELTA(Lr, 2, Lc) && (dM != 0 || dK != 0)) continue;
            kernel::ISYM(ws.IGAMM, ws.ILIOU, ws.IGAMS, ws.ILIOS, q, w);
            double li = 0.0;
            kernel::LIOUV(ws, li);
            sum += li * z * sw[w];
          }
        }
        vim = fact * v * sum;
      }
      // Diagonal parts are stored whatever their size and do not count towards the limit.
      if (c == r) {
        sc.zdiag(1, r) = d;
        sc.zdiag(2, r) = vim;
        continue;
      }
      if (std::fabs(vim) > kSmall) {
        // A limit of 10 stores the tenth part and returns on the eleventh. The matrix is then
        // incomplete, and the counts in eprdat1 keep their former values.
        if (++total > element_limit) return 1;
        sc.zmat(m) = vim;
        sc.izmat(m) = c;
        ++m;
        ++nimag;
      }
      if (std::fabs(d) > kSmall) {
        if (++total > element_limit) return 1;
        sc.zmat(mxel + 1 - l) = d;
        sc.izmat(mxel + 1 - l) = c;
        ++l;
        ++nreal;
      }
    }
  }
  // The closing entries let row r be read as jzmat(r) to jzmat(r + 1) - 1, and likewise for kzmat;
  // equal neighbours mean an empty row.
  sc.jzmat(ndim + 1) = static_cast<std::int32_t>(m);
  sc.kzmat(ndim + 1) = static_cast<std::int32_t>(l);
  sc.ndim = ndim;
  n.neltot = static_cast<int>(total);
  n.nelre = static_cast<int>(nreal);
  n.nelim = static_cast<int>(nimag);
  return 0;
}

}  // namespace batch

namespace batch {

// The dimension is cut to capacity, so a basis of 100001 with room for 100000 fills 100000
// entries. x must have room for capacity elements, not just ndim.
void stvect(cplx* x, long capacity) {
  EprDat1& n = eprdat1;
  const int ndim = static_cast<int>(std::min<long>(n.ndim, capacity));
  n.nelv = kernel::stvect(workspace(), kernel::View1<cplx>(x, capacity), ndim, n.lemx, n.jmx,
                          eprdat0.bag);
  workspace().EPRPRM.nelv = n.nelv;
}

}  // namespace batch
