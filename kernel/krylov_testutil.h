// Test helpers for the Krylov code: small dense complex-symmetric matrices, stored into the
// workspace's SCMAT in the sparse layout, a dense direct solver and a dense matrix-vector product.
#pragma once
#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "kernel/scmat.h"
#include "kernel/workspace_testutil.h"
#include "kernel/zkernels.h"

namespace kernel::testutil {

// Dense n x n matrix, row-major, 0-based.
struct Dense {
  int n = 0;
  std::vector<cplx> a;
  explicit Dense(int n_) : n(n_), a(static_cast<size_t>(n_) * n_) {}
  cplx& operator()(int i, int j) { return a[static_cast<size_t>(i) * n + j]; }
  cplx operator()(int i, int j) const { return a[static_cast<size_t>(i) * n + j]; }
};

// Stores the upper triangle of A into the workspace's SCMAT as the matrix builders do: imaginary
// parts from the front, real parts from the back, parts of magnitude <= 3e-15 left out.
inline void store(const Dense& A, Workspace& w = TWS()) {
  ScmatRecord& m = w.SCMAT;
  m.reserve();
  long front = 0, back = 0;
  for (int i = 1; i <= A.n; ++i) {
    m.jzmat(i) = static_cast<int>(front + 1);
    m.kzmat(i) = static_cast<int>(back + 1);
    m.zdiag(1, i) = A(i - 1, i - 1).real();
    m.zdiag(2, i) = A(i - 1, i - 1).imag();
    for (int j = i + 1; j <= A.n; ++j) {
      const cplx v = A(i - 1, j - 1);
      if (std::fabs(v.imag()) > 3e-15) {
        ++front;
        m.zmat(front) = v.imag();
        m.izmat(front) = j;
      }
      if (std::fabs(v.real()) > 3e-15) {
        ++back;
        m.zmat(m.mxel() + 1 - back) = v.real();
        m.izmat(m.mxel() + 1 - back) = j;
      }
    }
  }
  m.jzmat(A.n + 1) = static_cast<int>(front + 1);
  m.kzmat(A.n + 1) = static_cast<int>(back + 1);
  m.ndim = A.n;
}

// Dense copy of the matrix held in the workspace's SCMAT (both triangles), read from the stored
// layout. The matrix in the workspace's SCMAT as a dense matrix, column by column through the
// product kernel SCMVM (so that it shows what the Krylov solvers see, whatever the storage).
inline Dense dense_by_products(int n, Workspace& w = TWS()) {
  Dense a(n);
  std::vector<cplx> e(n), y(n);
  for (int j = 0; j < n; ++j) {
    std::fill(e.begin(), e.end(), cplx(0, 0));
    e[j] = 1.0;
    SCMVM(w.SCMAT, e.data(), y.data(), n);
    for (int i = 0; i < n; ++i) a(i, j) = y[i];
  }
  return a;
}

inline Dense from_scmat(int n, Workspace& w = TWS()) {
  const ScmatRecord& m = w.SCMAT;
  Dense d(n);
  for (int i = 1; i <= n; ++i) {
    d(i - 1, i - 1) = cplx(m.zdiag(1, i), m.zdiag(2, i));
    for (int k = m.jzmat(i); k < m.jzmat(i + 1); ++k)
      d(i - 1, m.izmat(k) - 1) += cplx(0, m.zmat(k));
    for (int k = m.kzmat(i); k < m.kzmat(i + 1); ++k) {
      const long pos = m.mxel() + 1 - k;
      d(i - 1, m.izmat(pos) - 1) += m.zmat(pos);
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) d(j, i) = d(i, j);
  return d;
}

inline std::vector<cplx> matvec(const Dense& A, const std::vector<cplx>& x) {
  std::vector<cplx> y(A.n);
  for (int i = 0; i < A.n; ++i) {
    cplx s = 0;
    for (int j = 0; j < A.n; ++j) s += A(i, j) * x[j];
    y[i] = s;
  }
  return y;
}

// Solves (A + z I) x = v by Gaussian elimination with partial pivoting.
inline std::vector<cplx> solve_shifted(const Dense& A, cplx z, const std::vector<cplx>& v) {
  const int n = A.n;
  Dense M = A;
  std::vector<cplx> x = v;
  for (int i = 0; i < n; ++i) M(i, i) += z;
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int r = c + 1; r < n; ++r)
      if (std::abs(M(r, c)) > std::abs(M(piv, c))) piv = r;
    if (piv != c) {
      for (int j = 0; j < n; ++j) std::swap(M(c, j), M(piv, j));
      std::swap(x[c], x[piv]);
    }
    for (int r = c + 1; r < n; ++r) {
      const cplx f = M(r, c) / M(c, c);
      for (int j = c; j < n; ++j) M(r, j) -= f * M(c, j);
      x[r] -= f * x[c];
    }
  }
  for (int r = n - 1; r >= 0; --r) {
    cplx s = x[r];
    for (int j = r + 1; j < n; ++j) s -= M(r, j) * x[j];
    x[r] = s / M(r, r);
  }
  return x;
}

// A matrix shaped like a stochastic Liouville matrix, Gamma - i Lambda: Gamma real symmetric
// with a dominant positive diagonal (relaxation), Lambda real symmetric (spin Hamiltonian
// transitions, gauss), about `fill` of the off-diagonal pairs nonzero.
inline Dense sle_like(int n, unsigned seed, double fill = 0.5) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1), pos(0.3, 3), lam(-30, 30), keep(0, 1);
  Dense A(n);
  for (int i = 0; i < n; ++i) A(i, i) = cplx(pos(gen) + 1.0, -lam(gen));
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (keep(gen) > fill) continue;
      const double re = keep(gen) < 0.3 ? 0.0 : 0.3 * u(gen);
      const double im = keep(gen) < 0.3 ? 0.0 : -5 * u(gen);
      A(i, j) = A(j, i) = cplx(re, im);
    }
  }
  return A;
}

inline std::vector<cplx> real_unit_vector(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.1, 1);
  std::vector<cplx> v(n);
  double s = 0;
  for (auto& e : v) {
    e = u(gen);
    s += std::norm(e);
  }
  for (auto& e : v) e /= std::sqrt(s);
  return v;
}

}  // namespace kernel::testutil
