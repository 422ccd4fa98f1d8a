#pragma once

// What the POSIX halves of the platform layer share; not part of the platform interface.

#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include <unistd.h>

namespace wickerloom::platform {

// The system's text for an errno value, as every error of the launcher shows it.
std::string errno_text(int error_number);

// A file descriptor that is closed when it goes out of scope. `close()` is for the one place
// where the result of closing matters: after writing, close is the last chance to hear about a
// failed write-back on some file systems.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }

  // Closes the descriptor and returns 0 or the errno of the failed close. The descriptor is gone
  // either way: Linux releases it even when close reports EINTR, so retrying could close a
  // descriptor another thread has just been given.
  int close() noexcept {
    if (fd_ < 0) {
      return 0;
    }
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  void reset() noexcept {
    if (fd_ >= 0) {
      ::close(std::exchange(fd_, -1));
    }
  }

  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, however many calls that takes; returns 0 or the errno.
int write_all(int fd, std::span<const std::byte> bytes) noexcept;

}  // namespace wickerloom::platform
