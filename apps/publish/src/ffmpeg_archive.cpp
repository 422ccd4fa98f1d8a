/*
 * Packs one architecture's FFmpeg libraries into a ZIP archive in memory and checks that an
 * archive installs as listed. read_libraries turns the request's files into Library records,
 * build_archive deflates those into bytes, archive_file_names lists the file names an archive
 * yields, and check_unpacks extracts it to disk and compares the outcome with such a list. Names
 * go through windows_name_fault and folded both when files are read and when an archive is listed,
 * so a clash by case is refused on either path.
 */
#include "ffmpeg_archive.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <zip.h>

#include "inputs.hpp"
#include "install/unpack.hpp"
#include "install/zip_archive.hpp"
#include "installed_names.hpp"
#include "platform/whole_file.hpp"

namespace wickerloom::publish {

namespace fs = std::filesystem;
using zip::ArchivePtr;
using zip::SourcePtr;

namespace {

// The file clock may have another epoch and tick than the system clock, so the time goes through
// to_sys and is then cast to the system clock's own tick, which to_time_t requires.
Result<std::time_t> modification_time(const fs::path& file) {
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(file, error);
  if (error) {
    return fail("cannot read the time of " + shown_path(file) + ": " + os_error_text(error));
  }
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::file_clock::to_sys(time)));
}

}  // namespace

// Keeps the request's order, which becomes the entry order in build_archive. Libraries keyed for
// other architectures are skipped, so no match gives an empty list and not an error; the first
// faulty file ends the whole call.
Result<std::vector<Library>> read_libraries(const PublishRequest& request, std::string_view arch) {
  std::vector<Library> libraries;
  std::map<std::string, fs::path> seen;  // folded name -> file
  for (const KeyedFile& input : request.ffmpeg_libraries) {
    if (input.key != arch) {
      continue;
    }
    const std::string name = utf8_of(input.file.filename());
    if (const auto fault = windows_name_fault(name)) {
      return fail("the FFmpeg library " + shown_path(input.file) + " " + *fault);
    }
    // emplace leaves an existing entry alone and returns it, which gives the message both paths.
    // For example, x/AVUTIL.dll and y/avutil.dll both fold to avutil.dll, so the second is refused
    // before it is read.
    const auto [earlier, added] = seen.emplace(folded(name), input.file);
    if (!added) {
      return fail("the " + std::string(arch) + " FFmpeg libraries " + shown_path(earlier->second) +
                  " and " + shown_path(input.file) +
                  " would both be installed as one file; the later would replace the earlier");
    }
    auto contents = read_input(input.file, "the FFmpeg library");
    if (!contents) {
      return std::unexpected(std::move(contents.error()));
    }
    auto modified = modification_time(input.file);
    if (!modified) {
      return std::unexpected(std::move(modified.error()));
    }
    libraries.push_back({.name = name, .contents = *std::move(contents), .modified = *modified});
  }
  return libraries;
}

Result<Bytes> build_archive(const std::vector<Library>& libraries) {
  zip::ErrorText error;
  const SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, error.get()));
  if (!buffer) {
    return fail("cannot make a ZIP archive: " + error.text());
  }
  ArchivePtr archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, error.get()));
  if (!archive) {
    return fail("cannot make a ZIP archive: " + error.text());
  }
  // The archive took the buffer's one reference; closing the archive would drop it together with
  // the bytes just written, so take a second one to read them afterwards.
  zip_source_keep(buffer.get());

  for (const Library& library : libraries) {
    // The last argument, 0, leaves the bytes owned by the caller, and libzip does not copy them.
    // They are read in zip_close, so the libraries must stay unchanged until then.
    SourcePtr data(
        zip_source_buffer(archive.get(), library.contents.data(), library.contents.size(), 0));
    if (!data) {
      return fail("cannot add " + library.name + " to the archive: " + zip_strerror(archive.get()));
    }
    const zip_int64_t index =
        zip_file_add(archive.get(), library.name.c_str(), data.get(), ZIP_FL_ENC_UTF_8);
    // On failure libzip has not taken the source, so data must still own it here; release comes
    // only after this test. A name already in the archive fails too, as no overwrite flag is
    // given.
    if (index < 0) {
      return fail("cannot add " + library.name + " to the archive: " + zip_strerror(archive.get()));
    }
    static_cast<void>(data.release());  // the archive owns it now
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), entry, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_mtime(archive.get(), entry, library.modified, 0) != 0) {
      return fail("cannot add " + library.name + " to the archive: " + zip_strerror(archive.get()));
    }
  }
  // zip_close frees the archive only when it succeeds.
  if (zip_close(archive.get()) != 0) {
    return fail(std::string("cannot write the ZIP archive: ") + zip_strerror(archive.get()));
  }
  static_cast<void>(archive.release());

  zip_stat_t stat;
  zip_stat_init(&stat);
  // The size counts only if its valid bit is set, and the source must be opened before it can be
  // read. It holds the finished archive only now that zip_close has written it.
  if (zip_source_stat(buffer.get(), &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0U ||
      zip_source_open(buffer.get()) != 0) {
    return fail("cannot read the new ZIP archive back");
  }
  Bytes bytes(static_cast<std::size_t>(stat.size));
  const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), bytes.size());
  zip_source_close(buffer.get());
  // A failed read gives -1, so the sign is tested before the cast to unsigned. A short read is
  // refused too, since bytes would end in zeros.
  if (read < 0 || static_cast<std::uint64_t>(read) != bytes.size()) {
    return fail("cannot read the new ZIP archive back");
  }
  return bytes;
}

