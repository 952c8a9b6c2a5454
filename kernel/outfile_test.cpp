/*
 * Checks that a target gets the whole new text or keeps its old state, first on OutputFile itself
 * and then through the streams kScratch and kLog. The cases with a folder of their own compare
 * file contents and often the folder's list of names too, since a forgotten temporary shows only
 * in that list. Failures are provoked by a file-size limit, the device /dev/full and a folder
 * without write permission. The stream cases also capture the console text, because a failed
 * output stream hands its error to the caller, while a log closed plainly reports it there.
 */
#include "kernel/outfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/golden_testutil.h"
#include "kernel/outfile_testutil.h"
#include "kernel/stdio.h"

namespace kernel {
namespace {

namespace fs = std::filesystem;
using testutil::FileSizeLimit;
using testutil::listing;
using testutil::slurp;
using testutil::spit;

// A fresh folder per test, named after it.
fs::path scratch() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path dir = fs::path(KIVO_BINARY_DIR) / "kernel" / "scratch" /
                       (std::string(info->test_suite_name()) + "." + info->name());
  // Leftovers of an earlier run would show up in listing() and fail the exact comparisons, so the
  // folder is emptied first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// 100001 bytes, so a single call is already far beyond the 4096-byte limit set below.
std::string big_text() { return std::string(100000, 'x') + "\n"; }

TEST(OutputFile, CompleteFileAppearsUnderItsNameAndNothingElseStays) {
  const fs::path dir = scratch();
  const std::string name = (dir / "out.txt").string();
  OutputFile f;
  ASSERT_EQ(f.open(name), 0);
  EXPECT_TRUE(f.write("first\n"));
  EXPECT_FALSE(fs::exists(name)) << "the name appears only when the file is complete";
  EXPECT_TRUE(f.write("second\n"));
  ASSERT_EQ(f.commit(), 0);
  EXPECT_EQ(slurp(name), "first\nsecond\n");
  EXPECT_EQ(listing(dir), std::vector<std::string>{"out.txt"});
  // A new file gets the mode the umask gives, not the private mode of the temporary.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022, for example, this is 0666 & ~022 = 0644.
  EXPECT_EQ(fs::status(name).permissions(), fs::perms((0666 & ~mask)));
}

TEST(OutputFile, ReplacedFileKeepsItsModeAndALinkStaysALink) {
  const fs::path dir = scratch();
  const fs::path real = dir / "real.dat";
  spit(real, "old\n");
  ::chmod(real.c_str(), 0640);
  // The relative link text is resolved from the folder of the link, not from the working
  // directory.
  fs::create_symlink("real.dat", dir / "link.dat");
  OutputFile f;
  ASSERT_EQ(f.open((dir / "link.dat").string()), 0);
  EXPECT_TRUE(f.write("new\n"));
  ASSERT_EQ(f.commit(), 0);
  // A rename onto the link's own name would turn it into a regular file and leave real.dat with
  // the old text.
  EXPECT_TRUE(fs::is_symlink(dir / "link.dat"));
  EXPECT_EQ(slurp(real), "new\n");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"link.dat", "real.dat"}));
}

TEST(OutputFile, AbandonedFileLeavesTheOldOneUntouched) {
  const fs::path dir = scratch();
  const fs::path name = dir / "keep.spc";
  spit(name, "old contents\n");
  {
    OutputFile f;
    ASSERT_EQ(f.open(name.string()), 0);
    EXPECT_TRUE(f.write(big_text()));
  }  // neither committed nor discarded: the destructor abandons it
  EXPECT_EQ(slurp(name), "old contents\n");
  EXPECT_EQ(listing(dir), std::vector<std::string>{"keep.spc"});
}

TEST(OutputFile, WriteFailingMidwayLeavesNoPartialFileAndTheOldOneUntouched) {
  const fs::path dir = scratch();
  const fs::path old = dir / "old.spc";
  spit(old, "old contents\n");
  int err = 0;
  {
    FileSizeLimit limit(4096);
    for (const fs::path& name : {old, dir / "new.spc"}) {
      OutputFile f;
      ASSERT_EQ(f.open(name.string()), 0);
      // The results are dropped because buffering decides which call first sees the failure;
      // commit() has to report it in any case.
      for (int i = 0; i < 5; ++i) (void)f.write(big_text());
      err = f.commit();
      EXPECT_EQ(err, EFBIG) << name;
      // The error number outlives commit(), so a caller can still ask for it afterwards.
      EXPECT_NE(f.error(), 0);
    }
  }
  EXPECT_EQ(slurp(old), "old contents\n");
  EXPECT_EQ(listing(dir), std::vector<std::string>{"old.spc"});
  EXPECT_EQ(error_text(err), "File too large");
}

