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

}  // namespace wickerloom::test
