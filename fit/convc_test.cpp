// CONVERGE on sites whose converged basis is known from a much larger one: slow motion, a
// MOMD powder and tilted diffusion. The chosen basis reproduces the large-basis spectrum
// (calculated here through the residual function, not through CONVERGE) within the
// tolerance, and an oversized start is made smaller. The table of tries is checked against
// its transcript with the time column masked. And FIT CHECK's warning.
#include "fit/convc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "fit/fit_testutil.h"
#include "interp/tokenizer.h"
#include "kernel/tridag.h"

namespace fit::testing {
namespace {

using interp::PARCOM;

// Truncation slots: lemx, lomx, kmx, mmx, ipnmx, nort.
struct Basis {
  int lemx, lomx, kmx, mmx, ipnmx, nort;
};

class ConvergeTest : public FitFixture {
 protected:
  static void set_basis(const Basis& b) {
    auto& ip = PARCOM().iparm;
    ip(7, 1) = b.lemx;
    ip(8, 1) = b.lomx;
    ip(10, 1) = b.kmx;
    ip(12, 1) = b.mmx;
    ip(13, 1) = b.ipnmx;
    ip(14, 1) = b.nort;
    for (int k = 1; k <= 4; ++k) kernel::TRIDAG().modtd(1, k) = 1;
  }
  static Basis basis() {
    auto& ip = PARCOM().iparm;
    return {ip(7, 1), ip(8, 1), ip(10, 1), ip(12, 1), ip(13, 1), ip(14, 1)};
  }
  static int dimension() {
    double f[interp::NFPRM];
    int32_t ip[interp::NIPRM];
    for (int k = 1; k <= interp::NFPRM; ++k) f[k - 1] = PARCOM().fparm(k, 1);
    for (int k = 1; k <= interp::NIPRM; ++k) ip[k - 1] = PARCOM().iparm(k, 1);
    return basis_dimension(f, ip);
  }
  // Largest difference in per cent of the peak of ref.
  static double percent(const std::vector<double>& a, const std::vector<double>& ref) {
    double peak = 0.0, d = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
      peak = std::max(peak, std::fabs(ref[i]));
      d = std::max(d, std::fabs(a[i] - ref[i]));
    }
    return 100.0 * d / peak;
  }
  void converge(const std::string& args) {
    std::string line = interp::make_line(args);
    CONVC(line);
  }
};

TEST_F(ConvergeTest, ChosenBasisReproducesTheLargeBasisSpectrum) {
  struct Case {
    const char* name;
    double rbar, c20, betad;
    Basis start, large;
    bool smaller;  // the start is larger than needed
  };
  const Case cases[] = {
      {"slow motion", 7.5, 0.0, 0.0, {2, 1, 0, 0, 1, 1}, {14, 13, 8, 8, 2, 1}, false},
      {"fast motion, oversized start",
       8.7,
       0.0,
       0.0,
       {12, 11, 8, 8, 2, 1},
       {14, 13, 8, 8, 2, 1},
       true},
      {"MOMD powder", 7.5, 1.0, 0.0, {6, 5, 2, 2, 2, 3}, {12, 11, 6, 6, 2, 65}, false},
      {"tilted diffusion", 7.5, 1.0, 30.0, {4, 3, 2, 2, 2, 1}, {14, 13, 8, 8, 2, 1}, false},
  };
  const double tol = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    set_spectrum(1, 3400.0, 100.0, 64);
    PARCOM().fparm(13, 1) = c.rbar;
    PARCOM().fparm(32, 1) = c.c20;
    PARCOM().fparm(27, 1) = c.betad;
    set_basis(c.large);
    const std::vector<double> large = calculate();
    set_basis(c.start);
    const int start_dim = dimension();
    const std::vector<double> start = calculate();
    converge("0.5");
    const Basis b = basis();
    const std::vector<double> chosen = calculate();
    EXPECT_LT(percent(chosen, large), tol) << out_;
    if (c.smaller) {
      EXPECT_LT(dimension(), start_dim) << out_;
    } else {
      // The start itself was not converged.
      EXPECT_GT(percent(start, large), tol) << out_;
    }
    EXPECT_NE(out_.find("  chosen"), std::string::npos) << out_;
    if (c.start.nort > 1) {
      EXPECT_GT(b.nort, c.start.nort) << out_;
    }
  }
}

