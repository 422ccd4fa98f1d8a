#include <filesystem>
#include <memory>
#include <string>
#include <utility>

// clang-format off
// windows.h first: the other Windows headers rely on what it declares.
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

#include "platform/folders.hpp"
#include "platform/windows_support.hpp"

namespace wickerloom::platform {
namespace {

namespace fs = std::filesystem;

// Memory the shell hands out with CoTaskMemAlloc; it must be freed even when the call failed.
struct CoTaskMemDeleter {
  void operator()(wchar_t* memory) const noexcept { CoTaskMemFree(memory); }
};

Result<fs::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  const std::unique_ptr<wchar_t, CoTaskMemDeleter> folder(raw);
  if (hresult_failed(result) || folder == nullptr) {
    return fail(hresult_text(result));
  }
  return fs::path(folder.get());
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

}  // namespace wickerloom::platform
