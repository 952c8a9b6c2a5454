// Fits through the public interface on one thread and on all cores, in one run: a
// three-parameter MOMD fit (NORT 10, lemx 12) and a two-spectrum series fit (director along
// and across the field). Each fit starts from the same displaced values on the same seeded
// data; the counters give the thread count, the machine's cores, the evaluations and, for the
// many-thread run, the time of one thread divided by its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/kivo.h"
#include "kernel/engine.h"

namespace {

constexpr int kPoints = 256;
const kivo::Sweep kSweep{3400.0, 100.0, kPoints, true};

const char* const kLabel =
    "let in2 = 2\n"
    "let gxx gyy gzz = 2.0089 2.0061 2.0027\n"
    "let axx ayy azz = 6 6 36\n"
    "let jmx nmx imx = 0 0 0\n";

// Spectrum of the current parameters plus 1 % seeded noise, as (field, intensity).
void noisy(kivo::Kivo& k, unsigned seed, std::vector<double>& field, std::vector<double>& y) {
  y.assign(kPoints, 0.0);
  (void)k.spectrum(kSweep, y);
  double peak = 0.0;
  for (double v : y) peak = std::max(peak, std::fabs(v));
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 0.01 * peak);
  field.resize(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    field[i] = kSweep.b0 - kSweep.range / 2 + i * kSweep.range / (kPoints - 1);
    y[i] += noise(gen);
  }
}

// Case 0: MOMD fit of RBAR, C20 and GIB0. Case 1: series of tilts 0 and 90 degrees, RBAR and
// C20 fitted.
void set_up(kivo::Kivo& k, int which) {
  k.reset();
  (void)k.command(kLabel);
  std::vector<double> f0, y0, f1, y1;
  if (which == 0) {
    (void)k.command("let rbar = 7.5\nlet c20 = 2\nlet gib0 = 1\nlet nort = 10\n"
                    "let lemx lomx kmx mmx ipnmx = 12 11 4 4 2\n");
    noisy(k, 5, f0, y0);
    (void)k.load_data(f0, y0, "momd", "NOSHIFT");
    (void)k.command("let b0 = 3400\nlet rbar = 7.8\nlet c20 = 1.6\nlet gib0 = 1.3\n"
                    "vary rbar fdstep 1e-3 c20 fdstep 1e-3 gib0\n");
  } else {
    (void)k.command("let rbar = 7.5\nlet c20 = 2\nlet gib0 = 1\n"
                    "let lemx lomx kmx mmx ipnmx = 10 9 4 4 2\n");
    (void)k.set("psi", 0.0);
    noisy(k, 5, f0, y0);
    (void)k.set("psi", 90.0);
    noisy(k, 6, f1, y1);
    (void)k.command("series psi 0 90\n");
    (void)k.load_data(f0, y0, "tilt0", "NOSHIFT");
    (void)k.load_data(f1, y1, "tilt90", "NOSHIFT");
    (void)k.command("let b0 = 3400\nlet rbar = 7.8\nlet c20 = 1.6\n"
                    "vary rbar fdstep 1e-3 c20 fdstep 1e-3\n");
  }
}

std::map<int, double> one_thread_seconds;

void BM_FitThreads(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  kernel::set_program_threads(threads);
  kivo::Kivo k;
  kivo::FitResult r;
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    set_up(k, which);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    (void)k.fit("MAXITR 30");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  seconds /= static_cast<double>(state.iterations());
  (void)k.result(r);
  if (threads == 1) one_thread_seconds[which] = seconds;
  state.counters["threads"] = threads;
  state.counters["cores"] = std::max(1u, std::thread::hardware_concurrency());
  state.counters["evaluations"] = r.evaluations;
  state.counters["reduced_chisq"] = r.reduced_chisq;
  if (one_thread_seconds.count(which) && seconds > 0.0)
    state.counters["speedup"] = one_thread_seconds[which] / seconds;
  state.SetLabel(which == 0 ? "MOMD fit, 3 parameters" : "series fit, 2 spectra");
  kernel::set_program_threads(kernel::default_threads());
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int which : {0, 1}) {
    b->Args({which, 1});
    if (cores > 2) b->Args({which, 2});
    if (cores > 1) b->Args({which, cores});
  }
}
BENCHMARK(BM_FitThreads)
    ->Apply(thread_counts)
    ->ArgNames({"case", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
