#pragma once

// Names of the files the launcher installs. The install folder is on Windows whatever host
// publishes, so names are judged as Windows would take them.

#include <optional>
#include <string>
#include <string_view>

namespace wickerloom::publish {

// What is wrong with `name` as the name of an installed file, as a phrase that follows the file
// in a message ("holds a character Windows does not allow in file names"); nothing when fine.
// The launcher itself refuses colons and device names (and the FFmpeg archive check confirms
// that); the rest Windows would refuse or silently change when the file is created, which would
// leave the library under another name than the manifest lists.
std::optional<std::string> windows_name_fault(std::string_view name);

// The name as Windows compares it: without regard to case, so A.dll and a.dll are one file there.
std::string folded(std::string_view name);

}  // namespace wickerloom::publish
