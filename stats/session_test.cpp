// A kivo session of fits, covariance reports and searches, run by the program itself from
// stats/testdata/NAME.in in a scratch directory; its standard output and the log it writes
// must equal NAME.out and NAME.FILE.expected byte for byte, except for the CPU times, which
// are masked. KIVO_UPDATE_GOLDEN=1 rewrites the expected files instead (review the diff).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/golden_testutil.h"

namespace {

namespace fs = std::filesystem;

using kernel::testutil::slurp;
using kernel::testutil::spit;
using kernel::testutil::updating;

const fs::path kData = fs::path(KIVO_SOURCE_DIR) / "stats" / "testdata";

// CPU times differ from run to run.
std::string masked(const std::string& s) {
  static const std::regex cpu("(CPU time[:=] *)[0-9.*]+( sec)");
  return std::regex_replace(s, cpu, "$1#.###$2");
}

void compare(const std::string& got, const fs::path& want) {
  if (updating())
    spit(want, masked(got));
  else
    EXPECT_EQ(masked(got), slurp(want)) << want.filename();
}

struct Session {
  const char* name;
  std::vector<const char*> written;  // files the session writes: NAME.FILE.expected
};

class SessionTest : public ::testing::TestWithParam<Session> {};

TEST_P(SessionTest, MatchesExpected) {
  const Session& t = GetParam();
  const fs::path scratch = fs::path(KIVO_BINARY_DIR) / "stats" / "scratch" / t.name;
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  fs::copy(kData / "fitspec.dat", scratch / "fitspec.dat");
  const fs::path kivo = fs::path(KIVO_BINARY_DIR) / "bin" / "kivo";
  ASSERT_TRUE(fs::exists(kivo)) << "build the kivo program first";
  const std::string cmd = "cd '" + scratch.string() + "' && '" + kivo.string() + "' < '" +
                          (kData / (std::string(t.name) + ".in")).string() +
                          "' > stdout.txt 2> stderr.txt";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(scratch / "stderr.txt");
  compare(slurp(scratch / "stdout.txt"), kData / (std::string(t.name) + ".out"));
  for (const char* file : t.written)
    compare(slurp(scratch / file), kData / (std::string(t.name) + "." + file + ".expected"));
}

// session: fit statistics, the covariance report and SEARCH. limits: the limits of the fit
// and search options (NONEG with one scale factor, SEARCH MAXFUN, CONFIDENCE at 0 and 1).
INSTANTIATE_TEST_SUITE_P(Kivo, SessionTest,
                         ::testing::Values(Session{"session", {"session.log"}},
                                           Session{"limits", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
