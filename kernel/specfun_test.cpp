/*
 * Checks the angular-momentum and special-function routines against values obtained another way:
 * Racah's and Wigner's sums written out with log-gamma, closed forms, pasted reference numbers and
 * sum rules. The routines read a process-wide profile, so a test that needs the batch behaviour
 * switches it first and the fixture switches it back afterwards. Calls that end the program run in
 * a child process, where the captured terminal text is passed to stderr for matching. The last
 * test also goes through the shared workspace TWS(), which it fills, uses and restores by hand.
 */
#include "kernel/specfun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/eprprm.h"
#include "kernel/profile.h"
#include "kernel/stdio.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

// Restores the kivo profile after each test that switches it.
class SpecfunTest : public ::testing::Test {
 protected:
  // The profile is global state: without this, a test that switched to Batch would leave later
  // tests with other table sizes, limits and failure handling.
  void TearDown() override { set_profile(Program::Kivo); }
};

// The child of a death test captures the terminal and hands it to stderr when the program
// stops, so that the message can be matched.
std::string g_stop_output;
// An atexit handler takes no arguments, which is why the captured text lives in a global. It is
// registered after that string was constructed, so it runs before the string is destroyed.
void dump_stop_output() { std::fputs(g_stop_output.c_str(), stderr); }
// The capture begins inside the statement, hence only in the child process, and the parent's
// output stays untouched. The check fails if the statement returns instead of exiting with status
// 1. Commas in the statement must stand inside parentheses, or the preprocessor splits the
// argument.
#define EXPECT_STOPS(statement, regex)         \
  EXPECT_EXIT(                                 \
      {                                        \
        stream_capture_output(&g_stop_output); \
        std::atexit(dump_stop_output);         \
        statement;                             \
      },                                       \
      ::testing::ExitedWithCode(1), regex)

// Racah's formula with factorials (long double log-gamma), independent of the binomial table.
double racah(int j1, int j2, int j3, int m1, int m2, int m3) {
  // These two guards return a literal 0.0 and also keep the factorial arguments of the prefactor
  // below from going negative.
  if (m1 + m2 + m3 != 0 || std::abs(m1) > j1 || std::abs(m2) > j2 || std::abs(m3) > j3) return 0.0;
  if (j3 > j1 + j2 || j3 < std::abs(j1 - j2)) return 0.0;
  // lgamma(n + 1) is ln(n!), so the large factorials are combined as sums of logarithms and cannot
  // overflow.
  auto lf = [](int n) { return std::lgamma(static_cast<long double>(n) + 1); };
  // Logarithm of the square-root prefactor; the factor 0.5 is the square root. For (1 1 0; 0 0 0)
  // it is 0.5 ln(2!/3!) = ln 0.57735.
  const long double pre =
      0.5L * (lf(j1 + j2 - j3) + lf(j1 - j2 + j3) + lf(-j1 + j2 + j3) - lf(j1 + j2 + j3 + 1) +
              lf(j1 + m1) + lf(j1 - m1) + lf(j2 + m2) + lf(j2 - m2) + lf(j3 + m3) + lf(j3 - m3));
  long double sum = 0;
  // The upper bound is generous: terms beyond the real range have a negative entry in a and are
  // skipped.
  for (int k = 0; k <= j1 + j2 + j3; ++k) {
    // Arguments of the six factorials in the denominator. For (1 1 0; 0 0 0), k = 0 gives a[1] =
    // -1 and k = 2 gives a[4] = -1, so only k = 1 counts, with a = {1, 0, 0, 1, 0, 0}. Its odd
    // sign makes the result -0.57735, the first entry of kLarge.
    const int a[6] = {k,           j3 - j2 + k + m1, j3 - j1 + k - m2, j1 + j2 - j3 - k,
                      j1 - k - m1, j2 - k + m2};
    bool ok = true;
    long double den = 0;
    for (int v : a) {
      if (v < 0) {
        ok = false;
      } else {
        den += lf(v);
      }
    }
    if (!ok) continue;
    sum += ((k & 1) ? -1.0L : 1.0L) * std::exp(pre - den);
  }
  // Overall phase (-1)^(j1-j2-m3). Testing the lowest bit also works for a negative exponent,
  // where a remainder by 2 would be -1.
  return static_cast<double>(((j1 - j2 - m3) & 1 ? -1 : 1) * sum);
}

