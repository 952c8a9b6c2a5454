// Record-framed binary files: a file is a sequence of records, each payload framed by its byte
// count as a 4-byte little-endian integer before and again after it. Numbers are little-endian
// (int32 two's complement, IEEE doubles), whatever the host's byte order. The reader never
// trusts a length from the file: a record is refused when its length exceeds what the caller
// can take or what is left in the file, or when the trailing count differs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel/outfile.h"

namespace kernel {

// Little-endian encoding of single values into/out of byte buffers.
inline void put_le_i32(unsigned char* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}
inline int32_t get_le_i32(const unsigned char* p) {
  const uint32_t u =
      uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  return static_cast<int32_t>(u);
}
void put_le_f64(unsigned char* p, double v);
double get_le_f64(const unsigned char* p);
void put_le_f32(unsigned char* p, float v);
float get_le_f32(const unsigned char* p);

// Status of a record operation.
enum class RecStatus {
  Ok = 0,
  EndOfFile,  // no further record (clean end)
  BadFrame,   // short or inconsistent length words, or payload beyond the end of the file
  TooLong,    // record longer than the caller's limit
  Overrun,    // the caller asked for more bytes than the record holds
  IoError,    // the system refused a read or write
};

class RecordReader {
 public:
  RecordReader() = default;
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  ~RecordReader() { close(); }

  // Opens an existing file; returns 0 or the system error number.
  [[nodiscard]] int open(const std::string& path);
  void close();
  bool is_open() const { return f_ != nullptr; }

  // Starts the next record and returns its payload length in `length`. Refuses a record whose
  // length exceeds max_length or the bytes left in the file (TooLong / BadFrame).
  [[nodiscard]] RecStatus begin(uint32_t& length, uint32_t max_length = UINT32_MAX);
  // Reads n payload bytes of the current record (Overrun when fewer remain).
  [[nodiscard]] RecStatus read_bytes(void* dst, size_t n);
  [[nodiscard]] RecStatus read_i32(int32_t& v);
  [[nodiscard]] RecStatus read_i32s(int32_t* v, size_t n);
  [[nodiscard]] RecStatus read_f64(double& v);
  [[nodiscard]] RecStatus read_f64s(double* v, size_t n);
  [[nodiscard]] RecStatus read_f32(float& v);
  // Skips what is left of the payload and checks the trailing length word.
  [[nodiscard]] RecStatus end();
  // Payload bytes not yet read in the current record.
  uint32_t remaining() const { return remaining_; }

 private:
  std::FILE* f_ = nullptr;
  uint64_t left_in_file_ = 0;  // bytes after the current file position
  uint32_t length_ = 0;
  uint32_t remaining_ = 0;
  bool in_record_ = false;
};

// The file is written through OutputFile: it appears under its name only when close()
// succeeds. Any refused call (a short record, an overrun) or failed write makes the file
// fail, and close() then leaves an existing file of that name as it was.
class RecordWriter {
 public:
  RecordWriter() = default;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  ~RecordWriter() { out_.discard(); }  // a file never closed is abandoned

  // Starts the file; returns 0 or the system error number.
  [[nodiscard]] int open(const std::string& path);
  // Completes the file and puts it in place; false when a call was refused or a write, the
  // close or the rename failed (error() tells which system error, if any).
  bool close();
  // The system error number of the failure (EINVAL for a refused call); 0 while all is well.
  int error() const { return err_; }

  // Starts a record of exactly `length` payload bytes.
  [[nodiscard]] RecStatus begin(uint32_t length);
  [[nodiscard]] RecStatus write_bytes(const void* src, size_t n);
  [[nodiscard]] RecStatus write_i32(int32_t v);
  [[nodiscard]] RecStatus write_i32s(const int32_t* v, size_t n);
  [[nodiscard]] RecStatus write_f64(double v);
  [[nodiscard]] RecStatus write_f64s(const double* v, size_t n);
  // Writes the trailing length word; Overrun when the payload written differs from `length`.
  [[nodiscard]] RecStatus end();

 private:
  RecStatus refuse(RecStatus s);  // records a refused call
  bool put(const void* src, size_t n);

  OutputFile out_;
  uint32_t length_ = 0;
  uint32_t remaining_ = 0;
  bool in_record_ = false;
  int err_ = 0;
};

}  // namespace kernel
