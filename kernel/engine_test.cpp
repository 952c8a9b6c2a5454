// The engine's threads: a MOMD sum spread over them gives the one-thread bits, two workspaces
// calculate side by side as they do one after the other, and an interrupt stops the threads.
#include "kernel/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/eprls.h"
#include "kernel/eprprm.h"
#include "kernel/kivotxt.h"
#include "kernel/stdio.h"
#include "kernel/tensor.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

constexpr int kPoints = 128;

// An ordered nitroxide (c20 = 2) in a small basis, its MOMD sum over nort orientations.
EprPrm ordered_site(int nort) {
  EprPrm p;
  p.b0 = 3400, p.nfield = kPoints, p.range = 100;
  p.fieldi = 3350, p.dfld = 100.0 / (kPoints - 1), p.ideriv = 1, p.lb = 0.3, p.gib2 = 0.4;
  p.gxx = 2.0089, p.gyy = 2.0061, p.gzz = 2.0027, p.igform = kCartesian;
  p.axx = 6, p.ayy = 6, p.azz = 36, p.iaform = kCartesian, p.in2 = 2;
  p.rx = p.ry = p.rz = 7.5, p.irform = kCartesian;
  p.c20 = 2.0, p.dc20 = 0.7, p.psi = 20.0;
  p.lemx = 6, p.lomx = 5, p.kmx = 4, p.mmx = 4, p.ipnmx = 2;
  p.nstep = 0, p.cgtol = 1e-8, p.shiftr = 1.0;
  p.nort = nort;
  return p;
}

struct Result {
  std::vector<double> spectrum, work;
  std::vector<cplx> alpha, beta;
  int ntd = 0, ierr = 0;
  std::string console;
};

Result momd(Workspace& w, const EprPrm& site, int code = 111, int room = 6000) {
  Result r;
  double f[NFPRM];
  int i[NIPRM];
  site.store(f, i);
  r.spectrum.assign(kPoints, 0.0);
  r.work.assign(kPoints, 0.0);
  r.alpha.assign(room, cplx(0, 0));
  r.beta.assign(room, cplx(0, 0));
  r.ntd = room;
  stream_capture_output(&r.console);
  MOMDLS(w, f, i, code, r.alpha, r.beta, View1<const BasisElement>(), r.spectrum.data(),
         r.work.data(), 256, r.ntd, r.ierr);
  stream_capture_output(nullptr);
  return r;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}
bool same_bits(const std::vector<cplx>& a, const std::vector<cplx>& b, int n) {
  return std::memcmp(a.data(), b.data(), n * sizeof(cplx)) == 0;
}

void expect_same(const Result& one, const Result& r) {
  EXPECT_TRUE(same_bits(one.spectrum, r.spectrum));
  EXPECT_TRUE(same_bits(one.work, r.work));
  EXPECT_EQ(one.ntd, r.ntd);
  EXPECT_EQ(one.ierr, r.ierr);
  EXPECT_EQ(one.console, r.console);
  ASSERT_GT(r.ntd, 0);
  EXPECT_TRUE(same_bits(one.alpha, r.alpha, r.ntd));
  EXPECT_TRUE(same_bits(one.beta, r.beta, r.ntd));
}

// Every task runs once, on a slot below min(tasks, threads), and rounds follow each other.
TEST(Pool, RunsEachTaskOnceOnTheSlotsItNeeds) {
  for (int threads : {1, 2, 5}) {
    Pool pool(threads);
    for (int n : {0, 1, 3, 11, 2, 11}) {  // slots sit rounds out and come back
      std::vector<int> runs(n, 0), slot_of(n, -1);
      pool.run(n, [&](int k, int slot) {
        ++runs[k];  // each k by one thread only
        slot_of[k] = slot;
      });
      for (int k = 0; k < n; ++k) {
        EXPECT_EQ(runs[k], 1) << threads << " " << n << " " << k;
        EXPECT_GE(slot_of[k], 0);
        EXPECT_LT(slot_of[k], std::min(n, threads));
      }
    }
  }
}

