#include "data/genplot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kernel/stdio.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Builds GENPLOT files byte by byte, so that tests can also write what putbin never would.
struct Builder {
  Bytes b;
  void u16(int v) {
    b.push_back(static_cast<unsigned char>(v & 0xff));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
  }
  void len(int l) {
    u16(l);
    u16(0);
  }
  void real(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(u >> s));
  }
  void line(std::string_view text, int l = 88) {
    len(l);
    std::string t(text);
    t.resize(l - 8, ' ');
    b.insert(b.end(), t.begin(), t.end());
    len(l);
  }
  void count(int n, int lead = 12, int trail = 12) {
    len(lead);
    u16(n);
    u16(2);
    len(trail);
  }
  void facoff() {
    len(16);
    real(1.0f);
    real(0.0f);
    len(16);
  }
  void array(const std::vector<float>& v, int trail = -1) {
    int l = 4 * static_cast<int>(v.size()) + 8;
    len(l);
    for (float f : v) real(f);
    len(trail < 0 ? l : trail);
  }
  // A complete file of n points x = i, y = -i in one array record each, with ncom comments.
  static Builder file(int n, int ncom = 0) {
    Builder f;
    f.line("VERSION GENPLT 4.0");
    for (int i = 0; i < ncom; ++i) f.line("comment " + std::to_string(i + 1));
    f.line("\x01");
    f.count(n);
    f.line("Field");
    f.facoff();
    std::vector<float> x, y;
    for (int i = 0; i < n; ++i) {
      x.push_back(static_cast<float>(i));
      y.push_back(static_cast<float>(-i));
    }
    f.array(x);
    f.line("Intensity");
    f.facoff();
    f.array(y);
    return f;
  }
};

class GenplotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names are cut at 30 characters by the reader: work in a short directory of the
    // working directory, one per process so that parallel test runs do not meet.
    dir_ = fs::path("gp" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    kernel::stream_capture_output(&out_);
  }
  void TearDown() override {
    kernel::stream_capture_output(nullptr);
    fs::remove_all(dir_);
  }
  std::string path(const std::string& n) const { return (dir_ / n).string(); }
  std::string write(const std::string& n, const Bytes& b) const {
    std::ofstream f(path(n), std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return path(n);
  }
  Bytes slurp(const std::string& p) const {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  // Reads a file with buffers of nmax points and 16 comment lines.
  int read(const std::string& p, int nmax = 4096) {
    x_.assign(nmax, 0.0);
    y_.assign(nmax, 0.0);
    com_.assign(16, "");
    return data::getbin(p, kernel::View1<double>(x_.data(), nmax),
                        kernel::View1<double>(y_.data(), nmax), npts_,
                        kernel::View1<std::string>(com_.data(), 16), ncom_, nmax);
  }

  fs::path dir_;
  std::string out_;
  std::vector<double> x_, y_;
  std::vector<std::string> com_;
  int npts_ = -7, ncom_ = -7;
};

TEST_F(GenplotTest, RoundTripOf2048PointsUsesTwoArrayRecordsAndSinglePrecision) {
  std::vector<double> x(2048), y(2048);
  for (int i = 0; i < 2048; ++i) {
    x[i] = 3300.0 + 0.0123456789 * i;
    y[i] = std::sin(0.01 * i) / 3.0;
  }
  std::vector<std::string> com = {"first comment", std::string(100, 'z'), "third"};
  std::string p = path("round.dat");
  ASSERT_EQ(data::putbin(p, x, y, 2048, com, 3), 0);

  // Layout: 5 line records and the count and two factor/offset records, and per array two
  // records of 1024 values (L = 4104).
  Bytes b = slurp(p);
  EXPECT_EQ(b.size(), 7u * 88 + 12 + 2 * 16 + 4 * 4104);
  std::size_t xarr = 5 * 88 + 12 + 88 + 16;  // version, 3 comments, end, count, label, f/o
  EXPECT_EQ(b[xarr] | (b[xarr + 1] << 8), 4104);
  EXPECT_EQ(b[xarr + 2] | (b[xarr + 3] << 8), 0);
  EXPECT_EQ(b[xarr + 4104] | (b[xarr + 4105] << 8), 4104);

  ASSERT_EQ(read(p), 0) << out_;
  EXPECT_EQ(out_, "");
  EXPECT_EQ(npts_, 2048);
  ASSERT_EQ(ncom_, 3);
  EXPECT_EQ(com_[0], "first comment" + std::string(67, ' '));
  EXPECT_EQ(com_[1], std::string(80, 'z'));
  for (int i = 0; i < 2048; ++i) {
    ASSERT_EQ(x_[i], static_cast<double>(static_cast<float>(x[i]))) << i;
    ASSERT_EQ(y_[i], static_cast<double>(static_cast<float>(y[i]))) << i;
  }
  EXPECT_NE(x_[1], x[1]);  // the rounding is visible
  EXPECT_EQ(std::string(data::genplot::buffers().info, 9), "Intensity");
  EXPECT_EQ(data::genplot::buffers().factor, 1.0);
  EXPECT_EQ(data::genplot::buffers().offset, 0.0);
}

TEST_F(GenplotTest, NoCommentsAndEmptyArrays) {
  std::vector<double> none;
  std::vector<std::string> nocom;
  std::string p = path("empty.dat");
  ASSERT_EQ(data::putbin(p, none, none, 0, nocom, 0), 0);
  // N = 0 still writes one (empty, L = 8) array record per array.
  EXPECT_EQ(slurp(p).size(), 4u * 88 + 12 + 2 * 16 + 2 * 8);
  ASSERT_EQ(read(p), 0) << out_;
  EXPECT_EQ(npts_, 0);
  EXPECT_EQ(ncom_, 0);

  ASSERT_EQ(read(write("f.dat", Builder::file(5).b)), 0) << out_;
  EXPECT_EQ(ncom_, 0);
  EXPECT_EQ(npts_, 5);
  EXPECT_EQ(y_[4], -4.0);
}

TEST_F(GenplotTest, CountAboveNmaxStoresNmaxValuesAndReportsTheFileCount) {
  std::vector<double> x(5000), y(5000);
  for (int i = 0; i < 5000; ++i) x[i] = y[i] = i;
  std::string p = path("big.dat");
  ASSERT_EQ(data::putbin(p, x, y, 5000, {}, 0), 0);
  ASSERT_EQ(read(p, 4096), 0) << out_;
  EXPECT_EQ(npts_, 5000);
  EXPECT_EQ(x_[4095], 4095.0);
  EXPECT_EQ(y_[4095], 4095.0);

  // A caller's arrays smaller than nmax are never written past.
  std::vector<double> small(10, -1.0);
  std::vector<std::string> com(1);
  int n, nc;
  ASSERT_EQ(data::getbin(p, kernel::View1<double>(small.data(), 10),
                         kernel::View1<double>(small.data(), 10), n,
                         kernel::View1<std::string>(com.data(), 1), nc, 4096),
            0);
  EXPECT_EQ(n, 5000);
  EXPECT_EQ(small[9], 9.0);
}

TEST_F(GenplotTest, MoreCommentsThanTheBufferHoldsAreSkipped) {
  ASSERT_EQ(read(write("c.dat", Builder::file(3, 20).b)), 0) << out_;
  EXPECT_EQ(ncom_, 16);
  EXPECT_EQ(com_[15].substr(0, 10), "comment 16");
  EXPECT_EQ(npts_, 3);
  EXPECT_EQ(x_[2], 2.0);
  EXPECT_EQ(out_, "");
}

// Files that must be refused, each with its exact console text.
TEST_F(GenplotTest, MalformedFilesAreRefusedWithTheirMessage) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* text;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, Builder b, const char* text) {
    cases.push_back({what, b.b, text});
  };
  {
    Builder b;
    std::string t = "3400.0 1.0\n3401.0 2.0\n3402.0 3.0\n";
    b.b.assign(t.begin(), t.end());
    add("text file", b, "Illegal line record in getlinerec\nNot a GENPLOT binary file\n");
  }
  {
    Builder b;
    b.line("VERSION GENPLT 3.0");
    add("wrong version", b, "Not a GENPLOT binary file\n");
  }
  add("empty file", Builder{}, "Illegal line record in getlinerec\nNot a GENPLOT binary file\n");
  {
    Builder b;
    b.line("VERSION GENPLT 4.0");
    b.line("comment", 100);  // L - 8 = 92 > 80
    add("comment record too long", b,
        "Illegal line record in getlinerec\nBad comment line record\n");
  }
  {
    Builder b;
    b.line("VERSION GENPLT 4.0");
    b.len(4);  // L < 8
    add("comment record length below its frame", b,
        "Illegal line record in getlinerec\nBad comment line record\n");
  }
  {
    Builder b;
    b.line("VERSION GENPLT 4.0");
    b.line("\x01");
    b.count(10, 12, 13);
    add("count trailer differs", b, "Bad npoints, ncol record\n");
  }
  {
    Builder b;
    b.line("VERSION GENPLT 4.0");
    b.line("\x01");
    b.count(10, 20, 20);
    add("count record claims 20 bytes", b, "Bad npoints, ncol record\n");
  }
  {
    Builder b = Builder::file(4);
    // X factor/offset record: after version, end line, count and label.
    std::size_t at = 3 * 88 + 12;
    b.b[at] = 24;
    add("factor/offset length lies", b, "Bad X factor, offset record\n");
  }
  {
    Builder b = Builder::file(4);
    std::size_t xtrail = 3 * 88 + 12 + 16 + 4 + 16;
    b.b[xtrail] = 28;  // trailing length of the X array record: 24 -> 28
    add("bad trailing length of X", b, "Illegal array record\nCould not get X array\n");
  }
  {
    Builder b = Builder::file(4);
    std::size_t ytrail = b.b.size() - 4;
    b.b[ytrail] = 20;
    add("bad trailing length of Y", b, "Illegal array record\nCould not get Y array\n");
  }
  {
    Builder b = Builder::file(4);
    std::size_t xlead = 3 * 88 + 12 + 16;
    b.b[xlead] = 4;  // L below the frame
    add("array length below its frame", b, "Illegal array record\nCould not get X array\n");
  }
  {
    Builder b = Builder::file(4);
    std::size_t xlead = 3 * 88 + 12 + 16;
    b.b[xlead] = 0xf8;  // claims 0xfff8 bytes: runs to the end of the file
    b.b[xlead + 1] = 0xff;
    add("array length far beyond the file", b, "Illegal array record\nCould not get X array\n");
  }
  {
    Builder b;
    b.line("VERSION GENPLT 4.0");
    b.line("\x01");
    b.count(6);
    b.line("Field");
    b.facoff();
    b.array({1, 2, 3});
    add("fewer values than the count", b, "Could not get X array\n");
  }
  {
    Builder b;
    b.line("VERSION GENPLT 4.0");
    b.line("\x01");
    b.count(2);
    b.line("Field");
    b.facoff();
    b.array({1, 2, 3});
    b.line("Intensity");
    add("more values than the count", b, "Could not get X array\n");
  }
  {
    Builder b = Builder::file(4);
    b.b.resize(b.b.size() - 4 * 4 - 4);  // cut inside the Y values
    add("truncated in the Y values", b, "Illegal array record\nCould not get Y array\n");
  }
  {
    Builder b = Builder::file(4);
    b.b.resize(3 * 88 + 12 + 16 + 50);  // cut inside the Y label
    add("truncated in the Y label", b, "Illegal line record in getlinerec\nBad Y comment\n");
  }
  for (const Case& c : cases) {
    out_.clear();
    EXPECT_EQ(read(write("bad.dat", c.bytes)), 1) << c.what;
    EXPECT_EQ(out_, c.text) << c.what;
  }
}

