/*
 * Judges a URL by its scheme prefix and the absence of NUL characters; the host and path are not
 * parsed.
 */
#include "platform/web_address.hpp"

#include <cstddef>

namespace wickerloom::platform {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() <= lower_prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != lower_prefix[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_web_address(std::string_view url) {
  // open_url passes the address on as a NUL-terminated string, so anything after an embedded NUL
  // would be silently dropped.
  return (starts_with_ignoring_case(url, "http://") ||
          starts_with_ignoring_case(url, "https://")) &&
         url.find('\0') == std::string_view::npos;
}

}  // namespace wickerloom::platform
