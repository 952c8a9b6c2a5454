/*
 * Draws spectra against magnetic field as one SVG document built up in a string. svg_figure() adds
 * up the panel heights for the page size, then stacks the panels from top to bottom. A panel first
 * scans its curves for the field and intensity ranges, then writes the frame, the curves and the
 * legend, and puts residuals in a strip below with their own intensity scale but the same field
 * scale. SVG y grows downwards, so values are mapped from the top of their range. Later elements
 * paint over earlier ones, which makes the order of the appends matter.
 */
#include "interp/svgplot.h"

#include <algorithm>
#include <cmath>

#include "kernel/fortfmt.h"

namespace interp {

namespace fmt = kernel::fmt;

namespace {

// Page geometry in SVG user units (pixels).
constexpr double kWidth = 760;
constexpr double kLeft = 84, kRight = 24;  // plot area margins
constexpr double kTitle = 34;              // title band above each panel
constexpr double kMain = 300;              // height of the spectrum area
constexpr double kGap = 10;                // between the spectrum area and the residual
constexpr double kStrip = 90;              // height of the residual strip
constexpr double kAxis = 52;               // tick labels and axis title below
// 760 - 84 - 24 = 652 units, onto which a panel's whole field range is mapped.
constexpr double kPlotWidth = kWidth - kLeft - kRight;

// Strips leading blanks only, the padding of a right-aligned number; an all-blank string becomes
// empty.
std::string trim(std::string s) {
  const std::size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a);
}

// A coordinate with two decimals.
std::string num(double v) { return trim(fmt::F(v, 12, 2)); }

// A tick label: as many decimals as the tick step needs; scientific form for very small or
// very large steps.
std::string tick_label(double v, double step) {
  const double mag = std::fabs(step);
  if (mag > 0 && (mag < 1e-4 || mag >= 1e6)) {
    // Without this, zero would come out of the scientific form as 0E+00.
    if (v == 0) return "0";
    // Scientific form with the trailing zeros of the mantissa dropped: 2.50E-06 as 2.5E-06.
    std::string s = trim(fmt::ES(v, 14, 2));
    const std::size_t e = s.find('E');
    std::size_t m = e;
    while (m > 0 && s[m - 1] == '0') --m;
    // Drops a point left without decimals: 5.00E-06 ends as 5E-06.
    if (m > 0 && s[m - 1] == '.') --m;
    return s.substr(0, m) + s.substr(e);
  }
  int decimals = 0;
  // Step 0.5 gives ceil(0.30) = 1 decimal, 0.05 gives ceil(1.30) = 2, and 20 gives -1, raised to
  // 0. The 1e-9 keeps a step of 0.1 at one decimal if its logarithm is slightly off.
  if (mag > 0) decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(mag) - 1e-9)));
  std::string s = trim(fmt::F(v, 20, decimals));
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A value that rounds to zero, such as -0.0 or 0.00, is written as a plain 0 without a sign.
  if (s == "-0" || s.find_first_not_of("-0.") == std::string::npos) s = "0";
  return s;
}

// site matters only for kinds not named below; it counts from 0, and the fifth site reuses the
// first colour.
const char* colour_of(const std::string& kind, int site) {
  static const char* const kSite[] = {"#1f77b4", "#2ca02c", "#9467bd", "#8c564b"};
  if (kind == "data") return "#000000";
  if (kind == "fit" || kind == "calc") return "#d62728";
  if (kind == "residual") return "#555555";
  return kSite[site % 4];
}

// lo and hi mean nothing until any is set. Values that are not finite are skipped, so a NaN in a
// curve cannot spoil the scale.
struct Range {
  double lo = 0, hi = 0;
  bool any = false;
  void add(double v) {
    if (!std::isfinite(v)) return;
    // The first value sets both ends; otherwise the initial 0 would be drawn into the range.
    if (!any) lo = hi = v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    any = true;
  }
  // A range with a little room at both ends; a flat or empty one becomes a unit interval.
  void pad() {
    if (!any) {
      lo = -1;
      hi = 1;
      return;
    }
    const double span = hi - lo;
    // 0 to 100 becomes -6 to 106, a flat 4 becomes 2 to 6, and a flat 0 becomes -1 to 1. Widening
    // a flat range matters because curve() and frame() divide by hi - lo.
    const double room = span > 0 ? 0.06 * span : (lo != 0 ? 0.5 * std::fabs(lo) : 1.0);
    lo -= room;
    hi += room;
  }
};