// Wigner's sum formula for d^j_{m'm}(beta), beta in degrees.
double wigner_d(int j, int mp, int m, double beta) {
  // Wigner's formula uses the half angle, so degrees are turned into radians and halved here.
  const long double b = beta * 3.14159265358979323846L / 180 / 2;
  auto lf = [](int n) { return std::lgamma(static_cast<long double>(n) + 1); };
  long double sum = 0;
  for (int k = 0; k <= 2 * j; ++k) {
    // A term exists only while its four factorial arguments are non-negative. For j = 1, m' = m =
    // 0 the terms k = 0 and k = 1 give cos^2(b) - sin^2(b), which is cos(beta).
    const int a[4] = {j + m - k, k, j - k - mp, k - m + mp};
    if (a[0] < 0 || a[1] < 0 || a[2] < 0 || a[3] < 0) continue;
    const long double mag = std::exp(0.5L * (lf(j + mp) + lf(j - mp) + lf(j + m) + lf(j - m)) -
                                     lf(a[0]) - lf(a[1]) - lf(a[2]) - lf(a[3]));
    // The two powers add up to 2j. At beta = 0 a term with ps = 0 survives because pow(0, 0) is 1,
    // which yields the identity matrix.
    const int pc = 2 * j - 2 * k + m - mp, ps = 2 * k - m + mp;
    sum +=
        (((k - m + mp) & 1) ? -1 : 1) * mag * std::pow(std::cos(b), pc) * std::pow(std::sin(b), ps);
  }
  return static_cast<double>(sum);
}

TEST_F(SpecfunTest, IparAndFact) {
  EXPECT_EQ(IPAR(0), 1);
  EXPECT_EQ(IPAR(7), -1);
  // Negative odd arguments matter because -3 % 2 is -1 in C++, so a remainder compared with 1
  // would give the wrong sign.
  EXPECT_EQ(IPAR(-3), -1);
  EXPECT_EQ(IPAR(-4), 1);
  EXPECT_EQ(FACT(0), 0.0f);
  EXPECT_EQ(FACT(1), 0.0f);
  EXPECT_EQ(FACT(-5), 0.0f);
  for (int n : {2, 5, 10, 40, 100}) {
    // The bound is relative, since the rounding error of a single-precision sum grows with the sum
    // itself.
    const double exact = std::lgamma(n + 1.0);
    EXPECT_NEAR(FACT(n), exact, 2e-6 * exact) << "n = " << n;
  }
}

// Every admissible symbol with j1, j2, j3 <= 7 (closed forms for j2 <= 2, Racah's sum above).
TEST_F(SpecfunTest, W3jMatchesFactorialFormForAllSmallArguments) {
  // Each m runs one step past its j so that broken selection rules are visited too. That makes 80
  // (j, m) pairs per momentum and 80^3 = 512000 symbols; the final count check guards against
  // loops that have become empty.
  int checked = 0;
  for (int j1 = 0; j1 <= 7; ++j1)
    for (int j2 = 0; j2 <= 7; ++j2)
      for (int j3 = 0; j3 <= 7; ++j3)
        for (int m1 = -j1 - 1; m1 <= j1 + 1; ++m1)
          for (int m2 = -j2 - 1; m2 <= j2 + 1; ++m2)
            for (int m3 = -j3 - 1; m3 <= j3 + 1; ++m3) {
              const double ref = racah(j1, j2, j3, m1, m2, m3);
              const double got = W3J(j1, j2, j3, m1, m2, m3);
              if (ref == 0.0) {
                // Broken selection rules give exactly 0 (symbols that vanish for other
                // reasons may leave rounding residue).
                const bool broken = m1 + m2 + m3 != 0 || std::abs(m1) > j1 || std::abs(m2) > j2 ||
                                    std::abs(m3) > j3 || j3 > j1 + j2 || j3 < std::abs(j1 - j2);
                if (broken) {
                  ASSERT_EQ(got, 0.0) << j1 << j2 << j3 << m1 << m2 << m3;
                }
              }
              ASSERT_NEAR(got, ref, 1e-13) << "(" << j1 << " " << j2 << " " << j3 << "; " << m1
                                           << " " << m2 << " " << m3 << ")";
              ++checked;
            }
  EXPECT_GT(checked, 10000);
}

