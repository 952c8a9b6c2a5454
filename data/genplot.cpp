/*
 * Reads and writes X-Y data as a stream of records framed by their length at both ends. getbin
 * opens the file and lets read_body take the version line, comments, counts and both arrays
 * strictly in file order; putbin writes that same order. The record routines take no file argument
 * but work on the inputfile and outputfile in buffers(), so an entry point must have opened the
 * file first. Readers check the trailing length against the leading one, which exposes truncated
 * or foreign files. read_body only returns its failure text, so getbin can close the file in one
 * place before printing it.
 */
#include "data/genplot.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "data/state.h"
#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace data {
namespace genplot {

Buffers& buffers() { return data_state().genplot; }

namespace {

constexpr char kVersion[] = "VERSION GENPLT 4.0";
// Only these 18 characters are compared, so the blanks that pad the version line do not matter.
constexpr int kVersionLen = 18;
constexpr char kEndOfComments = '\x01';

// Reads n bytes; false on a short read.
bool read_bytes(unsigned char* b, int n) {
  return std::fread(b, 1, static_cast<std::size_t>(n), buffers().inputfile) ==
         static_cast<std::size_t>(n);
}

// Reads one 16-bit little-endian value (0..65535), or -1 at end of file.
int read_u16() {
  unsigned char b[2];
  // A single leftover byte also counts as end of file.
  if (!read_bytes(b, 2)) return -1;
  return b[0] | (b[1] << 8);
}

void write_u16(int v) {
  unsigned char b[2] = {static_cast<unsigned char>(v & 0xff),
                        static_cast<unsigned char>((v >> 8) & 0xff)};
  std::fwrite(b, 1, 2, buffers().outputfile);
}

// The end-of-file flag of a stream is raised only by a failed read, so one byte is read and pushed
// back to learn whether more follows.
bool at_end() {
  int c = std::fgetc(buffers().inputfile);
  if (c == EOF) return true;
  std::ungetc(c, buffers().inputfile);
  return false;
}

// Reads a fixed-size record (count or factor/offset): the leading length must be the size
// of the record and the trailing length must repeat it.
bool trailing_matches(int l) { return getrecsize() == l; }

}  // namespace

int getint() { return read_u16(); }

void putint(int v) { write_u16(v); }

int getrecsize() {
  buffers().reclth[0] = read_u16();
  // The high half does not enter the result but must be present; a file ending between the halves
  // gives -1.
  buffers().reclth[1] = buffers().reclth[0] < 0 ? -1 : read_u16();
  if (buffers().reclth[1] < 0) return -1;
  return buffers().reclth[0];
}

void putrecsize(int l) {
  write_u16(l);
  write_u16(0);
}

int getlinerec(char* buf) {
  int l = getrecsize();
  // The length counts its own two 4-byte fields, hence the 8: a full line has L = 88, and L = 20
  // carries 12 characters that are padded with 68 blanks. The upper bound keeps fread inside the
  // caller's 80 characters, which get no terminating NUL.
  bool ok = l >= 8 && l - 8 <= kLineLen;
  if (ok) {
    int n = l - 8;
    std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(n), buffers().inputfile);
    std::memset(buf + got, ' ', kLineLen - got);
    ok = static_cast<int>(got) == n && getrecsize() == l;
  }
  if (!ok) {
    ill_linerec();
    return 1;
  }
  return 0;
}

void putlinerec(std::string_view text) {
  putrecsize(kLineLen + 8);
  char buf[kLineLen];
  std::memset(buf, ' ', kLineLen);
  // Text beyond 80 characters is cut; shorter text keeps the blanks set above.
  std::memcpy(buf, text.data(), std::min<std::size_t>(text.size(), kLineLen));
  std::fwrite(buf, 1, kLineLen, buffers().outputfile);
  putrecsize(kLineLen + 8);
}