// The polylines of one curve: a point that is not finite ends one line and starts the next.
void curve(std::string& out, const PlotCurve& c, int site, double field0, double step, double x0,
           double xscale, double ytop, double height, const Range& yr) {
  const char* colour = colour_of(c.kind, site);
  // Kept as a string because a curve with gaps opens several polylines with the same attributes.
  const std::string open = "<polyline class=\"" + c.kind + "\" fill=\"none\" stroke=\"" + colour +
                           "\" stroke-width=\"" + (c.kind == "data" ? "1.2" : "1.4") + "\"" +
                           (c.kind == "site" ? " stroke-dasharray=\"6,3\"" : "") + " points=\"";
  bool inside = false;
  for (std::size_t j = 0; j < c.y.size(); ++j) {
    const double v = c.y[j];
    if (!std::isfinite(v)) {
      // Closes a line only if one is open, so a run of bad points writes nothing: 1, NaN, NaN, 2
      // gives two polylines of one point each.
      if (inside) out += "\"/>\n";
      inside = false;
      continue;
    }
    // j counts the skipped points too, so the curve resumes at its true field after a gap. For
    // fields 3300 to 3400 the scale is 6.52, and 3350 lands at 84 + 326 = 410.
    const double x = kLeft + (field0 + static_cast<double>(j) * step - x0) * xscale;
    const double y = ytop + (yr.hi - v) / (yr.hi - yr.lo) * height;
    if (!inside) {
      out += open;
      inside = true;
    } else {
      out += ' ';
    }
    out += num(x) + "," + num(y);
  }
  if (inside) out += "\"/>\n";
}

// A frame with ticks and labels on the y axis (and the x axis when xlabels).
void frame(std::string& out, double top, double height, const Range& yr, const Range& xr,
           double xscale, bool xlabels, const std::string& ytitle) {
  out += "<rect class=\"frame\" x=\"" + num(kLeft) + "\" y=\"" + num(top) + "\" width=\"" +
         num(kPlotWidth) + "\" height=\"" + num(height) +
         "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";
  // Asks for about 6 intervals in the spectrum area (300 high) and 3 in the residual strip (90
  // high).
  const std::vector<double> yt = nice_ticks(yr.lo, yr.hi, height > 150 ? 6 : 3);
  // The step only decides how labels are formatted, so 1.0 will do when there are fewer than two
  // ticks.
  const double ystep = yt.size() > 1 ? yt[1] - yt[0] : 1.0;
  for (double v : yt) {
    const double y = top + (yr.hi - v) / (yr.hi - yr.lo) * height;
    out += "<line x1=\"" + num(kLeft - 5) + "\" y1=\"" + num(y) + "\" x2=\"" + num(kLeft) +
           "\" y2=\"" + num(y) + "\" stroke=\"#000000\"/>\n";
    out += "<text class=\"ytick\" x=\"" + num(kLeft - 8) + "\" y=\"" + num(y) +
           "\" dy=\"4\" text-anchor=\"end\">" + tick_label(v, ystep) + "</text>\n";
  }
  const std::vector<double> xt = nice_ticks(xr.lo, xr.hi, 8);
  const double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1.0;
  for (double v : xt) {
    const double x = kLeft + (v - xr.lo) * xscale;
    out += "<line x1=\"" + num(x) + "\" y1=\"" + num(top + height) + "\" x2=\"" + num(x) +
           "\" y2=\"" + num(top + height + 5) + "\" stroke=\"#000000\"/>\n";
    // Tick marks are drawn in any case, so the upper frame lines up with the labelled strip
    // beneath it.
    if (xlabels)
      out += "<text class=\"xtick\" x=\"" + num(x) + "\" y=\"" + num(top + height + 20) +
             "\" text-anchor=\"middle\">" + tick_label(v, xstep) + "</text>\n";
  }
  const double mid = top + height / 2;
  out += "<text class=\"ytitle\" x=\"16\" y=\"" + num(mid) + "\" transform=\"rotate(-90 16 " +
         num(mid) + ")\" text-anchor=\"middle\">" + xml_escape(ytitle) + "</text>\n";
}

