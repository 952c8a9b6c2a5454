// Residual evaluations allocate no heap memory: every work array of the calculation (matrix,
// Krylov vectors, continued fractions, convolution, shift and scale fits) is sized once. The
// global operator new of this test binary counts the allocations made while the counter is
// armed. Under AddressSanitizer the sanitizer's own allocator stays in place and the test is
// skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "fit/fit_testutil.h"
#include "interp/params.h"

#if defined(__SANITIZE_ADDRESS__)
#define KIVO_COUNT_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_COUNT_NEW 0
#else
#define KIVO_COUNT_NEW 1
#endif
#else
#define KIVO_COUNT_NEW 1
#endif

namespace {
bool g_counting = false;
long g_allocations = 0;
void* volatile g_escape = nullptr;  // keeps the counter's own check from being optimised away
}  // namespace

#if KIVO_COUNT_NEW
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_counting) ++g_allocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return ::operator new(n, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace fit::testing {
namespace {

using interp::PARCOM;
using kernel::EXPDAT;

class LfunAllocTest : public FitFixture {
 protected:
  static void evaluate(int m, int n, int iflag) {
    int flag = iflag;
    LFUN(m, n, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, flag);
    EXPECT_EQ(flag, iflag) << "calculation failed";
  }
};

TEST_F(LfunAllocTest, ResidualsAndJacobianAllocateNothing) {
  if (!KIVO_COUNT_NEW) GTEST_SKIP() << "allocation counting is off under AddressSanitizer";
  // The counter sees an allocation of this binary.
  g_allocations = 0;
  g_counting = true;
  {
    std::vector<double> probe(1000);
    g_escape = probe.data();
  }
  g_counting = false;
  ASSERT_EQ(g_allocations, 1);

  // Two sites and two spectra at different tilts: an ordered MOMD site (four director
  // orientations, orientation-dependent Gaussian width) and a fast site in a cage (SRLS
  // basis) whose number of steps follows its full basis; shifts fitted, scale factors
  // automatic.
  PARCOM().nsite = 2;
  PARCOM().nser = 2;
  set_site(2, 8.5);
  PARCOM().iparm(7, 2) = 4;  // site 2 with cage functions (SRLS): LEMX, LOMX, JMX, NMX
  PARCOM().iparm(8, 2) = 3;
  PARCOM().iparm(18, 2) = 2;
  PARCOM().iparm(19, 2) = 2;
  const int c20 = interp::IPFIND("C20", 3);
  ASSERT_GT(c20, 0);
  PARCOM().fparm(c20, 1) = 1.0;
  PARCOM().iparm(interp::kNort - 100, 1) = 4;
  PARCOM().fparm(interp::kGib2, 1) = 0.4;
  PARCOM().iparm(interp::kNstep - 100, 1) = 40;
  set_spectrum(1);
  set_spectrum(2);
  EXPDAT().spsi(2) = 40.0;
  const std::vector<double> calc = calculate();
  load(calc, 1.5, 0.01);
  for (int k = 1; k <= 2; ++k) EXPDAT().ishft(k) = 1;
  EXPDAT().shfon = 1;
  // A rate (new matrices in its Jacobian column) and a line width (stored matrices).
  const int rbar = interp::IPFIND("RBAR", 4);
  interp::ADDPRM(rbar, 1, 0, 0.0, 0.0, 1.0, 1e-3, "RBAR");
  interp::ADDPRM(interp::kLb, 0, 0, 0.0, 0.0, 1.0, 1e-3, "LB");
  ASSERT_EQ(PARCOM().nprm, 2);
  PARCOM().njcol = jacobian_columns();
  XPACK(LMCOM().x.data(), 2);
  const int m = EXPDAT().ndatot;
  ITERAT().iter = 1;
  // The first evaluations size the records that grow on first use.
  evaluate(m, 2, 1);
  evaluate(m, 2, 2);

  LFUN_COUNTS() = LfunCounts();
  LMCOM().x(1) += 0.01;  // a trial step of the engine: every matrix of site 1 is rebuilt
  g_allocations = 0;
  g_counting = true;
  int iflag = 1;
  LFUN(m, 2, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  const int flag1 = iflag;
  iflag = 2;
  LFUN(m, 2, LMCOM().x.data(), LMCOM().fvec.data(), LMCOM().fjac.data(), kLdFjac, iflag);
  const int flag2 = iflag;
  g_counting = false;

  EXPECT_EQ(flag1, 1);
  EXPECT_EQ(flag2, 2);
  EXPECT_GT(LFUN_COUNTS().full, 0);
  EXPECT_GT(LFUN_COUNTS().spectrum_only, 0);
  EXPECT_EQ(g_allocations, 0);
}

}  // namespace
}  // namespace fit::testing
