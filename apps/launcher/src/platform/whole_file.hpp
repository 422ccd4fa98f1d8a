#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/error.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"

namespace wickerloom {

// The whole file as bytes, or nothing when it cannot be read (missing, a folder, a read error).
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// The same into resident memory (see ResidentBuffer), for files of megabytes read to be worked
// on: a file that changes size while it is read counts as unreadable.
std::optional<platform::ResidentBuffer> read_whole_file_resident(const std::filesystem::path& file);

// Writes a whole file so that a failure or an interruption never leaves it half-written: missing
// folders are made, and the old file stays as it was until the new one is complete and on disk.
// Errors carry the system's text ("... (os error N)"); `on_wait` as in platform/files.hpp.
Result<void> write_whole_file(const std::filesystem::path& file,
                              std::span<const std::uint8_t> bytes,
                              platform::FileKind kind = platform::FileKind::Regular,
                              const platform::FileWaitReport& on_wait = {});

}  // namespace wickerloom