// The legend in the top right corner of the spectrum area.
void legend(std::string& out, const std::vector<const PlotCurve*>& shown, double top) {
  if (shown.empty()) return;
  const double w = 150, row = 18;
  const double x = kLeft + kPlotWidth - w - 8, y = top + 8;
  out += "<g class=\"legend\">\n";
  out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" +
         num(row * static_cast<double>(shown.size()) + 8) +
         "\" fill=\"#ffffff\" fill-opacity=\"0.85\" stroke=\"#999999\"/>\n";
  // Has to count in the same order as the loop in panel(), or the legend colours would not match
  // the curves.
  int site = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const PlotCurve& c = *shown[i];
    // The middle of the row: 4 units of margin plus 18 per row, matching the box height of 18 per
    // curve plus 8.
    const double yy = y + 4 + row * (static_cast<double>(i) + 0.5);
    out += "<line x1=\"" + num(x + 8) + "\" y1=\"" + num(yy) + "\" x2=\"" + num(x + 36) +
           "\" y2=\"" + num(yy) + "\" stroke=\"" + colour_of(c.kind, site) +
           "\" stroke-width=\"2\"" + (c.kind == "site" ? " stroke-dasharray=\"6,3\"" : "") + "/>\n";
    if (c.kind == "site") ++site;
    out += "<text class=\"label\" x=\"" + num(x + 44) + "\" y=\"" + num(yy + 4) + "\">" +
           xml_escape(c.label) + "</text>\n";
  }
  out += "</g>\n";
}

// Has to agree with the layout in panel(), or panels would overlap: 34 + 300 + 52 = 386, and 486
// with a residual, which adds 10 + 90.
double panel_height(const PlotPanel& p) {
  bool residual = false;
  for (const PlotCurve& c : p.curves) residual = residual || c.kind == "residual";
  return kTitle + kMain + (residual ? kGap + kStrip : 0.0) + kAxis;
}

void panel(std::string& out, const PlotPanel& p, double top) {
  std::size_t n = 0;
  for (const PlotCurve& c : p.curves) n = std::max(n, c.y.size());
  Range xr;
  xr.add(p.field0);
  // n points span n - 1 steps; Range orders the two ends, so a negative step works and draws from
  // right to left.
  xr.add(p.field0 + static_cast<double>(n > 0 ? n - 1 : 0) * p.step);
  // A single point or a zero step has no width; 3400 alone becomes 3399.5 to 3400.5, so xscale
  // does not divide by zero.
  if (!(xr.hi > xr.lo)) {
    xr.lo -= 0.5;
    xr.hi += 0.5;
  }
  const double xscale = kPlotWidth / (xr.hi - xr.lo);
  Range main, strip;
  std::vector<const PlotCurve*> shown;
  bool residual = false;
  for (const PlotCurve& c : p.curves) {
    // Residuals get their own range, so that small differences stay visible beside the full
    // intensities.
    Range& r = c.kind == "residual" ? strip : main;
    for (double v : c.y) r.add(v);
    if (c.kind == "residual")
      residual = true;
    else
      shown.push_back(&c);
  }
  main.pad();
  strip.pad();

  out += "<g class=\"panel\">\n";
  out += "<text class=\"title\" x=\"" + num(kLeft + kPlotWidth / 2) + "\" y=\"" + num(top + 22) +
         "\" text-anchor=\"middle\" font-size=\"15\">" + xml_escape(p.title) + "</text>\n";
  const double mtop = top + kTitle;
  // Field labels go under the lowest frame, which is this one only when there is no residual
  // strip.
  frame(out, mtop, kMain, main, xr, xscale, !residual, "intensity");
  int site = 0;
  for (const PlotCurve& c : p.curves)
    if (c.kind != "residual") {
      curve(out, c, site, p.field0, p.step, xr.lo, xscale, mtop, kMain, main);
      if (c.kind == "site") ++site;
    }
  // Written after the curves so that its nearly opaque box lies over them.
  legend(out, shown, mtop);
  double bottom = mtop + kMain;
  if (residual) {
    const double stop = bottom + kGap;
    frame(out, stop, kStrip, strip, xr, xscale, true, "residual");
    // The zero line of the residual.
    if (strip.lo < 0 && strip.hi > 0) {
      // The frame's mapping with v = 0: for -1 to 3 it is 3 / 4 * 90 = 67.5 below the strip's top.
      // It is drawn before the residual, which stays on top.
      const double y0 = stop + strip.hi / (strip.hi - strip.lo) * kStrip;
      out += "<line class=\"zero\" x1=\"" + num(kLeft) + "\" y1=\"" + num(y0) + "\" x2=\"" +
             num(kLeft + kPlotWidth) + "\" y2=\"" + num(y0) +
             "\" stroke=\"#bbbbbb\" stroke-dasharray=\"2,2\"/>\n";
    }
    for (const PlotCurve& c : p.curves)
      if (c.kind == "residual")
        curve(out, c, 0, p.field0, p.step, xr.lo, xscale, stop, kStrip, strip);
    bottom = stop + kStrip;
  }
  // 42 below the last frame clears the tick labels at 20 and stays inside the 52 units of kAxis.
  out += "<text class=\"xtitle\" x=\"" + num(kLeft + kPlotWidth / 2) + "\" y=\"" +
         num(bottom + 42) + "\" text-anchor=\"middle\">magnetic field (G)</text>\n";
  out += "</g>\n";
}

}  // namespace

