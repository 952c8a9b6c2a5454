// The engine on standard least-squares problems with known minima, beside MINPACK's own
// lmder on the same problems (same iterates, counts by the forward-difference rule), and its
// limits, halts, final calls and trace.
#include "fit/lmkivo.h"

#include <cminpack.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "fit/lmtrace.h"
#include "fit/records.h"
#include "kernel/stdio.h"

namespace fit {
namespace {

// A problem with an analytic Jacobian: r(x) and J(x), row-major lambdas.
struct Problem {
  const char* name;
  int m, n;
  std::function<void(const double* x, double* f)> f;
  std::function<void(const double* x, double* j, int ld)> jac;  // column-major, ld rows
};

// Rosenbrock: f1 = 10 (x2 - x1^2), f2 = 1 - x1; minimum 0 at (1, 1).
Problem rosenbrock() {
  return {"Rosenbrock", 2, 2,
          [](const double* x, double* f) {
            f[0] = 10.0 * (x[1] - x[0] * x[0]);
            f[1] = 1.0 - x[0];
          },
          [](const double* x, double* j, int ld) {
            j[0] = -20.0 * x[0];
            j[1] = -1.0;
            j[ld] = 10.0;
            j[ld + 1] = 0.0;
          }};
}

// Powell's singular function: minimum 0 at the origin, where J is singular.
Problem powell() {
  return {"Powell singular", 4, 4,
          [](const double* x, double* f) {
            f[0] = x[0] + 10.0 * x[1];
            f[1] = std::sqrt(5.0) * (x[2] - x[3]);
            f[2] = (x[1] - 2.0 * x[2]) * (x[1] - 2.0 * x[2]);
            f[3] = std::sqrt(10.0) * (x[0] - x[3]) * (x[0] - x[3]);
          },
          [](const double* x, double* j, int ld) {
            for (int c = 0; c < 4; ++c)
              for (int r = 0; r < 4; ++r) j[r + ld * c] = 0.0;
            j[0] = 1.0;
            j[ld] = 10.0;
            j[1 + 2 * ld] = std::sqrt(5.0);
            j[1 + 3 * ld] = -std::sqrt(5.0);
            const double t = x[1] - 2.0 * x[2];
            j[2 + ld] = 2.0 * t;
            j[2 + 2 * ld] = -4.0 * t;
            const double u = x[0] - x[3];
            j[3] = 2.0 * std::sqrt(10.0) * u;
            j[3 + 3 * ld] = -2.0 * std::sqrt(10.0) * u;
          }};
}

// y = b1 (1 - exp(-b2 x)) against tabulated data (NIST StRD Misra1a, BoxBOD).
Problem exp_rise(const char* name, const std::vector<double>& xs, const std::vector<double>& ys) {
  int m = static_cast<int>(xs.size());
  return {name, m, 2,
          [xs, ys](const double* b, double* f) {
            for (std::size_t i = 0; i < xs.size(); ++i)
              f[i] = ys[i] - b[0] * (1.0 - std::exp(-b[1] * xs[i]));
          },
          [xs](const double* b, double* j, int ld) {
            for (std::size_t i = 0; i < xs.size(); ++i) {
              const double e = std::exp(-b[1] * xs[i]);
              j[i] = -(1.0 - e);
              j[i + ld] = -b[0] * xs[i] * e;
            }
          }};
}

const std::vector<double> kMisraX = {77.6,  114.9, 141.1, 190.8, 239.9, 289.0, 332.8,
                                     378.4, 434.8, 477.3, 536.8, 593.1, 689.1, 760.0};
const std::vector<double> kMisraY = {10.07, 14.73, 17.94, 23.93, 29.61, 35.18, 40.02,
                                     44.82, 50.76, 55.05, 61.01, 66.40, 75.47, 81.78};
const std::vector<double> kBoxX = {1, 2, 3, 5, 7, 10};
const std::vector<double> kBoxY = {109, 149, 149, 191, 213, 224};

// Sum of two exponentials with exact data: zero residual at (a1, k1, a2, k2) = (3, 0.5, 1, 3).
Problem two_exp() {
  std::vector<double> t, y;
  for (int i = 0; i < 20; ++i) {
    t.push_back(0.1 * i);
    y.push_back(3.0 * std::exp(-0.5 * t.back()) + 1.0 * std::exp(-3.0 * t.back()));
  }
  return {"two exponentials", 20, 4,
          [t, y](const double* p, double* f) {
            for (std::size_t i = 0; i < t.size(); ++i)
              f[i] = y[i] - p[0] * std::exp(-p[1] * t[i]) - p[2] * std::exp(-p[3] * t[i]);
          },
          [t](const double* p, double* j, int ld) {
            for (std::size_t i = 0; i < t.size(); ++i) {
              const double e1 = std::exp(-p[1] * t[i]), e2 = std::exp(-p[3] * t[i]);
              j[i] = -e1;
              j[i + ld] = p[0] * t[i] * e1;
              j[i + 2 * ld] = -e2;
              j[i + 3 * ld] = p[2] * t[i] * e2;
            }
          }};
}

// Everything one engine run needs, in the sizes of the records, and what it reported.
struct EngineRun : LmBuffers {
  explicit EngineRun(int m) : LmBuffers(m) {}
  int info = -1, nfev = 0, njev = 0;
  LmResult res;
  std::vector<int> calls;                   // iflag of every call, in order
  std::vector<std::vector<double>> points;  // x of every residual evaluation
  std::vector<double> norms;                // and the norm of its residuals
  int final_iflag = 99;
  int halt_after = -1;  // set iflag = -1 at this call of iflag 1 (counting from 1)
};

EngineRun run_engine(const Problem& p, std::vector<double> x0, int maxfev, int maxitr,
                     double ftol = 1e-10, double xtol = 1e-10, double gtol = 0.0, int njcol = 0,
                     int halt_after = -1, LmOptions o = LmOptions()) {
  if (njcol == 0) njcol = p.n;
  EngineRun r(p.m);
  r.halt_after = halt_after;
  std::copy(x0.begin(), x0.end(), r.x.begin());
  int nres = 0;
  LmFcn fcn = [&](int m, int, double* x, double* fvec, double* fjac, int ld, int& iflag) {
    r.calls.push_back(iflag);
    if (iflag == 1) {
      p.f(x, fvec);
      r.points.emplace_back(x, x + p.n);
      r.norms.push_back(enorm(m, fvec));
      if (++nres == r.halt_after) iflag = -1;
    } else if (iflag == 2 || iflag == 4) {
      if (iflag == 2) p.jac(x, fjac, ld);  // 4: the engine supplies the parameter columns
      // Extra columns beyond the parameters: a constant column (like a scale column).
      for (int c = p.n; c < njcol; ++c)
        for (int i = 0; i < m; ++i) fjac[i + ld * c] = (i % 2 == 0 ? 1.0 : 0.5) * (c - p.n + 1);
    } else if (iflag == 3 || iflag == -3) {
      r.final_iflag = iflag;
    }
  };
  o.ftol = ftol;
  o.xtol = xtol;
  o.gtol = gtol;
  o.maxfev = maxfev;
  o.maxitr = maxitr;
  o.nprint = 1;
  r.res = LMKIVO(fcn, p.m, p.n, njcol, r.arrays(), o);
  r.info = r.res.info;
  r.nfev = r.res.nfev;
  r.njev = r.res.njev;
  return r;
}

// MINPACK's own lmder on the same problem, for the reference iterates and counts.
struct Ref {
  std::vector<double> x;
  int info = 0, nfev = 0, njev = 0;
};
Ref run_lmder(const Problem& p, std::vector<double> x0, int maxfev, double ftol, double xtol,
              double gtol) {
  Ref ref;
  ref.x = x0;
  std::vector<double> fvec(p.m), fjac(static_cast<std::size_t>(p.m) * p.n), diag(p.n), qtf(p.n),
      wa1(p.n), wa2(p.n), wa3(p.n), wa4(p.m);
  std::vector<int> ipvt(p.n);
  auto cb = [](void* pp, int, int, const double* x, double* f, double* j, int ld,
               int iflag) -> int {
    const Problem& prob = *static_cast<const Problem*>(pp);
    if (iflag == 1) prob.f(x, f);
    if (iflag == 2) prob.jac(x, j, ld);
    return 0;
  };
  ref.info = lmder(cb, const_cast<Problem*>(&p), p.m, p.n, ref.x.data(), fvec.data(), fjac.data(),
                   p.m, ftol, xtol, gtol, maxfev, diag.data(), 1, 100.0, 0, &ref.nfev, &ref.njev,
                   ipvt.data(), qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
  return ref;
}

double ssq(const Problem& p, const std::vector<double>& x) {
  std::vector<double> f(p.m);
  p.f(x.data(), f.data());
  double s = 0.0;
  for (double v : f) s += v * v;
  return s;
}

// Number of matching significant digits, as the StRD scoring (LRE) defines it.
double lre(double value, double certified) {
  if (value == certified) return 15.0;
  return -std::log10(std::fabs(value - certified) / std::fabs(certified));
}

TEST(Lmkivo, FollowsLmderIteratesAndCountsOnStandardProblems) {
  struct Case {
    Problem p;
    std::vector<double> x0;
  };
  std::vector<Case> cases = {
      {rosenbrock(), {-1.2, 1.0}},
      {rosenbrock(), {-12.0, 10.0}},
      {powell(), {3.0, -1.0, 0.0, 1.0}},
      {two_exp(), {2.0, 1.0, 2.0, 4.0}},
      {exp_rise("Misra1a", kMisraX, kMisraY), {500.0, 1.0e-4}},
      {exp_rise("BoxBOD", kBoxX, kBoxY), {100.0, 0.75}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p.name);
    const double ftol = 1e-10, xtol = 1e-10, gtol = 0.0;
    Ref ref = run_lmder(c.p, c.x0, 400, ftol, xtol, gtol);
    // The same evaluation budget counted the forward-difference way.
    EngineRun r = run_engine(c.p, c.x0, 400 + c.p.n * ref.njev, 1000, ftol, xtol, gtol);
    // LMDER's codes 6, 7, 8 are the engine's 7, 8, 9 (6 is the iteration limit here).
    EXPECT_EQ(r.info, ref.info >= 6 ? ref.info + 1 : ref.info);
    EXPECT_EQ(r.njev, ref.njev);
    EXPECT_EQ(r.nfev, ref.nfev + c.p.n * ref.njev);
    for (int j = 0; j < c.p.n; ++j) EXPECT_DOUBLE_EQ(r.x[j], ref.x[j]) << "x" << j + 1;
    // The engine's counts: one per trial, n per Jacobian, one at the start.
    int trials = 0, jacs = 0;
    for (int f : r.calls) {
      trials += f == 1;
      jacs += f == 2;
    }
    EXPECT_EQ(jacs, r.njev);
    EXPECT_EQ(r.nfev, trials + c.p.n * jacs);
    EXPECT_EQ(r.final_iflag, r.info <= 4 ? 3 : -3);  // "T" line only after a limit
  }
}

TEST(Lmkivo, ReachesKnownMinima) {
  EngineRun r = run_engine(rosenbrock(), {-1.2, 1.0}, 1000, 1000);
  EXPECT_NEAR(r.x[0], 1.0, 1e-10);
  EXPECT_NEAR(r.x[1], 1.0, 1e-10);
  EXPECT_NEAR(ITERAT().fnorm, 0.0, 1e-12);

  EngineRun p = run_engine(powell(), {3.0, -1.0, 0.0, 1.0}, 1000, 1000);
  for (double v : p.x) EXPECT_NEAR(v, 0.0, 1e-4);
  EXPECT_LT(ssq(powell(), p.x), 1e-30);

  EngineRun e = run_engine(two_exp(), {2.0, 1.0, 2.0, 4.0}, 1000, 1000);
  EXPECT_NEAR(e.x[0], 3.0, 1e-8);
  EXPECT_NEAR(e.x[1], 0.5, 1e-8);
  EXPECT_NEAR(e.x[2], 1.0, 1e-8);
  EXPECT_NEAR(e.x[3], 3.0, 1e-8);
}

// y = b1 (1 - (1 + b2 x / 2)^-2) (NIST StRD Misra1b, same data as Misra1a).
Problem misra1b() {
  return {"Misra1b", 14, 2,
          [](const double* b, double* f) {
            for (int i = 0; i < 14; ++i) {
              const double u = 1.0 + b[1] * kMisraX[i] / 2.0;
              f[i] = kMisraY[i] - b[0] * (1.0 - 1.0 / (u * u));
            }
          },
          [](const double* b, double* j, int ld) {
            for (int i = 0; i < 14; ++i) {
              const double u = 1.0 + b[1] * kMisraX[i] / 2.0;
              j[i] = -(1.0 - 1.0 / (u * u));
              j[i + ld] = -b[0] * kMisraX[i] / (u * u * u);
            }
          }};
}

// NIST StRD certified values, scored in matching digits (log relative error) from both
// starting points of each problem.
TEST(Lmkivo, MatchesNistCertifiedValues) {
  struct Case {
    const char* start_name;
    Problem p;
    std::vector<double> start;
    double b1, b2, rss;  // certified
  };
  const Problem misra1a = exp_rise("Misra1a", kMisraX, kMisraY);
  const Problem boxbod = exp_rise("BoxBOD", kBoxX, kBoxY);
  std::vector<Case> cases = {
      // Misra1a (lower difficulty): b1 = 2.3894212918E+02, b2 = 5.5015643181E-04,
      // residual sum of squares 1.2455138894E-01.
      {"start 1", misra1a, {500.0, 1.0e-4}, 2.3894212918E+02, 5.5015643181E-04, 1.2455138894E-01},
      {"start 2", misra1a, {250.0, 5.0e-4}, 2.3894212918E+02, 5.5015643181E-04, 1.2455138894E-01},
      // Misra1b (lower difficulty): b1 = 3.3799746163E+02, b2 = 3.9039091287E-04,
      // residual sum of squares 7.5464681533E-02.
      {"start 1", misra1b(), {500.0, 1.0e-4}, 3.3799746163E+02, 3.9039091287E-04, 7.5464681533E-02},
      {"start 2", misra1b(), {300.0, 2.0e-4}, 3.3799746163E+02, 3.9039091287E-04, 7.5464681533E-02},
      // BoxBOD (higher difficulty), start 2: b1 = 2.1380940889E+02, b2 = 5.4723748542E-01,
      // residual sum of squares 1.1680088766E+03.
      {"start 2", boxbod, {100.0, 0.75}, 2.1380940889E+02, 5.4723748542E-01, 1.1680088766E+03},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.p.name) + " " + c.start_name);
    EngineRun r = run_engine(c.p, c.start, 2000, 1000, 1e-15, 1e-15, 0.0);
    EXPECT_GE(r.info, 1);
    EXPECT_LE(r.info, 9);
    EXPECT_GE(lre(r.x[0], c.b1), 8.0) << r.x[0];
    EXPECT_GE(lre(r.x[1], c.b2), 8.0) << r.x[1];
    EXPECT_GE(lre(ssq(c.p, r.x), c.rss), 9.0) << ssq(c.p, r.x);
  }
  // BoxBOD from start 1 (1, 1): like LMDER, the engine runs into the plateau of large b2 where
  // the model is the constant b1 and stops at the mean of the data, 0 digits.
  EngineRun r = run_engine(boxbod, {1.0, 1.0}, 2000, 1000, 1e-15, 1e-15, 0.0);
  EXPECT_NEAR(r.x[0], 172.5, 1e-6);
  EXPECT_GT(r.x[1], 10.0);
  EXPECT_LT(lre(r.x[0], 2.1380940889E+02), 1.0);
}

TEST(Lmkivo, IterationLimitStopsAfterFirstTrial) {
  EngineRun r = run_engine(rosenbrock(), {-1.2, 1.0}, 1000, 1);
  EXPECT_EQ(r.info, kLmMaxItr);
  EXPECT_EQ(r.njev, 1);
  EXPECT_EQ(r.nfev, 1 + 2 + 1);
  EXPECT_EQ(r.final_iflag, -3);  // limits install with a "T" trace line
  std::vector<int> want = {1, 2, 0, 1, -3};
  EXPECT_EQ(r.calls, want);
}

TEST(Lmkivo, DefaultIterationLimitCountsSuccessfulSteps) {
  // Rosenbrock from (-1.2, 1) needs more than nine successful steps: the limit of 10 stops
  // the run once iter reaches 10, i.e. after the ninth success.
  EngineRun r = run_engine(rosenbrock(), {-1.2, 1.0}, 1000, 10);
  EXPECT_EQ(r.info, kLmMaxItr);
  EXPECT_EQ(ITERAT().iter, 10);
  int progress = 0;
  for (int f : r.calls) progress += f == 0;
  EXPECT_EQ(progress, r.njev);
}

TEST(Lmkivo, FunctionEvaluationLimit) {
  // n = 4: every Jacobian costs 4 evaluations, so a budget of 30 allows few iterations.
  EngineRun r = run_engine(powell(), {3.0, -1.0, 0.0, 1.0}, 30, 1000);
  EXPECT_EQ(r.info, kLmMaxFev);
  EXPECT_GE(r.nfev, 30);
  EXPECT_LE(r.nfev, 30 + 4);
  EXPECT_EQ(r.final_iflag, -3);
}

TEST(Lmkivo, UserHaltGivesCode10WithoutFinalCall) {
  for (int at : {1, 3}) {
    SCOPED_TRACE(at);
    EngineRun r = run_engine(rosenbrock(), {-1.2, 1.0}, 1000, 1000, 1e-10, 1e-10, 0.0, 0, at);
    EXPECT_EQ(r.info, kLmHalted);
    EXPECT_EQ(r.final_iflag, 99);
    EXPECT_EQ(r.calls.back(), 1);
  }
}

TEST(Lmkivo, BadInputCallsNothing) {
  struct Case {
    int m, n, njcol, maxfev, maxitr;
    double ftol, factor;
  };
  const Case cases[] = {
      {2, 0, 0, 100, 10, 1e-4, 100}, {1, 2, 2, 100, 10, 1e-4, 100}, {2, 2, 2, 0, 10, 1e-4, 100},
      {2, 2, 2, 100, 0, 1e-4, 100},  {2, 2, 2, 100, 10, -1.0, 100}, {2, 2, 2, 100, 10, 1e-4, 0.0},
      {2, 2, 3, 100, 10, 1e-4, 100},  // more Jacobian columns than rows
  };
  for (const auto& c : cases) {
    int calls = 0;
    LmFcn fcn = [&](int, int, double*, double*, double*, int, int&) { ++calls; };
    LmBuffers b(std::max(c.m, 1));
    const LmOptions o{.ftol = c.ftol, .maxfev = c.maxfev, .maxitr = c.maxitr, .factor = c.factor};
    const LmResult r = LMKIVO(fcn, c.m, c.n, c.njcol, b.arrays(), o);
    const int info = r.info, nfev = r.nfev, njev = r.njev;
    EXPECT_EQ(info, kLmBadInput);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(nfev, 0);
    EXPECT_EQ(njev, 0);
  }
}

TEST(Lmkivo, GradientConvergenceAtTheMinimum) {
  EngineRun r = run_engine(exp_rise("Misra1a", kMisraX, kMisraY),
                           {2.3894212918E+02, 5.5015643181E-04}, 100, 100, 0.0, 0.0, 1e-6);
  EXPECT_EQ(r.info, kLmGradConv);
  EXPECT_EQ(r.final_iflag, 3);
  EXPECT_EQ(r.njev, 1);
}

TEST(Lmkivo, ExtraColumnsAreFactoredButNeverStepped) {
  // Two constant columns after the parameters: the minimum is the same, the columns stay
  // behind the parameter columns in the pivot order, and R covers all four columns.
  Problem p = exp_rise("Misra1a", kMisraX, kMisraY);
  EngineRun r = run_engine(p, {500.0, 1.0e-4}, 1000, 1000, 1e-12, 1e-12, 0.0, 4);
  EXPECT_GE(lre(r.x[0], 2.3894212918E+02), 7.0);
  EXPECT_LE(r.ipvt[0], 2);
  EXPECT_LE(r.ipvt[1], 2);
  EXPECT_EQ(r.ipvt[2], 3);
  EXPECT_EQ(r.ipvt[3], 4);
  // R^T R of the final factor equals P^T J^T J P of the last Jacobian.
  std::vector<double> J(static_cast<std::size_t>(p.m) * 4);
  p.jac(r.x.data(), J.data(), p.m);
  for (int c = 2; c < 4; ++c)
    for (int i = 0; i < p.m; ++i) J[i + p.m * c] = (i % 2 == 0 ? 1.0 : 0.5) * (c - 1);
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) {
      double rtr = 0.0, jtj = 0.0;
      for (int k = 0; k <= std::min(a, b); ++k) rtr += r.fjac[k + p.m * a] * r.fjac[k + p.m * b];
      const int ca = r.ipvt[a] - 1, cb = r.ipvt[b] - 1;
      for (int i = 0; i < p.m; ++i) jtj += J[i + p.m * ca] * J[i + p.m * cb];
      EXPECT_NEAR(rtr, jtj, 1e-9 * (1.0 + std::fabs(jtj))) << a << "," << b;
    }
}

