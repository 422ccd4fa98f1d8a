#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace wickerloom {

// "{base}/latest.json?nocache={UNIX seconds}": the query changes every second so no cache on the
// way can answer with an old manifest.
std::string manifest_url(std::string_view base_url, std::chrono::system_clock::time_point now);

}  // namespace wickerloom
