// Costs of the fitting engine: one residual evaluation from the stored tridiagonal matrix
// (what a fit of line-shape parameters pays per evaluation), one with a full recalculation,
// the same for a MOMD sum over director tilts, the shift fit of one spectrum, and the
// engine's own overhead on a small problem; and a whole MOMD fit with difference and with
// secant (FIT BROYDEN) Jacobians, with the full spectra it calculates and the minimum found.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fit/fitc.h"
#include "fit/lfun.h"
#include "fit/lmkivo.h"
#include "fit/records.h"
#include "fit/sshift.h"
#include "interp/commands.h"
#include "interp/params.h"
#include "interp/records.h"
#include "interp/tokenizer.h"
#include "kernel/engine.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"

namespace {

using fit::LMCOM;

// A nitroxide site in slow motion with 256 points, loaded as its own data.
void set_up() {
  static std::string sink;
  kernel::stream_capture_output(&sink);
  interp::KIVOINIT();
  fit::fit_init();
  auto& p = interp::PARCOM();
  const double g[3] = {2.0089, 2.0061, 2.0027}, a[3] = {6.0, 6.0, 36.0};
  for (int j = 0; j < 3; ++j) {
    p.fparm(7 + j, 1) = g[j];
    p.fparm(10 + j, 1) = a[j];
  }
  p.fparm(13, 1) = 7.5;
  p.fparm(32, 1) = 1.0;
  p.fparm(49, 1) = 1e-5;
  p.fparm(50, 1) = 1.0;
  const int ip[][2] = {{1, 2},  {21, 1}, {22, 1}, {23, 1}, {24, 2}, {7, 6},  {8, 5}, {10, 2},
                       {12, 2}, {13, 2}, {18, 0}, {19, 0}, {20, 0}, {14, 1}, {15, 0}};
  for (const auto& v : ip) p.iparm(v[0], 1) = v[1];
  auto& e = kernel::EXPDAT();
  const int n = 256;
  e.sb0(1) = 3400.0;
  e.slb(1) = 0.3;
  e.ideriv(1) = 1;
  e.npts(1) = n;
  e.nft(1) = n;
  e.fieldi(1) = 3350.0;
  e.dfld(1) = 100.0 / (n - 1);
  int iflag = 1;
  fit::LFUN(0, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), fit::kLdFjac, iflag);
  for (int r = 1; r <= n; ++r) e.data(r) = -LMCOM().fvec(r);
  e.rmsn(1) = 0.01;
  e.ixsp(1) = 1;
  e.nspc = 1;
  e.ndatot = n;
  fit::ITERAT().iter = 1;
}

void BM_ResidualsFromStoredMatrix(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    int iflag = 1;
    fit::LFUN(256, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), fit::kLdFjac,
              iflag);
    benchmark::DoNotOptimize(LMCOM().fvec.data());
  }
}
BENCHMARK(BM_ResidualsFromStoredMatrix);

void BM_ResidualsWithNewMatrix(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    kernel::TRIDAG().modtd(1, 1) = 1;
    int iflag = 1;
    fit::LFUN(256, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), fit::kLdFjac,
              iflag);
    benchmark::DoNotOptimize(LMCOM().fvec.data());
  }
}
BENCHMARK(BM_ResidualsWithNewMatrix);

// The same site as a powder of ordered domains (MOMD): nort director tilts, each with its own
// matrix and tridiagonalisation.
void BM_ResidualsWithNewMatricesMomd(benchmark::State& state) {
  set_up();
  interp::PARCOM().iparm(14, 1) = static_cast<int>(state.range(0));  // NORT
  for (auto _ : state) {
    kernel::TRIDAG().modtd(1, 1) = 1;
    int iflag = 1;
    fit::LFUN(256, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), fit::kLdFjac,
              iflag);
    benchmark::DoNotOptimize(LMCOM().fvec.data());
  }
}
BENCHMARK(BM_ResidualsWithNewMatricesMomd)->Arg(6);

