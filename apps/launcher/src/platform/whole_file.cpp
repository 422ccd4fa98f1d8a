#include "platform/whole_file.hpp"

#include <array>
#include <cstdint>
#include <fstream>

namespace wickerloom {

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  // istream::read turns a failing read (a folder in place of the file, say) into badbit, where
  // reading through the stream buffer directly would throw.
  std::string text;
  std::array<char, 4096> chunk{};
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    return std::nullopt;
  }
  return text;
}

std::optional<platform::ResidentBuffer> read_whole_file_resident(
    const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The size as the system's own call gives it: the C runtime's, behind std::filesystem on
  // Windows, is not sure to take a path past MAX_PATH.
  const auto metadata = platform::file_metadata(file);
  if (!in || !metadata || metadata->size > SIZE_MAX) {
    return std::nullopt;
  }
  const auto size = metadata->size;
  auto buffer = platform::ResidentBuffer::allocate(static_cast<std::size_t>(size));
  if (!buffer) {
    return std::nullopt;
  }
  auto* data = reinterpret_cast<char*>(buffer->data());
  if (!in.read(data, static_cast<std::streamsize>(size)) ||
      in.peek() != std::ifstream::traits_type::eof()) {
    return std::nullopt;
  }
  return buffer;
}

Result<void> write_whole_file(const std::filesystem::path& file,
                              std::span<const std::uint8_t> bytes, platform::FileKind kind,
                              const platform::FileWaitReport& on_wait) {
  if (auto made = platform::make_folders(file.parent_path()); !made) {
    return made;
  }
  return platform::replace_file(file, std::as_bytes(bytes), kind, on_wait);
}

}  // namespace wickerloom
