#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <windows.h>

#include "common/path_text.hpp"
#include "platform/instance_guard.hpp"
#include "platform/windows_support.hpp"

namespace wickerloom::platform {
namespace {

// The mutex is never waited on: that it exists is the whole message. Windows removes it when the
// last handle closes, which the end of the process does too. Its handle is not inheritable, so a
// started client never keeps it alive.
class MutexGuard final : public InstanceGuard {
 public:
  explicit MutexGuard(UniqueHandle mutex) noexcept : mutex_(std::move(mutex)) {}

 private:
  UniqueHandle mutex_;
};

// "Local\" keeps it to this user's session. The folder goes into the name as a digest, because a
// path may be longer than a kernel object's name and holds backslashes, which the object namespace
// would take for folders. Windows file names ignore case, so the digest does too.
std::wstring mutex_name(const std::filesystem::path& install_dir) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(install_dir, ignored);
  if (absolute.empty()) {
    absolute = install_dir;
  }
  std::wstring text = absolute.lexically_normal().wstring();
  while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) {
    text.pop_back();
  }
  if (!text.empty()) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  }
  std::uint64_t digest = 14695981039346656037ULL;  // FNV-1a over the UTF-16 code units
  for (const wchar_t unit : text) {
    digest = (digest ^ static_cast<std::uint16_t>(unit)) * 1099511628211ULL;
  }
  wchar_t hex[17] = {};
  std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(digest));
  return std::wstring(L"Local\\WickerLoom.Launcher.") + hex;
}

struct WindowSearch {
  std::wstring title;
  DWORD own_process = 0;
  HWND found = nullptr;
};

BOOL CALLBACK consider_window(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<WindowSearch*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == search.own_process || IsWindowVisible(window) == 0) {
    return TRUE;
  }
  std::wstring text(search.title.size() + 2, L'\0');
  const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  if (length < 0 ||
      std::wstring_view(text.data(), static_cast<std::size_t>(length)) != search.title) {
    return TRUE;
  }
  search.found = window;
  return FALSE;
}

}  // namespace

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::take(
    const std::filesystem::path& install_dir) {
  std::wstring name;
  try {
    name = mutex_name(install_dir);
  } catch (const std::exception& error) {
    return fail(std::string("Cannot name the launcher's guard: ") + error.what());
  }
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  const DWORD error = GetLastError();
  if (!mutex.valid()) {
    // A mutex of that name made with rights that keep this process out is still someone's.
    if (error == ERROR_ACCESS_DENIED) {
      return std::unique_ptr<InstanceGuard>();
    }
    return fail("Cannot create the launcher's guard for " + path_text_utf8(install_dir) + ": " +
                windows_error_text(error));
  }
  if (error == ERROR_ALREADY_EXISTS) {
    return std::unique_ptr<InstanceGuard>();
  }
  return std::unique_ptr<InstanceGuard>(std::make_unique<MutexGuard>(std::move(mutex)));
}

bool bring_other_window_forward(std::string_view title) noexcept {
  try {
    Result<std::wstring> wide = wide_from_utf8(title);
    if (!wide) {
      return false;
    }
    WindowSearch search{.title = std::move(*wide), .own_process = GetCurrentProcessId()};
    EnumWindows(consider_window, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
      return false;
    }
    if (IsIconic(search.found) != 0) {
      ShowWindow(search.found, SW_RESTORE);
    }
    // The foreground belongs to the program the user started last, this one, and it may give it
    // to another program's window.
    SetForegroundWindow(search.found);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace wickerloom::platform