// Every prefix of a valid file is refused with a message; none is read as a success, and
// nothing is read past the caller's buffers (the sanitizer build checks the latter).
TEST_F(GenplotTest, EveryTruncationIsRefused) {
  Bytes full = Builder::file(3, 2).b;
  for (std::size_t n = 0; n < full.size(); ++n) {
    out_.clear();
    Bytes part(full.begin(), full.begin() + static_cast<long>(n));
    ASSERT_EQ(read(write("t.dat", part), 2), 1) << n;
    ASSERT_FALSE(out_.empty()) << n;
  }
  out_.clear();
  EXPECT_EQ(read(write("t.dat", full), 2), 0);
}

TEST_F(GenplotTest, OpenFailures) {
  EXPECT_EQ(read(path("missing.dat") + " trailing words"), 1);
  EXPECT_EQ(out_, "file open error    2 for file '" + path("missing.dat") + "'\n");
  out_.clear();
  fs::create_directories(path("adir"));
  EXPECT_EQ(read(path("adir")), 1);
  EXPECT_EQ(out_, "file open error   21 for file '" + path("adir") + "'\n");
  out_.clear();
  std::vector<double> v(1);
  EXPECT_EQ(data::putbin(path("nodir/x.dat"), v, v, 1, {}, 0), 1);
  EXPECT_EQ(out_, "file open error    2\n");
}

}  // namespace
