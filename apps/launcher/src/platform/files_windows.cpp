#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

#include "platform/files.hpp"
#include "platform/temporary_names.hpp"
#include "platform/windows_support.hpp"

namespace wickerloom::platform {
namespace {

namespace fs = std::filesystem;

// A name for the new contents next to the target. CREATE_NEW makes a clash an error rather than
// a shared file, so the name only has to be new: the process's tag for other launchers, and each
// further attempt a count of its own, for another thread here writing the same file or a file a
// process of a recycled id left.
fs::path temporary_name_for(const fs::path& file, unsigned attempt) {
  return temporary_names::stand_in_path(file, temporary_names::own_tag(attempt));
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

// The refusals that come from another program holding the file open, and end when it lets go.
bool held_by_another_program(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// A read-only file or a folder in the way refuses with "Access is denied" too, but for good: no
// wait can cure that, so it fails at once.
bool refuses_for_good(const fs::path& file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
}

// What the waits add up to: a scanner looks at a file for well under a second, a slow one on a
// busy machine for a few; a program that keeps the file longer will not let go for a retry.
constexpr DWORD kFirstPauseMs = 50;
constexpr DWORD kLongestPauseMs = 1000;
constexpr DWORD kAllPausesMs = 5000;

// Runs `attempt` (ERROR_SUCCESS or a Win32 error) again while another program holds `file` and
// the waits have not used up their time; `for_good` tells a refusal no wait can cure. Returns
// ERROR_SUCCESS or the last error.
template <typename Attempt, typename ForGood>
DWORD retry_while_held(const fs::path& file, const FileWaitReport& on_wait, Attempt&& attempt,
                       ForGood&& for_good) {
  DWORD pause_ms = kFirstPauseMs;
  DWORD waited_ms = 0;
  while (true) {
    const DWORD error = attempt();
    if (error == ERROR_SUCCESS || !held_by_another_program(error) || waited_ms >= kAllPausesMs ||
        for_good()) {
      return error;
    }
    pause_ms = std::min(pause_ms, kAllPausesMs - waited_ms);
    if (on_wait) {
      on_wait(utf8_from_wide(file.native()) + " is held by another program (" +
              windows_error_text(error) + "); trying again in " + std::to_string(pause_ms) + " ms");
    }
    Sleep(pause_ms);
    waited_ms += pause_ms;
    pause_ms = std::min(pause_ms * 2, kLongestPauseMs);
  }
}

// Gives `from` the name `to`, replacing a file there. MOVEFILE_WRITE_THROUGH: return only once
// the new name is on disk too.
DWORD move_retrying(const fs::path& from, const fs::path& to, const FileWaitReport& on_wait) {
  return retry_while_held(
      to, on_wait,
      [&]() -> DWORD {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
          return ERROR_SUCCESS;
        }
        return GetLastError();
      },
      [&] { return refuses_for_good(to); });
}

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) noexcept : handle_(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (valid()) {
      FindClose(handle_);
    }
  }
  [[nodiscard]] HANDLE get() const noexcept { return handle_; }
  [[nodiscard]] bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Where a removal stopped: the entry that stayed and the system's reason.
struct RemovalFailure {
  fs::path entry;
  DWORD error = ERROR_SUCCESS;
};

void note_failure(RemovalFailure& failure, const fs::path& entry, DWORD error) {
  if (failure.error == ERROR_SUCCESS) {
    failure = {entry, error};
  }
}

// Removes `path` and, for a real folder, everything in it first; goes on past an entry that stays,
// so that as much goes as can. Returns whether `path` is gone.
bool remove_entry(const fs::path& path, const FileWaitReport& on_wait, RemovalFailure& failure) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      note_failure(failure, path, error);
      return false;
    }
    return true;
  }
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const DWORD error = retry_while_held(
        path, on_wait,
        [&]() -> DWORD { return DeleteFileW(path.c_str()) != 0 ? ERROR_SUCCESS : GetLastError(); },
        [&] { return read_only; });
    if (error != ERROR_SUCCESS) {
      note_failure(failure, path, error);
      return false;
    }
    return true;
  }
  // A junction or a folder link is removed as the link it is: what it points at is not ours.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    bool all_gone = true;
    {
      // Closed before the folder itself is removed: an open search is a handle to the folder,
      // which would keep it in place after its removal.
      WIN32_FIND_DATAW found{};
      const FindHandle find(FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0));
      if (!find.valid()) {
        note_failure(failure, path, GetLastError());
        return false;
      }
      do {
        const std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") {
          all_gone = remove_entry(path / found.cFileName, on_wait, failure) && all_gone;
        }
      } while (FindNextFileW(find.get(), &found) != 0);
      if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
        note_failure(failure, path, error);
        return false;
      }
    }
    if (!all_gone) {
      return false;  // what stayed keeps the folder; its own reason is the one to report
    }
  }
  // A file removed while another program has it open (sharing deletion) stays until that
  // program closes it, and keeps its folder from going until then, which is as brief a wait as
  // any other holder's.
  DWORD pause_ms = kFirstPauseMs;
  DWORD waited_ms = 0;
  DWORD error = ERROR_SUCCESS;
  while (true) {
    error = retry_while_held(
        path, on_wait,
        [&]() -> DWORD {
          return RemoveDirectoryW(path.c_str()) != 0 ? ERROR_SUCCESS : GetLastError();
        },
        [&] { return read_only; });
    if (error != ERROR_DIR_NOT_EMPTY || waited_ms >= kAllPausesMs) {
      break;
    }
    pause_ms = std::min(pause_ms, kAllPausesMs - waited_ms);
    if (on_wait) {
      on_wait(utf8_from_wide(path.native()) + " still holds a file another program has open (" +
              windows_error_text(error) + "); trying again in " + std::to_string(pause_ms) + " ms");
    }
    Sleep(pause_ms);
    waited_ms += pause_ms;
    pause_ms = std::min(pause_ms * 2, kLongestPauseMs);
  }
  if (error != ERROR_SUCCESS) {
    note_failure(failure, path, error);
    return false;
  }
  return true;
}