// Returns no ticks for an empty, reversed or non-finite range or a count below 1; count guides the
// step and is not a promised number of ticks.
std::vector<double> nice_ticks(double lo, double hi, int count) {
  std::vector<double> ticks;
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo) || count < 1) return ticks;
  const double raw = (hi - lo) / count;
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  // The steps 1, 2, 5 times p in turn: the smallest that is not below the raw step, then
  // smaller ones while that leaves fewer than three ticks inside the range.
  const double kMant[] = {1.0, 2.0, 5.0};
  int i = 0;
  while (i < 2 && kMant[i] * p < raw) ++i;
  // Even 5 * p is too small: a raw step of 60 has p = 10 and 50 < 60, so the step becomes 100.
  if (kMant[i] * p < raw) {
    i = 0;
    p *= 10;
  }
  // Tries at most four steps. For 1.1 to 3.9 with count 3, step 1 gives just 2 and 3, so step 0.5
  // follows with five ticks from 1.5 to 3.5.
  for (int tries = 0;; ++tries) {
    const double step = kMant[i] * p;
    // Ticks as integer multiples of the step, so that no rounding drift accumulates.
    const double first = std::ceil(lo / step - 1e-9), last = std::floor(hi / step + 1e-9);
    ticks.clear();
    // Adding 0.0 turns a negative zero into a plain zero.
    for (double k = first; k <= last; k += 1) ticks.push_back(k * step + 0.0);
    if (ticks.size() >= 3 || tries == 3) break;
    // Below 1 * p comes 5 in the next lower decade.
    if (--i < 0) {
      i = 2;
      p /= 10;
    }
  }
  return ticks;
}

// Reads s and writes out, so the ampersand of an inserted entity is not escaped again; other
// bytes, UTF-8 sequences included, pass through unchanged.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string svg_figure(const std::vector<PlotPanel>& panels) {
  // Summed ahead of the drawing, since the opening svg tag already states the page size; with no
  // panels a blank page of one title band remains.
  double height = 0;
  for (const PlotPanel& p : panels) height += panel_height(p);
  if (panels.empty()) height = kTitle;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" +
         num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(height) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  // The white background comes first, or it would cover the panels.
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  double top = 0;
  for (const PlotPanel& p : panels) {
    panel(out, p, top);
    top += panel_height(p);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace interp
