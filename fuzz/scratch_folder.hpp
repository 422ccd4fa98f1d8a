#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "property.hpp"

namespace wickerloom::fuzz {

// A fresh folder of this process's own under the system's temporary folder, removed again when
// the fuzzer exits normally; after a crash it stays for a look.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    require(::mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace wickerloom::fuzz
