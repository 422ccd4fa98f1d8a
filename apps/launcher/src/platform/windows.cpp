// The platform interface on the Win32 API: the product. Paths stay wide (std::filesystem::path
// holds wchar_t here) all the way to the API; only texts for people are turned into UTF-8.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

// clang-format off
// windows.h first: the other Windows headers rely on what it declares.
#include <windows.h>
#include <dwmapi.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include "platform/platform.hpp"
#include "platform/web_address.hpp"

namespace wickerloom::platform {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Texts

// UTF-16 from the API to the UTF-8 the rest of the launcher speaks. Unpaired surrogates become
// U+FFFD rather than failing the whole text.
std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
    return {};
  }
  const int wide_length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return {};
  }
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_length, result.data(), size, nullptr, nullptr);
  return result;
}

// Frees memory the system allocated with LocalAlloc on our behalf (FormatMessageW's buffer).
struct LocalFreeDeleter {
  void operator()(wchar_t* memory) const noexcept { LocalFree(memory); }
};

// The system's own description of a Win32 error code in the form users of the launcher see it:
// "Access is denied. (os error 5)". Formatted here rather than through std::system_category,
// whose text is in the ANSI code page with MSVC and is not the system's text with every MinGW.
std::string windows_error_text(DWORD code) {
  wchar_t* raw = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the "buffer" argument is really the address of a pointer.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> buffer(raw);

  std::string description;
  if (length > 0 && buffer != nullptr) {
    std::wstring_view text(buffer.get(), length);
    // System texts end in a line break (and sometimes spaces); the message is one line.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'\t')) {
      text.remove_suffix(1);
    }
    description = utf8_from_wide(text);
  }
  if (description.empty()) {
    description = "Unknown error";
  }
  return description + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() {
  return windows_error_text(GetLastError());
}

bool hresult_failed(HRESULT result) noexcept {
  return result < 0;
}

// Most failing HRESULTs of the shell wrap a Win32 error (facility 7); show that code, as every
// other error of the launcher does. Anything else is shown as the HRESULT's own number.
std::string hresult_text(HRESULT result) {
  const auto bits = static_cast<std::uint32_t>(result);
  if ((bits & 0xFFFF0000U) == 0x80070000U) {
    return windows_error_text(bits & 0xFFFFU);
  }
  return windows_error_text(bits);
}

Result<std::wstring> wide_from_utf8(std::string_view text) {
  if (text.empty()) {
    return std::wstring();
  }
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(windows_error_text(ERROR_INVALID_PARAMETER));
  }
  const int narrow_length = static_cast<int>(text.size());
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), narrow_length, nullptr, 0);
  if (size <= 0) {
    return fail(last_error_text());
  }
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), narrow_length, result.data(),
                          size) != size) {
    return fail(last_error_text());
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Owners of system resources

// A kernel handle that is closed when it goes out of scope. Both "no handle" values of the API
// (null, and INVALID_HANDLE_VALUE from CreateFileW) count as empty.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      static_cast<void>(close());
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { static_cast<void>(close()); }

  [[nodiscard]] HANDLE get() const noexcept { return handle_; }
  [[nodiscard]] bool valid() const noexcept {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }

  // Closes the handle; false (with GetLastError set) if the system refused.
  bool close() noexcept {
    if (!valid()) {
      handle_ = nullptr;
      return true;
    }
    return CloseHandle(std::exchange(handle_, nullptr)) != 0;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Memory the shell hands out with CoTaskMemAlloc; it must be freed even when the call failed.
struct CoTaskMemDeleter {
  void operator()(wchar_t* memory) const noexcept { CoTaskMemFree(memory); }
};

// COM on this thread for the duration of a call that may need it. Initialising twice is fine as
// long as each success is balanced; a thread already in another apartment model keeps it.
class ComScope {
 public:
  ComScope() noexcept
      : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (!hresult_failed(result_)) {
      CoUninitialize();
    }
  }

 private:
  HRESULT result_;
};

// ---------------------------------------------------------------------------------------------
// Helpers

Result<fs::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  const std::unique_ptr<wchar_t, CoTaskMemDeleter> folder(raw);
  if (hresult_failed(result) || folder == nullptr) {
    return fail(hresult_text(result));
  }
  return fs::path(folder.get());
}

// ShellExecuteW reports failure as a small number that is only sometimes a Win32 error code;
// these are the ones that mean something else.
DWORD shell_execute_error(INT_PTR code) {
  switch (code) {
    case 0:
      return ERROR_OUTOFMEMORY;
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
      return ERROR_DLL_NOT_FOUND;
    default:
      return static_cast<DWORD>(code);
  }
}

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
  // WriteFile counts in DWORDs; hand it the bytes in pieces it can count.
  constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
    DWORD written = 0;
    if (WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) == 0) {
      return GetLastError();
    }
    if (written == 0) {
      return ERROR_WRITE_FAULT;
    }
    bytes = bytes.subspan(written);
  }
  if (FlushFileBuffers(file.get()) == 0) {
    return GetLastError();
  }
  if (!file.close()) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

}  // namespace

Result<fs::path> local_app_data_dir() {
  return known_folder(FOLDERID_LocalAppData);
}