TEST(Qrfac, PivotsOnlyWithinTheFirstColumns) {
  // Column 3 has by far the largest norm but lies beyond lipvt = 2.
  const int m = 4, n = 3;
  double a[m * n] = {1, 0, 0, 1, 0, 2, 1, 0, 50, 40, 30, 20};
  double a0[m * n];
  std::copy(a, a + m * n, a0);
  int ipvt[n];
  double rdiag[n], acnorm[n], wa[n];
  QRFAC(m, n, a, m, true, ipvt, 2, rdiag, acnorm, wa);
  EXPECT_EQ(ipvt[0], 2);  // the larger of the first two
  EXPECT_EQ(ipvt[1], 1);
  EXPECT_EQ(ipvt[2], 3);
  EXPECT_NEAR(acnorm[2], std::sqrt(2500.0 + 1600 + 900 + 400), 1e-12);
  // |rdiag| products are the volume: |det|-like invariant |R11 R22 R33| = sqrt(det(A^T A)).
  double g[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      g[i * 3 + j] = 0;
      for (int k = 0; k < m; ++k) g[i * 3 + j] += a0[k + m * i] * a0[k + m * j];
    }
  const double det = g[0] * (g[4] * g[8] - g[5] * g[7]) - g[1] * (g[3] * g[8] - g[5] * g[6]) +
                     g[2] * (g[3] * g[7] - g[4] * g[6]);
  EXPECT_NEAR(std::fabs(rdiag[0] * rdiag[1] * rdiag[2]), std::sqrt(det), 1e-9 * std::sqrt(det));
}

