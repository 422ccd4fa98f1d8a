#include "shortcut/shell_link.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/path_text.hpp"
#include "platform/files.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kHeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046} as stored: the first three fields little-endian.
constexpr std::array<std::uint8_t, 16> kLinkClsid = {
    0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// LinkFlags.
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;

constexpr std::uint32_t kShowNormal = 1;

// LinkInfo: the header with the Unicode offsets (0x24 rather than 0x1C bytes), so that a path
// outside the system code page still reaches the shell intact.
constexpr std::uint32_t kLinkInfoHeaderSize = 0x24;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kVolumeIdHeaderSize = 0x10;
constexpr std::uint32_t kDriveFixed = 3;

class ByteWriter {
 public:
  void u8(std::uint8_t value) { bytes_.push_back(static_cast<std::byte>(value)); }
  void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value & 0xFFU));
    u8(static_cast<std::uint8_t>(value >> 8));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value & 0xFFFFU));
    u16(static_cast<std::uint16_t>(value >> 16));
  }
  void u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value & 0xFFFFFFFFU));
    u32(static_cast<std::uint32_t>(value >> 32));
  }
  // Text stored NUL-terminated, as LinkInfo keeps its paths.
  void ansi_z(std::string_view text) {
    for (const char c : text) {
      u8(static_cast<std::uint8_t>(c));
    }
    u8(0);
  }
  void utf16_z(std::u16string_view text) {
    for (const char16_t unit : text) {
      u16(unit);
    }
    u16(0);
  }
  // StringData: a count of UTF-16 code units, then the units, no terminator.
  void counted_utf16(std::u16string_view text) {
    u16(static_cast<std::uint16_t>(text.size()));
    for (const char16_t unit : text) {
      u16(unit);
    }
  }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] const std::vector<std::byte>& bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

// The ANSI copy of the local path is read in the system code page, which cannot be known here
// (and may not hold the character at all). '?' cannot occur in a Windows file name, so a reader
// that falls back on this copy fails to find the file instead of finding a different one; readers
// that know the Unicode copy use that.
std::string ansi_fallback(std::u16string_view text) {
  std::string out;
  for (const char16_t unit : text) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      continue;  // the second half of a pair already became one '?'
    }
    out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return out;
}

// LinkInfo with only a VolumeID and the local base path. The volume is described as a fixed
// drive with no label or serial number: the shell resolves a local link by its path, and a
// serial number would only make it distrust a link copied to another machine.
void write_link_info(ByteWriter& out, std::u16string_view local_path) {
  const std::string ansi_path = ansi_fallback(local_path);
  const std::uint32_t volume_id_offset = kLinkInfoHeaderSize;
  const std::uint32_t volume_id_size = kVolumeIdHeaderSize + 1;  // an empty label
  const std::uint32_t local_path_offset = volume_id_offset + volume_id_size;
  const auto suffix_offset = static_cast<std::uint32_t>(local_path_offset + ansi_path.size() + 1);
  const std::uint32_t local_path_unicode_offset = suffix_offset + 1;
  const auto suffix_unicode_offset =
      static_cast<std::uint32_t>(local_path_unicode_offset + 2 * (local_path.size() + 1));
  const std::uint32_t link_info_size = suffix_unicode_offset + 2;

  out.u32(link_info_size);
  out.u32(kLinkInfoHeaderSize);
  out.u32(kVolumeIdAndLocalBasePath);
  out.u32(volume_id_offset);
  out.u32(local_path_offset);
  out.u32(0);  // no CommonNetworkRelativeLink
  out.u32(suffix_offset);
  out.u32(local_path_unicode_offset);
  out.u32(suffix_unicode_offset);

  out.u32(volume_id_size);
  out.u32(kDriveFixed);
  out.u32(0);  // drive serial number
  out.u32(kVolumeIdHeaderSize);
  out.u8(0);  // the empty label

  out.ansi_z(ansi_path);
  out.ansi_z("");  // the common path suffix: the local path is the whole target
  out.utf16_z(local_path);
  out.utf16_z(u"");
}

}  // namespace

Result<void> write_shell_link(const fs::path& link_file, const fs::path& target) {
  Result<platform::FileMetadata> metadata = platform::file_metadata(target);
  if (!metadata) {
    return std::unexpected(std::move(metadata.error()));
  }

  // The link must locate the target whatever folder the shell starts it from, so it records the
  // absolute path; the working directory and icon keep the text handed in.
  std::error_code error;
  const fs::path absolute_target = fs::absolute(target, error);
  if (error) {
    return fail(os_error_text(error));
  }
  const std::u16string local_path = path_text_utf16(absolute_target);
  const std::u16string working_dir = path_text_utf16(target.parent_path());
  const std::u16string icon_location = path_text_utf16(target);
  // StringData counts are 16 bits; Windows paths never come near, other hosts' might. The working
  // directory is part of the icon location, so one check covers both.
  if (icon_location.size() > std::numeric_limits<std::uint16_t>::max()) {
    return fail("Path too long for a shell link: " + path_text_utf8(target));
  }

  // No LinkTargetIDList: a LinkInfo with the local base path is enough for the shell to resolve
  // a local target, and an ID list would have to imitate the shell's private item formats.
  std::uint32_t flags = kHasLinkInfo | kHasIconLocation | kIsUnicode;
  if (!working_dir.empty()) {
    flags |= kHasWorkingDir;
  }

  ByteWriter out;
  out.u32(kHeaderSize);
  for (const std::uint8_t byte : kLinkClsid) {
    out.u8(byte);
  }
  out.u32(flags);
  out.u32(metadata->attributes);
  out.u64(metadata->creation_time);
  out.u64(metadata->access_time);
  out.u64(metadata->write_time);
  out.u32(static_cast<std::uint32_t>(metadata->size & 0xFFFFFFFFU));  // the low 32 bits
  out.u32(0);                                                         // icon index
  out.u32(kShowNormal);
  out.u16(0);  // no hot key
  out.u16(0);  // reserved
  out.u32(0);
  out.u32(0);

  write_link_info(out, local_path);

  if (!working_dir.empty()) {
    out.counted_utf16(working_dir);
  }
  out.counted_utf16(icon_location);

  out.u32(0);  // the terminal block: no extra data

  return platform::replace_file(link_file, out.bytes());
}

}  // namespace wickerloom
