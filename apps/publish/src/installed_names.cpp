/*
 * Judges a file name by Windows' rules and folds ASCII case so that names can serve as map keys.
 */
#include "installed_names.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace wickerloom::publish {

std::optional<std::string> windows_name_fault(std::string_view name) {
  if (name.empty() || name == "." || name == "..") {
    return "has no file name";
  }
  if (!is_valid_utf8(name)) {
    return "is not UTF-8";
  }
  for (const char c : name) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and pass
    // for control characters.
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return "holds a character Windows does not allow in file names";
    }
  }
  if (name.ends_with('.') || name.ends_with(' ')) {
    return "ends in a dot or a space, which Windows drops";
  }
  return std::nullopt;
}

std::string folded(std::string_view name) {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return key;
}

}  // namespace wickerloom::publish
