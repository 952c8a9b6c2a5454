// The command loop in-process: interrupts of command files, and arbitrary input lines that
// must never crash or corrupt the records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "interp/commands.h"
#include "interp/tokenizer.h"
#include "kernel/stdio.h"

namespace interp {
namespace {

namespace fs = std::filesystem;

class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KIVO_BINARY_DIR) / "interp" / "scratch" / "loop_test";
    fs::create_directories(dir_);
    kernel::stream_capture_output(&out_);
    KIVOINIT();
  }
  void TearDown() override {
    KIVOINIT();
    kernel::stream_set_terminal_input(nullptr);
    kernel::stream_capture_output(nullptr);
    HANDLERS() = CommandHandlers{};
  }
  std::string file(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  int run(const std::string& input) {
    input_ = input;
    kernel::stream_set_terminal_input(&input_);
    out_.clear();
    return command_loop();
  }
  fs::path dir_;
  std::string input_, out_;
};

// An interrupt during a command of a command file abandons every open command file; the
// next command comes from the terminal.
TEST_F(Loop, InterruptAbandonsCommandFiles) {
  file("inner.cmd", "data\necho never inner\n");
  file("outer.cmd", "read inner.cmd\necho never outer\n");
  static int calls;
  calls = 0;
  HANDLERS().datac = [](std::string&) {
    ++calls;
    EXPECT_EQ(FILCOM().nfiles, 2);
    EXPECT_TRUE(catch_armed(STDIO().hltcmd));
    STDIO().hltcmd = 1;  // what the console interrupt handler does
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);  // file names are tokens of at most 30 characters
  EXPECT_EQ(run("read outer.cmd\necho back\n"), 0);
  fs::current_path(cwd);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out_.find("never"), std::string::npos) << out_;
  EXPECT_NE(out_.find("back"), std::string::npos);
  EXPECT_EQ(FILCOM().nfiles, 0);
  EXPECT_EQ(STDIO().luin, 5);
  EXPECT_EQ(STDIO().hltcmd, 0);
  EXPECT_FALSE(catch_armed(STDIO().hltcmd));
}

// At the terminal an interrupt flag has nothing to stop and keeps its value.
TEST_F(Loop, InterruptAtTerminalIsKept) {
  STDIO().hltcmd = 1;
  EXPECT_EQ(run("echo x\n"), 0);
  EXPECT_EQ(STDIO().hltcmd, 1);
  STDIO().hltcmd = 0;
}

// A command line keeps its 80 columns: a longer one runs cut there, with one message when
// anything but blanks is dropped; comments may run on. The same holds at the terminal.
TEST_F(Loop, OverLongLinesAreCutWithAMessage) {
  const std::string message = "*** Line longer than 80 characters: the rest is ignored ***\n";
  std::string words;
  for (int i = 0; i < 14; ++i) words += "abcd ";
  words += "abcde";
  const std::string first = "echo " + words;  // 80 columns
  struct Case {
    const char* what;
    std::string text;
    bool cut;
  };
  const Case cases[] = {
      {"long", first + std::string(500, 'z') + "\n", true},
      {"one column more", first + "z\n", true},
      {"trailing blanks", first + std::string(300, ' ') + "\t \n", false},
      {"CR LF after 80", first + "\r\n", false},
      {"exactly 80", first + "\n", false},
      {"no line end at all", first + std::string(1 << 20, 'z'), true},
      {"comment", "c " + std::string(300, 'c') + "\n" + first + "\n", false},
      {"slash comment", "/* " + std::string(300, 'c') + "\n" + first + "\n", false},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file("long.cmd", c.text);
    EXPECT_EQ(run("echo off\nread long.cmd\necho after\n"), 0);
    EXPECT_NE(out_.find(words + "     \n"), std::string::npos) << out_;
    EXPECT_EQ(out_.find('z'), std::string::npos) << out_;
    EXPECT_EQ(out_.find(message) != std::string::npos, c.cut) << out_;
    EXPECT_NE(out_.find("after"), std::string::npos);
    EXPECT_EQ(FILCOM().nfiles, 0);
  }
  fs::current_path(cwd);
  // Typed at the terminal.
  EXPECT_EQ(run(first + std::string(100, 'z') + "\necho next\n"), 0);
  EXPECT_EQ(out_.find('z'), std::string::npos) << out_;
  EXPECT_NE(out_.find(message), std::string::npos) << out_;
  EXPECT_NE(out_.find("next"), std::string::npos);
}

TEST_F(Loop, UnreadableCommandFileIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "every file is readable for root";
  const std::string path = file("locked.cmd", "echo never\n");
  fs::permissions(path, fs::perms::none);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);  // file names are tokens of at most 30 characters
  EXPECT_EQ(run("read locked.cmd\n"), 0);
  fs::current_path(cwd);
  // Without write permission the next run of the test could not rewrite the file.
  fs::permissions(path, fs::perms::owner_all);
  // The second line end is the empty line that READ prints after its message.
  EXPECT_NE(out_.find("*** Error opening or reading file 'locked.cmd' ***\n\n"), std::string::npos)
      << out_;
  EXPECT_EQ(out_.find("never"), std::string::npos);
}

