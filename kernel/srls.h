// Matrix elements of the stochastic Liouville operator of the SRLS model (probe orientation
// Omega1 with functions D^L_{MK}, cage orientation Omega2 with D^J_{NI}): the symmetrised
// diffusion operator with its potential term f = (1/2) grad.D grad U - (1/4) grad U.D grad U,
// expanded once per calculation in products of Wigner functions, and the spin-Hamiltonian
// (Liouvillian) elements. The routines are shared by kivo's matrix assembly and by the batch
// programs; both fill SRLSPRM first and then call INTFC, CFPOT (and kivo LSTORE).
#pragma once
#include <complex>
#include <cstdint>

#include "kernel/array1.h"

namespace kernel {

constexpr int kMaxUTerms = 500;   // u-expansion
constexpr int kMaxFTerms = 5000;  // f-expansion
constexpr int kMaxCell = 500;     // entries of one index cell of the f-expansion
constexpr int kMaxSpin = 36;      // spin states of the Liouvillian tables (kivo)
constexpr int kMaxPl = 8;         // largest mxpl

// Status of the expansion and table builders: 0, or the capacity that would be exceeded.
enum class SrlsStatus { Ok = 0, TooManyUTerms, TooManyFTerms, CellOverflow, TooManySpinStates };

// Inputs of one calculation, filled by the matrix builder (kivo from EPRPRM after LCHECK, the
// batch programs from their parameter record). Rates in gauss; potentials in units of kT.
struct SrlsParams {
  double a20 = 0, a22 = 0, a40 = 0, a42 = 0, a44 = 0;  // probe ordering about the director
  double b10 = 0, b20 = 0;                             // cage ordering
  double c20 = 0, c22 = 0, c40 = 0, c42 = 0, c44 = 0;  // probe-cage coupling
  double bag = 0;                                      // tilt of the coupling frame, degrees
  double drt = 0, dpt = 0, dmt = 0;   // probe diffusion: perpendicular, parallel, rhombic
  double d0rt = 0, d0pt = 0;          // cage diffusion
  double ex = 0;                      // Heisenberg spin-exchange frequency (gauss), 0: none
  double a0 = 0, b0 = 0;              // isotropic hyperfine coupling, field
  Array1<double, 5, -2> fam, fgm;     // real spherical A and g components (gauss)
  Array2<double, 5, 5> d2psi, d2bed;  // d^2(psi), d^2(betad); (m'+3, m+3)
  // The g and A components in the diffusion frame that the Liouvillian uses. With `frame`
  // clear (the batch programs) they are formed by INTFC as d2bed applied to fgm and fam;
  // kivo sets them from its parameter check (all frame tilts) and sets `frame`.
  bool frame = false;
  Array1<std::complex<double>, 5, -2> fgd, fad;
  // Set by INTFC when a component has an imaginary part: the Liouvillian then couples the two
  // K parities, and the spin tables carry imaginary parts.
  bool complex_frame = false;
  int in2 = 0;  // twice the nuclear spin
};

// u-expansion and f-expansion labels. A term (l, m, k, j, i; c) stands for
// c D^l_{mk}(Omega1) D^j_{-m,i}(Omega2).
struct Idxpot1 {
  int mxpl = 0;  // twice the largest rank of U: 0, 2, 4 or 8
  int idmx = 0;  // u-terms
  int idfx = 0;  // f-terms
  Array1<int, kMaxUTerms> ll, mm, kk, jj, ii;
  Array1<int, kMaxFTerms> lf, mf, kf, jf, if_;
};
struct Cdxpot1 {
  Array1<double, kMaxUTerms> cc;  // u coefficients
  Array1<double, kMaxFTerms> cf;  // f coefficients divided by cmax
  double cmax = 0;                // largest |f coefficient| before the division
};
// Positions in the f-expansion of the terms with (if, kf, mf) = (di, dk, dm), di, dk, dm in
// -8..8, in increasing order; mxcf their number.
struct Idxpot2 {
  static constexpr int kSide = 2 * kMaxPl + 1;
  int& idcf(int n, int di, int dk, int dm) {
    KIVO_BOUNDS(n, 1, kMaxCell);
    return cells_[cell(di, dk, dm) * kMaxCell + (n - 1)];
  }
  int& mxcf(int di, int dk, int dm) { return count_[cell(di, dk, dm)]; }
  const int* cell_data(int di, int dk, int dm) const {
    return &cells_[cell(di, dk, dm) * kMaxCell];
  }

