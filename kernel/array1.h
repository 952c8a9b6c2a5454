// 1-based arrays for transcribing the formulas: a(i) reads as written in the equations, and an
// index outside 1..N (or lo..hi) fails loudly in debug and sanitizer builds.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace kernel {

#if defined(KIVO_CHECK_BOUNDS)
[[noreturn]] inline void array1_out_of_bounds(long i, long lo, long hi) {
  std::fprintf(stderr, "1-based array index %ld outside %ld..%ld\n", i, lo, hi);
  std::abort();
}
#define KIVO_BOUNDS(i, lo, hi)                                                     \
  do {                                                                             \
    if ((i) < (lo) || (i) > (hi)) ::kernel::array1_out_of_bounds((i), (lo), (hi)); \
  } while (0)
#else
#define KIVO_BOUNDS(i, lo, hi) ((void)0)
#endif

// Fixed-capacity array with index range Lo..Lo+N-1 (default 1..N). Used for record fields.
template <class T, long N, long Lo = 1>
struct Array1 {
  T v[N]{};
  T& operator()(long i) {
    KIVO_BOUNDS(i, Lo, Lo + N - 1);
    return v[i - Lo];
  }
  const T& operator()(long i) const {
    KIVO_BOUNDS(i, Lo, Lo + N - 1);
    return v[i - Lo];
  }
  T* data() { return v; }
  const T* data() const { return v; }
  static constexpr long size() { return N; }
  static constexpr long lo() { return Lo; }
  static constexpr long hi() { return Lo + N - 1; }
};

// Fixed-capacity two-dimensional array, 1-based, stored column by column (first index fastest)
// so that whole columns are contiguous as in the file layouts.
template <class T, long N1, long N2>
struct Array2 {
  T v[N1 * N2]{};
  T& operator()(long i, long j) {
    KIVO_BOUNDS(i, 1, N1);
    KIVO_BOUNDS(j, 1, N2);
    return v[(i - 1) + N1 * (j - 1)];
  }
  const T& operator()(long i, long j) const {
    KIVO_BOUNDS(i, 1, N1);
    KIVO_BOUNDS(j, 1, N2);
    return v[(i - 1) + N1 * (j - 1)];
  }
  T* column(long j) {
    KIVO_BOUNDS(j, 1, N2);
    return v + N1 * (j - 1);
  }
  T* data() { return v; }
  const T* data() const { return v; }
};

// Non-owning 1-based view of n elements at p (a(1) is p[0]).
template <class T>
class View1 {
 public:
  View1() = default;
  View1(T* p, long n) : p_(p), n_(n) {}
  T& operator()(long i) const {
    KIVO_BOUNDS(i, 1, n_);
    return p_[i - 1];
  }
  long size() const { return n_; }
  T* data() const { return p_; }
  // Elements first..first+n-1 as a new view.
  View1 sub(long first, long n) const {
    if (n > 0) {
      KIVO_BOUNDS(first, 1, n_);
      KIVO_BOUNDS(first + n - 1, 1, n_);
    }
    return View1(p_ + (first - 1), n);
  }

 private:
  T* p_ = nullptr;
  long n_ = 0;
};

}  // namespace kernel