// Thread counts that do not divide the 10 orientations, with both rules, NSTEP below
// convergence (warning 12 with its step count in the message text) and a store too short for
// the last orientation's NSTEP rows (it is cut to what is left).
TEST(Engine, MomdSumHasTheOneThreadBitsForEveryThreadCount) {
  struct Case {
    const char* name;
    int iort, nstep, room;
  };
  const Case cases[] = {{"trapezoid", 0, 0, 6000},
                        {"gauss", 1, 0, 6000},
                        {"short store", 0, 25, 230},
                        {"nstep", 0, 25, 6000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EprPrm site = ordered_site(10);
    site.iort = c.iort;
    site.nstep = c.nstep;
    Engine serial(1);
    reset_eprerr();
    const Result one = momd(serial.main(), site, 111, c.room);
    const std::string text12 = KIVOTXT.eprerr(kCgNoConverge);
    ASSERT_LE(one.ierr, 15);
    for (int threads : {2, 3, 7}) {
      SCOPED_TRACE(threads);
      Engine engine(threads);
      reset_eprerr();
      expect_same(one, momd(engine.main(), site, 111, c.room));
      EXPECT_EQ(KIVOTXT.eprerr(kCgNoConverge), text12);
      EXPECT_TRUE(same_bits(std::vector<double>(1, serial.main().EPRPRM.psi),
                            std::vector<double>(1, engine.main().EPRPRM.psi)));
      EXPECT_EQ(serial.main().EPRPRM.ndim, engine.main().EPRPRM.ndim);
    }
  }
  reset_eprerr();
}

// A starting vector whose quadrature fails says so where the one-thread order computes it (at
// the first orientation and where the basis changes, psi = 0), not on every thread that
// computes it again.
TEST(Engine, MessagesOfTheStartingVectorAreSaidOnceInOrder) {
  // An integrand with a singularity at z = 0.3: the adaptive quadrature gives up.
  auto spike = [](double z) { return 1.0 / std::sqrt(std::fabs(z - 0.3) + 1e-300); };
  const EprPrm site = ordered_site(10);
  Engine serial(1);
  serial.main().stvect_integrand = spike;
  const Result one = momd(serial.main(), site);
  ASSERT_NE(one.console.find("more than 30 subdomain divisions"), std::string::npos);
  for (int threads : {3, 7}) {
    SCOPED_TRACE(threads);
    Engine engine(threads);
    engine.ensure_slots(threads);
    for (int s = 0; s < threads; ++s) engine.slot(s).stvect_integrand = spike;
    expect_same(one, momd(engine.main(), site));
  }
}

// The independent check of the sum: the MOMD spectrum is the weighted sum of the one-
// orientation spectra at the rule's nodes, formed here on a workspace of its own.
TEST(Engine, MomdSumIsTheSumOfItsOrientations) {
  const EprPrm site = ordered_site(4);
  Engine engine(3);
  const Result sum = momd(engine.main(), site);
  ASSERT_EQ(sum.ierr, 0);
  double peak = 0.0;
  for (double v : sum.spectrum) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.0);
  // Without the director weights (dc20 = 0) the trapezoid weights are 1/2, 1, 1, 1/2 over 3.
  EprPrm flat = site;
  flat.dc20 = 0.0;
  const Result flat_sum = momd(engine.main(), flat);
  std::vector<double> manual(kPoints, 0.0);
  for (int k = 1; k <= 4; ++k) {
    EprPrm one = flat;
    one.nort = 1;
    one.psi = std::acos((k - 1) / 3.0) * 180.0 / 3.141592653589793;
    const Result r = momd(TWS(), one);
    ASSERT_EQ(r.ierr, 0);
    const double wk = (k == 1 || k == 4) ? 0.5 : 1.0;
    for (int i = 0; i < kPoints; ++i) manual[i] += wk * r.spectrum[i] / 3.0;
  }
  for (int i = 0; i < kPoints; ++i) EXPECT_NEAR(flat_sum.spectrum[i], manual[i], 1e-9 * peak) << i;
}

// Two workspaces used at once from two threads give what they give one after the other.
TEST(Engine, TwoWorkspacesAtOnceAsOneAfterTheOther) {
  const EprPrm a = ordered_site(3), b = [] {
    EprPrm p = ordered_site(1);
    p.rx = p.ry = p.rz = 8.0;
    p.c20 = 0.0;
    return p;
  }();
  auto wa = std::make_unique<Workspace>(), wb = std::make_unique<Workspace>();
  const Result ra = momd(*wa, a), rb = momd(*wb, b);
  Result pa, pb;
  auto run = [](Workspace& w, const EprPrm& s, Result& r) {
    double f[NFPRM];
    int i[NIPRM];
    s.store(f, i);
    r.spectrum.assign(kPoints, 0.0);
    r.work.assign(kPoints, 0.0);
    r.alpha.assign(6000, cplx(0, 0));
    r.beta.assign(6000, cplx(0, 0));
    r.ntd = 6000;
    MOMDLS(w, f, i, 111, r.alpha, r.beta, View1<const BasisElement>(), r.spectrum.data(),
           r.work.data(), 256, r.ntd, r.ierr);
  };
  std::thread ta([&] { run(*wa, a, pa); });
  std::thread tb([&] { run(*wb, b, pb); });
  ta.join();
  tb.join();
  pa.console = ra.console;
  pb.console = rb.console;
  expect_same(ra, pa);
  expect_same(rb, pb);
}

// An interrupt during the sum (the halt flag set from a worker's CG step) stops every thread:
// the call returns a halt code and writes no console line.
TEST(Engine, InterruptStopsTheThreads) {
  const EprPrm site = ordered_site(10);
  Engine engine(3);
  engine.ensure_slots(engine.threads());
  for (int s = 0; s < engine.threads(); ++s)
    engine.slot(s).step_hook = [](Workspace&, int step) {
      if (step == 5) STDIO().hltfit = 1;
    };
  const Result r = momd(engine.main(), site);
  for (int s = 0; s < engine.threads(); ++s) engine.slot(s).step_hook = nullptr;
  const int flag = STDIO().hltfit;
  STDIO().hltfit = 0;
  EXPECT_EQ(flag, 1);
  // The halt is seen in the CG or, by an orientation that starts after it, at its matrix.
  EXPECT_TRUE(r.ierr == kHaltCg || r.ierr == kHaltMatrix) << r.ierr;
  EXPECT_EQ(r.console, "");
  // The session goes on: the next calculation is the one-thread one.
  Engine serial(1);
  expect_same(momd(serial.main(), site), momd(engine.main(), site));
}

}  // namespace
}  // namespace kernel
