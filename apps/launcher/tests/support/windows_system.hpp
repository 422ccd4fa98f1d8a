#pragma once

// What the Windows tests ask the system directly, to compare the launcher's answers with: known
// folders, environment variables, whether the system is Wine; and a window of the system's own to
// hand to the launcher's code. Windows builds only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// clang-format off
// windows.h first: the other Windows headers rely on what it declares.
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

namespace wickerloom::test {

// Wine's ntdll exports its version; Windows' does not. Used to say where Wine behaves otherwise,
// never to make a test pass there that would fail on Windows.
inline bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The folder as the shell knows it, or nothing when the shell does not.
inline std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  struct CoTaskMemDeleter {
    void operator()(wchar_t* memory) const noexcept { CoTaskMemFree(memory); }
  };
  wchar_t* raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  const std::unique_ptr<wchar_t, CoTaskMemDeleter> folder(raw);
  if (result < 0 || folder == nullptr) {
    return std::nullopt;
  }
  return std::filesystem::path(folder.get());
}

// A plain top-level window of a system class, never shown, destroyed with the test.
class TopLevelWindow {
 public:
  TopLevelWindow()
      : handle_(CreateWindowExW(0, L"STATIC", L"WickerLoom test window", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 200, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr)) {}
  TopLevelWindow(const TopLevelWindow&) = delete;
  TopLevelWindow& operator=(const TopLevelWindow&) = delete;
  ~TopLevelWindow() {
    if (handle_ != nullptr) {
      DestroyWindow(handle_);
    }
  }
  [[nodiscard]] HWND handle() const { return handle_; }

 private:
  HWND handle_;
};

inline std::optional<std::wstring> environment_variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    return std::nullopt;
  }
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

}  // namespace wickerloom::test
