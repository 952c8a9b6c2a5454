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
#include <cmath>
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
  int status = 0;                    // exit status: 1 when a file could not be written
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
  fs::create_symlink("/dev/full", scratch / "full.log");  // a log on a full device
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
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), t.status) << slurp(scratch / "stderr.txt");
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
        Transcript{"logging", {"session.log", "second.log", "End.log"}, 1},
        Transcript{"reset", {}},
        Transcript{"quit", {}},
        Transcript{"badinput", {}},
        Transcript{"let", {}},
        Transcript{"tensors", {}},
        Transcript{"vary", {}},
        Transcript{"help", {}},
        Transcript{"status", {"st.log"}},
        Transcript{"basis", {}},
        Transcript{"parms", {"run1.cmd", "run2.cmd", "again.cmd"}, 1},
        Transcript{"shiftscale", {"shift.log"}},
        Transcript{"pause", {"pause.cmd"}},
        Transcript{"spectrometer", {"instr.cmd"}},
        Transcript{"plot", {}},
        Transcript{"writes", {"keep.txt", "first.log", "two.txt", "shiftdemo.spc"}, 1}),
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
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 1);  // the session also writes to a full device
  const std::string first = slurp(scratch / "run2.cmd");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, slurp(scratch / "again.cmd"));
}

}  // namespace