TEST(Lmpar, MatchesMinpackAndReturnsGradientAndGaussNewtonStep) {
  // A pivoted factor of a 5 x 3 matrix; compare with MINPACK's lmpar, which shares qrsolv.
  const int m = 5, n = 3;
  double a[m * n] = {1, 2, 0, 1, 3, 0, 1, 4, 1, 1, 2, 0, 1, 5, 1};
  double f[m] = {1, -2, 3, 0.5, 1};
  int ipvt[n];
  double rdiag[n], acnorm[n], wa[n];
  QRFAC(m, n, a, m, true, ipvt, n, rdiag, acnorm, wa);
  // qtb = Q^T f, then R on the diagonal.
  for (int j = 0; j < n; ++j) {
    double s = 0;
    for (int i = j; i < m; ++i) s += a[i + m * j] * f[i];
    for (int i = j; i < m; ++i) f[i] -= s / a[j + m * j] * a[i + m * j];
    a[j + m * j] = rdiag[j];
  }
  double diag[n] = {1.0, 2.0, 0.5};
  for (double delta : {1e3, 0.05}) {
    SCOPED_TRACE(delta);
    double r1[m * n], r2[m * n];
    std::copy(a, a + m * n, r1);
    std::copy(a, a + m * n, r2);
    double par1 = 0.0, par2 = 0.0, x1[n], x2[n], sd[n], w1[n], w2[n], gn[n], gr[n] = {0, 0, 0};
    bool gset = false;
    LMPAR(n, r1, m, ipvt, diag, f, delta, par1, x1, sd, w1, w2, gn, gr, &gset);
    lmpar(n, r2, m, ipvt, diag, f, delta, &par2, x2, sd, w1, w2);
    EXPECT_DOUBLE_EQ(par1, par2);
    for (int j = 0; j < n; ++j) EXPECT_NEAR(x1[j], x2[j], 1e-14 * (1 + std::fabs(x2[j])));
    EXPECT_EQ(gset, delta < 1.0);
    if (delta > 1.0) {
      // Inside the trust region the step is the Gauss-Newton one.
      for (int j = 0; j < n; ++j) EXPECT_DOUBLE_EQ(gn[j], -x1[j]);
    } else {
      EXPECT_GT(par1, 0.0);
      double dx = 0;
      for (int j = 0; j < n; ++j) dx += (diag[j] * x1[j]) * (diag[j] * x1[j]);
      EXPECT_NEAR(std::sqrt(dx), delta, 0.1 * delta);
      // grad = (R^T qtb) / diag in parameter order.
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int i = 0; i <= j; ++i) s += a[i + m * j] * f[i];
        EXPECT_NEAR(gr[ipvt[j] - 1], s / diag[ipvt[j] - 1], 1e-12);
      }
    }
  }
}

