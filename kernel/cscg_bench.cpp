// Timings of the Krylov kernels and of the CG tridiagonalization: first on a synthetic banded
// complex-symmetric matrix with the sparsity of a typical SLE matrix (a few tens of stored
// parts per row, both real and imaginary), then the whole chain on real SLE matrices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "kernel/basis.h"
#include "kernel/cfs.h"
#include "kernel/cgdata.h"
#include "kernel/cscg.h"
#include "kernel/eprls.h"
#include "kernel/eprprm.h"
#include "kernel/lcheck.h"
#include "kernel/matrll.h"
#include "kernel/scmat.h"
#include "kernel/scmvm_reference_testutil.h"
#include "kernel/stvect.h"
#include "kernel/tensor.h"
#include "kernel/tridag.h"
#include "kernel/workspace.h"
#include "kernel/workspace_benchutil.h"
#include "kernel/zkernels.h"

namespace kernel {
namespace {

// Fills BWS().SCMAT with an n x n matrix of bandwidth `band`, every pair inside the band holding an
// imaginary part and every third pair also a real part.
void banded_matrix(int n, int band) {
  ScmatRecord& m = BWS().SCMAT;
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
    SCMVM(BWS().SCMAT, x.data(), y.data(), n);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["stored"] =
      static_cast<double>(BWS().SCMAT.jzmat(n + 1) - 1 + BWS().SCMAT.kzmat(n + 1) - 1);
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
  std::span<cplx> alpha(TRIDAG().alpha.data(), 300), beta(TRIDAG().beta.data(), 300);
  for (auto _ : state) {
    CSCG(BWS(), v, n, 300, 0.0, cplx(0, 0), std::span<cplx>(BWS().TRIDAG.y.data(), n), alpha, beta,
         ndone, error);
    benchmark::DoNotOptimize(alpha.data());
  }
  state.counters["steps"] = std::abs(ndone);
}
BENCHMARK(BM_CSCG)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The continued fraction over a sweep, as every function evaluation of a fit repeats it for
// every orientation and spectrum.
void BM_CFS(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), nfield = 1024;
  std::vector<cplx> a(n), b(n);
  for (int k = 0; k < n; ++k) {
    a[k] = cplx(0.5 + 0.01 * k, 20 * std::sin(0.3 * k));
    b[k] = cplx(3 + std::cos(0.7 * k), 0.5 * std::sin(k));
  }
  b[n - 1] = 0;
  std::vector<double> s(nfield);
  for (auto _ : state) {
    CFS(a, b, n, 50, -100.0 / nfield, nfield, 0.3, static_cast<int>(state.range(1)), 0, s);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_CFS)->Args({100, 0})->Args({300, 0})->Args({300, 1});

// --- The whole chain on real SLE matrices: dimension, stored parts, and the times of the
// matrix build, the starting vector and the CG tridiagonalization.

struct SleCase {
  const char* name;
  int lemx, kmx, mmx, jmx;
  double c20, b20, a20, psi;
};
constexpr SleCase kSleCases[] = {
    {"nitroxide_c20_lemx12", 12, 8, 8, 0, 2.0, 0, 0, 30},
    {"nitroxide_c20_lemx20", 20, 10, 10, 0, 2.0, 0, 0, 30},
    {"srls_jmx2", 8, 6, 6, 2, 2.0, 1.0, 1.0, 30},
    // One tilted orientation of a MOMD sum of an ordered nitroxide (dimension 3354).
    {"momd_c20_psi56_lemx12", 12, 12, 12, 0, 2.0, 0, 0, 56},
};

EprPrm sle_site(const SleCase& c) {
  EprPrm p;
  p.b0 = 3400;
  p.nfield = 256;
  p.range = 100;
  p.gxx = 2.0089, p.gyy = 2.0061, p.gzz = 2.0027, p.igform = kCartesian;
  p.axx = 6, p.ayy = 6, p.azz = 36, p.iaform = kCartesian;
  p.iwform = kCartesian;
  p.in2 = 2;
  p.rx = p.ry = p.rz = 7, p.irform = kCartesian;
  p.dx = p.dy = p.dz = 6, p.idform = kCartesian;
  p.lemx = c.lemx, p.lomx = c.lemx - 1, p.kmx = c.kmx, p.mmx = c.mmx, p.ipnmx = 2;
  p.jmx = c.jmx, p.nmx = c.jmx, p.imx = c.jmx;
  p.c20 = c.c20, p.b20 = c.b20, p.a20 = c.a20;
  p.psi = c.psi;
  p.nstep = 300, p.cgtol = 1e-6, p.shiftr = 0.1;
  return p;
}

// Sets up the site, its basis, matrix and starting vector; false when a stage failed.
bool prepare_sle(const SleCase& c, double* t_build, double* t_stv) {
  BWS().EPRPRM = sle_site(c);
  BWS().FLGCOM1.hfdflg = false;
  if (LCHECK(BWS()) > 15) return false;
  // Without cage functions the coupling coefficients order the probe, as in a calculation.
  FROZEN_CAGE(BWS().EPRPRM);
  LBASIS(BWS());
  int ierr = 0;
  auto t0 = std::chrono::steady_clock::now();
  MATRLL(BWS(), ierr);
  auto t1 = std::chrono::steady_clock::now();
  if (ierr > 15) return false;
  STVECT(BWS(), View1<cplx>(BWS().TRIDAG.stv.data(), BWS().EPRPRM.ndim), ierr);
  auto t2 = std::chrono::steady_clock::now();
  *t_build = std::chrono::duration<double>(t1 - t0).count();
  *t_stv = std::chrono::duration<double>(t2 - t1).count();
  return true;
}

void BM_SleChain(benchmark::State& state) {
  const SleCase& c = kSleCases[state.range(0)];
  state.SetLabel(c.name);
  double t_build = 0, t_stv = 0;
  if (!prepare_sle(c, &t_build, &t_stv)) {
    state.SkipWithError("matrix or starting vector failed");
    return;
  }
  const int n = BWS().EPRPRM.ndim;
  const int nstep = std::min(BWS().EPRPRM.nstep, n);
  std::span<cplx> alpha(TRIDAG().alpha.data(), nstep), beta(TRIDAG().beta.data(), nstep);
  int ndone = 0;
  double error = 0;
  for (auto _ : state) {
    CSCG(BWS(), std::span<const cplx>(BWS().TRIDAG.stv.data(), n), n, nstep, BWS().EPRPRM.cgtol,
         cplx(BWS().EPRPRM.shiftr, BWS().EPRPRM.shifti), std::span<cplx>(BWS().TRIDAG.y.data(), n),
         alpha, beta, ndone, error);
    benchmark::DoNotOptimize(alpha.data());
  }
  state.counters["ndim"] = n;
  state.counters["stored"] = BWS().EPRPRM.neltot;
  state.counters["build_s"] = t_build;
  state.counters["stvect_s"] = t_stv;
  state.counters["cg_steps"] = ndone;
}
BENCHMARK(BM_SleChain)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

// The product alone on the matrix of one tilted MOMD orientation: state.range(0) = 0 the plain
// scalar product kept as the reference, 1 the production kernel, 2 the production kernel's
// first product after the parts change (the copy it makes, then the product), 3 the production
// kernel as a processor without AVX runs it. The counters give the bytes of the stored parts
// and of the product's copy.
void BM_ScmvmMomd(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const char* labels[] = {"reference", "SCMVM", "SCMVM after a change", "SCMVM without AVX"};
  state.SetLabel(labels[form]);
  double t_build = 0, t_stv = 0;
  if (!prepare_sle(kSleCases[3], &t_build, &t_stv)) {
    state.SkipWithError("matrix or starting vector failed");
    return;
  }
  const int n = BWS().EPRPRM.ndim;
  ScmatRecord& m = BWS().SCMAT;
  std::vector<cplx> x(n), y(n);
  for (int i = 0; i < n; ++i) x[i] = cplx(std::sin(0.3 * i), std::cos(0.7 * i));
  SCMVM(m, x.data(), y.data(), n);
  for (auto _ : state) {
    if (form == 0) {
      testutil::scmvm_reference(m, x.data(), y.data(), n);
    } else if (form == 3) {
      if (!detail::scmvm_paired(m, x.data(), y.data(), n, false))
        detail::scmvm_direct(m, x.data(), y.data(), n);
    } else {
      if (form == 2) m.zdiag(1, 1) += 0.0;  // a write through an accessor: the copy is remade
      SCMVM(m, x.data(), y.data(), n);
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  const ScmatRecord::ProductCopy& c = m.product_copy();
  long items = 0;
  for (long t = 0; !c.plain && t < 2 * ((n + 1) / 2); ++t) items += c.count[t];
  state.counters["ndim"] = n;
  state.counters["stored"] = BWS().EPRPRM.neltot;
  state.counters["parts_MB"] = 12e-6 * (m.jzmat(n + 1) - 1 + m.kzmat(n + 1) - 1);
  // Two doubles and an offset per item, and the four work regions of n + 1 values in use.
  state.counters["copy_MB"] = 1e-6 * (20.0 * items + 64.0 * (n + 1));
}
BENCHMARK(BM_ScmvmMomd)->DenseRange(0, 3);

// Reference and production product in turn on the same matrix and vector, so that a change of
// the machine's speed during the run changes both: the counter "ratio" is the reference's time
// over the production kernel's.
void BM_ScmvmMomdRatio(benchmark::State& state) {
  double t_build = 0, t_stv = 0;
  if (!prepare_sle(kSleCases[3], &t_build, &t_stv)) {
    state.SkipWithError("matrix or starting vector failed");
    return;
  }
  const int n = BWS().EPRPRM.ndim;
  const ScmatRecord& m = BWS().SCMAT;
  std::vector<cplx> x(n), y(n);
  for (int i = 0; i < n; ++i) x[i] = cplx(std::sin(0.3 * i), std::cos(0.7 * i));
  SCMVM(m, x.data(), y.data(), n);
  double t_ref = 0, t_prod = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    testutil::scmvm_reference(m, x.data(), y.data(), n);
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    SCMVM(m, x.data(), y.data(), n);
    benchmark::ClobberMemory();
    const auto t2 = std::chrono::steady_clock::now();
    t_ref += std::chrono::duration<double>(t1 - t0).count();
    t_prod += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = t_prod > 0 ? t_ref / t_prod : 0.0;
}
BENCHMARK(BM_ScmvmMomdRatio);

}  // namespace
}  // namespace kernel
