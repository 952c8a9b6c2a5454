// The shipped fit example, run through the command loop as a user runs it: the fit finds the
// parameters the example spectrum was calculated with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/datac.h"
#include "fit/fit_testutil.h"
#include "fit/fitc.h"
#include "fit/lmkivo.h"
#include "fit/records.h"
#include "interp/commands.h"
#include "interp/params.h"
#include "interp/records.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"

namespace fit {
namespace {

// Runs an example command file (with its files copied from examples/) in a fresh session after
// the given lines; returns the session's output.
std::string run_example(const std::string& before, const std::vector<std::string>& files = {
                                                       "fit-nitroxide.cmd", "fit-nitroxide.dat"}) {
  namespace fs = std::filesystem;
  const fs::path ex = fs::path(KIVO_SOURCE_DIR) / "examples";
  for (const std::string& f : files) fs::copy_file(ex / f, f, fs::copy_options::overwrite_existing);
  interp::HANDLERS().fitc = FITC;
  interp::HANDLERS().datac = data::DATAC;
  interp::INIT_HOOKS().fit = [] {
    fit_init();
    ITERAT().iwflag = 1;
  };
  double (*clock)() = cpu_seconds;
  cpu_seconds = [] { return 0.0; };
  std::string out;
  const std::string in = before + "read " + files.front() + "\n";
  kernel::stream_capture_output(&out);
  kernel::stream_set_terminal_input(&in);
  interp::KIVO();
  kernel::stream_set_terminal_input(nullptr);
  kernel::stream_capture_output(nullptr);
  cpu_seconds = clock;
  return out;
}

TEST(FitExample, FindsTheKnownParameters) {
  const std::string out = run_example("");
  ASSERT_GE(LMCOM().info, 1) << out;
  ASSERT_LE(LMCOM().info, 3) << out;
  EXPECT_NE(out.find("MINPACK completed: "), std::string::npos);
  // Known values 7.5 and 2.0, recovered within three standard errors.
  const std::vector<double> se = testing::standard_errors();
  EXPECT_NEAR(interp::PARCOM().fparm(13, 1), 7.5, 3 * se[0]);
  EXPECT_NEAR(interp::PARCOM().fparm(41, 1), 2.0, 3 * se[1]);  // A20
  EXPECT_LT(ITERAT().rdchsq, 1.0);
  EXPECT_TRUE(std::filesystem::exists("fit-nitroxide.spc"));
}

// With FIT BROYDEN (set by a single calculation before the example, when nothing varies yet)
// the example reaches the same minimum within its uncertainties. Its two-parameter fit
// converges in a few difference-Jacobian iterations, and the secant steps save no spectra
// there; they are counted only.
TEST(FitExample, SecantJacobiansReachTheSameMinimum) {
  (void)run_example("");
  const double rbar = interp::PARCOM().fparm(13, 1), a20 = interp::PARCOM().fparm(41, 1);
  const std::vector<double> se = testing::standard_errors();
  const std::string out = run_example("fit broyden maxitr 0\n");
  ASSERT_GE(LMCOM().info, 1) << out;
  ASSERT_LE(LMCOM().info, 3) << out;
  EXPECT_GT(LMCOM().nsecnt, 0);
  EXPECT_NEAR(interp::PARCOM().fparm(13, 1), rbar, se[0]);
  EXPECT_NEAR(interp::PARCOM().fparm(41, 1), a20, se[1]);
  interp::HANDLERS() = interp::CommandHandlers{};
  interp::INIT_HOOKS() = interp::InitHooks{};
}

// The value of a parameter after a run, by its name in the parameter table (site 1).
double value(const char* name) {
  const std::string n(name);
  return interp::GETPRM(interp::IPFIND(n, static_cast<int>(n.size())), 1);
}

// The measured TEMPO spectrum of the main job: the bounded fit stays inside its bounds and
// gives the values found for this file (a0 and the widths in gauss), within a small fraction of
// the differences a change of model would make; the hyperfine coupling lies where the line
// spacing of the raw data puts it.
TEST(TempoExample, FitsTheMeasuredSpectrumWithinItsBounds) {
  const std::string out =
      run_example("", {"fit-tempo.cmd", "tempo.DSC", "tempo.DTA"});
  ASSERT_GE(LMCOM().info, 1) << out;
  ASSERT_LE(LMCOM().info, 3) << out;
  EXPECT_NE(out.find("MODAMP(1) =   0.400 G taken from the file"), std::string::npos) << out;
  const double a1 = value("A1"), lb = value("LB"), gib0 = value("GIB0"), rbar = value("RBAR");
  EXPECT_NEAR(a1, 15.675, 0.005);
  EXPECT_NEAR(lb, 2.294, 0.01);
  EXPECT_NEAR(gib0, 1.202, 0.01);
  EXPECT_GT(rbar, 9.8);
  EXPECT_LT(rbar, 10.4);
  EXPECT_EQ(out.find("ended at its"), std::string::npos) << out;
  // The residual is a few per cent of the peak: the reduced chi-squared against the file's own
  // noise stays near the value found, far below the unconverged start.
  EXPECT_LT(ITERAT().rdchsq, 1200.0);
  EXPECT_TRUE(std::filesystem::exists("fit-tempo.svg"));
  interp::HANDLERS() = interp::CommandHandlers{};
  interp::INIT_HOOKS() = interp::InitHooks{};
}

}  // namespace
}  // namespace fit
