#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace wickerloom {

// What a decoded client may amount to: several times any real one, and far less than a few
// kilobytes of crafted frames could otherwise make the launcher fill.
inline constexpr std::size_t kMaxDecodedClient = std::size_t{512} << 20;

// The client payload: one or more zstd frames, joined, decoded with zstd's default limits (no
// window above 2^27 bytes). Any fault, including input that stops inside a frame or holds no
// frame at all, fails with "Failed to decompress zstd data"; the decoder's reason is the cause.
// Output that would pass `max_output` bytes fails with "Failed to decompress zstd data: larger
// than {max_output} bytes once decoded" before it is made.
Result<std::vector<std::uint8_t>> decompress_zstd(std::span<const std::uint8_t> data,
                                                  std::size_t max_output = kMaxDecodedClient);

// Takes decoded output piece by piece, in order, as it is made. A failure stops the decoding and
// is returned as it is.
using DecodedSink = std::function<Result<void>(std::span<const std::uint8_t>)>;

// The same decoding, with the same failures, handing the output to `sink` in pieces of a few
// MiB instead of holding it: memory stays at the input and one piece, and whatever consumes the
// output works while the rest is decoded. Output past `max_output` fails before the sink sees
// any of it; what the sink was given before a later failure stays given.
Result<void> decompress_zstd_to(std::span<const std::uint8_t> data, const DecodedSink& sink,
                                std::size_t max_output = kMaxDecodedClient);

// Unpacks a ZIP archive held in memory straight into `dest`, which must exist. Only the last
// component of each entry name is used, so every file lands directly in `dest`; folder entries
// are skipped. Entries are written in archive order and a later entry replaces an earlier one of
// the same name. Names that Windows would turn into something other than a plain file in `dest`
// (a colon, a device name such as NUL or COM1.dll) are refused on every host, and so are the
// launcher's own file names (client.exe, the version markers, the settings, the launcher's copy).
//
// Messages: "Failed to open zip archive", "Failed to create {name}", "Failed to extract {name}",
// or the archive reader's own text for an entry it cannot open. Files written before a failure
// stay where they are.
Result<void> extract_zip(std::span<const std::uint8_t> data, const std::filesystem::path& dest);

}  // namespace wickerloom
