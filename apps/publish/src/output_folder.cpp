/*
 * Guards what a run leaves in the output folder with objects whose destructors undo unfinished
 * work: the folders made, a private work folder, and files under temporary names. A run prepares
 * the folder, creates the work folder inside it, then stages its files and commits them; keep()
 * afterwards lets the new folders stay. A separate check refuses a payload that differs from the
 * file already published under its name.
 */
#include "output_folder.hpp"

#include <optional>
#include <system_error>

#include "install/unpack.hpp"
#include "platform/files.hpp"
#include "platform/whole_file.hpp"

namespace wickerloom::publish {

namespace fs = std::filesystem;

Result<OutputFolder> OutputFolder::prepare(const fs::path& folder) {
  OutputFolder prepared;
  std::error_code error;
  // Notes the missing levels before create_directories makes them, since afterwards old and new
  // look alike. For a/b/c with only a present, made_ becomes a/b/c, a/b. A root is its own parent,
  // so without the comparison the walk could go on forever.
  for (fs::path missing = folder; !missing.empty();) {
    const fs::file_status status = fs::status(missing, error);
    if (status.type() != fs::file_type::not_found) {
      break;
    }
    prepared.made_.push_back(missing);
    const fs::path parent = missing.parent_path();
    missing = parent == missing ? fs::path() : parent;
  }
  fs::create_directories(folder, error);
  if (error) {
    return fail("cannot create the output folder " + shown_path(folder) + ": " +
                os_error_text(error));
  }
  if (!fs::is_directory(folder, error)) {
    return fail("the output " + shown_path(folder) + " is not a folder");
  }
  return prepared;
}

OutputFolder::~OutputFolder() {
  std::error_code ignored;
  for (const fs::path& folder : made_) {  // deepest first; only empty ones go
    fs::remove(folder, ignored);
  }
}

Result<WorkFolder> WorkFolder::create(const fs::path& parent) {
  const fs::path path = parent / (".wickerloom-publish-" + random_token());
  std::error_code error;
  // A folder that is already there gives false with no error set. That counts as failure too,
  // because the destructor would later delete its contents.
  if (!fs::create_directory(path, error)) {
    return fail("cannot write into the output folder " + shown_path(parent) + ": " +
                (error ? os_error_text(error) : "a file of the work folder's name exists"));
  }
  return WorkFolder(path);
}

WorkFolder::~WorkFolder() {
  if (!path_.empty()) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
}

Staging::Staging(fs::path folder) : folder_(std::move(folder)), token_(random_token()) {}

Staging::~Staging() {
  std::error_code ignored;
  for (std::size_t i = moved_; i < files_.size(); ++i) {
    fs::remove(files_[i].temporary, ignored);
  }
}

Result<void> Staging::stage(const NewFile& file) {
  const fs::path temporary = folder_ / ("." + file.name + ".publish-" + token_);
  // Recorded before the write, so the destructor also removes a temporary that a failed write left
  // behind.
  files_.push_back(
      {.temporary = temporary, .final = folder_ / file.name, .size = file.bytes.size()});
  if (auto written = platform::replace_file(temporary, std::as_bytes(file.bytes)); !written) {
    return fail_within("cannot write " + shown_path(folder_ / file.name) + ": ",
                       std::move(written.error()));
  }
  return {};
}

Result<std::vector<WrittenFile>> Staging::commit() {
  std::vector<WrittenFile> written;
  // moved_ advances only after a successful rename. If the second of three fails it stays at 1:
  // the destructor removes the second and third temporaries, and the first file keeps its final
  // name.
  for (; moved_ < files_.size(); ++moved_) {
    const Staged& file = files_[moved_];
    std::error_code error;
    fs::rename(file.temporary, file.final, error);
    if (error) {
      return fail("cannot put " + shown_path(file.final) + " in place: " + os_error_text(error) +
                  "; the folder's latest.json is as it was");
    }
    written.push_back({.path = file.final, .size = file.size});
  }
  return written;
}

Result<void> check_unchanged(const fs::path& folder, const std::string& name,
                             const Bytes& payload) {
  const fs::path file = folder / path_from_utf8(name);
  std::error_code error;
  if (!fs::is_regular_file(file, error)) {
    return {};  // nothing there yet; something else in the way fails when it is written
  }
  const auto existing = read_whole_file(file);
  // Stays false when the old file cannot be read, so an unreadable file is refused like a
  // different one.
  bool same = false;
  if (existing) {
    const Bytes old(existing->begin(), existing->end());
    if (name.ends_with(".zst")) {
      // Compressed anew, the same program may come out as other bytes.
      const auto old_program = decompress_zstd(old);
      const auto new_program = decompress_zstd(payload);
      same = old_program && new_program && *old_program == *new_program;
    } else {
      same = old == payload;
    }
  }
  if (!same) {
    return fail(shown_path(file) +
                " was published before with other contents; publish a new version instead");
  }
  return {};
}

}  // namespace wickerloom::publish
