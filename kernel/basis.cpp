#include "kernel/basis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "kernel/constants.h"
#include "kernel/eprprm.h"
#include "kernel/fortfmt.h"
#include "kernel/indfile.h"
#include "kernel/kivotxt.h"
#include "kernel/slots.h"
#include "kernel/stdio.h"
#include "kernel/tensor.h"
#include "kernel/workspace.h"

namespace kernel {

namespace {

// Counting stops here: no capacity comes near it, and absurd bounds cannot hang the walk.
constexpr long kCountLimit = 100000000;
bool is_zero(double x) { return std::fabs(x) < kZero; }

// Walks the basis of `lim` in canonical order and hands every accepted element to emit.
template <class Emit>
long walk_basis(const BasisLimits& lim, Emit emit) {
  // A step below 1 (an unchecked parameter set) would never advance.
  const long kstep = std::max(1, lim.kdelta);
  const long jstep = std::max(1, lim.jdelta);
  const long ltri = lim.ltri < 0 ? lim.lemx : lim.ltri;
  const bool tri = lim.lkmtrc == 1;
  const bool psi0 = lim.psi == 0.0;
  const long pimx = std::min(lim.in2, lim.ipnmx);
  const int jm_lo = lim.hfdflg ? -1 : 1;
  const int ps_lo = lim.hfdflg ? -1 : 1;
  // Bounds from an unchecked parameter file may be anything. A negative bound of a label that
  // every element carries leaves the basis empty; the loops count in 64 bits so that bounds
  // near INT_MAX cannot wrap, and with psi = 0 the ranges of M and N that cannot meet
  // pI = M + N are skipped rather than walked.
  if (lim.kmx < 0 || lim.mmx < 0 || lim.jmx < 0 || lim.nmx < 0 || lim.imx < 0 || pimx < 0) return 0;
  long count = 0;
  BasisElement e;
  const long ltop = lim.odd_past_lemx ? std::max(lim.lemx, lim.lomx) : lim.lemx;
  for (long l = 0; l <= ltop; ++l) {
    if (tri && ltri - l + lim.lkmdff < 0) break;  // no M from here on
    if (l % 2 == 0 && l > lim.lemx) continue;
    if (l % 2 != 0 && (l > lim.lomx || l < lim.lomn)) continue;
    long mmx = std::min<long>(l, lim.mmx);
    if (tri) mmx = std::min(mmx, ltri - l + lim.lkmdff);
    if (psi0) mmx = std::min(mmx, pimx + std::min(lim.jmx, lim.nmx));
    for (long m = 0; m <= mmx; ++m) {
      long kmx = std::min<long>(l, lim.kmx);
      if (tri) kmx = std::min(kmx, ltri - l - m + lim.lkmdff);
      const long klo = lim.both_k ? -(std::max(kmx, 0L) / kstep * kstep) : 0;
      for (long k = klo; k <= kmx; k += kstep) {
        if (k == 0 && l % 2 != 0 && !lim.both_k) continue;
        for (long j = 0; j <= lim.jmx; j += jstep) {
          const long nmx = std::min<long>(j, lim.nmx);
          long nlo = m == 0 ? 0 : -nmx, nhi = nmx;
          if (psi0) nlo = std::max(nlo, -pimx - m), nhi = std::min(nhi, pimx - m);
          if (nlo > nhi) continue;
          for (long n = nlo; n <= nhi; ++n) {
            const long imx = std::min<long>(j, lim.imx);
            for (long i = 0; i <= imx; ++i) {
              if (i == 0 && j % 2 != 0) continue;
              for (long pi = (m == 0 && n == 0 ? 0 : -pimx); pi <= pimx; ++pi) {
                if (psi0 && pi != m + n) continue;
                const bool mnp0 = m == 0 && n == 0 && pi == 0;
                const int jm_only = (l + j) % 2 == 0 ? 1 : -1;
                for (int jm = jm_lo; jm <= 1; jm += 2) {
                  if (mnp0 && jm != jm_only) continue;
                  const long qimx = lim.in2 - std::abs(pi);
                  for (long qi = -qimx; qi <= qimx; qi += 2) {
                    for (int ps = ps_lo; ps <= 1; ++ps) {
                      const int qsmx = 1 - std::abs(ps);
                      for (int qs = -qsmx; qs <= qsmx; qs += 2) {
                        e = {int32_t(l),  int32_t(m), int32_t(k),  int32_t(j),
                             int32_t(n),  int32_t(i), int32_t(pi), jm,
                             int32_t(qi), ps,         qs};
                        ++count;
                        emit(count, e);
                        if (count >= kCountLimit) return count;
                      }
                    }
                  }
                }
              }
            }
          }
        }
      }
    }
  }
  return count;
}

// IROOT: the characters before the first '.' or blank among positions 1..29.
std::string name_root(std::string_view name) {
  // The cut at 29 characters applies even without a dot or blank; a name that starts with either
  // yields an empty root.
  std::string root;
  for (size_t i = 0; i < name.size() && i < 29; ++i) {
    if (name[i] == '.' || name[i] == ' ') break;
    root += name[i];
  }
  return root;
}

std::string trim_right(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

}  // namespace

long generate_basis(const BasisLimits& lim, View1<BasisElement> out) {
  const long cap = out.size();
  return walk_basis(lim, [&](long i, const BasisElement& e) {
    if (i <= cap) out(i) = e;
  });
}

long generate_basis(const BasisLimits& lim, Indexl& out, long capacity) {
  const long cap = std::clamp<long>(capacity, 0, MXDIM_BATCH);
  return walk_basis(lim, [&](long i, const BasisElement& e) {
    if (i <= cap) out.set(i, e);
  });
}

long count_basis(const BasisLimits& lim) {
  return walk_basis(lim, [](long, const BasisElement&) {});
}

// Element data, starts, sizes and names keep their old contents; nbas = 0 is what marks them as
// void.
void BasisBuffer::clear() {
  nbas = 0;
  nfree = 1;
  for (int m = 1; m <= kBasisSpectra; ++m)
    for (int s = 1; s <= kBasisSites; ++s) assign(s, m) = 0;
}

// The range of nbas is tested first because it bounds the indexing of start and dim. Sets of 300
// and 500 elements must start at 1 and 301 with nfree = 801.
bool BasisBuffer::consistent() const {
  if (nbas < 0 || nbas > MXBAS) return false;
  long next = 1;
  for (int b = 1; b <= nbas; ++b) {
    if (start(b) != next || dim(b) < 0) return false;
    next += dim(b);
  }
  // A completely full store has nfree = MXDIM + 1, which is valid.
  if (next != nfree || nfree > MXDIM + 1) return false;
  for (int m = 1; m <= kBasisSpectra; ++m)
    for (int s = 1; s <= kBasisSites; ++s)
      if (assign(s, m) < 0 || assign(s, m) > nbas) return false;
  return true;
}

namespace {
// The generation limits from a parameter set of kivo (w.EPRPRM) or of the batch programs: both
// carry the truncation values and the basis flags under the same names.
template <class P>
BasisLimits limits_of(const P& p, const Flgcom1& flags) {
  BasisLimits lim;
  lim.lemx = p.lemx;
  lim.lomx = p.lomx;
  lim.kmx = p.kmx;
  lim.mmx = p.mmx;
  lim.jmx = p.jmx;
  lim.nmx = p.nmx;
  lim.imx = p.imx;
  lim.ipnmx = p.ipnmx;
  lim.in2 = p.in2;
  lim.kdelta = p.kdelta;
  lim.jdelta = p.jdelta;
  lim.psi = p.psi;
  lim.hfdflg = flags.hfdflg;
  return lim;
}
}  // namespace

void LBASIS(Workspace& w) {
  BasisLimits lim = limits_of(w.EPRPRM, w.FLGCOM1);
  lim.both_k = w.EPRPRM.ireal == -1;
  w.EPRPRM.ndim =
      static_cast<int>(generate_basis(lim, View1<BasisElement>(w.DATA_BASIS.data(), MXDIM)));
}

int SETMTS(View1<double> fprm, View1<int32_t> iprm, Mts& mts) {
  using namespace slot;
  int code = 0;

  // 1. Copy, and the flags of slots 13, 15, 16.
  const int from[10] = {kLemx, kLomx, kKmx, kMmx, kJmx, kNmx, kImx, kIpnmx, kKmn, kMmn};
  // Absurd values (LET LOMX = -2147483648) are cut first so that the parity steps below
  // cannot overflow; no basis comes near the cut.
  constexpr int kCut = 1000000;
  for (int s = 1; s <= 10; ++s) mts(s) = std::clamp(iprm(from[s - 1]), -kCut, kCut);
  const int in2 = std::clamp(iprm(kIn2), -kCut, kCut);
  mts(14) = in2;
  const double psi = fprm(kPsi);
  mts(13) = (iprm(kNort) > 1 || (!is_zero(psi) && !is_zero(psi - 180.0))) ? 1 : 0;
  mts(15) = (is_zero(fprm(kAlphad)) && is_zero(fprm(kGammad)) && is_zero(fprm(kAlpham)) &&
             is_zero(fprm(kGammam)))
                ? 1
                : -1;
  mts(16) = (in2 > 0 && !is_zero(fprm(kGamman))) ? -1 : 1;

  // 2. An orienting potential limits lemx to 20.
  int npot = 0;
  for (int k = kC20; k <= kC44; ++k)
    if (!is_zero(fprm(k))) ++npot;
  if (npot != 0 && iprm(kLemx) > 20) {
    iprm(kLemx) = 20;
    code = kLemxPotential;
  }

  // 3. L, K, M limits and parities.
  mts(1) = std::min(mts(1), 20);
  if (mts(1) % 2 != 0) --mts(1);
  if (mts(2) % 2 == 0) --mts(2);
  mts(2) = std::min(mts(2), mts(1) - 1);
  mts(3) = std::min(mts(3), mts(1));
  mts(4) = std::min(mts(4), mts(1));
  if (mts(3) % 2 != 0) --mts(3);
  mts(8) = std::min(mts(8), in2);
  if (mts(13) == 0) mts(4) = std::min(mts(4), mts(8));
  if (mts(15) == 1) mts(9) = std::max(mts(9), 0);
  if (mts(16) == 1) mts(10) = std::max(mts(10), 0);

  // 4. No negative limits; the cage ranks.
  for (int s = 1; s <= 8; ++s) mts(s) = std::max(mts(s), 0);
  mts(6) = std::min(mts(6), mts(5));
  mts(7) = std::min(mts(7), mts(5));
  mts(5) = std::min(mts(5), 20);

  // 5. Report an adjusted set as the consistency check does.
  bool changed = false;
  for (int s = 1; s <= 10; ++s)
    if (mts(s) != iprm(from[s - 1])) changed = true;
  if (changed) {
    code = kBasisAdjusted;
    const int shown[10] = {mts(1), mts(2), mts(9), mts(3), mts(10),
                           mts(4), mts(8), mts(5), mts(6), mts(7)};
    std::string t;
    for (int k = 0; k < 9; ++k) t += fmt::I(shown[k], 3) + ",";
    t += fmt::I(shown[9], 2);
    set_eprerr_field(kBasisAdjusted, 10, 41, t);
  }

  // 6. K step of the frames, and the case where K = 0 alone suffices: as the consistency check
  // has them (odd K with a tilt off z, betad or betam; K +- 2 with rhombic rates or a K term of
  // the potential).
  mts(12) = (is_zero(fprm(kBetad)) && is_zero(fprm(kBetam))) ? 2 : 1;
  const bool axial = ISAXIAL(fprm(kWxx), fprm(kWxx + 1), fprm(kWxx + 2), iprm(kIwform)) &&
                     ISAXIAL(fprm(kGxx), fprm(kGxx + 1), fprm(kGxx + 2), iprm(kIgform)) &&
                     ISAXIAL(fprm(kAxx), fprm(kAxx + 1), fprm(kAxx + 2), iprm(kIaform)) &&
                     ISAXIAL(fprm(kRx), fprm(kRx + 1), fprm(kRx + 2), iprm(kIrform));
  if (mts(12) == 2 && axial && is_zero(fprm(kC22)) && is_zero(fprm(kC40)) && is_zero(fprm(kC42)) &&
      is_zero(fprm(kC44)) && is_zero(fprm(kA22)) && is_zero(fprm(kA42)) && is_zero(fprm(kA44))) {
    mts(11) = 2;
    mts(3) = 0;
  } else {
    mts(11) = 1;
  }
  return code;
}

void LBASIX(Workspace& w, std::string_view name, View1<BasisElement> buf, View1<int32_t> mts,
            int32_t& ndim, long capacity, int mode, int& ierr) {
  ierr = 0;
  if (mode != 0) {
    // Generate mode: the record must describe a basis.
    const bool legal = mts.size() >= 10 && mts(5) >= 0 && mts(6) >= 0 && mts(7) >= 0 &&
                       mts(8) >= 0 && mts(4) >= mts(10) && mts(3) >= mts(9) && mts(3) >= 0 &&
                       mts(4) >= 0 && mts(1) >= 1 && mts(2) >= 0;
    if (!legal) {
      std::string t = "*** lbasix called with illegal MTS: (";
      for (int s = 1; s <= 8 && s <= mts.size(); ++s) {
        if (s > 1) t += ",";
        t += fmt::I(mts(s), 3);
      }
      t += ") ***";
      report(t);
      ierr = -1;
      return;
    }
    BasisLimits lim;
    lim.lemx = mts(1);
    lim.lomx = mts(2);
    lim.kmx = mts(3);
    lim.mmx = mts(4);
    lim.jmx = mts(5);
    lim.nmx = mts(6);
    lim.imx = mts(7);
    lim.ipnmx = mts(8);
    lim.in2 = w.EPRPRM.in2;
    lim.kdelta = w.EPRPRM.kdelta;
    lim.jdelta = w.EPRPRM.jdelta;
    lim.psi = w.EPRPRM.psi;
    lim.hfdflg = w.FLGCOM1.hfdflg;
    lim.both_k = w.EPRPRM.ireal == -1;
    const long cap = std::clamp<long>(capacity, 0, MXDIM);
    ndim = static_cast<int32_t>(generate_basis(lim, View1<BasisElement>(w.DATA_BASIS.data(), cap)));
    return;
  }

  // Read mode.
  const std::string file = name_root(trim_right(name)) + ".ind";
  if (!file_exists(file)) {
    report("*** file '" + file + "' not found ***");
    ierr = -1;
    return;
  }
  int32_t n = 0;
  IndTrunc t;
  const long room = std::clamp<long>(capacity, 0, buf.size());
  const IndStatus st = read_ind_file(file, View1<BasisElement>(buf.data(), room), n, t);
  if (st == IndStatus::TooLarge) {
    report("*** Insufficient room for basis set '" + file + "' ***");
    ierr = -1;
    return;
  }
  if (st != IndStatus::Ok || mts.size() < 8) {
    report("*** Error reading basis set '" + file + "' ***");
    ierr = -1;
    return;
  }
  ndim = n;
  const int32_t v[8] = {t.lemx, t.lomx, t.mmx, t.kmx, t.jmx, t.nmx, t.imx, t.ipnmx};
  for (int k = 1; k <= 8; ++k) mts(k) = v[k - 1];
  // w.IMTS names the values by slot (slot 3 kmx, slot 4 mmx).
  w.IMTS = Mts{};
  w.IMTS(1) = t.lemx;
  w.IMTS(2) = t.lomx;
  w.IMTS(3) = t.kmx;
  w.IMTS(4) = t.mmx;
  w.IMTS(5) = t.jmx;
  w.IMTS(6) = t.nmx;
  w.IMTS(7) = t.imx;
  w.IMTS(8) = t.ipnmx;
}

void lbasix(Workspace& w, std::string_view name, int length, int new_, BatchBasisParams p,
            long capacity) {
  const long cap = std::clamp<long>(capacity, 0, MXDIM_BATCH);
  const std::string file =
      trim_right(name.substr(0, std::min<size_t>(name.size(), size_t(std::max(length, 0)))));
  if (new_ == 0 && !file.empty() && file_exists(file)) {
    int32_t n = 0;
    IndTrunc t;
    const IndStatus st = read_ind_file(file, w.indexl, cap, n, t);
    if (st == IndStatus::Ok) {
      p.ndim = n;
      p.lemx = t.lemx;
      p.lomx = t.lomx;
      p.mmx = t.mmx;
      p.kmx = t.kmx;
      p.jmx = t.jmx;
      p.nmx = t.nmx;
      p.imx = t.imx;
      p.ipnmx = t.ipnmx;
      return;
    }
    put_line(kTermOut,
             st == IndStatus::TooLarge
                 ? "*** Insufficient room for basis set '" + file + "': basis generated ***"
                 : "*** Error reading basis set '" + file + "': basis generated ***");
  }
  BasisLimits lim = limits_of(p, w.FLGCOM1);
  lim.lkmtrc = p.lkmtrc;
  lim.lkmdff = p.lkmdff;
  const long n = generate_basis(lim, w.indexl, cap);
  p.ndim = static_cast<int32_t>(std::min<long>(n, INT32_MAX));
}

}  // namespace kernel
