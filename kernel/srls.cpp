#include "kernel/srls.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kernel/basis.h"
#include "kernel/constants.h"
#include "kernel/fortfmt.h"
#include "kernel/profile.h"
#include "kernel/specfun.h"
#include "kernel/stdio.h"
#include "kernel/workspace.h"

namespace kernel {

namespace {
constexpr double k8Pi2 = 78.95683520871486;  // 8 pi^2
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt3 = 1.7320508075688772;

bool is_zero(double v) { return std::abs(v) <= kZero; }

// Position in w.ISTOR2 of each spin state for JDX (SRLSWK.spin_index): the same answer as a
// search of the table, without the search in the pair loop.

int state_index(Workspace& w, int pi, int qi, int ps, int qs) {
  if (std::abs(pi) > 5 || std::abs(qi) > 5 || std::abs(ps) > 1 || std::abs(qs) > 1) return 0;
  return w.SRLSWK.spin_index[pi + 5][qi + 5][ps + 1][qs + 1];
}

// Dense accumulator of the f coefficients F(w, L, M, K, J, I), |M|, |K| <= L, |I| <= J <= 8.
double& F(Workspace& w, int l, int m, int k, int j, int i) {
  return w.SRLSWK.fsum[l][m + kMaxPl][k + kMaxPl][j][i + kMaxPl];
}

[[nodiscard]] bool add_uterm(Workspace& w, double c, int l, int m, int k, int j, int i) {
  if (is_zero(c)) return true;
  Idxpot1& x = w.IDXPOT1;
  if (x.idmx >= kMaxUTerms) return false;
  ++x.idmx;
  x.ll(x.idmx) = l;
  x.mm(x.idmx) = m;
  x.kk(x.idmx) = k;
  x.jj(x.idmx) = j;
  x.ii(x.idmx) = i;
  w.CDXPOT1.cc(x.idmx) = c;
  return true;
}

// Spin part of the anisotropic Liouvillian for the working spin states, as a function of the
// orientational changes dM, dK (|dp| <= 2 assumed).
// With the reduced elements g2 = GMG(w, 2, dp), a2 = AMG(w, 2, dp) of the working states given.
std::complex<double> aniso_spin(Workspace& w, int dp, int dM, int dK, double g2, double a2) {
  const SrlsParams& p = w.SRLSPRM;
  return p.d2psi(dp + 3, dM + 3) * (g2 * p.fgd(dK) + a2 * p.fad(dK));
}

std::complex<double> aniso_spin(Workspace& w, int dp, int dM, int dK) {
  return aniso_spin(w, dp, dM, dK, GMG(w, 2, dp), AMG(w, 2, dp));
}

// The diffusion-frame components of the batch programs: d2bed applied to fgm and fam.
void form_frame_components(Workspace& w) {
  SrlsParams& p = w.SRLSPRM;
  if (!p.frame)
    for (int k = -2; k <= 2; ++k) {
      double g = 0, a = 0;
      for (int m = -2; m <= 2; ++m) {
        g += p.d2bed(k + 3, m + 3) * p.fgm(m);
        a += p.d2bed(k + 3, m + 3) * p.fam(m);
      }
      p.fgd(k) = g;
      p.fad(k) = a;
    }
  p.complex_frame = false;
  for (int k = -2; k <= 2; ++k)
    if (!is_zero(p.fgd(k).imag()) || !is_zero(p.fad(k).imag())) p.complex_frame = true;
}

double iso_spin(Workspace& w) {
  double c0 = -kSqrt3 * w.SRLSPRM.a0 * AMG(w, 0, 0);
  if (w.FLGCOM1.hfdflg) c0 -= kSqrt3 * w.SRLSPRM.b0 * GMG(w, 0, 0);
  return c0;
}

// Memo of the 3-j symbols of GAMMA and LIOUV, direct-mapped on the six arguments. Once the
// arguments pass W3J's range check the symbol is a pure function of them, so a stored value is
// exactly what W3J returns; arguments that fail the check go to W3J itself (which stops the
// program).
// (SRLSWK.w3j_memo; a key of 0 marks an empty slot: a packed key is never 0.)
constexpr int kMemoBits = SrlsScratch::kMemoBits;

double w3j_memo_get(Workspace& w, int j1, int j2, int j3, int m1, int m2, int m3) {
  if (j1 < 0 || j2 < 0 || j3 < 0 || j1 > 500 || j2 > 500 || j3 > 500 ||
      (j2 > 2 && j1 + j2 + j3 + 1 > PROFILE.w3j_limit))
    return W3J(j1, j2, j3, m1, m2, m3);
  if (std::abs(m1) > j1 || std::abs(m2) > j2 || std::abs(m3) > j3) return 0.0;
  if (m1 + m2 + m3 != 0) return 0.0;
  // Ten bits per argument, projections offset by 512 so that the key is never 0.
  const uint64_t key =
      ((((uint64_t(j1) << 10 | uint64_t(j2)) << 10 | uint64_t(j3)) << 10 | uint64_t(m1 + 512))
           << 10 |
       uint64_t(m3 + 512));
  SrlsScratch::W3jSlot& slot = w.SRLSWK.w3j_memo[(key * 0x9E3779B97F4A7C15ull) >> (64 - kMemoBits)];
  if (slot.key != key) {
    slot.value = W3J(j1, j2, j3, m1, m2, m3);
    slot.key = key;
  }
  return slot.value;
}

// The orientational factor that multiplies the anisotropic spin sum.
double aniso_orient(Workspace& w, int dM, int dK) {
  const Igams& g = w.IGAMS;
  return std::sqrt(double(2 * g.ll1 + 1) * (2 * g.ll2 + 1)) * IPAR(g.mm2 - g.kk2) *
         w3j_memo_get(w, g.ll1, 2, g.ll2, g.mm1, dM, -g.mm2) *
         w3j_memo_get(w, g.ll1, 2, g.ll2, g.kk1, dK, -g.kk2);
}
}  // namespace

const char* srls_message(SrlsStatus s) {
  switch (s) {
    case SrlsStatus::Ok:
      return "";
    case SrlsStatus::TooManyUTerms:
      return "*** Potential expansion exceeds 500 terms ***";
    case SrlsStatus::TooManyFTerms:
      return "*** Potential term expansion exceeds 5000 terms ***";
    case SrlsStatus::CellOverflow:
      return "*** Potential term index exceeds 500 entries ***";
    case SrlsStatus::TooManySpinStates:
      return "*** More than 36 spin states: nuclear spin too large ***";
  }
  return "";
}

double CFAC(int is, int l, int m) {
  if (std::abs(m) > l) return 0.0;
  return std::sqrt(static_cast<double>(l * (l + 1) - m * (m + is)));
}

double RHOMBIC(double dmt, int l, int kr, int kc, int jk) {
  if (dmt == 0.0 || kr < 0 || kc < 0 || kr > l || kc > l) return 0.0;
  // The two unsymmetrised components of each function: (K, coefficient).
  struct Part {
    int k;
    double c;
  };
  auto parts = [&](int k, Part(&out)[2]) {
    if (k == 0) {
      out[0] = {0, 1.0};
      return 1;
    }
    const double h = std::sqrt(0.5);
    out[0] = {k, h};
    out[1] = {-k, jk * IPAR(l + k) * h};
    return 2;
  };
  Part pr[2], pc[2];
  const int nr = parts(kr, pr), nc = parts(kc, pc);
  double sum = 0.0;
  for (int a = 0; a < nr; ++a)
    for (int b = 0; b < nc; ++b) {
      const int k1 = pr[a].k, k2 = pc[b].k;  // <k1| (J+^2 + J-^2) |k2>
      double v = 0.0;
      if (k1 == k2 + 2) v = CFAC(+1, l, k2) * CFAC(+1, l, k2 + 1);
      if (k1 == k2 - 2) v = CFAC(-1, l, k2) * CFAC(-1, l, k2 - 1);
      sum += pr[a].c * pc[b].c * v;
    }
  return dmt * sum;
}

SrlsStatus INTFC(Workspace& w) {
  const SrlsParams& p = w.SRLSPRM;
  Idxpot1& x = w.IDXPOT1;
  x.idmx = 0;
  w.ISTOR1.valid = false;
  form_frame_components(w);
  // 1. Probe ordering: -(a_L|K|) 8 pi^2 / sqrt(2L+1) D^L_{0K}(Omega1), K = -L, -L+2, ..., L (the
  // order parameters of the potential take the same K = +-4 terms, a44 and c44).
  for (int l = 2; l <= 4; l += 2) {
    const double fac = l == 2 ? 35.31057016298704 : 26.318945069571622;
    for (int k = -l; k <= l; k += 2) {
      const int ka = std::abs(k);
      double a = 0;
      if (l == 2) a = ka == 0 ? p.a20 : ka == 2 ? p.a22 : 0.0;
      if (l == 4) a = ka == 0 ? p.a40 : ka == 2 ? p.a42 : p.a44;
      if (!add_uterm(w, -a * fac, l, 0, k, 0, 0)) return SrlsStatus::TooManyUTerms;
    }
  }
  // 2. Cage ordering.
  if (!add_uterm(w, -p.b10 * 45.58575006211245, 0, 0, 0, 1, 0)) return SrlsStatus::TooManyUTerms;
  if (!add_uterm(w, -p.b20 * 35.31057016298704, 0, 0, 0, 2, 0)) return SrlsStatus::TooManyUTerms;
  // 3. Probe-cage coupling: -(c_L|K|) 8 pi^2/(2L+1) (-1)^M d^L_{0I}(bag) D^L_{MK} D^L_{-M,I}.
  const bool bag_zero = is_zero(p.bag);
  for (int l = 2; l <= 4; l += 2) {
    const double fac = l == 2 ? 15.791367041742973 : 8.772981689857207;
    for (int m = -l; m <= l; ++m)
      for (int k = -l; k <= l; k += 2) {
        const int ka = std::abs(k);
        double c = 0;
        if (l == 2) c = ka == 0 ? p.c20 : ka == 2 ? p.c22 : 0.0;
        if (l == 4) c = ka == 0 ? p.c40 : ka == 2 ? p.c42 : p.c44;
        if (c == 0.0) continue;
        for (int i = bag_zero ? 0 : -l; i <= (bag_zero ? 0 : l); ++i) {
          double d = 1.0;
          if (!bag_zero) DLM0(d, l, i, p.bag);
          if (!add_uterm(w, -c * fac * IPAR(m) * d, l, m, k, l, i))
            return SrlsStatus::TooManyUTerms;
        }
      }
  }
  // 4. Twice the largest rank.
  x.mxpl = 0;
  if (!is_zero(p.b10)) x.mxpl = 2;
  for (double v : {p.a20, p.a22, p.b20, p.c20, p.c22})
    if (!is_zero(v)) x.mxpl = 4;
  for (double v : {p.a40, p.a42, p.a44, p.c40, p.c42, p.c44})
    if (!is_zero(v)) x.mxpl = 8;
  if (PROFILE.program == Program::Batch)
    put_line(kTermOut, fmt::list({"terms in u-expansion : ", x.idmx}));
  return SrlsStatus::Ok;
}

SrlsStatus CFPOT(Workspace& w) {
  const SrlsParams& p = w.SRLSPRM;
  Idxpot1& x = w.IDXPOT1;
  Cdxpot1& c = w.CDXPOT1;
  const int mxpl = x.mxpl;
  const bool bag_zero = is_zero(p.bag);
  // Every coefficient read below lies in l, j <= mxpl, |m|, |k| <= l, |i| <= j: only that
  // box is cleared (the whole accumulator is 3 MB).
  for (int l = 0; l <= mxpl; ++l)
    for (int m = -l; m <= l; ++m)
      for (int k = -l; k <= l; ++k)
        for (int j = 0; j <= mxpl; ++j)
          for (int i = -j; i <= j; ++i) F(w, l, m, k, j, i) = 0.0;
  x.idfx = 0;
  c.cmax = 0;

  // Single sum: (1/2) c_t times the free-diffusion eigenvalue of the term (and, for a rhombic
  // probe tensor, its K +/- 2 images).
  for (int t = 1; t <= x.idmx; ++t) {
    const int l = x.ll(t), m = x.mm(t), k = x.kk(t), j = x.jj(t), i = x.ii(t);
    if (l > mxpl || j > mxpl) continue;
    const double ev = p.drt * l * (l + 1) + (p.dpt - p.drt) * k * k + p.d0rt * j * (j + 1) +
                      (p.d0pt - p.d0rt) * i * i;
    F(w, l, m, k, j, i) += 0.5 * c.cc(t) * ev;
    if (p.dmt != 0.0) {
      if (k - 2 >= -l)
        F(w, l, m, k - 2, j, i) += 0.5 * c.cc(t) * p.dmt * CFAC(-1, l, k) * CFAC(-1, l, k - 1);
      if (k + 2 <= l)
        F(w, l, m, k + 2, j, i) += 0.5 * c.cc(t) * p.dmt * CFAC(+1, l, k) * CFAC(+1, l, k + 1);
    }
  }

  // Double sum over ordered pairs of u-terms: -(1/4) grad U . D grad U.
  double wl[3][kMaxPl + 1][4], wj[kMaxPl + 1][3];
  for (int t1 = 1; t1 <= x.idmx; ++t1)
    for (int t2 = 1; t2 <= x.idmx; ++t2) {
      const int l1 = x.ll(t1), m1 = x.mm(t1), k1 = x.kk(t1), j1 = x.jj(t1), i1 = x.ii(t1);
      const int l2 = x.ll(t2), m2 = x.mm(t2), k2 = x.kk(t2), j2 = x.jj(t2), i2 = x.ii(t2);
      const int mt = m1 + m2, kt = k1 + k2, it = i1 + i2;
      const double pre = -c.cc(t1) * c.cc(t2) * 0.25 / k8Pi2 *
                         std::sqrt(double(2 * l1 + 1) * (2 * l2 + 1) * (2 * j1 + 1) * (2 * j2 + 1));
      const int lmin = std::abs(l1 - l2), lmax = std::min(l1 + l2, mxpl);
      const int jmin = std::abs(j1 - j2), jmax = std::min(j1 + j2, mxpl);
      if (lmin > lmax || jmin > jmax) continue;
      if (std::abs(it) > jmax || std::abs(mt) > lmax) continue;
      // Rank-J factors: w(J j1 j2; M -m1 -m2), w(J j1 j2; -I i1 i2), w(J j1 j2; -I, i1-1, i2+1).
      for (int jr = jmin; jr <= jmax; ++jr) {
        wj[jr][0] = W3J(jr, j1, j2, mt, -m1, -m2);
        wj[jr][1] = W3J(jr, j1, j2, -it, i1, i2);
        wj[jr][2] = W3J(jr, j1, j2, -it, i1 - 1, i2 + 1);
      }
      const double cj = CFAC(-1, j1, i1) * CFAC(+1, j2, i2);
      // Rank-L factors for K = k1+k2 (index 0) and, with a rhombic tensor, k1+k2 -/+ 2.
      const int nk = p.dmt != 0.0 ? 3 : 1;
      for (int lr = lmin; lr <= lmax; ++lr) {
        wl[0][lr][0] = W3J(lr, l1, l2, -mt, m1, m2);
        wl[0][lr][1] = W3J(lr, l1, l2, -kt, k1, k2);
        wl[0][lr][2] = W3J(lr, l1, l2, -kt, k1 - 1, k2 + 1);
        if (nk == 3) {
          wl[1][lr][3] = W3J(lr, l1, l2, -(kt - 2), k1 - 1, k2 - 1);
          wl[2][lr][3] = W3J(lr, l1, l2, -(kt + 2), k1 + 1, k2 + 1);
        }
      }
      const double cl = CFAC(-1, l1, k1) * CFAC(+1, l2, k2);
      const double cmm = CFAC(-1, l1, k1) * CFAC(-1, l2, k2);
      const double cpp = CFAC(+1, l1, k1) * CFAC(+1, l2, k2);
      for (int lr = lmin; lr <= lmax; ++lr) {
        if (std::abs(mt) > lr) continue;
        const double wlm = wl[0][lr][0];
        if (wlm == 0.0) continue;
        for (int jr = jmin; jr <= jmax; ++jr) {
          if (std::abs(it) > jr) continue;
          const double base = pre * std::sqrt(double(2 * lr + 1) * (2 * jr + 1)) * wlm * wj[jr][0];
          if (base == 0.0) continue;
          if (std::abs(kt) <= lr) {
            const double xv =
                (p.dpt * k1 * k2 * wl[0][lr][1] + p.drt * cl * wl[0][lr][2]) * wj[jr][1] +
                wl[0][lr][1] * (p.d0pt * i1 * i2 * wj[jr][1] + p.d0rt * cj * wj[jr][2]);
            F(w, lr, mt, kt, jr, it) += base * IPAR(kt + it) * xv;
          }
          if (nk == 3) {
            if (std::abs(kt - 2) <= lr)
              F(w, lr, mt, kt - 2, jr, it) +=
                  base * IPAR(kt + it) * p.dmt * cmm * wl[1][lr][3] * wj[jr][1];
            if (std::abs(kt + 2) <= lr)
              F(w, lr, mt, kt + 2, jr, it) +=
                  base * IPAR(kt + it) * p.dmt * cpp * wl[2][lr][3] * wj[jr][1];
          }
        }
      }
    }

  // Collect in the order L, M, K, J, I.
  for (int l = 0; l <= mxpl; ++l)
    for (int m = -l; m <= l; ++m)
      for (int k = -l; k <= l; ++k)
        for (int j = 0; j <= mxpl; ++j)
          for (int i = bag_zero ? 0 : -j; i <= (bag_zero ? 0 : j); ++i) {
            const double v = F(w, l, m, k, j, i);
            if (is_zero(v)) continue;
            if (x.idfx >= kMaxFTerms) return SrlsStatus::TooManyFTerms;
            ++x.idfx;
            x.lf(x.idfx) = l;
            x.mf(x.idfx) = m;
            x.kf(x.idfx) = k;
            x.jf(x.idfx) = j;
            x.if_(x.idfx) = i;
            c.cf(x.idfx) = v;
            c.cmax = std::max(c.cmax, std::abs(v));
          }
  // Normalise by cmax and drop what falls to rounding level.
  int kept = 0;
  for (int t = 1; t <= x.idfx; ++t) {
    const double q = c.cf(t) / c.cmax;
    if (std::abs(q) <= kZero) continue;
    ++kept;
    x.lf(kept) = x.lf(t);
    x.mf(kept) = x.mf(t);
    x.kf(kept) = x.kf(t);
    x.jf(kept) = x.jf(t);
    x.if_(kept) = x.if_(t);
    c.cf(kept) = q;
  }
  x.idfx = kept;
  // Index by (if, kf, mf).
  for (int di = -kMaxPl; di <= kMaxPl; ++di)
    for (int dk = -kMaxPl; dk <= kMaxPl; ++dk)
      for (int dm = -kMaxPl; dm <= kMaxPl; ++dm) w.IDXPOT2.mxcf(di, dk, dm) = 0;
  for (int t = 1; t <= x.idfx; ++t) {
    int& n = w.IDXPOT2.mxcf(x.if_(t), x.kf(t), x.mf(t));
    if (n >= kMaxCell) return SrlsStatus::CellOverflow;
    ++n;
    w.IDXPOT2.idcf(n, x.if_(t), x.kf(t), x.mf(t)) = t;
  }
  if (PROFILE.program == Program::Batch)
    put_line(kTermOut, fmt::list({"terms in f-expansion : ", x.idfx}));
  return SrlsStatus::Ok;
}

void GAMMA(Workspace& w, double& c) {
  const Igams& g = w.IGAMS;
  const Idxpot1& x = w.IDXPOT1;
  const int mxpl = x.mxpl;
  c = 0.0;
  const int dm = g.mm1 - g.mm2, dk = g.kk1 - g.kk2, dn = g.nn1 - g.nn2, di = g.ii1 - g.ii2;
  if (std::abs(dm) > mxpl || std::abs(dk) > mxpl || std::abs(di) > mxpl || dn + dm != 0) return;
  const int n = w.IDXPOT2.mxcf(di, dk, dm);
  if (n == 0) return;
  const int* cell = w.IDXPOT2.cell_data(di, dk, dm);
  // The terms of a cell differ only in their ranks lf, jf: the 3-j symbols and root factors
  // of each rank are formed once per call, when a term first needs them.
  enum { kW1 = 1, kW2 = 2, kRoot = 4 };
  unsigned char have_l[kMaxPl + 1] = {}, have_j[kMaxPl + 1] = {};
  double w1l[kMaxPl + 1], w2l[kMaxPl + 1], rl[kMaxPl + 1];
  double w3j[kMaxPl + 1], w4j[kMaxPl + 1], rj[kMaxPl + 1];
  double sum = 0.0;
  for (int q = 0; q < n; ++q) {
    const int t = cell[q];
    const int lf = x.lf(t), jf = x.jf(t);
    if (!DELTA(g.ll1, lf, g.ll2) || !DELTA(g.jj1, jf, g.jj2) || ((jf + g.jj1 + g.jj2) & 1))
      continue;
    if (!(have_l[lf] & kW1)) {
      w1l[lf] = w3j_memo_get(w, g.ll1, lf, g.ll2, g.mm1, -dm, -g.mm2);
      have_l[lf] |= kW1;
    }
    const double w1 = w1l[lf];
    if (w1 == 0.0) continue;
    if (!(have_l[lf] & kW2)) {
      w2l[lf] = w3j_memo_get(w, g.ll1, lf, g.ll2, g.kk1, -dk, -g.kk2);
      have_l[lf] |= kW2;
    }
    const double w2 = w2l[lf];
    if (w2 == 0.0) continue;
    if (!(have_j[jf] & kW1)) {
      w3j[jf] = w3j_memo_get(w, g.jj1, jf, g.jj2, g.nn1, -dn, -g.nn2);
      have_j[jf] |= kW1;
    }
    const double w3 = w3j[jf];
    if (w3 == 0.0) continue;
    if (!(have_j[jf] & kW2)) {
      w4j[jf] = w3j_memo_get(w, g.jj1, jf, g.jj2, g.ii1, -di, -g.ii2);
      have_j[jf] |= kW2;
    }
    const double w4 = w4j[jf];
    if (!(have_l[lf] & kRoot)) {
      rl[lf] = std::sqrt(double(2 * g.ll1 + 1) * (2 * lf + 1) * (2 * g.ll2 + 1));
      have_l[lf] |= kRoot;
    }
    if (!(have_j[jf] & kRoot)) {
      rj[jf] = std::sqrt(double(2 * g.jj1 + 1) * (2 * jf + 1) * (2 * g.jj2 + 1));
      have_j[jf] |= kRoot;
    }
    sum += rl[lf] * rj[jf] * w1 * w2 * w3 * w4 * IPAR(g.kk1 + g.mm1 + g.nn1 + g.ii1) *
           w.CDXPOT1.cf(t) / k8Pi2;
  }
  c = w.CDXPOT1.cmax * sum;
}

double AMG(Workspace& w, int l, int m) {
  const Ilios& v = w.ILIOS;
  const int dps = v.ips1 - v.ips2, dpn = v.ipn1 - v.ipn2;
  const int dqs = v.iqs1 - v.iqs2, dqn = v.iqn1 - v.iqn2;
  const int d = dps + dpn;
  if (d != m || std::abs(dps) != std::abs(dqs) || std::abs(dpn) != std::abs(dqn) ||
      dpn * dps - dqs * dqn != 0)
    return 0.0;
  const double spin = w.SRLSPRM.in2 / 2.0;
  const double xk = v.iqn1 * dqn + v.ipn1 * dpn;
  const double ki = std::sqrt(std::max(0.0, spin * (spin + 1) - xk * (xk - 2) / 4));
  double s;
  if (dps == 0 && dpn == 0) {
    s = (v.iqn1 * v.ips1 + v.ipn1 * v.iqs1) / 2.0;
  } else if (dps == 0) {
    s = -ki * (dpn * v.ips1 + v.iqs1 * dqn) / (2 * kSqrt2);
  } else if (dpn == 0) {
    s = -(dps * v.ipn1 + dqs * v.iqn1) / (2 * kSqrt2);
  } else {
    s = ki * dps * dqn / 2.0;
  }
  return std::sqrt(2.0 * l + 1) * IPAR(d) * W3J(1, 1, l, dps, dpn, -d) * s;
}

double GMG(Workspace& w, int l, int m) {
  const Ilios& v = w.ILIOS;
  const int dps = v.ips1 - v.ips2, dpn = v.ipn1 - v.ipn2;
  const int dqs = v.iqs1 - v.iqs2, dqn = v.iqn1 - v.iqn2;
  if (dpn != 0 || dqn != 0 || dps != m) return 0.0;
  const double s = dps == 0 ? double(v.ips1) : -dqs / kSqrt2;
  return std::sqrt(2.0 * l + 1) * IPAR(dps) * W3J(1, 1, l, dps, 0, -dps) * s;
}

namespace {
// LIOUV_SHAPE without the rank-2 factor (left 0).
bool liouv_shape_only(Workspace& w, LiouvShape& s) {
  const Igams& g = w.IGAMS;
  s = LiouvShape();
  if (g.jj1 != g.jj2 || g.nn1 != g.nn2 || g.ii1 != g.ii2) return false;
  const int dM = g.mm2 - g.mm1, dK = g.kk2 - g.kk1;
  s.iso = g.ll1 == g.ll2 && dM == 0 && dK == 0;
  s.aniso = DELTA(g.ll1, 2, g.ll2) && std::abs(dM) <= 2 && std::abs(dK) <= 2;
  if (!s.iso && !s.aniso) return false;
  s.idx = 5 * (dM + 2) + dK + 3;
  return true;
}
}  // namespace

bool LIOUV_SHAPE(Workspace& w, LiouvShape& s) {
  if (!liouv_shape_only(w, s)) return false;
  const Igams& g = w.IGAMS;
  if (s.aniso) s.orient = aniso_orient(w, g.mm2 - g.mm1, g.kk2 - g.kk1);
  return true;
}

void LIOUV(Workspace& w, double& cliou) {
  const Igams& g = w.IGAMS;
  const Ilios& v = w.ILIOS;
  cliou = 0.0;
  LiouvShape s;
  if (!liouv_shape_only(w, s)) return;
  const int dM = g.mm2 - g.mm1, dK = g.kk2 - g.kk1;
  if (w.ISTOR1.valid) {
    int r = 0, c = 0;
    JDX(w, r, c);
    if (r > 0 && c > 0) {
      if (s.aniso) s.orient = aniso_orient(w, dM, dK);
      cliou = LIOUV_TABLE(w.RSTOR, s, r, c);
      return;
    }
  }
  const int dp = (v.ipn1 - v.ipn2) + (v.ips1 - v.ips2);
  if (dp == 0 && s.iso) cliou = iso_spin(w);
  if (std::abs(dp) <= 2 && s.aniso)
    cliou += aniso_orient(w, dM, dK) * aniso_spin(w, dp, dM, dK).real();
}

void LIOUV_IM(Workspace& w, double& cliou) {
  const Igams& g = w.IGAMS;
  const Ilios& v = w.ILIOS;
  cliou = 0.0;
  LiouvShape s;
  if (!liouv_shape_only(w, s) || !s.aniso) return;
  const int dM = g.mm2 - g.mm1, dK = g.kk2 - g.kk1;
  const int dp = (v.ipn1 - v.ipn2) + (v.ips1 - v.ips2);
  if (std::abs(dp) <= 2) cliou = aniso_orient(w, dM, dK) * aniso_spin(w, dp, dM, dK).imag();
}

SrlsStatus LSTORE(Workspace& w) {
  const int in2 = w.SRLSPRM.in2;
  const bool hfd = w.FLGCOM1.hfdflg;
  w.ISTOR1.valid = false;
  int n = 0;
  // Counting stops past the table: with in2 = 100000 it would run 2e10 times and overflow.
  for (int pi = -in2; pi <= in2 && n <= kMaxSpin; ++pi) {
    const int qmax = in2 - std::abs(pi);
    for (int qi = -qmax; qi <= qmax && n <= kMaxSpin; qi += 2)
      for (int ps = hfd ? -1 : 1; ps <= 1; ++ps) {
        const int qsmax = 1 - std::abs(ps);
        for (int qs = -qsmax; qs <= qsmax; qs += 2) {
          ++n;
          if (n > kMaxSpin) continue;
          w.ISTOR2.state(1, n) = pi;
          w.ISTOR2.state(2, n) = qi;
          w.ISTOR2.state(3, n) = ps;
          w.ISTOR2.state(4, n) = qs;
        }
      }
  }
  if (n > kMaxSpin) {
    w.ISTOR1.nspin = 0;
    std::memset(w.SRLSWK.spin_index, 0, sizeof w.SRLSWK.spin_index);
    return SrlsStatus::TooManySpinStates;
  }
  w.ISTOR1.nspin = n;
  std::memset(w.SRLSWK.spin_index, 0, sizeof w.SRLSWK.spin_index);
  for (int k = 1; k <= n; ++k) {
    const int pi = w.ISTOR2.state(1, k), qi = w.ISTOR2.state(2, k);
    const int ps = w.ISTOR2.state(3, k), qs = w.ISTOR2.state(4, k);
    if (std::abs(pi) <= 5 && std::abs(qi) <= 5)
      w.SRLSWK.spin_index[pi + 5][qi + 5][ps + 1][qs + 1] = k;
  }
  const Ilios saved = w.ILIOS;
  Ilios& v = w.ILIOS;
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= n; ++b) {
      v.ipn1 = w.ISTOR2.state(1, a);
      v.iqn1 = w.ISTOR2.state(2, a);
      v.ips1 = w.ISTOR2.state(3, a);
      v.iqs1 = w.ISTOR2.state(4, a);
      v.ipn2 = w.ISTOR2.state(1, b);
      v.iqn2 = w.ISTOR2.state(2, b);
      v.ips2 = w.ISTOR2.state(3, b);
      v.iqs2 = w.ISTOR2.state(4, b);
      const int dp = (v.ipn1 - v.ipn2) + (v.ips1 - v.ips2);
      w.RSTOR.iso(a, b) = dp == 0 ? iso_spin(w) : 0.0;
      const bool near = std::abs(dp) <= 2;
      const double g2 = near ? GMG(w, 2, dp) : 0.0, a2 = near ? AMG(w, 2, dp) : 0.0;
      for (int dM = -2; dM <= 2; ++dM)
        for (int dK = -2; dK <= 2; ++dK) {
          const std::complex<double> z = near ? aniso_spin(w, dp, dM, dK, g2, a2) : 0.0;
          w.RSTOR.aniso(5 * (dM + 2) + dK + 3, b, a) = z.real();
          w.RSTOR.aniso_im(5 * (dM + 2) + dK + 3, b, a) = z.imag();
        }
    }
  w.ILIOS = saved;
  w.ISTOR1.valid = true;
  return SrlsStatus::Ok;
}

int SPIN_STATE(Workspace& w, int pi, int qi, int ps, int qs) {
  return state_index(w, pi, qi, ps, qs);
}

void JDX(Workspace& w, int& i1, int& i2) {
  const Ilios& v = w.ILIOS;
  i1 = state_index(w, v.ipn1, v.iqn1, v.ips1, v.iqs1);
  i2 = state_index(w, v.ipn2, v.iqn2, v.ips2, v.iqs2);
}

void ISYM(Workspace& w, int i, int j) { ISYM(w.IGAMM, w.ILIOU, w.IGAMS, w.ILIOS, i, j); }

}  // namespace kernel
