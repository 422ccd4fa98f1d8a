#include "client_payload.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <thread>
#include <utility>

#include <zstd.h>

#include "install/unpack.hpp"

namespace wickerloom::publish {
namespace {

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};
using CCtxPtr = std::unique_ptr<ZSTD_CCtx, CCtxDeleter>;

// Compressed once, downloaded by every user: level 19, the strongest before zstd's "ultra"
// levels, whose windows approach what the launcher will decode. At about 1.5 MB/s per core it
// costs a minute or so for a client of a hundred megabytes. Beyond 256 MiB that grows to many
// minutes, and level 16 (on a 105 MiB library: half the time of 19 for 8% more bytes) keeps a
// release run reasonable.
constexpr int kLevel = 19;
constexpr int kLevelForLargeInputs = 16;
constexpr std::size_t kLargeInput = std::size_t{256} << 20;
// Level 19's own window. Set explicitly so that no other zstd version can pick a larger one:
// the launcher refuses windows above 2^27. Long-distance matching, which zstd only turns on by
// itself for windows of 2^27 and more, stays off with it.
constexpr int kWindowLog = 23;
// Each busy worker holds about 100 MiB of match tables at these levels.
constexpr unsigned kMaxWorkers = 8;

int worker_count() {
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
  if (ZSTD_isError(bounds.error) != 0U || bounds.upperBound <= 0) {
    return 0;  // a zstd built without threads compresses on this thread
  }
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  return static_cast<int>(std::min({cores, kMaxWorkers, static_cast<unsigned>(bounds.upperBound)}));
}

Result<Bytes> compress_zstd(std::span<const std::uint8_t> input) {
  const CCtxPtr context(ZSTD_createCCtx());
  if (!context) {
    return fail("cannot create a zstd compressor");
  }
  const int level = input.size() > kLargeInput ? kLevelForLargeInputs : kLevel;
  const std::array<std::pair<ZSTD_cParameter, int>, 5> parameters{{
      {ZSTD_c_compressionLevel, level},
      {ZSTD_c_windowLog, kWindowLog},
      // The launcher checks it when decoding: a payload damaged anywhere on its way fails there
      // instead of being installed.
      {ZSTD_c_checksumFlag, 1},
      // With the size in the header the launcher sizes its output once and decodes into it
      // directly.
      {ZSTD_c_contentSizeFlag, 1},
      {ZSTD_c_nbWorkers, worker_count()},
  }};
  for (const auto& [parameter, value] : parameters) {
    if (const std::size_t set = ZSTD_CCtx_setParameter(context.get(), parameter, value);
        ZSTD_isError(set) != 0U) {
      return fail(std::string("cannot set up the zstd compressor: ") + ZSTD_getErrorName(set));
    }
  }
  if (const std::size_t set = ZSTD_CCtx_setPledgedSrcSize(context.get(), input.size());
      ZSTD_isError(set) != 0U) {
    return fail(std::string("cannot set up the zstd compressor: ") + ZSTD_getErrorName(set));
  }

  Bytes output(ZSTD_compressBound(input.size()));
  ZSTD_inBuffer in{.src = input.data(), .size = input.size(), .pos = 0};
  ZSTD_outBuffer out{.dst = output.data(), .size = output.size(), .pos = 0};
  while (true) {
    const std::size_t left = ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_end);
    if (ZSTD_isError(left) != 0U) {
      return fail(std::string("zstd compression failed: ") + ZSTD_getErrorName(left));
    }
    if (left == 0) {
      break;
    }
    // The output holds the worst case whole, so zstd can only be waiting for its workers.
  }
  output.resize(out.pos);
  return output;
}

}  // namespace

Result<Bytes> client_payload(std::string_view platform, const std::string& executable,
                             std::string_view program) {
  const std::string what = std::string(platform) + " " + std::string(program);
  auto payload = compress_zstd(bytes_of(executable));
  if (!payload) {
    return fail_within("cannot compress the " + what + ": ", std::move(payload.error()));
  }
  const Result<Bytes> decoded = decompress_zstd(*payload);
  if (!decoded) {
    return fail("the launcher could not decompress the " + what + " payload (" +
                    decoded.error().chain() + ")",
                decoded.error());
  }
  if (!std::equal(decoded->begin(), decoded->end(), bytes_of(executable).begin(),
                  bytes_of(executable).end())) {
    return fail("the " + what + " payload does not decompress to the executable");
  }
  return payload;
}

}  // namespace wickerloom::publish
