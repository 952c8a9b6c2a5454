#include "kernel/zkernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernel/profile.h"
#include "kernel/scmat.h"

namespace kernel {

void ScmatRecord::reserve() { reserve(PROFILE.basis_capacity, PROFILE.matrix_capacity); }

void ScmatRecord::reserve(long mxdim, long mxel) {
  if (zmat_ && mxdim == mxdim_ && mxel == mxel_) return;
  // Not value-initialised: the builders write every position they later read, and untouched
  // pages of the large value array then cost nothing.
  zmat_.reset(new double[mxel]);
  izmat_.reset(new std::int32_t[mxel]);
  zdiag_.reset(new double[2 * mxdim]);
  jzmat_.reset(new std::int32_t[mxdim + 1]);
  kzmat_.reset(new std::int32_t[mxdim + 1]);
  // The product's copy: at most three items for every four parts (beyond that the product
  // reads the parts themselves), and four work regions of mxdim + 2 values (rounded so that
  // the second and fourth region start 16 bytes off a 32-byte boundary, see product_paired).
  const long items = mxel / 4 * 3 + 4;
  const long half = (mxdim + 3) / 2 * 2;
  copy_.capacity = items;
  copy_.val.reset(new double[2 * items]);
  copy_.off.reset(new std::int32_t[items]);
  copy_.count.reset(new std::int32_t[2 * (mxdim / 2 + 1)]);
  copy_.region = 16 * (half + 1);
  copy_.work.reset(new double[4 * copy_.region / 8 + 4]);
  touch();
  mxdim_ = mxdim;
  mxel_ = mxel;
  ndim = 0;
  jzmat_[0] = 1;
  kzmat_[0] = 1;
}

namespace {

// One complex number as a (re, im) pair of doubles, in one SSE2 register where the target
// has one. Both forms do the same IEEE operations in the same order (the scalar one may be
// contracted into fused multiply-adds on targets that have them, x86-64 without FMA does not).
#if defined(__SSE2__)
struct Pair {
  __m128d v;
  static Pair zero() { return {_mm_setzero_pd()}; }
  static Pair load(const double* p) { return {_mm_loadu_pd(p)}; }
  static Pair both(double a) { return {_mm_set1_pd(a)}; }
  void store(double* p) const { _mm_storeu_pd(p, v); }
  // i times the pair: (-im, re).
  Pair times_i() const { return {_mm_xor_pd(_mm_shuffle_pd(v, v, 1), _mm_set_pd(0.0, -0.0))}; }
  friend Pair operator+(Pair a, Pair b) { return {_mm_add_pd(a.v, b.v)}; }
  friend Pair operator*(Pair a, Pair b) { return {_mm_mul_pd(a.v, b.v)}; }
};
#else
struct Pair {
  double re, im;
  static Pair zero() { return {0.0, 0.0}; }
  static Pair load(const double* p) { return {p[0], p[1]}; }
  static Pair both(double a) { return {a, a}; }
  void store(double* p) const { p[0] = re, p[1] = im; }
  Pair times_i() const { return {-im, re}; }
  friend Pair operator+(Pair a, Pair b) { return {a.re + b.re, a.im + b.im}; }
  friend Pair operator*(Pair a, Pair b) { return {a.re * b.re, a.im * b.im}; }
};
#endif

[[gnu::always_inline]] inline void product(const ScmatRecord& m, const cplx* xc, cplx* yc,
                                           int ndim) {
  // Work on (re, im) pairs: x[2i-2], x[2i-1] for element i.
  const double* x = reinterpret_cast<const double*>(xc);
  double* y = reinterpret_cast<double*>(yc);
  const double* zd = m.zdiag_data();
  const double* zm = m.zmat_data();
  const std::int32_t* iz = m.izmat_data();
  const std::int32_t* jz = m.jzmat_data();
  const std::int32_t* kz = m.kzmat_data();
  const long top = m.mxel();  // zmat(top + 1 - k) is zm[top - k]

  for (long i = 0; i < ndim; ++i) {
    const double zr = zd[2 * i], zi = zd[2 * i + 1];
    const double xr = x[2 * i], xi = x[2 * i + 1];
    y[2 * i] = zr * xr - zi * xi;
    y[2 * i + 1] = zi * xr + zr * xi;
  }

  // Each stored part adds its share to y(j) (scatter) and to row i's sum (gather). The sum of
  // a row's imaginary parts runs in four interleaved partial sums, so that consecutive parts
  // do not wait for each other's addition; the scatters of a row go to distinct rows and are
  // independent anyway.
  for (long i = 0; i < ndim; ++i) {
    const Pair xi = Pair::load(x + 2 * i);
    const Pair ixi = xi.times_i();
    // Imaginary-valued elements i*g at (i, j) and (j, i): y(j) += g (i x(i)), and
    // sum += g x(j), multiplied by i at the end.
    const double* g = zm + (jz[i] - 1);
    const std::int32_t* col = iz + (jz[i] - 1);
    const long nim = jz[i + 1] - jz[i];
    Pair s0 = Pair::zero(), s1 = s0, s2 = s0, s3 = s0;
    auto imaginary = [&](Pair& s, long k) {
      const Pair gk = Pair::both(g[k]);
      const long j = static_cast<long>(col[k]) - 1;  // 0-based
      double* yj = y + 2 * j;
      KIVO_BOUNDS(j + 1, 1, ndim);
      (Pair::load(yj) + gk * ixi).store(yj);
      s = s + gk * Pair::load(x + 2 * j);
    };
    long k = 0;
    for (; k + 4 <= nim; k += 4) {
      imaginary(s0, k);
      imaginary(s1, k + 1);
      imaginary(s2, k + 2);
      imaginary(s3, k + 3);
    }
    for (; k < nim; ++k) imaginary(s0, k);
    const Pair sim = (s0 + s1) + (s2 + s3);
    // Real-valued elements h, walking zmat downward from the back.
    Pair sre = Pair::zero();
    for (long q = kz[i]; q < kz[i + 1]; ++q) {
      const Pair h = Pair::both(zm[top - q]);
      const long j = static_cast<long>(iz[top - q]) - 1;
      KIVO_BOUNDS(j + 1, 1, ndim);
      (Pair::load(y + 2 * j) + h * xi).store(y + 2 * j);
      sre = sre + h * Pair::load(x + 2 * j);
    }
    (Pair::load(y + 2 * i) + (sim.times_i() + sre)).store(y + 2 * i);
  }
}

void product_plain(const ScmatRecord& m, const cplx* x, cplx* y, int ndim) {
  product(m, x, y, ndim);
}

// --- The product on the copy. Rows r and r+1 (0-based, r even) go together: an item at
// column c holds u = A(r, c) and w = A(r+1, c+1), so that one pass over the item updates the
// two neighbouring values y(c), y(c+1) and takes x(c), x(c+1) for the two row sums, four
// doubles at once. The Liouville matrices are largely made of such diagonal runs (three parts
// in four pair up in a tilted MOMD orientation, 94000 items for 154000 parts); a part without
// its partner gets a 0 beside it.
//
// Items at even c update y(c), y(c+1) in region A and read x from region X0; items at odd c
// use regions B and X1 instead, which lie 16 bytes off the 32-byte grid of A and X0. So every
// four-double access in a region falls on one fixed grid and either meets an earlier one
// exactly or not at all: a read never waits for a half-overlapping write before it. X0 and
// X1 hold copies of x (and a 0 after it), A starts as the diagonal times x, B as 0, and y is
// A + B at the end. The offset of an item is the same in both pairs of regions.

// Two complex numbers (four doubles), in one 256-bit vector (Wide) or in two 128-bit ones
// (Narrow). The operations below do the same IEEE operations lane by lane in either form, so
// both give the same bits; arguments go by reference, never as 256-bit values, so that the
// forms compile alike for processors with and without AVX.
using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
// Vectors on the 32-byte grid of a work region (read and written through any type).
using V2Grid = double __attribute__((vector_size(16), may_alias));
using V4Grid = double __attribute__((vector_size(32), may_alias));

struct Wide {
  V4 v;
};
struct Narrow {
  V2 lo, hi;
};

#define KIVO_INLINE [[gnu::always_inline]] inline
KIVO_INLINE void zero(Wide& q) { q.v = V4{0, 0, 0, 0}; }
KIVO_INLINE void zero(Narrow& q) { q.lo = q.hi = V2{0, 0}; }
// q := the four doubles at p (on the grid).
KIVO_INLINE void load(Wide& q, const char* p) { q.v = *reinterpret_cast<const V4Grid*>(p); }
KIVO_INLINE void load(Narrow& q, const char* p) {
  q.lo = *reinterpret_cast<const V2Grid*>(p);
  q.hi = *reinterpret_cast<const V2Grid*>(p + 16);
}
// q := (v[0], v[0], v[1], v[1]).
KIVO_INLINE void spread(Wide& q, const double* v) {
  V2 uw;
  std::memcpy(&uw, v, sizeof uw);
  q.v = __builtin_shufflevector(uw, uw, 0, 0, 1, 1);
}
KIVO_INLINE void spread(Narrow& q, const double* v) {
  q.lo = V2{v[0], v[0]};
  q.hi = V2{v[1], v[1]};
}
// q := i q for both complex numbers: (re, im) -> (-im, re).
KIVO_INLINE void times_i(Wide& q) { q.v = __builtin_shufflevector(q.v, -q.v, 5, 0, 7, 2); }
KIVO_INLINE void times_i(Narrow& q) {
  q.lo = __builtin_shufflevector(q.lo, -q.lo, 3, 0);
  q.hi = __builtin_shufflevector(q.hi, -q.hi, 3, 0);
}
// q := q + a.
KIVO_INLINE void add(Wide& q, const Wide& a) { q.v = q.v + a.v; }
KIVO_INLINE void add(Narrow& q, const Narrow& a) {
  q.lo = q.lo + a.lo;
  q.hi = q.hi + a.hi;
}
// q := q + g f.
KIVO_INLINE void add_product(Wide& q, const Wide& g, const Wide& f) { q.v = q.v + g.v * f.v; }
KIVO_INLINE void add_product(Narrow& q, const Narrow& g, const Narrow& f) {
  q.lo = q.lo + g.lo * f.lo;
  q.hi = q.hi + g.hi * f.hi;
}
// The four doubles at p (on the grid) := q.
KIVO_INLINE void store(char* p, const Wide& q) { *reinterpret_cast<V4Grid*>(p) = q.v; }
KIVO_INLINE void store(char* p, const Narrow& q) {
  *reinterpret_cast<V2Grid*>(p) = q.lo;
  *reinterpret_cast<V2Grid*>(p + 16) = q.hi;
}

// Appends the items of one row pair from the parts v[s k], column col[s k] (s = 1 for the
// imaginary parts at the front, -1 for the real ones at the back), row r at a..a_end and row
// r+1 at b..b_end. False when a column lies outside the matrix or the items do not fit.
bool pair_rows(const double* v, const std::int32_t* col, long s, long a, long a_end, long b,
               long b_end, long n, long region, long capacity, double* val, std::int32_t* off,
               long& items) {
  long k = items;
  if (k + (a_end - a) + (b_end - b) > capacity) return false;
  auto put = [&](long c, double u, double w) {
    val[2 * k] = u;
    val[2 * k + 1] = w;
    off[k] = static_cast<std::int32_t>(16 * c + (c & 1) * region);
    ++k;
  };
  // Both rows have parts left: take the smaller item column, and both when they meet. (With
  // branches: the diagonal runs make them predictable enough, and a form without them waits
  // on every load of a column before it can read the next.)
  bool bad = false;
  while (a < a_end && b < b_end) {
    const long ca = static_cast<long>(col[s * a]) - 1, cb = static_cast<long>(col[s * b]) - 2;
    bad |= static_cast<unsigned long>(ca) >= static_cast<unsigned long>(n) ||
           static_cast<unsigned long>(cb) >= static_cast<unsigned long>(n - 1);
    if (ca == cb) {
      put(ca, v[s * a++], v[s * b++]);
    } else if (ca < cb) {
      put(ca, v[s * a++], 0.0);
    } else {
      put(cb, 0.0, v[s * b++]);
    }
  }
  for (; a < a_end; ++a) {
    const long ca = static_cast<long>(col[s * a]) - 1;
    bad |= static_cast<unsigned long>(ca) >= static_cast<unsigned long>(n);
    put(ca, v[s * a], 0.0);
  }
  for (; b < b_end; ++b) {
    const long cb = static_cast<long>(col[s * b]) - 2;
    bad |= static_cast<unsigned long>(cb) >= static_cast<unsigned long>(n - 1);
    put(cb, 0.0, v[s * b]);
  }
  items = k;
  return !bad;
}

// Makes the copy of the first n rows, or marks it plain when the rows pair too poorly (more
// than three items for four parts: each item costs about as much as 1.1 parts of the direct
// product) or a column lies outside the matrix.
void make_copy(const ScmatRecord& m, long n, ScmatRecord::ProductCopy& c) {
  c.built_for = n;
  c.plain = true;
  // Offsets are 32-bit: 16 c plus a region stay below 2^31 for any dimension up to 6e7.
  if (!c.val || n > m.mxdim() || 2 * c.region > 2147483647L) return;
  const double* zm = m.zmat_data();
  const std::int32_t* iz = m.izmat_data();
  const std::int32_t* jz = m.jzmat_data();
  const std::int32_t* kz = m.kzmat_data();
  const long top = m.mxel();
  const long parts = (jz[n] - 1) + (kz[n] - 1);
  const long capacity = std::min(c.capacity, parts / 4 * 3 + 4);
  long items = 0;
  for (long r = 0, t = 0; r < n; r += 2, ++t) {
    const bool two = r + 1 < n;
    const long before = items;
    if (!pair_rows(zm, iz, 1, jz[r] - 1, jz[r + 1] - 1, two ? jz[r + 1] - 1 : 0,
                   two ? jz[r + 2] - 1 : 0, n, c.region, capacity, c.val.get(), c.off.get(), items))
      return;
    c.count[2 * t] = static_cast<std::int32_t>(items - before);
    if (!pair_rows(zm + top, iz + top, -1, kz[r], kz[r + 1], two ? kz[r + 1] : 0,
                   two ? kz[r + 2] : 0, n, c.region, capacity, c.val.get(), c.off.get(), items))
      return;
    c.count[2 * t + 1] = static_cast<std::int32_t>(items - before) - c.count[2 * t];
  }
  c.plain = false;
}

template <class Q>
KIVO_INLINE void product_paired(const ScmatRecord& m, const cplx* xc, cplx* yc, long n) {
  const ScmatRecord::ProductCopy& c = m.product_copy();
  const double* x = reinterpret_cast<const double*>(xc);
  double* y = reinterpret_cast<double*>(yc);
  const double* zd = m.zdiag_data();
  const long region = c.region;
  char* base = reinterpret_cast<char*>(c.work.get());
  base += (32 - reinterpret_cast<std::uintptr_t>(base) % 32) % 32;
  double* x0 = reinterpret_cast<double*>(base);
  double* x1 = reinterpret_cast<double*>(base + region);
  double* a = reinterpret_cast<double*>(base + 2 * region);
  double* b = reinterpret_cast<double*>(base + 3 * region);
  for (long i = 0; i < 2 * n; i += 2) {
    const double zr = zd[i], zi = zd[i + 1];
    const double xr = x[i], xi = x[i + 1];
    x0[i] = x1[i] = xr;
    x0[i + 1] = x1[i + 1] = xi;
    a[i] = zr * xr - zi * xi;
    a[i + 1] = zi * xr + zr * xi;
    b[i] = b[i + 1] = 0.0;
  }
  x0[2 * n] = x0[2 * n + 1] = x1[2 * n] = x1[2 * n + 1] = 0.0;
  a[2 * n] = a[2 * n + 1] = b[2 * n] = b[2 * n + 1] = 0.0;

  const char* xg = base;         // x(c) of item offset o at xg + o
  char* yg = base + 2 * region;  // y(c) of item offset o at yg + o
  const double* v = c.val.get();
  const std::int32_t* o = c.off.get();
  const std::int32_t* count = c.count.get();
  // y(c), y(c+1) += (u, u, w, w) f; sum += (u, u, w, w) (x(c), x(c+1)).
  auto item = [&](Q & sum, const Q& f) __attribute__((always_inline)) {
    Q g, t;
    spread(g, v);
    const long at = *o;  // read once: the write to y may alias anything
    load(t, yg + at);
    add_product(t, g, f);
    store(yg + at, t);
    load(t, xg + at);
    add_product(sum, g, t);
    v += 2;
    ++o;
  };
  for (long r = 0; r < n; r += 2, count += 2) {
    Q xr, ixr;  // x(r), x(r+1) and i times them
    load(xr, reinterpret_cast<const char*>(x0 + 2 * r));
    ixr = xr;
    times_i(ixr);
    // Imaginary parts i g: y(c) += g (i x(r)), sum += g x(c), times i at the end; four partial
    // sums so that consecutive items do not wait for each other's addition.
    Q s0, s1, s2, s3;
    zero(s0), zero(s1), zero(s2), zero(s3);
    const long nim = count[0];
    long k = 0;
    for (; k + 4 <= nim; k += 4) {
      item(s0, ixr);
      item(s1, ixr);
      item(s2, ixr);
      item(s3, ixr);
    }
    for (; k < nim; ++k) item(s0, ixr);
    // Real parts h: y(c) += h x(r), sum += h x(c).
    Q sre;
    zero(sre);
    for (long q = 0; q < count[1]; ++q) item(sre, xr);
    // y(r), y(r+1) += i ((s0 + s1) + (s2 + s3)) + sre.
    add(s0, s1);
    add(s2, s3);
    add(s0, s2);
    times_i(s0);
    add(s0, sre);
    Q yr;
    load(yr, reinterpret_cast<const char*>(a + 2 * r));
    add(yr, s0);
    store(reinterpret_cast<char*>(a + 2 * r), yr);
  }
  for (long i = 0; i < 2 * n; ++i) y[i] = a[i] + b[i];
}

#undef KIVO_INLINE

void product_paired_plain(const ScmatRecord& m, const cplx* x, cplx* y, long n) {
  product_paired<Narrow>(m, x, y, n);
}

// Where the processor has AVX, the products run in its encoding: the direct one with three
// operands, which saves the register copies of the two-operand one, the paired one four doubles
// to a register instead of two. The operations, lane by lane, and so the results are the same
// (no fused multiply-add is enabled). Chosen once, by an ordinary test of the processor rather
// than a loader-resolved symbol, so that sanitizer builds run it too.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__SSE2__) && !defined(__AVX__)
[[gnu::target("avx")]] void product_avx(const ScmatRecord& m, const cplx* x, cplx* y, int ndim) {
  product(m, x, y, ndim);
}
[[gnu::target("avx")]] void product_paired_avx(const ScmatRecord& m, const cplx* x, cplx* y,
                                               long n) {
  product_paired<Wide>(m, x, y, n);
}
bool use_avx() {
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return avx;
}
#else
void product_avx(const ScmatRecord& m, const cplx* x, cplx* y, int ndim) { product(m, x, y, ndim); }
void product_paired_avx(const ScmatRecord& m, const cplx* x, cplx* y, long n) {
  product_paired<Narrow>(m, x, y, n);
}
bool use_avx() { return false; }
#endif

}  // namespace

void SCMVM(const ScmatRecord& m, const cplx* x, cplx* y, int ndim) {
  if (!detail::scmvm_paired(m, x, y, ndim, true)) detail::scmvm_direct(m, x, y, ndim);
}

namespace detail {

bool scmvm_paired(const ScmatRecord& m, const cplx* x, cplx* y, int ndim, bool wide) {
  if (ndim <= 0) return true;
  KIVO_BOUNDS(ndim, 1, m.mxdim());
  ScmatRecord::ProductCopy& c = m.product_copy();
  if (c.built_for != ndim) make_copy(m, ndim, c);
  if (c.plain) return false;
  if (wide && use_avx()) {
    product_paired_avx(m, x, y, ndim);
  } else {
    product_paired_plain(m, x, y, ndim);
  }
  return true;
}

void scmvm_direct(const ScmatRecord& m, const cplx* x, cplx* y, int ndim) {
  if (ndim <= 0) return;
  KIVO_BOUNDS(ndim, 1, m.mxdim());
  if (use_avx()) {
    product_avx(m, x, y, ndim);
  } else {
    product_plain(m, x, y, ndim);
  }
}

}  // namespace detail

cplx ZDOTU(const cplx* xc, const cplx* yc, int ndim) {
  if (ndim <= 0) return cplx(0, 0);
  const double* x = reinterpret_cast<const double*>(xc);
  const double* y = reinterpret_cast<const double*>(yc);
  double accr = 0, acci = 0, accx = 0, accy = 0;
  for (long i = 0; i < ndim; ++i) {
    const double xr = x[2 * i], xi = x[2 * i + 1];
    const double yr = y[2 * i], yi = y[2 * i + 1];
    accr += xr * yr - xi * yi;
    acci += xr * yi + xi * yr;
    accx += xr * xr + xi * xi;
    accy += yr * yr + yi * yi;
  }
  // A part at the level of rounding noise relative to the operands is exactly zero: the
  // Krylov methods divide by these products, and a spurious imaginary residue would spread
  // through a problem that is real.
  const double scale = std::sqrt(accx * accy);
  if (scale > 0) {
    if (std::fabs(accr) / scale < 3e-15) accr = 0;
    if (std::fabs(acci) / scale < 3e-15) acci = 0;
  }
  return cplx(accr, acci);
}

void ZAXPY(const cplx* xc, cplx* yc, cplx scale, int ndim) {
  const double* x = reinterpret_cast<const double*>(xc);
  double* y = reinterpret_cast<double*>(yc);
  const double sr = scale.real(), si = scale.imag();
  for (long i = 0; i < ndim; ++i) {
    const double vr = x[2 * i], vi = x[2 * i + 1];
    y[2 * i] += sr * vr - si * vi;
    y[2 * i + 1] += si * vr + sr * vi;
  }
}

void ZAYPX(const cplx* xc, cplx* yc, cplx scale, int ndim) {
  const double* x = reinterpret_cast<const double*>(xc);
  double* y = reinterpret_cast<double*>(yc);
  const double sr = scale.real(), si = scale.imag();
  for (long i = 0; i < ndim; ++i) {
    const double vr = y[2 * i], vi = y[2 * i + 1];
    y[2 * i] = x[2 * i] + (sr * vr - si * vi);
    y[2 * i + 1] = x[2 * i + 1] + (si * vr + sr * vi);
  }
}

}  // namespace kernel
