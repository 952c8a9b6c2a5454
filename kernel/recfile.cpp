/*
 * Converts numbers to and from little-endian bytes, and reads and writes files of length-framed
 * records. On both sides begin() sets length_ and remaining_, the typed calls convert through a
 * small local buffer and pass it to read_bytes() or write_bytes(), which count remaining_ down,
 * and end() handles the closing length word. The reader also counts down left_in_file_, so a
 * length can be checked before its payload is read. The writer keeps its first failure in err_,
 * and close() commits the output only when there is none.
 */
#include "kernel/recfile.h"

#include <cerrno>
#include <cstring>

namespace kernel {

void put_le_f64(unsigned char* p, double v) {
  uint64_t u;
  // memcpy takes the bit pattern without breaking the aliasing rules, and the shifts work on the
  // value, so the host's byte order does not matter: 1.0 is 0x3FF0000000000000 and gives p[7] =
  // 0x3F, p[6] = 0xF0 and zeros below.
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

double get_le_f64(const unsigned char* p) {
  uint64_t u = 0;
  // Each byte is widened before the shift; as a promoted int it could not be shifted by 32 or
  // more.
  for (int i = 0; i < 8; ++i) u |= uint64_t(p[i]) << (8 * i);
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

void put_le_f32(unsigned char* p, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  put_le_i32(p, static_cast<int32_t>(u));
}

float get_le_f32(const unsigned char* p) {
  const uint32_t u = static_cast<uint32_t>(get_le_i32(p));
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}

// ---------------------------------------------------------------- reader

int RecordReader::open(const std::string& path) {
  close();
  // Cleared so that a stale value is not reported; the ENOENT fallback keeps a failed open from
  // returning 0.
  errno = 0;
  f_ = std::fopen(path.c_str(), "rb");
  if (f_ == nullptr) return errno != 0 ? errno : ENOENT;
  // The file's size bounds every length word read from it.
  if (std::fseek(f_, 0, SEEK_END) != 0) {
    // Saved before close(), whose fclose may change errno.
    const int e = errno != 0 ? errno : EIO;
    close();
    return e;
  }
  const long size = std::ftell(f_);
  if (size < 0 || std::fseek(f_, 0, SEEK_SET) != 0) {
    const int e = errno != 0 ? errno : EIO;
    close();
    return e;
  }
  left_in_file_ = static_cast<uint64_t>(size);
  return 0;
}

void RecordReader::close() {
  if (f_ != nullptr) std::fclose(f_);
  f_ = nullptr;
  left_in_file_ = 0;
  length_ = remaining_ = 0;
  in_record_ = false;
}

RecStatus RecordReader::begin(uint32_t& length, uint32_t max_length) {
  length = 0;
  if (f_ == nullptr) return RecStatus::IoError;
  // A caller may move on without end(): the rest of the old record is skipped and its closing word
  // checked here, and a failure there is returned instead of a new record.
  if (in_record_) {
    const RecStatus s = end();
    if (s != RecStatus::Ok) return s;
  }
  if (left_in_file_ == 0) return RecStatus::EndOfFile;
  if (left_in_file_ < 4) return RecStatus::BadFrame;
  unsigned char w[4];
  if (std::fread(w, 1, 4, f_) != 4) return RecStatus::IoError;
  // In a 12-byte file with one 4-byte payload this leaves 8, exactly the payload and its closing
  // word, so the record is accepted.
  left_in_file_ -= 4;
  const int32_t n = get_le_i32(w);
  if (n < 0) return RecStatus::BadFrame;
  const uint32_t un = static_cast<uint32_t>(n);
  // Payload and trailing word must both be in the file.
  if (uint64_t(un) + 4 > left_in_file_) return RecStatus::BadFrame;
  if (un > max_length) return RecStatus::TooLong;
  length = un;
  length_ = remaining_ = un;
  in_record_ = true;
  return RecStatus::Ok;
}

RecStatus RecordReader::read_bytes(void* dst, size_t n) {
  if (!in_record_) return RecStatus::Overrun;
  if (n > remaining_) return RecStatus::Overrun;
  if (n > 0 && std::fread(dst, 1, n, f_) != n) return RecStatus::IoError;
  // The cast loses nothing, since n <= remaining_ was checked above.
  remaining_ -= static_cast<uint32_t>(n);
  left_in_file_ -= n;
  return RecStatus::Ok;
}

RecStatus RecordReader::read_i32(int32_t& v) {
  unsigned char b[4];
  const RecStatus s = read_bytes(b, 4);
  if (s == RecStatus::Ok) v = get_le_i32(b);
  return s;
}

RecStatus RecordReader::read_i32s(int32_t* v, size_t n) {
  // Dividing avoids the overflow that 4 * n could have, and refuses the whole request before any
  // value is read: with 10 bytes left, at most 2 values.
  if (n > remaining_ / 4) return RecStatus::Overrun;
  // Read in chunks to convert the byte order without a buffer of the record's size.
  unsigned char b[4096];
  while (n > 0) {
    // At most 1024 values a pass: 2500 are read as 1024, 1024 and 452.
    const size_t k = n < sizeof(b) / 4 ? n : sizeof(b) / 4;
    const RecStatus s = read_bytes(b, 4 * k);
    if (s != RecStatus::Ok) return s;
    for (size_t i = 0; i < k; ++i) v[i] = get_le_i32(b + 4 * i);
    v += k;
    n -= k;
  }
  return RecStatus::Ok;
}

RecStatus RecordReader::read_f64(double& v) {
  unsigned char b[8];
  const RecStatus s = read_bytes(b, 8);
  if (s == RecStatus::Ok) v = get_le_f64(b);
  return s;
}

RecStatus RecordReader::read_f64s(double* v, size_t n) {
  // The total is not checked first: with 20 bytes left, a request for 3 values stores two and then
  // returns Overrun.
  for (size_t i = 0; i < n; ++i) {
    const RecStatus s = read_f64(v[i]);
    if (s != RecStatus::Ok) return s;
  }
  return RecStatus::Ok;
}

RecStatus RecordReader::read_f32(float& v) {
  unsigned char b[4];
  const RecStatus s = read_bytes(b, 4);
  if (s == RecStatus::Ok) v = get_le_f32(b);
  return s;
}

RecStatus RecordReader::end() {
  if (!in_record_) return RecStatus::Ok;
  in_record_ = false;
  if (remaining_ > 0) {
    if (std::fseek(f_, static_cast<long>(remaining_), SEEK_CUR) != 0) return RecStatus::IoError;
    left_in_file_ -= remaining_;
    remaining_ = 0;
  }
  unsigned char w[4];
  if (std::fread(w, 1, 4, f_) != 4) return RecStatus::IoError;
  left_in_file_ -= 4;
  if (get_le_i32(w) != static_cast<int32_t>(length_)) return RecStatus::BadFrame;
  return RecStatus::Ok;
}

// ---------------------------------------------------------------- writer

int RecordWriter::open(const std::string& path) {
  out_.discard();
  in_record_ = false;
  err_ = 0;
  return out_.open(path);
}

RecStatus RecordWriter::refuse(RecStatus s) {
  // Only the first failure is kept, so later ones cannot hide its cause.
  if (err_ == 0) err_ = s == RecStatus::IoError && out_.error() != 0 ? out_.error() : EINVAL;
  return s;
}

bool RecordWriter::put(const void* src, size_t n) {
  if (out_.write(src, n)) return true;
  if (err_ == 0) err_ = out_.error();
  return false;
}

bool RecordWriter::close() {
  if (!out_.is_open()) return err_ == 0;
  if (in_record_) (void)refuse(RecStatus::Overrun);  // an unfinished record: a broken file
  in_record_ = false;
  if (err_ != 0) {
    out_.discard();
    return false;
  }
  err_ = out_.commit();
  return err_ == 0;
}

RecStatus RecordWriter::begin(uint32_t length) {
  // The reader refuses negative length words, so INT32_MAX is the largest length. Unlike the
  // reader's begin(), this one does not finish an open record itself.
  if (!out_.is_open() || in_record_ || length > uint32_t(INT32_MAX))
    return refuse(RecStatus::IoError);
  unsigned char w[4];
  put_le_i32(w, static_cast<int32_t>(length));
  if (!put(w, 4)) return RecStatus::IoError;
  length_ = remaining_ = length;
  in_record_ = true;
  return RecStatus::Ok;
}

RecStatus RecordWriter::write_bytes(const void* src, size_t n) {
  // Nothing is written on a refusal: after begin(8) and write_i32, a write_f64 needs 8 bytes where
  // 4 remain.
  if (!in_record_ || n > remaining_) return refuse(RecStatus::Overrun);
  if (n > 0 && !put(src, n)) return RecStatus::IoError;
  remaining_ -= static_cast<uint32_t>(n);
  return RecStatus::Ok;
}

RecStatus RecordWriter::write_i32(int32_t v) {
  unsigned char b[4];
  put_le_i32(b, v);
  return write_bytes(b, 4);
}

RecStatus RecordWriter::write_i32s(const int32_t* v, size_t n) {
  unsigned char b[4096];
  while (n > 0) {
    const size_t k = n < sizeof(b) / 4 ? n : sizeof(b) / 4;
    for (size_t i = 0; i < k; ++i) put_le_i32(b + 4 * i, v[i]);
    // Earlier chunks may already be written when one is refused; err_ is then set, so close()
    // discards the file.
    const RecStatus s = write_bytes(b, 4 * k);
    if (s != RecStatus::Ok) return s;
    v += k;
    n -= k;
  }
  return RecStatus::Ok;
}

RecStatus RecordWriter::write_f64(double v) {
  unsigned char b[8];
  put_le_f64(b, v);
  return write_bytes(b, 8);
}

RecStatus RecordWriter::write_f64s(const double* v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const RecStatus s = write_f64(v[i]);
    if (s != RecStatus::Ok) return s;
  }
  return RecStatus::Ok;
}

RecStatus RecordWriter::end() {
  if (!in_record_) return refuse(RecStatus::Overrun);
  in_record_ = false;
  // The leading word already states the full length, so a short payload cannot be closed.
  if (remaining_ != 0) return refuse(RecStatus::Overrun);
  unsigned char w[4];
  put_le_i32(w, static_cast<int32_t>(length_));
  if (!put(w, 4)) return RecStatus::IoError;
  return RecStatus::Ok;
}

}  // namespace kernel
