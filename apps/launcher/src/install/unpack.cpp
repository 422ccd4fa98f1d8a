#include "install/unpack.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>
#include <zstd.h>

#include "common/path_text.hpp"
#include "common/utf8.hpp"
#include "install/install_folder.hpp"
#include "install/zip_archive.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/temporary_names.hpp"

namespace wickerloom {

namespace {

constexpr std::string_view kZstdFailure = "Failed to decompress zstd data";

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
};
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxDeleter>;

// A frame header may declare any size it likes; believed blindly, twenty bytes of input could
// make the launcher zero gigabytes before a single block has been decoded. The first allocation
// therefore stays within a generous ratio of the input (executables compress a few times, not a
// hundred) and an absolute ceiling. Output beyond that still decodes; it just grows as it comes.
constexpr std::uint64_t kMaxUpFrontOutput = std::uint64_t{512} << 20;
constexpr std::uint64_t kUpFrontAllowance = std::uint64_t{16} << 20;
constexpr std::uint64_t kUpFrontRatio = 64;
constexpr std::size_t kMinOutputStep = std::size_t{1} << 20;

// The sum of the content sizes the frames declare, capped as above, or what was summed before a
// frame that leaves its size out or does not parse; only a hint for the first allocation, never
// trusted for the output itself.
std::uint64_t declared_content_size(std::span<const std::uint8_t> data) {
  const std::uint64_t limit =
      std::min(kMaxUpFrontOutput, kUpFrontAllowance + kUpFrontRatio * data.size());
  std::uint64_t total = 0;
  while (!data.empty()) {
    const unsigned long long content = ZSTD_getFrameContentSize(data.data(), data.size());
    const std::size_t frame = ZSTD_findFrameCompressedSize(data.data(), data.size());
    if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR ||
        ZSTD_isError(frame) != 0U) {
      return total;
    }
    if (content >= limit - total) {
      return limit;
    }
    total += content;
    data = data.subspan(frame);
  }
  return total;
}

// Every first touch of a fresh 4 KiB page is a fault, and on the virtual machines we measured a
// fault costs about as much as decoding the page: for a payload of hundreds of megabytes the
// output buffer, not the decoder, was the slowest part. Asking for huge pages turns 512 faults
// into one. Only a hint: where it is refused nothing changes but the speed.
void prefer_huge_pages(std::vector<std::uint8_t>& buffer) {
  platform::advise_large_pages(buffer.data(), buffer.capacity());
}

// Makes room for `size` bytes, growing the allocation geometrically so repeated growth stays
// linear overall, but never reserving past `limit`: near the ceiling, doubling would hold twice
// the ceiling while the old block is copied.
void grow_output(std::vector<std::uint8_t>& output, std::size_t size, std::size_t limit) {
  if (size > output.capacity()) {
    std::size_t wanted = std::max(size, output.capacity() * 2);
    if (wanted > limit / 2) {
      wanted = std::max(size, limit);  // one last block, rather than a near-full one copied again
    }
    output.reserve(wanted);
    prefer_huge_pages(output);
  }
  output.resize(size);
}

// A decoder for `data`, the client executable's payload: a buffer with no frame in it is a
// broken download, not an empty program, even though the decoder itself has nothing to complain
// about.
Result<DCtxPtr> open_decoder(std::span<const std::uint8_t> data) {
  if (data.empty()) {
    return fail(std::string(kZstdFailure), Error("The input holds no zstd frame"));
  }
  DCtxPtr context(ZSTD_createDCtx());
  if (!context) {
    return fail(std::string(kZstdFailure), Error("Could not allocate a zstd decoder"));
  }
  return context;
}

}  // namespace

