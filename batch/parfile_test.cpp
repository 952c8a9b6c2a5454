// Parameter file, file names, flags and identifiers of the batch programs.
#include "batch/parfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include "batch/names.h"
#include "batch/records.h"
#include "kernel/stdio.h"

namespace batch {
namespace {

// A file that cannot be opened yields an empty vector.
std::vector<unsigned char> slurp(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}
void spill(const std::string& name, const std::vector<unsigned char>& b) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// Assembles the value byte by byte, so the checks do not depend on the host's byte order. The top
// byte is made unsigned first, because shifting it as an int could reach the sign bit.
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Every real and integer distinct, with values that a text detour would not keep exactly.
void fill_distinct() {
  double r[kNumReals];
  // The divisions give long binary fractions, the exponent cycles through -3..3 and the sign
  // alternates: the first values are 1/24 and -1/16.
  for (int i = 0; i < kNumReals; ++i)
    r[i] = std::ldexp(1.0 / (i + 3), i % 7 - 3) * (i % 2 ? -1 : 1);
  // This slot is item 9, the one the earlier layout skips. The smallest subnormal would be lost by
  // any conversion through float.
  r[8] = std::numeric_limits<double>::denorm_min();
  r[20] = -0.0;
  unpack_reals(r, eprdat0);
  int v[kNumInts];
  // Gives -7, 1000010, 2000013, -3000016 and so on; the largest magnitude, 20000067, fits in 32
  // bits.
  for (int i = 0; i < kNumInts; ++i) v[i] = (i % 3 ? 1 : -1) * (1000003 * i + 7);
  unpack_ints(v, eprdat1);
  cmax = 12345.678901234567;
}

// Copies the shared records at the moment of construction, so Snapshot() == before compares the
// present state with an earlier one.
struct Snapshot {
  double r[kNumReals];
  int v[kNumInts];
  double c;
  Snapshot() {
    pack_reals(eprdat0, r);
    pack_ints(eprdat1, v);
    c = cmax;
  }
  bool operator==(const Snapshot& o) const {
    // Compares bytes because == would take -0.0 for 0.0 and would find a NaN unequal to itself.
    return std::memcmp(r, o.r, sizeof r) == 0 && std::memcmp(v, o.v, sizeof v) == 0 &&
           std::memcmp(&c, &o.c, sizeof c) == 0;
  }
};

class ParFile : public ::testing::Test {
 protected:
  std::string name = "parfile_test.par";
  // Refills the shared records before each test of the fixture, since the tests overwrite them.
  void SetUp() override { fill_distinct(); }
};

TEST_F(ParFile, WriteReadRoundTripIsBitForBit) {
  Snapshot before;
  ASSERT_EQ(wrdat(name, static_cast<int>(name.size())), 0);
  // Clearing the records first means a match can come only from the file.
  eprdat0 = EprDat0{};
  eprdat1 = EprDat1{};
  cmax = 0;
  int ierr = 99;
  rddat(name, static_cast<int>(name.size()), ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_TRUE(Snapshot() == before);
}

TEST_F(ParFile, LayoutIsTwoFramedLittleEndianRecords) {
  eprdat0.gxx = 2.0;  // 0x4000000000000000
  eprdat1.in2 = 2;
  eprdat1.lkmtrc = -2;
  ASSERT_EQ(wrdat(name, static_cast<int>(name.size())), 0);
  std::vector<unsigned char> b = slurp(name);
  // Each record has a 4-byte length before and after it: 4 + 816 + 4 + 4 + 84 + 4 = 916.
  ASSERT_EQ(b.size(), 916u);
  EXPECT_EQ(le32(b, 0), 816u);
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 12), "TELVA1.0");
  // The first real starts after the opening length and the tag, at 12, and its last byte is at 19.
  EXPECT_EQ(b[12 + 7], 0x40);  // gxx, most significant byte last
  EXPECT_EQ(le32(b, 820), 816u);
  EXPECT_EQ(le32(b, 824), 84u);
  EXPECT_EQ(le32(b, 828), 2u);                // in2
  // lkmtrc is the last of the 21 integers, so it lies 20 * 4 = 80 bytes into record 2. The value
  // -2 shows that the sign is stored in two's complement.
  EXPECT_EQ(le32(b, 828 + 80), 0xFFFFFFFEu);  // lkmtrc
  EXPECT_EQ(le32(b, 912), 84u);
}

TEST_F(ParFile, NameIsTheUsedLengthOfTheGivenString) {
  // The blanks lie beyond the given length, and so does the "xyz" on reading; both calls must
  // therefore reach the same file.
  ASSERT_EQ(wrdat(name + "      ", static_cast<int>(name.size())), 0);
  int ierr = 99;
  rddat(name + "xyz", static_cast<int>(name.size()), ierr);
  EXPECT_EQ(ierr, 0);
}

TEST_F(ParFile, WrongIdentifierIsRefusedEvenWhenTheRestIsValid) {
  ASSERT_EQ(wrdat(name, static_cast<int>(name.size())), 0);
  std::vector<unsigned char> b = slurp(name);
  // The tag occupies bytes 4 to 11, so this alters its last character alone.
  b[11] = '4';  // "TELVA1.4"
  spill(name, b);
  Snapshot before;
  // Differs from the value in the file, so an install of the integers would show.
  eprdat1.itype = 77;
  int ierr = 0;
  rddat(name, static_cast<int>(name.size()), ierr);
  EXPECT_EQ(ierr, kWrongIdentifier);
  EXPECT_EQ(eprdat1.itype, 77);
}

TEST_F(ParFile, MissingFileGivesTheSystemError) {
  int ierr = 0;
  rddat("no_such_file.par", 16, ierr);
  EXPECT_EQ(ierr, ENOENT);
}

// Every way a file can be cut or garbled is refused with a nonzero status and leaves the
// records as they were.
TEST_F(ParFile, CorruptFilesAreRefusedAndChangeNothing) {
  ASSERT_EQ(wrdat(name, static_cast<int>(name.size())), 0);
  const std::vector<unsigned char> good = slurp(name);
  std::vector<std::pair<std::string, std::vector<unsigned char>>> cases;
  // The cuts fall on and just before the borders of the parts: the opening length (4), the tag
  // (12), the data and closing length of record 1 (820, 824), then the same for record 2 (828,
  // 912). The last one lacks a single byte.
  for (std::size_t cut : {0, 3, 4, 11, 12, 100, 819, 820, 823, 824, 827, 828, 900, 911, 915})
    cases.emplace_back("cut at " + std::to_string(cut),
                       std::vector<unsigned char>(good.begin(), good.begin() + cut));
  {
    // Record 1 of the earlier, 812-byte size with a complete identifier: too short.
    std::vector<unsigned char> b(good.begin(), good.begin() + 4 + 812);
    // The lengths before and after are both 812 (0x032c), so the framing agrees and the record
    // must be refused because its items need 816 bytes in the default layout.
    put32(b, 0, 812);
    b.insert(b.end(), {0x2c, 0x03, 0, 0});
    b.insert(b.end(), good.begin() + 824, good.end());
    cases.emplace_back("short record 1", b);
  }
  {
    std::vector<unsigned char> b = good;
    // The opening length still says 816, so the two ends of the record disagree.
    put32(b, 820, 815);
    cases.emplace_back("closing length of record 1", b);
  }
  {
    std::vector<unsigned char> b = good;
    // 80 bytes hold 20 integers, one fewer than the reader asks for.
    put32(b, 824, 80);
    put32(b, 912, 80);
    cases.emplace_back("record 2 of 80 bytes", b);
  }
  {
    std::vector<unsigned char> b = good;
    // Far more than the file contains; the reader must fail without relying on the stated length.
    put32(b, 0, 0x7fffffff);
    cases.emplace_back("huge length", b);
  }
  // A NaN or infinite real (a BAG of inf stopped skelin without a word in the kernel).
  for (auto [at, v] : {std::pair{12 + 8 * 40, std::numeric_limits<double>::infinity()},
                       std::pair{12 + 8 * 3, std::numeric_limits<double>::quiet_NaN()},
                       std::pair{12 + 8 * 100, -std::numeric_limits<double>::infinity()}}) {
    // Bytes 332 and 36 belong to reals 41 and 4. Byte 812 is cmax, which the reader checks
    // separately from the array.
    std::vector<unsigned char> b = good;
    std::memcpy(b.data() + at, &v, 8);
    cases.emplace_back("non-finite real at byte " + std::to_string(at), b);
  }
  for (const auto& [what, bytes] : cases) {
    spill(name, bytes);
    fill_distinct();
    // The file holds the values of fill_distinct, so without a difference in memory an install of
    // its integers would go unnoticed.
    eprdat1.itype = 5;
    Snapshot before;
    int ierr = 0;
    rddat(name, static_cast<int>(name.size()), ierr);
    EXPECT_NE(ierr, 0) << what;
    EXPECT_TRUE(Snapshot() == before) << what;
  }
}

TEST_F(ParFile, EarlierLayoutSkipsAFourByteDm) {
  // Build the earlier layout by hand: item 9 is a 4-byte real.
  ASSERT_EQ(wrdat(name, static_cast<int>(name.size())), 0);
  Snapshot written;
  std::vector<unsigned char> good = slurp(name);
  std::vector<unsigned char> b;
  b.insert(b.end(), {0x2c, 0x03, 0, 0});                        // 812
  // Ends at byte 76, where the 8-byte item 9 begins in the current layout.
  b.insert(b.end(), good.begin() + 4, good.begin() + 12 + 64);  // tag and reals 1..8
  b.insert(b.end(), {0, 0, 0x80, 0x3f});                        // 1.0f
  // Resumes at byte 84, past that item. The 736 bytes up to 820 are reals 10 to 100 and cmax,
  // which brings the record to 8 + 64 + 4 + 736 = 812.
  b.insert(b.end(), good.begin() + 12 + 72, good.begin() + 820);
  b.insert(b.end(), {0x2c, 0x03, 0, 0});
  b.insert(b.end(), good.begin() + 824, good.end());
  spill(name, b);
  eprdat0 = EprDat0{};
  // Neither the 1.0 in this file nor the value written before, so finding 42 afterwards proves
  // that the item was skipped.
  eprdat0.dm = 42.0;
  eprdat1 = EprDat1{};
  int ierr = 1;
  rddat(name, static_cast<int>(name.size()), ierr, ParLayout::Earlier);
  ASSERT_EQ(ierr, 0);
  Snapshot got;
  for (int i = 0; i < kNumReals; ++i)
    if (i != 8) {
      EXPECT_EQ(std::memcmp(&got.r[i], &written.r[i], 8), 0) << "real " << i + 1;
    }
  EXPECT_EQ(eprdat0.dm, 42.0);
  EXPECT_EQ(std::memcmp(got.v, written.v, sizeof got.v), 0);
  EXPECT_EQ(cmax, written.c);

  // A current-layout file read as the earlier one: reals after item 9 are 4 bytes out of
  // place, the integers are right.
  spill(name, good);
  eprdat0 = EprDat0{};
  rddat(name, static_cast<int>(name.size()), ierr, ParLayout::Earlier);
  ASSERT_EQ(ierr, 0);
  // The first eight reals come before the item of differing size and are read in place.
  EXPECT_EQ(eprdat0.gxx, written.r[0]);
  // Real 10 is taken from byte 80, so it joins the second half of item 9 to the first half of the
  // true value.
  EXPECT_NE(std::memcmp(&eprdat0.d0r, &written.r[9], 8), 0);
  Snapshot shifted;
  // Reading used 812 of the 816 bytes. Ending the record passes over the rest, so record 2 starts
  // where it should.
  EXPECT_EQ(std::memcmp(shifted.v, written.v, sizeof shifted.v), 0);
}

// namlth is the stem length plus 4, counted before the name is cut to its fixed width: the
// 29-character stem gives 33.
struct NameCase {
  const char* id;
  const char* stem;
  int namlth;
};

TEST(SetNam, StemAndExtensions) {
  const NameCase cases[] = {
      {"run1", "run1", 8},
      {"run1.old", "run1", 8},
      {"", "noname", 10},
      {"   ", "noname", 10},
      {".par", "noname", 10},
      {"a b", "a", 5},
      {"abcdefghijklmnopqrstuvwxyz1234", "abcdefghijklmnopqrstuvwxyz123", 33},
  };
  for (const NameCase& c : cases) {
    fnames.fileid = c.id;
    setnam();
    EXPECT_TRUE(fnames.nameok);
    EXPECT_EQ(fnames.namlth, c.namlth) << c.id;
    const std::string stem = c.stem;
    // pad also cuts to 30 characters, so the expected name of the longest case is shortened in the
    // same way.
    EXPECT_EQ(fnames.prname, pad(stem + ".par", 30)) << c.id;
    EXPECT_EQ(fnames.ixname, pad(stem + ".ind", 30)) << c.id;
    EXPECT_EQ(fnames.rlname.size(), 30u);
  }
  fnames.fileid = "run1";
  setnam();
  const std::string all[] = {fnames.prname, fnames.fmname, fnames.bsname, fnames.spname,
                             fnames.rlname, fnames.tdname, fnames.tfname, fnames.mtname,
                             fnames.mfname, fnames.vtname, fnames.tsname, fnames.egname,
                             fnames.ixname};
  // The order must follow that of the array above, as the two are compared by position.
  const char* ext[] = {".par", ".fmt", ".bss", ".spc", ".rlf", ".tdl", ".tdf",
                       ".mtx", ".mtf", ".stv", ".mts", ".egv", ".ind"};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(used(all[i]), std::string("run1") + ext[i]);
  // A stem of 27 characters loses the end of the extension.
  fnames.fileid = std::string(27, 'x');
  setnam();
  // 27 + 4 = 31 characters, one more than the width.
  EXPECT_EQ(used(fnames.prname), std::string(27, 'x') + ".pa");
}

TEST(SetFlg, LettersValuesAndReset) {
  flgcom = FlgCom{};
  hfdflg = false;
  // The capital H checks that letters are taken in either case.
  setflg("+mvH");
  EXPECT_TRUE(flgcom.stmflg);
  EXPECT_TRUE(flgcom.stvflg);
  EXPECT_TRUE(hfdflg);
  EXPECT_FALSE(flgcom.rdflg);
  // Only m may change; v must survive from the call before.
  setflg("-m");
  EXPECT_FALSE(flgcom.stmflg);
  EXPECT_TRUE(flgcom.stvflg);
  setflg("+rtsa x m");  // a blank ends the string
  EXPECT_TRUE(flgcom.rdflg && flgcom.tdlflg && flgcom.savflg && flgcom.angflg);
  EXPECT_FALSE(flgcom.stmflg);
  setflg("+d");
  EXPECT_FALSE(flgcom.rdflg || flgcom.stvflg || flgcom.tdlflg || flgcom.savflg || flgcom.angflg ||
               hfdflg);
  setflg("+dm");  // d clears, later letters set again
  EXPECT_TRUE(flgcom.stmflg);
  // Set by hand because the reset has just cleared it, and the next call must be seen to turn it
  // off.
  flgcom.stvflg = true;
  setflg("mv");  // position 1 is the sign only; no '+' means the letters set false
  EXPECT_TRUE(flgcom.stmflg);
  EXPECT_FALSE(flgcom.stvflg);
}

TEST(GetIds, FlagStringsApplyToTheIdentifiersThatFollow) {
  set_args(std::vector<std::string>{"+mv", "a", "b", "-m", "c"});
  // Both flags are raised beforehand to tell the one that getids clears from the one it leaves.
  flgcom.stmflg = true;
  flgcom.angflg = true;
  int n = 0;
  ASSERT_TRUE(getids(n, 101));
  ASSERT_EQ(n, 3);
  EXPECT_EQ(filcom.files(1), pad("a", 30));
  EXPECT_EQ(filcom.flags(1), "+mv       ");
  // b has no flag string of its own and inherits the one given before a.
  EXPECT_EQ(filcom.flags(2), "+mv       ");
  EXPECT_EQ(filcom.files(3), pad("c", 30));
  EXPECT_EQ(filcom.flags(3), "-m        ");
  EXPECT_FALSE(flgcom.stmflg);  // cleared by getids
  EXPECT_TRUE(flgcom.angflg);   // not cleared
  // The argument list outlives the test, and a leftover would keep a later test from reading the
  // console.
  set_args(std::vector<std::string>{});
}

TEST(GetIds, TheLimitStopsTaking) {
  std::vector<std::string> args;
  // One identifier more than the limit, so the last must be dropped without an error.
  for (int i = 1; i <= 102; ++i) args.push_back("id" + std::to_string(i));
  set_args(args);
  int n = 0;
  ASSERT_TRUE(getids(n, 101));
  EXPECT_EQ(n, 101);
  EXPECT_EQ(filcom.files(101), pad("id101", 30));
  set_args(std::vector<std::string>{});
}

TEST(GetIds, ConsolePromptsUntilABlankLine) {
  set_args(std::vector<std::string>{});
  std::string out;
  // The blank line ends the input, so "never" must not be taken. Flag lines use up a prompt too,
  // which makes five prompts for two identifiers.
  const std::string in = "+m\nrun1\n-v\nrun2.par\n\nnever\n";
  kernel::stream_capture_output(&out);
  kernel::stream_set_terminal_input(&in);
  int n = 0;
  bool ok = getids(n, 101);
  // Restored before the assertions: ASSERT_TRUE leaves the function on failure, and the streams
  // would keep pointers to local strings.
  kernel::stream_capture_output(nullptr);
  kernel::stream_set_terminal_input(nullptr);
  ASSERT_TRUE(ok);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(filcom.flags(1), "+m        ");
  EXPECT_EQ(filcom.files(2), pad("run2.par", 30));
  EXPECT_EQ(filcom.flags(2), "-v        ");
  const std::string p = "  Please enter file identifier (<CR> to end): ";
  EXPECT_EQ(out, p + p + p + p + p);
}

TEST(GetIds, EndOfConsoleInputEndsTheProgram) {
  set_args(std::vector<std::string>{});
  std::string out;
  // The input ends at the second prompt without a blank line, so the result is false even though
  // run1 had been accepted.
  const std::string in = "run1\n";
  kernel::stream_capture_output(&out);
  kernel::stream_set_terminal_input(&in);
  int n = 0;
  bool ok = getids(n, 101);
  kernel::stream_capture_output(nullptr);
  kernel::stream_set_terminal_input(nullptr);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace batch
