#pragma once

// The judgements on a request that need no file.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "publish.hpp"

namespace wickerloom::publish {

// A request that passes names every input exactly once, with known keys and plain versions.
Result<void> check_request(const PublishRequest& request);

// The base URL as payload addresses start with (no trailing slash), or why the launcher could not
// download from it.
Result<std::string> base_url_of(std::string_view url);

}  // namespace wickerloom::publish
