#pragma once

// The output folder: made when missing and taken away again on failure, a work folder of the
// run's own inside it, and the new files written under temporary names and moved into place
// together.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "publish.hpp"
#include "support.hpp"

namespace wickerloom::publish {

// Creates the folder and its missing parents, and takes away again what it made unless the run
// succeeds: a refused run leaves no empty folders behind.
class OutputFolder {
 public:
  static Result<OutputFolder> prepare(const std::filesystem::path& folder);
  OutputFolder(OutputFolder&& other) noexcept : made_(std::exchange(other.made_, {})) {}
  OutputFolder& operator=(OutputFolder&&) = delete;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder();

  void keep() { made_.clear(); }

 private:
  OutputFolder() = default;
  std::vector<std::filesystem::path> made_;
};

// A folder of this run's own inside the output folder, removed with its contents when done. Its
// creation is also the first write into the output folder, so a folder nobody may write to is
// refused before any time goes into compressing.
class WorkFolder {
 public:
  static Result<WorkFolder> create(const std::filesystem::path& parent);
  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

struct NewFile {
  std::string name = {};
  std::span<const std::uint8_t> bytes = {};
};

// Files written under temporary names, moved to their own names only once all of them are on
// the disk. Whatever has not been moved when this goes is removed.
class Staging {
 public:
  explicit Staging(std::filesystem::path folder);
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging();

  // replace_file puts the bytes on the disk before the name appears, which is what the
  // temporary needs; the final names are taken only in commit, all together.
  Result<void> stage(const NewFile& file);

  // In staging order, so latest.json, staged last, announces only files that are in place.
  Result<std::vector<WrittenFile>> commit();

 private:
  struct Staged {
    std::filesystem::path temporary = {};
    std::filesystem::path final = {};
    std::uint64_t size = 0;
  };
  std::filesystem::path folder_;
  std::string token_;
  std::vector<Staged> files_;
  std::size_t moved_ = 0;
};

// A payload's address names its version, so once published its contents must stay: caches and
// launchers halfway through a download hold the old bytes. Publishing a version again is fine
// when it brings the same contents.
Result<void> check_unchanged(const std::filesystem::path& folder, const std::string& name,
                             const Bytes& payload);

}  // namespace wickerloom::publish
