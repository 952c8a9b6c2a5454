/*
 * Checks the index-file writer and reader against files assembled byte by byte, then the record
 * framing and number codecs beneath them. put, record and labels build the expected bytes without
 * calling write_ind_file, so an error shared by writer and reader can't hide behind a round trip.
 * The fixture hands out file names through path and deletes those files after each test. Refused
 * input is judged by its status and by whether the outputs keep the values they had before the
 * call.
 */
#include "kernel/indfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/recfile.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

using E = BasisElement;
using Bytes = std::vector<unsigned char>;

void put(Bytes& b, int32_t v) {
  unsigned char w[4];
  put_le_i32(w, v);
  b.insert(b.end(), w, w + 4);
}

// One framed record of int32 values; `len` overrides the length words when >= 0.
void record(Bytes& b, const std::vector<int32_t>& v, int32_t len = -1, int32_t trailer = -1) {
  // The length counts data bytes only, not the two framing words: nine values give 36. The trailer
  // repeats this number unless it is overridden itself.
  const int32_t n = len >= 0 ? len : int32_t(4 * v.size());
  put(b, n);
  for (int32_t x : v) put(b, x);
  put(b, trailer >= 0 ? trailer : n);
}

// Flattens elements into the word order of record 2, 11 words or 44 bytes each. The order of the
// array is part of the file format, so it must follow the layout and not the declaration of the
// struct.
std::vector<int32_t> labels(const std::vector<E>& es) {
  std::vector<int32_t> v;
  for (const E& e : es) {
    const int32_t a[11] = {e.l1, e.m1, e.k1, e.j1, e.n1, e.i1, e.pi1, e.im1, e.qi1, e.ps1, e.qs1};
    v.insert(v.end(), a, a + 11);
  }
  return v;
}

class IndFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The result of remove is ignored because a name is registered before its file exists.
    for (const auto& f : files_) std::remove(f.c_str());
  }
  std::string path(const std::string& stem) {
    const std::string p = "it_" + stem + ".ind";
    files_.push_back(p);
    return p;
  }
  std::string write_bytes(const std::string& stem, const Bytes& b) {
    const std::string p = path(stem);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    // An empty vector may have a null data pointer, so the write is skipped; fopen has already
    // created the empty file that the cut at 0 needs.
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return p;
  }
  Bytes read_bytes(const std::string& p) {
    Bytes b;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    // Must be int: as a char, the byte 0xff, which begins every word holding -1, could not be told
    // from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return b;
  }
  const std::vector<E> elems_ = {{0, 0, 0, 0, 0, 0, 0, 1, -1, 1, 0},
                                 {2, 1, 2, 2, -2, 1, -1, -1, 0, 0, 1},
                                 {3, 3, 1, 0, 0, 0, 1, 1, 0, -1, 0}};
  // Record 1 is ndim followed by these eight values, hence the {3, 2, 3, 3, 2, 2, 0, 1, 1} in the
  // tests below.
  const IndTrunc trunc_{2, 3, 3, 2, 2, 0, 1, 1};
  std::vector<std::string> files_;
};

TEST_F(IndFileTest, ByteLayoutIsFramedLittleEndian) {
  const std::string p = path("layout");
  ASSERT_TRUE(write_ind_file(p, View1<const E>(elems_.data(), 3), trunc_));
  Bytes want;
  record(want, {3, 2, 3, 3, 2, 2, 0, 1, 1});
  record(want, labels(elems_));
  EXPECT_EQ(read_bytes(p), want);
  // Each 8 is one record's pair of length words; the data are 9 words and 3 elements of 44 bytes,
  // 184 bytes in total.
  EXPECT_EQ(want.size(), size_t(8 + 36 + 8 + 3 * 44));
  // The first length word is 36 = 0x24 in the lowest byte.
  EXPECT_EQ(want[0], 0x24);
  EXPECT_EQ(want[1], 0);
}

TEST_F(IndFileTest, RoundTripBothStores) {
  const std::string p = path("round");
  ASSERT_TRUE(write_ind_file(p, View1<const E>(elems_.data(), 3), trunc_));
  // Room for 5 with 3 in the file, so ndim must come from the file and not from the capacity.
  std::vector<E> buf(5);
  int32_t ndim = 0;
  IndTrunc t;
  ASSERT_EQ(read_ind_file(p, View1<E>(buf.data(), 5), ndim, t), IndStatus::Ok);
  EXPECT_EQ(ndim, 3);
  EXPECT_EQ(t, trunc_);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buf[i], elems_[i]);

  // The batch store belongs to the workspace and counts from 1, so its element i is compared with
  // elems_[i - 1].
  Indexl& x = TWS().indexl;
  ASSERT_EQ(read_ind_file(p, x, MXDIM_BATCH, ndim, t), IndStatus::Ok);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(x.get(i), elems_[i - 1]);
  // Written back from the batch store, the file is the same byte for byte.
  const std::string q = path("round2");
  ASSERT_TRUE(write_ind_file(q, x, 3, t));
  EXPECT_EQ(read_bytes(q), read_bytes(p));
}