// The bound j1+j2+j3 <= 56 keeps WIG3J inside its table, beyond which it would print a notice and
// return 0.
TEST_F(SpecfunTest, ClosedFormsAgreeWithWig3jForLargeMomenta) {
  for (int j1 = 0; j1 <= 40; j1 += 3)
    for (int j2 = 0; j2 <= 2; ++j2)
      for (int j3 = std::max(0, j1 - j2); j3 <= j1 + j2 && j1 + j2 + j3 <= 56; ++j3)
        for (int m1 = -j1; m1 <= j1; ++m1)
          for (int m2 = -j2; m2 <= j2; ++m2) {
            const int m3 = -m1 - m2;
            // WIG3J does not check selection rules, so projections outside j3 have to be filtered
            // out before the call.
            if (std::abs(m3) > j3) continue;
            ASSERT_NEAR(W3J(j1, j2, j3, m1, m2, m3), WIG3J(j1, j2, j3, m1, m2, m3), 1e-14)
                << j1 << " " << j2 << " " << j3 << " " << m1 << " " << m2;
          }
}

// Orthogonality: sum over m1, m2 of (2 j3 + 1) W(j1 j2 j3; m1 m2 m3) W(j1 j2 j3'; m1 m2 m3')
// is 1 when (j3, m3) = (j3', m3') and 0 otherwise; and the sum over j3, m3 is complete.
TEST_F(SpecfunTest, W3jOrthogonalitySumRules) {
  for (int j1 = 0; j1 <= 6; ++j1)
    for (int j2 = 0; j2 <= 5; ++j2)
      for (int j3 = std::abs(j1 - j2); j3 <= j1 + j2; ++j3)
        for (int j3p = std::abs(j1 - j2); j3p <= j1 + j2; ++j3p)
          for (int m3 = -j3; m3 <= j3; ++m3) {
            double s = 0;
            for (int m1 = -j1; m1 <= j1; ++m1) {
              // The rule m1 + m2 + m3 = 0 fixes m2, which turns the double sum into a single one.
              const int m2 = -m1 - m3;
              if (std::abs(m2) > j2) continue;
              // Where |m3| exceeds j3p the second factor is 0 by its selection rule. This happens
              // only for j3p != j3, where 0 is the expected sum.
              s += W3J(j1, j2, j3, m1, m2, m3) * W3J(j1, j2, j3p, m1, m2, m3);
            }
            ASSERT_NEAR((2 * j3 + 1) * s, j3 == j3p ? 1.0 : 0.0, 1e-13)
                << j1 << " " << j2 << " " << j3 << " " << j3p << " " << m3;
          }
  for (int j1 = 0; j1 <= 5; ++j1)
    for (int j2 = 0; j2 <= 4; ++j2)
      for (int m1 = -j1; m1 <= j1; ++m1)
        for (int m2 = -j2; m2 <= j2; ++m2)
          for (int m1p = -j1; m1p <= j1; ++m1p) {
            // Both symbols must share the same m3, so m2p follows from m1p. If m1p equals m1 then
            // m2p equals m2, and comparing m1 alone is enough for the expected value.
            const int m2p = m1 + m2 - m1p;
            if (std::abs(m2p) > j2) continue;
            double s = 0;
            for (int j3 = std::abs(j1 - j2); j3 <= j1 + j2; ++j3)
              s += (2 * j3 + 1) * W3J(j1, j2, j3, m1, m2, -m1 - m2) *
                   W3J(j1, j2, j3, m1p, m2p, -m1 - m2);
            ASSERT_NEAR(s, m1 == m1p ? 1.0 : 0.0, 1e-13) << j1 << j2 << m1 << m2 << m1p;
          }
}

