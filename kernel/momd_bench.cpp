// Timings of the MOMD sum of an ordered nitroxide (c20 = 2, lemx 8) with the trapezoid and
// the Gauss-Legendre rule in cos(psi) for several orientation counts. Each benchmark reports
// its largest deviation from a converged 48-node Gauss-Legendre sum, in per cent of the
// spectrum's peak, so that the time to a given accuracy can be read off for either rule.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include "kernel/engine.h"
#include "kernel/eprls.h"
#include "kernel/eprprm.h"
#include "kernel/tensor.h"
#include "kernel/workspace.h"
#include "kernel/workspace_benchutil.h"

namespace kernel {
namespace {

constexpr int kPoints = 256;

EprPrm ordered_site() {
  EprPrm p;
  p.b0 = 3400, p.nfield = kPoints, p.range = 100;
  p.fieldi = 3350, p.dfld = 100.0 / (kPoints - 1), p.ideriv = 1, p.lb = 0.3;
  p.gxx = 2.0089, p.gyy = 2.0061, p.gzz = 2.0027, p.igform = kCartesian;
  p.axx = 6, p.ayy = 6, p.azz = 36, p.iaform = kCartesian, p.in2 = 2;
  p.rx = p.ry = p.rz = 7.5, p.irform = kCartesian;
  p.c20 = 2.0;
  p.lemx = 8, p.lomx = 7, p.kmx = 4, p.mmx = 4, p.ipnmx = 2;
  p.nstep = 0, p.cgtol = 1e-8, p.shiftr = 1.0;
  return p;
}

std::vector<cplx> alpha(60000), beta(60000);

std::vector<double> momd(int rule, int nort) {
  EprPrm p = ordered_site();
  p.iort = rule, p.nort = nort;
  double f[NFPRM];
  int i[NIPRM];
  p.store(f, i);
  std::vector<double> spectrum(kPoints), work(kPoints);
  int ntd = static_cast<int>(alpha.size()), ierr = 0;
  MOMDLS(BWS(), f, i, 111, alpha, beta, View1<const BasisElement>(), spectrum.data(), work.data(),
         512, ntd, ierr);
  return spectrum;
}

// Largest deviation from the reference away from the point at B0, whose continued-fraction
// spike filter switches with its neighbours' values.
double deviation(const std::vector<double>& v, const std::vector<double>& ref) {
  const int b0_point = kPoints / 2;
  double d = 0, peak = 0;
  for (int k = 0; k < kPoints; ++k) {
    peak = std::max(peak, std::fabs(ref[k]));
    if (std::abs(k - b0_point) > 1) d = std::max(d, std::fabs(v[k] - ref[k]));
  }
  return 100.0 * d / peak;
}

void BM_MomdSum(benchmark::State& state) {
  static const std::vector<double> ref = momd(1, 48);
  const int rule = static_cast<int>(state.range(0)), nort = static_cast<int>(state.range(1));
  std::vector<double> v;
  for (auto _ : state) {
    v = momd(rule, nort);
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["orientations"] = nort;
  state.counters["deviation_pct"] = deviation(v, ref);
  state.SetLabel(rule ? "Gauss-Legendre" : "trapezoid");
}
BENCHMARK(BM_MomdSum)
    ->ArgsProduct({{0, 1}, {4, 8, 16, 32}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The MOMD spectrum of an ordered nitroxide (c20 = 2, kmx = mmx = 12; at lemx 12 a tilted
// orientation has 3354 basis elements) for NORT 10 and 20 and lemx 12 and 20, on one thread
// and on every core of the machine (and, at NORT 10 and lemx 12, on 2, 4 and 8). The counters
// give the cores and, for the runs on several threads, the time on one thread divided by the
// run's own.
std::map<std::pair<int, int>, double> one_thread_ms;

void BM_MomdThreads(benchmark::State& state) {
  const int nort = static_cast<int>(state.range(0)), lemx = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  Engine engine(threads);
  EprPrm p = ordered_site();
  p.rx = p.ry = p.rz = 7.0;
  p.lemx = lemx, p.lomx = lemx - 1, p.kmx = 12, p.mmx = 12, p.ipnmx = 2;
  p.nort = nort, p.cgtol = 1e-6, p.shiftr = 0.1;
  double f[NFPRM];
  int i[NIPRM];
  p.store(f, i);
  std::vector<double> spectrum(kPoints), work(kPoints);
  int ierr = 0, ntd_used = 0;
  double ms = 0.0;
  for (auto _ : state) {
    int ntd = static_cast<int>(alpha.size());
    const auto t0 = std::chrono::steady_clock::now();
    MOMDLS(engine.main(), f, i, 111, alpha, beta, View1<const BasisElement>(), spectrum.data(),
           work.data(), 512, ntd, ierr);
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(spectrum.data());
    ntd_used = ntd;
  }
  ms /= static_cast<double>(state.iterations());
  const std::pair<int, int> key(nort, lemx);
  if (threads == 1) one_thread_ms[key] = ms;
  state.counters["threads"] = threads;
  state.counters["cores"] = std::max(1u, std::thread::hardware_concurrency());
  state.counters["steps"] = ntd_used;
  state.counters["ierr"] = ierr;
  if (one_thread_ms.count(key) && ms > 0.0) state.counters["speedup"] = one_thread_ms[key] / ms;
}

void momd_cases(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int nort : {10, 20})
    for (int lemx : {12, 20}) {
      b->Args({nort, lemx, 1});
      if (nort == 10 && lemx == 12)
        for (int t : {2, 4, 8})
          if (t < cores) b->Args({nort, lemx, t});
      if (cores > 1) b->Args({nort, lemx, cores});
    }
}
BENCHMARK(BM_MomdThreads)
    ->Apply(momd_cases)
    ->ArgNames({"nort", "lemx", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
}  // namespace kernel
