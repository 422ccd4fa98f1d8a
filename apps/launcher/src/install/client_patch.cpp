#include "install/client_patch.hpp"

#include <algorithm>
#include <memory>
#include <string>

// ZSTD_d_stableOutBuffer is still among zstd's "experimental" parameters (stable in every release
// since 1.4.4); it is only a parameter number, and the launcher is built against the headers of
// the very library it links.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "platform/memory.hpp"

namespace wickerloom {
namespace {

constexpr std::string_view kPatchFailure = "Failed to apply the client patch";

// Compressed input handed to the decoder at a time: a patch makes many times its size, so this
// yields output in steps well below a piece.
constexpr std::size_t kInputStep = std::size_t{64} << 10;
// Output handed to the sink at a time: large enough that a write's cost vanishes, small enough
// that the disk starts early.
constexpr std::size_t kPiece = std::size_t{1} << 20;

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
};

std::unexpected<Error> patch_failure(std::string cause) {
  return fail(std::string(kPatchFailure), Error(std::move(cause)));
}

}  // namespace

Result<void> apply_client_patch(std::span<const std::uint8_t> patch,
                                std::span<const std::uint8_t> reference, const DecodedSink& sink,
                                std::size_t max_output) {
  const unsigned long long declared = ZSTD_getFrameContentSize(patch.data(), patch.size());
  if (patch.empty() || declared == ZSTD_CONTENTSIZE_ERROR) {
    return patch_failure("The patch is not a zstd frame");
  }
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN) {
    return patch_failure("The patch does not declare the size of the client it makes");
  }
  if (declared > max_output) {
    return fail(std::string(kPatchFailure) + ": larger than " + std::to_string(max_output) +
                " bytes once decoded");
  }
  if (const std::size_t frame = ZSTD_findFrameCompressedSize(patch.data(), patch.size());
      ZSTD_isError(frame) != 0U || frame != patch.size()) {
    return patch_failure("The patch is not exactly one zstd frame");
  }
  const std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
  const auto size = static_cast<std::size_t>(declared);
  auto client = platform::ResidentBuffer::allocate(size);
  if (!context || !client) {
    return patch_failure("Could not allocate a zstd decoder");
  }
  // A stable output buffer lets zstd decode into the client itself instead of a window of its own
  // that every byte would be copied out of.
  for (const std::size_t set :
       {ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kMaxPatchWindowLog),
        ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1),
        ZSTD_DCtx_refPrefix(context.get(), reference.data(), reference.size())}) {
    if (ZSTD_isError(set) != 0U) {
      return patch_failure(ZSTD_getErrorName(set));
    }
  }

  ZSTD_inBuffer input{.src = patch.data(), .size = 0, .pos = 0};
  ZSTD_outBuffer output{.dst = client->data(), .size = size, .pos = 0};
  std::size_t handed = 0;
  std::size_t left = 1;  // what zstd still expects of the frame; 0 once it has checked its end
  while (left != 0 && (input.pos < input.size || input.size < patch.size())) {
    if (input.pos == input.size) {
      input.size = std::min(patch.size(), input.size + kInputStep);
    }
    left = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(left) != 0U) {
      return patch_failure(ZSTD_getErrorName(left));
    }
    if (output.pos - handed >= kPiece || (left == 0 && output.pos > handed)) {
      if (auto taken = sink(std::span(client->data() + handed, output.pos - handed)); !taken) {
        return taken;
      }
      handed = output.pos;
    }
  }
  if (left != 0) {
    return patch_failure("The patch ends inside its frame");
  }
  if (output.pos != size) {
    return patch_failure("The patch made " + std::to_string(output.pos) + " bytes, not the " +
                         std::to_string(size) + " it declares");
  }
  return {};
}

}  // namespace wickerloom
