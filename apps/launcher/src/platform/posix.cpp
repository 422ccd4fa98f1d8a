// The platform interface on POSIX systems with the XDG folder rules: the development host and a
// usable launcher on Linux. Needs glibc 2.29 or later for posix_spawn_file_actions_addchdir_np.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/web_address.hpp"

extern char** environ;

namespace wickerloom::platform {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error_number) {
  return os_error_text(std::error_code(error_number, std::generic_category()));
}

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

// Spawn attributes and file actions are C objects with init/destroy pairs; these guards make sure
// the destroy half runs on every path out of the function that initialised them.
class SpawnFileActions {
 public:
  SpawnFileActions() noexcept : error_(posix_spawn_file_actions_init(&actions_)) {}
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (error_ == 0) {
      posix_spawn_file_actions_destroy(&actions_);
    }
  }
  [[nodiscard]] int init_error() const noexcept { return error_; }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() noexcept : error_(posix_spawnattr_init(&attributes_)) {}
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (error_ == 0) {
      posix_spawnattr_destroy(&attributes_);
    }
  }
  [[nodiscard]] int init_error() const noexcept { return error_; }
  posix_spawnattr_t* get() noexcept { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_;
};

// A started program should behave as if a desktop shell had started it, not inherit whatever the
// launcher's threads did to their signal state: an empty signal mask, SIGPIPE back to its default
// (network libraries like to ignore it, and ignored signals survive exec), and a session of its
// own so that closing the terminal the launcher may have come from does not take it down.
int prepare_detached_child(SpawnAttributes& attributes) noexcept {
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  if (const int error = posix_spawnattr_setsigmask(attributes.get(), &empty_mask); error != 0) {
    return error;
  }
  if (const int error = posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
      error != 0) {
    return error;
  }
  return posix_spawnattr_setflags(
      attributes.get(),
      static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID));
}

// Nobody waits for the programs we start, but an exited child stays a zombie until its parent
// collects it. A detached thread collects it so the launcher never piles them up while it keeps
// running (after opening a link, for instance). If no thread can be made the zombie merely lives
// until the launcher exits.
void reap_in_background(pid_t pid) noexcept {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

// XDG base directory rules: a variable that is unset, empty or relative is treated as unset.
std::optional<fs::path> absolute_from_environment(const char* name) {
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
  std::size_t buffer_size = suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
  constexpr std::size_t kMaxBufferSize = std::size_t{1} << 20;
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
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      return fail("Failed to find the home directory");
    }
    return fs::path(found->pw_dir);
  }
}

Result<fs::path> xdg_dir(const char* variable, const char* default_below_home) {
  if (auto dir = absolute_from_environment(variable)) {
    return *std::move(dir);
  }
  Result<fs::path> home = home_dir();
  if (!home) {
    return home;
  }
  return *home / default_below_home;
}

// A name for the new contents next to the target. O_EXCL makes a clash an error rather than a
// shared file, so the name only has to be unlikely to exist, not unguessable: process id for
// other launchers, a counter for other threads here, the clock for a recycled process id.
fs::path temporary_name_for(const fs::path& file, unsigned attempt) {
  static std::atomic<std::uint64_t> counter{0};
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string name = file.filename().native();
  name += ".tmp-";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
  name += '-';
  name += std::to_string((ticks + attempt) % 1000000007U);
  return file.parent_path() / name;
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

int fsync_retrying(int fd) noexcept {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// The rename is only durable once the folder's entry has reached the disk. Some file systems
// cannot fsync a folder; the new contents are on disk either way, so that is not an error.
void sync_folder(const fs::path& folder) noexcept {
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) {
    static_cast<void>(fsync_retrying(dir.get()));
  }
}

// Writes the bytes to a fresh file at `temporary` and flushes them to disk; returns 0 or errno.
int write_new_file(const fs::path& temporary, std::span<const std::byte> bytes, FileKind kind,
                   bool& created) {
  // Executables get their execute bits; the umask trims both as for any new file.
  const mode_t mode = kind == FileKind::Executable ? 0777 : 0666;
  FileDescriptor fd(::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
  if (!fd.valid()) {
    return errno;
  }
  created = true;
  if (const int error = write_all(fd.get(), bytes); error != 0) {
    return error;
  }
  if (const int error = fsync_retrying(fd.get()); error != 0) {
    return error;
  }
  return fd.close();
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

Result<void> start_process(const fs::path& executable, const fs::path& working_dir) {
  // The child changes folder before it executes, so a relative name would be looked up in
  // `working_dir`; Windows resolves it against our own current folder, and so do we.
  std::error_code path_error;
  const fs::path program = fs::absolute(executable, path_error);
  if (path_error) {
    return fail(os_error_text(path_error));
  }

  SpawnFileActions actions;
  if (actions.init_error() != 0) {
    return fail(errno_text(actions.init_error()));
  }
  if (const int error = posix_spawn_file_actions_addchdir_np(actions.get(), working_dir.c_str());
      error != 0) {
    return fail(errno_text(error));
  }
  SpawnAttributes attributes;
  if (attributes.init_error() != 0) {
    return fail(errno_text(attributes.init_error()));
  }
  if (const int error = prepare_detached_child(attributes); error != 0) {
    return fail(errno_text(error));
  }

  // posix_spawn takes char* const[] for historical reasons; it does not write through them.
  std::string program_text = program.native();
  char* const argv[] = {program_text.data(), nullptr};
  pid_t pid = 0;
  // glibc reports a failed chdir or exec in the child as posix_spawn's own result.
  if (const int error =
          ::posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(), argv, environ);
      error != 0) {
    return fail(errno_text(error));
  }
  reap_in_background(pid);
  return {};
}

Result<void> open_url(std::string_view url) {
  if (!is_web_address(url)) {
    return fail("Not a web address: " + std::string(url.substr(0, url.find('\0'))));
  }
  // xdg-open gets the address as its only argument and no shell ever sees it, so nothing in the
  // address can turn into a command.
  std::string program = "xdg-open";
  std::string argument(url);
  char* const argv[] = {program.data(), argument.data(), nullptr};
  SpawnAttributes attributes;
  if (attributes.init_error() != 0) {
    return fail(errno_text(attributes.init_error()));
  }
  if (const int error = prepare_detached_child(attributes); error != 0) {
    return fail(errno_text(error));
  }
  pid_t pid = 0;
  if (const int error =
          ::posix_spawnp(&pid, program.c_str(), nullptr, attributes.get(), argv, environ);
      error != 0) {
    return fail(errno_text(error));
  }
  reap_in_background(pid);
  return {};
}

Result<void> replace_file(const fs::path& file, std::span<const std::byte> bytes, FileKind kind) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();

  constexpr unsigned kAttempts = 16;
  int error = EEXIST;
  for (unsigned attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
    const fs::path temporary = temporary_name_for(file, attempt);
    bool created = false;
    error = write_new_file(temporary, bytes, kind, created);
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) {
      error = errno;
    }
    if (error == 0) {
      sync_folder(folder);
      return {};
    }
    if (created) {
      ::unlink(temporary.c_str());
      // An EEXIST now came from rename, not from our choice of name; another try cannot help.
      if (error == EEXIST) {
        break;
      }
    }
  }
  return fail(errno_text(error));
}

