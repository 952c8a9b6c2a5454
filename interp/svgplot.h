// Figures of spectra as SVG text: one panel per spectrum with its curves on a field axis in
// gauss, tick labels, a legend and, when a fit is shown, a strip of the residual beneath. A
// figure holds one panel or several stacked top to bottom (a series).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace interp {

// One curve on the field grid of its panel. kind names the role and the class of the SVG
// element: "data", "fit", "calc" (a spectrum calculated without data), "site" (a scaled site
// component, drawn dashed) or "residual" (drawn in the strip beneath).
struct PlotCurve {
  std::string kind;
  std::string label;      // legend text
  std::vector<double> y;  // one value per field point; a value that is not finite is left out
};

struct PlotPanel {
  std::string title;
  double field0 = 0.0;  // field of the first point (G)
  double step = 1.0;    // field step (G)
  std::vector<PlotCurve> curves;
};

// The SVG document of the panels, stacked in the given order.
std::string svg_figure(const std::vector<PlotPanel>& panels);

// Tick positions at 1, 2 or 5 times a power of ten covering [lo, hi] with about `count`
// intervals; the first and last ticks lie inside the range.
std::vector<double> nice_ticks(double lo, double hi, int count);

// Text with the XML special characters replaced by their entities.
std::string xml_escape(std::string_view s);

}  // namespace interp
