/*
 * Times a forward and inverse FOUR1 pair and an in-place GCONVL with Google Benchmark, where each
 * iteration works on the output of the one before.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kernel/fourier.h"
#include "kernel/workspace.h"

namespace {
// The benchmarks' workspace.
kernel::Workspace& BWS() {
  // Kept until exit, so after the first GCONVL at a given length the stored Gaussian factors are
  // reused and the later iterations time only the transforms.
  static kernel::Workspace* w = new kernel::Workspace();
  return *w;
}
}  // namespace

namespace {

void BM_FOUR1(benchmark::State& state) {
  const int nn = static_cast<int>(state.range(0));
  std::vector<double> data(2 * nn);
  for (int i = 0; i < 2 * nn; ++i) data[i] = std::sin(0.1 * i);
  for (auto _ : state) {
    kernel::FOUR1(data.data(), nn, 1);
    kernel::FOUR1(data.data(), nn, -1);
    // Removes the factor nn the unscaled pair leaves; without it the values would grow until they
    // overflow.
    for (double& v : data) v /= nn;
    benchmark::DoNotOptimize(data.data());
  }
}
BENCHMARK(BM_FOUR1)->Arg(256)->Arg(2048);

// The broadening of one calculated spectrum, as every spectrum evaluation of a fit does it.
void BM_GCONVL(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> y(n);
  for (int k = 0; k < n; ++k) y[k] = 1.0 / (1.0 + std::pow((k - n / 2) / 5.0, 2));
  for (auto _ : state) {
    const bool ok = kernel::GCONVL(BWS().FTCONV, y.data(), 1.0, 0.1, n, n);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_GCONVL)->Arg(512)->Arg(2048);

}  // namespace