// Bounds: constrained minima of Rosenbrock's function, known in closed form on the face
// x1 = 0.5 (x2 = x1^2) and found by a one-dimensional Newton iteration written here on the
// face x2 = 2 (two local minima, near x1 = +-sqrt 2); no residual is ever evaluated outside
// the box.
TEST(LmkivoBounds, ConstrainedMinimaOfRosenbrock) {
  // On x2 = 2: d/dx1 [100 (2 - x1^2)^2 + (1 - x1)^2] = 0.
  auto face_minimum = [](double t) {
    for (int it = 0; it < 50; ++it) {
      const double g = -400.0 * t * (2.0 - t * t) - 2.0 * (1.0 - t);
      const double h = -800.0 + 1200.0 * t * t + 2.0;
      t -= g / h;
    }
    return t;
  };
  const double tp = face_minimum(1.4), tm = face_minimum(-1.4);
  struct Case {
    int flag[2];
    double lo[2], hi[2];
    double x0[2];
    double x1, x2;
    int at[2];
  };
  const Case cases[] = {
      {{2, 0}, {0, 0}, {0.5, 0}, {-1.2, 1.0}, 0.5, 0.25, {1, 0}},
      {{0, 1}, {0, 2.0}, {0, 0}, {2.0, 1.0}, tp, 2.0, {0, -1}},
      {{0, 1}, {0, 2.0}, {0, 0}, {-1.2, 1.0}, tm, 2.0, {0, -1}},
      {{3, 3}, {-2, -1}, {0.5, 3}, {-1.2, 1.0}, 0.5, 0.25, {1, 0}},
  };
  for (const Case& c : cases) {
    for (bool broyden : {false, true}) {
      SCOPED_TRACE(c.x1);
      SCOPED_TRACE(broyden);
      LmOptions o;
      o.flag = c.flag;
      o.lower = c.lo;
      o.upper = c.hi;
      o.broyden = broyden;  // secant Jacobians keep the bounds too
      EngineRun r =
          run_engine(rosenbrock(), {c.x0[0], c.x0[1]}, 2000, 500, 1e-12, 1e-12, 0.0, 0, -1, o);
      ASSERT_GE(r.info, 1);
      ASSERT_LE(r.info, 4);
      EXPECT_NEAR(r.x[0], c.x1, 1e-6);
      EXPECT_NEAR(r.x[1], c.x2, 1e-6);
      EXPECT_EQ(r.res.atbound[0], c.at[0]);
      EXPECT_EQ(r.res.atbound[1], c.at[1]);
      for (const auto& x : r.points)
        for (int j = 0; j < 2; ++j) {
          if (c.flag[j] & 1) {
            EXPECT_GE(x[j], c.lo[j]);
          }
          if (c.flag[j] & 2) {
            EXPECT_LE(x[j], c.hi[j]);
          }
        }
    }
  }
}

