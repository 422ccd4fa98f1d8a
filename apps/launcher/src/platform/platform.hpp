#pragma once

// Everything the launcher needs from the operating system, behind one small interface.
// windows.cpp implements it on the Win32 API, posix.cpp on POSIX and the XDG folder rules.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace wickerloom::platform {

// The per-user folder for application data that stays on this machine: FOLDERID_LocalAppData on
// Windows, $XDG_DATA_HOME (default ~/.local/share) elsewhere.
Result<std::filesystem::path> local_app_data_dir();

// The per-user folder for application data that roams with the user: FOLDERID_RoamingAppData on
// Windows, $XDG_CONFIG_HOME (default ~/.config) elsewhere.
Result<std::filesystem::path> roaming_app_data_dir();

// The full path of the running executable.
Result<std::filesystem::path> current_executable_path();

// Starts `executable` with no arguments in `working_dir` and does not wait for it. A relative
// `executable` is taken relative to the launcher's current folder, not to `working_dir`. The
// child inherits the environment. Errors carry the system's text ("... (os error N)").
Result<void> start_process(const std::filesystem::path& executable,
                           const std::filesystem::path& working_dir);

// Opens a web address with the user's default handler. Only http and https addresses are
// accepted: other schemes could name a local program for the handler to run. The address is
// handed over as one argument, never through a shell.
Result<void> open_url(std::string_view url);

// Replaces the file's contents with `bytes` as one step: the bytes go to a new file in the same
// folder, reach the disk, and only then take the old file's name. A failure leaves the old file
// as it was. The new file has the default permissions of a new file in that folder, not the old
// file's. Errors carry the system's text ("... (os error N)").
enum class FileKind { Regular, Executable };
Result<void> replace_file(const std::filesystem::path& file, std::span<const std::byte> bytes,
                          FileKind kind = FileKind::Regular);

// The program's arguments after its path, as UTF-8 where the system keeps them as UTF-16 (which
// argv, in the ANSI code page, would mangle); bytes as given elsewhere.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Asks the window manager for a dark title bar; a refusal is ignored. `native_window` is the
// platform's window handle (HWND on Windows); hosts without the notion do nothing.
void request_dark_title_bar(void* native_window) noexcept;

// Address space for one growing buffer: reserved whole up front, so the buffer never moves, and
// made usable (committed) piece by piece as it fills. Nothing is copied as it grows, and memory
// not yet committed costs nothing.
void* reserve_address_space(std::size_t bytes) noexcept;  // nullptr when refused
// Makes [offset, offset + bytes) of a reservation usable; both page-aligned. Where the system
// allows it the pages are made resident at once, which is much cheaper than faulting them in
// one by one while the buffer fills.
bool commit_pages(void* reservation, std::size_t offset, std::size_t bytes) noexcept;
void release_address_space(void* reservation, std::size_t bytes) noexcept;
std::size_t page_size() noexcept;

// Asks for large pages behind [data, data + bytes): a first write to each small page can cost
// microseconds, which for buffers of hundreds of megabytes outweighs the work done in them.
// Advice only; hosts without it do nothing.
void advise_large_pages(void* data, std::size_t bytes) noexcept;

// A file written from its start in pieces: created, or truncated when it exists. On hosts with
// symbolic links the last path component is never followed, so a link planted under the name
// cannot carry the write elsewhere. Errors carry the system's text ("... (os error N)").
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path);
  OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { release(); }

  Result<void> write(std::span<const std::uint8_t> bytes);
  // Closes the file, reporting what the system only reports then.
  Result<void> close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;  // neither a descriptor nor a valid HANDLE

  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  // Closes the file if it is open; the platform's own call.
  void release() noexcept;

  std::intptr_t handle_ = kNoHandle;  // a file descriptor, or a HANDLE
};

void sleep_for(std::chrono::milliseconds duration) noexcept;

[[noreturn]] void exit_process(int status) noexcept;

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

// How this host's desktop lists programs for the user to start: Start-menu shell links on
// Windows, freedesktop desktop entries elsewhere.
enum class StartMenuKind { ShellLink, DesktopEntry };
StartMenuKind start_menu_kind() noexcept;

}  // namespace wickerloom::platform
