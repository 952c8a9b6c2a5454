/*
 * Checks the command-line tokenizer call by call, mostly with tables of inputs and expected
 * results. The scanning tests follow a blank-padded 80-column line as GETTKN consumes it and
 * UNGETT refills it, comparing the remaining line as well as the token, because the next call
 * starts from that remainder. The conversion tests feed token text to FTOKEN and ITOKEN, and the
 * index test captures terminal output to compare messages. File names are read back from the
 * shared KIVONAM record, which each SETFIL or SETDAT call overwrites.
 */
#include "interp/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/stdio.h"

namespace interp {
namespace {

// Calls GETTKN until it reports length 0. Each token takes at least one of the 80 columns, so 100
// rounds are enough, and the bound ends the loop even if the scan stopped consuming the line.
std::vector<std::string> all_tokens(std::string line) {
  std::vector<std::string> out;
  std::string token;
  int lth;
  for (int guard = 0; guard < 100; ++guard) {
    GETTKN(line, token, lth);
    EXPECT_EQ(token.size(), 30u);
    EXPECT_EQ(line.size(), 80u);
    if (lth == 0) break;
    out.push_back(token.substr(0, lth));
  }
  return out;
}

struct TokenCase {
  std::string line;
  std::vector<std::string> tokens;
};

TEST(Gettkn, SplitsLinesIntoTokens) {
  const std::string forty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  // The literal holding \x01 is split because c and d are hex digits and would otherwise join the
  // escape. \x7f stays in its token, since only codes below 32 count as control characters. Of the
  // 40-letter word, the ten letters past the token length are dropped, not returned as a second
  // token.
  const std::vector<TokenCase> cases = {
      {"", {}},
      {" ,;\t ,, ;", {}},
      {"gxx(2)=2.0037", {"gxx", "(", "2", ")", "=", "2.0037"}},
      {"a,,b", {"a", "b"}},
      {"let rx ry = log(1e8) 7", {"let", "rx", "ry", "=", "log", "(", "1e8", ")", "7"}},
      {"a*b (*) ()", {"a", "*", "b", "(", "*", ")", "(", ")"}},
      {"ab\tcd", {"ab", "cd"}},  // a tab ends the word
      {"ab\x01"
       "cd e\x7f",
       {"abcd", "e\x7f"}},  // a control character is dropped
      {"\x02\x03x", {"x"}},
      {forty + " next", {forty.substr(0, 30), "next"}},
      {"x;y;z", {"x", "y", "z"}},
      // Column 80 alone is never a token; column 79 is.
      {std::string(79, ' ') + "q", {}},
      {std::string(78, ' ') + "pq", {"pq"}},
      // Only the first 80 columns of a longer text are part of the line.
      {std::string(75, ' ') + "abcdefghij", {"abcde"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(all_tokens(make_line(c.line)), c.tokens) << "line '" << c.line << "'";
  }
}

TEST(Gettkn, LeavesTheRestOfTheLine) {
  std::string line = make_line("  name(2) rest");
  std::string token;
  int lth;
  GETTKN(line, token, lth);
  EXPECT_EQ(token, pad("name", 30));
  EXPECT_EQ(lth, 4);
  EXPECT_EQ(line, make_line("(2) rest"));

  const std::string forty(40, 'w');
  line = make_line(forty + ",tail");
  GETTKN(line, token, lth);
  EXPECT_EQ(lth, 30);
  EXPECT_EQ(line, make_line(",tail"));  // continues after the 40th character

  // With no token found, the scan stops at column 80 and returns before the line is rebuilt, so
  // the separators stay.
  line = make_line(" ,; ");
  const std::string before = line;
  GETTKN(line, token, lth);
  EXPECT_EQ(lth, 0);
  EXPECT_EQ(token, std::string(30, ' '));
  EXPECT_EQ(line, before);
}

// The round trip is exact only because each text starts with a token: GETTKN drops separators in
// front of a token but leaves those behind it in the line.
TEST(Ungett, RestoresTheLineExactly) {
  for (const std::string text : {"gxx(2) = 1", "a,b", "word  other", "x"}) {
    std::string line = make_line(text);
    std::string token;
    int lth;
    GETTKN(line, token, lth);
    UNGETT(token, lth, line);
    EXPECT_EQ(line, make_line(text)) << text;
  }
  std::string line = make_line("abc");
  UNGETT("zzz", 0, line);  // nothing to put back
  EXPECT_EQ(line, make_line("abc"));
  UNGETT(std::string(30, 'q'), 30, line);
  EXPECT_EQ(line, make_line(std::string(30, 'q') + "abc"));
}

TEST(Toupper, OnlyLettersWithinLength) {
  std::string s = "abc-xyz;q";
  TOUPPR(s, 7);
  EXPECT_EQ(s, "ABC-XYZ;q");
  TOUPPR(s, 100);  // a length past the string is cut to it
  EXPECT_EQ(s, "ABC-XYZ;Q");
}

struct NumberCase {
  std::string token;
  bool ok;
  double value;
};

// A token without a point gets one inserted, else the ten implied decimals would scale it: 3
// becomes "3." and reads as 3, not 3e-10. With a point, 2.5D3 gives digits 25, scale -1 and
// exponent 3, so 25e2 = 2500.
TEST(Ftoken, ReadsNumbersAsAFixedPointField) {
  const std::vector<NumberCase> cases = {
      {"3", true, 3.0},
      {"-0.5", true, -0.5},
      {".5", true, 0.5},
      {"1e-4", true, 1e-4},
      {"2.5D3", true, 2500.0},
      {"1e3", true, 1000.0},
      {"1E3", true, 1000.0},
      {"1d5", true, 1e5},
      {"2.0037", true, 2.0037},
      {"-", true, 0.0},  // an empty mantissa reads as zero
      {".", true, 0.0},
      {"e5", true, 0.0},
      {"1.-3", true, 1e-3},  // a sign alone starts the exponent
      {"+3", false, 0},
      {"abc", false, 0},
      {"1/2", false, 0},
      {"1-2", false, 0},  // 1-2. is not a number
      {"--", false, 0},
      {"1.2.3", false, 0},
      {"1e", false, 0},
      {"1e3e4", false, 0},
      {"1e999", false, 0},  // overflow is refused
      {"2x", false, 0},
      // Long tokens are read in full, never cut to a shorter number.
      {"1234567890123456789012345", true, 1234567890123456789012345.0},
      {"12345678901234567.89999", true, 12345678901234567.89999},
      {"3.400000000000000000e03", true, 3400.0},
      {"-1.234567890123456789d-05", true, -1.234567890123456789e-5},
  };
  for (const auto& c : cases) {
    double v = -99.0;
    const bool ok = FTOKEN(pad(c.token, 30), static_cast<int>(c.token.size()), v);
    EXPECT_EQ(ok, c.ok) << c.token;
    if (ok && c.ok) {
      // This comparison treats -0.0 and 0.0 as equal, which the token "-" needs because it reads
      // as negative zero.
      EXPECT_DOUBLE_EQ(v, c.value) << c.token;
    }
  }
}

TEST(Itoken, TruncatesTowardZero) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"2.7", 2}, {"-2.7", -2}, {"5", 5}, {"1e2", 100}, {"0.9", 0}};
  for (const auto& [text, want] : cases) {
    int v = -99;
    EXPECT_TRUE(ITOKEN(text, static_cast<int>(text.size()), v)) << text;
    EXPECT_EQ(v, want) << text;
  }
  int v = 7;
  EXPECT_FALSE(ITOKEN("x", 1, v));
  EXPECT_FALSE(ITOKEN("1e20", 4, v));  // beyond the integer range
  // A refused conversion leaves the caller's variable untouched.
  EXPECT_EQ(v, 7);
}

TEST(Itrim, CountsTheLeadingWord) {
  EXPECT_EQ(ITRIM("abc def"), 3);
  EXPECT_EQ(ITRIM(" abc"), 0);
  EXPECT_EQ(ITRIM("abcdef"), 6);
  EXPECT_EQ(ITRIM(""), 0);
}

struct IndexCase {
  std::string line;
  int index;
  std::string rest;
  std::string message;
};

// After an index, the token behind ")" is read and pushed back, so "(2) gyy" leaves "gyy" without
// its blank. "()" returns right after the ")", so " = 1" keeps its blank.
TEST(Indtkn, ParsesOptionalIndex) {
  const std::vector<IndexCase> cases = {
      {"(*) = 1", -1, "= 1", ""},
      {"() = 1", 0, " = 1", ""},
      {"(3 = 1", 3, "= 1", ""},  // a missing ")" is tolerated
      {"(2) gyy", 2, "gyy", ""},
      {"(2.9)", 2, "", ""},
      {"(-1.5)", -1, "", ""},
      {"(x) = 1", 0, "= 1", "*** Illegal index: 'x' ***\n"},
      {"= 1", 0, "= 1", ""},
      {" , gyy", 0, "gyy", ""},  // the token pushed back loses the separators in front
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    kernel::stream_capture_output(&out);
    std::string line = make_line(c.line);
    EXPECT_EQ(INDTKN(line), c.index) << c.line;
    // The capture ends before out, local to this round, is destroyed.
    kernel::stream_capture_output(nullptr);
    EXPECT_EQ(line, make_line(c.rest)) << c.line;
    EXPECT_EQ(out, c.message) << c.line;
  }
}

// A leading point gives length 0 and an all-blank name here; "noname" is put in only by SETFIL and
// SETDAT.
TEST(Iroot, CutsNamesToTheirRoot) {
  struct Case {
    std::string name, root;
    int r;
  };
  const std::vector<Case> cases = {
      {"abcd.efgh", "abcd", 4},
      {".hidden", "", 0},
      {"plain", "plain", 5},
      {"with blank.x", "with", 4},
      {std::string(40, 'n'), std::string(29, 'n'), 29},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    EXPECT_EQ(IROOT(name), c.r) << c.name;
    EXPECT_EQ(name, pad(c.root, 30)) << c.name;
  }
}

TEST(Setfil, FormsLogAndDataNames) {
  SETFIL("run1.cmd");
  EXPECT_EQ(KIVONAM().lgname.substr(0, KIVONAM().lthfil), "run1.log");
  EXPECT_EQ(KIVONAM().trname.substr(0, KIVONAM().lthfil), "run1.trc");
  EXPECT_EQ(KIVONAM().lthfil, 8);
  SETDAT(".x");
  EXPECT_EQ(KIVONAM().dtname.substr(0, KIVONAM().lthdat), "noname.dat");
  EXPECT_EQ(KIVONAM().spname.substr(0, KIVONAM().lthdat), "noname.spc");
  EXPECT_EQ(KIVONAM().lthdat, 10);
  // The longest root keeps its whole extension.
  SETDAT(std::string(40, 'd'));
  // 29 root characters plus 4 for the extension make 33, more than the 30 columns of a name, so
  // the stored name must grow beyond them.
  EXPECT_EQ(KIVONAM().lthdat, 33);
  EXPECT_EQ(KIVONAM().dtname.substr(0, KIVONAM().lthdat), std::string(29, 'd') + ".dat");
}

}  // namespace
}  // namespace interp