TEST(LmkivoBounds, BoundsThatNeverBindLeaveTheIteratesUnchanged) {
  const EngineRun free = run_engine(two_exp(), {2.0, 1.0, 2.0, 5.0}, 400, 100);
  const int flag[4] = {3, 1, 2, 3};
  const double lo[4] = {-10.0, -10.0, -10.0, -10.0}, hi[4] = {10.0, 0.0, 10.0, 10.0};
  LmOptions o;
  o.flag = flag;
  o.lower = lo;
  o.upper = hi;
  const EngineRun boxed =
      run_engine(two_exp(), {2.0, 1.0, 2.0, 5.0}, 400, 100, 1e-10, 1e-10, 0.0, 0, -1, o);
  EXPECT_EQ(boxed.points, free.points);
  EXPECT_EQ(boxed.x, free.x);
  EXPECT_EQ(boxed.info, free.info);
  EXPECT_EQ(boxed.calls, free.calls);
}

// Secant Jacobians: the same minimum as difference Jacobians with fewer of them; a failed
// step under an updated Jacobian is followed by the residuals at the current point again and
// a difference Jacobian; the fit ends on a difference Jacobian.
TEST(LmkivoSecant, SameMinimumWithFewerDifferenceJacobians) {
  const std::vector<std::vector<double>> starts = {{2.0, 1.0, 2.0, 5.0}, {3.5, 0.4, 0.5, 2.0}};
  for (int njcol : {4, 5}) {
    for (const auto& x0 : starts) {
      SCOPED_TRACE(njcol);
      const EngineRun full = run_engine(two_exp(), x0, 400, 100, 1e-10, 1e-10, 0.0, njcol);
      LmOptions o;
      o.broyden = true;
      const EngineRun sec = run_engine(two_exp(), x0, 400, 100, 1e-10, 1e-10, 0.0, njcol, -1, o);
      ASSERT_GE(sec.info, 1);
      ASSERT_LE(sec.info, 4);
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(sec.x[j], full.x[j], 1e-5 * std::fabs(full.x[j]));
      EXPECT_GT(sec.res.nsecant, 0);
      EXPECT_LT(sec.njev, full.njev);
      EXPECT_EQ(sec.njev + sec.res.nsecant,
                static_cast<int>(std::count(sec.calls.begin(), sec.calls.end(), 2) +
                                 std::count(sec.calls.begin(), sec.calls.end(), 4)));
      // The call sequence: 1 (start), then per iteration a Jacobian (2 or 4), the progress
      // line (0, once per iteration) and trials (1).
      int last_jac = 0, failures = 0;
      std::size_t current = 0;  // the residual evaluation at the current point
      std::size_t res = 1;      // index of the next residual evaluation in norms
      for (std::size_t i = 1; i < sec.calls.size(); ++i) {
        const int c = sec.calls[i];
        if (c == 2 || c == 4) last_jac = c;
        if (c != 1) continue;
        const std::size_t k = res++;
        const int next = i + 1 < sec.calls.size() ? sec.calls[i + 1] : 3;
        if (last_jac == 4 && sec.norms[k] >= sec.norms[current]) {
          // Failed under a secant Jacobian: the current point again, then differences.
          ++failures;
          ASSERT_LT(i + 2, sec.calls.size());
          EXPECT_EQ(next, 1);
          EXPECT_EQ(sec.calls[i + 2], 2);
          EXPECT_EQ(sec.points[res], sec.points[current]);
          ++i;
          ++res;
          continue;
        }
        if (next == 2 || next == 4) current = k;
      }
      EXPECT_EQ(last_jac, 2);
    }
  }
}