void request_dark_title_bar(void* /*native_window*/) noexcept {
  // Title bars here belong to the window manager and follow the desktop theme.
}

void* reserve_address_space(std::size_t bytes) noexcept {
  void* base =
      ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    return nullptr;
  }
#ifdef MADV_HUGEPAGE
  // Large pages: a first write to each small page can cost microseconds, which for a payload of
  // hundreds of megabytes adds up to more than the transfer itself. Advice only; may be refused.
  ::madvise(base, bytes, MADV_HUGEPAGE);
#endif
  return base;
}

bool commit_pages(void* reservation, std::size_t offset, std::size_t bytes) noexcept {
  void* pages = static_cast<std::byte*>(reservation) + offset;
  if (::mprotect(pages, bytes, PROT_READ | PROT_WRITE) != 0) {
    return false;
  }
#ifdef MADV_POPULATE_WRITE
  // Kernels before 5.14 refuse the advice; the pages then fault in as they are written.
  ::madvise(pages, bytes, MADV_POPULATE_WRITE);
#endif
  return true;
}

void release_address_space(void* reservation, std::size_t bytes) noexcept {
  ::munmap(reservation, bytes);
}

std::size_t page_size() noexcept {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void advise_large_pages(void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kLargePage - 1);
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), static_cast<std::size_t>(last - first),
              MADV_HUGEPAGE);
  }
#else
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}

Result<OutputFile> OutputFile::create(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return fail(os_error_text(std::error_code(errno, std::generic_category())));
  }
  return OutputFile(fd);
}

void OutputFile::release() noexcept {
  if (handle_ != kNoHandle) {
    ::close(static_cast<int>(handle_));
    handle_ = kNoHandle;
  }
}

Result<void> OutputFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(os_error_text(std::error_code(errno, std::generic_category())));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> OutputFile::close() {
  const int fd = static_cast<int>(std::exchange(handle_, kNoHandle));
  if (fd >= 0 && ::close(fd) != 0) {
    return fail(os_error_text(std::error_code(errno, std::generic_category())));
  }
  return {};
}

void sleep_for(std::chrono::milliseconds duration) noexcept {
  std::this_thread::sleep_for(duration);
}

void exit_process(int status) noexcept {
  // "At once", like ExitProcess on Windows: no static destructors racing the worker threads that
  // are still running, but whatever was written to the standard streams is not lost.
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

namespace {

// Seconds and nanoseconds since 1970 as a FILETIME: 100-nanosecond ticks since 1601. Times before
// 1601 cannot be written and become 0.
std::uint64_t filetime_from_unix(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  constexpr std::int64_t kTicksPerSecond = 10000000;
  const std::int64_t since_1601 = seconds + kSecondsFrom1601To1970;
  if (since_1601 < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(since_1601) * static_cast<std::uint64_t>(kTicksPerSecond) +
         static_cast<std::uint64_t>(nanoseconds / 100);
}

std::uint32_t windows_attributes(mode_t mode) {
  constexpr std::uint32_t kReadOnly = 0x1;
  constexpr std::uint32_t kDirectory = 0x10;
  constexpr std::uint32_t kArchive = 0x20;
  if (S_ISDIR(mode)) {
    return kDirectory;
  }
  return (mode & S_IWUSR) != 0 ? kArchive : kArchive | kReadOnly;
}

}  // namespace

Result<FileMetadata> file_metadata(const fs::path& file) {
  // statx is the only call that reports a birth time, and only file systems that keep one fill
  // it in; the mask says whether this one did.
  struct statx info {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return fail(errno_text(errno));
  }
  const auto filetime = [](const statx_timestamp& time) {
    return filetime_from_unix(time.tv_sec, time.tv_nsec);
  };
  FileMetadata metadata;
  metadata.attributes = windows_attributes(info.stx_mode);
  metadata.size = info.stx_size;
  metadata.access_time = filetime(info.stx_atime);
  metadata.write_time = filetime(info.stx_mtime);
  metadata.creation_time =
      (info.stx_mask & STATX_BTIME) != 0 ? filetime(info.stx_btime) : metadata.write_time;
  return metadata;
}

StartMenuKind start_menu_kind() noexcept {
  return StartMenuKind::DesktopEntry;
}

}  // namespace wickerloom::platform