 private:
  static int cell(int di, int dk, int dm) {
    KIVO_BOUNDS(di, -kMaxPl, kMaxPl);
    KIVO_BOUNDS(dk, -kMaxPl, kMaxPl);
    KIVO_BOUNDS(dm, -kMaxPl, kMaxPl);
    return ((di + kMaxPl) * kSide + (dk + kMaxPl)) * kSide + (dm + kMaxPl);
  }
  // Not initialised: only the first mxcf entries of a cell are read, all written by CFPOT
  // (untouched pages cost no memory).
  int cells_[kSide * kSide * kSide * kMaxCell];
  int count_[kSide * kSide * kSide]{};
};

// Working labels of the row (r) and column (c) element, and the same after a symmetry
// operation (ISYM): orientational (IGAMM, IGAMS) and spin (ILIOU, ILIOS) parts.
struct Igamm {
  int lr = 0, mr = 0, kr = 0, jr = 0, nr = 0, ir = 0;
  int lc = 0, mc = 0, kc = 0, jc = 0, nc = 0, ic = 0;
};
struct Iliou {
  int ipsr = 0, iqsr = 0, ipnr = 0, iqnr = 0;
  int ipsc = 0, iqsc = 0, ipnc = 0, iqnc = 0;
};
struct Igams {
  int ll1 = 0, mm1 = 0, kk1 = 0, jj1 = 0, nn1 = 0, ii1 = 0;
  int ll2 = 0, mm2 = 0, kk2 = 0, jj2 = 0, nn2 = 0, ii2 = 0;
};
struct Ilios {
  int ips1 = 0, iqs1 = 0, ipn1 = 0, iqn1 = 0;
  int ips2 = 0, iqs2 = 0, ipn2 = 0, iqn2 = 0;
};

// Spin-state tables of kivo: the states (pI, qI, pS, qS) in enumeration order, the isotropic
// Liouvillian values c0(row state, column state) and the anisotropic sums s(dM, dK) of every
// ordered pair of states.
struct Istor1 {
  int nspin = 0;       // number of spin states
  bool valid = false;  // LSTORE ran for the current calculation: LIOUV reads the tables
};
struct Istor2 {
  Array2<int, 4, kMaxSpin> state;  // state(1..4, n) = pI, qI, pS, qS
};
struct Rstor {
  Array2<double, kMaxSpin, kMaxSpin> iso;  // iso(row, column)
  // aniso(5 (dM+2) + dK + 3, column, row); aniso_im the imaginary part (complex_frame).
  double& aniso(int idx, int col, int row) { return aniso_[at(idx, col, row)]; }
  double& aniso_im(int idx, int col, int row) { return aniso_im_[at(idx, col, row)]; }
  double aniso(int idx, int col, int row) const { return aniso_[at(idx, col, row)]; }
  double aniso_im(int idx, int col, int row) const { return aniso_im_[at(idx, col, row)]; }

