#include "platform/whole_file.hpp"

#include <system_error>

namespace wickerloom {

Result<void> write_whole_file(const std::filesystem::path& file,
                              std::span<const std::uint8_t> bytes, platform::FileKind kind) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) {
    return fail(os_error_text(error));
  }
  return platform::replace_file(file, std::as_bytes(bytes), kind);
}

}  // namespace wickerloom
