#include "kernel/cfs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kernel {
namespace {

std::vector<double> cfs(const std::vector<cplx>& a, const std::vector<cplx>& b, double u0,
                        double du, int nfield, double w, int ideriv, double phase) {
  std::vector<double> s(nfield, -99);
  CFS(a, b, static_cast<int>(a.size()), u0, du, nfield, w, ideriv, phase, s);
  return s;
}

// One row: a Lorentzian of half-width w + Re a centred where u = -Im a, whose area over the
// field is pi (the drivers divide by pi), with the analytic first derivative.
TEST(CFS, OneRowIsALorentzian) {
  const cplx a(0.4, -3);  // centre at u = 3, i.e. 3 G below B0
  const double w = 0.6, g = w + a.real();
  const int nfield = 40001;
  const double u0 = 2000, du = -0.1;
  const auto abs = cfs({a}, {0}, u0, du, nfield, w, 0, 0);
  const auto der = cfs({a}, {0}, u0, du, nfield, w, 1, 0);
  double area = 0;
  int kmax = 0;
  double u = u0;  // the sweep is built by repeated addition of du
  for (int k = 0; k < nfield; ++k) {
    if (k > 0) u += du;
    area += abs[k] * std::fabs(du);
    if (abs[k] > abs[kmax]) kmax = k;
    const double x = u + a.imag();  // u - centre
    EXPECT_NEAR(abs[k], g / (g * g + x * x), 1e-12 * abs[k]) << k;
    // d/dB = -d/du of the absorption.
    EXPECT_NEAR(der[k], 2 * g * x / std::pow(g * g + x * x, 2), 1e-9 * (1e-6 + std::fabs(der[k])))
        << k;
  }
  // Exact area of the truncated sweep: 2 atan(2000 / g) (centre offset negligible).
  const double lo = -2000 - a.imag(), hi = 2000 - a.imag();
  EXPECT_NEAR(area, std::atan(hi / g) - std::atan(lo / g), 1e-4);
  EXPECT_NEAR(area / std::numbers::pi, 1, 2e-3);
  EXPECT_NEAR(u0 + kmax * du, 3.0, 1e-9);
  EXPECT_NEAR(abs[kmax], 1 / g, 1e-12);
}

// Sum rule: for any damped tridiagonal matrix G(z) = sum_k c_k / (z + lambda_k) with
// sum_k c_k = 1, so the absorption integrates to pi over the field whatever the couplings,
// and the derivative integrates to the (vanishing) difference of the end values.
TEST(CFS, AbsorptionAreaIsPiForAnyMatrix) {
  const std::vector<cplx> a{cplx(0.5, 12), cplx(1.2, -9), cplx(0.8, 3), cplx(2, -20), cplx(0.4, 0)};
  const std::vector<cplx> b{cplx(4, 0.5), cplx(2.5, -1), cplx(3, 0.2), cplx(1.5, 0.3), 0};
  const int nfield = 200001;
  const double u0 = 5000, du = -0.05;
  std::vector<double> abs(nfield), der(nfield);
  CFS(a, b, 5, u0, du, nfield, 0.3, 0, 0, abs);
  CFS(a, b, 5, u0, du, nfield, 0.3, 1, 0, der);
  double area = 0, darea = 0, dmax = 0;
  for (int k = 0; k < nfield; ++k) {
    area += abs[k] * std::fabs(du);
    darea += der[k] * std::fabs(du);
    dmax = std::max(dmax, std::fabs(der[k]));
  }
  // The tails beyond +-5000 G hold about 2 * 0.3 / 5000 / pi of the area.
  EXPECT_NEAR(area / std::numbers::pi, 1, 1e-3);
  EXPECT_NEAR(darea, 0, 1e-4 * dmax);
}

// Phase: 0 gives Re G, 90 gives -Im G, and any angle mixes the two as cos/sin, for
// absorption and derivative; checked on a three-row matrix.
TEST(CFS, PhaseMixesAbsorptionAndDispersion) {
  const std::vector<cplx> a{cplx(0.5, 2), cplx(1, -4), cplx(0.3, 7)};
  const std::vector<cplx> b{cplx(1.5, 0.2), cplx(2, -0.5), 0};
  const double u0 = 15, du = -0.37;
  const int nfield = 80;
  for (int ideriv : {0, 1}) {
    const auto s0 = cfs(a, b, u0, du, nfield, 0.2, ideriv, 0);
    const auto s90 = cfs(a, b, u0, du, nfield, 0.2, ideriv, 90);
    const auto s30 = cfs(a, b, u0, du, nfield, 0.2, ideriv, 30);
    const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
    // The spike test at B0 (point 42) depends on the phase; compare elsewhere.
    for (int k = 0; k < nfield; ++k) {
      if (k == 41) continue;
      EXPECT_NEAR(s30[k], c * s0[k] + s * s90[k], 1e-12) << k;
    }
  }
  // phase 90 of one row: -Im 1/(g + i x) = x / (g^2 + x^2), the dispersion.
  const auto d = cfs({cplx(0, 0)}, {0}, 2, -1, 5, 1, 0, 90);
  for (int k = 0; k < 5; ++k) {
    const double x = 2.0 - k;
    if (k != 2) {
      EXPECT_NEAR(d[k], x / (1 + x * x), 1e-14) << k;
    }
  }
}

// The derivative is the field derivative of the absorption, for a matrix with several rows.
TEST(CFS, DerivativeMatchesFiniteDifference) {
  const std::vector<cplx> a{cplx(0.5, 2), cplx(1, -4), cplx(0.3, 7), cplx(2, 0)};
  const std::vector<cplx> b{cplx(1.5, 0.2), cplx(2, -0.5), cplx(0.7, 1), 0};
  const double h = 1e-5;
  for (double phase : {0.0, 25.0}) {
    for (double u : {-10.0, -3.3, 0.7, 4.0, 12.0}) {
      const double up = cfs(a, b, u + h, 0, 1, 0.4, 0, phase)[0];
      const double um = cfs(a, b, u - h, 0, 1, 0.4, 0, phase)[0];
      const double d = cfs(a, b, u, 0, 1, 0.4, 1, phase)[0];
      EXPECT_NEAR(d, -(up - um) / (2 * h), 1e-6) << "u=" << u;
    }
  }
}

// The point at B0 is smoothed only when it is a spike, and only when B0 lies strictly inside
// the sweep.
TEST(CFS, CentrePointCleaning) {
  // A line much narrower than the field step, centred at B0.
  const std::vector<cplx> a{0};
  const double w = 1e-3;
  struct Case {
    double u0;  // B0 - first field
    int nfield;
    int spike;  // 1-based point at B0, 0 none
    bool cleaned;
  };
  for (const Case c :
       {Case{5, 11, 6, true}, Case{1, 11, 2, true}, Case{0, 11, 1, false}, Case{10, 11, 11, false},
        Case{30, 11, 0, false}, Case{0, 1, 1, false}, Case{1, 3, 2, true}}) {
    const auto s = cfs(a, {0}, c.u0, -1, c.nfield, w, 0, 0);
    for (int k = 1; k <= c.nfield; ++k) {
      const double u = c.u0 - (k - 1);
      const double raw = w / (w * w + u * u);
      if (k == c.spike && c.cleaned) {
        EXPECT_DOUBLE_EQ(s[k - 1], 0.5 * (s[k - 2] + s[k])) << "u0=" << c.u0;
      } else {
        EXPECT_NEAR(s[k - 1], raw, 1e-9 * raw) << "u0=" << c.u0 << " point " << k;
      }
    }
  }
  // On the flank of a broad line the point at B0 is left alone.
  const auto s = cfs({cplx(5, 3)}, {0}, 5, -1, 11, 0, 0, 0);
  EXPECT_NEAR(s[5], 5.0 / 34, 1e-15);
  // A line centred on B0 keeps its top while it is at least as wide as the field step (unit
  // here); only a narrower one is taken for a spike. Absorption and first derivative.
  for (const double width : {5.0, 2.0, 1.0, 0.5, 0.2}) {
    for (const int ideriv : {0, 1}) {
      const auto y = cfs({cplx(width, 0.3 * ideriv)}, {0}, 5, -1, 11, 0, ideriv, 0);
      const double x = 0.3 * ideriv;  // B0 - line centre
      const double raw = ideriv ? 2 * x * width / std::pow(width * width + x * x, 2)
                                : width / (width * width + x * x);
      if (width < 1) {
        EXPECT_DOUBLE_EQ(y[5], 0.5 * (y[4] + y[6])) << "width " << width << " ideriv " << ideriv;
      } else {
        EXPECT_NEAR(y[5], raw, 1e-12 * std::fabs(raw)) << "width " << width << " ideriv " << ideriv;
      }
    }
  }
}

TEST(CFS, DegenerateSizes) {
  // No rows: a zero spectrum.
  std::vector<double> s(4, 7);
  CFS(std::span<const cplx>(), std::span<const cplx>(), 0, 1, -1, 4, 1, 0, 0, s);
  for (double e : s) EXPECT_EQ(e, 0.0);
  // A pole hit exactly on a field point of an undamped matrix gives a finite value.
  const auto p = cfs({0}, {0}, 1, -1, 3, 0, 0, 0);
  for (double e : p) EXPECT_TRUE(std::isfinite(e));
  const auto q = cfs({0}, {0}, 1, -1, 3, 0, 1, 0);
  for (double e : q) EXPECT_TRUE(std::isfinite(e));
}

}  // namespace
}  // namespace kernel
