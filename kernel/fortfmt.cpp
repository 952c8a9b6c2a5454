#include "kernel/fortfmt.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kernel::fmt {

namespace {

std::string stars(int w) { return std::string(w > 0 ? w : 0, '*'); }

std::string right(const std::string& s, int w) {
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(w - s.size(), ' ') + s;
}

// Decimal digits of |v| rounded to nd significant digits: digits and the exponent e such
// that |v| = 0.d1d2...dnd x 10^e. Zero gives nd zeros and e = 0.
void sig_digits(double v, int nd, std::string& digits, int& e) {
  if (v == 0.0 || nd <= 0) {
    digits.assign(nd > 0 ? nd : 0, '0');
    e = 0;
    return;
  }
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*e", nd - 1, std::fabs(v));
  digits.clear();
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  e = std::atoi(p + 1) + 1;
}

// Fixed form with d decimals, sign kept for negative values that round to zero; the leading
// zero is dropped when the field has no room for it.
std::string fixed(double v, int w, int d) {
  if (!std::isfinite(v)) return right(std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"), w);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", d, std::fabs(v));
  std::string body = buf;
  if (d == 0) body += '.';
  bool neg = std::signbit(v);
  std::string s = (neg ? "-" : "") + body;
  if (static_cast<int>(s.size()) > w && body.size() > 1 && body[0] == '0' && body[1] == '.')
    s = (neg ? "-" : "") + body.substr(1);
  return right(s, w);
}

// Exponent form 0.ddddE+ee with d digits (scale 0) or d.ddddE+ee (scientific); ne exponent
// digits, 0 for the default (two, and the E dropped for three).
std::string expo(double v, int w, int d, int ne, bool sci) {
  if (!std::isfinite(v)) return right(std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"), w);
  std::string digits;
  int e;
  int nd = sci ? d + 1 : d;
  sig_digits(v, nd, digits, e);
  if (v == 0.0) e = sci ? 1 : 0;
  int ex = sci ? e - 1 : e;
  std::string mant;
  if (sci) {
    mant = digits.substr(0, 1) + "." + digits.substr(1);
  } else {
    mant = "0." + digits;
  }
  int aex = std::abs(ex);
  std::string exs;
  char sign = ex < 0 ? '-' : '+';
  if (ne == 0) {
    if (aex <= 99) {
      char b[8];
      std::snprintf(b, sizeof b, "E%c%02d", sign, aex);
      exs = b;
    } else if (aex <= 999) {
      char b[8];
      std::snprintf(b, sizeof b, "%c%03d", sign, aex);
      exs = b;
    } else {
      return stars(w);
    }
  } else {
    char b[16];
    std::snprintf(b, sizeof b, "%0*d", ne, aex);
    if (static_cast<int>(std::string(b).size()) > ne) return stars(w);
    exs = std::string("E") + sign + b;
  }
  bool neg = std::signbit(v);
  std::string s = (neg ? "-" : "") + mant + exs;
  if (static_cast<int>(s.size()) > w && !sci) s = (neg ? "-" : "") + mant.substr(1) + exs;
  return right(s, w);
}

}  // namespace

std::string I(long long v, int w) {
  std::string s = std::to_string(v);
  return right(s, w);
}

std::string I(long long v, int w, int m) {
  if (m == 0 && v == 0) return std::string(w, ' ');
  unsigned long long a = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
  std::string d = std::to_string(a);
  if (static_cast<int>(d.size()) < m) d = std::string(m - d.size(), '0') + d;
  return right((v < 0 ? "-" : "") + d, w);
}

std::string F(double v, int w, int d) { return fixed(v, w, d); }
std::string E(double v, int w, int d) { return expo(v, w, d, 0, false); }
std::string E(double v, int w, int d, int e) { return expo(v, w, d, e, false); }
std::string ES(double v, int w, int d) { return expo(v, w, d, 0, true); }

std::string G(double v, int w, int d) {
  if (!std::isfinite(v)) return right(std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"), w);
  // Fixed form with d significant digits and four trailing blanks when the rounded value
  // lies in [0.1, 10^d); exponent form otherwise.
  if (v == 0.0) return fixed(v, w - 4, d - 1) + "    ";
  std::string digits;
  int e;
  sig_digits(v, d, digits, e);
  if (e >= 0 && e <= d) return fixed(v, w - 4, d - e) + "    ";
  return expo(v, w, d, 0, false);
}

std::string A(std::string_view s, int w) {
  if (static_cast<int>(s.size()) >= w) return std::string(s.substr(0, w));
  return std::string(w - s.size(), ' ') + std::string(s);
}

std::string L(bool v, int w) { return std::string(w > 0 ? w - 1 : 0, ' ') + (v ? "T" : "F"); }

std::string X(int n) { return std::string(n > 0 ? n : 0, ' '); }

std::string list(std::initializer_list<ListItem> items) {
  std::string out;
  bool prev_text = false;
  bool first = true;
  for (const ListItem& it : items) {
    switch (it.kind) {
      case ListItem::Int:
        out += ' ';
        out += I(it.i, 11);
        prev_text = false;
        break;
      case ListItem::Real8:
      case ListItem::Real4: {
        // Seventeen (double) or nine (single) significant digits: fixed form padded with the
        // width of the exponent where the value allows, exponent form otherwise.
        bool dbl = it.kind == ListItem::Real8;
        int nd = dbl ? 17 : 9, w = dbl ? 25 : 16, pad = dbl ? 5 : 4;
        std::string digits;
        int e;
        sig_digits(it.r, nd, digits, e);
        std::string field;
        if (it.r == 0.0 || (e >= 0 && e < nd)) {
          int dec = it.r == 0.0 ? nd - 1 : nd - e;
          field = fixed(it.r, w - pad, dec) + std::string(pad, ' ');
        } else {
          field = dbl ? expo(it.r, w, nd - 1, 3, true) : expo(it.r, w, nd - 1, 2, true);
        }
        out += ' ';
        out += field;
        prev_text = false;
        break;
      }
      case ListItem::Text:
        if (first || !prev_text) out += ' ';
        out += it.s;
        prev_text = true;
        break;
    }
    first = false;
  }
  if (items.size() == 0) out = " ";
  return out;
}

Rec& Rec::operator<<(std::string_view s) {
  if (buf_.size() < pos_) buf_.resize(pos_, ' ');
  for (char c : s) {
    if (pos_ < buf_.size())
      buf_[pos_] = c;
    else
      buf_.push_back(c);
    ++pos_;
  }
  return *this;
}

Rec& Rec::T(int c) {
  pos_ = c > 1 ? static_cast<std::size_t>(c - 1) : 0;
  return *this;
}

Rec& Rec::X(int n) {
  pos_ += n > 0 ? n : 0;
  return *this;
}

}  // namespace kernel::fmt