TEST_F(Loop, EveryCommandWordIsKnown) {
  // Full names, alternative forms and lower case must all be found. QUIT and EXIT are left out; a
  // command without a handler counts as known, since its answer is a different message.
  const char* words[] = {"ASSIGN", "AXIAL",       "BASIS", "CARTESIAN", "CART",      "CONFIDENCE",
                         "CONF",   "CORRELATION", "CORR",  "DATA",      "DELETE",    "DEL",
                         "ECHO",   "FIT",         "FIX",   "REMOVE",    "HELP",      "LET",
                         "LOG",    "PARMS",       "READ",  "CALL",      "RESET",     "SCALE",
                         "SEARCH", "SERIES",      "SHIFT", "SITES",     "SPHERICAL", "SPHER",
                         "STATUS", "VARY",        "WRITE", "let",       "Vary"};
  for (const char* w : words) {
    EXPECT_EQ(run(std::string(w) + "\n"), 0);
    EXPECT_EQ(out_.find("Unknown command"), std::string::npos) << w;
  }
  // Abbreviations and longer words must fail, because the table is matched by whole words: CART is
  // a command, CARTE is not.
  for (const char* w : {"CARTE", "LE", "STAT", "EXITS", "QUITE"}) {
    EXPECT_EQ(run(std::string(w) + "\n"), 0);
    EXPECT_NE(out_.find("Unknown command"), std::string::npos) << w;
  }
  EXPECT_EQ(run("fit\n"), 0);  // an empty handler entry answers plainly
  EXPECT_NE(out_.find("*** FIT is not available in this build ***"), std::string::npos);
}

TEST_F(Loop, QuitEndsWithoutClosingBlock) {
  EXPECT_EQ(run("echo a\nquit\necho b\n"), 0);
  EXPECT_EQ(out_.find("end of program KIVO"), std::string::npos);
  // The prompt has no line end, so echoed text follows it directly in the captured output.
  EXPECT_EQ(out_.find("KIVO> b"), std::string::npos);
  EXPECT_NE(out_.find("KIVO> a"), std::string::npos);
  EXPECT_EQ(run(""), 0);
  EXPECT_NE(out_.find("end of program KIVO"), std::string::npos);
}

// Arbitrary lines made of command words, parameter names, numbers, punctuation and raw
// bytes: the loop must survive them all and leave the records within their limits.
TEST_F(Loop, ArbitraryInputNeverBreaksTheRecords) {
  const char* words[] = {
      "let",    "vary", "fix",      "sites", "series", "assign", "axial",       "cart",  "spher",
      "status", "echo", "reset",    "help",  "c",      "gxx",    "g1",          "rbar",  "n",
      "psi",    "b0",   "nfield",   "ipdf",  "all",    "(",      ")",           "*",     "=",
      "log",    "(*)",  "1e8",      "-3",    "2.5",    "99",     "x",           "scale", "min",
      "fdstep", "to",   "spectrum", "site",  "0",      "4",      "nonbrownian", ",",     ";",
      "1e999",  "+3",   "jump",     "gib2"};
  std::mt19937 rng(12345);
  std::string input;
  for (int n = 0; n < 3000; ++n) {
    std::string line;
    const int len = static_cast<int>(rng() % 14);
    for (int i = 0; i < len; ++i) {
      if (rng() % 10 == 0) {
        line.push_back(static_cast<char>(1 + rng() % 255));
      } else {
        line += words[rng() % (sizeof words / sizeof *words)];
        line.push_back(rng() % 3 == 0 ? '(' : ' ');
      }
    }
    std::string first = line.substr(0, line.find(' '));
    for (char& c : first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (first.rfind("QUIT", 0) == 0 || first.rfind("EXIT", 0) == 0) continue;
    for (char& c : line)
      if (c == '\n') c = ' ';
    input += line + "\n";
  }
  EXPECT_EQ(run(input), 0);
  EXPECT_GE(PARCOM().nprm, 0);
  EXPECT_LE(PARCOM().nprm, MXVAR);
  EXPECT_GE(PARCOM().nsite, 1);
  EXPECT_LE(PARCOM().nsite, MXSITE);
  EXPECT_GE(PARCOM().nser, 1);
  EXPECT_LE(PARCOM().nser, MXSPC);
  for (int j = 1; j <= PARCOM().nprm; ++j) {
    EXPECT_GE(PARCOM().ixpr(j), 1);
    EXPECT_LE(PARCOM().ixpr(j), 46);
    if (j > 1) {
      const bool sorted =
          PARCOM().ixpr(j - 1) < PARCOM().ixpr(j) ||
          (PARCOM().ixpr(j - 1) == PARCOM().ixpr(j) && PARCOM().ixst(j - 1) < PARCOM().ixst(j));
      EXPECT_TRUE(sorted) << j;
    }
  }
  for (int s = 1; s <= MXSITE; ++s)
    for (int t = 21; t <= 25; ++t) {
      EXPECT_GE(PARCOM().iparm(t, s), 0);
      EXPECT_LE(PARCOM().iparm(t, s), 3);
    }
}

}  // namespace
}  // namespace interp

namespace interp {
namespace {

// At a terminal the HELP pager waits after each page and the answer is no command.
TEST_F(Loop, HelpPagerAtTerminalTakesTheAnswer) {
  const fs::path cwd = fs::current_path();
  fs::current_path(fs::path(KIVO_SOURCE_DIR) / "interp" / "testdata" / "files");
  EXPECT_EQ(run("help\nanswer to the pause\necho done\n"), 0);
  fs::current_path(cwd);
  EXPECT_NE(out_.find("...press <RETURN> to continue..."), std::string::npos) << out_;
  EXPECT_EQ(out_.find("Unknown command"), std::string::npos) << out_;
  EXPECT_NE(out_.find("done"), std::string::npos) << out_;
}

}  // namespace
}  // namespace interp
