#pragma once

// The client payload: an executable, zstd-compressed for download.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "support.hpp"

namespace wickerloom::publish {

// The payload for one executable (a client, or a launcher build when `program` says so), proven
// by the launcher's own decoder to give back the executable.
Result<Bytes> client_payload(std::string_view platform, const std::string& executable,
                             std::string_view program = "client");

}  // namespace wickerloom::publish
