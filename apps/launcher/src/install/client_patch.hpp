#pragma once

// Client patches: a zstd frame made with the earlier client.exe as its reference (zstd's
// "prefix"), so that only what changed between two releases travels. The publisher makes them; the
// launcher applies them to the client it has installed.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "install/unpack.hpp"

namespace wickerloom {

// The largest window a patch may ask for: it must reach back over the whole earlier client, and
// no client is larger than kMaxDecodedClient (2^29 bytes).
inline constexpr int kMaxPatchWindowLog = 30;

// Hands the client `patch` makes from `reference` to `sink` in pieces of about a MiB, in order,
// as they are decoded, so whatever consumes them (the disk) works while the rest is decoded. The
// patch is exactly one frame that declares its content size, at most `max_output`; that is checked
// before anything is decoded. zstd decodes straight into one buffer of that size, which is also
// its window: memory stays at the reference, the patch and the new client, with no copy between.
// Failures: "Failed to apply the client patch", with the decoder's reason as the cause (a
// different reference shows as corrupted data or, thanks to the frame's checksum, a checksum
// error, possibly after the sink was given pieces), or "...: larger than N bytes once decoded".
// A failure of the sink stops the decoding and is returned as it is.
Result<void> apply_client_patch(std::span<const std::uint8_t> patch,
                                std::span<const std::uint8_t> reference, const DecodedSink& sink,
                                std::size_t max_output = kMaxDecodedClient);

}  // namespace wickerloom
