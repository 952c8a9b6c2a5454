// Timings of the Liouville matrix build (MATRLL) for a nitroxide with a c20 potential at
// lemx = 12 and 20 (director along the field and tilted), for the same with the probe ordering
// a20 instead (c20 couples probe and cage, so without cage functions it leaves no off-diagonal
// potential part; a20 does), for an SRLS case with cage functions (jmx > 0), and for tilted
// frames with a rhombic rotor (real and complex tensor components). Each benchmark reports the
// matrix dimension, the stored off-diagonal parts, and, measured once beside the build, the
// starting-vector and conjugate-gradient times (milliseconds). Every build walks the whole
// structure; the Refit benchmarks instead move the rates and the potential's coefficient
// between builds, as a fit step does, so that each build goes through the kept structure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <span>
#include <vector>

#include "kernel/basis.h"
#include "kernel/cscg.h"
#include "kernel/eprprm.h"
#include "kernel/lcheck.h"
#include "kernel/matrll.h"
#include "kernel/profile.h"
#include "kernel/scmat.h"
#include "kernel/stvect.h"
#include "kernel/tensor.h"
#include "kernel/tridag.h"
#include "kernel/workspace.h"
#include "kernel/workspace_benchutil.h"

namespace kernel {
namespace {

EprPrm nitroxide_c20(int lemx) {
  EprPrm p;
  p.b0 = 3400, p.nfield = 256, p.range = 100;
  p.gxx = 2.0089, p.gyy = 2.0061, p.gzz = 2.0027, p.igform = kCartesian;
  p.axx = 6, p.ayy = 6, p.azz = 36, p.iaform = kCartesian;
  p.wxx = p.wyy = p.wzz = 0, p.iwform = kCartesian;
  p.in2 = 2;
  p.rx = p.ry = p.rz = 7, p.irform = kCartesian;
  p.dx = p.dy = p.dz = 7, p.idform = kCartesian;
  p.c20 = 2.0;
  p.lemx = lemx, p.lomx = lemx - 1, p.kmx = 4, p.mmx = 4, p.ipnmx = 2;
  p.nstep = 0, p.cgtol = 1e-6, p.shiftr = 0.1;
  return p;
}

// One tilted orientation of a MOMD sum (psi = 30: every pI), with larger K and M truncation.
EprPrm tilted(int lemx) {
  EprPrm p = nitroxide_c20(lemx);
  p.psi = 30;
  p.kmx = 8, p.mmx = 8;
  return p;
}

EprPrm ordered_a20(int lemx) {
  EprPrm p = tilted(lemx);
  p.c20 = 0;
  p.a20 = 2.0;
  return p;
}

// Tilted frames and a rhombic rotor: betad, betam bring in odd K; with alpham and gammad as
// well the components are complex and the basis holds both K parities.
EprPrm frames(int lemx, bool complex_components) {
  EprPrm p = tilted(lemx);
  p.rx = 6.8, p.betad = 25, p.betam = 30;
  if (complex_components) p.alpham = 20, p.gammad = 35;
  return p;
}

EprPrm srls() {
  EprPrm p = nitroxide_c20(8);
  p.b20 = 1.0;
  p.dx = p.dy = p.dz = 6;
  p.jmx = 4, p.nmx = 2, p.imx = 0;
  return p;
}

using ms = std::chrono::duration<double, std::milli>;

// A fit step's change of the rates and of the potential's coefficient: the matrix values move,
// its structure does not. The rhombic part of the rates keeps the structure only while it stays
// the same, so a rhombic rotor's step moves the potential alone.
void refit_step(EprPrm& p, long step) {
  const double f = step % 2 == 0 ? 1.02 : 1 / 1.02;
  if (p.rx == p.ry) p.rx *= f, p.ry *= f, p.rz *= f;
  if (p.c20 != 0) p.c20 *= f;
  if (p.a20 != 0) p.a20 *= f;
}

// How a build follows the one before: the whole structure walked, a fit step, or the next
// orientation of a MOMD sum (psi cycling through four tilts).
enum class Next { Full, Refit, Orientation };

void run(benchmark::State& state, const EprPrm& site, Next next = Next::Full) {
  const bool refit = next != Next::Full;
  set_profile(Program::Kivo);
  BWS().SCMAT.reserve();
  BWS().EPRPRM = site;
  BWS().FLGCOM1.hfdflg = false;
  (void)LCHECK(BWS());
  LBASIS(BWS());
  int ierr = 0;
  long step = 0;
  bool all_reused = true;
  for (auto _ : state) {
    if (next == Next::Refit) {
      refit_step(BWS().EPRPRM, step++);
    } else if (next == Next::Orientation) {
      BWS().EPRPRM.psi = 15 + 20 * (step++ % 4);
    } else {
      forget_matrix_pattern(BWS().matrix_work.get());
    }
    MATRLL(BWS(), ierr);
    if (step > 1 && !matrix_pattern_reused(BWS())) all_reused = false;
    benchmark::DoNotOptimize(BWS().SCMAT.zdiag(1, 1));
  }
  if (ierr != 0) {
    state.SkipWithError("matrix build failed");
    return;
  }
  if (refit && !all_reused) {
    state.SkipWithError("a refit build walked the whole structure");
    return;
  }
  const int ndim = BWS().EPRPRM.ndim;
  const auto t0 = std::chrono::steady_clock::now();
  int verr = 0;
  STVECT(BWS(), View1<cplx>(BWS().TRIDAG.stv.data(), ndim), verr);
  const auto t1 = std::chrono::steady_clock::now();
  static std::vector<cplx> alpha(kTdMax), beta(kTdMax), x(kScmatDimKivo);
  int ndone = 0;
  double error = 0;
  CSCG(BWS(), std::span<const cplx>(BWS().TRIDAG.stv.data(), ndim), ndim, std::min(ndim, 2000),
       BWS().EPRPRM.cgtol, cplx(BWS().EPRPRM.shiftr, BWS().EPRPRM.shifti),
       std::span<cplx>(x.data(), ndim), std::span<cplx>(alpha.data(), 2000),
       std::span<cplx>(beta.data(), 2000), ndone, error);
  const auto t2 = std::chrono::steady_clock::now();
  state.counters["ndim"] = ndim;
  state.counters["stored"] = BWS().EPRPRM.neltot;
  state.counters["stvect_ms"] = ms(t1 - t0).count();
  state.counters["cg_ms"] = ms(t2 - t1).count();
  state.counters["cg_steps"] = ndone;
  state.counters["kmx"] = BWS().EPRPRM.kmx;
}

void BM_MatrllNitroxideC20Lemx12(benchmark::State& s) { run(s, nitroxide_c20(12)); }
void BM_MatrllNitroxideC20Lemx20(benchmark::State& s) { run(s, nitroxide_c20(20)); }
void BM_MatrllNitroxideC20Lemx12Tilted(benchmark::State& s) { run(s, tilted(12)); }
void BM_MatrllNitroxideC20Lemx20Tilted(benchmark::State& s) { run(s, tilted(20)); }
void BM_MatrllNitroxideA20Lemx12Tilted(benchmark::State& s) { run(s, ordered_a20(12)); }
void BM_MatrllSrlsJmx4(benchmark::State& s) { run(s, srls()); }
void BM_MatrllFramesLemx12(benchmark::State& s) { run(s, frames(12, false)); }
void BM_MatrllFramesComplexLemx12(benchmark::State& s) { run(s, frames(12, true)); }
void BM_MatrllNitroxideC20Lemx12Refit(benchmark::State& s) {
  run(s, nitroxide_c20(12), Next::Refit);
}
void BM_MatrllNitroxideC20Lemx12TiltedRefit(benchmark::State& s) {
  run(s, tilted(12), Next::Refit);
}
void BM_MatrllNitroxideA20Lemx12TiltedRefit(benchmark::State& s) {
  run(s, ordered_a20(12), Next::Refit);
}
void BM_MatrllSrlsJmx4Refit(benchmark::State& s) { run(s, srls(), Next::Refit); }
void BM_MatrllFramesLemx12Refit(benchmark::State& s) { run(s, frames(12, false), Next::Refit); }
void BM_MatrllMomdOrientationsLemx12(benchmark::State& s) { run(s, tilted(12), Next::Orientation); }
BENCHMARK(BM_MatrllNitroxideC20Lemx12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllMomdOrientationsLemx12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllNitroxideC20Lemx12Refit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllNitroxideC20Lemx12TiltedRefit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllNitroxideA20Lemx12TiltedRefit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllSrlsJmx4Refit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllFramesLemx12Refit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllNitroxideC20Lemx20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllNitroxideC20Lemx12Tilted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllNitroxideC20Lemx20Tilted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllNitroxideA20Lemx12Tilted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllSrlsJmx4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllFramesLemx12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrllFramesComplexLemx12)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kernel
