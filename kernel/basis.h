// The truncated SRLS basis: one element is eleven integer labels (probe Wigner functions
// L, M, K; cage functions J, N, I; nuclear and electron spin-transition labels and the
// parity index jM). Every matrix and vector routine walks a basis in the canonical order
// generated here and addresses an element by its 1-based position.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "kernel/active.h"
#include "kernel/array1.h"

namespace kernel {

struct Workspace;

// One basis element. The field order is the record layout of the pruned-basis files and of the
// element stores: eleven int32 in the order L, M, K, J, N, I, pI, jM, qI, pS, qS (44 bytes).
struct BasisElement {
  int32_t l1 = 0;   // L
  int32_t m1 = 0;   // M
  int32_t k1 = 0;   // K
  int32_t j1 = 0;   // J
  int32_t n1 = 0;   // N
  int32_t i1 = 0;   // I
  int32_t pi1 = 0;  // pI
  int32_t im1 = 0;  // jM
  int32_t qi1 = 0;  // qI
  int32_t ps1 = 0;  // pS
  int32_t qs1 = 0;  // qS
  friend bool operator==(const BasisElement&, const BasisElement&) = default;
};
static_assert(sizeof(BasisElement) == 44, "basis element must be eleven packed int32");

constexpr long MXDIM = 25200;         // elements of DATA_BASIS and of the BASIS element store
constexpr long MXDIM_BATCH = 100000;  // elements of indexl
constexpr int MXBAS = 12;             // pruned basis sets in the BASIS buffer
constexpr int kBasisSites = 3;
constexpr int kBasisSpectra = 4;

// The sixteen-slot truncation record ("MTS"):
//  1 lemx  2 lomx  3 kmx  4 mmx  5 jmx  6 nmx  7 imx  8 ipnmx  9 kmn  10 mmn
//  11 2 when only K = 0 is needed (then slot 3 is 0), else 1
//  12 K step allowed by the frames (2 when betad and betam are zero: turns about z keep K even)
//  13 1 when several director orientations or a tilted director (psi not 0 or 180), else 0
//  14 in2
//  15 +1 when alphad, gammad, alpham, gammam are zero, else -1
//  16 -1 when in2 > 0 and gamman is nonzero, else +1
using Mts = Array1<int32_t, 16>;

// DATA_BASIS (a record of each workspace): the generated basis of kivo; its length is ndim
// of EPRPRM.

// IMTS (a record of each workspace): truncation record of the basis most recently read from
// an index file: slots 1-8 hold the file's eight truncation values by name (slot 3 kmx, slot
// 4 mmx), slots 9-16 are 0.

// FLGCOM1: set means the full electron-spin space (pS = -1, 0, +1 and both jM); clear means the
// high-field basis (pS = +1, jM = +1). kivo's matrix assembly always clears it; the batch
// programs set it from their flag strings.
struct Flgcom1 {
  bool hfdflg = false;
};

// indexl (a record of each workspace): the basis of the batch programs, eleven parallel label
// arrays, 1..100000.
struct Indexl {
  Array1<int32_t, MXDIM_BATCH> l1, m1, k1, j1, n1, i1, pi1, im1, qi1, ps1, qs1;
  BasisElement get(long i) const {
    return {l1(i), m1(i), k1(i), j1(i), n1(i), i1(i), pi1(i), im1(i), qi1(i), ps1(i), qs1(i)};
  }
  void set(long i, const BasisElement& e) {
    l1(i) = e.l1;
    m1(i) = e.m1;
    k1(i) = e.k1;
    j1(i) = e.j1;
    n1(i) = e.n1;
    i1(i) = e.i1;
    pi1(i) = e.pi1;
    im1(i) = e.im1;
    qi1(i) = e.qi1;
    ps1(i) = e.ps1;
    qs1(i) = e.qs1;
  }
};

// The pruned-basis buffer of kivo, filled by the BASIS command and emptied by DELETE.
// Invariants: set b occupies elem(start(b)) .. elem(start(b) + dim(b) - 1); the sets lie back
// to back from position 1 in set order, so start(1) = 1 and nfree = 1 + sum of dim; every
// nonzero assignment lies in 1..nbas. Truncation values are kept in file order: lemx, lomx,
// mmx, kmx, jmx, nmx, imx, ipnmx (reported as Lemx, Lomx, Mmx, Kmx, Jmx, Nmx, Imx, ipnmx).
struct BasisBuffer {
  Array1<BasisElement, MXDIM> elem;                    // element store, positions 1..25200
  Array2<int32_t, kBasisSites, kBasisSpectra> assign;  // assign(site, spectrum): set or 0
  Array2<int32_t, 8, MXBAS> trunc;                     // trunc(k, set), k = 1..8 in file order
  Array1<int32_t, MXBAS> start;                        // first position of each set
  Array1<int32_t, MXBAS> dim;                          // number of elements of each set
  int32_t nbas = 0;                                    // sets loaded, 0..12
  int32_t nfree = 1;                                   // first free position of the element store
  Array1<std::array<char, 30>, MXBAS> ident;           // file name as typed, blank padded