// The array holds j1, j2, j3, m1, m2, m3 in the argument order of W3J.
struct Pasted {
  int a[6];
  double value;
};
// Exact values (computed with a computer-algebra system) near the size limits.
constexpr Pasted kLarge[] = {
    {{1, 1, 0, 0, 0, 0}, -0.57735026918962576451},
    {{2, 2, 2, 0, 0, 0}, -0.23904572186687872},
    {{26, 3, 27, 5, -2, -3}, 0.065552909556856127357},
    {{20, 10, 26, -4, 7, -3}, -0.051337740525468254011},
    {{100, 2, 101, 7, -1, -6}, 0.037154272542512415306},
    {{150, 1, 150, -40, 1, 39}, -0.039328369457813127081},
    {{60, 2, 60, 0, 0, 0}, -0.045459203398448090173},
};

// The rows with j2 = 3 and j2 = 10 have the argument sum 56, the largest kivo accepts for j2 > 2.
// The rows with j2 <= 2 may go far beyond it, such as 100 + 2 + 101 = 203.
TEST_F(SpecfunTest, W3jPastedValuesInKivoProfile) {
  for (const Pasted& p : kLarge) {
    const auto& a = p.a;
    EXPECT_NEAR(W3J(a[0], a[1], a[2], a[3], a[4], a[5]), p.value, 2e-14 * std::abs(p.value) + 1e-16)
        << a[0] << " " << a[1] << " " << a[2];
  }
  EXPECT_EQ(W3J(2, 2, 2, 1, 1, 1), 0.0);  // m sum
  // The triangle rule needs j3 >= |5 - 1| = 4, and 3 is below it.
  EXPECT_EQ(W3J(5, 1, 3, 0, 0, 0), 0.0);  // triangle
}

// Both symbols add up to 64 with j2 > 2, which kivo would refuse.
TEST_F(SpecfunTest, W3jBatchProfileAllowsArgumentSum64) {
  set_profile(Program::Batch);
  EXPECT_NEAR(W3J(30, 3, 31, 6, -1, -5), 0.016332722792723641316, 1e-15);
  EXPECT_NEAR(W3J(28, 8, 28, 0, 0, 0), 0.036421127310536256002, 1e-15);
}

// The sums sit one step above each limit: 27 + 3 + 27 = 57 and 31 + 3 + 31 = 65. In the patterns "
// +31" means one or more spaces and then 31, so the column width is left open.
TEST_F(SpecfunTest, W3jSizeLimitStopsTheProgram) {
  // kivo: the argument sum 57 with j2 > 2 is refused, one line only.
  EXPECT_STOPS(W3J(27, 3, 27, 0, 0, 0), "^\\*\\*\\* quantum nubers too large in w3j \\*\\*\\*\n$");
  // A negative momentum is refused even though j2 <= 2 and the sum is small.
  EXPECT_STOPS(W3J(-1, 1, 1, 0, 0, 0), "quantum nubers too large");
  // Batch: 65 is refused and the arguments follow as a list-directed line.
  EXPECT_STOPS(
      {
        set_profile(Program::Batch);
        W3J(31, 3, 31, 1, 0, -1);
      },
      "^\\*\\*\\* quantum nubers too large in w3j \\*\\*\\*\n +31 +3 +31 +1 +0 +-1\n$");
}

// A returned 0 is also a legitimate value of a symbol, so the printed notice is what tells the two
// apart; its text and column widths are compared exactly.
TEST_F(SpecfunTest, Wig3jBeyondTheTablePrintsAndReturnsZero) {
  std::string out;
  stream_capture_output(&out);
  const double v = WIG3J(20, 20, 17, 0, 0, 0);  // sum 57 > 56
  stream_capture_output(nullptr);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(out,
            " wig3j called with ( 20, 20, 17,  0,  0,  0,):\n"
            "   sum of L values exceeds limit\n");
}

