/*
 * Integrates by depth-first bisection: the current interval is refined from five samples to nine,
 * and two rules on those nine points are compared. If they agree, four more samples feed a third
 * rule that decides acceptance; otherwise the left half is worked on next and the right half waits
 * on a stack. Accepted pieces are thus summed from a towards b. Both entry points run the same
 * routine and differ only in the name they print on failure.
 */
#include "kernel/ccrint.h"

#include <cmath>

#include "kernel/stdio.h"

namespace kernel {

namespace {

constexpr int kMaxLevel = 30;

// One pending interval [x0, x0 + 4h] with its five samples.
struct Pending {
  double x0, h;
  double f[5];
  int level;
};

// Working storage of one quadrature call (on the caller's stack: calls on different threads,
// and a call nested in the integrand of another, each have their own).
struct CcrWork {
  // Each split pushes one entry and raises the level by one, so pending levels strictly increase
  // up the stack and its depth cannot exceed kMaxLevel.
  Pending stack[kMaxLevel + 1];
};

// Nine-point rules on the equally spaced abscissae x0 + j h, j = 0..8 (I and the composite
// Boole rule G), and on the abscissae with the quarter points shifted by +-h sqrt(3) (M).
constexpr double kI[4] = {0.3061728395061728, 0.6151675485008818, 0.4966490299823633,
                          1.444797178130511};
constexpr double kG[4] = {0.3111111111111111, 0.6222222222222222, 0.5333333333333333,
                          1.4222222222222223};
constexpr double kSqrt3 = 1.732050807568877;

// An estimate of exactly 0 counts as agreement. The relative test is the looser one only for means
// above 100: with ltol 1e-3 and mean 1000, e may reach 0.01.
bool agree(double u, double v, double e, double ltol) {
  return u == 0.0 || v == 0.0 || e <= ltol || e <= ltol / 100.0 * std::fabs((u + v) / 2.0);
}

void quadrature(CcrWork& w, const char* name, double a, double b, double eps, double small,
                double& sum, int& neval, Integrand f, int& id) {
  Pending cur;
  cur.x0 = a;
  cur.h = (b - a) / 4.0;
  for (int j = 0; j < 4; ++j) cur.f[j] = f(a + j * cur.h);
  cur.f[4] = f(b);
  cur.level = 0;
  neval = 5;
  double tol = eps;
  const double hmin = cur.h * small;
  sum = 0.0;
  id = 1;
  int npending = 0;

  for (;;) {
    bool done = false;  // current interval finished (accepted or dropped)
    const double h = cur.h / 2.0;
    // Absolute values let b < a work, giving a negative h and sum. With small = 0.01, h is 1/64 of
    // the initial step at level 5 and still evaluated, but 1/128 at level 6 and dropped. When a ==
    // b this holds at once, leaving sum 0 and neval 5.
    if (std::fabs(h) <= std::fabs(hmin)) {
      done = true;
    } else {
      const double x0 = cur.x0;
      double g[9];
      g[0] = cur.f[0];
      g[2] = cur.f[1];
      g[4] = cur.f[2];
      g[6] = cur.f[3];
      g[8] = cur.f[4];
      for (int j = 1; j <= 7; j += 2) g[j] = f(x0 + j * h);
      neval += 4;
      const double ltol = cur.level == 0 ? tol : tol / 10.0;
      const double ends = g[0] + g[8], quarters = g[2] + g[6];
      const double mids = g[1] + g[3] + g[5] + g[7];
      const double est_i = h * (kI[0] * ends + kI[1] * g[4] + kI[2] * quarters + kI[3] * mids);
      const double est_g = h * (kG[0] * ends + kG[1] * g[4] + kG[2] * quarters + kG[3] * mids);
      if (agree(est_i, est_g, std::fabs(est_i - est_g), ltol)) {
        // The shifted points lie at about 0.27h, 3.73h, 4.27h and 7.73h from x0, so f is never
        // sampled outside the interval.
        const double q1 = x0 + 2.0 * h, q2 = x0 + 6.0 * h, s = h * kSqrt3;
        const double q1m = f(q1 - s), q1p = f(q1 + s), q2m = f(q2 - s), q2p = f(q2 + s);
        neval += 4;
        const double shifted = q1m + q1p + q2m + q2p;
        const double est_m =
            (h / 2.0) * (0.1142857142857143 * (2.0 * g[4] + ends) + 2.082539682539683 * quarters +
                         1.828571428571429 * mids + 1.015873015873016 * shifted);
        const double bound = (64.0 / 945.0) * h *
                             (std::fabs((g[0] + g[4]) / 2.0 + g[1] + g[3] - g[2] - q1m - q1p) +
                              std::fabs((g[4] + g[8]) / 2.0 + g[5] + g[7] - g[6] - q2m - q2p));
        const double e = std::fmax(std::fabs(bound), std::fabs(est_m - est_i));
        if (agree(est_i, est_m, e, ltol)) {
          sum += est_m;
          if (e < ltol) tol += e;
          done = true;
        }
      }
      if (!done) {
        const int level = cur.level + 1;
        if (level > kMaxLevel) {
          put_line(kTermOut, std::string(name) + ": more than 30 subdomain divisions");
          id = -1;
          return;
        }
        Pending& right = w.stack[npending++];
        right.x0 = x0 + 4.0 * h;
        right.h = h;
        // Both halves reuse the nine samples and share g[4], so a split costs no evaluations.
        for (int j = 0; j < 5; ++j) right.f[j] = g[4 + j];
        right.level = level;
        cur.h = h;
        for (int j = 0; j < 5; ++j) cur.f[j] = g[j];
        cur.level = level;
      }
    }
    if (done) {
      if (npending == 0) return;
      // The latest entry is the nearest interval to the right.
      cur = w.stack[--npending];
    }
  }
}

}  // namespace

void CCRINT(double a, double b, double eps, double small, double& sum, int& neval, Integrand f,
            int& id) {
  CcrWork work;
  quadrature(work, "CCRINT", a, b, eps, small, sum, neval, f, id);
}

void CCRIN1(double a, double b, double eps, double small, double& sum, int& neval, Integrand f,
            int& id) {
  CcrWork work;
  quadrature(work, "CCRIN1", a, b, eps, small, sum, neval, f, id);
}

}  // namespace kernel
