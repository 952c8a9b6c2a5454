// PLOT: SVG figures of the loaded spectra and of the calculated ones. A spectrum with data
// shows the data, the calculated spectrum of the last fit or single calculation, each scaled
// site component when there are several sites, and the residual beneath; a spectrum of the
// series without data shows the calculated spectrum and its components.
#include <cctype>
#include <string>
#include <vector>

#include "interp/commands.h"
#include "interp/params.h"
#include "interp/records.h"
#include "interp/state.h"
#include "interp/svgplot.h"
#include "interp/tokenizer.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/outfile.h"
#include "kernel/stdio.h"

namespace interp {

namespace fmt = kernel::fmt;
using kernel::EXPDAT;

namespace {

bool calculated() {
  return FIT_LINK().calculated && FIT_LINK().calculated() && !interp_state().data_since_fit;
}

// Rows of spectrum m inside the calculated arrays.
bool rows_valid(int m) {
  const int first = EXPDAT().ixsp(m), n = EXPDAT().npts(m);
  return n > 0 && first >= 1 && first + n - 1 <= kernel::MXDPT;
}

// A value as G14.6 without its padding and trailing zeros.
std::string short_number(double v) {
  std::string s = fmt::G(v, 14, 6);
  s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.find('.') != std::string::npos && s.find('E') == std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// "spectrum 2: name" or "spectrum 2 (calculated)", with the series value when there is one.
std::string panel_title(int m, bool data) {
  std::string t = "spectrum " + std::to_string(m);
  t += data ? ": " + std::string(word(EXPDAT().dataid(m))) : std::string(" (calculated)");
  // The value of a per-spectrum series parameter (B0, LB, PSI, PHASE) tells the members apart.
  if (PARCOM().iser != 0 && m <= PARCOM().nser && SPCPAR(PARCOM().iser)) {
    std::string name(word(code_name(PARCOM().iser)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    t += ",  " + name + " = " + short_number(PARCOM().serval(m));
  }
  return t;
}

// The panel of spectrum m; false, with the message, when it has nothing to show.
bool make_panel(int m, PlotPanel& p) {
  const bool data = m <= EXPDAT().nspc;
  const bool calc = calculated() && m <= PARCOM().nser && rows_valid(m) && FIT_LINK().total;
  if (!data && !calc) {
    kernel::report("*** Spectrum" + fmt::I(m, 2) +
                   " has no data and has not been calculated: not plotted ***");
    return false;
  }
  if (data && !rows_valid(m)) return false;
  p.title = panel_title(m, data);
  p.field0 = EXPDAT().fieldi(m);
  p.step = EXPDAT().dfld(m);
  const int first = EXPDAT().ixsp(m), n = EXPDAT().npts(m);
  PlotCurve d{"data", "data", {}}, t{data ? "fit" : "calc", data ? "fit" : "calculated", {}},
      res{"residual", "residual", {}};
  for (int r = first; r < first + n; ++r) {
    if (data) d.y.push_back(EXPDAT().data(r));
    if (calc) t.y.push_back(FIT_LINK().total(r, m));
    if (data && calc) res.y.push_back(EXPDAT().data(r) - FIT_LINK().total(r, m));
  }
  if (data) p.curves.push_back(d);
  if (calc) p.curves.push_back(t);
  if (calc && PARCOM().nsite > 1 && FIT_LINK().spectr && FIT_LINK().sfac)
    for (int s = 1; s <= PARCOM().nsite; ++s) {
      PlotCurve c{"site", "site " + std::to_string(s), {}};
      for (int r = first; r < first + n; ++r)
        c.y.push_back(FIT_LINK().sfac(s, m) * FIT_LINK().spectr(r, s));
      p.curves.push_back(c);
    }
  if (data && calc) p.curves.push_back(res);
  return true;
}

bool write_figure(const std::string& name, const std::vector<PlotPanel>& panels) {
  // The figure is put under its name only when written completely.
  kernel::OutputFile out;
  int err = out.open(name);
  if (err == 0) {
    (void)out.write(svg_figure(panels));
    err = out.commit();
  }
  if (err != 0) {
    kernel::report("*** Error opening or writing file '" + name + "': " + kernel::error_text(err) +
                   " ***");
    return false;
  }
  kernel::report("  Plot written to file '" + name + "'");
  return true;
}

}  // namespace

void plot_note_data() { interp_state().data_since_fit = true; }
void plot_note_fit() { interp_state().data_since_fit = false; }

void plot_spectra(std::string root, bool stacked, const std::string& title) {
  if (root.size() > 4 && (root.ends_with(".svg") || root.ends_with(".SVG")))
    root.resize(root.size() - 4);
  if (root.empty()) root = EXPDAT().nspc > 0 ? std::string(word(EXPDAT().dataid(1))) : "kivo";
  if (EXPDAT().nspc < 1 && !calculated()) {
    kernel::report("*** Nothing to plot: no data loaded and no spectrum calculated ***");
    return;
  }
  if (interp_state().data_since_fit && FIT_LINK().calculated && FIT_LINK().calculated())
    kernel::report(
        "*** Data loaded since the last FIT: the calculated spectra are not plotted ***");
  const int last = std::min(std::max(EXPDAT().nspc, PARCOM().nser), MXSPC);
  std::vector<PlotPanel> panels;
  std::vector<int> numbers;
  for (int m = 1; m <= last; ++m) {
    PlotPanel p;
    if (!make_panel(m, p)) continue;
    panels.push_back(std::move(p));
    numbers.push_back(m);
  }
  if (panels.empty()) return;
  // A title of the user's names the figure; with several spectra it leads each panel's own.
  if (!title.empty())
    for (PlotPanel& p : panels) p.title = panels.size() == 1 ? title : title + ": " + p.title;
  if (stacked || last == 1) {
    (void)write_figure(root + ".svg", panels);
    return;
  }
  for (std::size_t i = 0; i < panels.size(); ++i)
    if (!write_figure(root + "-" + std::to_string(numbers[i]) + ".svg", {panels[i]})) return;
}

void PLOTC(std::string& line) {
  std::string root, title;
  bool stacked = false;
  for (;;) {
    std::string token;
    int lth = 0;
    GETTKN(line, token, lth);
    if (lth == 0) break;
    std::string upper = token.substr(0, lth);
    TOUPPR(upper, lth);
    if (upper == "STACKED" || upper == "STACK") {
      stacked = true;
    } else if (upper == "TITLE") {
      // The rest of the line, as typed.
      const std::size_t a = line.find_first_not_of(' '), b = line.find_last_not_of(' ');
      if (a != std::string::npos) title = line.substr(a, b - a + 1);
      break;
    } else if (root.empty()) {
      root = token.substr(0, lth);
    } else {
      kernel::put_line(kernel::kTermOut,
                       "*** Unrecognized PLOT keyword: '" + token.substr(0, lth) + "' ***");
      return;
    }
  }
  plot_spectra(root, stacked, title);
}

}  // namespace interp
