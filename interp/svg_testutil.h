// Test support for the SVG figures: the curves, frames, tick labels and texts read back from
// the document, the field/intensity values recovered from a curve through the tick labels of
// its frame, and a rendering to PNG with rsvg-convert read back as pixels.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifdef KIVO_HAVE_PNG
#include <png.h>
#endif

namespace interp::testutil {

struct Polyline {
  std::string kind;
  std::vector<double> x, y;  // SVG coordinates
};
struct Frame {
  double x = 0, y = 0, w = 0, h = 0;
};
struct Tick {
  double value = 0, pos = 0;  // label value and its position on the axis
};
struct Svg {
  double width = 0, height = 0;
  std::vector<Polyline> lines;
  std::vector<Frame> frames;
  std::vector<Tick> xticks, yticks;
  std::map<std::string, std::vector<std::string>> texts;  // class -> texts in order
  // The polylines of one kind.
  std::vector<const Polyline*> of(const std::string& kind) const {
    std::vector<const Polyline*> r;
    for (const Polyline& l : lines)
      if (l.kind == kind) r.push_back(&l);
    return r;
  }
};

inline std::string attr(const std::string& element, const std::string& name) {
  std::smatch m;
  if (std::regex_search(element, m, std::regex("\\s" + name + "=\"([^\"]*)\""))) return m[1];
  return "";
}
inline double num_attr(const std::string& element, const std::string& name) {
  return std::atof(attr(element, name).c_str());
}

inline Svg parse_svg(const std::string& text) {
  Svg s;
  std::smatch m;
  if (std::regex_search(text, m, std::regex("<svg[^>]*>"))) {
    s.width = num_attr(m[0], "width");
    s.height = num_attr(m[0], "height");
  }
  const std::regex poly("<polyline[^>]*>"), rect("<rect class=\"frame\"[^>]*>"),
      txt("<text class=\"([a-z]+)\"([^>]*)>([^<]*)</text>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), poly); it != std::sregex_iterator();
       ++it) {
    const std::string e = (*it)[0];
    Polyline p;
    p.kind = attr(e, "class");
    std::istringstream pts(attr(e, "points"));
    std::string pair;
    while (pts >> pair) {
      const std::size_t c = pair.find(',');
      p.x.push_back(std::atof(pair.substr(0, c).c_str()));
      p.y.push_back(std::atof(pair.substr(c + 1).c_str()));
    }
    s.lines.push_back(p);
  }
  for (auto it = std::sregex_iterator(text.begin(), text.end(), rect); it != std::sregex_iterator();
       ++it) {
    const std::string e = (*it)[0];
    s.frames.push_back(
        {num_attr(e, "x"), num_attr(e, "y"), num_attr(e, "width"), num_attr(e, "height")});
  }
  for (auto it = std::sregex_iterator(text.begin(), text.end(), txt); it != std::sregex_iterator();
       ++it) {
    const std::string cls = (*it)[1], e = " " + std::string((*it)[2]), body = (*it)[3];
    s.texts[cls].push_back(body);
    if (cls == "xtick") s.xticks.push_back({std::atof(body.c_str()), num_attr(e, "x")});
    if (cls == "ytick") s.yticks.push_back({std::atof(body.c_str()), num_attr(e, "y")});
  }
  return s;
}

// The linear map from axis position to value given by the first and last ticks inside
// [lo, hi] of the axis (value = a + b * position).
struct Axis {
  double a = 0, b = 0;
  bool ok = false;
  double value(double pos) const { return a + b * pos; }
};
inline Axis axis_from(const std::vector<Tick>& ticks, double lo, double hi) {
  const Tick *first = nullptr, *last = nullptr;
  for (const Tick& t : ticks)
    if (t.pos >= lo - 0.01 && t.pos <= hi + 0.01) {
      if (!first) first = &t;
      last = &t;
    }
  Axis ax;
  if (!first || first == last || first->pos == last->pos) return ax;
  ax.b = (last->value - first->value) / (last->pos - first->pos);
  ax.a = first->value - ax.b * first->pos;
  ax.ok = true;
  return ax;
}

// The values a polyline shows, read through the tick labels of the frame that holds it: the
// intensities on its y axis, or the fields on its x axis.
inline std::vector<double> read_axis(const Svg& s, const Polyline& p, const Frame& f, bool field) {
  const Axis ax = field ? axis_from(s.xticks, f.x, f.x + f.w) : axis_from(s.yticks, f.y, f.y + f.h);
  std::vector<double> v;
  if (!ax.ok) return v;
  for (double c : field ? p.x : p.y) v.push_back(ax.value(c));
  return v;
}
inline std::vector<double> values_of(const Svg& s, const Polyline& p, const Frame& f) {
  return read_axis(s, p, f, false);
}
inline std::vector<double> fields_of(const Svg& s, const Polyline& p, const Frame& f) {
  return read_axis(s, p, f, true);
}

// The frame that holds every point of the polyline; nullptr when none does.
inline const Frame* frame_of(const Svg& s, const Polyline& p) {
  for (const Frame& f : s.frames) {
    bool inside = !p.x.empty();
    for (std::size_t i = 0; i < p.x.size() && inside; ++i)
      inside = p.x[i] >= f.x - 0.01 && p.x[i] <= f.x + f.w + 0.01 && p.y[i] >= f.y - 0.01 &&
               p.y[i] <= f.y + f.h + 0.01;
    if (inside) return &f;
  }
  return nullptr;
}

// A rendering of the SVG file as RGB pixels (rows top to bottom).
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::string error;  // why there is no image
  // Pixels within tol of the colour in each channel.
  long count(int r, int g, int b, int tol) const {
    long n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
      if (std::abs(rgb[i] - r) <= tol && std::abs(rgb[i + 1] - g) <= tol &&
          std::abs(rgb[i + 2] - b) <= tol)
        ++n;
    return n;
  }
};

inline Image render(const std::filesystem::path& svg) {
  Image img;
#if defined(KIVO_HAVE_PNG) && defined(KIVO_RSVG_CONVERT)
  const std::filesystem::path png = svg.string() + ".png";
  const std::string cmd = std::string("'") + KIVO_RSVG_CONVERT + "' '" + svg.string() + "' -o '" +
                          png.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    img.error = "rsvg-convert failed on " + svg.string();
    return img;
  }
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&im, png.c_str())) {
    img.error = "unreadable PNG " + png.string();
    return img;
  }
  im.format = PNG_FORMAT_RGB;
  img.rgb.resize(PNG_IMAGE_SIZE(im));
  if (!png_image_finish_read(&im, nullptr, img.rgb.data(), 0, nullptr)) {
    img.error = "unreadable PNG " + png.string();
    img.rgb.clear();
    return img;
  }
  img.width = static_cast<int>(im.width);
  img.height = static_cast<int>(im.height);
#else
  (void)svg;
  img.error = "built without rsvg-convert or libpng";
#endif
  return img;
}

}  // namespace interp::testutil
