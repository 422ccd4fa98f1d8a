#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include <windows.h>

#include "platform/files.hpp"
#include "platform/windows_support.hpp"

namespace wickerloom::platform {
namespace {

namespace fs = std::filesystem;

// A name for the new contents next to the target. CREATE_NEW makes a clash an error rather than
// a shared file, so the name only has to be unlikely to exist: process id for other launchers, a
// counter for other threads here, the tick count for a recycled process id.
fs::path temporary_name_for(const fs::path& file) {
  static std::atomic<std::uint64_t> counter{0};
  std::wstring name = file.filename().native();
  name += L".tmp-";
  name += std::to_wstring(GetCurrentProcessId());
  name += L'-';
  name += std::to_wstring(counter.fetch_add(1, std::memory_order_relaxed));
  name += L'-';
  name += std::to_wstring(GetTickCount64() % 1000000007U);
  return file.parent_path() / name;
}

// Writes the bytes to a fresh file at `temporary` and flushes them to disk. Returns
// ERROR_SUCCESS or the Win32 error; `created` tells whether there is a file to clean up.
DWORD write_new_file(const fs::path& temporary, std::span<const std::byte> bytes, bool& created) {
  UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return GetLastError();
  }
  created = true;
  if (const DWORD error = write_all(file.get(), bytes); error != ERROR_SUCCESS) {
    return error;
  }
  if (FlushFileBuffers(file.get()) == 0) {
    return GetLastError();
  }
  if (!file.close()) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

// Gives the new file the target's name. The target may be open for a moment elsewhere: another
// replacement of the same file, or a virus scanner or an indexer looking at a file just written.
// Windows then refuses the rename (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION) although a retry
// moments later succeeds, so the rename is tried again for up to a second. A folder or a
// read-only file in the way refuses for good, and fails at once. Returns ERROR_SUCCESS or the
// Win32 error.
DWORD move_into_place(const fs::path& temporary, const fs::path& file) {
  const ULONGLONG give_up = GetTickCount64() + 1000;
  DWORD pause_ms = 1;
  while (true) {
    // MOVEFILE_WRITE_THROUGH: return only once the new name is on disk too.
    if (MoveFileExW(temporary.c_str(), file.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
      return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        GetTickCount64() >= give_up) {
      return error;
    }
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      return error;
    }
    Sleep(pause_ms);
    pause_ms = std::min<DWORD>(pause_ms * 2, 50);
  }
}

}  // namespace

// Whether a file can be run is a matter of its name on Windows, so the kind changes nothing here.
Result<void> replace_file(const fs::path& file, std::span<const std::byte> bytes,
                          FileKind /*kind*/) {
  constexpr int kAttempts = 16;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0;
       attempt < kAttempts && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
       ++attempt) {
    const fs::path temporary = temporary_name_for(file);
    bool created = false;
    error = write_new_file(temporary, bytes, created);
    if (error == ERROR_SUCCESS) {
      error = move_into_place(temporary, file);
    }
    if (error == ERROR_SUCCESS) {
      return {};
    }
    if (created) {
      DeleteFileW(temporary.c_str());
      // A clash now came from the move, not from our choice of name; another try cannot help.
      break;
    }
  }
  return fail(windows_error_text(error));
}

struct OutputFile::Handle {
  UniqueHandle file;
};

void OutputFile::HandleDeleter::operator()(Handle* handle) const noexcept {
  delete handle;
}

Result<OutputFile> OutputFile::create(const fs::path& path, FileKind /*kind*/) {
  // Whether a file may be run is not a property of the file on Windows.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return fail(last_error_text());
  }
  return OutputFile(HandlePointer(new Handle{std::move(file)}));
}

Result<void> OutputFile::write(std::span<const std::uint8_t> bytes) {
  // Moved from, as once closed, there is no file: the system refuses the write and says why.
  const HANDLE file = handle_ != nullptr ? handle_->file.get() : nullptr;
  if (const DWORD error = write_all(file, std::as_bytes(bytes)); error != ERROR_SUCCESS) {
    return fail(windows_error_text(error));
  }
  return {};
}

// The cache manager's lazy writer already writes a file out within a second or so of its
// pages being dirtied; there is no call to hurry it without waiting.
void OutputFile::start_writeback() noexcept {}

Result<void> OutputFile::flush_to_disk() {
  const HANDLE file = handle_ != nullptr ? handle_->file.get() : nullptr;
  if (FlushFileBuffers(file) == 0) {
    return fail(last_error_text());
  }
  return {};
}

Result<void> OutputFile::close() {
  if (handle_ != nullptr && !handle_->file.close()) {
    return fail(last_error_text());
  }
  return {};
}

Result<FileMetadata> file_metadata(const fs::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data) == 0) {
    return fail(last_error_text());
  }
  const auto filetime = [](const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  };
  FileMetadata metadata;
  metadata.attributes = data.dwFileAttributes;
  metadata.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  metadata.creation_time = filetime(data.ftCreationTime);
  metadata.access_time = filetime(data.ftLastAccessTime);
  metadata.write_time = filetime(data.ftLastWriteTime);
  return metadata;
}

}  // namespace wickerloom::platform
