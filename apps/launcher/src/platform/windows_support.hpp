#pragma once

// What the Win32 halves of the platform layer share; not part of the platform interface. Paths
// stay wide (std::filesystem::path holds wchar_t here) all the way to the API; only texts for
// people are turned into UTF-8.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// clang-format off
#include <windows.h>
#include <objbase.h>
// clang-format on

#include "common/error.hpp"

namespace wickerloom::platform {

// UTF-16 from the API to the UTF-8 the rest of the launcher speaks. Unpaired surrogates become
// U+FFFD rather than failing the whole text.
std::string utf8_from_wide(std::wstring_view text);

// UTF-8 from the launcher to the UTF-16 the API takes; text that is not UTF-8 is an error.
Result<std::wstring> wide_from_utf8(std::string_view text);

// The system's own description of a Win32 error code in the form users of the launcher see it:
// "Access is denied. (os error 5)".
std::string windows_error_text(DWORD code);

// windows_error_text of GetLastError().
std::string last_error_text();

inline bool hresult_failed(HRESULT result) noexcept {
  return result < 0;
}

// An HRESULT in the terms of windows_error_text.
std::string hresult_text(HRESULT result);

// COM on this thread for as long as the object lives. Initialising twice is fine as long as each
// success is balanced; a thread already in another apartment model keeps it.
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

// Frees memory the system allocated with LocalAlloc on our behalf.
struct LocalFreeDeleter {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};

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

// Writes all of `bytes` to `file`, however many calls that takes; returns ERROR_SUCCESS or the
// Win32 error.
DWORD write_all(HANDLE file, std::span<const std::byte> bytes) noexcept;

}  // namespace wickerloom::platform