Result<std::vector<std::uint8_t>> decompress_zstd(std::span<const std::uint8_t> data,
                                                  std::size_t max_output) {
  Result<DCtxPtr> opened = open_decoder(data);
  if (!opened) {
    return std::unexpected(std::move(opened.error()));
  }
  const DCtxPtr context = *std::move(opened);

  std::vector<std::uint8_t> output;
  // With room for a whole frame and the frame wholly in memory, zstd decodes straight into the
  // output instead of going through its window buffer, so a right-sized first allocation saves
  // a copy of the whole payload as well as the regrowth.
  const std::uint64_t declared = declared_content_size(data);
  // Room for one byte past the limit: output that reaches the limit exactly may still be
  // followed by input that makes none (a skippable or an empty frame), and the decoder needs room
  // to go on to it. Only a byte written there shows that the output is too large.
  const std::size_t room = max_output + (max_output < SIZE_MAX ? 1 : 0);
  grow_output(output,
              std::min(room, declared > 0 ? static_cast<std::size_t>(declared)
                                          : std::max(kMinOutputStep, ZSTD_DStreamOutSize())),
              room);

  ZSTD_inBuffer input{.src = data.data(), .size = data.size(), .pos = 0};
  std::size_t produced = 0;
  std::size_t last = 0;
  bool output_full = false;
  // Input left over, or a frame the decoder could not finish flushing for lack of room: in both
  // cases there is more to do. A call made after everything has been consumed and flushed would
  // only report the header size of a next frame, so the loop never makes one.
  while (input.pos < input.size || (last != 0 && output_full)) {
    if (produced > max_output) {
      break;
    }
    if (produced == output.size()) {
      grow_output(output, std::min(room, output.size() + std::max(output.size(), kMinOutputStep)),
                  room);
    }
    ZSTD_outBuffer out{.dst = output.data() + produced, .size = output.size() - produced, .pos = 0};
    last = ZSTD_decompressStream(context.get(), &out, &input);
    if (ZSTD_isError(last) != 0U) {
      return fail(std::string(kZstdFailure), Error(ZSTD_getErrorName(last)));
    }
    produced += out.pos;
    output_full = out.pos == out.size;
  }
  if (produced > max_output) {
    return fail(std::string(kZstdFailure) + ": larger than " + std::to_string(max_output) +
                " bytes once decoded");
  }
  // zstd returns 0 exactly when a frame has been decoded and flushed completely; anything else
  // at the end means the input stopped inside a frame, which the decoder does not call an error.
  if (last != 0) {
    return fail(std::string(kZstdFailure), Error("The zstd data ends inside a frame"));
  }
  output.resize(produced);
  // A header that promised far more than arrived leaves most of the allocation unused; the
  // executable is kept in memory until it is written, so give the excess back.
  if (output.capacity() / 2 > produced) {
    output.shrink_to_fit();
  }
  return output;
}

Result<void> decompress_zstd_to(std::span<const std::uint8_t> data, const DecodedSink& sink,
                                std::size_t max_output) {
  Result<DCtxPtr> opened = open_decoder(data);
  if (!opened) {
    return std::unexpected(std::move(opened.error()));
  }
  const DCtxPtr context = *std::move(opened);
  // Large enough that the sink's cost per call (a system call, a hand-over) vanishes, small
  // enough to stay in the caches while it is consumed.
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  const std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[kPiece]);
  if (!piece) {
    return fail(std::string(kZstdFailure), Error("Could not allocate a zstd decoder"));
  }

  ZSTD_inBuffer input{.src = data.data(), .size = data.size(), .pos = 0};
  // Output up to the limit, and one byte past it: as in the decoder that keeps its output, a
  // byte written there is the only proof that the output is too large.
  std::size_t allowance = max_output < SIZE_MAX ? max_output + 1 : max_output;
  std::size_t filled = 0;
  std::size_t last = 0;
  bool output_full = false;
  while (input.pos < input.size || (last != 0 && output_full)) {
    if (allowance == 0) {
      return fail(std::string(kZstdFailure) + ": larger than " + std::to_string(max_output) +
                  " bytes once decoded");
    }
    ZSTD_outBuffer out{
        .dst = piece.get() + filled, .size = std::min(kPiece - filled, allowance), .pos = 0};
    last = ZSTD_decompressStream(context.get(), &out, &input);
    if (ZSTD_isError(last) != 0U) {
      return fail(std::string(kZstdFailure), Error(ZSTD_getErrorName(last)));
    }
    filled += out.pos;
    allowance -= out.pos;
    output_full = out.pos == out.size;
    if (filled == kPiece && allowance > 0) {
      if (auto taken = sink(std::span(piece.get(), filled)); !taken) {
        return taken;
      }
      filled = 0;
    }
  }
  if (allowance == 0) {
    return fail(std::string(kZstdFailure) + ": larger than " + std::to_string(max_output) +
                " bytes once decoded");
  }
  if (last != 0) {
    return fail(std::string(kZstdFailure), Error("The zstd data ends inside a frame"));
  }
  if (filled > 0) {
    return sink(std::span(piece.get(), filled));
  }
  return {};
}

