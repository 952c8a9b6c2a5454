/*
 * Reads and writes a basis index file through two templates that hold the format, while the public
 * overloads supply only the element access and the capacity. Reading checks the counts and record
 * lengths before it stores anything, then checks each element just before storing it. Both
 * directions move record 2 in chunks through a fixed stack buffer, so memory use does not grow
 * with the basis.
 */
#include "kernel/indfile.h"

#include <algorithm>
#include <cstdlib>

#include "kernel/recfile.h"

namespace kernel {

namespace {

constexpr uint32_t kRec1Bytes = 36;
constexpr uint32_t kElemBytes = 44;
constexpr long kElemsPerChunk = 256;

// The parity of l1 selects its limit: l1 = 4 is held against lemx, l1 = 5 against lomx.
bool plausible(const BasisElement& e, const IndTrunc& t) {
  const int lmax = (e.l1 % 2 == 0) ? t.lemx : t.lomx;
  if (e.l1 < 0 || e.l1 > lmax) return false;
  if (e.m1 < 0 || e.m1 > e.l1 || e.m1 > t.mmx) return false;
  if (e.k1 < 0 || e.k1 > e.l1 || e.k1 > t.kmx) return false;
  if (e.j1 < 0 || e.j1 > t.jmx) return false;
  if (std::labs(long{e.n1}) > e.j1) return false;
  if (e.i1 < 0 || e.i1 > e.j1 || e.i1 > t.imx) return false;
  if (e.im1 != 1 && e.im1 != -1) return false;
  // ps1 = 0 admits qs1 from -1 to 1, while ps1 = 1 or -1 forces qs1 = 0. The range test comes
  // first, so the abs that follows sees only small values.
  if (e.ps1 < -1 || e.ps1 > 1 || std::labs(long{e.qs1}) > 1 - std::abs(e.ps1)) return false;
  // Nuclear labels: |pI| + |qI| is at most in2; no nucleus has 2I above 40.
  if (std::labs(long{e.pi1}) + std::labs(long{e.qi1}) > 40) return false;
  return true;
}

// Reads the file; `store(i, e)` receives element i (1-based) once record 2 has been accepted.
template <class Store>
IndStatus read_ind(const std::string& path, long capacity, int32_t& ndim_out, IndTrunc& trunc_out,
                   Store store) {
  RecordReader in;
  if (in.open(path) != 0) return IndStatus::OpenFailed;

  uint32_t len = 0;
  if (in.begin(len) != RecStatus::Ok || len != kRec1Bytes) return IndStatus::ReadError;
  int32_t v[9];
  if (in.read_i32s(v, 9) != RecStatus::Ok || in.end() != RecStatus::Ok) {
    return IndStatus::ReadError;
  }
  const int32_t ndim = v[0];
  const IndTrunc t{v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
  if (ndim < 1) return IndStatus::ReadError;
  if (ndim > capacity) return IndStatus::TooLarge;

  // Computed in 64 bits, since 44 * ndim passes the 32-bit range near 97.6 million elements and a
  // wrapped product could match a wrong length.
  const uint64_t want = uint64_t(kElemBytes) * uint64_t(ndim);
  if (in.begin(len) != RecStatus::Ok || uint64_t(len) != want) return IndStatus::ReadError;
  int32_t buf[11 * kElemsPerChunk];
  for (long first = 1; first <= ndim; first += kElemsPerChunk) {
    // The last chunk may be short: ndim = 600 gives chunks of 256, 256 and 88.
    const long k = std::min<long>(kElemsPerChunk, ndim - first + 1);
    if (in.read_i32s(buf, size_t(11 * k)) != RecStatus::Ok) return IndStatus::ReadError;
    for (long j = 0; j < k; ++j) {
      const int32_t* p = buf + 11 * j;
      const BasisElement e{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10]};
      if (!plausible(e, t)) return IndStatus::ReadError;
      store(first + j, e);
    }
  }
  if (in.end() != RecStatus::Ok) return IndStatus::ReadError;
  // Set only after record 2 has closed properly. A failure partway leaves these two unchanged,
  // though store may already have received earlier elements.
  ndim_out = ndim;
  trunc_out = t;
  return IndStatus::Ok;
}

// 0 or the system error number of the failure.
template <class Get>
int write_ind(const std::string& path, int32_t ndim, const IndTrunc& t, Get get) {
  if (ndim < 0) return EINVAL;
  RecordWriter out;
  if (const int e = out.open(path); e != 0) return e;
  const int32_t r1[9] = {ndim, t.lemx, t.lomx, t.mmx, t.kmx, t.jmx, t.nmx, t.imx, t.ipnmx};
  bool ok = out.begin(kRec1Bytes) == RecStatus::Ok && out.write_i32s(r1, 9) == RecStatus::Ok &&
            out.end() == RecStatus::Ok;
  ok = ok && out.begin(uint32_t(kElemBytes * uint64_t(ndim))) == RecStatus::Ok;
  int32_t buf[11 * kElemsPerChunk];
  for (long first = 1; ok && first <= ndim; first += kElemsPerChunk) {
    const long k = std::min<long>(kElemsPerChunk, ndim - first + 1);
    for (long j = 0; j < k; ++j) {
      const BasisElement e = get(first + j);
      int32_t* p = buf + 11 * j;
      // Must mirror the positional initialisation in read_ind; note that im1 sits between pi1 and
      // qi1.
      p[0] = e.l1, p[1] = e.m1, p[2] = e.k1, p[3] = e.j1, p[4] = e.n1, p[5] = e.i1;
      p[6] = e.pi1, p[7] = e.im1, p[8] = e.qi1, p[9] = e.ps1, p[10] = e.qs1;
    }
    ok = out.write_i32s(buf, size_t(11 * k)) == RecStatus::Ok;
  }
  ok = ok && out.end() == RecStatus::Ok;
  // ok only stops further writing after a failure; the result comes from close and error.
  return out.close() ? 0 : out.error();
}

// err is also set on success, to 0.
bool report(int e, int* err) {
  if (err) *err = e;
  return e == 0;
}

}  // namespace

IndStatus read_ind_file(const std::string& path, View1<BasisElement> out, int32_t& ndim,
                        IndTrunc& trunc) {
  return read_ind(path, out.size(), ndim, trunc,
                  [&](long i, const BasisElement& e) { out(i) = e; });
}

IndStatus read_ind_file(const std::string& path, Indexl& out, long capacity, int32_t& ndim,
                        IndTrunc& trunc) {
  // A negative capacity becomes 0, so every file with a valid count is then refused as TooLarge.
  capacity = std::clamp<long>(capacity, 0, MXDIM_BATCH);
  return read_ind(path, capacity, ndim, trunc,
                  [&](long i, const BasisElement& e) { out.set(i, e); });
}

bool write_ind_file(const std::string& path, View1<const BasisElement> elems, const IndTrunc& trunc,
                    int* err) {
  return report(write_ind(path, int32_t(elems.size()), trunc, [&](long i) { return elems(i); }),
                err);
}

bool write_ind_file(const std::string& path, const Indexl& elems, int32_t ndim,
                    const IndTrunc& trunc, int* err) {
  // Checked before the file is opened and before get could index past the batch arrays; a negative
  // count is left to write_ind.
  if (ndim > MXDIM_BATCH) return report(EINVAL, err);
  return report(write_ind(path, ndim, trunc, [&](long i) { return elems.get(i); }), err);
}

}  // namespace kernel