TEST(OutputFile, FullDeviceIsReportedWithItsReason) {
  OutputFile f;
  ASSERT_EQ(f.open("/dev/full"), 0);
  (void)f.write("a line\n");
  // A line this short can wait in the stdio buffer, so the failure may not show before the flush
  // in commit().
  EXPECT_EQ(f.commit(), ENOSPC);
  EXPECT_EQ(error_text(ENOSPC), "No space left on device");
  // /dev/null takes everything: a device is written in place and nothing is renamed onto it.
  ASSERT_EQ(f.open("/dev/null"), 0);
  EXPECT_TRUE(f.write(big_text()));
  // The same object failed with ENOSPC just before; a result of 0 shows that open() starts with a
  // clean error state.
  EXPECT_EQ(f.commit(), 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(OutputFile, FolderAndMissingFolderAreRefusedAtOpen) {
  const fs::path dir = scratch();
  OutputFile f;
  EXPECT_EQ(f.open(dir.string()), EISDIR);
  EXPECT_EQ(f.open((dir / "no" / "such.txt").string()), ENOENT);
  EXPECT_FALSE(f.is_open());
  EXPECT_TRUE(listing(dir).empty());
}

// The open of a file in a folder the user may not write fails with EACCES and creates nothing.
// Run by root, who may write anywhere, the check runs in a child process as user nobody.
TEST(OutputFile, ReadOnlyFolderIsRefused) {
  const fs::path dir = scratch();
  const fs::path ro = dir / "ro";
  fs::create_directories(ro);
  spit(ro / "old.txt", "old\n");
  ::chmod(ro.c_str(), 0555);
  // Returns the error number of the open, or -1 when the case cannot be tested here.
  auto attempt = [&]() -> int {
    // Skipped when the folder is writable after all, or cannot even be reached.
    if (::access(ro.c_str(), W_OK) == 0 || ::access(ro.c_str(), X_OK) != 0) return -1;
    OutputFile f;
    // The target exists, but its temporary would have to be created in the same folder, which is
    // what the missing write permission prevents.
    return f.open((ro / "old.txt").string());
  };
  int err = -1;
  if (::geteuid() != 0) {
    err = attempt();
  } else {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group goes first, since after setuid the process would no longer have the right to
      // change it. _exit ends the child without running the exit handlers or flushing the stdio
      // buffers copied from the parent.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
      const int e = attempt();
      ::_exit(e < 0 ? 254 : e);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    err = WEXITSTATUS(status);
    // An exit status holds only 8 bits, so -1 travels as 254, and 255 means the change of user
    // failed; both end as a skip. EACCES (13 on Linux) arrives unchanged.
    if (err >= 254) err = -1;
  }
  ::chmod(ro.c_str(), 0755);
  // The folder is made writable again before this possible exit, so that the next run's scratch()
  // can empty it without being root.
  if (err < 0) GTEST_SKIP() << "the read-only folder is writable here";
  EXPECT_EQ(err, EACCES);
  EXPECT_EQ(listing(ro), std::vector<std::string>{"old.txt"});
  EXPECT_EQ(slurp(ro / "old.txt"), "old\n");
}

// Collects the console text of the streams in console_. The streams are closed before the capture
// ends, because a close can itself report a failure, and the capture ends before the string it
// points to is destroyed.
class OutputStream : public ::testing::Test {
 protected:
  void SetUp() override { stream_capture_output(&console_); }
  void TearDown() override {
    stream_close(kScratch);
    stream_close(kLog);
    stream_capture_output(nullptr);
  }
  std::string console_;
};

TEST_F(OutputStream, OutputStreamIsInPlaceOnlyAfterItsCloseStatus) {
  const fs::path dir = scratch();
  const std::string name = (dir / "parms.cmd").string();
  spit(name, "old\n");
  ASSERT_EQ(stream_open_output(kScratch, name), 0);
  put_line(kScratch, "let gxx = 2.0");
  stream_close(kScratch);  // abandoned
  EXPECT_EQ(slurp(name), "old\n");
  ASSERT_EQ(stream_open_output(kScratch, name), 0);
  EXPECT_TRUE(stream_is_open(kScratch));
  put_line(kScratch, "let gxx = 2.0");
  put_text(kScratch, "c end");
  EXPECT_EQ(stream_close_status(kScratch), 0);
  EXPECT_FALSE(stream_is_open(kScratch));
  // put_line adds the line end and put_text does not, hence no newline after the last word.
  EXPECT_EQ(slurp(name), "let gxx = 2.0\nc end");
  EXPECT_EQ(listing(dir), std::vector<std::string>{"parms.cmd"});
  EXPECT_TRUE(console_.empty());

  ASSERT_EQ(stream_open_output(kScratch, "/dev/full"), 0);
  put_line(kScratch, "x");
  EXPECT_EQ(stream_close_status(kScratch), ENOSPC);
  EXPECT_TRUE(console_.empty()) << "the writer of an output file reports its failure";
}

// A log on a full device: the failure is told once, with the name and the reason, however
// many lines follow and also when it shows only at the close.
TEST_F(OutputStream, LogOnFullDeviceReportsItsFailureOnce) {
  ASSERT_EQ(stream_open_write(kLog, "/dev/full"), 0);
  for (int i = 0; i < 100; ++i) put_line(kLog, "a line of the session");
  stream_close(kLog);
  EXPECT_EQ(console_, "*** Error writing file /dev/full: No space left on device ***\n");

  // Emptied so that the next comparison sees only the message of the second log.
  console_.clear();
  ASSERT_EQ(stream_open_write(kLog, "/dev/full"), 0);
  // Text without a line end is the case where the failure can stay unnoticed until the close.
  put_text(kLog, "a prompt without a line end");
  stream_close(kLog);
  EXPECT_EQ(console_, "*** Error writing file /dev/full: No space left on device ***\n");

  console_.clear();
  ASSERT_EQ(stream_open_write(kLog, "/dev/full"), 0);
  put_text(kLog, "a prompt without a line end");
  EXPECT_EQ(stream_close_status(kLog), ENOSPC);
  EXPECT_TRUE(console_.empty()) << "a closing status goes to the caller";
}

TEST_F(OutputStream, LogIsOnDiskLineByLine) {
  const fs::path dir = scratch();
  const std::string name = (dir / "session.log").string();
  ASSERT_EQ(stream_open_write(kLog, name), 0);
  put_line(kLog, "first");
  // Read while the log is still open: the line must have been flushed already, and a log is
  // written directly under its name instead of appearing at the close.
  EXPECT_EQ(slurp(name), "first\n");
  stream_close(kLog);
  EXPECT_TRUE(console_.empty());
}

}  // namespace
}  // namespace kernel
