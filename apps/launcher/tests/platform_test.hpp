#pragma once

// What the tests of the platform layer share, whichever host they are about: a fresh folder per
// test, the current folder changed for a scope, files as bytes and folders as sets of names.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace wickerloom::platform {

// A fresh, empty folder per test, removed afterwards. Its path is the one the system reports
// for it, even where the temporary folder is reached through a link.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = std::filesystem::canonical(temp_.path()); }

  test::TempDir temp_;
  std::filesystem::path root_;
};

// Changes the process's current folder and changes it back.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;
  ~ScopedCurrentFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }

 private:
  std::filesystem::path previous_;
};

// A path as UTF-8 text for a message: streaming a path itself goes through the ANSI code page on
// Windows, which fails on the characters it lacks.
inline std::string shown(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

inline std::vector<std::byte> bytes_of(std::string_view text) {
  std::vector<std::byte> bytes(text.size());
  std::transform(text.begin(), text.end(), bytes.begin(),
                 [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

inline std::vector<std::byte> read_bytes(const std::filesystem::path& file) {
  return bytes_of(test::read_file(file));
}

inline std::set<std::string> entries_of(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace(name.begin(), name.end());
  }
  return names;
}

}  // namespace wickerloom::platform