// An observer that keeps everything the engine reports.
struct Recorder : LmObserver {
  struct Iterate {
    int iter;
    double fnorm;
    std::vector<double> x;
    std::vector<int> atbound;
    bool secant;
  };
  struct Trial {
    int iter, trial;
    double fnorm;
    std::vector<double> step;
    bool accepted;
  };
  int scalings = 0, secants = 0;
  LmScaling first;
  std::vector<double> colnorm, diag;
  std::vector<Iterate> its;
  std::vector<Trial> trials;

  void scaling(const LmScaling& s) override {
    ++scalings;
    first = s;
    colnorm.assign(s.colnorm, s.colnorm + s.n);
    diag.assign(s.diag, s.diag + s.n);
  }
  void iteration(const LmIterate& it) override {
    its.push_back({it.iter, it.fnorm, std::vector<double>(it.x, it.x + it.n),
                   std::vector<int>(it.atbound, it.atbound + it.n), it.secant});
  }
  void trial(const LmTrial& t) override {
    trials.push_back(
        {t.iter, t.trial, t.fnorm, std::vector<double>(t.step, t.step + t.n), t.accepted});
  }
  void secant_update(int) override { ++secants; }
};

double residual_norm(const Problem& p, const std::vector<double>& x) {
  return std::sqrt(ssq(p, x));
}

