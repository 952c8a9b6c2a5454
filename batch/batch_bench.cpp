// Run times of telva (matrix, starting vector, 200 Lanczos steps) and morda (matrix, starting
// vector, 16 field positions of up to 200 CG steps each, pruning and files) for SRLS bases of
// 12393 and 54516 elements (a nitroxide with probe and cage potentials).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "batch/morda.h"
#include "batch/names.h"
#include "batch/parfile.h"
#include "batch/partext.h"
#include "batch/records.h"
#include "batch/telva.h"
#include "kernel/profile.h"
#include "kernel/stdio.h"

namespace {

// Builds the text for par_from_text. The two sizes differ only in LEMX (12 or 20), LOMX (11 or
// 19), NMX and IMX (1 or 2), so the physical constants, field range and step limits are the same
// in both timings.
std::string text(bool large, int itype) {
  std::string t =
      "GXX = 2.0089 GYY = 2.0061 GZZ = 2.0027 AXX = 6 AYY = 6 AZZ = 36 IN2 = 2\n"
      "RX = 7.5 RY = 7.5 RZ = 8 A20 = 1.5 C20 = 1 B0 = 3400 PSI = 30\n"
      "IPNMX = 2 JMX = 2 CGTOL = 1e-6 SHIFTR = 0.8 SHIFTI = 0 NSTEP = 200\n"
      "FIELDI = -50 FIELDF = 50 NFIELD = 16 BTOL = 0.01\n";
  t += large ? "LEMX = 20 LOMX = 19 KMX = 6 MMX = 6 NMX = 2 IMX = 2\n"
             : "LEMX = 12 LOMX = 11 KMX = 6 MMX = 6 NMX = 1 IMX = 1\n";
  t += "ITYPE = " + std::to_string(itype) + "\n";
  return t;
}

void run(benchmark::State& state, int (*prog)(), int itype) {
  kernel::set_profile(kernel::Program::Batch);
  const bool large = state.range(0) != 0;
  std::vector<std::string> errors, notes;
  // The text is parsed once, before the loop; each iteration then writes the parsed records to
  // bench.par, which the program finds through its argument "bench".
  if (!batch::par_from_text(text(large, itype), errors, notes)) {
    state.SkipWithError("bad parameter text");
    return;
  }
  std::string sink;
  for (auto _ : state) {
    state.PauseTiming();
    // build_basis reads an existing index file instead of generating the basis, so one left from
    // an earlier run would change what is timed. The clock is stopped here and while the capture
    // is set up and ended.
    std::remove("bench.ind");
    if (batch::wrdat("bench.par", 9) != 0) {
      state.SkipWithError("cannot write bench.par");
      return;
    }
    batch::set_args(std::vector<std::string>{"bench"});
    sink.clear();
    kernel::stream_capture_output(&sink);
    state.ResumeTiming();
    prog();
    state.PauseTiming();
    kernel::stream_capture_output(nullptr);
    state.ResumeTiming();
  }
  int ierr = 0;
  // Cleared before the file is read back, so that the counter shows the dimension stored in
  // bench.par and not the one prog left in memory.
  batch::eprdat1.ndim = 0;
  batch::rddat("bench.par", 9, ierr);
  state.counters["pruned_or_ndim"] = batch::eprdat1.ndim;
}

void BM_telva(benchmark::State& state) { run(state, batch::telva_main, 0); }
void BM_morda(benchmark::State& state) { run(state, batch::morda_main, 2); }

// Arg(0) selects the small basis and Arg(1) the large one; a single iteration in wall-clock time
// is enough for runs this long.
BENCHMARK(BM_telva)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_morda)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
