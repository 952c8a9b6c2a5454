#include "kernel/matrll.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kernel/constants.h"
#include "kernel/eprprm.h"
#include "kernel/kivotxt.h"
#include "kernel/scmat.h"
#include "kernel/specfun.h"
#include "kernel/srls.h"
#include "kernel/stdio.h"
#include "kernel/workspace.h"

namespace kernel {

namespace {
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

// A negative K label stands for the function of |K| with K-parity -1 (the basis holds both
// parities when the magnetic tensors have complex components in the diffusion frame); the
// matrix-element routines see |K|.
int kabs(const BasisElement& e) { return e.k1 < 0 ? -e.k1 : e.k1; }

Derived derive(const BasisElement& e) {
  Derived d;
  d.f = (e.k1 == 0 ? kHalf : kRoot) * (e.i1 == 0 ? kHalf : kRoot) *
        ((e.m1 == 0 && e.n1 == 0 && e.pi1 == 0) ? kHalf : kRoot);
  d.jk = e.k1 < 0 ? -1 : e.k1 == 0 ? IPAR(e.l1) : 1;
  d.ji = e.i1 == 0 ? IPAR(e.j1) : 1;
  d.pk = IPAR(e.l1 + kabs(e));
  d.pi = IPAR(e.j1 + e.i1);
  d.pm = IPAR(e.j1 + e.l1 + e.m1 + e.n1);
  return d;
}

void load_row(Workspace& w, const BasisElement& e) {
  w.IGAMM.lr = e.l1;
  w.IGAMM.mr = e.m1;
  w.IGAMM.kr = kabs(e);
  w.IGAMM.jr = e.j1;
  w.IGAMM.nr = e.n1;
  w.IGAMM.ir = e.i1;
  w.ILIOU.ipsr = e.ps1;
  w.ILIOU.iqsr = e.qs1;
  w.ILIOU.ipnr = e.pi1;
  w.ILIOU.iqnr = e.qi1;
}

void load_column(Workspace& w, const BasisElement& e) {
  w.IGAMM.lc = e.l1;
  w.IGAMM.mc = e.m1;
  w.IGAMM.kc = kabs(e);
  w.IGAMM.jc = e.j1;
  w.IGAMM.nc = e.n1;
  w.IGAMM.ic = e.i1;
  w.ILIOU.ipsc = e.ps1;
  w.ILIOU.iqsc = e.qs1;
  w.ILIOU.ipnc = e.pi1;
  w.ILIOU.iqnc = e.qi1;
}

// Copies the converted site parameters into the inputs of the matrix-element routines.
void setup_params(Workspace& w) {
  const EprPrm& p = w.EPRPRM;
  SrlsParams& s = w.SRLSPRM;
  CALDLM(s.d2psi, p.psi);
  CALDLM(s.d2bed, p.betad);
  const double gamma_e = p.g0 * kBetaE / kHbar;
  s.drt = (p.rx + p.ry) / 2 / gamma_e;
  s.dpt = p.rz / gamma_e;
  s.dmt = (p.rx - p.ry) / 4 / gamma_e;
  s.d0rt = (p.dx + p.dy) / 2 / gamma_e;
  s.d0pt = p.dz / gamma_e;
  s.ex = p.oss / gamma_e;
  s.a20 = p.a20;
  s.a22 = p.a22;
  s.a40 = p.a40;
  s.a42 = p.a42;
  s.a44 = p.a44;
  s.b10 = p.b10;
  s.b20 = p.b20;
  s.c20 = p.c20;
  s.c22 = p.c22;
  s.c40 = p.c40;
  s.c42 = p.c42;
  s.c44 = p.c44;
  s.bag = p.bag;
  s.a0 = p.a0;
  s.b0 = p.b0;
  for (int m = -2; m <= 2; ++m) {
    s.fam(m) = p.fam(m);
    s.fgm(m) = p.fgm(m);
    // The tensors in the diffusion frame, with every tilt of the parameter check.
    s.fgd(m) = p.fgd(m);
    s.fad(m) = p.fad(m);
  }
  s.frame = true;
  s.in2 = p.in2;
}

// Runs of consecutive basis elements with the same orientational labels (L, M, K, J, N, I):
// they differ only in their spin labels, and every orientational factor of the matrix
// elements (the potential integrals GAMMA, the shape and rank-2 factor of LIOUV) is shared by
// all pairs of elements of two runs.
struct Run {
  long first, last;  // 1-based positions in the basis
};

long long pot_key(const BasisElement& e) { return std::llabs(static_cast<long long>(e.m1) + e.n1); }
bool liou_less(const BasisElement& a, const BasisElement& b) {
  if (a.j1 != b.j1) return a.j1 < b.j1;
  if (std::abs(static_cast<long long>(a.n1)) != std::abs(static_cast<long long>(b.n1)))
    return std::abs(static_cast<long long>(a.n1)) < std::abs(static_cast<long long>(b.n1));
  return a.i1 < b.i1;
}
bool liou_same(const BasisElement& a, const BasisElement& b) {
  return !liou_less(a, b) && !liou_less(b, a);
}

// A column run that may couple to the current row run, with the orientational factors of the
// symmetry combinations n = 1..8 (ISYM(w.IGAMM, w.ILIOU, w.IGAMS, w.ILIOS, 1, n)).
struct Coupling {
  long first, last;
  bool same_labels;  // identical orientational labels: a repeated element gets free diffusion
  double rh;         // rhombic free diffusion between the two runs' orientational functions
  bool pot;          // the orientational conditions of the potential term hold
  bool pot_live;     // ... and GAMMA of some combination does not vanish by its labels
  unsigned gmask;    // bit n: GAMMA of combination n does not vanish by its labels
  bool gdone[2];     // gam of n = 1..4 (0) and n = 5..8 (1) computed
  double gam[9];     // GAMMA of combination n
  int nli;           // Liouvillian combinations that do not vanish by their labels
  int li_n[16];
  LiouvShape li[16];
  // -1 for a combination of the row's -K term: with complex tensor components in the
  // diffusion frame the two K terms of the row are summed explicitly.
  int li_rs[16];
  double phase[9];  // column phases of n = 1..8 without the M-phase: 1, pK, pI, pK pI twice
  // Spin-table entries the combinations read (bits of spin_nz) for n = 1..4 and n = 5..8.
  uint32_t need1, need5;
};

constexpr int kIsoBit = 25;  // bit of the isotropic entry in MatrixWork::spin_nz

}  // namespace

constexpr long kMaxCandidates = 1L << 22;  // pairs and couplings a kept pattern holds

// The structure of the last complete build: for each run the column runs that coupled to it,
// and for each row the pairs (column, coupling) whose labels let some term act. It is kept
// with everything that decides that structure (the key): the basis, the terms of the potential
// expansion, the zero entries of the spin tables, the spin-state numbering, the rhombic rate,
// the complex components. A build whose key is equal visits only those couplings and pairs; it
// computes every value afresh and applies the same zero threshold, so it stores what a full
// build stores. Any difference of the key, or of a coupling found again, walks everything.
struct Pattern {
  bool valid = false;
  bool last_reused = false;  // the last build went through the kept pattern
  long ndim = 0;
  bool tables = false, potential = false, mixed = false;
  int in2 = 0, nspin = 0, mxpl = 0, idfx = 0;
  double dmt = 0;
  bool exchange = false;
  int fterm[kMaxFTerms][5];  // (lf, mf, kf, jf, if) of each f-term
  uint32_t spin_nz[kMaxSpin + 1][kMaxSpin + 1];
  BasisElement* basis = nullptr;  // raw storage of MXDIM_BATCH elements, ndim written
  // The column runs of run r at run_q[run_start[r] .. run_start[r + 1]), the pairs of row i
  // at cand_j/cand_c[row_start[i - 1] .. row_start[i]) (c: the coupling's place in its run).
  long run_start[MXDIM_BATCH + 1];
  long row_start[MXDIM_BATCH + 1];
  int32_t* run_q = nullptr;
  int32_t* cand_j = nullptr;
  int32_t* cand_c = nullptr;
  long nq = 0, ncand = 0;
  bool overflow = false;  // a list ran out of room while recorded: not kept
};

// The matrix builder's per-element tables, sized for the largest basis of any program and
// taken once per workspace (pages never written cost no memory).
struct MatrixWork {
  Derived derived[MXDIM_BATCH];
  Run runs[MXDIM_BATCH];
  // The runs ordered by the labels that every coupling conserves, so that a row run meets
  // only runs that can couple to it: the potential keeps |M + N| (GAMMA needs dN = -dM under
  // one sign of the column's M and N), the Liouvillian keeps J, |N| and I. Within equal keys
  // the runs stay in basis order; pot_pos and liou_pos give a run's place in its ordering.
  long by_pot[MXDIM_BATCH], by_liou[MXDIM_BATCH], pot_pos[MXDIM_BATCH], liou_pos[MXDIM_BATCH];
  // The end (exclusive) of each place's group of equal keys in the two orderings, and the L
  // of each run.
  long pot_end[MXDIM_BATCH], liou_end[MXDIM_BATCH];
  int run_l[MXDIM_BATCH];
  // Raw storage (Coupling is an aggregate, its objects begin there when written): constructing
  // 100000 of them would touch 56 MB of which a build uses a few rows.
  Coupling* couplings = nullptr;
  // Spin-state positions of an element for the tables of LSTORE: sr for (-pI, qI, pS, qS),
  // the row state and the column state of n = 1..4; sc for (pI, qI, pS, qS), the column
  // state of n = 5..8.
  int state_r[MXDIM_BATCH], state_c[MXDIM_BATCH];
  // The entries of the spin tables of LSTORE that are not 0, by pair of states (row a, column
  // b): bit idx - 1 for w.RSTOR.aniso(idx, b, a), bit kIsoBit for w.RSTOR.iso(a, b). A pair of
  // elements whose entries are all 0 for the shapes of its two runs has no Liouvillian part.
  uint32_t spin_nz[kMaxSpin + 1][kMaxSpin + 1];
  // The ranks of the f-expansion by index cell (di, dk, dm) of w.IDXPOT2: bit lf of
  // cell_l[cell] is set when the cell holds a term of rank lf, and bit jf of cell_j[cell][lf]
  // when it holds one of ranks lf, jf. GAMMA of a pair vanishes unless its cell holds a term
  // whose ranks satisfy the triangle conditions with the pair's L, L' and J, J' (and
  // jf + J + J' even), the conditions under which GAMMA evaluates a term.
  static constexpr int kCellSide = 2 * kMaxPl + 1;
  uint16_t cell_l[kCellSide * kCellSide * kCellSide];
  uint16_t cell_j[kCellSide * kCellSide * kCellSide][kMaxPl + 1];
  Pattern pattern;
};

void WorkDeleter::operator()(MatrixWork* p) const {
  if (p) {
    ::operator delete[](p->couplings);
    ::operator delete[](p->pattern.basis);
    ::operator delete[](p->pattern.run_q);
    ::operator delete[](p->pattern.cand_j);
    ::operator delete[](p->pattern.cand_c);
  }
  delete p;
}
MatrixWork* make_matrix_work() {
  MatrixWork* m = new MatrixWork;
  m->couplings = static_cast<Coupling*>(::operator new[](sizeof(Coupling) * MXDIM_BATCH));
  Pattern& pt = m->pattern;
  pt.basis = static_cast<BasisElement*>(::operator new[](sizeof(BasisElement) * MXDIM_BATCH));
  pt.run_q = static_cast<int32_t*>(::operator new[](sizeof(int32_t) * kMaxCandidates));
  pt.cand_j = static_cast<int32_t*>(::operator new[](sizeof(int32_t) * kMaxCandidates));
  pt.cand_c = static_cast<int32_t*>(::operator new[](sizeof(int32_t) * kMaxCandidates));
  return m;
}

void forget_matrix_pattern(MatrixWork* m) {
  if (m) m->pattern.valid = m->pattern.last_reused = false;
}

namespace {
constexpr int kCellSide = MatrixWork::kCellSide;

void index_spin_tables(Workspace& w) {
  MatrixWork& mw = *w.matrix_work;
  for (int a = 1; a <= w.ISTOR1.nspin; ++a)
    for (int b = 1; b <= w.ISTOR1.nspin; ++b) {
      uint32_t bits = w.RSTOR.iso(a, b) != 0.0 ? 1u << kIsoBit : 0u;
      for (int idx = 1; idx <= 25; ++idx)
        if (w.RSTOR.aniso(idx, b, a) != 0.0 || w.RSTOR.aniso_im(idx, b, a) != 0.0)
          bits |= 1u << (idx - 1);
      mw.spin_nz[a][b] = bits;
    }
}

uint32_t table_bits(const LiouvShape& s) {
  return (s.iso ? 1u << kIsoBit : 0u) | (s.aniso ? 1u << (s.idx - 1) : 0u);
}

bool same_orientation(const BasisElement& a, const BasisElement& b) {
  return a.l1 == b.l1 && a.m1 == b.m1 && a.k1 == b.k1 && a.j1 == b.j1 && a.n1 == b.n1 &&
         a.i1 == b.i1;
}

int cell_of(int di, int dk, int dm) {
  return ((di + kMaxPl) * kCellSide + (dk + kMaxPl)) * kCellSide + (dm + kMaxPl);
}

void index_ranks(Workspace& w) {
  MatrixWork& mw = *w.matrix_work;
  std::memset(mw.cell_l, 0, sizeof mw.cell_l);
  std::memset(mw.cell_j, 0, sizeof mw.cell_j);
  const Idxpot1& x = w.IDXPOT1;
  for (int t = 1; t <= x.idfx; ++t) {
    const int c = cell_of(x.if_(t), x.kf(t), x.mf(t));
    mw.cell_l[c] |= static_cast<uint16_t>(1u << x.lf(t));
    mw.cell_j[c][x.lf(t)] |= static_cast<uint16_t>(1u << x.jf(t));
  }
}

// Signs that symmetry combination n (ISYM(w.IGAMM, w.ILIOU, w.IGAMS, w.ILIOS, 1, n)) gives the
// column's K, I and (M, N, pI).
constexpr int kSignK[9] = {0, 1, -1, 1, -1, 1, -1, 1, -1};
constexpr int kSignI[9] = {0, 1, 1, -1, -1, 1, 1, -1, -1};
constexpr int kSignM[9] = {0, 1, 1, 1, 1, -1, -1, -1, -1};

// The orientational conditions and factors between the row run with first element er and the
// column run [first, last]; false when no pair of the two mw.runs can couple.
bool couple(Workspace& w, const BasisElement* basis, const BasisElement& er, const Derived& dr,
            long first, long last, int mxpl, bool potential, Coupling& cp) {
  MatrixWork& mw = *w.matrix_work;
  const BasisElement& ec = basis[first - 1];
  const Derived& dc = mw.derived[first - 1];
  const bool same_jk = dr.jk == dc.jk, same_ji = dr.ji == dc.ji;
  cp.same_labels = same_orientation(er, ec);
  cp.rh = 0.0;
  if (w.SRLSPRM.dmt != 0.0 && same_jk && er.l1 == ec.l1 && er.m1 == ec.m1 && er.j1 == ec.j1 &&
      er.n1 == ec.n1 && er.i1 == ec.i1)
    cp.rh = RHOMBIC(w.SRLSPRM.dmt, er.l1, kabs(er), kabs(ec), dr.jk);
  cp.pot = potential && std::abs(er.l1 - ec.l1) <= mxpl && std::abs(er.j1 - ec.j1) <= mxpl &&
           same_jk && same_ji;
  cp.pot_live = false;
  cp.gmask = 0;
  cp.nli = 0;
  cp.need1 = cp.need5 = 0;
  bool loaded = false;
  if (cp.pot) {
    // The projection changes of GAMMA's labels under each sign of the column's (M, N), K and
    // I: beyond the potential's range, or with dN != -dM, GAMMA is 0 without looking at the
    // expansion.
    bool ok_m[2], ok_k[2], ok_i[2];
    for (int s = 0; s < 2; ++s) {
      const int sg = s == 0 ? 1 : -1;
      const int dm = er.m1 - sg * ec.m1, dn = er.n1 - sg * ec.n1;
      ok_m[s] = std::abs(dm) <= mxpl && dn + dm == 0;
      ok_k[s] = std::abs(kabs(er) - sg * kabs(ec)) <= mxpl;
      ok_i[s] = std::abs(er.i1 - sg * ec.i1) <= mxpl;
    }
    if ((ok_m[0] || ok_m[1]) && (ok_k[0] || ok_k[1]) && (ok_i[0] || ok_i[1])) {
      // The ranks that satisfy the triangle conditions of the pair.
      unsigned lmask = 0, jmask = 0;
      for (int r = 0; r <= mxpl; ++r) {
        if (DELTA(er.l1, r, ec.l1)) lmask |= 1u << r;
        if (DELTA(er.j1, r, ec.j1) && !((r + er.j1 + ec.j1) & 1)) jmask |= 1u << r;
      }
      for (int n = 1; n <= 8 && jmask != 0; ++n) {
        if (!ok_m[kSignM[n] < 0] || !ok_k[kSignK[n] < 0] || !ok_i[kSignI[n] < 0]) continue;
        const int c = cell_of(er.i1 - kSignI[n] * ec.i1, kabs(er) - kSignK[n] * kabs(ec),
                              er.m1 - kSignM[n] * ec.m1);
        for (unsigned m = mw.cell_l[c] & lmask; m != 0; m &= m - 1)
          if (mw.cell_j[c][std::countr_zero(m)] & jmask) {
            cp.gmask |= 1u << n;
            break;
          }
      }
      cp.pot_live = cp.gmask != 0;
    }
  }
  // Complex components couple the two K parities through the Liouvillian.
  const bool mixed = w.SRLSPRM.complex_frame;
  if (er.j1 == ec.j1 && std::abs(er.n1) == std::abs(ec.n1) && er.i1 == ec.i1 &&
      (er.l1 == ec.l1 || DELTA(er.l1, 2, ec.l1)) && (same_jk || mixed)) {
    // Combinations whose cage labels differ, or whose probe projections change by more than
    // 2, give exactly 0: tested per sign of the column's (M, N), K and I.
    bool ok_m[2], ok_k[2], ok_i[2];
    for (int s = 0; s < 2; ++s) {
      const int sg = s == 0 ? 1 : -1;
      ok_m[s] = sg * ec.n1 == er.n1 && std::abs(sg * ec.m1 - er.m1) <= 2;
      ok_k[s] = std::abs(sg * kabs(ec) - kabs(er)) <= 2;
      ok_i[s] = sg * ec.i1 == er.i1;
    }
    const bool any = (ok_m[0] || ok_m[1]) && (ok_k[0] || ok_k[1]) && (ok_i[0] || ok_i[1]);
    for (int n = 1; n <= 8 && any; ++n) {
      if (!ok_m[kSignM[n] < 0] || !ok_k[kSignK[n] < 0] || !ok_i[kSignI[n] < 0]) continue;
      if (!loaded) {
        load_row(w, er);
        load_column(w, ec);
        loaded = true;
      }
      ISYM(w.IGAMM, w.ILIOU, w.IGAMS, w.ILIOS, 1, n);
      if (!LIOUV_SHAPE(w, cp.li[cp.nli])) continue;
      (n >= 5 ? cp.need5 : cp.need1) |= table_bits(cp.li[cp.nli]);
      cp.li_rs[cp.nli] = 1;
      cp.li_n[cp.nli++] = n;
    }
    // The row's -K term (for K = 0 it is the +K term again, counted by a factor 2).
    for (int n = 1; n <= 8 && any && mixed && kabs(er) != 0; ++n) {
      if (!ok_m[kSignM[n] < 0] || !ok_i[kSignI[n] < 0]) continue;
      load_row(w, er);
      w.IGAMM.kr = -kabs(er);
      load_column(w, ec);
      ISYM(w.IGAMM, w.ILIOU, w.IGAMS, w.ILIOS, 1, n);
      if (!LIOUV_SHAPE(w, cp.li[cp.nli])) continue;
      (n >= 5 ? cp.need5 : cp.need1) |= table_bits(cp.li[cp.nli]);
      cp.li_rs[cp.nli] = -1;
      cp.li_n[cp.nli++] = n;
    }
  }
  if (!cp.same_labels && cp.rh == 0.0 && !cp.pot_live && cp.nli == 0) return false;
  cp.first = first;
  cp.last = last;
  cp.gdone[0] = cp.gdone[1] = false;
  const double ph_k = dc.jk * dc.pk, ph_i = dc.ji * dc.pi;
  const double base[4] = {1, ph_k, ph_i, ph_k * ph_i};
  cp.phase[0] = 0;
  for (int n = 1; n <= 8; ++n) cp.phase[n] = base[(n - 1) % 4];
  return true;
}

// The Liouvillian part of a pair when the tensors have complex components in the diffusion
// frame, before the I, M and normalisation factors: the sum over the row's two K terms and
// the column's combinations of the complex element. A function of K parity -1 carries the
// factor i, so that the Liouvillian, Hermitian in the functions of real coefficients, is real
// symmetric: within one parity the real part remains, between the parities -+ the imaginary.
template <class Phase>
[[gnu::always_inline]] inline double mixed_liouvillian(Workspace& w, const BasisElement& er,
                                                       const BasisElement& ec, const Derived& dr,
                                                       const Derived& dc, const Coupling& cp,
                                                       int sr, int s1, int s5, const Phase& phase) {
  const double ph_neg = dr.jk * dr.pk;  // coefficient of the row's -K term
  double sre = 0.0, sim = 0.0;
  for (int t = 0; t < cp.nli; ++t) {
    const int n = cp.li_n[t];
    const int scol = n >= 5 ? s5 : s1;
    double vr, vi;
    if (sr > 0 && scol > 0) {
      vr = LIOUV_TABLE(w.RSTOR, cp.li[t], sr, scol);
      vi = LIOUV_TABLE_IM(w.RSTOR, cp.li[t], sr, scol);
    } else {
      // A spin state outside the tables (a hand-made pruned basis).
      load_row(w, er);
      if (cp.li_rs[t] < 0) w.IGAMM.kr = -kabs(er);
      load_column(w, ec);
      ISYM(w.IGAMM, w.ILIOU, w.IGAMS, w.ILIOS, 1, n);
      LIOUV(w, vr);
      LIOUV_IM(w, vi);
    }
    const double wt = phase(n) * (cp.li_rs[t] < 0 ? ph_neg : 1.0);
    sre += wt * vr;
    sim += wt * vi;
  }
  const double kf = kabs(er) == 0 ? 2.0 : 1.0;
  if (dr.jk == dc.jk) return kf * sre;
  return dc.jk < 0 ? -kf * sim : kf * sim;
}

// GAMMA of the combinations n = 1..4 (half 0) or 5..8 (half 1) between the two mw.runs.
void compute_gamma(Workspace& w, const BasisElement& er, const BasisElement& ec, int half,
                   Coupling& cp) {
  load_row(w, er);
  load_column(w, ec);
  for (int n = 4 * half + 1; n <= 4 * half + 4; ++n) {
    // GAMMA is exactly 0 for the others.
    cp.gam[n] = 0.0;
    if (!(cp.gmask >> n & 1)) continue;
    ISYM(w.IGAMM, w.ILIOU, w.IGAMS, w.ILIOS, 1, n);
    GAMMA(w, cp.gam[n]);
  }
  cp.gdone[half] = true;
}

// The rotational rates of the probe (drt, dpt) and of the cage (d0rt, d0pt) in gauss.
struct Rates {
  double drt = 0, dpt = 0, d0rt = 0, d0pt = 0;
  double ex = 0;    // spin-exchange frequency
  int nstates = 1;  // nuclear states 2I + 1
};
// Imaginary and real off-diagonal parts stored.
struct Counts {
  long nim = 0, nre = 0;
};

// What the steps of one build share: the basis, the converted rates and the potential's
// reach, and the counts of the parts stored so far.
struct Build {
  Build(Workspace& w_, const BasisElement* basis_, long ndim_)
      : w(w_), mw(*w_.matrix_work), sc(w_.SCMAT), basis(basis_), ndim(ndim_) {}
  Workspace& w;
  MatrixWork& mw;
  ScmatRecord& sc;
  const BasisElement* basis;
  long ndim;
  long nrun = 0;
  int mxpl = 0, lreach = 0;
  bool potential = false, mixed = false, tables = false;
  bool sorted = true;  // the basis is ordered by L
  Rates rates;
  long mxel = 0;
  Counts stored;

