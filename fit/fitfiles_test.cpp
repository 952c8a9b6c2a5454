// A small fit run through the command loop as a user types it: the calculated-spectrum file,
// the per-iteration function, Jacobian and tridiagonal files of its first iteration and the
// tridiagonal file of a single calculation, each against its expected contents in
// fit/testdata (KIVO_UPDATE_GOLDEN=1 rewrites them; review the diff before committing), and
// the agreement of the files with each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/datac.h"
#include "fit/fitc.h"
#include "fit/records.h"
#include "fit/shiftc.h"
#include "fit/wrfiles.h"
#include "interp/commands.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"

namespace fit {
namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(KIVO_SOURCE_DIR) / "fit" / "testdata";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<missing " + p.string() + ">";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::vector<double>> numbers(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("c")) continue;
    std::istringstream l(line);
    std::vector<double> v;
    double x;
    while (l >> x) v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

class FitFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::stream_capture_output(&out_);
    interp::HANDLERS().datac = data::DATAC;
    interp::HANDLERS().fitc = FITC;
    interp::HANDLERS().shiftc = SHIFTC;
    interp::HANDLERS().scalec = SCALEC;
    interp::INIT_HOOKS().fit = [] {
      fit_init();
      ITERAT().iwflag = 1;
    };
    data::DATA_HOOKS().series_loaded = [](int k) {
      MSPCTR().sfac(1, k) = 1.0;
      const kernel::ExpdatRecord& e = kernel::EXPDAT();
      for (int r = e.ixsp(k); r < e.ixsp(k) + e.npts(k); ++r) LMCOM().fvec(r) = e.data(r);
    };
    saved_clock_ = cpu_seconds;
    cpu_seconds = [] { return 0.0; };
    interp::KIVOINIT();
  }
  void TearDown() override {
    interp::KIVOINIT();
    kernel::stream_set_terminal_input(nullptr);
    kernel::stream_capture_output(nullptr);
    interp::HANDLERS() = interp::CommandHandlers{};
    interp::INIT_HOOKS() = interp::InitHooks{};
    data::DATA_HOOKS() = data::DataHooks{};
    cpu_seconds = saved_clock_;
  }

  void run(const std::string& input) {
    input_ = input;
    kernel::stream_set_terminal_input(&input_);
    out_.clear();
    (void)interp::command_loop();
  }

  // The file as written, compared with (or stored as) its expected contents.
  void expect_golden(const std::string& file, const std::string& got) {
    const fs::path want = kGolden / ("fitfiles." + file + ".expected");
    const char* u = std::getenv("KIVO_UPDATE_GOLDEN");
    if (u && std::string(u) == "1") {
      std::ofstream(want, std::ios::binary) << got;
      return;
    }
    EXPECT_EQ(got, slurp(want)) << "file " << file;
  }

  std::string input_, out_;
  double (*saved_clock_)() = nullptr;
};

TEST_F(FitFiles, OneIterationOfALineWidthFit) {
  fs::copy_file(fs::path(KIVO_SOURCE_DIR) / "interp" / "testdata" / "files" / "shiftdemo.dat",
                "shiftdemo.dat", fs::copy_options::overwrite_existing);
  for (const char* f :
       {"kivotri.000", "kivofun.001", "kivojac.001", "kivotri.001", "shiftdemo.spc"})
    fs::remove(f);
  run("let in2 = 2\n"
      "let gxx gyy gzz = 2.0089 2.0061 2.0027\n"
      "let axx ayy azz = 6 6 36\n"
      "let rbar n nxy = 7.5 0 0\n"
      "let c20 = 2.0\n"
      "let gib0 = 1.0\n"
      "let lemx lomx kmx mmx ipnmx = 6 5 2 2 2\n"
      "let jmx nmx imx = 0 0 0\n"
      "let cgtol shiftr nstep = 1e-5 1.0 80\n"
      "data shiftdemo\n"
      "let b0 = 3401.3\n"
      "let lb = 0.4\n"
      "fit tridiag\n"
      "vary lb fdstep 1e-3\n"
      "fit maxitr 1 iterates jacobi write\n");
  expect_golden("out", out_);
  const std::string tri0 = slurp("kivotri.000"), fun = slurp("kivofun.001"),
                    jac = slurp("kivojac.001"), tri1 = slurp("kivotri.001"),
                    spc = slurp("shiftdemo.spc");
  expect_golden("kivotri.000", tri0);
  expect_golden("kivofun.001", fun);
  expect_golden("kivojac.001", jac);
  expect_golden("kivotri.001", tri1);
  expect_golden("shiftdemo.spc", spc);

  // LB acts after the tridiagonalisation: the single calculation and the first iteration
  // share the matrix.
  EXPECT_EQ(tri0, tri1);
  // The function file holds the variable at the iteration's value and the site spectrum;
  // the Jacobian's scale column is that spectrum over the noise (weighted residuals).
  EXPECT_NE(fun.find("c        LB =    0.40000\n"), std::string::npos) << fun;
  EXPECT_EQ(jac.substr(0, 35), "c   LB       " + std::string(21, ' ') + "\n") << jac;
  const auto f = numbers(fun), j = numbers(jac), s = numbers(spc);
  ASSERT_EQ(f.size(), 64u) << fun;
  ASSERT_EQ(j.size(), 64u) << jac;
  ASSERT_EQ(s.size(), 64u) << spc;
  const double noise = kernel::EXPDAT().rmsn(1);
  for (int r = 1; r <= 64; ++r) {
    const double site = f[r - 1][0];
    EXPECT_NEAR(j[r - 1][1], site / noise, 1e-6 * std::fabs(site / noise) + 1e-12) << r;
    EXPECT_NEAR(s[r - 1][0], 3351.3 + (r - 1) * 100.0 / 63, 1e-3) << r;
  }
}

}  // namespace
}  // namespace fit
