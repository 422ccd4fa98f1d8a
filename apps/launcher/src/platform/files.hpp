#pragma once

// The launcher's view of files on disk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

#include "common/error.hpp"

namespace wickerloom::platform {

// Replaces the file's contents with `bytes` as one step: the bytes go to a new file in the same
// folder, reach the disk, and only then take the old file's name. A failure leaves the old file
// as it was. The new file has the default permissions of a new file in that folder, not the old
// file's. Errors carry the system's text ("... (os error N)").
enum class FileKind { Regular, Executable };
Result<void> replace_file(const std::filesystem::path& file, std::span<const std::byte> bytes,
                          FileKind kind = FileKind::Regular);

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
