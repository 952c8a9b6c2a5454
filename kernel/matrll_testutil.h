// Test helpers for the Liouville matrix: site set-ups run through the consistency check and
// the basis generation, the stored matrix expanded to a dense one, and a dense symmetric
// eigenvalue solver.
#pragma once
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/basis.h"
#include "kernel/eprprm.h"
#include "kernel/lcheck.h"
#include "kernel/scmat.h"
#include "kernel/tensor.h"
#include "kernel/workspace_testutil.h"

namespace kernel::sletest {

using cplx = std::complex<double>;

// A nitroxide (g and A in Cartesian form, gauss), isotropic diffusion of 10^8 /s, no potential.
inline EprPrm nitroxide() {
  EprPrm p;
  p.b0 = 3400;
  p.nfield = 256;
  p.range = 100;
  p.gxx = 2.0089, p.gyy = 2.0061, p.gzz = 2.0027, p.igform = kCartesian;
  p.axx = 6, p.ayy = 6, p.azz = 36, p.iaform = kCartesian;
  p.wxx = p.wyy = p.wzz = 0, p.iwform = kCartesian;
  p.in2 = 2;
  p.rx = p.ry = p.rz = 8, p.irform = kCartesian;
  p.dx = p.dy = p.dz = 8, p.idform = kCartesian;
  p.lemx = 6, p.lomx = 5, p.kmx = 4, p.mmx = 4, p.ipnmx = 2;
  p.nstep = 300, p.cgtol = 1e-8, p.shiftr = 0.1;
  return p;
}

// Installs p in the workspace's EPRPRM, checks it and generates its full basis. Returns the check's
// code.
inline int prepare(const EprPrm& p, Workspace& w = TWS()) {
  w.EPRPRM = p;
  w.FLGCOM1.hfdflg = false;
  const int code = LCHECK(w);
  LBASIS(w);
  return code;
}

// Dense n x n copy (0-based, row-major) of the matrix held in the workspace's SCMAT, both
// triangles.
struct Dense {
  int n = 0;
  std::vector<cplx> a;
  explicit Dense(int n_) : n(n_), a(static_cast<size_t>(n_) * n_) {}
  cplx& operator()(int i, int j) { return a[static_cast<size_t>(i) * n + j]; }
  cplx operator()(int i, int j) const { return a[static_cast<size_t>(i) * n + j]; }
};

inline Dense dense_from_scmat(Workspace& w = TWS()) {
  const ScmatRecord& m = w.SCMAT;
  Dense d(m.ndim);
  for (int i = 1; i <= m.ndim; ++i) {
    d(i - 1, i - 1) = cplx(m.zdiag(1, i), m.zdiag(2, i));
    for (int k = m.jzmat(i); k < m.jzmat(i + 1); ++k) {
      const int j = m.izmat(k);
      d(i - 1, j - 1) += cplx(0, m.zmat(k));
    }
    for (int k = m.kzmat(i); k < m.kzmat(i + 1); ++k) {
      const long pos = m.mxel() + 1 - k;
      const int j = m.izmat(pos);
      d(i - 1, j - 1) += m.zmat(pos);
    }
  }
  for (int i = 0; i < d.n; ++i)
    for (int j = i + 1; j < d.n; ++j) d(j, i) = d(i, j);
  return d;
}

// FNV-1a hash of the whole stored matrix of the workspace's SCMAT: the dimension, the
// diagonal, both row-start arrays, and the columns and bits of every stored part. Two builds
// with the same hash stored the same matrix in the same order.
inline uint64_t stored_hash(const Workspace& w = TWS()) {
  const ScmatRecord& m = w.SCMAT;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](const void* p, size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (size_t k = 0; k < n; ++k) h = (h ^ c[k]) * 1099511628211ull;
  };
  auto mix_int = [&](int64_t v) { mix(&v, sizeof v); };
  auto mix_double = [&](double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    mix(&u, sizeof u);
  };
  mix_int(m.ndim);
  for (int i = 1; i <= m.ndim; ++i) mix_double(m.zdiag(1, i)), mix_double(m.zdiag(2, i));
  for (int i = 1; i <= m.ndim + 1; ++i) mix_int(m.jzmat(i)), mix_int(m.kzmat(i));
  for (long k = 1; k < m.jzmat(m.ndim + 1); ++k) mix_int(m.izmat(k)), mix_double(m.zmat(k));
  for (long k = 1; k < m.kzmat(m.ndim + 1); ++k)
    mix_int(m.izmat(m.mxel() + 1 - k)), mix_double(m.zmat(m.mxel() + 1 - k));
  return h;
}

// Smallest eigenvalue of a real symmetric positive semi-definite matrix by inverse
// iteration (LU with partial pivoting of a itself), as the Rayleigh quotient of the iterate;
// the unit eigenvector goes to *vec when given.
inline double smallest_eigenvalue(std::vector<double> a, int n,
                                  std::vector<double>* vec = nullptr) {
  auto at = [&](int i, int j) -> double& { return a[static_cast<size_t>(i) * n + j]; };
  const std::vector<double> orig = a;
  std::vector<int> piv(n);
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::abs(at(r, c)) > std::abs(at(p, c))) p = r;
    piv[c] = p;
    if (p != c)
      for (int j = 0; j < n; ++j) std::swap(at(c, j), at(p, j));
    if (at(c, c) == 0) at(c, c) = 1e-300;
    for (int r = c + 1; r < n; ++r) {
      const double f = at(r, c) / at(c, c);
      at(r, c) = f;
      for (int j = c + 1; j < n; ++j) at(r, j) -= f * at(c, j);
    }
  }
  std::vector<double> x(n, 1.0), y(n);
  for (int it = 0; it < 6; ++it) {
    y = x;
    for (int c = 0; c < n; ++c) {
      std::swap(y[c], y[piv[c]]);
      for (int r = c + 1; r < n; ++r) y[r] -= at(r, c) * y[c];
    }
    for (int r = n - 1; r >= 0; --r) {
      for (int j = r + 1; j < n; ++j) y[r] -= at(r, j) * y[j];
      y[r] /= at(r, r);
    }
    double norm = 0;
    for (double v : y) norm += v * v;
    norm = std::sqrt(norm);
    for (int i = 0; i < n; ++i) x[i] = y[i] / norm;
  }
  double q = 0;
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += orig[static_cast<size_t>(i) * n + j] * x[j];
    q += x[i] * s;
  }
  if (vec) *vec = x;
  return q;
}

}  // namespace kernel::sletest
