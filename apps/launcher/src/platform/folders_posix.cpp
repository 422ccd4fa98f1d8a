// The XDG base directory rules, and Linux's record of the running program.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/folders.hpp"
#include "platform/posix_support.hpp"

namespace wickerloom::platform {
namespace {

namespace fs = std::filesystem;

// XDG base directory rules: a variable that is unset, empty or relative is treated as unset.
std::optional<fs::path> absolute_from_environment(const char* name) {
  // The returned pointer refers to the environment itself, so the value is copied into a path
  // before it is judged.
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  fs::path path(value);
  if (!path.is_absolute()) {
    return std::nullopt;
  }
  return path;
}

Result<fs::path> home_dir() {
  if (auto home = absolute_from_environment("HOME")) {
    return *std::move(home);
  }
  // Services and some sandboxes start programs without HOME; the user database still knows.
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size, and its figure is only a hint, so the loop
  // below may still have to grow the buffer.
  std::size_t buffer_size = suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
  constexpr std::size_t kMaxBufferSize = std::size_t{1} << 20;
  // Each ERANGE doubles the buffer: from 16384 bytes, six doublings reach the 1 MiB cap. An ERANGE
  // at the cap is not retried but falls through to the error return, so the loop ends.
  while (true) {
    std::vector<char> buffer(buffer_size);
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer_size < kMaxBufferSize) {
      buffer_size *= 2;
      continue;
    }
    if (error != 0) {
      return fail("Failed to find the home directory: " + errno_text(error));
    }
    // A user with no entry is reported as success with a null result, so a zero error alone proves
    // nothing. Requiring a leading slash keeps the result absolute, as it is for HOME.
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      return fail("Failed to find the home directory");
    }
    // pw_dir points into buffer, which goes at the end of this pass; the path takes its copy
    // first.
    return fs::path(found->pw_dir);
  }
}

Result<fs::path> xdg_dir(const char* variable, const char* default_below_home) {
  if (auto dir = absolute_from_environment(variable)) {
    return *std::move(dir);
  }
  // The home directory is looked up only when the variable gave nothing, so a missing home is no
  // error otherwise. With HOME=/home/user, the data folder becomes /home/user/.local/share.
  Result<fs::path> home = home_dir();
  if (!home) {
    return home;
  }
  return *home / default_below_home;
}

}  // namespace

Result<fs::path> local_app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

Result<fs::path> roaming_app_data_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

Result<fs::path> current_executable_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return fail(os_error_text(error));
  }
  return path;
}

}  // namespace wickerloom::platform
