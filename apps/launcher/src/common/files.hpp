#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace wickerloom {

// The whole file as bytes, or nothing when it cannot be read (missing, a folder, a read error).
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace wickerloom
