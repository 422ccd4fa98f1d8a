/*
 * Holds an install folder through an exclusive flock on a file inside it. InstanceGuard::take
 * makes the folder, opens the file, tries the lock and moves the descriptor into the returned
 * guard, so lock and object end together. A successful Result holding a null pointer means someone
 * else has the lock; an error means a step failed.
 */
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>

#include "common/path_text.hpp"
#include "platform/instance_guard.hpp"
#include "platform/posix_support.hpp"

namespace wickerloom::platform {
namespace {

// flock belongs to the open file, not the process: it goes with the descriptor, and close-on-exec
// keeps it from a started client.
class LockFileGuard final : public InstanceGuard {
 public:
  explicit LockFileGuard(FileDescriptor file) noexcept : file_(std::move(file)) {}

 private:
  FileDescriptor file_;
};

}  // namespace

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::take(
    const std::filesystem::path& install_dir) {
  std::error_code made;
  std::filesystem::create_directories(install_dir, made);
  if (made) {
    return fail("Cannot create " + path_text_utf8(install_dir) + ": " + made.message());
  }
  const std::filesystem::path lock_file = install_dir / ".launcher.lock";
  // A file left by an earlier run opens like a new one: the lock, not the file's existence, marks
  // the folder as taken.
  FileDescriptor file(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (!file.valid()) {
    return fail("Cannot open " + path_text_utf8(lock_file) + ": " + errno_text(errno));
  }
  int locked = 0;
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; only an
  // interrupting signal causes another try.
  do {
    locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) {
      return std::unique_ptr<InstanceGuard>();
    }
    return fail("Cannot lock " + path_text_utf8(lock_file) + ": " + errno_text(errno));
  }
  return std::unique_ptr<InstanceGuard>(std::make_unique<LockFileGuard>(std::move(file)));
}

bool bring_other_window_forward(std::string_view /*title*/) noexcept {
  return false;
}

}  // namespace wickerloom::platform