// Three sites of the slow-motion label (rates 7.5, 7.0, 8.0) with new matrices: the three
// site spectra of one evaluation on the given number of threads.
void BM_ResidualsOfThreeSites(benchmark::State& state) {
  set_up();
  kernel::set_program_threads(static_cast<int>(state.range(0)));
  auto& p = interp::PARCOM();
  p.nsite = 3;
  for (int s = 2; s <= 3; ++s) {
    for (int j = 1; j <= interp::NFPRM; ++j) p.fparm(j, s) = p.fparm(j, 1);
    for (int j = 1; j <= interp::NIPRM; ++j) p.iparm(j, s) = p.iparm(j, 1);
  }
  p.fparm(13, 2) = 7.0;
  p.fparm(13, 3) = 8.0;
  for (auto _ : state) {
    for (int s = 1; s <= 3; ++s) kernel::TRIDAG().modtd(s, 1) = 1;
    int iflag = 1;
    fit::LFUN(256, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), fit::kLdFjac,
              iflag);
    benchmark::DoNotOptimize(LMCOM().fvec.data());
  }
  kernel::set_program_threads(kernel::default_threads());
}
BENCHMARK(BM_ResidualsOfThreeSites)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The site of set_up as a MOMD powder (six director tilts, GIB0 0.5) loaded as data with 1 %
// seeded noise, then fitted from displaced values with difference Jacobians (argument 0) or
// FIT BROYDEN (1), for RBAR and C20 alone (four = 0) or with AZZ and GIB0 (four = 1).
void momd_fit_set_up(bool four) {
  set_up();
  fit::ITERAT() = fit::IteratRecord();
  fit::cpu_seconds = [] { return 0.0; };
  auto& p = interp::PARCOM();
  auto& e = kernel::EXPDAT();
  p.iparm(14, 1) = 6;
  p.fparm(2, 1) = 0.5;
  kernel::TRIDAG().modtd(1, 1) = 1;
  const int n = e.npts(1);
  e.nspc = 0;
  e.ndatot = 0;
  int iflag = 1;
  fit::LFUN(0, 0, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), fit::kLdFjac, iflag);
  double peak = 0.0;
  for (int r = 1; r <= n; ++r) peak = std::max(peak, std::fabs(LMCOM().fvec(r)));
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0.0, 0.01 * peak);
  for (int r = 1; r <= n; ++r) e.data(r) = -LMCOM().fvec(r) + noise(gen);
  e.rmsn(1) = 0.01 * peak;
  e.ishft(1) = 0;
  e.nspc = 1;
  e.ndatot = n;
  interp::ADDPRM(-13, 1, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  interp::ADDPRM(32, 1, 0, 0.0, 0.0, 1.0, 1e-3, "C20");
  interp::SETPRM(-13, 1, 7.7);
  interp::SETPRM(32, 1, 0.7);
  if (four) {
    interp::ADDPRM(12, 1, 0, 0.0, 0.0, 1.0, 1e-3, "AZZ");
    interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
    interp::SETPRM(12, 1, 35.0);
    interp::SETPRM(interp::kGib0, 1, 0.8);
  }
}

void BM_MomdFit(benchmark::State& state) {
  const bool broyden = state.range(0) != 0, four = state.range(1) != 0;
  long full = 0;
  double fnorm = 0.0, rbar = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    momd_fit_set_up(four);
    fit::LFUN_COUNTS() = fit::LfunCounts();
    std::string line = interp::make_line(broyden ? "MAXITR 30 BROYDEN" : "MAXITR 30");
    state.ResumeTiming();
    fit::FITC(line);
    full = fit::LFUN_COUNTS().full;
    fnorm = fit::ITERAT().fnorm;
    rbar = interp::PARCOM().fparm(13, 1);
  }
  state.counters["full_spectra"] = static_cast<double>(full);
  state.counters["fnorm"] = fnorm;
  state.counters["rbar"] = rbar;
  state.counters["info"] = LMCOM().info;
}
BENCHMARK(BM_MomdFit)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"broyden", "four"})
    ->Unit(benchmark::kMillisecond);

void BM_Sshift(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> data(n), spectr(2048), pdata(2048), psite(2048), c(2048), scratch(8192);
  for (int i = 0; i < n; ++i) {
    const double u = (i - n / 2.0) / 8.0, v = (i - n / 2.0 - 1.37) / 8.0;
    spectr[i] = -u * std::exp(-0.5 * u * u);
    data[i] = -v * std::exp(-0.5 * v * v);
  }
  double sfac[1];
  for (auto _ : state) {
    const double s = fit::SSHIFT(data.data(), spectr.data(), 2048, 1, n, n, 1, 0.5, 1e-3, 1,
                                 pdata.data(), psite.data(), c.data(), scratch.data(), sfac);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Sshift)->Arg(256)->Arg(2048);

void BM_LmkivoRosenbrock(benchmark::State& state) {
  fit::LmFcn fcn = [](int, int, double* x, double* f, double* j, int ld, int& iflag) {
    if (iflag == 1) {
      f[0] = 10.0 * (x[1] - x[0] * x[0]);
      f[1] = 1.0 - x[0];
    } else if (iflag == 2) {
      j[0] = -20.0 * x[0];
      j[1] = -1.0;
      j[ld] = 10.0;
      j[ld + 1] = 0.0;
    }
  };
  fit::LmBuffers b(2);
  const fit::LmArrays a = b.arrays();
  const fit::LmOptions o{
      .ftol = 1e-10, .xtol = 1e-10, .gtol = 0.0, .maxfev = 1000, .maxitr = 1000, .nprint = 0};
  for (auto _ : state) {
    a.x[0] = -1.2;
    a.x[1] = 1.0;
    const fit::LmResult r = fit::LMKIVO(fcn, 2, 2, 2, a, o);
    benchmark::DoNotOptimize(r.info);
    benchmark::DoNotOptimize(a.x);
  }
}
BENCHMARK(BM_LmkivoRosenbrock);

}  // namespace