 private:
  static int at(int idx, int col, int row) {
    KIVO_BOUNDS(idx, 1, 25);
    KIVO_BOUNDS(col, 1, kMaxSpin);
    KIVO_BOUNDS(row, 1, kMaxSpin);
    return (idx - 1) + 25 * ((col - 1) + kMaxSpin * (row - 1));
  }
  double aniso_[25 * kMaxSpin * kMaxSpin]{};
  double aniso_im_[25 * kMaxSpin * kMaxSpin]{};
};

// The scratch of the expansion and table builders: the dense accumulator of the f
// coefficients F(L, M, K, J, I), |M|, |K| <= L, |I| <= J <= 8, the position of each spin
// state (pI, qI, pS, qS), |pI|, |qI| <= 5, in ISTOR2, and a memo of 3-j symbols.
struct SrlsScratch {
  static constexpr int kS = 2 * kMaxPl + 1;
  static constexpr int kSpinSide = 11;
  static constexpr int kMemoBits = 16;
  struct W3jSlot {
    uint64_t key = 0;
    double value = 0;
  };
  // Not initialised: CFPOT clears the part it reads (untouched pages cost no memory).
  double fsum[kMaxPl + 1][kS][kS][kMaxPl + 1][kS];
  int spin_index[kSpinSide][kSpinSide][3][3]{};
  W3jSlot w3j_memo[1 << kMemoBits]{};
};

struct Workspace;

// The routines below work on the records of the workspace w (SRLSPRM, IDXPOT1, ...).
// Builds the u-expansion from the potential coefficients of SRLSPRM and sets mxpl. Clears
// the spin tables of a previous calculation.
[[nodiscard]] SrlsStatus INTFC(Workspace& w);
// Builds the f-expansion (normalised by cmax and pruned at 3e-15) and its index.
[[nodiscard]] SrlsStatus CFPOT(Workspace& w);
// True when l1, l2, l3 satisfy the triangle conditions.
inline bool DELTA(int l1, int l2, int l3) {
  return l3 <= l1 + l2 && l2 <= l1 + l3 && l1 <= l2 + l3;
}
// sqrt(l(l+1) - m(m+is)) for is = +/-1 and |m| <= l, else 0.
double CFAC(int is, int l, int m);
// The rhombic part dmt (J+^2 + J-^2) of the probe's free diffusion between two functions of
// one L that differ at most in K: the K-symmetrised functions of |K| = kr and kc (labels
// >= 0) with the K parity jk of both, (|K> + jk (-1)^(L+K) |-K>)/sqrt 2 for K > 0 and |0>
// for K = 0. Both matrix builders add it to the free-diffusion part.
double RHOMBIC(double dmt, int l, int kr, int kc, int jk);
// Copies the labels g/s (IGAMM/ILIOU) into w/v (IGAMS/ILIOS) applying symmetry operation i
// (1, 2) to the row and j (1..8) to the column. Inline: the matrix builders call it for every
// pair they evaluate.
inline void ISYM(const Igamm& g, const Iliou& s, Igams& w, Ilios& v, int i, int j) {
  const int rs = i == 2 ? -1 : 1;
  w.ll1 = g.lr;
  w.jj1 = g.jr;
  w.kk1 = g.kr;
  w.ii1 = g.ir;
  w.mm1 = rs * g.mr;
  w.nn1 = rs * g.nr;
  v.ips1 = s.ipsr;
  v.iqs1 = s.iqsr;
  v.iqn1 = s.iqnr;
  v.ipn1 = rs * s.ipnr;
  const int ks = (j % 2 == 0) ? -1 : 1;  // j = 2, 4, 6, 8
  const int is = (j == 3 || j == 4 || j == 7 || j == 8) ? -1 : 1;
  const int ms = j >= 5 ? -1 : 1;
  w.ll2 = g.lc;
  w.jj2 = g.jc;
  w.kk2 = ks * g.kc;
  w.ii2 = is * g.ic;
  w.mm2 = ms * g.mc;
  w.nn2 = ms * g.nc;
  v.ips2 = s.ipsc;
  v.iqs2 = s.iqsc;
  v.iqn2 = s.iqnc;
  v.ipn2 = ms * s.ipnc;
  v.ipn1 = -v.ipn1;
  v.ipn2 = -v.ipn2;
}
// ISYM on the label records of w.
void ISYM(Workspace& w, int i, int j);

// Matrix element of f between the working row and column (IGAMS).
void GAMMA(Workspace& w, double& c);
// Reduced spin matrix elements of rank l of the hyperfine and the Zeeman coupling, for the
// total change m of p, between the working spin states (ILIOS).
double AMG(Workspace& w, int l, int m);
double GMG(Workspace& w, int l, int m);
// Liouvillian element between the working row and column; from the tables once LSTORE ran.
// With complex diffusion-frame components (complex_frame) the element between the
// unsymmetrised functions is complex: LIOUV gives its real part, LIOUV_IM its imaginary part.
void LIOUV(Workspace& w, double& cliou);
void LIOUV_IM(Workspace& w, double& cliou);
// The orientational part of LIOUV for the working labels (IGAMS), the same for every pair of
// spin states: which of the isotropic and the rank-2 term can contribute, the position of the
// rank-2 entry in RSTOR.aniso and its orientational factor.
struct LiouvShape {
  bool iso = false, aniso = false;
  int idx = 0;        // 5 (dM + 2) + dK + 3
  double orient = 0;  // factor of the rank-2 spin sum (set when aniso)
};
// False (shape cleared) when LIOUV vanishes whatever the spin states.
bool LIOUV_SHAPE(Workspace& w, LiouvShape& s);
// LIOUV from the tables t of LSTORE for the shape s and the positions r, c of the row and
// column spin states in ISTOR2 (both > 0).
inline double LIOUV_TABLE(const Rstor& t, const LiouvShape& s, int r, int c) {
  double v = 0.0;
  if (s.iso) v = t.iso(r, c);
  if (s.aniso) v += s.orient * t.aniso(s.idx, c, r);
  return v;
}
// Its imaginary part (complex_frame; the isotropic part is real).
inline double LIOUV_TABLE_IM(const Rstor& t, const LiouvShape& s, int r, int c) {
  return s.aniso ? s.orient * t.aniso_im(s.idx, c, r) : 0.0;
}
// kivo: enumerates the spin states (hfdflg from FLGCOM1) and tabulates the spin parts of
// LIOUV for every ordered pair of states.
[[nodiscard]] SrlsStatus LSTORE(Workspace& w);
// kivo: positions in ISTOR2 of the working row and column spin states (0 when absent).
void JDX(Workspace& w, int& i1, int& i2);
// kivo: position in ISTOR2 of the spin state (pI, qI, pS, qS), 0 when absent.
int SPIN_STATE(Workspace& w, int pi, int qi, int ps, int qs);

// The message for a status, naming the capacity exceeded.
const char* srls_message(SrlsStatus s);

}  // namespace kernel