  // The elements of set b as a 1-based view (b in 1..nbas).
  View1<BasisElement> set(int b) { return View1<BasisElement>(&elem(start(b)), dim(b)); }
  // The eight truncation values of set b as a 1-based view, in file order.
  View1<int32_t> trunc_of(int b) { return View1<int32_t>(trunc.column(b), 8); }
  // Empties the buffer: nbas = 0, nfree = 1, all assignments 0.
  void clear();
  // True when the invariants above hold.
  bool consistent() const;
};
// The buffer of the active session (kernel/active.h).
inline BasisBuffer& BASIS() { return Active<BasisBuffer>::get(); }

// Bounds of one basis generation. Ranges follow the canonical order: L = 0..lemx (odd L only
// in lomn..lomx), M = 0..min(L, mmx), K = 0, kdelta, ... up to min(L, kmx) (K = 0 only for even
// L), J = 0, jdelta, ... up to jmx, N = -min(J, nmx)..min(J, nmx) (N >= 0 when M = 0),
// I = 0..min(J, imx) (I = 0 only for even J), pI = -min(in2, ipnmx)..min(in2, ipnmx)
// (pI >= 0 when M = N = 0), jM, qI, pS, qS as the spin space requires.
struct BasisLimits {
  int lemx = 0, lomx = 0, kmx = 0, mmx = 0, jmx = 0, nmx = 0, imx = 0, ipnmx = 0;
  int in2 = 0;
  int kdelta = 1, jdelta = 1;
  double psi = 0.0;            // exactly 0: only pI = M + N
  bool hfdflg = false;         // full electron-spin space
  int lomn = 0;                // smallest odd L kept (only the pruning table needs it above 0)
  bool odd_past_lemx = false;  // odd L up to lomx even above lemx (the pruning table's ranges)
  // Triangular truncation of the batch programs: with lkmtrc = 1 the M bound is also
  // ltri - L + lkmdff and the K bound ltri - L - M + lkmdff (ltri < 0: ltri = lemx).
  int lkmtrc = 0, lkmdff = 0, ltri = -1;
  // Both K parities: the parity -1 function of each |K| > 0 as the label -|K| (listed before
  // the K >= 0 ones, in ascending K), and K = 0 with odd L. kivo needs them when the magnetic
  // tensors have complex components in the diffusion frame.
  bool both_k = false;
};

// Generates the basis of `lim` in canonical order. Elements are stored into out(1..) while the
// count is within out.size(); counting goes on past it. Returns the total count.
long generate_basis(const BasisLimits& lim, View1<BasisElement> out);
// The same into indexl, storing at most `capacity` (<= 100000) elements.
long generate_basis(const BasisLimits& lim, Indexl& out, long capacity);
// Only counts.
long count_basis(const BasisLimits& lim);

// LBASIS: generates the full basis of the current site (w.EPRPRM) into w.DATA_BASIS, sets
// ndim.
void LBASIS(Workspace& w);

// SETMTS: derives a consistent truncation record from one site's 54 floating and 29 integer
// parameters (1-based, in parameter-table order). Returns 0, 7 (lemx lowered to 20 in the
// parameters because of an orienting potential) or 8 (record adjusted; text 8 rewritten).
[[nodiscard]] int SETMTS(View1<double> fprm, View1<int32_t> iprm, Mts& mts);

// LBASIX (records of w). mode 0 reads the index file of name's root + ".ind": its elements go to
// buf(1..ndim), its eight truncation values (file order) to mts(1..8); capacity is the room in buf.
// mode != 0 generates the basis of the sixteen-slot record mts into DATA_BASIS, storing at
// most min(capacity, 25200) elements, and returns the full count in ndim. ierr 0 or -1.
void LBASIX(Workspace& w, std::string_view name, View1<BasisElement> buf, View1<int32_t> mts,
            int32_t& ndim, long capacity, int mode, int& ierr);

// Truncation values and generation settings of the batch programs (kept in their integer
// parameter record; passed by reference so the kernel does not depend on it).
struct BatchBasisParams {
  int32_t& ndim;
  int32_t& lemx;
  int32_t& lomx;
  int32_t& mmx;
  int32_t& kmx;
  int32_t& jmx;
  int32_t& nmx;
  int32_t& imx;
  int32_t& ipnmx;
  int32_t in2, jdelta, kdelta, lkmtrc, lkmdff;
  double psi;
};

// lbasix (records of w): new = 0 and the file (first `length` characters of name) exists:
// read it into indexl
// and set ndim and the eight truncation values. Otherwise, or when the file is refused (short,
// malformed, more than `capacity` elements), generate the basis from p (triangular rule
// included, hfdflg from FLGCOM1) and set ndim; elements beyond `capacity` are counted only.
void lbasix(Workspace& w, std::string_view name, int length, int new_, BatchBasisParams p,
            long capacity = MXDIM_BATCH);

}  // namespace kernel
