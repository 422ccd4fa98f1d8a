#pragma once

// The launcher's view of files on disk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace wickerloom::platform {

// On Windows a file just written is often open in another program for a moment: a virus
// scanner or an indexer reading it, without letting anyone rename or delete it meanwhile. The
// system then refuses a rename or a removal (a sharing violation, "Access is denied", a lock
// violation) that succeeds once that program lets go, so the operations below try again for about
// five seconds in all, waiting 50 ms at first and twice as long each time, up to a second. Each
// wait is told to `FileWaitReport` in words for the log, the system's reason included. Other
// systems have no such holders: there each operation is tried once and never waits.
using FileWaitReport = std::function<void(const std::string& text)>;

// Replaces the file's contents with `bytes` as one step: the bytes go to a new file in the same
// folder, reach the disk, and only then take the old file's name. A failure leaves the old file
// as it was. The new file has the default permissions of a new file in that folder, not the old
// file's. Errors carry the system's text ("... (os error N)").
enum class FileKind { Regular, Executable };
Result<void> replace_file(const std::filesystem::path& file, std::span<const std::byte> bytes,
                          FileKind kind = FileKind::Regular, const FileWaitReport& on_wait = {});

// Gives the file or folder `from` the name `to`, in its place: a file already at `to` is
// replaced. Errors carry the system's text ("... (os error N)").
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                         const FileWaitReport& on_wait = {});

// Removes the file, or the folder with everything in it (symbolic links and junctions are
// removed, never followed). Nothing there is not an error. Errors carry the system's text
// ("... (os error N)"), on Windows after the name of the entry that stayed.
Result<void> remove_all(const std::filesystem::path& path, const FileWaitReport& on_wait = {});

// Removes the file if nothing keeps it now, trying once everywhere: for what a later start removes
// as well, such as a library set aside that a running client still has loaded (Windows refuses
// that with "Access is denied" for as long as the client runs, which no wait here would cure).
// Returns whether the file is gone.
bool remove_file_now(const std::filesystem::path& file) noexcept;

// Makes the folder and any missing folders above it; a folder already there is not an error.
// Errors carry the system's text ("... (os error N)").
Result<void> make_folders(const std::filesystem::path& folder);

// One entry of a folder. A symbolic link or junction is neither a folder nor sized: it is removed
// as a link, never followed.
struct FolderEntry {
  std::filesystem::path name;  // the entry's own name, not its path
  bool is_folder = false;
  std::uint64_t size = 0;  // a file's size in bytes; 0 for a folder or a link
};

// The entries of `folder`, "." and ".." left out, in no particular order. On Windows this asks the
// system directly: the C runtime's own folder reading (what std::filesystem uses there) keeps the
// path in a buffer of MAX_PATH characters and reads some other folder when it is longer. Errors
// carry the system's text ("... (os error N)").
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// Whether `a` and `b` name one file (one through a link, say). False when either cannot be
// reached.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

// A file written from its start in pieces: created, or truncated when it exists. On hosts with
// symbolic links the last path component is never followed, so a link planted under the name
// cannot carry the write elsewhere. Errors carry the system's text ("... (os error N)").
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path,
                                   FileKind kind = FileKind::Regular);
  OutputFile(OutputFile&&) noexcept = default;
  OutputFile& operator=(OutputFile&&) noexcept = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() = default;

  Result<void> write(std::span<const std::uint8_t> bytes);
  // Asks the system to start putting everything written so far on the disk, without waiting for
  // it: a large file then reaches the disk while the rest of it is still being made, and
  // `flush_to_disk` has only the tail left to wait for. Only a hint; hosts without it do nothing.
  void start_writeback() noexcept;
  // Returns once everything written has reached the disk.
  Result<void> flush_to_disk();
  // Closes the file, reporting what the system only reports then.
  Result<void> close();

 private:
  // The open file in the system's own wrapper of it, defined beside that system's calls so that
  // no system header reaches the launcher through this one. Freeing it is declared here and
  // defined there too, which lets moving and destroying be the defaults above.
  struct Handle;
  struct HandleDeleter {
    void operator()(Handle* handle) const noexcept;
  };
  using HandlePointer = std::unique_ptr<Handle, HandleDeleter>;

  explicit OutputFile(HandlePointer handle) noexcept : handle_(std::move(handle)) {}

  HandlePointer handle_;  // null only once moved from
};

// A file's metadata in the terms of the Windows file system, which shell links record.
struct FileMetadata {
  std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_* bits
  std::uint64_t size = 0;
  // FILETIME values: 100-nanosecond intervals since 1601-01-01 UTC.
  std::uint64_t creation_time = 0;
  std::uint64_t access_time = 0;
  std::uint64_t write_time = 0;
};

// The metadata of `file` (following a symbolic link). Where the system keeps no Windows
// attributes, a file is ARCHIVE (what Windows gives every newly written file), READONLY too when
// its owner may not write it, and a folder is DIRECTORY; where it keeps no creation time, the
// last write stands in for it. Errors carry the system's text ("... (os error N)").
Result<FileMetadata> file_metadata(const std::filesystem::path& file);

}  // namespace wickerloom::platform
