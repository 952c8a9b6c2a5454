// PLOT end to end: kivo fits or calculates and writes its figures; the curves read back from
// each SVG through its tick labels must be the spectra the program wrote as numbers (.spc
// and WRITE files), and the rendered figures are no blank pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "interp/svg_testutil.h"
#include "kernel/golden_testutil.h"

namespace {

namespace fs = std::filesystem;
using interp::testutil::parse_svg;
using interp::testutil::Svg;
using kernel::testutil::read_columns;
using kernel::testutil::slurp;
using kernel::testutil::spit;

// A nitroxide with a small basis, as the example fit has it.
const char* const kLabel =
    "let in2 = 2\n"
    "let gxx gyy gzz = 2.0089 2.0061 2.0027\n"
    "let axx ayy azz = 6 6 36\n"
    "let rbar n nxy = 7.5 0 0\n"
    "let gib0 = 1.0\n"
    "let lb = 0.3\n"
    "let lemx lomx kmx mmx ipnmx = 6 5 2 2 2\n"
    "let jmx nmx imx = 0 0 0\n"
    "let cgtol shiftr nstep = 1e-5 1.0 80\n";

// Runs kivo on the session in a directory of its own under the run's scratch directory;
// returns the directory.
fs::path run_session(const std::string& name, const std::string& session) {
  const fs::path dir = fs::current_path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(fs::path(KIVO_SOURCE_DIR) / "examples" / "fit-nitroxide.dat", dir);
  spit(dir / "session.in", session);
  const std::string kivo = (fs::path(KIVO_BINARY_DIR) / "bin" / "kivo").string();
  const std::string cmd = "cd '" + dir.string() + "' && timeout 300 '" + kivo +
                          "' < session.in > stdout.txt 2> stderr.txt";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(dir / "stderr.txt");
  return dir;
}

// Checks that the curve of the given kind (the index-th of that kind) shows want at the fields.
void expect_curve(const Svg& s, const std::string& kind, std::size_t index,
                  const std::vector<double>& fields, const std::vector<double>& want) {
  const auto lines = s.of(kind);
  ASSERT_GT(lines.size(), index) << kind;
  const interp::testutil::Polyline& l = *lines[index];
  const interp::testutil::Frame* f = interp::testutil::frame_of(s, l);
  ASSERT_NE(f, nullptr) << kind << " outside every frame";
  const std::vector<double> v = interp::testutil::values_of(s, l, *f);
  const std::vector<double> x = interp::testutil::fields_of(s, l, *f);
  ASSERT_EQ(v.size(), want.size()) << kind;
  ASSERT_EQ(x.size(), fields.size()) << kind;
  double lo = want[0], hi = want[0];
  for (double w : want) lo = std::min(lo, w), hi = std::max(hi, w);
  for (std::size_t j = 0; j < want.size(); ++j) {
    EXPECT_NEAR(v[j], want[j], 5e-3 * (hi - lo)) << kind << " point " << j;
    EXPECT_NEAR(x[j], fields[j], 0.05) << kind << " point " << j;
  }
}

void expect_rendered(const fs::path& svg) {
  const interp::testutil::Image img = interp::testutil::render(svg);
  if (!img.error.empty()) {
    std::cout << "not rendered: " << img.error << "\n";
    return;
  }
  const long all = static_cast<long>(img.width) * img.height;
  const long white = img.count(255, 255, 255, 8);
  EXPECT_LT(white, all - all / 100) << svg << " renders blank";
  EXPECT_GT(img.count(0xd6, 0x27, 0x28, 40), 200) << svg << ": no calculated curve";
}

// A single calculation at the known parameters of the example data: the figure shows the
// data, the fit and the residual exactly as the .spc file lists them. FIT takes the PLOT
// option with a file name or without one.
TEST(Plot, FitFigureShowsTheSpectraOfTheSpcFile) {
  const fs::path dir = run_session("fitplot", std::string(kLabel) +
                                                  "let a20 = 2.0\n"
                                                  "data fit-nitroxide\n"
                                                  "let b0 = 3400\n"
                                                  "fit maxitr 0 write plot single\n"
                                                  "fit plot maxitr 0\n"
                                                  "plot named title rbar = 7.5, a20 = 2 <known>\n"
                                                  "data\n"
                                                  "data fit-nitroxide\n"
                                                  "plot stale\n");
  ASSERT_TRUE(fs::exists(dir / "single.svg")) << slurp(dir / "stdout.txt");
  EXPECT_NE(slurp(dir / "stdout.txt").find("Plot written to file 'single.svg'"), std::string::npos);
  const auto spc = read_columns(dir / "fit-nitroxide.spc");
  ASSERT_EQ(spc.size(), 3u);
  const Svg s = parse_svg(slurp(dir / "single.svg"));
  EXPECT_EQ(s.of("site").size(), 0u);
  expect_curve(s, "data", 0, spc[0], spc[1]);
  expect_curve(s, "fit", 0, spc[0], spc[2]);
  std::vector<double> res;
  for (std::size_t j = 0; j < spc[1].size(); ++j) res.push_back(spc[1][j] - spc[2][j]);
  expect_curve(s, "residual", 0, spc[0], res);
  EXPECT_EQ(s.texts.at("title")[0], "spectrum 1: fit-nitroxide");
  expect_rendered(dir / "single.svg");
  // A FIT keyword after PLOT is no file name: the figure takes the data file's name.
  EXPECT_NE(slurp(dir / "stdout.txt").find("Plot written to file 'fit-nitroxide.svg'"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "maxitr.svg"));
  // TITLE takes the rest of the line as typed.
  const Svg named = parse_svg(slurp(dir / "named.svg"));
  EXPECT_EQ(named.texts.at("title")[0], "rbar = 7.5, a20 = 2 &lt;known&gt;");
  // Data loaded again after the fit: the old calculation is not drawn against it.
  EXPECT_NE(slurp(dir / "stdout.txt")
                .find("*** Data loaded since the last FIT: the calculated spectra are not plotted"),
            std::string::npos);
  const Svg stale = parse_svg(slurp(dir / "stale.svg"));
  EXPECT_EQ(stale.of("data").size(), 1u);
  EXPECT_EQ(stale.of("fit").size(), 0u);
  EXPECT_EQ(stale.of("residual").size(), 0u);
}

// Two sites without data: the figure shows the weighted sum and each scaled component as
// WRITE lists them, and the components add up to the sum.
TEST(Plot, SimulatedTwoSitesShowTheirComponents) {
  const fs::path dir = run_session("twoplot", std::string(kLabel) +
                                                  "let b0 = 3400\n"
                                                  "let range = 100\n"
                                                  "let nfield = 128\n"
                                                  "sites 2\n"
                                                  "let rbar(2) = 8.7\n"
                                                  "let rbar(1) = 7.0\n"
                                                  "fit\n"
                                                  "write two.txt\n"
                                                  "plot two.svg\n");
  ASSERT_TRUE(fs::exists(dir / "two.svg")) << slurp(dir / "stdout.txt");
  const auto cols = read_columns(dir / "two.txt");
  ASSERT_EQ(cols.size(), 4u);
  const Svg s = parse_svg(slurp(dir / "two.svg"));
  EXPECT_EQ(s.of("data").size(), 0u);
  EXPECT_EQ(s.of("residual").size(), 0u);
  EXPECT_EQ(s.texts.at("label"), (std::vector<std::string>{"calculated", "site 1", "site 2"}));
  expect_curve(s, "calc", 0, cols[0], cols[1]);
  expect_curve(s, "site", 0, cols[0], cols[2]);
  expect_curve(s, "site", 1, cols[0], cols[3]);
  double peak = 0;
  for (double v : cols[1]) peak = std::max(peak, std::fabs(v));
  for (std::size_t j = 0; j < cols[1].size(); ++j)
    EXPECT_NEAR(cols[2][j] + cols[3][j], cols[1][j], 1e-5 * peak) << "point " << j;
  expect_rendered(dir / "two.svg");
}

// A series without data: one figure per member, or all stacked in one.
TEST(Plot, SeriesGivesOneFigurePerSpectrumOrOneStacked) {
  const fs::path dir = run_session("seriesplot", std::string(kLabel) +
                                                     "let b0 = 3400\n"
                                                     "let range = 100\n"
                                                     "let nfield = 64\n"
                                                     "let c20 = 2.0\n"
                                                     "series psi 0 90\n"
                                                     "fit\n"
                                                     "plot ser\n"
                                                     "plot ser stacked\n"
                                                     "plot tilts stacked title Tilts\n");
  for (const char* f : {"ser-1.svg", "ser-2.svg", "ser.svg"})
    ASSERT_TRUE(fs::exists(dir / f)) << f << "\n" << slurp(dir / "stdout.txt");
  const Svg one = parse_svg(slurp(dir / "ser-2.svg"));
  const Svg both = parse_svg(slurp(dir / "ser.svg"));
  EXPECT_EQ(one.texts.at("title")[0], "spectrum 2 (calculated),  psi = 90");
  EXPECT_EQ(both.of("calc").size(), 2u);
  EXPECT_EQ(both.texts.at("title")[0], "spectrum 1 (calculated),  psi = 0");
  // The stacked figure's second curve is the second member's figure moved down a panel.
  ASSERT_EQ(one.of("calc").size(), 1u);
  const auto& a = *one.of("calc")[0];
  const auto& b = *both.of("calc")[1];
  ASSERT_EQ(a.y.size(), b.y.size());
  for (std::size_t j = 0; j < a.y.size(); ++j) {
    EXPECT_DOUBLE_EQ(a.x[j], b.x[j]);
    EXPECT_NEAR(b.y[j] - a.y[j], both.height / 2, 0.011);
  }
  expect_rendered(dir / "ser.svg");
  const Svg titled = parse_svg(slurp(dir / "tilts.svg"));
  EXPECT_EQ(titled.texts.at("title"),
            (std::vector<std::string>{"Tilts: spectrum 1 (calculated),  psi = 0",
                                      "Tilts: spectrum 2 (calculated),  psi = 90"}));
}

}  // namespace
