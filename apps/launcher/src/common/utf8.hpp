#pragma once

#include <string>
#include <string_view>

namespace wickerloom {

bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed sequence (each maximal subpart of one) replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The text without leading and trailing Unicode white space (spaces, tabs, line breaks, no-break
// and other Unicode spaces).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace wickerloom
