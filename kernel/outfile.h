// Output files that are either complete or not there: the text is written to a temporary file
// in the folder of the target, every write and the close are checked, and only a complete file
// is renamed onto the target's name. A failed write removes the temporary, so that no partial
// file that looks valid is left behind and an existing file of that name stays as it was.
// A target that exists and is no regular file (a device such as /dev/null or /dev/stdout, a
// pipe) is written in place, checked in the same way.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace kernel {

// The system's text for an error number ("No space left on device").
std::string error_text(int err);

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  // Starts the file `name` (a file left open before is discarded). Returns 0 or the system
  // error number of the failure; nothing is created then.
  [[nodiscard]] int open(const std::string& name);
  bool is_open() const { return f_ != nullptr; }

  // Appends n bytes. After the first failure nothing more is written, and the result is false;
  // error() keeps the system error number of that failure.
  bool write(const void* data, std::size_t n);
  bool write(std::string_view text) { return write(text.data(), text.size()); }

  // Flushes and closes the file and puts it in place under its name. Returns 0, or the error
  // number of the first failed write, flush or close (or of the rename), in which case the
  // temporary is removed and a file of that name is left untouched.
  [[nodiscard]] int commit();
  // Abandons the file: the temporary is removed, the target is left as it was.
  void discard();

  int error() const { return err_; }
  const std::string& name() const { return name_; }

 private:
  void fail(int err);

  std::FILE* f_ = nullptr;
  std::string name_;    // the target as given
  std::string target_;  // the file it stands for (a symbolic link followed)
  std::string temp_;    // the temporary beside it; empty when the target is written in place
  int err_ = 0;
};

}  // namespace kernel
