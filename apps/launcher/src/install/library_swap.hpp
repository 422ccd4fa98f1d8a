#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "platform/files.hpp"

// Replacing a set of files so that the folder holds either the whole old set or the whole new
// one. The new files are written into a staging folder inside the install folder first (same
// file system, so every move is a rename). Each old file is renamed aside before its
// replacement takes its name: Windows lets a running program's file, or a library that a running
// client has loaded, be renamed, never overwritten. A journal in the staging folder names the set
// and its marker, so a start after the launcher was killed half way can put the old set back.
namespace wickerloom::library_swap {

// A fresh, empty staging folder inside `install_dir`, named for this process with a name of a few
// characters (platform/temporary_names.hpp), as are the old files set aside.
Result<std::filesystem::path> make_staging(const std::filesystem::path& install_dir);

// The marker (a file name in the install folder) that records which version a set came from.
struct Commit {
  std::string_view marker;
  std::optional<std::string_view> version;  // none: the marker is left as it is
};

// Moves every file of `staging` into `install_dir`, then writes the commit's version into its
// marker: the commit point, since a later start that finds that version recorded knows the swap
// was finished. On any failure, the marker's included, every file already moved is put back, so
// `install_dir` holds the old set again. The old files are deleted afterwards where the system
// allows it (a running program or a loaded library stays aside until a later start removes it);
// the staging folder is removed. Renames wait out a program that holds a file for a moment (see
// platform/files.hpp), telling `on_wait`.
Result<void> swap_in(const std::filesystem::path& staging, const std::filesystem::path& install_dir,
                     const Commit& commit, const platform::FileWaitReport& on_wait = {});

// What a launcher that was killed or crashed left behind in `install_dir`: staging folders of
// processes that are gone (an unfinished swap is undone first unless its marker shows it was
// finished), old files set aside, and half-written temporary files of the launcher's own
// whole-file writes. Only names of these patterns are touched, and nothing of a process that is
// still running. Failures are ignored: the next start tries again.
void clean_up(const std::filesystem::path& install_dir,
              const platform::FileWaitReport& on_wait = {});

}  // namespace wickerloom::library_swap