Result<fs::path> roaming_app_data_dir() {
  return known_folder(FOLDERID_RoamingAppData);
}

Result<fs::path> current_executable_path() {
  // GetModuleFileNameW truncates silently when the buffer is short, so grow it until the path
  // fits with room to spare. Paths are at most 32767 characters long.
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return fail(last_error_text());
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(std::move(buffer));
    }
    if (buffer.size() > 32768) {
      return fail(windows_error_text(ERROR_INSUFFICIENT_BUFFER));
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<void> start_process(const fs::path& executable, const fs::path& working_dir) {
  // CreateProcessW wants a full path for the working folder, and a relative program name is
  // resolved against our own current folder; making both absolute says so plainly.
  std::error_code path_error;
  const fs::path program = fs::absolute(executable, path_error);
  if (path_error) {
    return fail(os_error_text(path_error));
  }
  const fs::path folder = fs::absolute(working_dir, path_error);
  if (path_error) {
    return fail(os_error_text(path_error));
  }

  // The command line holds the program alone. Its first word follows simpler rules than the
  // arguments after it: everything up to the next quote, backslashes included. A file name can
  // never contain a quote, so quoting it whole is exact, spaces and all.
  std::wstring command_line = L"\"" + program.native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  // Naming the program separately as well keeps CreateProcessW from guessing where an unquoted
  // path with spaces ends.
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     folder.c_str(), &startup, &started) == 0) {
    return fail(last_error_text());
  }
  // We do not wait for it; its handles are only closed, which leaves it running.
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  return {};
}

Result<void> open_url(std::string_view url) {
  if (!is_web_address(url)) {
    return fail("Not a web address: " + std::string(url.substr(0, url.find('\0'))));
  }
  const Result<std::wstring> wide = wide_from_utf8(url);
  if (!wide) {
    return std::unexpected(wide.error());
  }
  // Some protocol handlers are shell extensions that need COM on the calling thread.
  const ComScope com;
  SetLastError(ERROR_SUCCESS);
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Not a real instance handle: a number, where anything above 32 means success.
  const auto code = reinterpret_cast<INT_PTR>(result);
  if (code <= 32) {
    const DWORD error = GetLastError();
    return fail(windows_error_text(error != ERROR_SUCCESS ? error : shell_execute_error(code)));
  }
  return {};
}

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
    // MOVEFILE_WRITE_THROUGH: return only once the new name is on disk too.
    if (error == ERROR_SUCCESS &&
        MoveFileExW(temporary.c_str(), file.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
      error = GetLastError();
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

void request_dark_title_bar(void* native_window) noexcept {
  if (native_window == nullptr) {
    return;
  }
  // DWMWA_USE_IMMERSIVE_DARK_MODE is 20 from Windows 10 20H1 on; older SDKs do not name it, and
  // older systems refuse it, in which case the title bar simply stays light.
  constexpr DWORD kUseImmersiveDarkMode = 20;
  const BOOL enabled = TRUE;
  static_cast<void>(DwmSetWindowAttribute(static_cast<HWND>(native_window), kUseImmersiveDarkMode,
                                          &enabled, sizeof(enabled)));
}

void* reserve_address_space(std::size_t bytes) noexcept {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

bool commit_pages(void* reservation, std::size_t offset, std::size_t bytes) noexcept {
  return ::VirtualAlloc(static_cast<std::byte*>(reservation) + offset, bytes, MEM_COMMIT,
                        PAGE_READWRITE) != nullptr;
}

void release_address_space(void* reservation, std::size_t /*bytes*/) noexcept {
  ::VirtualFree(reservation, 0, MEM_RELEASE);
}

std::size_t page_size() noexcept {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  // Reservations are made in units of the allocation granularity, commits in pages.
  return static_cast<std::size_t>(info.dwPageSize);
}

void advise_large_pages(void* /*data*/, std::size_t /*bytes*/) noexcept {
  // Large pages need a privilege ordinary users lack; the heap manages its own pages here.
}

Result<OutputFile> OutputFile::create(const fs::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(last_error_text());
  }
  return OutputFile(reinterpret_cast<std::intptr_t>(file));
}

void OutputFile::release() noexcept {
  if (handle_ != kNoHandle) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNoHandle;
  }
}

Result<void> OutputFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD piece =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), piece, &written, nullptr)) {
      return fail(last_error_text());
    }
    bytes = bytes.subspan(written);
  }
  return {};
}

Result<void> OutputFile::close() {
  const auto handle = reinterpret_cast<HANDLE>(std::exchange(handle_, kNoHandle));
  if (handle != reinterpret_cast<HANDLE>(std::intptr_t{-1}) && !::CloseHandle(handle)) {
    return fail(last_error_text());
  }
  return {};
}

void sleep_for(std::chrono::milliseconds duration) noexcept {
  // Sleep takes a DWORD of milliseconds, and INFINITE (all bits set) means forever.
  const auto count = std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, INFINITE - 1);
  Sleep(static_cast<DWORD>(count));
}

void exit_process(int status) noexcept {
  // ExitProcess does not flush the C runtime's buffers; do it first so nothing written to the
  // standard streams is lost.
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(status));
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

StartMenuKind start_menu_kind() noexcept {
  return StartMenuKind::ShellLink;
}

}  // namespace wickerloom::platform
