// Timings of the Krylov kernels and of the CG tridiagonalization. The synthetic cases use a
// banded complex-symmetric matrix with the sparsity of a typical SLE matrix (a few tens of
// stored parts per row, both real and imaginary).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kernel/cgdata.h"
#include "kernel/cscg.h"
#include "kernel/scmat.h"
#include "kernel/tridag.h"
#include "kernel/zkernels.h"

namespace kernel {
namespace {

// Fills SCMAT with an n x n matrix of bandwidth `band`, every pair inside the band holding an
// imaginary part and every third pair also a real part.
void banded_matrix(int n, int band) {
  ScmatRecord& m = SCMAT;
  m.reserve();
  long front = 0, back = 0;
  for (int i = 1; i <= n; ++i) {
    m.jzmat(i) = static_cast<int>(front + 1);
    m.kzmat(i) = static_cast<int>(back + 1);
    m.zdiag(1, i) = 1.0 + 0.01 * (i % 17);
    m.zdiag(2, i) = 30.0 * std::sin(0.37 * i);
    for (int j = i + 1; j <= std::min(n, i + band); ++j) {
      m.zmat(++front) = 2.0 * std::cos(0.11 * i + j);
      m.izmat(front) = j;
      if ((i + j) % 3 == 0) {
        ++back;
        m.zmat(m.mxel() + 1 - back) = 0.05 * std::sin(0.7 * j);
        m.izmat(m.mxel() + 1 - back) = j;
      }
    }
  }
  m.jzmat(n + 1) = static_cast<int>(front + 1);
  m.kzmat(n + 1) = static_cast<int>(back + 1);
  m.ndim = n;
}

void BM_SCMVM(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  banded_matrix(n, 30);
  std::vector<cplx> x(n, cplx(1, 0.5)), y(n);
  for (auto _ : state) {
    SCMVM(x.data(), y.data(), n);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["stored"] = static_cast<double>(SCMAT.jzmat(n + 1) - 1 + SCMAT.kzmat(n + 1) - 1);
}
BENCHMARK(BM_SCMVM)->Arg(2000)->Arg(20000);

void BM_ZDOTU(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<cplx> x(n, cplx(1, 0.5)), y(n, cplx(-0.3, 2));
  for (auto _ : state) benchmark::DoNotOptimize(ZDOTU(x.data(), y.data(), n));
}
BENCHMARK(BM_ZDOTU)->Arg(20000);

// A full tridiagonalization of the kind a fit repeats for every evaluation: 300 steps.
void BM_CSCG(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  banded_matrix(n, 30);
  std::vector<cplx> v(n, 0.0);
  for (int i = 0; i < n; ++i) v[i] = std::exp(-0.001 * i);
  double s = 0;
  for (const auto& e : v) s += std::norm(e);
  for (auto& e : v) e /= std::sqrt(s);
  int ndone = 0;
  double error = 0;
  std::span<cplx> alpha(TRIDAG.alpha.data(), 300), beta(TRIDAG.beta.data(), 300);
  for (auto _ : state) {
    CSCG(v, n, 300, 0.0, cplx(0, 0), std::span<cplx>(TRIDAG.y.data(), n), alpha, beta, ndone,
         error);
    benchmark::DoNotOptimize(alpha.data());
  }
  state.counters["steps"] = std::abs(ndone);
}
BENCHMARK(BM_CSCG)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kernel
