#pragma once

// Client patches: a zstd frame made with the earlier client.exe as its reference (zstd's
// "prefix"), so that only what changed between two releases travels. The publisher makes them; the
// launcher applies them to the client it has installed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "install/unpack.hpp"

namespace wickerloom {

// The largest window a patch may ask for: it must reach back over the whole earlier client, and
// no client is larger than kMaxDecodedClient (2^29 bytes).
inline constexpr int kMaxPatchWindowLog = 30;

// The client `patch` makes from `reference`. The patch is exactly one frame that declares its
// content size, at most `max_output`. It is decoded into one buffer of that size, which zstd
// uses as its window too: memory stays at the reference, the patch and the new client.
// Failures: "Failed to apply the client patch", with the decoder's reason as the cause (a
// different reference shows as corrupted data or, thanks to the frame's checksum, a checksum
// error), or "...: larger than N bytes once decoded".
Result<std::vector<std::uint8_t>> apply_client_patch(std::span<const std::uint8_t> patch,
                                                     std::span<const std::uint8_t> reference,
                                                     std::size_t max_output = kMaxDecodedClient);

}  // namespace wickerloom