double getreal(bool& ok) {
  unsigned char b[4];
  ok = read_bytes(b, 4);
  if (!ok) return 0.0;
  // Building the word by shifts gives the same value on any host byte order.
  std::uint32_t u = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                    (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
  std::memcpy(&buffers().fp, &u, 4);
  return buffers().fp;
}

void putreal(double v) {
  // Narrowing to single precision happens here, so a value read back can differ from the double
  // that was written.
  buffers().fp = static_cast<float>(v);
  std::uint32_t u;
  std::memcpy(&u, &buffers().fp, 4);
  unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                        static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  std::fwrite(b, 1, 4, buffers().outputfile);
}

int getarray(kernel::View1<double> values, int n, int nmax) {
  long limit = std::min<long>(nmax, values.size());
  long i = 0;
  // The body runs at least once because putarray writes one empty record (L = 8) even for n = 0.
  do {
    int l = getrecsize();
    if (l < 0) break;  // end of file before the next record: fewer values than announced
    if (l < 8) {
      ill_arrayrec();
      return 1;
    }
    // L = 24 means (24 - 8) / 4 = 4 reals.
    int k = (l - 8) / 4;
    bool eof = false;
    for (int j = 0; j < k; ++j) {
      bool ok;
      double v = getreal(ok);
      if (!ok) {
        eof = true;
        break;
      }
      // Values past the limit are still read and counted, so the file position stays right for the
      // next record and i can reach n.
      if (i < limit) values(i + 1) = v;
      ++i;
    }
    int l2 = eof ? -1 : getrecsize();
    if (l2 < 8 || (l2 - 8) / 4 != k) {
      ill_arrayrec();
      return 1;
    }
  } while (i < n && !at_end());
  // Too many values fail just like too few: a record of 3 reals for an announced count of 2 ends
  // with i = 3 and returns 1.
  return i == n ? 0 : 1;
}

void putarray(std::span<const double> values, int n) {
  int done = 0;
  do {
    // For n = 2500 the records hold 1024, 1024 and 452 reals, with lengths 4104, 4104 and 1816.
    int k = std::min(kMaxArrayChunk, n - done);
    putrecsize(4 * k + 8);
    for (int j = 0; j < k; ++j) putreal(values[done + j]);
    putrecsize(4 * k + 8);
    done += k;
  } while (done < n);
}

void ill_linerec() { kernel::put_line(kernel::kTermOut, "Illegal line record in getlinerec"); }

void ill_arrayrec() { kernel::put_line(kernel::kTermOut, "Illegal array record"); }

void array_err(std::string_view text) { kernel::put_line(kernel::kTermOut, text); }

}  // namespace genplot

namespace {

using namespace genplot;

// Besides the cut at the first blank, the name is limited to 30 characters, directory included. A
// name that starts with a blank becomes empty.
std::string leading_word(std::string_view name) {
  std::size_t e = name.find(' ');
  if (e != std::string_view::npos) name = name.substr(0, e);
  if (name.size() > 30) name = name.substr(0, 30);
  return std::string(name);
}

// Opens a file as a byte stream; 0 or the system error number. A directory is refused with
// EISDIR (fopen alone accepts one for reading).
int open_bytes(const std::string& name, const char* mode, std::FILE*& f) {
  struct stat st;
  if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  // Clearing errno first keeps an older error from being reported; a failure that sets none
  // becomes EIO.
  errno = 0;
  f = std::fopen(name.c_str(), mode);
  if (!f) return errno ? errno : EIO;
  return 0;
}

// Reads a factor/offset record into factor and offset.
bool get_factor_offset() {
  int l = getrecsize();
  if (l != 16) return false;
  bool ok1, ok2;
  buffers().factor = getreal(ok1);
  buffers().offset = getreal(ok2);
  return ok1 && ok2 && trailing_matches(l);
}

// The body of getbin after the file is open: the failure text, or nullptr on success.
const char* read_body(kernel::View1<double> x, kernel::View1<double> y, int& npts,
                      kernel::View1<std::string> comments, int& ncom, int nmax) {
  char line[kLineLen];
  if (getlinerec(line) != 0 || std::memcmp(line, kVersion, kVersionLen) != 0)
    return "Not a GENPLOT binary file";
  for (int a = 0;; ++a) {
    if (getlinerec(line) != 0) return "Bad comment line record";
    // The closing line itself is not stored. A file that ends among its comments also leaves the
    // loop and is then refused at the count record.
    if (line[0] == kEndOfComments || at_end()) break;
    if (ncom < comments.size()) comments(++ncom) = std::string(line, kLineLen);
  }
  int l = getrecsize();
  // Each step runs only if the one before it succeeded, and -1 marks failure throughout. The
  // length 12 is two 16-bit integers plus the frame of 8.
  npts = l == 12 ? getint() : -1;
  int ncol = npts >= 0 ? getint() : -1;
  if (ncol < 0 || !trailing_matches(l)) {
    npts = 0;
    return "Bad npoints, ncol record";
  }
  // The Y label later goes into the same buffer, so after a successful read info holds the Y
  // label.
  if (getlinerec(buffers().info) != 0) return "Bad X comment";
  if (!get_factor_offset()) return "Bad X factor, offset record";
  if (getarray(x, npts, nmax) != 0) return "Could not get X array";
  if (getlinerec(buffers().info) != 0) return "Bad Y comment";
  if (!get_factor_offset()) return "Bad Y factor, offset record";
  if (getarray(y, npts, nmax) != 0) return "Could not get Y array";
  return nullptr;
}

}  // namespace