TEST_F(IndFileTest, MalformedFilesAreRefused) {
  Bytes good;
  record(good, {3, 2, 3, 3, 2, 2, 0, 1, 1});
  record(good, labels(elems_));
  struct Case {
    const char* what;
    Bytes bytes;
    IndStatus want;
  };
  std::vector<Case> cases;
  // Every truncation of the good file, the empty file included.
  for (size_t cut : {size_t(0), size_t(2), size_t(4), size_t(30), size_t(40), size_t(44),
                     size_t(46), size_t(52), size_t(100), good.size() - 1}) {
    // Record 1 fills bytes 0 to 43 of 184. The cuts therefore fall inside its length word (2),
    // after it (4), in the data (30), before the trailer (40), between the records (44), inside
    // the second length word (46), in the second record's data (52, 100) and one byte before the
    // end.
    cases.push_back(
        {"truncated", Bytes(good.begin(), good.begin() + long(cut)), IndStatus::ReadError});
  }
  {
    Bytes b;  // record 1 one word longer
    record(b, {3, 2, 3, 3, 2, 2, 0, 1, 1, 0});
    record(b, labels(elems_));
    cases.push_back({"record 1 of 40 bytes", b, IndStatus::ReadError});
  }
  {
    Bytes b;  // record 1 one word short
    record(b, {3, 2, 3, 3, 2, 2, 0, 1});
    record(b, labels(elems_));
    cases.push_back({"record 1 of 32 bytes", b, IndStatus::ReadError});
  }
  {
    Bytes b;  // ndim says 3, record 2 holds 2 elements
    record(b, {3, 2, 3, 3, 2, 2, 0, 1, 1});
    // The frame agrees with itself at 88 bytes; only the comparison with the 132 bytes that ndim =
    // 3 calls for shows the error.
    record(b, labels({elems_[0], elems_[1]}));
    cases.push_back({"record 2 too short for ndim", b, IndStatus::ReadError});
  }
  {
    Bytes b;  // trailing length word differs
    record(b, {3, 2, 3, 3, 2, 2, 0, 1, 1}, -1, 40);
    record(b, labels(elems_));
    cases.push_back({"trailer mismatch", b, IndStatus::ReadError});
  }
  {
    Bytes b;  // a length word that claims more than the file holds
    record(b, {3, 2, 3, 3, 2, 2, 0, 1, 1});
    put(b, 0x7fffffff);
    cases.push_back({"huge record length", b, IndStatus::ReadError});
  }
  {
    Bytes b;
    record(b, {3, 2, 3, 3, 2, 2, 0, 1, 1}, -7);
    cases.push_back({"negative record length", b, IndStatus::ReadError});
  }
  // For 0 the empty record 2 has just the length ndim implies, so the refusal has to come from the
  // check of ndim itself.
  for (int32_t nd : {0, -1}) {
    Bytes b;
    record(b, {nd, 2, 3, 3, 2, 2, 0, 1, 1});
    record(b, {});
    cases.push_back({"ndim not positive", b, IndStatus::ReadError});
  }
  {
    Bytes b;  // an element with L beyond the file's own lemx
    std::vector<E> bad = elems_;
    bad[1].l1 = 40;
    record(b, {3, 2, 3, 3, 2, 2, 0, 1, 1});
    record(b, labels(bad));
    cases.push_back({"label beyond the truncation", b, IndStatus::ReadError});
  }
  {
    Bytes b;  // jM must be +-1
    std::vector<E> bad = elems_;
    bad[2].im1 = 0;
    record(b, {3, 2, 3, 3, 2, 2, 0, 1, 1});
    record(b, labels(bad));
    cases.push_back({"bad parity label", b, IndStatus::ReadError});
  }
  {
    Bytes b;  // ndim beyond the room: refused before record 2 is looked at
    // Six elements against a buffer of 5. As no record 2 follows, a reader that went on to it
    // would report ReadError instead of TooLarge.
    record(b, {6, 2, 3, 3, 2, 2, 0, 1, 1});
    cases.push_back({"ndim beyond capacity", b, IndStatus::TooLarge});
  }

  int k = 0;
  for (const Case& c : cases) {
    const std::string p = write_bytes("bad" + std::to_string(k++), c.bytes);
    // Buffer, ndim and truncation start with recognisable values, so a refused read that stores
    // into its outputs is noticed.
    const E sentinel{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    std::vector<E> buf(5, sentinel);
    int32_t ndim = -33;
    IndTrunc t{1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(read_ind_file(p, View1<E>(buf.data(), 5), ndim, t), c.want) << c.what;
    EXPECT_EQ(ndim, -33) << c.what;
    EXPECT_EQ(t, (IndTrunc{1, 1, 1, 1, 1, 1, 1, 1})) << c.what;
    // Only TooLarge is required to leave the buffer untouched; after ReadError its contents are
    // left open, while ndim and t must be unchanged in both cases.
    if (c.want == IndStatus::TooLarge) {
      for (const E& e : buf) EXPECT_EQ(e, sentinel) << c.what;
    }
  }
  int32_t ndim = 0;
  IndTrunc t;
  EXPECT_EQ(read_ind_file("it_missing.ind", View1<E>(), ndim, t), IndStatus::OpenFailed);
}

TEST_F(IndFileTest, BatchReaderRefusesMoreThanItsArrays) {
  // 100001 elements claimed: refused from record 1 whatever follows.
  Bytes b;
  record(b, {100001, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::string p = write_bytes("batchbig", b);
  int32_t ndim = 0;
  IndTrunc t;
  EXPECT_EQ(read_ind_file(p, TWS().indexl, MXDIM_BATCH, ndim, t), IndStatus::TooLarge);
  // A capacity above the arrays is held to them.
  EXPECT_EQ(read_ind_file(p, TWS().indexl, 5 * MXDIM_BATCH, ndim, t), IndStatus::TooLarge);
  EXPECT_EQ(ndim, 0);
}

TEST(RecordFile, ReaderChecksLengthsAndOverruns) {
  const std::string p = "rf_reader.bin";
  {
    RecordWriter w;
    ASSERT_EQ(w.open(p), 0);
    // 20 bytes are one int32 and two doubles, 4 + 8 + 8.
    ASSERT_EQ(w.begin(20), RecStatus::Ok);
    ASSERT_EQ(w.write_i32(-2), RecStatus::Ok);
    ASSERT_EQ(w.write_f64(1.5), RecStatus::Ok);
    // Writing past the announced length is refused; ending short is refused too.
    const unsigned char sixteen[16] = {};
    // 12 bytes are written, so 16 more would make 28. The refused call must not use up room, as
    // the last double still has to fit and end must succeed.
    EXPECT_EQ(w.write_bytes(sixteen, 16), RecStatus::Overrun);
    ASSERT_EQ(w.write_f64(-0.25), RecStatus::Ok);
    ASSERT_EQ(w.end(), RecStatus::Ok);
    ASSERT_EQ(w.begin(8), RecStatus::Ok);
    ASSERT_EQ(w.write_i32(7), RecStatus::Ok);
    // Only 4 of the 8 announced bytes were written. The refusal stays with the writer: close then
    // fails and error gives EINVAL.
    EXPECT_EQ(w.end(), RecStatus::Overrun);
    EXPECT_FALSE(w.close());
    EXPECT_EQ(w.error(), EINVAL);
  }
  // A writer whose calls were refused leaves no file.
  EXPECT_EQ(std::fopen(p.c_str(), "rb"), nullptr);
  // The same file made by hand: a record of 20 bytes, then one left unfinished (header 8, one
  // word, no trailer).
  {
    Bytes b;
    put(b, 20);
    put(b, -2);
    unsigned char d[8];
    put_le_f64(d, 1.5);
    b.insert(b.end(), d, d + 8);
    put_le_f64(d, -0.25);
    b.insert(b.end(), d, d + 8);
    put(b, 20);
    put(b, 8);
    put(b, 7);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  RecordReader r;
  ASSERT_EQ(r.open(p), 0);
  uint32_t len = 0;
  // The second argument is the longest record the caller accepts, and 20 exceeds 16. Closing and
  // reopening takes the reader back to the first header.
  EXPECT_EQ(r.begin(len, 16), RecStatus::TooLong);
  r.close();
  ASSERT_EQ(r.open(p), 0);
  ASSERT_EQ(r.begin(len), RecStatus::Ok);
  EXPECT_EQ(len, 20u);
  int32_t i = 0;
  double d = 0, e = 0;
  ASSERT_EQ(r.read_i32(i), RecStatus::Ok);
  ASSERT_EQ(r.read_f64(d), RecStatus::Ok);
  ASSERT_EQ(r.read_f64(e), RecStatus::Ok);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(e, -0.25);
  // All 20 bytes are consumed. The refused read must leave the record in a state where end still
  // succeeds.
  EXPECT_EQ(r.read_i32(i), RecStatus::Overrun);
  ASSERT_EQ(r.end(), RecStatus::Ok);
  // The second record was left unfinished (header 8, one word, no trailer).
  EXPECT_EQ(r.begin(len), RecStatus::BadFrame);
  r.close();
  std::remove(p.c_str());
  EXPECT_NE(r.open("rf_no_such_file.bin"), 0);
}

TEST(RecordFile, LittleEndianCodecs) {
  unsigned char b[8];
  // -2 is 0xfffffffe, so the lowest byte 0xfe comes first and the sign fills the last one.
  put_le_i32(b, -2);
  EXPECT_EQ(b[0], 0xfe);
  EXPECT_EQ(b[3], 0xff);
  EXPECT_EQ(get_le_i32(b), -2);
  put_le_f64(b, 1.0);  // 0x3ff0000000000000
  EXPECT_EQ(b[7], 0x3f);
  EXPECT_EQ(b[6], 0xf0);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(get_le_f64(b), 1.0);
  put_le_f32(b, -1.0f);  // 0xbf800000
  EXPECT_EQ(b[3], 0xbf);
  EXPECT_EQ(b[2], 0x80);
  EXPECT_EQ(get_le_f32(b), -1.0f);
}

}  // namespace
}  // namespace kernel
