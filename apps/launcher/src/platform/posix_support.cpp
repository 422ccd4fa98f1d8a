#include "platform/posix_support.hpp"

#include <cerrno>
#include <system_error>

#include "common/error.hpp"

namespace wickerloom::platform {

std::string errno_text(int error_number) {
  return os_error_text(std::error_code(error_number, std::generic_category()));
}

int write_all(int fd, std::span<const std::byte> bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (written == 0) {
      // A regular file never answers a non-empty write with 0; if one did, looping would spin
      // forever, so call it an I/O error.
      return EIO;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace wickerloom::platform
