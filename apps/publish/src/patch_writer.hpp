#pragma once

// Client patches: the new client executable compressed with the earlier one as zstd's reference,
// so a launcher that has the earlier client downloads only what changed.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "support.hpp"

namespace wickerloom::publish {

// The patch that makes `executable` from `earlier`, proven by the launcher's own patch reader to
// give back the executable.
Result<Bytes> client_patch(std::string_view what, const std::string& earlier,
                           const std::string& executable);

}  // namespace wickerloom::publish