// What the observer is told, against the residual function's own record and residuals
// computed here: the scaling of the first Jacobian, consecutive iterations at points whose
// residual norm is the one reported, trials that are the evaluations the engine made, and
// accepted trials that are the next iteration's point.
TEST(LmkivoObserver, ReportsTheIteratesTheResidualsShow) {
  const Problem p = two_exp();
  const std::vector<double> x0 = {2.0, 1.0, 2.0, 5.0};
  const EngineRun plain = run_engine(p, x0, 400, 100);
  Recorder rec;
  LmOptions o;
  o.observer = &rec;
  const EngineRun r = run_engine(p, x0, 400, 100, 1e-10, 1e-10, 0.0, 0, -1, o);
  ASSERT_GE(r.info, 1);
  ASSERT_LE(r.info, 3);
  EXPECT_EQ(r.points, plain.points);  // watching changes nothing

  // The scaling: the column norms of the Jacobian at the start, and factor times |D x0|.
  ASSERT_EQ(rec.scalings, 1);
  std::vector<double> j0(static_cast<std::size_t>(p.m) * p.n);
  p.jac(x0.data(), j0.data(), p.m);
  double dx = 0.0;
  for (int j = 0; j < p.n; ++j) {
    double c = 0.0;
    for (int i = 0; i < p.m; ++i) c += j0[i + p.m * j] * j0[i + p.m * j];
    EXPECT_NEAR(rec.colnorm[j], std::sqrt(c), 1e-13 * std::sqrt(c)) << j;
    EXPECT_EQ(rec.diag[j], rec.colnorm[j]);  // no scale hints
    dx += (rec.diag[j] * x0[j]) * (rec.diag[j] * x0[j]);
  }
  EXPECT_NEAR(rec.first.xnorm, std::sqrt(dx), 1e-13 * std::sqrt(dx));
  EXPECT_DOUBLE_EQ(rec.first.delta, 100.0 * rec.first.xnorm);

  ASSERT_GE(rec.its.size(), 2u);
  EXPECT_EQ(rec.its.front().x, x0);
  std::size_t t = 0;  // trials of the iteration in hand
  for (std::size_t k = 0; k < rec.its.size(); ++k) {
    const Recorder::Iterate& it = rec.its[k];
    SCOPED_TRACE(it.iter);
    EXPECT_EQ(it.iter, static_cast<int>(k) + 1);
    EXPECT_FALSE(it.secant);
    EXPECT_NEAR(it.fnorm, residual_norm(p, it.x), 1e-13 * (1.0 + it.fnorm));
    int number = 0;
    for (; t < rec.trials.size() && rec.trials[t].iter == it.iter; ++t) {
      const Recorder::Trial& tr = rec.trials[t];
      EXPECT_EQ(tr.trial, ++number);
      // Trial t is the engine's evaluation t + 1 (the first is the start).
      ASSERT_LT(t + 1, r.points.size());
      std::vector<double> to(p.n);
      for (int j = 0; j < p.n; ++j) to[j] = it.x[j] + tr.step[j];
      EXPECT_EQ(to, r.points[t + 1]);
      EXPECT_EQ(tr.fnorm, r.norms[t + 1]);
      if (tr.accepted) {
        EXPECT_LT(tr.fnorm, it.fnorm);
        if (k + 1 < rec.its.size()) {
          EXPECT_EQ(rec.its[k + 1].x, to);
          EXPECT_EQ(rec.its[k + 1].fnorm, tr.fnorm);
        }
      }
    }
    EXPECT_GE(number, 1);
  }
  EXPECT_EQ(t, rec.trials.size());
  EXPECT_EQ(rec.trials.size() + 1, r.points.size());
}

