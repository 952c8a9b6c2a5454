// The shipped fit example, run through the command loop as a user runs it: the fit finds the
// parameters the example spectrum was calculated with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data/datac.h"
#include "fit/fit_testutil.h"
#include "fit/fitc.h"
#include "fit/lmkivo.h"
#include "fit/records.h"
#include "interp/commands.h"
#include "interp/records.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"

namespace fit {
namespace {

TEST(FitExample, FindsTheKnownParameters) {
  namespace fs = std::filesystem;
  const fs::path ex = fs::path(KIVO_SOURCE_DIR) / "examples";
  for (const char* f : {"fit-nitroxide.cmd", "fit-nitroxide.dat"})
    fs::copy_file(ex / f, f, fs::copy_options::overwrite_existing);
  interp::HANDLERS.fitc = FITC;
  interp::HANDLERS.datac = data::DATAC;
  interp::INIT_HOOKS.fit = [] {
    fit_init();
    ITERAT.iwflag = 1;
  };
  double (*clock)() = cpu_seconds;
  cpu_seconds = [] { return 0.0; };
  std::string out;
  const std::string in = "read fit-nitroxide.cmd\n";
  kernel::stream_capture_output(&out);
  kernel::stream_set_terminal_input(&in);
  interp::KIVO();
  kernel::stream_set_terminal_input(nullptr);
  kernel::stream_capture_output(nullptr);
  cpu_seconds = clock;
  ASSERT_GE(LMCOM.info, 1) << out;
  ASSERT_LE(LMCOM.info, 3) << out;
  EXPECT_NE(out.find("MINPACK completed: "), std::string::npos);
  // Known values 7.5 and 2.0, recovered within three standard errors.
  const std::vector<double> se = testing::standard_errors();
  EXPECT_NEAR(interp::PARCOM.fparm(13, 1), 7.5, 3 * se[0]);
  EXPECT_NEAR(interp::PARCOM.fparm(41, 1), 2.0, 3 * se[1]);  // A20
  EXPECT_LT(ITERAT.rdchsq, 1.0);
  EXPECT_TRUE(fs::exists("fit-nitroxide.spc"));
}

}  // namespace
}  // namespace fit
