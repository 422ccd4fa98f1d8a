#pragma once

// A writer of Windows shell links (.lnk) in the published [MS-SHLLINK] binary format. Written by
// hand rather than through IShellLinkW so that one writer serves every host and its output can be
// checked byte by byte on the development machine.

#include <filesystem>

#include "common/error.hpp"

namespace wickerloom {

// Writes a link to `target`, which must exist: the header records the target's attributes, size
// and times. The link locates the target by its absolute local path, starts it in the target's
// parent folder (when the target has one) and shows the target's first icon. The whole file is
// written in one step, creating or replacing `link_file`; a failure leaves no new file behind.
Result<void> write_shell_link(const std::filesystem::path& link_file,
                              const std::filesystem::path& target);

}  // namespace wickerloom
