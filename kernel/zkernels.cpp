#include "kernel/zkernels.h"

#include <cmath>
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

// Where the processor has AVX, the product also runs in its three-operand encoding, which saves
// the register copies of the two-operand one: the operations, and so the results, are the same
// (no fused multiply-add is enabled). Chosen once, by an ordinary test of the processor rather
// than a loader-resolved symbol, so that sanitizer builds run it too.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__SSE2__) && !defined(__AVX__)
[[gnu::target("avx")]] void product_avx(const ScmatRecord& m, const cplx* x, cplx* y, int ndim) {
  product(m, x, y, ndim);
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
bool use_avx() { return false; }
#endif

}  // namespace

void SCMVM(const ScmatRecord& m, const cplx* x, cplx* y, int ndim) {
  if (ndim <= 0) return;
  KIVO_BOUNDS(ndim, 1, m.mxdim());
  if (use_avx()) {
    product_avx(m, x, y, ndim);
  } else {
    product_plain(m, x, y, ndim);
  }
}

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