TEST_F(SpecfunTest, BincofBuildsPascalsTriangle) {
  BINCOF();
  ASSERT_EQ(BINCOM.rows, 58);
  // Both the row index and the storage start at 1. C(6,3) lies at bncfx(7) + 3 = 22 + 3 = 25.
  auto c = [](int n, int k) { return BINCOM.bncf(BINCOM.bncfx(n + 1) + k); };
  EXPECT_EQ(BINCOM.bncfx(1), 1);
  EXPECT_EQ(BINCOM.bncfx(58), 57 * 58 / 2 + 1);
  EXPECT_EQ(c(0, 0), 1.0);
  EXPECT_EQ(c(6, 3), 20.0);
  EXPECT_EQ(c(57, 0), 1.0);
  EXPECT_EQ(c(57, 57), 1.0);
  // Exact comparison is justified: the rows are built from integer sums, and this value is far
  // below 2^53.
  EXPECT_EQ(c(40, 20), 137846528820.0);
}

struct PlgCase {
  int l, m;
  double x, value;
};
// Reference values from arbitrary-precision hypergeometric evaluation.
constexpr PlgCase kPlg[] = {
    {20, 0, 0.3, 0.18028715947998046372},
    {20, 5, 0.3, -143765.42411270929014},
    {20, 20, 0.3, 1.2454734132297779629e+23},
    {15, 7, -0.8, -47376777.912557652994},
    {12, 3, 0.99, -175.30908571682130411},
    {30, 2, 0.1, -134.11340147074542837},
    {8, 8, -0.5, 641363.37890625},
};

// The Condon-Shortley phase shows in the odd orders, which carry a minus sign. The pasted
// P_8^8(-0.5) can be checked by hand: 15!! * 0.75^4 = 2027025 * 0.31640625 = 641363.37890625.
TEST_F(SpecfunTest, PlgndrClosedFormsAndPastedValues) {
  for (double x : {-1.0, -0.7, 0.0, 0.2, 0.95, 1.0}) {
    const double s = std::sqrt(1 - x * x);
    EXPECT_NEAR(PLGNDR(0, 0, x), 1.0, 1e-15);
    EXPECT_NEAR(PLGNDR(1, 1, x), -s, 1e-15);
    EXPECT_NEAR(PLGNDR(2, 0, x), 1.5 * x * x - 0.5, 1e-15);
    EXPECT_NEAR(PLGNDR(2, 1, x), -3 * x * s, 1e-14);
    EXPECT_NEAR(PLGNDR(2, 2, x), 3 * (1 - x * x), 1e-14);
    EXPECT_NEAR(PLGNDR(3, 0, x), 0.5 * (5 * x * x * x - 3 * x), 1e-14);
    EXPECT_NEAR(PLGNDR(4, 2, x), 7.5 * (7 * x * x - 1) * (1 - x * x), 1e-13);
  }
  for (const PlgCase& c : kPlg)
    EXPECT_NEAR(PLGNDR(c.l, c.m, c.x), c.value, 1e-13 * std::abs(c.value)) << c.l << " " << c.m;
  // P_l^m(0) vanishes exactly for l + m odd.
  EXPECT_EQ(PLGNDR(25, 12, 0.0), 0.0);
  EXPECT_EQ(PLGNDR(9, 0, 0.0), 0.0);
}

// The three cases are m > l, |x| > 1 and m < 0. The batch pattern ^$ demands that nothing is
// printed before the stop.
TEST_F(SpecfunTest, PlgndrImproperArgumentsStop) {
  EXPECT_STOPS(PLGNDR(2, 3, 0.5), "^Improper arguments for PLGNDR:   2,  3, 0\\.500000    \n$");
  EXPECT_STOPS(PLGNDR(2, 1, 1.5), "^Improper arguments for PLGNDR: ");
  EXPECT_STOPS(
      {
        set_profile(Program::Batch);
        PLGNDR(2, -1, 0.5);
      },
      "^$");
}

