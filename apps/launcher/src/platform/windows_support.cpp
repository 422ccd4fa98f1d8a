#include "platform/windows_support.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

namespace wickerloom::platform {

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

// Formatted here rather than through std::system_category, whose text is in the ANSI code page
// with MSVC and is not the system's text with every MinGW.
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

DWORD write_all(HANDLE file, std::span<const std::byte> bytes) noexcept {
  // WriteFile counts in DWORDs; hand it the bytes in pieces it can count.
  constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
    DWORD written = 0;
    if (WriteFile(file, bytes.data(), chunk, &written, nullptr) == 0) {
      return GetLastError();
    }
    if (written == 0) {
      return ERROR_WRITE_FAULT;
    }
    bytes = bytes.subspan(written);
  }
  return ERROR_SUCCESS;
}

}  // namespace wickerloom::platform
