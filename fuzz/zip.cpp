// The archive unpacker, into a fresh folder three levels down a scratch folder. Whatever the
// archive holds and however unpacking ends, nothing may appear outside the target folder, and the
// target holds only plain files named after the last part of some entry's name. When unpacking
// succeeds, each file holds what libzip reads for the last entry of that name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <zip.h>

#include "install/unpack.hpp"
#include "install/zip_archive.hpp"
#include "property.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using wickerloom::fuzz::require;

// Entries that inflate past this are left alone: they cost time, not coverage.
constexpr std::size_t kMaxContent = std::size_t{8} << 20;

struct Archive {
  std::set<std::string> names;                 // last part of every entry's name
  std::map<std::string, std::string> content;  // of each file entry, the last of a name winning
  bool readable = true;                        // every entry opened and read to its end
};

std::string last_part(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The archive as libzip reads it directly; nothing when it is too large to be worth unpacking.
std::optional<Archive> read_reference(std::span<const std::uint8_t> data) {
  Archive archive;
  if (data.empty()) {
    return archive;
  }
  wickerloom::zip::ErrorText error;
  wickerloom::zip::SourcePtr source(
      zip_source_buffer_create(data.data(), data.size(), 0, error.get()));
  wickerloom::zip::ArchivePtr zip(
      source ? zip_open_from_source(source.get(), ZIP_RDONLY, error.get()) : nullptr);
  if (!zip) {
    return archive;
  }
  static_cast<void>(source.release());
  std::size_t total = 0;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const auto entry_index = static_cast<zip_uint64_t>(index);
    const char* name = zip_get_name(zip.get(), entry_index, ZIP_FL_ENC_GUESS);
    if (name == nullptr) {
      archive.readable = false;
      continue;
    }
    const std::string file = last_part(name);
    archive.names.insert(file);
    if (file.empty()) {
      continue;  // a folder, or a name the unpacker refuses
    }
    const wickerloom::zip::EntryPtr entry(zip_fopen_index(zip.get(), entry_index, 0));
    if (!entry) {
      archive.readable = false;
      continue;
    }
    std::string content;
    char chunk[4096];
    zip_int64_t read = 0;
    while ((read = zip_fread(entry.get(), chunk, sizeof chunk)) > 0) {
      content.append(chunk, static_cast<std::size_t>(read));
      total += static_cast<std::size_t>(read);
      if (total > kMaxContent) {
        return std::nullopt;
      }
    }
    archive.readable = archive.readable && read == 0;
    archive.content[file] = std::move(content);
  }
  return archive;
}

std::string file_content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wickerloom::fuzz::ScratchFolder scratch("wickerloom-fuzz-zip-");
  const std::span<const std::uint8_t> input(data, size);
  const std::optional<Archive> archive = read_reference(input);
  if (!archive) {
    return 0;
  }

  const fs::path target = scratch.path() / "outer" / "inner" / "target";
  fs::create_directories(target);
  const bool unpacked = wickerloom::extract_zip(input, target).has_value();

  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(scratch.path(), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    const fs::file_status status = it->symlink_status(error);
    if (path == target || path == target.parent_path() ||
        path == target.parent_path().parent_path()) {
      require(fs::is_directory(status), "the folders above the target stay folders");
      continue;
    }
    require(path.parent_path() == target, "nothing appears outside the target folder");
    require(fs::is_regular_file(status), "the target holds only plain files");
    const std::string name = path.filename().string();
    require(archive->names.contains(name), "each file is named after an entry");
    if (unpacked) {
      require(archive->content.contains(name) && file_content(path) == archive->content.at(name),
              "each file holds its entry's content");
    }
  }
  require(!error, "the scratch folder can be listed");
  if (unpacked) {
    require(archive->readable, "unpacks only archives whose entries all read to the end");
    for (const auto& [name, content] : archive->content) {
      require(fs::is_regular_file(fs::symlink_status(target / name, error)),
              "every file entry is unpacked");
    }
  }
  fs::remove_all(target, error);
  return 0;
}
