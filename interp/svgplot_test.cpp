// The SVG figure: ticks, escaping, and the curves read back from the document through its
// own tick labels; the rendered image shows the curves in their colours.
#include "interp/svgplot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "interp/svg_testutil.h"
#include "kernel/golden_testutil.h"

namespace interp {
namespace {

namespace fs = std::filesystem;
using testutil::parse_svg;

struct TickCase {
  double lo, hi;
  int count;
  std::vector<double> want;
};

TEST(NiceTicks, StepsOfOneTwoFiveInsideTheRange) {
  const TickCase cases[] = {
      {0, 1, 5, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
      {3350, 3450, 8, {3360, 3380, 3400, 3420, 3440}},
      {-0.03, 0.032, 3, {-0.02, 0, 0.02}},  // refined until three ticks fit
      {-7.5, 7.5, 6, {-5, 0, 5}},
      {1e-7, 9e-7, 4, {2e-7, 4e-7, 6e-7, 8e-7}},
      {2, 2, 5, {}},
      {3, 1, 5, {}},
      {0, std::numeric_limits<double>::infinity(), 5, {}},
  };
  for (const TickCase& c : cases) {
    const std::vector<double> got = nice_ticks(c.lo, c.hi, c.count);
    ASSERT_EQ(got.size(), c.want.size()) << c.lo << ".." << c.hi;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], c.want[i], 1e-12 * std::max(1.0, std::fabs(c.want[i])))
          << c.lo << ".." << c.hi << " tick " << i;
      EXPECT_FALSE(std::signbit(got[i]) && got[i] == 0) << "negative zero";
    }
  }
}

// Tick labels are read back as the numbers they show (the plot tests rely on it), with the
// decimals the step needs.
TEST(SvgFigure, TickLabelsShowTheTickValues) {
  struct Case {
    double lo, hi;  // the range of the one curve
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {-0.0126, 0.011, {"-0.010", "-0.005", "0", "0.005", "0.010"}},
      {-2.6e-6, 2.9e-6, {"-2E-06", "0", "2E-06"}},
      {0.2, 0.95, {"0.2", "0.4", "0.6", "0.8"}},
  };
  for (const Case& c : cases) {
    PlotPanel p;
    p.field0 = 3350;
    p.step = 1;
    p.curves = {{"calc", "calculated", {c.lo, c.hi}}};
    const testutil::Svg s = parse_svg(svg_figure({p}));
    EXPECT_EQ(s.texts.at("ytick"), c.want) << c.lo;
    EXPECT_EQ(s.texts.at("xtick"), (std::vector<std::string>{"3350.0", "3350.2", "3350.4", "3350.6",
                                                             "3350.8", "3351.0"}));
  }
}

TEST(XmlEscape, SpecialCharacters) {
  EXPECT_EQ(xml_escape("a<b & \"c\">d"), "a&lt;b &amp; &quot;c&quot;&gt;d");
  EXPECT_EQ(xml_escape("plain"), "plain");
}

// A fit panel: a derivative line as data, a slightly different fit, two site components and
// the residual.
PlotPanel fit_panel(int n) {
  PlotPanel p;
  p.title = "spectrum 1: a<b";
  p.field0 = 3350;
  p.step = 100.0 / (n - 1);
  PlotCurve data{"data", "data", {}}, fit{"fit", "fit", {}}, s1{"site", "site 1", {}},
      s2{"site", "site 2", {}}, res{"residual", "residual", {}};
  for (int j = 0; j < n; ++j) {
    const double u = (p.field0 + j * p.step - 3400) / 8;
    const double d = -2 * u / std::pow(1 + u * u, 2);
    const double f = 0.97 * d;
    data.y.push_back(d);
    fit.y.push_back(f);
    s1.y.push_back(0.3 * f);
    s2.y.push_back(0.7 * f);
    res.y.push_back(d - f);
  }
  p.curves = {data, fit, s1, s2, res};
  return p;
}

