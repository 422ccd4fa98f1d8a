/*
 * Keeps each uninstall entry as one registry key under the current user's hive, with one value per
 * field. Writing and removing both start at key_path, which checks the name and builds the full
 * path; writing then opens the key and passes the fields through set_text and set_number, while
 * removing deletes the key. System failures travel back as error text in the Result.
 */
#include <utility>

#include "platform/installed_programs.hpp"
#include "platform/windows_support.hpp"

namespace wickerloom::platform {
namespace {

constexpr std::wstring_view kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Closes the registry key on whichever path leaves the scope. Call out() only while the object is
// empty: it closes nothing, so a second handle stored through it would lose the first.
class UniqueKey {
 public:
  UniqueKey() = default;
  UniqueKey(const UniqueKey&) = delete;
  UniqueKey& operator=(const UniqueKey&) = delete;
  ~UniqueKey() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
    }
  }
  HKEY* out() noexcept { return &key_; }
  [[nodiscard]] HKEY get() const noexcept { return key_; }

 private:
  HKEY key_ = nullptr;
};

Result<std::wstring> key_path(std::string_view key) {
  // An empty name would leave the path at the shared Uninstall key, and a backslash would reach
  // into a subkey, so "a\b" is refused.
  if (key.empty() || key.find('\\') != std::string_view::npos) {
    return fail("Not an uninstall entry's name: " + std::string(key));
  }
  auto wide = wide_from_utf8(key);
  if (!wide) {
    return std::unexpected(std::move(wide.error()));
  }
  return std::wstring(kUninstallKey) + *wide;
}

Result<void> set_text(HKEY key, const wchar_t* name, std::wstring_view value) {
  // The size is in bytes and includes the terminating null: "1.0" gives (3 + 1) * 2 = 8. The value
  // must therefore have a null just past its end, as the whole strings passed here do.
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  if (const LSTATUS status =
          RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()), bytes);
      status != ERROR_SUCCESS) {
    return fail(windows_error_text(static_cast<DWORD>(status)));
  }
  return {};
}

Result<void> set_text(HKEY key, const wchar_t* name, std::string_view utf8) {
  auto wide = wide_from_utf8(utf8);
  if (!wide) {
    return std::unexpected(std::move(wide.error()));
  }
  return set_text(key, name, std::wstring_view(*wide));
}

Result<void> set_number(HKEY key, const wchar_t* name, DWORD value) {
  if (const LSTATUS status = RegSetValueExW(key, name, 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&value), sizeof(value));
      status != ERROR_SUCCESS) {
    return fail(windows_error_text(static_cast<DWORD>(status)));
  }
  return {};
}

}  // namespace

bool has_installed_programs_list() noexcept {
  return true;
}

Result<void> write_uninstall_entry(std::string_view key, const UninstallEntry& entry) {
  const auto path = key_path(key);
  if (!path) {
    return std::unexpected(path.error());
  }
  UniqueKey opened;
  // An existing key is opened rather than emptied, so values not named below survive a rewrite.
  // Only the right to set values is asked for, as nothing is read back.
  if (const LSTATUS status =
          RegCreateKeyExW(HKEY_CURRENT_USER, path->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, opened.out(), nullptr);
      status != ERROR_SUCCESS) {
    return fail(windows_error_text(static_cast<DWORD>(status)));
  }
  const HKEY k = opened.get();
  // "path,0": the program's first icon.
  const std::wstring icon = entry.display_icon.native() + L",0";
  // The braced list is evaluated in full, in order, before the loop body runs: all ten values are
  // attempted even if an early one fails, and the first failure in the list is the one returned.
  for (auto written :
       {set_text(k, L"DisplayName", entry.display_name),
        set_text(k, L"DisplayVersion", entry.display_version),
        set_text(k, L"Publisher", entry.publisher),
        set_text(k, L"DisplayIcon", std::wstring_view(icon)),
        set_text(k, L"InstallLocation", std::wstring_view(entry.install_location.native())),
        set_number(k, L"EstimatedSize", entry.estimated_size_kib),
        set_text(k, L"UninstallString", entry.uninstall_command),
        set_text(k, L"QuietUninstallString", entry.quiet_uninstall_command),
        set_number(k, L"NoModify", 1), set_number(k, L"NoRepair", 1)}) {
    if (!written) {
      return written;
    }
  }
  return {};
}

Result<void> remove_uninstall_entry(std::string_view key) {
  const auto path = key_path(key);
  if (!path) {
    return std::unexpected(path.error());
  }
  // RegDeleteKeyW refuses a key that has subkeys; write_uninstall_entry creates none.
  const LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, path->c_str());
  // Another removal may delete it between this one's opening and deleting it.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && status != ERROR_KEY_DELETED) {
    return fail(windows_error_text(static_cast<DWORD>(status)));
  }
  return {};
}

}  // namespace wickerloom::platform