// Whether `folder` is there as a folder, or was made now.
DWORD make_folder_and_parents(const fs::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
  }
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (const DWORD error = make_folder_and_parents(parent); error != ERROR_SUCCESS) {
      return error;
    }
  }
  if (CreateDirectoryW(folder.c_str(), nullptr) != 0) {
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  // Made meanwhile by another thread or launcher: there is what was asked for.
  const DWORD now = GetFileAttributesW(folder.c_str());
  if (error == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES &&
      (now & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ERROR_SUCCESS;
  }
  return error;
}

}  // namespace

// Whether a file can be run is a matter of its name on Windows, so the kind changes nothing here.
Result<void> replace_file(const fs::path& file, std::span<const std::byte> bytes, FileKind /*kind*/,
                          const FileWaitReport& on_wait) {
  constexpr unsigned kAttempts = 16;
  DWORD error = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0;
       attempt < kAttempts && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
       ++attempt) {
    const fs::path temporary = temporary_name_for(file, attempt);
    bool created = false;
    error = write_new_file(temporary, bytes, created);
    if (error == ERROR_SUCCESS) {
      error = move_retrying(temporary, file, on_wait);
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

Result<void> rename_file(const fs::path& from, const fs::path& to, const FileWaitReport& on_wait) {
  if (const DWORD error = move_retrying(from, to, on_wait); error != ERROR_SUCCESS) {
    return fail(windows_error_text(error));
  }
  return {};
}

Result<void> remove_all(const fs::path& path, const FileWaitReport& on_wait) {
  RemovalFailure failure;
  if (remove_entry(path, on_wait, failure)) {
    return {};
  }
  if (failure.entry == path) {
    return fail(windows_error_text(failure.error));
  }
  return fail(utf8_from_wide(failure.entry.native()) + ": " + windows_error_text(failure.error));
}

bool remove_file_now(const fs::path& file) noexcept {
  if (DeleteFileW(file.c_str()) != 0) {
    return true;
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

Result<void> make_folders(const fs::path& folder) {
  if (const DWORD error = make_folder_and_parents(folder); error != ERROR_SUCCESS) {
    return fail(windows_error_text(error));
  }
  return {};
}

Result<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW found{};
  const FindHandle find(FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) {
    return fail(last_error_text());
  }
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") {
      continue;
    }
    const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool is_folder = !link && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.push_back({.name = fs::path(name),
                       .is_folder = is_folder,
                       .size = link || is_folder ? 0
                                                 : (std::uint64_t{found.nFileSizeHigh} << 32) |
                                                       found.nFileSizeLow});
  } while (FindNextFileW(find.get(), &found) != 0);
  if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
    return fail(windows_error_text(error));
  }
  return entries;
}

// std::filesystem::equivalent asks the C runtime's stat first, which is not sure to take a path
// past MAX_PATH; the file's identity comes from the system here.
bool same_file(const fs::path& a, const fs::path& b) noexcept {
  const auto identity = [](const fs::path& path) -> std::optional<BY_HANDLE_FILE_INFORMATION> {
    // No access asked for: only the metadata is read, whoever has the file open and however.
    const UniqueHandle file(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file.valid() || GetFileInformationByHandle(file.get(), &information) == 0) {
      return std::nullopt;
    }
    return information;
  };
  const auto first = identity(a);
  const auto second = identity(b);
  return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh &&
         first->nFileIndexLow == second->nFileIndexLow;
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