namespace {

// kivo started in dir with its standard input from a pipe (write to `to`) and its standard
// output in dir/stdout.txt.
pid_t start_kivo(const fs::path& dir, int& to) {
  int to_kivo[2];
  if (pipe(to_kivo) != 0) return -1;
  const std::string kivo = (fs::path(KIVO_BINARY_DIR) / "bin" / "kivo").string();
  const fs::path out = dir / "stdout.txt";
  const pid_t pid = fork();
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
  to = to_kivo[1];
  return pid;
}

void say(int to, const std::string& s) {
  ASSERT_EQ(write(to, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Waits up to a minute for the program to end (then kills it); returns the wait status, or
// -1 when it had to be killed.
int wait_for(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 60000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// The interrupt ends the command files, the program goes on with the next terminal line and
// ends normally.
void expect_back_at_the_prompt(pid_t pid, int to, const fs::path& dir) {
  kill(pid, SIGINT);
  say(to, "echo after the interrupt\n");
  close(to);
  const int status = wait_for(pid);
  ASSERT_NE(status, -1) << "the interrupt did not stop the command file";
  ASSERT_TRUE(WIFEXITED(status)) << "kivo was killed by the interrupt";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = slurp(dir / "stdout.txt");
  EXPECT_EQ(text.find("finished the file"), std::string::npos);
  EXPECT_NE(text.find("after the interrupt"), std::string::npos);
  EXPECT_NE(text.find("end of program KIVO"), std::string::npos);
}

fs::path fresh_scratch(const std::string& name) {
  const fs::path dir = fs::path(KIVO_BINARY_DIR) / "interp" / "scratch" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A console interrupt while a long command file runs ends that file and returns to the
// prompt; the program goes on with the next terminal line.
TEST(Interrupt, StopsCommandFileAndReturnsToPrompt) {
  const fs::path dir = fresh_scratch("interrupt");
  {
    std::ofstream big(dir / "big.cmd");
    // The log file appears on disk as soon as the file runs (the console output may be
    // buffered).
    big << "log started\necho off\n";
    for (int i = 0; i < 100000; ++i) big << "let gxx = 2.0\n";
    big << "echo on\necho finished the file\n";
  }
  int to = -1;
  const pid_t pid = start_kivo(dir, to);
  ASSERT_GT(pid, 0);
  say(to, "read big.cmd\n");
  bool started = false;
  for (int i = 0; i < 20000 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started = fs::exists(dir / "started.log");
  }
  ASSERT_TRUE(started);
  expect_back_at_the_prompt(pid, to, dir);
}

// Input without line ends (READ /dev/zero): the endless line is dropped past its 80 columns
// as it is read, and the interrupt still stops it.
TEST(Interrupt, StopsACommandFileWithoutLineEnds) {
  const fs::path dir = fresh_scratch("interrupt_zero");
  int to = -1;
  const pid_t pid = start_kivo(dir, to);
  ASSERT_GT(pid, 0);
  say(to, "read /dev/zero\n");
  // The file is open once the program holds a descriptor of it.
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  bool reading = false;
  for (int i = 0; i < 20000 && !reading; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fds, ec))
      if (fs::read_symlink(e.path(), ec) == "/dev/zero") reading = true;
  }
  ASSERT_TRUE(reading);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  expect_back_at_the_prompt(pid, to, dir);
}

}  // namespace

namespace {

// Names in a scratch folder that no command of the session asked for: temporaries left
// behind start with a dot.
std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') v.push_back(e.path().filename().string());
  return v;
}

// The refusals of the writes transcript create nothing, and the file of the two-site
// simulation holds the weighted sum of the weighted components.
TEST(Write, RefusedWritesCreateNothingAndTheSumIsThatOfTheComponents) {
  fs::path scratch;
  int status = -1;
  (void)run_kivo("writes", scratch, status, "writes_files");
  for (const char* f : {"stale.txt", "extra.txt", "nodata.txt"})
    EXPECT_FALSE(fs::exists(scratch / f)) << f;
  EXPECT_TRUE(fs::exists(scratch / "shiftdemo.spc"));
  EXPECT_TRUE(hidden_files(scratch).empty());
  std::istringstream in(slurp(scratch / "two.txt"));
  int rows = 0;
  for (double field, sum, c1, c2; in >> field >> sum >> c1 >> c2; ++rows)
    EXPECT_NEAR(sum, c1 + c2, 1e-6 * (std::fabs(c1) + std::fabs(c2))) << field;
  EXPECT_EQ(rows, 6);
}

// A disk that fills up part way through WRITE and PARMS (a file-size limit of 1 kB): neither
// file is replaced by a part of itself, the old ones stay, and the session ends with status 1.
TEST(Write, FailingPartWayKeepsTheOldFiles) {
  const fs::path dir = fs::path(KIVO_BINARY_DIR) / "interp" / "scratch" / "write_partway";
  fs::remove_all(dir);
  fs::create_directories(dir);
  spit(dir / "sim.txt", "old spectrum\n");
  spit(dir / "sim.cmd", "c old parameters\n");
  spit(dir / "session.in",
       "let in2 = 2\nlet gxx gyy gzz = 2.0089 2.0061 2.0027\nlet axx ayy azz = 6 6 36\n"
       "let lemx lomx kmx mmx ipnmx = 4 3 2 2 2\nlet jmx nmx imx = 0 0 0\nlet rbar = 7.5\n"
       "let b0 = 3400\nlet range = 60\nlet nfield = 128\nfit\nwrite sim.txt\nparms sim.cmd\n");
  const fs::path kivo = fs::path(KIVO_BINARY_DIR) / "bin" / "kivo";
  // The limit (512 or 1024 bytes, as the shell counts) holds in the subshell only; the console
  // output goes through a pipe.
  const std::string cmd = "cd '" + dir.string() + "' && (trap '' XFSZ; ulimit -f 1; '" +
                          kivo.string() +
                          "' < session.in; echo $? > status.txt) | cat > stdout.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(slurp(dir / "status.txt"), "1\n");
  const std::string out = slurp(dir / "stdout.txt");
  EXPECT_NE(out.find("*** Error opening or writing file 'sim.txt': File too large ***"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("*** Error writing parameter file sim.cmd: File too large ***"),
            std::string::npos)
      << out;
  EXPECT_EQ(slurp(dir / "sim.txt"), "old spectrum\n");
  EXPECT_EQ(slurp(dir / "sim.cmd"), "c old parameters\n");
  EXPECT_TRUE(hidden_files(dir).empty());
}

}  // namespace

namespace {

// The same failed write (PARMS to a full device) ends a script with status 1 and a session at
// a terminal (a pseudo-terminal made by script(1)) with 0.
TEST(ExitStatus, FailureCountsForAScriptOnly) {
  const fs::path dir = fs::path(KIVO_BINARY_DIR) / "interp" / "scratch" / "exit_status";
  fs::remove_all(dir);
  fs::create_directories(dir);
  spit(dir / "session.in", "parms /dev/full\nquit\n");
  const std::string kivo = (fs::path(KIVO_BINARY_DIR) / "bin" / "kivo").string();
  const std::string cd = "cd '" + dir.string() + "' && ";
  int status = std::system((cd + "'" + kivo + "' < session.in > script.txt").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(slurp(dir / "script.txt").find("*** Error writing parameter file /dev/full"),
            std::string::npos);
  if (std::system("command -v script > /dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  status = std::system(
      (cd + "script -qec '" + kivo + "' /dev/null < session.in > terminal.txt").c_str());
  const std::string terminal = slurp(dir / "terminal.txt");
  if (terminal.find("PROGRAM : KIVO") == std::string::npos) GTEST_SKIP() << "no pseudo-terminal";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(terminal.find("*** Error writing parameter file /dev/full"), std::string::npos);
}

}  // namespace
