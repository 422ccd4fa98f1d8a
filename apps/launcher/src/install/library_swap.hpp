#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

// Replacing a set of files so that the folder holds either the whole old set or the whole new
// one. The new files are unpacked into a staging folder inside the install folder first (same
// file system, so every move is a rename). Each old file is renamed aside before its
// replacement takes its name: Windows lets a library that a running client has loaded be
// renamed, never overwritten. A journal in the staging folder names the set, so a start after
// the launcher was killed half way can put the old set back.
namespace wickerloom::library_swap {

// A fresh, empty staging folder inside `install_dir`, named for this process.
Result<std::filesystem::path> make_staging(const std::filesystem::path& install_dir);

// Moves every file of `staging` into `install_dir`, then calls `record` to record `version` (the
// commit point: a later start that finds `version` recorded knows the swap was finished). On any
// failure, `record`'s included, every file already moved is put back, so `install_dir` holds the
// old set again. The old files are deleted afterwards where the system allows it (a loaded
// library stays aside until a later start removes it); the staging folder is removed.
Result<void> swap_in(const std::filesystem::path& staging, const std::filesystem::path& install_dir,
                     std::string_view version, const std::function<Result<void>()>& record);

// What a launcher that was killed or crashed left behind in `install_dir`: staging folders of
// processes that are gone (an unfinished swap is undone first unless `recorded_version` shows
// it was finished), old files set aside, and half-written temporary files of the launcher's own
// whole-file writes. Only names of these patterns are touched, and nothing of a process that is
// still running. Failures are ignored: the next start tries again.
void clean_up(const std::filesystem::path& install_dir, std::string_view recorded_version);

}  // namespace wickerloom::library_swap
