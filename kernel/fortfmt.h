// The classic edit descriptors of every report layout: Iw, Iw.m, Fw.d, Ew.d, Gw.d, Aw, Lw, nX,
// Tc and list-directed output, with asterisks when a value does not fit its field. Results
// match what a Fortran run-time library prints for the same descriptor.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace kernel::fmt {

std::string I(long long v, int w);             // Iw
std::string I(long long v, int w, int m);      // Iw.m (at least m digits)
std::string F(double v, int w, int d);         // Fw.d
std::string E(double v, int w, int d);         // Ew.d (exponent E+dd, or +ddd past 99)
std::string E(double v, int w, int d, int e);  // Ew.dEe
std::string ES(double v, int w, int d);        // ESw.d (scientific)
std::string G(double v, int w, int d);         // Gw.d
std::string A(std::string_view s, int w);      // Aw: leftmost w characters, or right-aligned
std::string L(bool v, int w);                  // Lw
std::string X(int n);                          // nX: n blanks

// One item of a list-directed ("free format") output record.
struct ListItem {
  enum Kind { Int, Real8, Real4, Text } kind;
  long long i = 0;
  double r = 0;
  std::string_view s;
  ListItem(int v) : kind(Int), i(v) {}
  ListItem(long v) : kind(Int), i(v) {}
  ListItem(long long v) : kind(Int), i(v) {}
  ListItem(double v) : kind(Real8), r(v) {}
  ListItem(float v) : kind(Real4), r(v) {}
  ListItem(const char* v) : kind(Text), s(v) {}
  ListItem(std::string_view v) : kind(Text), s(v) {}
  ListItem(const std::string& v) : kind(Text), s(v) {}
};
// A list-directed record: a leading blank, integers as I11 and reals in their default widths,
// each number preceded by a separating blank; text adjacent to text is not separated.
std::string list(std::initializer_list<ListItem> items);

// One output record built item by item; T(c) moves to column c (1-based), padding with
// blanks or overwriting as Tc does; the record is what was written up to its last column.
class Rec {
 public:
  Rec& operator<<(std::string_view s);
  Rec& T(int c);
  Rec& X(int n);  // moves n columns on, as nX: blanks only where nothing was written
  const std::string& str() const { return buf_; }
  operator const std::string&() const { return buf_; }

 private:
  std::string buf_;
  std::size_t pos_ = 0;
};

}  // namespace kernel::fmt