int getbin(std::string_view name, kernel::View1<double> x, kernel::View1<double> y, int& npts,
           kernel::View1<std::string> comments, int& ncom, int nmax) {
  npts = 0;
  ncom = 0;
  std::string fname = leading_word(name);
  int err = open_bytes(fname, "rb", buffers().inputfile);
  if (err != 0) {
    kernel::put_line(kernel::kTermOut,
                     "file open error " + kernel::fmt::I(err, 4) + " for file '" + fname + "'");
    return 1;
  }
  const char* failure = read_body(x, y, npts, comments, ncom, nmax);
  std::fclose(buffers().inputfile);
  buffers().inputfile = nullptr;
  if (failure) {
    array_err(failure);
    return 1;
  }
  return 0;
}

int putbin(std::string_view name, std::span<const double> x, std::span<const double> y, int npts,
           std::span<const std::string> comments, int ncom) {
  // The count is written as 16 bits, hence 65535. Checking before the open matters because mode
  // "wb" would already have emptied an existing file.
  if (npts < 0 || npts > 65535 || static_cast<std::size_t>(npts) > x.size() ||
      static_cast<std::size_t>(npts) > y.size() || ncom < 0 ||
      static_cast<std::size_t>(ncom) > comments.size()) {
    array_err("putbin: point or comment count outside the arrays given");
    return 1;
  }
  std::string fname = leading_word(name);
  int err = open_bytes(fname, "wb", buffers().outputfile);
  if (err != 0) {
    kernel::put_line(kernel::kTermOut, "file open error " + kernel::fmt::I(err, 4));
    return 1;
  }
  putlinerec(kVersion);
  for (int i = 0; i < ncom; ++i) putlinerec(comments[i]);
  // The view is built with an explicit length because the constant is a lone character without a
  // terminating NUL.
  putlinerec(std::string_view(&kEndOfComments, 1));
  putrecsize(12);
  putint(npts);
  putint(2);
  putrecsize(12);
  putlinerec("Field");
  putrecsize(16);
  // Factor 1 and offset 0 describe values that are stored unscaled.
  putreal(1.0);
  putreal(0.0);
  putrecsize(16);
  putarray(x, npts);
  putlinerec("Intensity");
  putrecsize(16);
  putreal(1.0);
  putreal(0.0);
  putrecsize(16);
  putarray(y, npts);
  // ferror must be asked before fclose ends the stream; fclose is checked as well because it
  // flushes the last buffered bytes and can fail itself.
  bool bad = std::ferror(buffers().outputfile) != 0;
  bad = std::fclose(buffers().outputfile) != 0 || bad;
  buffers().outputfile = nullptr;
  if (bad) {
    array_err("file write error for file '" + fname + "'");
    return 1;
  }
  return 0;
}

int GETBIN(std::string_view name, kernel::View1<double> x, kernel::View1<double> y, int& npts,
           kernel::View1<std::string> comments, int& ncom, int nmax) {
  return getbin(name, x, y, npts, comments, ncom, nmax);
}

}  // namespace data
