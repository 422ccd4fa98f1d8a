#pragma once

// FFmpeg archives: the libraries of one architecture packed as the ZIP archive the launcher
// unpacks, and the checks that the launcher installs an archive, built or given, as listed.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "publish.hpp"
#include "support.hpp"

namespace wickerloom::publish {

struct Library {
  std::string name = {};  // UTF-8, the file's own name
  std::string contents = {};
  std::time_t modified = 0;
};

// The libraries of one architecture, read and named; nothing is packed yet.
Result<std::vector<Library>> read_libraries(const PublishRequest& request, std::string_view arch);

// The libraries as one deflated archive, each entry named by the file's own name and dated
// with its time, in the order given.
Result<Bytes> build_archive(const std::vector<Library>& libraries);

// The names the launcher gives the archive's files, in archive order, refused where the
// launcher or Windows would not install each under its listed name.
Result<std::vector<std::string>> archive_file_names(std::span<const std::uint8_t> data);

// Unpacks the archive with the launcher's own code into an empty folder inside `work_folder` and
// checks that exactly the listed files came out (with the given contents, where known).
Result<void> check_unpacks(std::span<const std::uint8_t> archive,
                           const std::vector<std::string>& names,
                           const std::vector<Library>* libraries,
                           const std::filesystem::path& work_folder);

}  // namespace wickerloom::publish
