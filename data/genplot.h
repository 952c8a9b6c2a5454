// GENPLOT (PC version) binary X-Y files: a self-contained reader getbin and writer putbin.
//
// A file is a sequence of framed records: a 4-byte length L (a 16-bit little-endian value and
// a 16-bit high half, written 0 and ignored on reading), L - 8 bytes of payload, the length
// again. Integers are 16-bit little-endian; reals are IEEE single precision stored most
// significant byte first. Record order: the version line, comment lines, the end-of-comments
// line (first character code 1), the count record, then for X and for Y a label line, a
// factor/offset record and the values in array records of at most 1024 reals.
//
// The module keeps its open files and the last length, label and factor/offset read in the
// session's module state (buffers()), so it is not reentrant. Messages go to the console
// (stream 6) only.
#pragma once
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "kernel/array1.h"

namespace data {

// Reads the GENPLOT file `name` (cut at its first blank). Values with index below nmax are
// stored in x and y (never more than x.size() or y.size()); npts is the count announced by the
// file and may exceed nmax. Comment lines are stored in comments(1..) as 80-character lines
// while the buffer has room; further comment lines are read, checked and skipped, and ncom is
// the number stored. Returns 0 on success, 1 after printing the reason.
[[nodiscard]] int getbin(std::string_view name, kernel::View1<double> x, kernel::View1<double> y,
                         int& npts, kernel::View1<std::string> comments, int& ncom, int nmax);

// Writes npts points of x and y and comments(1..ncom) as a GENPLOT file. Returns 0 or 1.
// x and y must hold npts values and comments at least ncom lines.
[[nodiscard]] int putbin(std::string_view name, std::span<const double> x,
                         std::span<const double> y, int npts, std::span<const std::string> comments,
                         int ncom);

// The binary-reader hook of the DATA command, bound to getbin.
[[nodiscard]] int GETBIN(std::string_view name, kernel::View1<double> x, kernel::View1<double> y,
                         int& npts, kernel::View1<std::string> comments, int& ncom, int nmax);

namespace genplot {

constexpr int kLineLen = 80;          // payload of a line record as written
constexpr int kMaxArrayChunk = 1024;  // reals per array record as written

// Module state, kept in the active session (data/state.h).
struct Buffers {
  std::FILE* inputfile = nullptr;
  std::FILE* outputfile = nullptr;
  char info[kLineLen] = {};           // label buffer
  int reclth[2] = {0, 0};             // the two 16-bit halves of the last length field read
  double factor = 0.0, offset = 0.0;  // last factor/offset pair read (never applied)
  float fp = 0.0f;                    // the cell through which reals are converted
};
Buffers& buffers();

// Record routines on inputfile / outputfile. The readers report end of file or a short read
// through their result (getrecsize: -1; getint: -1) so that no caller works on stale bytes.
int getint();
void putint(int v);
int getrecsize();
void putrecsize(int l);
// Reads a line record into buf (80 characters, blank padded after the payload). 0 or 1.
int getlinerec(char* buf);
void putlinerec(std::string_view text);
// Reads one real; ok is cleared at end of file.
double getreal(bool& ok);
void putreal(double v);
// Reads array records until n values have been read (stored while index < nmax). 0 or 1.
int getarray(kernel::View1<double> values, int n, int nmax);
void putarray(std::span<const double> values, int n);
void ill_linerec();
void ill_arrayrec();
void array_err(std::string_view text);

}  // namespace genplot
}  // namespace data
