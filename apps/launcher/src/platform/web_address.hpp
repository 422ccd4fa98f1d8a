#pragma once

#include <string_view>

namespace wickerloom::platform {

// Whether `url` is an http or https address (scheme in any letter case) and nothing else. The
// desktop's opener runs programs and opens files as readily as it opens web pages, and the one
// address the launcher opens is a web page, so nothing else is handed to it.
bool is_web_address(std::string_view url);

}  // namespace wickerloom::platform
