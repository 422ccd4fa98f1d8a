#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/files.hpp"

// A marker is a small text file beside what was installed, holding the version it came from. It
// is written only after what it describes is complete, so it never claims more than is there.
namespace wickerloom {

// The marker's version, or `fallback` when it is missing, unreadable or not UTF-8.
std::string read_marker(const std::filesystem::path& file, std::string_view fallback);

Result<void> write_marker(const std::filesystem::path& file, std::string_view version,
                          const platform::FileWaitReport& on_wait = {});

}  // namespace wickerloom
