#include "install/client_patch.hpp"

#include <memory>
#include <string>

#include <zstd.h>

namespace wickerloom {
namespace {

constexpr std::string_view kPatchFailure = "Failed to apply the client patch";

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
};

std::unexpected<Error> patch_failure(std::string cause) {
  return fail(std::string(kPatchFailure), Error(std::move(cause)));
}

}  // namespace

Result<std::vector<std::uint8_t>> apply_client_patch(std::span<const std::uint8_t> patch,
                                                     std::span<const std::uint8_t> reference,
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
  if (!context) {
    return patch_failure("Could not allocate a zstd decoder");
  }
  for (const std::size_t set :
       {ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kMaxPatchWindowLog),
        ZSTD_DCtx_refPrefix(context.get(), reference.data(), reference.size())}) {
    if (ZSTD_isError(set) != 0U) {
      return patch_failure(ZSTD_getErrorName(set));
    }
  }
  std::vector<std::uint8_t> client(static_cast<std::size_t>(declared));
  const std::size_t made =
      ZSTD_decompressDCtx(context.get(), client.data(), client.size(), patch.data(), patch.size());
  if (ZSTD_isError(made) != 0U) {
    return patch_failure(ZSTD_getErrorName(made));
  }
  if (made != client.size()) {
    return patch_failure("The patch made " + std::to_string(made) + " bytes, not the " +
                         std::to_string(client.size()) + " it declares");
  }
  return client;
}

}  // namespace wickerloom