  const BasisElement& head(long q) const { return basis[mw.runs[q].first - 1]; }
};

// Converts the site parameters and forms the potential expansion and the spin tables; false
// (with the message reported) when a table overflows.
bool prepare_site(Build& b) {
  Workspace& w = b.w;
  setup_params(w);
  w.FLGCOM1.hfdflg = false;  // the fitting program always works in the high-field spin basis
  SrlsStatus st = INTFC(w);
  if (st == SrlsStatus::Ok) st = CFPOT(w);
  if (st == SrlsStatus::Ok) st = LSTORE(w);
  if (st != SrlsStatus::Ok) {
    report(srls_message(st));
    return false;
  }
  b.mxpl = w.IDXPOT1.mxpl;
  b.potential = w.IDXPOT1.idfx > 0;
  b.mixed = w.SRLSPRM.complex_frame;
  b.rates = {w.SRLSPRM.drt,  w.SRLSPRM.dpt, w.SRLSPRM.d0rt,
             w.SRLSPRM.d0pt, w.SRLSPRM.ex,  w.SRLSPRM.in2 + 1};
  b.mxel = b.sc.mxel();
  b.tables = w.ISTOR1.valid;
  if (b.tables) index_spin_tables(w);
  index_ranks(w);
  return true;
}

// The per-element factors and spin-state positions, the runs of equal orientational labels,
// and whether the basis is ordered by L (pairs further apart in L than any operator couples
// are then skipped: the canonical order and every pruned subset of it).
void index_elements(Build& b) {
  MatrixWork& mw = b.mw;
  Workspace& w = b.w;
  for (long i = 0; i < b.ndim; ++i) {
    const BasisElement& e = b.basis[i];
    mw.derived[i] = derive(e);
    mw.state_r[i] = b.tables ? SPIN_STATE(w, -e.pi1, e.qi1, e.ps1, e.qs1) : 0;
    mw.state_c[i] = b.tables ? SPIN_STATE(w, e.pi1, e.qi1, e.ps1, e.qs1) : 0;
    if (i > 0 && e.l1 < b.basis[i - 1].l1) b.sorted = false;
    if (i == 0 || !same_orientation(e, b.basis[i - 1])) mw.runs[b.nrun++] = {i + 1, i + 1};
    mw.runs[b.nrun - 1].last = i + 1;
  }
  b.lreach = std::max(b.mxpl, 2);
}

// The two orderings of the runs by their conserved keys, each run's place in them and the end
// of its group of equal keys.
void order_runs(Build& b) {
  MatrixWork& mw = b.mw;
  const long nrun = b.nrun;
  for (long q = 0; q < nrun; ++q) mw.by_pot[q] = mw.by_liou[q] = q;
  std::sort(mw.by_pot, mw.by_pot + nrun, [&](long x, long y) {
    const long long kx = pot_key(b.head(x)), ky = pot_key(b.head(y));
    return kx != ky ? kx < ky : x < y;
  });
  std::sort(mw.by_liou, mw.by_liou + nrun, [&](long x, long y) {
    if (liou_less(b.head(x), b.head(y))) return true;
    if (liou_less(b.head(y), b.head(x))) return false;
    return x < y;
  });
  for (long q = 0; q < nrun; ++q) mw.pot_pos[mw.by_pot[q]] = q, mw.liou_pos[mw.by_liou[q]] = q;
  for (long q = nrun - 1; q >= 0; --q) {
    const bool pot_next =
        q + 1 < nrun && pot_key(b.head(mw.by_pot[q + 1])) == pot_key(b.head(mw.by_pot[q]));
    mw.pot_end[q] = pot_next ? mw.pot_end[q + 1] : q + 1;
    const bool liou_next =
        q + 1 < nrun && liou_same(b.head(mw.by_liou[q + 1]), b.head(mw.by_liou[q]));
    mw.liou_end[q] = liou_next ? mw.liou_end[q + 1] : q + 1;
    mw.run_l[q] = b.head(q).l1;
  }
}

// The couplings of row run r with the column runs from r on that share a conserved key with it,
// in basis order (the merge of the two orderings from r's place in each), into mw.couplings;
// returns their number. Each column run goes to the pattern being recorded when one is.
long collect_couplings(Build& b, long r, Pattern* rec) {
  MatrixWork& mw = b.mw;
  const BasisElement& rep = b.head(r);
  const long nrun = b.nrun;
  long ncp = 0;
  long x = mw.pot_pos[r], y = mw.liou_pos[r];
  const long x_end = b.potential ? mw.pot_end[x] : x, y_end = mw.liou_end[y];
  while (true) {
    const long qx = x < x_end ? mw.by_pot[x] : nrun;
    const long qy = y < y_end ? mw.by_liou[y] : nrun;
    const long q = std::min(qx, qy);
    if (q == nrun) break;
    if (qx == q) ++x;
    if (qy == q) ++y;
    if (b.sorted && mw.run_l[q] - rep.l1 > b.lreach) break;
    if (couple(b.w, b.basis, rep, mw.derived[mw.runs[r].first - 1], mw.runs[q].first,
               mw.runs[q].last, b.mxpl, b.potential, mw.couplings[ncp])) {
      ++ncp;
      if (rec) {
        if (rec->nq < kMaxCandidates)
          rec->run_q[rec->nq++] = static_cast<int32_t>(q);
        else
          rec->overflow = true;
      }
    }
  }
  return ncp;
}

// The row element of the pairs being built: its position, labels, factors and row spin state.
struct Row {
  long i;
  const BasisElement& e;
  const Derived& d;
  int s;
};

// Phases of the eight symmetry combinations of a column: the run's K- and I-phases, times the
// element's M-phase for n = 5..8.
struct ColumnPhase {
  const Coupling& cp;
  double ph_m;
  double operator()(int n) const { return n >= 5 ? ph_m * cp.phase[n] : cp.phase[n]; }
};

// Heisenberg spin exchange between like radicals, in the strong-collision limit: at the rate
// ex the coherence of each nuclear state is replaced by the mean over the 2I + 1 states. It
// acts within one orientational function and electron coherence: between the nuclear
// populations (pI = 0) it is ex (delta(qI, qI') - 1/(2I + 1)), a nuclear coherence (pI != 0)
// decays at ex. Only the pairs with pI = 0 on both sides couple off the diagonal.
// Whether exchange can act between the two elements: every label but qI the same.
[[gnu::always_inline]] inline bool exchange_acts(const Rates& d, const Coupling& cp,
                                                 const BasisElement& er, const BasisElement& ec) {
  return d.ex != 0.0 && cp.same_labels && er.pi1 == ec.pi1 && er.im1 == ec.im1 &&
         er.ps1 == ec.ps1 && er.qs1 == ec.qs1 && same_orientation(er, ec);
}
[[gnu::always_inline]] inline bool exchange_pair(const Rates& d, const Coupling& cp,
                                                 const BasisElement& er, const BasisElement& ec) {
  return er.pi1 == 0 && exchange_acts(d, cp, er, ec);
}
[[gnu::always_inline]] inline double exchange_part(const Rates& d, const Coupling& cp,
                                                   const BasisElement& er, const BasisElement& ec) {
  if (!exchange_acts(d, cp, er, ec)) return 0.0;
  const double same = er.qi1 == ec.qi1 ? 1.0 : 0.0;
  return er.pi1 != 0 ? d.ex * same : d.ex * (same - 1.0 / d.nstates);
}

// The steps of a pair below are inlined into both pair loops (the full walk and the kept
// structure): called per pair, a call costs as much as the work.

// Whether the labels of pair (row, j) let some term of coupling cp act: free or rhombic
// diffusion, the potential, or the Liouvillian with a spin-table entry that is not 0 (the same
// conditions as the parts below). A pair that fails has no part whatever the rates and the
// potential's coefficients; the diagonal always passes.
[[gnu::always_inline]] inline bool pair_can_act(const Build& b, const Row& row, long j,
                                                const Coupling& cp) {
  const long i = row.i;
  if (j == i) return true;
  const BasisElement& er = row.e;
  const BasisElement& ec = b.basis[j - 1];
  const bool same_spin = er.qi1 == ec.qi1 && er.ps1 == ec.ps1 && er.qs1 == ec.qs1;
  if (cp.same_labels && er == ec) return true;
  if (exchange_pair(b.rates, cp, er, ec)) return true;
  if (cp.rh != 0.0 && er.pi1 == ec.pi1 && same_spin) return true;
  if (cp.pot_live && std::abs(er.pi1) == std::abs(ec.pi1) && same_spin) return true;
  if (cp.nli == 0) return false;
  const MatrixWork& mw = b.mw;
  const int sr = row.s;
  const int s5 = mw.state_c[j - 1], s1 = mw.state_r[j - 1];
  const bool in_tables = sr > 0 && s1 > 0 && s5 > 0;
  return !in_tables || (mw.spin_nz[sr][s1] & cp.need1) || (mw.spin_nz[sr][s5] & cp.need5);
}

// The real part of pair (i, j) from the diffusion operator: free diffusion on the diagonal,
// rhombic free diffusion, and the potential term.
[[gnu::always_inline]] inline double diffusion_part(Build& b, const Rates& d, const Row& row,
                                                    long j, const BasisElement& rep, Coupling& cp,
                                                    const ColumnPhase& phase) {
  const long i = row.i;
  const BasisElement& er = row.e;
  const BasisElement& ec = b.basis[j - 1];
  const Derived& dr = row.d;
  const Derived& dc = b.mw.derived[j - 1];
  double re = 0.0;
  if (cp.same_labels && er == ec) {
    const double l = er.l1, k = er.k1, jj = er.j1, ii = er.i1;
    re = d.drt * l * (l + 1) + (d.dpt - d.drt) * k * k + d.d0rt * jj * (jj + 1) +
         (d.d0pt - d.d0rt) * ii * ii;
  }
  re += exchange_part(d, cp, er, ec);
  // Rhombic free diffusion: K +- 2 between runs, K = 1 with its image within one.
  if (cp.rh != 0.0 && er.pi1 == ec.pi1 && er.qi1 == ec.qi1 && er.ps1 == ec.ps1 && er.qs1 == ec.qs1)
    re += cp.rh;
  if ((cp.pot_live || (cp.pot && j == i)) && std::abs(er.pi1) == std::abs(ec.pi1) &&
      er.qi1 == ec.qi1 && er.ps1 == ec.ps1 && er.qs1 == ec.qs1) {
    const int pp = er.pi1 * ec.pi1;
    const int n1 = pp > 0 ? 1 : pp < 0 ? 5 : 1, n2 = pp > 0 ? 4 : 8;
    if (!cp.gdone[0] && n1 <= 4) compute_gamma(b.w, rep, b.basis[cp.first - 1], 0, cp);
    if (!cp.gdone[1] && n2 >= 5) compute_gamma(b.w, rep, b.basis[cp.first - 1], 1, cp);
    double sum = 0.0;
    for (int n = n1; n <= n2; ++n) sum += phase(n) * cp.gam[n];
    const double nrm = dr.f * dc.f;
    re += (1 + dr.ji * dc.ji) * (1 + dr.jk * dc.jk) * (1 + er.im1 * ec.im1) * nrm * sum;
  }
  return re;
}

// The Liouvillian of pair (i, j) (the imaginary part is its negative): read from the spin
// tables, or computed for a spin state outside them; 0 when the tables' entries that the
// coupling's shapes read are all 0.
[[gnu::always_inline]] inline double liouvillian_part(Build& b, const Row& row, long j,
                                                      const Coupling& cp,
                                                      const ColumnPhase& phase) {
  if (cp.nli == 0) return 0.0;
  Workspace& w = b.w;
  MatrixWork& mw = b.mw;
  const long i = row.i;
  const BasisElement& er = row.e;
  const BasisElement& ec = b.basis[j - 1];
  const Derived& dr = row.d;
  const Derived& dc = mw.derived[j - 1];
  const int sr = row.s;
  const int s5 = mw.state_c[j - 1], s1 = mw.state_r[j - 1];
  const bool in_tables = sr > 0 && s1 > 0 && s5 > 0;
  if (!(j == i || !in_tables || (mw.spin_nz[sr][s1] & cp.need1) || (mw.spin_nz[sr][s5] & cp.need5)))
    return 0.0;
  const double nrm = dr.f * dc.f;
  if (b.mixed)
    return mixed_liouvillian(w, er, ec, dr, dc, cp, sr, s1, s5, phase) * nrm * (1 + dr.ji * dc.ji) *
           (1 + er.im1 * ec.im1);
  double sum = 0.0;
  if (in_tables) {
    for (int t = 0; t < cp.nli; ++t) {
      const int n = cp.li_n[t];
      sum += phase(n) * LIOUV_TABLE(w.RSTOR, cp.li[t], sr, n >= 5 ? s5 : s1);
    }
  } else {
    for (int t = 0; t < cp.nli; ++t) {
      const int n = cp.li_n[t];
      const int scol = n >= 5 ? s5 : s1;
      double v;
      if (sr > 0 && scol > 0) {
        v = LIOUV_TABLE(w.RSTOR, cp.li[t], sr, scol);
      } else {
        // A spin state outside the tables (a hand-made pruned basis).
        load_row(w, er);
        load_column(w, ec);
        ISYM(w.IGAMM, w.ILIOU, w.IGAMS, w.ILIOS, 1, n);
        LIOUV(w, v);
      }
      sum += phase(n) * v;
    }
  }
  return (1 + dr.ji * dc.ji) * (1 + er.im1 * ec.im1) * (1 + dr.jk * dc.jk) * nrm * sum;
}

// Stores the parts of pair (i, j): the diagonal element, or the off-diagonal parts above the
// zero threshold (imaginary from the front of zmat, real from the back). False when zmat is
// full.
[[gnu::always_inline]] inline bool store_pair(Build& b, Counts& n, long i, long j, double re,
                                              double im) {
  ScmatRecord& sc = b.sc;
  if (j == i) {
    sc.zdiag(1, i) = re;
    sc.zdiag(2, i) = -im;
    return true;
  }
  if (std::abs(im) > kZero) {
    if (n.nim + n.nre + 1 > b.mxel) return false;
    ++n.nim;
    sc.zmat(n.nim) = -im;
    sc.izmat(n.nim) = static_cast<int32_t>(j);
  }
  if (std::abs(re) > kZero) {
    if (n.nim + n.nre + 1 > b.mxel) return false;
    ++n.nre;
    sc.zmat(b.mxel + 1 - n.nre) = re;
    sc.izmat(b.mxel + 1 - n.nre) = static_cast<int32_t>(j);
  }
  return true;
}

// Builds and stores the rows of run r, recording its structure in rec when given; false when
// zmat is full.
bool build_run(Build& b, long r, Pattern* rec) {
  MatrixWork& mw = b.mw;
  const BasisElement& rep = b.head(r);
  const long ncp = collect_couplings(b, r, rec);
  if (rec) rec->run_start[r + 1] = rec->nq;
  // Local copies the stores into zmat cannot be taken to overwrite.
  const Rates rates = b.rates;
  Counts n = b.stored;
  for (long i = mw.runs[r].first; i <= mw.runs[r].last; ++i) {
    const Row row{i, b.basis[i - 1], mw.derived[i - 1], mw.state_r[i - 1]};
    const BasisElement& er = row.e;
    b.sc.jzmat(i) = static_cast<int32_t>(n.nim + 1);
    b.sc.kzmat(i) = static_cast<int32_t>(n.nre + 1);
    for (long c = 0; c < ncp; ++c) {
      Coupling& cp = mw.couplings[c];
      for (long j = std::max(i, cp.first); j <= cp.last; ++j) {
        const BasisElement& ec = b.basis[j - 1];
        // Every term keeps jM: other pairs vanish (and none is on the diagonal).
        if (er.im1 != ec.im1 || !pair_can_act(b, row, j, cp)) continue;
        if (rec) {
          if (rec->ncand < kMaxCandidates) {
            rec->cand_j[rec->ncand] = static_cast<int32_t>(j);
            rec->cand_c[rec->ncand++] = static_cast<int32_t>(c);
          } else {
            rec->overflow = true;
          }
        }
        const ColumnPhase phase{cp, static_cast<double>(ec.im1 * mw.derived[j - 1].pm)};
        const double re = diffusion_part(b, rates, row, j, rep, cp, phase);
        const double im = liouvillian_part(b, row, j, cp, phase);
        if (!store_pair(b, n, i, j, re, im)) return false;
      }
    }
    if (rec) rec->row_start[i] = rec->ncand;
  }
  b.stored = n;
  return true;
}

enum class RunResult { Done, Full, Changed };

// Builds and stores the rows of run r on the kept pattern: the recorded couplings found again,
// then the values of the recorded pairs. Changed when a recorded coupling no longer couples.
RunResult rebuild_run(Build& b, long r) {
  MatrixWork& mw = b.mw;
  const Pattern& pt = mw.pattern;
  const BasisElement& rep = b.head(r);
  const Derived& drep = mw.derived[mw.runs[r].first - 1];
  const long q0 = pt.run_start[r], ncp = pt.run_start[r + 1] - q0;
  for (long c = 0; c < ncp; ++c) {
    const Run& run = mw.runs[pt.run_q[q0 + c]];
    if (!couple(b.w, b.basis, rep, drep, run.first, run.last, b.mxpl, b.potential, mw.couplings[c]))
      return RunResult::Changed;
  }
  const Rates rates = b.rates;
  Counts n = b.stored;
  for (long i = mw.runs[r].first; i <= mw.runs[r].last; ++i) {
    const Row row{i, b.basis[i - 1], mw.derived[i - 1], mw.state_r[i - 1]};
    b.sc.jzmat(i) = static_cast<int32_t>(n.nim + 1);
    b.sc.kzmat(i) = static_cast<int32_t>(n.nre + 1);
    for (long k = pt.row_start[i - 1]; k < pt.row_start[i]; ++k) {
      const long j = pt.cand_j[k];
      Coupling& cp = mw.couplings[pt.cand_c[k]];
      const ColumnPhase phase{cp, static_cast<double>(b.basis[j - 1].im1 * mw.derived[j - 1].pm)};
      const double re = diffusion_part(b, rates, row, j, rep, cp, phase);
      const double im = liouvillian_part(b, row, j, cp, phase);
      if (!store_pair(b, n, i, j, re, im)) return RunResult::Full;
    }
  }
  b.stored = n;
  return RunResult::Done;
}

// Whether the kept pattern was recorded with the structure this build would have.
bool pattern_fits(const Build& b) {
  const Pattern& pt = b.mw.pattern;
  const Workspace& w = b.w;
  if (!pt.valid || pt.ndim != b.ndim || pt.tables != b.tables || pt.potential != b.potential ||
      pt.mixed != b.mixed || pt.in2 != w.SRLSPRM.in2 || pt.nspin != w.ISTOR1.nspin ||
      pt.mxpl != b.mxpl || pt.idfx != w.IDXPOT1.idfx || pt.dmt != w.SRLSPRM.dmt ||
      pt.exchange != (b.rates.ex != 0.0))
    return false;
  if (std::memcmp(pt.basis, b.basis, sizeof(BasisElement) * b.ndim) != 0) return false;
  const Idxpot1& x = w.IDXPOT1;
  for (int t = 1; t <= x.idfx; ++t) {
    const int* f = pt.fterm[t - 1];
    if (f[0] != x.lf(t) || f[1] != x.mf(t) || f[2] != x.kf(t) || f[3] != x.jf(t) ||
        f[4] != x.if_(t))
      return false;
  }
  if (b.tables)
    for (int a = 1; a <= pt.nspin; ++a)
      if (std::memcmp(&pt.spin_nz[a][1], &b.mw.spin_nz[a][1], sizeof(uint32_t) * pt.nspin) != 0)
        return false;
  return true;
}

// Starts recording the structure of a full build (the key now, the lists as the runs go).
Pattern& start_recording(Build& b) {
  Pattern& pt = b.mw.pattern;
  const Workspace& w = b.w;
  pt.valid = false;
  pt.overflow = false;
  pt.ndim = b.ndim;
  pt.tables = b.tables;
  pt.potential = b.potential;
  pt.mixed = b.mixed;
  pt.in2 = w.SRLSPRM.in2;
  pt.nspin = w.ISTOR1.nspin;
  pt.mxpl = b.mxpl;
  pt.idfx = w.IDXPOT1.idfx;
  pt.dmt = w.SRLSPRM.dmt;
  pt.exchange = b.rates.ex != 0.0;
  std::memcpy(pt.basis, b.basis, sizeof(BasisElement) * b.ndim);
  const Idxpot1& x = w.IDXPOT1;
  for (int t = 1; t <= x.idfx; ++t) {
    int* f = pt.fterm[t - 1];
    f[0] = x.lf(t), f[1] = x.mf(t), f[2] = x.kf(t), f[3] = x.jf(t), f[4] = x.if_(t);
  }
  if (b.tables)
    for (int a = 1; a <= pt.nspin; ++a)
      std::memcpy(&pt.spin_nz[a][1], &b.mw.spin_nz[a][1], sizeof(uint32_t) * pt.nspin);
  pt.run_start[0] = pt.row_start[0] = 0;
  pt.nq = pt.ncand = 0;
  return pt;
}

// Closes the row-start arrays and records the dimension and the counts.
void finish(Build& b) {
  const Counts& n = b.stored;
  b.sc.jzmat(b.ndim + 1) = static_cast<int32_t>(n.nim + 1);
  b.sc.kzmat(b.ndim + 1) = static_cast<int32_t>(n.nre + 1);
  b.sc.ndim = static_cast<int>(b.ndim);
  b.w.EPRPRM.nelim = static_cast<int>(n.nim);
  b.w.EPRPRM.nelre = static_cast<int>(n.nre);
  b.w.EPRPRM.neltot = static_cast<int>(n.nim + n.nre);
}

// Builds every run on the kept pattern. Changed (with the pattern dropped and nothing counted)
// when a recorded coupling no longer couples; Full when zmat is full.
RunResult build_kept(Build& b) {
  Pattern& pt = b.mw.pattern;
  RunResult res = RunResult::Done;
  for (long r = 0; r < b.nrun && res == RunResult::Done; ++r) res = rebuild_run(b, r);
  pt.last_reused = res == RunResult::Done;
  if (res != RunResult::Done) pt.valid = false;
  if (res == RunResult::Changed) b.stored = Counts();
  return res;
}

// Walks every pair of runs that can couple, recording the structure for the next build; Full
// when zmat is full (nothing kept).
RunResult build_walk(Build& b) {
  order_runs(b);
  Pattern& rec = start_recording(b);
  for (long r = 0; r < b.nrun; ++r)
    if (!build_run(b, r, &rec)) return RunResult::Full;
  rec.valid = !rec.overflow;
  return RunResult::Done;
}

void build(Workspace& w, const BasisElement* basis, long ndim, long room, int& ierr) {
  ierr = 0;
  if (!w.SCMAT.ready()) w.SCMAT.reserve();
  if (!w.matrix_work) w.matrix_work.reset(make_matrix_work());
  if (ndim > std::min(w.SCMAT.mxdim(), room) || ndim > MXDIM_BATCH) {
    ierr = kDimTooLarge;
    return;
  }
  Pattern& pt = w.matrix_work->pattern;
  pt.last_reused = false;
  Build b(w, basis, ndim);
  if (!prepare_site(b)) {
    pt.valid = false;
    ierr = kTooManyElements;
    return;
  }
  index_elements(b);
  RunResult res = pattern_fits(b) ? build_kept(b) : RunResult::Changed;
  if (res == RunResult::Changed) res = build_walk(b);
  if (res == RunResult::Full) {
    ierr = kTooManyElements;
    return;
  }
  finish(b);
}
}  // namespace

void MATRLL(Workspace& w, int& ierr) { build(w, w.DATA_BASIS.data(), w.EPRPRM.ndim, MXDIM, ierr); }

void PMATRL(Workspace& w, View1<const BasisElement> basis, int& ierr) {
  build(w, basis.data(), basis.size(), basis.size(), ierr);
}

bool matrix_pattern_reused(const Workspace& w) {
  return w.matrix_work && w.matrix_work->pattern.last_reused;
}

}  // namespace kernel
