#pragma once

// Reading the files a request names.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace wickerloom::publish {

// A whole input file; `what` names it in messages ("the windows-x64 client executable"). An
// empty one is refused: no executable, library or archive is empty, and a file cut short by a
// failed copy often is.
Result<std::string> read_input(const std::filesystem::path& file, std::string_view what);

}  // namespace wickerloom::publish