struct BesselCase {
  int n;
  double z, value;
};
// Reference values from arbitrary-precision evaluation, around the switch at 20.
constexpr BesselCase kBessel[] = {
    {0, 0.25, 1.0156861412236079234},      {0, 3.0, 4.8807925858650240856},
    {0, 19.5, 26760525.339838766027},      {0, 20.0, 43558282.559553533272},
    {0, 20.5, 70922869.834317006649},      {0, 35.0, 107338818494514.06357},
    {0, 80.0, 2.4751784043341704887e+33},  {1, 0.25, 0.12597910894546792591},
    {1, 3.0, 3.9533702174026093965},       {1, 19.5, 26065069.264457165694},
    {1, 20.0, 42454973.385127770181},      {1, 20.5, 69170831.679184372867},
    {1, 35.0, 105794126051896.26611},      {1, 80.0, 2.459659579567540863e+33},
    {2, 0.25, 0.0078532696598645160931},   {2, 3.0, 2.2452124409299511546},
    {3, 3.0, 0.95975362949600785698},      {3, 20.5, 56648978.798802410791},
    {7, 0.25, 9.479549397593002255e-11},   {7, 20.0, 12562873.686178849566},
    {7, 35.0, 52888369066045.859374},      {12, 3.0, 3.2171171399580080483e-7},
    {12, 80.0, 1.0023533625738671735e+33},
};

TEST_F(SpecfunTest, BessiAgainstReferenceValues) {
  // ierr starts from 0 for each case because a successful call leaves it alone, so an old -1 would
  // persist.
  for (const BesselCase& c : kBessel) {
    int ierr = 0;
    EXPECT_NEAR(BESSI(c.n, c.z, ierr), c.value, 1e-13 * c.value) << c.n << " " << c.z;
    EXPECT_EQ(ierr, 0);
  }
  // The downward recurrence starts at a fixed order: at small orders and large arguments it
  // keeps only about nine digits near the switch.
  int ierr = 0;
  // The allowed error is about 0.04 on a value of 3.9e7.
  EXPECT_NEAR(BESSI(2, 20.0, ierr), 39312785.221040756254, 1e-9 * 39312785.2);
}

TEST_F(SpecfunTest, BessiSymmetriesAndZero) {
  int ierr = 0;
  for (int n = -5; n <= 5; ++n) {
    EXPECT_EQ(BESSI(n, 0.0, ierr), n == 0 ? 1.0 : 0.0);
    // The true I_1(1e-16) is about 5e-17, so expecting exactly 0 pins down that tiny arguments are
    // treated as zero.
    EXPECT_EQ(BESSI(n, 1e-16, ierr), n == 0 ? 1.0 : 0.0);
    for (double z : {0.7, 4.0, 25.0}) {
      EXPECT_EQ(BESSI(n, -z, ierr), ((n & 1) ? -1 : 1) * BESSI(n, z, ierr));
      EXPECT_EQ(BESSI(-n, z, ierr), BESSI(n, z, ierr));
    }
  }
  // ierr is not reset inside the loops, so a failure in one of the calls above would still be
  // visible here.
  EXPECT_EQ(ierr, 0);
  // The Wronskian-like identity I_{n-1} - I_{n+1} = (2n/x) I_n checks the recurrence.
  for (double x : {0.5, 5.0, 15.0})
    for (int n = 1; n <= 8; ++n)
      EXPECT_NEAR(BESSI(n - 1, x, ierr) - BESSI(n + 1, x, ierr), 2 * n / x * BESSI(n, x, ierr),
                  (x < 10 ? 1e-12 : 1e-9) * BESSI(n - 1, x, ierr));
}

// At x = 30 the series term (x/2)^(2k) / (k!)^2 is still about 0.018 for k = 40, roughly 2e-14 of
// the sum 7.8e11 and thus above 3e-15. The argument must be negative to reach this branch:
// positive ones beyond 20 succeed in the table test.
TEST_F(SpecfunTest, BesselSeriesFailureSetsFlagInKivo) {
  int ierr = 0;
  const double v = BESSI0(-30.0, ierr);  // the series branch cannot reach 3e-15 in 40 terms
  EXPECT_EQ(ierr, -1);
  EXPECT_TRUE(std::isfinite(v));
  ierr = 0;
  BESSI1(-30.0, ierr);
  EXPECT_EQ(ierr, -1);
  ierr = 0;
  BESSI0(-20.0, ierr);  // x = 20 still converges
  EXPECT_EQ(ierr, 0);
  EXPECT_NEAR(BESSI1(-20.0, ierr), -42454973.385127770181, 1e-6);
}

