#include "kernel/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kernel {

namespace {

int errno_or(int fallback) { return errno != 0 ? errno : fallback; }

// The file a name stands for: a symbolic link is followed, so that the link stays and its
// target is replaced.
std::string resolved(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  char buf[PATH_MAX];
  if (::realpath(name.c_str(), buf) == nullptr) return name;  // a dangling link is replaced
  return buf;
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string error_text(int err) {
  const char* t = std::strerror(err);
  return t ? std::string(t) : "error " + std::to_string(err);
}

int OutputFile::open(const std::string& name) {
  discard();
  name_ = name;
  err_ = 0;
  if (name.empty()) return ENOENT;
  target_ = resolved(name);
  const std::string& target = target_;
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe: nothing can be renamed onto it.
    errno = 0;
    f_ = std::fopen(target.c_str(), "w");
    return f_ ? 0 : errno_or(EACCES);
  }
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return EISDIR;
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // A hidden name in the same folder, so that the rename stays within one file system.
  std::vector<char> pattern(dir.begin(), dir.end());
  for (const char c : "." + base + ".XXXXXX") pattern.push_back(c);
  pattern.push_back('\0');
  errno = 0;
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return errno_or(EACCES);
  temp_ = pattern.data();
  // mkstemp creates the file private; the result gets the mode the file had or a new file's.
  if (::fchmod(fd, exists ? (st.st_mode & 07777) : new_file_mode()) != 0) {
    const int e = errno_or(EPERM);
    ::close(fd);
    ::unlink(temp_.c_str());
    temp_.clear();
    return e;
  }
  f_ = ::fdopen(fd, "w");
  if (!f_) {
    const int e = errno_or(ENOMEM);
    ::close(fd);
    ::unlink(temp_.c_str());
    temp_.clear();
    return e;
  }
  return 0;
}

void OutputFile::fail(int err) {
  if (err_ == 0) err_ = err;
}

bool OutputFile::write(const void* data, std::size_t n) {
  if (!f_) {
    fail(EBADF);
    return false;
  }
  if (err_ != 0) return false;
  errno = 0;
  if (n > 0 && std::fwrite(data, 1, n, f_) != n) {
    fail(errno_or(EIO));
    return false;
  }
  return true;
}

int OutputFile::commit() {
  if (!f_) return err_ != 0 ? err_ : EBADF;
  errno = 0;
  if (err_ == 0 && (std::fflush(f_) != 0 || std::ferror(f_))) fail(errno_or(EIO));
  // The data must be on the disk before the name points at it.
  errno = 0;
  if (err_ == 0 && !temp_.empty() && ::fsync(::fileno(f_)) != 0) fail(errno_or(EIO));
  errno = 0;
  const int closed = std::fclose(f_);
  f_ = nullptr;
  if (closed != 0) fail(errno_or(EIO));
  errno = 0;
  if (err_ == 0 && !temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0)
    fail(errno_or(EIO));
  if (err_ != 0) {
    discard();
    return err_;
  }
  temp_.clear();
  return 0;
}

void OutputFile::discard() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace kernel
