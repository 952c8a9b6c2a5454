// A fit's residuals and Jacobian are the same bits on one thread and on three: the MOMD sums
// of the full recalculations, and the site spectra of the Jacobian's columns, run on the
// engine's threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fit/fit_testutil.h"
#include "fit/lfun.h"
#include "interp/params.h"
#include "kernel/engine.h"
#include "kernel/stdio.h"

namespace fit::testing {
namespace {

using interp::PARCOM;
using kernel::EXPDAT;

class LfunThreadsTest : public FitFixture {
 protected:
  // LFUN's residuals and Jacobian of the variables set up, on the given threads, from freshly
  // calculated matrices.
  static void evaluate(int threads, std::vector<double>& fvec, std::vector<double>& fjac,
                       std::string& console) {
    const int m = EXPDAT().ndatot, n = PARCOM().nprm;
    kernel::set_program_threads(threads);
    for (int s = 1; s <= kernel::kTdSites; ++s) kernel::TRIDAG().mark_site(s);
    XPACK(LMCOM().x.data(), n);
    const LfunCounts before = LFUN_COUNTS();
    console.clear();
    kernel::stream_capture_output(&console);
    for (int iflag : {1, 2}) {
      int flag = iflag;
      LFUN(m, n, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, flag);
      ASSERT_EQ(flag, iflag);
    }
    kernel::stream_capture_output(nullptr);
    fvec.assign(LMCOM().fvec.data(), LMCOM().fvec.data() + m);
    fjac.assign(LMCOM().fjac.data(), LMCOM().fjac.data() + static_cast<long>(kLdFjac) * kMxCol);
    console += " full " + std::to_string(LFUN_COUNTS().full - before.full) + " stored " +
               std::to_string(LFUN_COUNTS().spectrum_only - before.spectrum_only);
  }
  // Two spectra at different tilts with data, RBAR of site 1 varied.
  void two_spectra() {
    set_spectrum(1);
    set_spectrum(2);
    EXPDAT().spsi(2) = 40.0;
    const std::vector<double> calc = calculate();
    load(calc, 1.5, 0.01);
    interp::ADDPRM(rbar(), 1, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  }
  static int rbar() { return interp::IPFIND("RBAR", 4); }
  static void expect_same_bits_on_threads() {
    std::vector<double> f1, j1, f3, j3;
    std::string c1, c3;
    evaluate(1, f1, j1, c1);
    evaluate(3, f3, j3, c3);
    kernel::set_program_threads(kernel::default_threads());
    ASSERT_EQ(f1.size(), f3.size());
    EXPECT_EQ(std::memcmp(f1.data(), f3.data(), f1.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(j1.data(), j3.data(), j1.size() * sizeof(double)), 0);
    EXPECT_EQ(c1, c3);
    double peak = 0;
    for (double v : j1) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0);
  }
};

// The store's bookkeeping: where each pair's block lies, its length and state, the pool list.
std::string store_state() {
  const kernel::TridagRecord& t = kernel::TRIDAG();
  std::string st = "next " + std::to_string(t.nexttd) + " list";
  for (int q = 1; q <= t.ntdmat; ++q)
    st += " " + std::to_string(t.tdsite(q)) + "," + std::to_string(t.tdspec(q));
  for (int s = 1; s <= kernel::kTdSites; ++s)
    for (int k = 1; k <= kernel::kTdSpectra; ++k)
      st += " (" + std::to_string(t.ltd(s, k)) + " " + std::to_string(t.ntd(s, k)) + " " +
            std::to_string(t.modtd(s, k)) + ")";
  return st;
}

// One residual evaluation on the given threads: its residuals, the console, the flag it
// returns, the store's state and the stored coefficients of the given pairs' blocks.
struct Evaluation {
  std::vector<double> fvec;
  std::string console, store;
  std::vector<kernel::cplx> coefficients;
  int iflag = 0;
};
Evaluation residuals_on(int threads, const std::vector<std::pair<int, int>>& blocks) {
  Evaluation e;
  const int m = EXPDAT().ndatot, n = PARCOM().nprm;
  kernel::set_program_threads(threads);
  kernel::TRIDAG().reset();
  XPACK(LMCOM().x.data(), n);
  kernel::stream_capture_output(&e.console);
  e.iflag = 1;
  LFUN(m, n, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, e.iflag);
  kernel::stream_capture_output(nullptr);
  e.fvec.assign(LMCOM().fvec.data(), LMCOM().fvec.data() + m);
  e.store = store_state();
  for (const auto& [s, k] : blocks)
    for (int i = 0; i < kernel::TRIDAG().ntd(s, k); ++i) {
      e.coefficients.push_back(kernel::TRIDAG().alpha(kernel::TRIDAG().ltd(s, k) + i));
      e.coefficients.push_back(kernel::TRIDAG().beta(kernel::TRIDAG().ltd(s, k) + i));
    }
  kernel::set_program_threads(kernel::default_threads());
  return e;
}

// The pairs of a residual evaluation that need new matrices run side by side: the store ends
// as the one-thread loop leaves it, block for block, also when a pair stops the evaluation
// (site 2 has a zero g value: the loop stops at its first spectrum, and the pairs after it
// are not reserved), and for a series of tilts.
TEST_F(LfunThreadsTest, PairsOfAnEvaluationLeaveTheStoreAsOneThreadDoes) {
  enum Case { kAll, kFailing, kPsiSeries };
  for (const Case c : {kAll, kFailing, kPsiSeries}) {
    const bool failing = c == kFailing;
    SCOPED_TRACE(c == kAll ? "all pairs" : failing ? "site 2 fails" : "series of tilts");
    SetUp();
    PARCOM().nsite = 2;
    PARCOM().nser = 2;
    set_site(2, 8.0);
    two_spectra();
    if (failing) PARCOM().fparm(interp::kGxx, 2) = 0.0;
    if (c == kPsiSeries) {
      // One orientation per spectrum: each spectrum has matrices of its own.
      PARCOM().iser = interp::kPsi;
      PARCOM().serval(1) = 0.0;
      PARCOM().serval(2) = 70.0;
    }
    // The blocks that hold a calculated matrix (a pair that failed holds none).
    const std::vector<std::pair<int, int>> blocks =
        failing ? std::vector<std::pair<int, int>>{{1, 1}}
                : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    const Evaluation one = residuals_on(1, blocks), three = residuals_on(3, blocks);
    EXPECT_FALSE(one.coefficients.empty());
    EXPECT_EQ(one.iflag, failing ? -1 : 1);
    EXPECT_EQ(three.iflag, one.iflag);
    EXPECT_EQ(three.console, one.console);
    EXPECT_EQ(three.store, one.store);
    ASSERT_EQ(three.coefficients.size(), one.coefficients.size());
    EXPECT_EQ(std::memcmp(three.coefficients.data(), one.coefficients.data(),
                          one.coefficients.size() * sizeof(kernel::cplx)),
              0);
    if (!failing) {
      ASSERT_EQ(three.fvec.size(), one.fvec.size());
      EXPECT_EQ(std::memcmp(three.fvec.data(), one.fvec.data(), one.fvec.size() * sizeof(double)),
                0);
      EXPECT_NE(one.store.find("list 1,1 2,1 1,2 2,2"), std::string::npos) << one.store;
    } else {
      EXPECT_NE(one.console.find("Fatal err site 2 spctrm 1"), std::string::npos) << one.console;
    }
  }
}

// An evaluation stopped in the middle of a calculation (an interrupt during the conjugate
// gradients) leaves no half-built matrix taken as current: the next evaluation gives the
// residuals of a fresh one, on one thread and on three.
TEST_F(LfunThreadsTest, AnInterruptedEvaluationLeavesNoMatrixTakenAsCurrent) {
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    SetUp();
    PARCOM().nsite = 2;
    PARCOM().nser = 2;
    set_site(2, 8.0);
    const int c20 = interp::IPFIND("C20", 3);
    PARCOM().fparm(c20, 1) = 1.0;
    PARCOM().iparm(interp::kNort - 100, 1) = 5;
    two_spectra();
    PARCOM().nprm = 0;  // nothing varied: no parameter write marks the matrices again
    const int m = EXPDAT().ndatot;
    const Evaluation fresh = residuals_on(threads, {});
    ASSERT_EQ(fresh.iflag, 1);
    // The same evaluation, stopped at the fifth CG step of every workspace.
    kernel::set_program_threads(threads);
    kernel::TRIDAG().reset();
    kernel::Engine& engine = kernel::program_engine();
    engine.ensure_slots(engine.threads());
    for (int t = 0; t < engine.threads(); ++t)
      engine.slot(t).step_hook = [](kernel::Workspace&, int step) {
        if (step == 5) kernel::STDIO().hltfit = 1;
      };
    std::string console;
    kernel::stream_capture_output(&console);
    int iflag = 1;
    XPACK(LMCOM().x.data(), PARCOM().nprm);
    LFUN(m, PARCOM().nprm, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac,
         iflag);
    for (int t = 0; t < engine.threads(); ++t) engine.slot(t).step_hook = nullptr;
    kernel::STDIO().hltfit = 0;
    EXPECT_EQ(iflag, -1) << console;
    // Go on from the store as the stop left it.
    iflag = 1;
    LFUN(m, PARCOM().nprm, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac,
         iflag);
    kernel::stream_capture_output(nullptr);
    ASSERT_EQ(iflag, 1) << console;
    EXPECT_EQ(std::memcmp(LMCOM().fvec.data(), fresh.fvec.data(), m * sizeof(double)), 0);
    kernel::set_program_threads(kernel::default_threads());
  }
}

// Two sites (one in a cage: an SRLS basis) and two spectra at different tilts, three
// variables: the columns' site spectra spread over the threads.
TEST_F(LfunThreadsTest, ColumnsOfSeveralSitesAndSpectraHaveTheOneThreadBits) {
  PARCOM().nsite = 2;
  PARCOM().nser = 2;
  set_site(2, 8.5);
  PARCOM().iparm(7, 2) = 4;  // site 2 with cage functions: LEMX, LOMX, JMX, NMX
  PARCOM().iparm(8, 2) = 3;
  PARCOM().iparm(18, 2) = 2;
  PARCOM().iparm(19, 2) = 2;
  two_spectra();
  interp::ADDPRM(rbar(), 2, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  ASSERT_EQ(PARCOM().nprm, 3);
  PARCOM().njcol = jacobian_columns();
  ITERAT().iter = 1;
  expect_same_bits_on_threads();
}

TEST_F(LfunThreadsTest, ResidualsAndJacobianHaveTheOneThreadBits) {
  // An ordered MOMD site (seven orientations, orientation-dependent Gaussian width) fitted in
  // a rate, whose Jacobian column needs new matrices, and in a line width.
  PARCOM().nsite = 1;
  PARCOM().nser = 2;
  const int c20 = interp::IPFIND("C20", 3);
  ASSERT_GT(c20, 0);
  PARCOM().fparm(c20, 1) = 1.0;
  PARCOM().fparm(interp::kGib2, 1) = 0.4;
  PARCOM().iparm(interp::kNort - 100, 1) = 7;
  PARCOM().iparm(interp::kNstep - 100, 1) = 40;
  two_spectra();
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  ASSERT_EQ(PARCOM().nprm, 2);
  PARCOM().njcol = jacobian_columns();
  ITERAT().iter = 1;
  expect_same_bits_on_threads();
}

}  // namespace
}  // namespace fit::testing