Result<std::vector<std::string>> archive_file_names(std::span<const std::uint8_t> data) {
  zip::ErrorText error;
  SourcePtr source(zip_source_buffer_create(data.data(), data.size(), 0, error.get()));
  if (!source) {
    return fail("not a ZIP archive: " + error.text());
  }
  const ArchivePtr archive(zip_open_from_source(source.get(), ZIP_RDONLY, error.get()));
  if (!archive) {
    return fail("not a ZIP archive: " + error.text());
  }
  static_cast<void>(source.release());  // owned by the archive from here on

  std::vector<std::string> names;
  std::map<std::string, std::string> seen;  // folded final name -> whole entry name
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t signed_index = 0; signed_index < count; ++signed_index) {
    const auto index = static_cast<zip_uint64_t>(signed_index);
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) {
      return fail(std::string("cannot read an entry name: ") + zip_strerror(archive.get()));
    }
    const std::string_view name(raw_name);
    if (zip::is_folder_entry(name)) {
      continue;
    }
    const std::string_view file = zip::entry_file_name(name);
    if (const auto fault = windows_name_fault(file)) {
      return fail("the entry \"" + shown(name) + "\" " + *fault);
    }
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) {
      return fail("cannot read the entry " + shown(name) + ": " + zip_strerror(archive.get()));
    }
    // What every launcher's unpacker reads, whatever else the one on this host can.
    if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0U ||
        (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
      return fail("the entry " + shown(name) + " is neither stored nor deflated");
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0U && stat.encryption_method != ZIP_EM_NONE) {
      return fail("the entry " + shown(name) + " is encrypted");
    }
    // Only the final name counts, not the folders before it: if two entries give A.dll and a.dll,
    // both fold to a.dll and the second is refused.
    const auto [earlier, added] = seen.emplace(folded(file), std::string(name));
    if (!added) {
      return fail("the entries \"" + shown(earlier->second) + "\" and \"" + shown(name) +
                  "\" both unpack to " + shown(file) + "; the later would replace the earlier");
    }
    names.emplace_back(file);
  }
  if (names.empty()) {
    return fail("it holds no files");
  }
  return names;
}

Result<void> check_unpacks(std::span<const std::uint8_t> archive,
                           const std::vector<std::string>& names,
                           const std::vector<Library>* libraries, const fs::path& work_folder) {
  const fs::path folder = work_folder / "unpacked";
  std::error_code error;
  fs::remove_all(folder, error);
  // create_directory also returns false when the folder still exists, so a removal that failed is
  // caught here and unpacking starts in an empty folder. work_folder itself must exist, as one
  // level is made.
  if (!fs::create_directory(folder, error)) {
    return fail("cannot make a folder to unpack into: " + os_error_text(error));
  }
  if (auto unpacked = extract_zip(archive, folder); !unpacked) {
    return fail_within("the launcher would refuse it: ", std::move(unpacked.error()));
  }
  std::set<std::string> found;
  // The constructor and increment both report through error, which ends the loop early and is
  // tested below, so a partial listing does not pass. Subfolders are not entered; one would count
  // as a name of its own.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    found.insert(utf8_of(entry->path().filename()));
  }
  if (error || found != std::set<std::string>(names.begin(), names.end())) {
    return fail("the launcher unpacks it to other files than it lists");
  }
  // A null pointer skips the byte comparison and leaves the names as the only test.
  if (libraries != nullptr) {
    for (const Library& library : *libraries) {
      const std::optional<std::string> unpacked =
          read_whole_file(folder / path_from_utf8(library.name));
      if (!unpacked || *unpacked != library.contents) {
        return fail("the launcher unpacks " + library.name + " to other contents");
      }
    }
  }
  return {};
}

}  // namespace wickerloom::publish
