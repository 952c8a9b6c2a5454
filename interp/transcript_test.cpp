// Transcript tests: kivo runs with its standard input from interp/testdata/NAME.in in a scratch
// directory holding the command files of interp/testdata/files, and its standard output must
// equal NAME.out byte for byte. Files the session writes (logs, listings) are compared with
// NAME.FILE.expected beside it. KIVO_UPDATE_GOLDEN=1 rewrites the expected files instead (review
// the diff before committing).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/array1.h"
#include "kernel/basis.h"
#include "kernel/golden_testutil.h"
#include "kernel/indfile.h"

namespace {

namespace fs = std::filesystem;

using kernel::testutil::slurp;
using kernel::testutil::spit;
using kernel::testutil::updating;

const fs::path kData = fs::path(KIVO_SOURCE_DIR) / "interp" / "testdata";

// Pruned-basis index files for the BASIS command: sets of 300 and 500 elements, one too large
// for the room left after them, and a text file that is no index file.
void write_basis_files(const fs::path& dir) {
  static kernel::Array1<kernel::BasisElement, 25000> elems;
  for (long i = 1; i <= 25000; ++i)
    elems(i) = kernel::BasisElement{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0};
  const kernel::IndTrunc t1{14, 7, 2, 6, 0, 0, 0, 2}, t2{20, 9, 4, 8, 2, 2, 0, 2};
  ASSERT_TRUE(kernel::write_ind_file((dir / "small.ind").string(),
                                     kernel::View1<const kernel::BasisElement>(elems.data(), 300),
                                     t1));
  ASSERT_TRUE(kernel::write_ind_file((dir / "big.ind").string(),
                                     kernel::View1<const kernel::BasisElement>(elems.data(), 500),
                                     t2));
  ASSERT_TRUE(kernel::write_ind_file((dir / "full.ind").string(),
                                     kernel::View1<const kernel::BasisElement>(elems.data(), 25000),
                                     t1));
  spit(dir / "garbage.ind", "this is not an index file\n");
}

struct Transcript {
  const char* name;
  std::vector<const char*> written;  // files the session writes: NAME.FILE.expected
};

// Runs kivo on NAME.in in a fresh scratch directory (named after the input unless given, so
// that tests running side by side never share one); returns its standard output.
std::string run_kivo(const std::string& name, fs::path& scratch, int& status,
                     const std::string& dir = "") {
  scratch = fs::path(KIVO_BINARY_DIR) / "interp" / "scratch" / (dir.empty() ? name : dir);
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  for (const auto& e : fs::directory_iterator(kData / "files"))
    fs::copy(e.path(), scratch / e.path().filename(), fs::copy_options::recursive);
  fs::create_directories(scratch / "adir.cmd");  // a command file that is a directory
  // The spectrometer files of the data tests (with their licences) under meas/.
  fs::copy(fs::path(KIVO_SOURCE_DIR) / "data" / "testdata" / "spectrometer", scratch / "meas",
           fs::copy_options::recursive);
  write_basis_files(scratch);
  const fs::path kivo = fs::path(KIVO_BINARY_DIR) / "bin" / "kivo";
  const std::string cmd = "cd '" + scratch.string() + "' && '" + kivo.string() + "' < '" +
                          (kData / (name + ".in")).string() + "' > stdout.txt 2> stderr.txt";
  status = std::system(cmd.c_str());
  return slurp(scratch / "stdout.txt");
}

// The CPU time a FIT reports varies from run to run: its digits are masked.
std::string mask_cpu_time(std::string s) {
  const std::string key = "CPU time= ";
  for (std::size_t p = s.find(key); p != std::string::npos; p = s.find(key, p + 1)) {
    std::size_t q = p + key.size();
    while (q < s.size() && s[q] == ' ') ++q;
    for (; q < s.size() && s[q] != ' ' && s[q] != '\n'; ++q)
      if (s[q] >= '0' && s[q] <= '9') s[q] = '#';
  }
  return s;
}

class TranscriptTest : public ::testing::TestWithParam<Transcript> {};

TEST_P(TranscriptTest, MatchesExpected) {
  const Transcript& t = GetParam();
  fs::path scratch;
  int status = -1;
  const std::string out = mask_cpu_time(run_kivo(t.name, scratch, status));
  EXPECT_EQ(status, 0) << slurp(scratch / "stderr.txt");
  const fs::path expected = kData / (std::string(t.name) + ".out");
  if (updating()) {
    spit(expected, out);
  } else {
    EXPECT_EQ(out, slurp(expected)) << "transcript " << t.name;
  }
  for (const char* file : t.written) {
    const fs::path want = kData / (std::string(t.name) + "." + file + ".expected");
    ASSERT_TRUE(fs::exists(scratch / file)) << file << " was not written";
    const std::string got = slurp(scratch / file);
    if (updating())
      spit(want, got);
    else
      EXPECT_EQ(got, slurp(want)) << "file " << file;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kivo, TranscriptTest,
    ::testing::Values(
        Transcript{"loop", {}},
        Transcript{"nesting", {}},
        Transcript{"logging", {"session.log", "second.log", "End.log"}},
        Transcript{"reset", {}},
        Transcript{"quit", {}},
        Transcript{"badinput", {}},
        Transcript{"let", {}},
        Transcript{"tensors", {}},
        Transcript{"vary", {}},
        Transcript{"help", {}},
        Transcript{"status", {"st.log", "out1.txt"}},
        Transcript{"basis", {}},
        Transcript{"parms", {"run1.cmd", "run2.cmd", "again.cmd"}},
        Transcript{"shiftscale", {"shift.log"}},
        Transcript{"spectrometer", {"instr.cmd"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace

namespace {

// A parameter file written by PARMS, read back into a fresh session and written again, must
// come out identical: the listing restores every parameter it lists.
TEST(ParmsRoundTrip, FileReadsBackToTheSameListing) {
  fs::path scratch;
  int status = -1;
  (void)run_kivo("parms", scratch, status, "parms_roundtrip");
  ASSERT_EQ(status, 0);
  const std::string first = slurp(scratch / "run2.cmd");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, slurp(scratch / "again.cmd"));
}

}  // namespace

namespace {

// A console interrupt while a long command file runs ends that file and returns to the
// prompt; the program goes on with the next terminal line.
TEST(Interrupt, StopsCommandFileAndReturnsToPrompt) {
  const fs::path dir = fs::path(KIVO_BINARY_DIR) / "interp" / "scratch" / "interrupt";
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream big(dir / "big.cmd");
    // The log file appears on disk as soon as the file runs (the console output may be
    // buffered).
    big << "log started\necho off\n";
    for (int i = 0; i < 100000; ++i) big << "let gxx = 2.0\n";
    big << "echo on\necho finished the file\n";
  }
  const fs::path out = dir / "stdout.txt";
  int to_kivo[2];
  ASSERT_EQ(pipe(to_kivo), 0);
  const std::string kivo = (fs::path(KIVO_BINARY_DIR) / "bin" / "kivo").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(to_kivo[0], 0);
    close(to_kivo[1]);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    if (chdir(dir.c_str()) != 0) _exit(3);
    execl(kivo.c_str(), kivo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_kivo[0]);
  auto say = [&](const std::string& s) {
    ASSERT_EQ(write(to_kivo[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  };
  say("read big.cmd\n");
  bool started = false;
  for (int i = 0; i < 20000 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started = fs::exists(dir / "started.log");
  }
  ASSERT_TRUE(started);
  kill(pid, SIGINT);
  say("echo after the interrupt\n");
  close(to_kivo[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "kivo was killed by the interrupt";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = slurp(out);
  EXPECT_EQ(text.find("finished the file"), std::string::npos);
  EXPECT_NE(text.find("after the interrupt"), std::string::npos);
  EXPECT_NE(text.find("end of program KIVO"), std::string::npos);
}

}  // namespace
