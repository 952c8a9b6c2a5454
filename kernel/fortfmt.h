// The classic edit descriptors of every report layout: Iw, Iw.m, Fw.d, Ew.d, Gw.d, Aw, Lw, nX,
// Tc and list-directed output, with asterisks when a value does not fit its field. Results
// match what a Fortran run-time library prints for the same descriptor.
#pragma once
#include <string>
#include <string_view>

namespace kernel::fmt {

std::string I(long long v, int w);         // Iw
std::string I(long long v, int w, int m);  // Iw.m (at least m digits)
std::string F(double v, int w, int d);     // Fw.d
std::string E(double v, int w, int d);     // Ew.d (exponent E+dd, or +ddd past 99)
std::string E(double v, int w, int d, int e);  // Ew.dEe
std::string ES(double v, int w, int d);    // ESw.d (scientific)
std::string G(double v, int w, int d);     // Gw.d
std::string A(std::string_view s, int w);  // Aw: leftmost w characters, or right-aligned
std::string L(bool v, int w);              // Lw
std::string X(int n);                      // nX: n blanks

// List-directed ("free format") items, each with the leading blank a Fortran library writes.
std::string list(long long v);             // default integer, I12 style
std::string list(double v);                // double precision
std::string list_real(float v);            // single precision
std::string list(std::string_view s);      // character

// One output record built item by item; T(c) moves to column c (1-based), padding with
// blanks or overwriting as Tc does; the record is what was written up to its last column.
class Rec {
 public:
  Rec& operator<<(std::string_view s);
  Rec& T(int c);
  Rec& X(int n) { return *this << std::string(n, ' '); }
  const std::string& str() const { return buf_; }
  operator const std::string&() const { return buf_; }

 private:
  std::string buf_;
  std::size_t pos_ = 0;
};

}  // namespace kernel::fmt
