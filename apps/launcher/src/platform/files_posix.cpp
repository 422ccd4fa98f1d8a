#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/posix_support.hpp"
#include "platform/temporary_names.hpp"

namespace wickerloom::platform {
namespace {

namespace fs = std::filesystem;

// A name for the new contents next to the target. O_EXCL makes a clash an error rather than a
// shared file, so the name only has to be new, not unguessable: the process's tag for other
// launchers, and each further attempt a count of its own, for another thread here writing the same
// file or a file a process of a recycled id left.
fs::path temporary_name_for(const fs::path& file, unsigned attempt) {
  return temporary_names::stand_in_path(file, temporary_names::own_tag(attempt));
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

// Nothing holds a file on these systems the way a Windows scanner does, so nothing ever waits.
Result<void> replace_file(const fs::path& file, std::span<const std::byte> bytes, FileKind kind,
                          const FileWaitReport& /*on_wait*/) {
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

Result<void> rename_file(const fs::path& from, const fs::path& to,
                         const FileWaitReport& /*on_wait*/) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(errno_text(errno));
  }
  return {};
}

Result<void> remove_all(const fs::path& path, const FileWaitReport& /*on_wait*/) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) {
    return fail(os_error_text(error));
  }
  return {};
}

bool remove_file_now(const fs::path& file) noexcept {
  return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

Result<void> make_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return fail(os_error_text(error));
  }
  return {};
}

Result<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    const fs::file_status status = it->symlink_status(unreadable);
    FolderEntry entry{.name = it->path().filename(), .is_folder = fs::is_directory(status)};
    if (fs::is_regular_file(status)) {
      const std::uintmax_t size = it->file_size(unreadable);
      entry.size = unreadable ? 0 : size;
    }
    entries.push_back(std::move(entry));
  }
  if (error) {
    return fail(os_error_text(error));
  }
  return entries;
}

bool same_file(const fs::path& a, const fs::path& b) noexcept {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

struct OutputFile::Handle {
  FileDescriptor descriptor;
  std::uint64_t written = 0;
  std::uint64_t handed_to_writeback = 0;
};

void OutputFile::HandleDeleter::operator()(Handle* handle) const noexcept {
  delete handle;
}

Result<OutputFile> OutputFile::create(const fs::path& path, FileKind kind) {
  const mode_t mode = kind == FileKind::Executable ? 0755 : 0644;
  FileDescriptor descriptor(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!descriptor.valid()) {
    return fail(errno_text(errno));
  }
  return OutputFile(HandlePointer(new Handle{.descriptor = std::move(descriptor)}));
}

Result<void> OutputFile::write(std::span<const std::uint8_t> bytes) {
  // Moved from, as once closed, there is no file: the system refuses the write and says why.
  const int fd = handle_ != nullptr ? handle_->descriptor.get() : -1;
  if (const int error = write_all(fd, std::as_bytes(bytes)); error != 0) {
    return fail(errno_text(error));
  }
  handle_->written += bytes.size();
  return {};
}

void OutputFile::start_writeback() noexcept {
  if (handle_ == nullptr || handle_->written == handle_->handed_to_writeback) {
    return;
  }
  // Only the range not handed over before: asking again for pages already under writeback
  // would wait for them, which is the one thing this call is meant not to do.
  const std::uint64_t from = handle_->handed_to_writeback;
  static_cast<void>(::sync_file_range(handle_->descriptor.get(), static_cast<off_t>(from),
                                      static_cast<off_t>(handle_->written - from),
                                      SYNC_FILE_RANGE_WRITE));
  handle_->handed_to_writeback = handle_->written;
}

Result<void> OutputFile::flush_to_disk() {
  const int fd = handle_ != nullptr ? handle_->descriptor.get() : -1;
  if (const int error = fsync_retrying(fd); error != 0) {
    return fail(errno_text(error));
  }
  return {};
}

Result<void> OutputFile::close() {
  if (handle_ == nullptr) {
    return {};
  }
  if (const int error = handle_->descriptor.close(); error != 0) {
    return fail(errno_text(error));
  }
  return {};
}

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

}  // namespace wickerloom::platform
