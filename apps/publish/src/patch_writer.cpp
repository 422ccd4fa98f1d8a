#include "patch_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <utility>

#include <zstd.h>

#include "install/client_patch.hpp"

namespace wickerloom::publish {
namespace {

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};

// The strongest level before zstd's "ultra" ones, as for the full payload; with long-distance
// matching it finds the stretches the two executables share however far apart they moved.
constexpr int kLevel = 19;

// A window that reaches from the end of the new client back over all of the earlier one.
int window_log_for(std::size_t earlier, std::size_t executable) {
  const std::size_t longest = std::max({earlier, executable, std::size_t{1} << 10});
  return std::min(static_cast<int>(std::bit_width(longest - 1)), kMaxPatchWindowLog);
}

Result<Bytes> compress_against(std::span<const std::uint8_t> earlier,
                               std::span<const std::uint8_t> executable) {
  const std::unique_ptr<ZSTD_CCtx, CCtxDeleter> context(ZSTD_createCCtx());
  if (!context) {
    return fail("cannot create a zstd compressor");
  }
  const std::array<std::pair<ZSTD_cParameter, int>, 5> parameters{{
      {ZSTD_c_compressionLevel, kLevel},
      {ZSTD_c_windowLog, window_log_for(earlier.size(), executable.size())},
      {ZSTD_c_enableLongDistanceMatching, 1},
      // The launcher needs the size to decode in one piece, and the checksum shows a patch
      // applied to another client than the one it was made from.
      {ZSTD_c_contentSizeFlag, 1},
      {ZSTD_c_checksumFlag, 1},
  }};
  for (const auto& [parameter, value] : parameters) {
    if (const std::size_t set = ZSTD_CCtx_setParameter(context.get(), parameter, value);
        ZSTD_isError(set) != 0U) {
      return fail(std::string("cannot set up the zstd compressor: ") + ZSTD_getErrorName(set));
    }
  }
  if (const std::size_t set = ZSTD_CCtx_refPrefix(context.get(), earlier.data(), earlier.size());
      ZSTD_isError(set) != 0U) {
    return fail(std::string("cannot set up the zstd compressor: ") + ZSTD_getErrorName(set));
  }
  Bytes output(ZSTD_compressBound(executable.size()));
  const std::size_t size = ZSTD_compress2(context.get(), output.data(), output.size(),
                                          executable.data(), executable.size());
  if (ZSTD_isError(size) != 0U) {
    return fail(std::string("zstd compression failed: ") + ZSTD_getErrorName(size));
  }
  output.resize(size);
  return output;
}

}  // namespace

Result<Bytes> client_patch(std::string_view what, const std::string& earlier,
                           const std::string& executable) {
  auto patch = compress_against(bytes_of(earlier), bytes_of(executable));
  if (!patch) {
    return fail_within("cannot make " + std::string(what) + ": ", std::move(patch.error()));
  }
  // Compared piece by piece as the launcher's reader makes them, so the check holds no third
  // client in memory.
  const std::span<const std::uint8_t> expected = bytes_of(executable);
  std::size_t matched = 0;
  bool differs = false;
  const auto made = apply_client_patch(
      *patch, bytes_of(earlier), [&](std::span<const std::uint8_t> piece) -> Result<void> {
        differs = differs || piece.size() > expected.size() - matched ||
                  !std::ranges::equal(piece, expected.subspan(matched, piece.size()));
        matched += piece.size();
        return {};
      });
  if (!made) {
    return fail(
        "the launcher could not apply " + std::string(what) + " (" + made.error().chain() + ")",
        made.error());
  }
  if (differs || matched != expected.size()) {
    return fail(std::string(what) + " does not make the executable");
  }
  return patch;
}

}  // namespace wickerloom::publish
