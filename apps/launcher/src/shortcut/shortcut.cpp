#include "shortcut/shortcut.hpp"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/path_text.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "shortcut/shell_link.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;

// A desktop entry's string value: backslash and control characters escaped, and a leading space
// kept (readers strip unescaped leading white space).
std::string escape_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The program of an Exec line: always quoted, which the format allows for any argument and which
// spares deciding whether a path holds a reserved character. Inside the quotes '"', '`', '$' and
// '\' take a backslash, '%' is doubled so it is not read as a field code, and the result is then
// escaped once more as a string value.
std::string exec_program(std::string_view path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted.push_back('\\');
    } else if (c == '%') {
      quoted.push_back('%');
    }
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return escape_value(quoted);
}

}  // namespace

Result<void> write_desktop_entry(const fs::path& entry_file, const fs::path& target) {
  if (Result<platform::FileMetadata> metadata = platform::file_metadata(target); !metadata) {
    return std::unexpected(std::move(metadata.error()));
  }
  // A relative Exec would be looked up on PATH and a relative Icon taken for a theme icon name,
  // so both name the target absolutely; the working folder keeps the text handed in.
  std::error_code error;
  const fs::path absolute_target = fs::absolute(target, error);
  if (error) {
    return fail(os_error_text(error));
  }
  const std::string target_text = path_text_utf8(absolute_target);
  const std::string working_dir = path_text_utf8(target.parent_path());

  std::string entry = "[Desktop Entry]\nType=Application\nName=WickerLoom\n";
  entry += "Exec=" + exec_program(target_text) + "\n";
  if (!working_dir.empty()) {
    entry += "Path=" + escape_value(working_dir) + "\n";
  }
  entry += "Icon=" + escape_value(target_text) + "\n";
  entry += "Terminal=false\n";
  return platform::replace_file(entry_file, std::as_bytes(std::span(entry)));
}

Result<fs::path> start_menu_entry() {
  const bool shell_link = platform::start_menu_kind() == platform::StartMenuKind::ShellLink;
  Result<fs::path> base =
      shell_link ? platform::roaming_app_data_dir() : platform::local_app_data_dir();
  if (!base) {
    return fail("Failed to get AppData directory", std::move(base.error()));
  }
  const fs::path folder = shell_link ? *base / "Microsoft" / "Windows" / "Start Menu" / "Programs"
                                     : *base / "applications";
  return folder / (shell_link ? "WickerLoom.lnk" : "WickerLoom.desktop");
}

Result<void> create_shortcut(const fs::path& target) {
  const bool shell_link = platform::start_menu_kind() == platform::StartMenuKind::ShellLink;
  const Result<fs::path> entry = start_menu_entry();
  if (!entry) {
    return std::unexpected(entry.error());
  }
  std::error_code error;
  fs::create_directories(entry->parent_path(), error);
  if (error) {
    return fail(os_error_text(error));
  }

  // Removed before the new entry is known to be writable: an entry for a target that is gone
  // would only start nothing. Failures here surface when the new entry is written.
  if (static_cast<void>(fs::symlink_status(*entry, error)); !error) {
    fs::remove(*entry, error);
  }

  return shell_link ? write_shell_link(*entry, target) : write_desktop_entry(*entry, target);
}

}  // namespace wickerloom
