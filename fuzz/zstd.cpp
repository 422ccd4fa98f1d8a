// The payload decoder. Any input, compressed here as one or two frames, must decode back to
// itself under a limit of its own size; and the input taken as raw zstd data must decode to
// exactly what a plain streaming decode with libzstd gives, or fail where that fails or makes more
// than the limit allows, with output of exactly the limit still decoding. The decoder that streams
// its output must agree with the one that keeps it, limit for limit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <zstd.h>

#include "install/unpack.hpp"
#include "property.hpp"

namespace {

using wickerloom::decompress_zstd;
using wickerloom::decompress_zstd_to;
using wickerloom::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

// The most the raw input is decoded to: a few kilobytes of frames can declare or make gigabytes,
// which would cost time and no coverage.
constexpr std::size_t kMaxOutput = std::size_t{4} << 20;
constexpr std::size_t kSlack = std::size_t{64} << 10;
constexpr std::size_t kMaxInput = std::size_t{64} << 10;

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};
struct DCtxDeleter {
  void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
};

// One frame of `content`, with the settings the control byte picks: whether the frame declares
// its size (the decoder's fast path) and carries a checksum.
void compress_frame(std::span<const std::uint8_t> content, std::uint8_t control, Bytes& out) {
  static const std::unique_ptr<ZSTD_CCtx, CCtxDeleter> context(ZSTD_createCCtx());
  ZSTD_CCtx_reset(context.get(), ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 1 + (control & 7));
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, (control >> 3) & 1);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, ((control >> 4) & 1) ^ 1);
  const std::size_t start = out.size();
  out.resize(start + ZSTD_compressBound(content.size()));
  const std::size_t written = ZSTD_compress2(context.get(), out.data() + start, out.size() - start,
                                             content.data(), content.size());
  require(ZSTD_isError(written) == 0U, "libzstd compresses the input");
  out.resize(start + written);
}

enum class Outcome { kDecoded, kFailed, kTooLarge };

// libzstd's streaming decode as its documentation gives it: the data is whole when every byte has
// been consumed and the last frame has been flushed to the end.
Outcome reference_decode(std::span<const std::uint8_t> data, Bytes& out) {
  if (data.empty()) {
    return Outcome::kFailed;  // no frame at all
  }
  static const std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
  ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_and_parameters);
  static Bytes chunk(ZSTD_DStreamOutSize());
  ZSTD_inBuffer input{.src = data.data(), .size = data.size(), .pos = 0};
  std::size_t last = 0;
  while (true) {
    ZSTD_outBuffer output{.dst = chunk.data(), .size = chunk.size(), .pos = 0};
    last = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(last) != 0U) {
      return Outcome::kFailed;
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(output.pos));
    if (out.size() > kMaxOutput) {
      return Outcome::kTooLarge;
    }
    if (input.pos == input.size && (last == 0 || output.pos < output.size)) {
      break;
    }
  }
  return last == 0 ? Outcome::kDecoded : Outcome::kFailed;
}

// The streaming decoder's output, collected, or nothing where it failed.
std::optional<Bytes> streamed_decode(std::span<const std::uint8_t> data, std::size_t limit) {
  Bytes out;
  const auto decoded = decompress_zstd_to(
      data,
      [&](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return wickerloom::Result<void>{};
      },
      limit);
  if (!decoded) {
    require(out.size() <= limit, "no output past the limit reaches the sink");
    return std::nullopt;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) {
    return 0;
  }
  const std::span<const std::uint8_t> input(data, size);

  // Round trip: the input split in two frames at a point the first byte picks.
  const std::uint8_t control = size > 0 ? data[0] : 0;
  const std::size_t split = size * (control >> 5) / 7;
  Bytes packed;
  compress_frame(input.first(split), control, packed);
  if (split < size) {
    compress_frame(input.subspan(split), control, packed);
  }
  const auto unpacked = size > 0 ? decompress_zstd(packed, size) : decompress_zstd(packed);
  require(unpacked.has_value(), "frames libzstd made decode, with a limit of their exact size");
  require(std::ranges::equal(*unpacked, input), "frames libzstd made decode to their content");

  // The input as raw data, against the reference.
  Bytes expected;
  const Outcome outcome = reference_decode(input, expected);
  // A limit a little past what the reference made keeps the decoder's first allocation (a
  // megabyte when no frame declares its size) near the real size: filling that megabyte took
  // most of each run.
  const std::size_t limit = std::min(kMaxOutput, expected.size() + kSlack);
  const auto decoded = decompress_zstd(input, limit);
  const auto streamed = streamed_decode(input, limit);
  require(streamed.has_value() == decoded.has_value(), "both decoders fail on the same input");
  require(!streamed || *streamed == *decoded, "both decoders make the same output");
  if (outcome == Outcome::kTooLarge) {
    require(!decoded.has_value(), "fails on output past its limit");
    return 0;
  }
  require(decoded.has_value() == (outcome == Outcome::kDecoded),
          "decodes exactly the data the reference decodes");
  if (!decoded) {
    return 0;
  }
  require(*decoded == expected, "decodes what the reference decodes");
  if (!expected.empty()) {
    require(decompress_zstd(input, expected.size()).has_value(),
            "output of exactly the limit decodes");
    require(!decompress_zstd(input, expected.size() - 1).has_value(),
            "output one byte past the limit fails");
    require(streamed_decode(input, expected.size()).has_value(),
            "streamed output of exactly the limit decodes");
    require(!streamed_decode(input, expected.size() - 1).has_value(),
            "streamed output one byte past the limit fails");
  }
  return 0;
}