TEST(SvgFigure, CurvesReadBackThroughTheirTickLabels) {
  const int n = 201;
  const PlotPanel p = fit_panel(n);
  const testutil::Svg s = parse_svg(svg_figure({p}));
  EXPECT_GT(s.width, 0);
  EXPECT_GT(s.height, 0);
  ASSERT_EQ(s.frames.size(), 2u);  // the spectra and the residual strip
  ASSERT_EQ(s.texts.at("title").size(), 1u);
  EXPECT_EQ(s.texts.at("title")[0], "spectrum 1: a&lt;b");
  EXPECT_EQ(s.texts.at("label"), (std::vector<std::string>{"data", "fit", "site 1", "site 2"}));
  EXPECT_EQ(s.texts.at("xtitle")[0], "magnetic field (G)");

  for (std::size_t c = 0; c < p.curves.size(); ++c) {
    const PlotCurve& want = p.curves[c];
    ASSERT_EQ(s.lines.size(), p.curves.size());
    const testutil::Polyline& line = s.lines[c];
    EXPECT_EQ(line.kind, want.kind);
    ASSERT_EQ(line.x.size(), static_cast<std::size_t>(n)) << want.label;
    const testutil::Frame* f = testutil::frame_of(s, line);
    ASSERT_NE(f, nullptr) << want.label << " outside every frame";
    // The residual sits in the strip, the others in the spectrum area above it.
    EXPECT_EQ(f == &s.frames[1], want.kind == "residual") << want.label;
    const std::vector<double> v = testutil::values_of(s, line, *f);
    const std::vector<double> x = testutil::fields_of(s, line, *f);
    ASSERT_EQ(v.size(), static_cast<std::size_t>(n)) << want.label;
    ASSERT_EQ(x.size(), static_cast<std::size_t>(n)) << want.label;
    double lo = want.y[0], hi = want.y[0];
    for (double y : want.y) lo = std::min(lo, y), hi = std::max(hi, y);
    for (int j = 0; j < n; ++j) {
      // Coordinates carry two decimals: a few thousandths of the span.
      EXPECT_NEAR(v[j], want.y[j], 5e-3 * (hi - lo)) << want.label << " point " << j;
      EXPECT_NEAR(x[j], p.field0 + j * p.step, 0.05) << want.label << " point " << j;
      if (j > 0) {
        EXPECT_GT(line.x[j], line.x[j - 1]);
      }
    }
  }
}

TEST(SvgFigure, ValueThatIsNotFiniteBreaksTheLine) {
  PlotPanel p;
  p.field0 = 0;
  p.step = 1;
  p.curves = {{"calc", "calculated", {0, 1, std::nan(""), 3, 4, 5}}};
  const testutil::Svg s = parse_svg(svg_figure({p}));
  ASSERT_EQ(s.lines.size(), 2u);
  EXPECT_EQ(s.lines[0].x.size(), 2u);
  EXPECT_EQ(s.lines[1].x.size(), 3u);
  EXPECT_EQ(s.frames.size(), 1u);  // no residual, no strip
}

TEST(SvgFigure, StackedPanelsFollowEachOther) {
  PlotPanel a = fit_panel(50), b = fit_panel(50);
  b.title = "second";
  const testutil::Svg one = parse_svg(svg_figure({a}));
  const testutil::Svg two = parse_svg(svg_figure({a, b}));
  EXPECT_DOUBLE_EQ(two.height, 2 * one.height);
  ASSERT_EQ(two.frames.size(), 4u);
  EXPECT_GE(two.frames[2].y, two.frames[1].y + two.frames[1].h);
  EXPECT_EQ(two.of("data").size(), 2u);
  EXPECT_EQ(two.texts.at("title")[1], "second");
}

// Rendered, the figure is no blank page: the data (black) and the fit (red) are drawn, and
// the page is mostly white.
TEST(SvgFigure, RendersWithCurvesInTheirColours) {
  const fs::path file = fs::current_path() / "figure.svg";
  kernel::testutil::spit(file, svg_figure({fit_panel(201)}));
  const testutil::Image img = testutil::render(file);
  if (!img.error.empty()) GTEST_SKIP() << img.error;
  const testutil::Svg s = parse_svg(kernel::testutil::slurp(file));
  EXPECT_EQ(img.width, static_cast<int>(s.width));
  EXPECT_EQ(img.height, static_cast<int>(s.height));
  const long all = static_cast<long>(img.width) * img.height;
  const long white = img.count(255, 255, 255, 8);
  EXPECT_GT(white, all / 2);
  EXPECT_LT(white, all - all / 100) << "blank image";
  EXPECT_GT(img.count(0xd6, 0x27, 0x28, 40), 200) << "no fit curve";
  EXPECT_GT(img.count(0x1f, 0x77, 0xb4, 40), 100) << "no site 1 curve";
  EXPECT_GT(img.count(0, 0, 0, 40), 500) << "no data curve and frame";
}

}  // namespace
}  // namespace interp