namespace {

using zip::ArchivePtr;
using zip::EntryPtr;
using zip::SourcePtr;

constexpr std::size_t kCopyChunk = std::size_t{256} << 10;

// Windows opens a device, not a file, for these names whatever extension follows and whatever
// spaces or dots trail the base ("nul.dll", "Com1 .txt"); the superscript digits count too.
bool is_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) {
    base.remove_suffix(1);
  }
  static constexpr std::array<std::string_view, 6> kPlain{"CON", "PRN",    "AUX",
                                                          "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view device : kPlain) {
    if (install_folder::same_file_name(base, device)) {
      return true;
    }
  }
  static constexpr std::array<std::string_view, 12> kDigits{
      "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  for (const std::string_view port : {std::string_view("COM"), std::string_view("LPT")}) {
    if (base.size() > port.size() &&
        install_folder::same_file_name(base.substr(0, port.size()), port)) {
      const std::string_view digit = base.substr(port.size());
      if (std::find(kDigits.begin(), kDigits.end(), digit) != kDigits.end()) {
        return true;
      }
    }
  }
  return false;
}

// A last component like "C:" is a drive on its own: no file name at all.
bool is_bare_drive(std::string_view component) {
  return component.size() == 2 && component[1] == ':' &&
         ((component[0] >= 'a' && component[0] <= 'z') ||
          (component[0] >= 'A' && component[0] <= 'Z'));
}

}  // namespace

Result<void> extract_zip(std::span<const std::uint8_t> data, const std::filesystem::path& dest) {
  // libzip reads zero bytes as a new, empty archive; a downloaded payload of nothing is broken.
  if (data.empty()) {
    return fail("Failed to open zip archive", Error("The archive is empty"));
  }
  zip::ErrorText open_error;
  SourcePtr source(zip_source_buffer_create(data.data(), data.size(), 0, open_error.get()));
  if (!source) {
    return fail("Failed to open zip archive", Error(open_error.text()));
  }
  ArchivePtr archive(zip_open_from_source(source.get(), ZIP_RDONLY, open_error.get()));
  if (!archive) {
    return fail("Failed to open zip archive", Error(open_error.text()));
  }
  // The archive owns its source from here on and frees it when discarded.
  static_cast<void>(source.release());

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  const auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyChunk);
  for (zip_int64_t signed_index = 0; signed_index < count; ++signed_index) {
    const auto index = static_cast<zip_uint64_t>(signed_index);
    const EntryPtr entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry) {
      return fail(zip_strerror(archive.get()));
    }
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) {
      return fail(zip_strerror(archive.get()));
    }
    const std::string_view name(raw_name);
    // The reader converts names it does not know to be UTF-8; one that still is not cannot
    // become a file name on Windows, so no host makes a file of it.
    if (!is_valid_utf8(name)) {
      return fail("Failed to create " + to_utf8_lossy(name));
    }
    // A folder holds no content and the install folder gets no subfolders.
    if (zip::is_folder_entry(name)) {
      continue;
    }
    const std::string_view output_name = zip::entry_file_name(name);
    if (output_name.empty() || output_name == "." || output_name == ".." ||
        is_bare_drive(output_name)) {
      return fail("Failed to create " + std::string(name));
    }
    // A colon would open an alternate data stream of some file on Windows (or, as "D:x", leave
    // the folder for another drive); a device name opens the device. Refusing both everywhere
    // keeps one archive behaving the same on every host. A name of the launcher's own temporary
    // kind would be taken for a leftover by a later start, and removed.
    if (output_name.find(':') != std::string_view::npos || is_device_name(output_name) ||
        install_folder::is_reserved_name(output_name) ||
        platform::temporary_names::looks_temporary(output_name)) {
      return fail("Failed to create " + std::string(output_name));
    }

    auto file = platform::OutputFile::create(dest / path_from_utf8(output_name));
    if (!file) {
      return fail("Failed to create " + std::string(output_name), std::move(file.error()));
    }
    // zip_fread only compares the CRC-32 on the read that reaches the end, so the loop runs
    // until it reports the end rather than stopping at the size the directory states.
    while (true) {
      const zip_int64_t read = zip_fread(entry.get(), chunk.get(), kCopyChunk);
      if (read < 0) {
        return fail("Failed to extract " + std::string(output_name),
                    Error(zip_file_strerror(entry.get())));
      }
      if (read == 0) {
        break;
      }
      if (auto written = file->write(std::span(chunk.get(), static_cast<std::size_t>(read)));
          !written) {
        return fail("Failed to extract " + std::string(output_name), std::move(written.error()));
      }
    }
    if (auto closed = file->close(); !closed) {
      return fail("Failed to extract " + std::string(output_name), std::move(closed.error()));
    }
  }
  return {};
}

}  // namespace wickerloom
