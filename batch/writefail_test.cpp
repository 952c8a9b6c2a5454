// Write failures of the batch programs: an output on a full device is reported with its name and
// the system's reason, and a write that fails part way leaves no partial file, so that the
// parameter file a run started from stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "batch/morda.h"
#include "batch/names.h"
#include "batch/parfile.h"
#include "batch/partext.h"
#include "batch/records.h"
#include "batch/telva.h"
#include "kernel/outfile_testutil.h"
#include "kernel/profile.h"
#include "kernel/stdio.h"

namespace batch {
namespace {

namespace fs = std::filesystem;
using kernel::testutil::FileSizeLimit;
using kernel::testutil::listing;

const std::string kData = std::string(KIVO_SOURCE_DIR) + "/batch/testdata/";

std::string slurp(const fs::path& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class WriteFailure : public ::testing::Test {
 protected:
  fs::path home, dir;
  std::string out;
  void SetUp() override {
    home = fs::current_path();
    dir = home / (std::string("writefail.") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    kernel::set_profile(kernel::Program::Batch);
    set_cpu_frozen(true);
    hfdflg = false;
    flgcom = FlgCom{};
    make_par("good", slurp(kData + "tiny.txt"));
    make_par("fs", slurp(kData + "sweep.txt"));
    kernel::stream_capture_output(&out);
  }
  void TearDown() override {
    kernel::stream_capture_output(nullptr);
    fs::current_path(home);
    set_cpu_frozen(false);
    set_args(std::vector<std::string>{});
  }
  void make_par(const std::string& id, const std::string& text) {
    std::vector<std::string> errors, notes;
    ASSERT_TRUE(par_from_text(text, errors, notes));
    ASSERT_EQ(wrdat(id + ".par", static_cast<int>(id.size()) + 4), 0);
  }
};

TEST_F(WriteFailure, TelvaReportsEveryOutputOnAFullDevice) {
  for (const char* f : {"good.tdl", "good.mtx", "good.stv", "good.rlf"})
    fs::create_symlink("/dev/full", f);
  const std::string par = slurp("good.par");
  set_args({"+mv", "good"});
  (void)telva_main();
  const std::string reason = ": No space left on device ***";
  for (const char* f : {"good.tdl", "good.mtx", "good.stv"})
    EXPECT_EQ(count(out, std::string("*** Error writing file '") + f + "'" + reason), 1u) << f;
  // The log, written as it goes, tells its failure once.
  EXPECT_EQ(count(out, "*** Error writing file good.rlf" + reason), 1u) << out;
  EXPECT_EQ(count(out, "good.rlf"), 1u) << out;
  EXPECT_EQ(slurp("good.par").size(), par.size());
}

TEST_F(WriteFailure, MordaReportsItsTextAndBinaryOutputsOnAFullDevice) {
  for (const char* f : {"fs.spc", "fs.mts", "fs.bss"}) fs::create_symlink("/dev/full", f);
  set_args({"+r", "fs"});
  (void)morda_main();
  for (const char* f : {"fs.spc", "fs.mts", "fs.bss"})
    EXPECT_EQ(
        count(out, std::string("*** Error writing file '") + f + "': No space left on device ***"),
        1u)
        << f << "\n"
        << out;
}

// A disk that fills up during the run: the updated parameter file and the tridiagonal matrix
// cannot be written whole, so neither is written, and the parameter file the run read is intact.
TEST_F(WriteFailure, TelvaFailingPartWayKeepsTheFilesItWouldReplace) {
  const std::string par = slurp("good.par");
  std::ofstream("good.tdl") << "old matrix\n";
  ASSERT_GT(par.size(), 300u);  // and the matrix of 12 steps takes 392 bytes
  set_args({"good"});
  {
    FileSizeLimit limit(300);
    (void)telva_main();
  }
  EXPECT_EQ(count(out, "*** Error writing file 'good.par': File too large ***"), 1u) << out;
  EXPECT_EQ(count(out, "*** Error writing file 'good.tdl': File too large ***"), 1u) << out;
  EXPECT_EQ(slurp("good.par"), par);
  EXPECT_EQ(slurp("good.tdl"), "old matrix\n");
  // The log grew past the limit as well: reported once, the part written so far kept.
  EXPECT_EQ(count(out, "*** Error writing file good.rlf: File too large ***"), 1u) << out;
  EXPECT_EQ(listing("."), (std::vector<std::string>{"fs.par", "good.par", "good.rlf", "good.tdl"}));
}

}  // namespace
}  // namespace batch
