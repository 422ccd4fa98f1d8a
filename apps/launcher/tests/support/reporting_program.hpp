#pragma once

// A program for tests that start programs, standing in for the client. Started, it tells how:
// into the file named by WICKERLOOM_TEST_REPORT it writes one UTF-8 line each for its working
// folder, its number of arguments, its own path, the inherited WICKERLOOM_TEST_MARK and then each
// argument. It writes the report under another name and moves it into place once complete, so a
// reader never sees half of one. On POSIX it is a shell script; on Windows a small executable
// built with the tests, copied where a test wants it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wickerloom::test {

// Puts the program into `folder` (which must exist) under the name `stem` plus this host's
// extension for programs, and returns its path.
std::filesystem::path install_reporting_program(const std::filesystem::path& folder,
                                                const std::filesystem::path& stem = "report");

struct ProgramReport {
  std::filesystem::path working_folder;
  int argument_count = -1;
  std::filesystem::path own_path;
  std::string mark;
  std::vector<std::string> arguments;
};

// Waits for a report to appear at `file` and reads it. The limit only turns a hang into a
// failure; a passing run never comes near it.
std::optional<ProgramReport> wait_for_report(const std::filesystem::path& file);

}  // namespace wickerloom::test