TEST_F(ConvergeTest, RefusesABadToleranceAndAMissingField) {
  set_spectrum(1);
  const Basis before = basis();
  converge("-1");
  EXPECT_NE(out_.find("*** Tolerance in per cent expected: '-1' ***"), std::string::npos) << out_;
  converge("abc");
  EXPECT_NE(out_.find("'abc'"), std::string::npos) << out_;
  EXPECT_EQ(basis().lemx, before.lemx);
  // Without a field for the spectrum there is nothing to calculate.
  kernel::EXPDAT().sb0(1) = 0.0;
  out_.clear();
  converge("");
  EXPECT_EQ(out_, "*** B0( 1) has not been specified ***\n");
  kernel::EXPDAT().npts(1) = 0;
  out_.clear();
  converge("");
  EXPECT_EQ(out_, "*** No field points for spectrum 1: give DATA or NFIELD first ***\n");
  EXPECT_EQ(basis().lemx, before.lemx);
}

// FIT CHECK: data calculated with a converged basis and fitted with too small a basis give
// the warning; fitted with the converged basis, they do not.
TEST_F(ConvergeTest, FitCheckWarnsOfABasisThatIsNotConverged) {
  struct Case {
    Basis fit_basis;
    bool warns;
  };
  const Case cases[] = {{{4, 3, 2, 2, 2, 1}, true}, {{12, 11, 6, 6, 2, 1}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warns);
    SetUp();
    set_spectrum(1, 3400.0, 100.0, 64);
    set_basis({12, 11, 6, 6, 2, 1});
    load(calculate(), 1.0, 0.002);
    set_basis(c.fit_basis);
    interp::ADDPRM(interp::kGib0, 1, 0, 0.0, 0.0, 1.0, 1e-3, "GIB0");
    interp::SETPRM(interp::kGib0, 1, 0.6);
    out_.clear();
    std::string line = interp::make_line("CHECK");
    FITC(line);
    ASSERT_GE(LMCOM().info, 1) << out_;
    ASSERT_LE(LMCOM().info, 3) << out_;
    EXPECT_NE(out_.find("Basis check, every truncation one step larger"), std::string::npos)
        << out_;
    EXPECT_EQ(out_.find("is not converged at the noise of its data") != std::string::npos, c.warns)
        << out_;
  }
  // NOCHECK: no check.
  out_.clear();
  std::string line = interp::make_line("NOCHECK");
  FITC(line);
  EXPECT_EQ(out_.find("Basis check"), std::string::npos) << out_;
}

// The table of a small MOMD case through the command loop, as the user sees it.
TEST(ConvergeTranscript, TableOfTries) {
  namespace fs = std::filesystem;
  std::string out;
  kernel::stream_capture_output(&out);
  interp::HANDLERS().convc = CONVC;
  double (*clock)() = cpu_seconds;
  cpu_seconds = [] { return 0.0; };
  interp::KIVOINIT();
  // RANGE, LB and PHASE outlive a reset: they are given too.
  const std::string in =
      "let in2 = 2\n"
      "let gxx gyy gzz = 2.0089 2.0061 2.0027\n"
      "let axx ayy azz = 6 6 36\n"
      "let rbar n nxy = 8.7 0 0\n"
      "let gib0 = 0.5\n"
      "let lemx lomx kmx mmx ipnmx = 8 7 4 4 2\n"
      "let jmx nmx imx = 0 0 0\n"
      "let cgtol shiftr = 1e-5 1.0\n"
      "let b0 = 3400\n"
      "let nfield range = 64 100\n"
      "let lb phase = 0.3 0\n"
      "converge\n"
      "let rbar c20 nort = 7.5 1.0 3\n"
      "converge 2\n";
  kernel::stream_set_terminal_input(&in);
  (void)interp::command_loop();
  kernel::stream_set_terminal_input(nullptr);
  kernel::stream_capture_output(nullptr);
  cpu_seconds = clock;
  interp::HANDLERS() = interp::CommandHandlers{};
  interp::KIVOINIT();
  // The CPU seconds column (the last number of a try) is masked.
  const std::string masked =
      std::regex_replace(out, std::regex(R"( +[0-9]+\.[0-9]{3}(  [a-z]+)?\n)"), "   *.***$1\n");
  const fs::path golden = fs::path(KIVO_SOURCE_DIR) / "fit" / "testdata" / "converge.out.expected";
  if (std::getenv("KIVO_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << masked;
  std::ifstream f(golden, std::ios::binary);
  std::stringstream want;
  want << f.rdbuf();
  EXPECT_EQ(masked, want.str());
}

}  // namespace
}  // namespace fit::testing
