#pragma once

// Processes, the launcher's own included.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace wickerloom::platform {

// Starts `executable` with no arguments in `working_dir` and does not wait for it. A relative
// `executable` is taken relative to the launcher's current folder, not to `working_dir`. The
// child inherits the environment. Errors carry the system's text ("... (os error N)").
Result<void> start_process(const std::filesystem::path& executable,
                           const std::filesystem::path& working_dir);

// Opens a web address with the user's default handler. Only http and https addresses are
// accepted: other schemes could name a local program for the handler to run. The address is
// handed over as one argument, never through a shell.
Result<void> open_url(std::string_view url);

void sleep_for(std::chrono::milliseconds duration) noexcept;

// This process's id, and whether a process of the given id is running now. A file named after a
// process that is gone was left behind by it; one that is running may still be writing it.
std::uint64_t current_process_id() noexcept;
bool process_is_running(std::uint64_t id) noexcept;

// Whether a process other than this one was started from the file `program`: Windows will not
// let such a file be removed, and removing it elsewhere would leave a program running from a
// file that is gone. False where the system does not say.
bool program_is_running(const std::filesystem::path& program) noexcept;

// Removes `folder` with everything in it once this process has ended, for a program that must
// remove the folder its own file lies in. Windows keeps a running program's file, so a hidden
// system command (cmd.exe, a try every second for a minute) removes the folder once this process
// has let go of it; the folder's path reaches it through its environment, never its command line.
// Hosts that let a running program's file go remove the folder at once.
Result<void> remove_folder_after_exit(const std::filesystem::path& folder);

[[noreturn]] void exit_process(int status) noexcept;

}  // namespace wickerloom::platform
