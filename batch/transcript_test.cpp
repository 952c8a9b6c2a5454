// Console transcripts of the batch programs, and the text files they write, compared byte for
// byte with batch/testdata/NAME.out and NAME.FILE (CPU times frozen at 0). KIVO_UPDATE_GOLDEN=1
// rewrites the expected files instead (review the difference before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "batch/morda.h"
#include "batch/names.h"
#include "batch/parfile.h"
#include "batch/partext.h"
#include "batch/parva.h"
#include "batch/records.h"
#include "batch/skelin.h"
#include "batch/telva.h"
#include "kernel/profile.h"
#include "kernel/recfile.h"
#include "kernel/stdio.h"

namespace batch {
namespace {

const std::string kData = std::string(KIVO_SOURCE_DIR) + "/batch/testdata/";

// A file that cannot be opened reads as an empty string; expect_golden() relies on this to detect
// a missing expected file. Binary mode keeps the comparison exact to the byte.
std::string slurp(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Unset, empty and "0" mean compare; other values, even "no", mean rewrite.
bool updating() {
  const char* u = std::getenv("KIVO_UPDATE_GOLDEN");
  return u && *u && std::string(u) != "0";
}

// The assertion returns from this helper only, so a missing or differing file does not keep the
// caller from checking the rest. An expected file cannot be empty, as that counts as missing.
void expect_golden(const std::string& golden, const std::string& got) {
  if (updating()) {
    std::ofstream(kData + golden, std::ios::binary | std::ios::trunc) << got;
    return;
  }
  const std::string want = slurp(kData + golden);
  ASSERT_FALSE(want.empty()) << "missing " << golden;
  EXPECT_EQ(got, want) << golden;
}

struct Case {
  const char* name;
  int (*prog)();
  std::vector<std::string> args;
  std::vector<std::string> files{};   // written files to compare as NAME.FILE
  const char* input = "";             // console input when there are no arguments
  std::vector<std::string> absent{};  // files that must not have been written
  int status = 0;                     // the program's exit status
};

// GoogleTest finds this by its name and uses it in messages in place of a dump of the object's
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Transcript : public ::testing::TestWithParam<Case> {
 protected:
  std::filesystem::path home;
  void SetUp() override {
    // Each case in a directory of its own, so that no case sees another's files.
    home = std::filesystem::current_path();
    std::filesystem::create_directory(GetParam().name);
    std::filesystem::current_path(GetParam().name);
    kernel::set_profile(kernel::Program::Batch);
    set_cpu_frozen(true);
    hfdflg = false;
    flgcom = FlgCom{};
    make_par("good", slurp(kData + "tiny.txt"));
    make_par("fs", slurp(kData + "sweep.txt"));
    make_par("lanfs", slurp(kData + "tiny.txt") + "\nFIELDI = -40 FIELDF = 40 NFIELD = 12\n");
    make_par("big", slurp(kData + "big.txt"));
    make_par("bigfs", slurp(kData + "big.txt") + "\nITYPE = 2\n", true);
    make_par("bigind", slurp(kData + "tiny.txt"));
    make_par("one", "GXX = 2.0 GYY = 2.0 GZZ = 2.0 IN2 = 0 B0 = 3400 PSI = 0 LEMX = 0 NSTEP = 5");
    // Files that the parameter tool does not write: GZZ edited beside its derived values, a
    // negative field, L past the potential tables, and the K step of an untilted frame with
    // a tilt (accepted with a warning).
    make_par("edited", slurp(kData + "tiny.txt"));
    eprdat0.gzz = 2.5;
    ASSERT_EQ(wrdat("edited.par", 10), 0);
    make_par("fsedit", slurp(kData + "sweep.txt"));
    eprdat0.gzz = 2.5;
    ASSERT_EQ(wrdat("fsedit.par", 10), 0);
    make_par("negb0", slurp(kData + "tiny.txt"));
    eprdat0.b0 = -3400;
    ASSERT_EQ(wrdat("negb0.par", 9), 0);
    make_par("range", slurp(kData + "tiny.txt"));
    eprdat1.lemx = 30;
    ASSERT_EQ(wrdat("range.par", 9), 0);
    make_par("kstep", slurp(kData + "tiny.txt") + "\nBED = 20 KDELTA = 2\n");
    make_par("steps", slurp(kData + "tiny.txt"));
    // No potential: only the L = K = M = J = N = I = 0 components of the vector are non-zero.
    make_par("nopot",
             "GXX = 2.0089 GYY = 2.0061 GZZ = 2.0027 AXX = 6 AYY = 6 AZZ = 36 IN2 = 2 "
             "RX = 7.5 RY = 7.5 RZ = 8.0 B0 = 3400 PSI = 0 LEMX = 14 LOMX = 3 KMX = 2 "
             "MMX = 2 IPNMX = 2 ITYPE = 0 NSTEP = 12");
    eprdat1.nstep = 6000;  // beyond the tridiagonal arrays
    ASSERT_EQ(wrdat("steps.par", 9), 0);
    std::string p = slurp("good.par");
    std::string bad = p;
    bad[11] = '9';  // "TELVA1.9"
    std::ofstream("badid.par", std::ios::binary) << bad;
    std::ofstream("short.par", std::ios::binary) << p.substr(0, 850);
    // An index file announcing more elements than skelin holds.
    kernel::RecordWriter w;
    ASSERT_EQ(w.open("bigind.ind"), 0);
    const std::int32_t head[9] = {40000, 20, 19, 20, 20, 2, 2, 2, 2};
    ASSERT_EQ(w.begin(36), kernel::RecStatus::Ok);
    ASSERT_EQ(w.write_i32s(head, 9), kernel::RecStatus::Ok);
    ASSERT_EQ(w.end(), kernel::RecStatus::Ok);
    ASSERT_TRUE(w.close());
  }
  void TearDown() override {
    std::filesystem::current_path(home);
    set_cpu_frozen(false);
    set_args(std::vector<std::string>{});
    kernel::stream_capture_output(nullptr);
    kernel::stream_set_terminal_input(nullptr);
  }
  void make_par(const std::string& id, const std::string& text, bool replace_itype = false) {
    std::string t = text;
    if (replace_itype) {
      // The later ITYPE wins: drop the first one.
      const std::size_t at = t.find("ITYPE = 0");
      if (at != std::string::npos) t.replace(at, 9, "");
    }
    std::vector<std::string> errors, notes;
    ASSERT_TRUE(par_from_text(t, errors, notes)) << id << ": " << (errors.empty() ? "" : errors[0]);
    ASSERT_EQ(wrdat(id + ".par", static_cast<int>(id.size()) + 4), 0);
  }
};

TEST_P(Transcript, MatchesTheExpectedOutput) {
  const Case& c = GetParam();
  std::string out;
  const std::string input = c.input;
  set_args(c.args);
  kernel::stream_capture_output(&out);
  kernel::stream_set_terminal_input(&input);
  const int status = c.prog();
  kernel::stream_capture_output(nullptr);
  kernel::stream_set_terminal_input(nullptr);
  expect_golden(std::string(c.name) + ".out", out);
  for (const std::string& f : c.files) {
    ASSERT_TRUE(kernel::file_exists(f)) << f;
    expect_golden(std::string(c.name) + "." + f, slurp(f));
  }
  for (const std::string& f : c.absent) EXPECT_FALSE(kernel::file_exists(f)) << f;
  EXPECT_EQ(status, c.status) << "exit status";
}

INSTANTIATE_TEST_SUITE_P(
    Batch, Transcript,
    ::testing::Values(
        Case{"telva_run", telva_main, {"+mv", "good"}, {"good.rlf"}},
        Case{"telva_plain", telva_main, {"good"}, {}, "", {"good.mtx", "good.stv"}},
        Case{"telva_failures",
             telva_main,
             {"missing", "badid", "short", "fs", "big", "good"},
             {"fs.rlf", "big.rlf"},
             "",
             {},
             1},
        Case{"telva_console", telva_main, {}, {}, "-m\ngood\n\nnever\n"},
        // Input that ends before the blank line: the typed identifiers are not processed.
        Case{"telva_console_ended", telva_main, {}, {}, "good\n", {"good.tdl"}, 1},
        // Flag s: the spectrum of the tridiagonal matrix, refused without a sweep.
        Case{"telva_spectrum",
             telva_main,
             {"+s", "good", "lanfs"},
             {"lanfs.spc"},
             "",
             {"good.spc"},
             1},
        // The parameter-file check: refusals (no calculation, no updated .par) and a warning.
        Case{"telva_integrity",
             telva_main,
             {"edited", "negb0", "range", "kstep"},
             {},
             "",
             {"edited.tdl", "negb0.tdl", "range.tdl"},
             1},
        Case{"morda_integrity", morda_main, {"fsedit"}, {}, "", {"fsedit.spc", "fsedit.ind"}, 1},
        // skelin does not use the derived block: a disagreement there is only a warning.
        Case{"skelin_integrity", skelin_main, {"edited", "kstep", "range"}, {}, "", {}, 1},
        Case{"parva_lists_a_refused_file", [] { return parva_main({"-l", "edited"}); }, {}},
        Case{"telva_short", telva_main, {"steps", "one"}, {"one.rlf"}, "", {}, 1},
        Case{"morda_report", morda_main, {"+r", "fs"}, {"fs.rlf", "fs.mts", "fs.spc"}},
        Case{"morda_quiet", morda_main, {"fs"}, {"fs.rlf"}},
        Case{"morda_stops", morda_main, {"missing", "fs"}, {"missing.rlf"}, "", {"fs.spc"}, 1},
        Case{"morda_type", morda_main, {"good", "fs"}, {}, "", {"fs.spc", "good.spc"}, 1},
        Case{"morda_badid", morda_main, {"badid", "fs"}, {}, "", {"fs.spc"}, 1},
        Case{"morda_big", morda_main, {"bigfs"}, {}, "", {"bigfs.spc"}, 1},
        Case{"skelin_run",
             skelin_main,
             {"-m", "missing", "badid", "short", "bigind", "big", "good"},
             {},
             "",
             {},
             1},

        Case{"skelin_nopot", skelin_main, {"-m", "nopot"}}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace batch
