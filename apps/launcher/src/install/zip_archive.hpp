#pragma once

// Owners of libzip's handles, and what the launcher makes of an entry's name; shared by the
// unpacker and by the release tool, which checks archives the way the launcher reads them.

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <zip.h>

namespace wickerloom::zip {

struct ArchiveDeleter {
  // Discarding never writes anything back; a writer calls zip_close itself and releases.
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDeleter>;

struct SourceDeleter {
  void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceDeleter>;

struct EntryDeleter {
  void operator()(zip_file_t* entry) const noexcept { zip_fclose(entry); }
};
using EntryPtr = std::unique_ptr<zip_file_t, EntryDeleter>;

// An error record for the calls that fill one in, released with it.
class ErrorText {
 public:
  ErrorText() { zip_error_init(&error_); }
  ~ErrorText() { zip_error_fini(&error_); }
  ErrorText(const ErrorText&) = delete;
  ErrorText& operator=(const ErrorText&) = delete;

  zip_error_t* get() { return &error_; }
  std::string text() { return zip_error_strerror(&error_); }

 private:
  zip_error_t error_{};
};

inline bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// A folder entry: the launcher makes nothing of it.
inline bool is_folder_entry(std::string_view name) {
  return !name.empty() && is_separator(name.back());
}

// The file an entry becomes: the part of its name after the last slash or backslash.
inline std::string_view entry_file_name(std::string_view name) {
  const auto last = std::find_if(name.rbegin(), name.rend(), is_separator);
  return name.substr(static_cast<std::size_t>(std::distance(last, name.rend())));
}

}  // namespace wickerloom::zip