TEST_F(SpecfunTest, BesselSeriesFailureStopsInBatch) {
  EXPECT_STOPS(
      {
        set_profile(Program::Batch);
        int ierr = 0;
        BESSI0(-30.0, ierr);
      },
      "^bessi0: Taylor series did not converge\n$");
  EXPECT_STOPS(
      {
        set_profile(Program::Batch);
        int ierr = 0;
        BESSI1(-30.0, ierr);
      },
      "^bessi1: Taylor series did not converge\n$");
}

TEST_F(SpecfunTest, Dlm0AgainstWignerSumFormula) {
  for (int l = 0; l <= 12; ++l)
    for (int m = -l; m <= l; ++m)
      for (double beta : {0.0, 17.0, 45.0, 90.0, 123.4, 180.0}) {
        double d = 0;
        DLM0(d, l, m, beta);
        // Single-precision log-factorials limit the agreement to about 1e-6.
        EXPECT_NEAR(d, wigner_d(l, 0, m, beta), 3e-6) << l << " " << m << " " << beta;
      }
  // At 90 and 270 degrees the result is exactly 0 for l + m odd only if the cosine is exactly 0,
  // not the 6e-17 that cos(pi/2) gives in floating point. Starting from 1 shows that the first
  // call really writes its output.
  double d = 1;
  DLM0(d, 7, 2, 90.0);
  EXPECT_EQ(d, 0.0);
  DLM0(d, 4, -1, 270.0);
  EXPECT_EQ(d, 0.0);
}

TEST_F(SpecfunTest, CaldlmAgainstWignerSumFormula) {
  Array2<double, 5, 5> d;
  for (double beta : {0.0, 10.0, 54.7356, 90.0, 133.0, 180.0, -35.0}) {
    CALDLM(d, beta);
    for (int i = 1; i <= 5; ++i)
      for (int j = 1; j <= 5; ++j) {
        // Indices 1..5 stand for projections -2..2, hence the shift by 3. The orthogonality check
        // that follows does not depend on wigner_d.
        EXPECT_NEAR(d(i, j), wigner_d(2, i - 3, j - 3, beta), 1e-15) << beta << " " << i << j;
        // Orthogonal: d d^T = 1.
        double s = 0;
        for (int k = 1; k <= 5; ++k) s += d(i, k) * d(j, k);
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-15);
      }
  }
  CALDLM(d, 0.0);
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j) EXPECT_EQ(d(i, j), i == j ? 1.0 : 0.0);
  CALDLM(d, 90.0);  // c = 0, s = 1 exactly
  // With c = 0 the elements reduce to (3c^2 - 1)/2 = -0.5 here and ((1 + c)/2)^2 = 0.25 for d(5,
  // 5).
  EXPECT_EQ(d(3, 3), -0.5);
  EXPECT_EQ(d(3, 4), 0.0);
  EXPECT_EQ(d(5, 5), 0.25);
}

// Angles far beyond one turn (LET BAG = 1e308, where beta * pi / 180 overflows) give the values
// of the angle reduced to one turn, not a NaN cosine that stopped the program in PLGNDR.
TEST_F(SpecfunTest, HugeAnglesAreReducedToOneTurn) {
  for (double beta : {1e308, -1e308, 1e20, 3600.0 + 30.0, -720.0 - 45.0}) {
    // fmod is exact and keeps the sign, so 3630 becomes 30 and -765 becomes -45. This is why the
    // results can be compared for equality.
    const double r = std::fmod(beta, 360.0);
    double d = 0, dr = 0;
    DLM0(d, 2, 2, beta);
    DLM0(dr, 2, 2, r);
    EXPECT_EQ(d, dr) << beta;
    Array2<double, 5, 5> c, cr;
    CALDLM(c, beta);
    CALDLM(cr, r);
    for (int i = 1; i <= 5; ++i)
      for (int j = 1; j <= 5; ++j) EXPECT_EQ(c(i, j), cr(i, j)) << beta;
  }
}