// A fit held at a bound: every iterate inside the box, the variable reported at its bound
// exactly when it sits on it, and the last iterate at the bound that the result names.
// With secant Jacobians each update is reported and marks its iteration.
TEST(LmkivoObserver, ReportsTheBoundsAndTheSecantJacobians) {
  const int flag[2] = {2, 0};
  const double lo[2] = {0.0, 0.0}, hi[2] = {0.5, 0.0};
  for (bool broyden : {false, true}) {
    SCOPED_TRACE(broyden);
    Recorder rec;
    LmOptions o;
    o.flag = flag;
    o.lower = lo;
    o.upper = hi;
    o.broyden = broyden;
    o.observer = &rec;
    const EngineRun r =
        run_engine(rosenbrock(), {-1.2, 1.0}, 2000, 500, 1e-12, 1e-12, 0.0, 0, -1, o);
    ASSERT_GE(r.info, 1);
    ASSERT_LE(r.info, 4);
    EXPECT_EQ(r.res.atbound[0], 1);
    ASSERT_FALSE(rec.its.empty());
    bool reached = false;
    for (const Recorder::Iterate& it : rec.its) {
      EXPECT_LE(it.x[0], 0.5);
      EXPECT_EQ(it.atbound[0], it.x[0] == 0.5 ? 1 : 0) << it.x[0];
      EXPECT_EQ(it.atbound[1], 0);
      reached = reached || it.atbound[0] == 1;
      EXPECT_NEAR(it.fnorm, residual_norm(rosenbrock(), it.x), 1e-13 * (1.0 + it.fnorm));
    }
    EXPECT_TRUE(reached);
    EXPECT_EQ(rec.its.back().atbound[0], 1);
    EXPECT_EQ(rec.its.back().x[0], 0.5);
    EXPECT_EQ(rec.secants, r.res.nsecant);
    EXPECT_EQ(broyden, r.res.nsecant > 0);
    int marked = 0;
    for (std::size_t k = 0; k < rec.its.size(); ++k) {
      marked += rec.its[k].secant;
      if (k == 0) continue;
      // An iteration number repeats only after a secant Jacobian's failed trials.
      const int step = rec.its[k].iter - rec.its[k - 1].iter;
      EXPECT_TRUE(step == 1 || (step == 0 && rec.its[k - 1].secant)) << k;
    }
    EXPECT_LE(marked, rec.secants);
    EXPECT_EQ(marked > 0, broyden);
  }
}

TEST(Dpmpar, MachineConstants) {
  EXPECT_EQ(DPMPAR(1), std::ldexp(1.0, -52));
  EXPECT_EQ(DPMPAR(2), std::ldexp(1.0, -1022));
  EXPECT_EQ(DPMPAR(3), std::numeric_limits<double>::max());
  EXPECT_EQ(lm_text(3), "Chi-squared/X vector convergence");
  EXPECT_EQ(lm_text(10), "Terminated internally           ");
}

TEST(Lmkivo, TraceFile) {
  const std::string name = std::string(KIVO_BINARY_DIR) + "/lmkivo_trace_test.trc";
  ASSERT_EQ(kernel::stream_open_write(kernel::kTrace, name), 0);
  std::string tags[2] = {"GXX(1)", "RBAR"};
  Problem p = rosenbrock();
  LmBuffers b(2);
  b.x[0] = -1.2;
  b.x[1] = 1.0;
  LmFcn fcn = [&](int, int, double* xx, double* f, double* j, int ld, int& iflag) {
    if (iflag == 1) p.f(xx, f);
    if (iflag == 2) p.jac(xx, j, ld);
  };
  LmTrace trace(tags);
  const LmOptions o{.ftol = 1e-10, .xtol = 1e-10, .gtol = 0.0, .maxitr = 3, .observer = &trace};
  const int info = LMKIVO(fcn, 2, 2, 2, b.arrays(), o).info;
  kernel::stream_close(kernel::kTrace);
  std::ifstream in(name);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 31u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "          =========================================");
  EXPECT_EQ(lines[2], "          TRACE OF LEVENBERG-MARQUARDT MINIMIZATION");
  EXPECT_EQ(lines[5], "INITIAL SCALING:");
  EXPECT_EQ(lines[6], "              GXX(1)      RBAR       ");
  EXPECT_EQ(lines[7], "Col norms of J:   24.02       10.00    ");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "         Scale:   24.02       10.00    ");
  EXPECT_EQ(lines[11], "          Scaled X norm:  30.510    ");
  EXPECT_EQ(lines[12], "      Trust region (TR): 3051.0      =(Xnorm* 100.    )");
  EXPECT_EQ(lines[14],
            "##### Iteration  1 ###########################################################");
  EXPECT_EQ(lines[15], "Stp LMpar Ratio Trscl  Fnorm      GXX(1)     RBAR     ");
  EXPECT_EQ(lines[16], std::string(79, '-'));
  EXPECT_EQ(lines[17],
            "  0" + std::string(18, ' ') + " 4.9193    " + " -1.200    " + "  1.000    ");
  // Trial 1 overshoots (ratio -95.8, trust region cut by 10; the initial bound was cut down to
  // the step: "*"); trial 2 succeeds inside the bound ("s").
  EXPECT_EQ(lines[18], "  1  0.00-95.8010.00* 48.400      2.200     -4.840    ");
  EXPECT_EQ(lines[19], "  2  0.00  0.96 0.50s 2.0972     0.3026    -0.2839    ");
  EXPECT_EQ(lines[20], std::string(79, '-'));
  EXPECT_EQ(lines[21], "                         Scale:  24.02      10.00    ");
  EXPECT_EQ(lines[22], "                      Gradient: -4.488     -4.400    ");
  EXPECT_EQ(lines[23], "                    G-N vector:  2.200     -4.840    ");
  EXPECT_EQ(lines[24], "                      Final TR:     15.61    ");
  // The second iteration starts the same way; maxitr 3 stops after its successful step.
  EXPECT_EQ(lines[26],
            "##### Iteration  2 ###########################################################");
  EXPECT_EQ(info, kLmMaxItr);
  EXPECT_EQ(lines[lines.size() - 5], std::string(79, '-'));
}

}  // namespace
}  // namespace fit
