#pragma once

#include <string>
#include <string_view>

#include <zstd.h>

namespace wickerloom::test {

// `content` as one zstd frame, as the publisher makes a client payload.
inline std::string zstd_compressed(std::string_view content) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

// `content` as one zstd frame made against `reference`, as the publisher makes a client patch:
// the content size declared, the checksum on.
inline std::string zstd_patch(std::string_view reference, std::string_view content) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  // A window over the reference and the content together, as the publisher asks for.
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 27);
  ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_refPrefix(context, reference.data(), reference.size());
  const std::size_t size =
      ZSTD_compress2(context, out.data(), out.size(), content.data(), content.size());
  ZSTD_freeCCtx(context);
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

}  // namespace wickerloom::test