TEST_F(SpecfunTest, FzsIntegrandShapes) {
  // The workspace outlives the test and TearDown resets only the profile, so the parameters are
  // saved here and put back on the last line. A fatal assertion in between would skip that.
  const EprPrm saved = TWS().EPRPRM;
  TWS().EPRPRM = EprPrm{};
  TWS().EPRPRM.b10 = 0.8;
  TWS().EPRPRM.b20 = -1.2;
  TWS().EPRPRM.c20 = 2.0;
  TWS().EPRPRM.c22 = 1.5;
  TWS().EPRPRM.c40 = 0.5;
  TWS().EPRPRM.c42 = -0.7;
  TWS().EPRPRM.a20 = 3.0;
  auto p2 = [](double z) { return 1.5 * z * z - 0.5; };
  auto p4 = [](double z) { return (35 * z * z * z * z - 30 * z * z + 3) / 8; };
  int ierr = 0;
  for (double z : {-0.9, -0.2, 0.0, 0.4, 1.0}) {
    // The fields are iff, lr, kr, ierr. The 7 is a leftover flag that FZS must clear on entry.
    TWS().IFDAT = {0, 2, 0, 7};
    EXPECT_NEAR(kernel::FZS(TWS().EPRPRM, TWS().IFDAT, z),
                p2(z) * std::exp(0.5 * (0.8 * z - 1.2 * p2(z))), 1e-14);
    EXPECT_EQ(TWS().IFDAT.ierr, 0);
    TWS().IFDAT = {1, 4, 2, 0};
    const double s2 = 1 - z * z;
    // Argument of the Bessel factor: c22 times d^2_20 plus c42 times d^4_20. At z = 0 it is 1.5 *
    // 0.612 + 0.7 * 0.395 = 1.195.
    const double y = 1.5 * std::sqrt(3.0 / 8) * s2 -
                     0.7 * std::sqrt(10.0) / 8 * (7 * z * z - 1) * s2;  // d^2_20, d^4_20
    // kr = 2 calls for the Bessel function of order 1, half the Legendre order.
    EXPECT_NEAR(kernel::FZS(TWS().EPRPRM, TWS().IFDAT, z),
                PLGNDR(4, 2, z) * std::exp(0.5 * (2 * p2(z) + 0.5 * p4(z))) * BESSI(1, y, ierr),
                1e-12);
    TWS().IFDAT = {2, 2, 0, 0};
    // 1.5 is half of a20 = 3. The Bessel factor drops out because I_0(0) = 1.
    EXPECT_NEAR(kernel::FZS(TWS().EPRPRM, TWS().IFDAT, z), p2(z) * std::exp(1.5 * p2(z)), 1e-14);
  }
  // The batch programs divide by the single-precision values of sqrt(24) and sqrt(360).
  TWS().IFDAT = {1, 2, 2, 0};
  // Removing c42 leaves sqrt(24) as the only constant by which the two profiles differ here.
  TWS().EPRPRM.c42 = 0;
  const double z = 0.3;
  const double kivo = kernel::FZS(TWS().EPRPRM, TWS().IFDAT, z);
  set_profile(Program::Batch);
  const double batch = kernel::FZS(TWS().EPRPRM, TWS().IFDAT, z);
  const double y = 1.5 * PLGNDR(2, 2, z) / double(4.8989797f);
  EXPECT_NEAR(batch,
              PLGNDR(2, 2, z) * std::exp(0.5 * (2 * p2(z) + 0.5 * p4(z))) * BESSI(1, y, ierr),
              1e-14 * std::abs(batch));
  // The pair of checks brackets the effect of the rounded constant: the profiles must differ, but
  // by no more than single-precision rounding can cause.
  EXPECT_NE(batch, kivo);
  EXPECT_NEAR(batch, kivo, 1e-7 * std::abs(kivo));
  TWS().EPRPRM = saved;
}

}  // namespace
}  // namespace kernel
