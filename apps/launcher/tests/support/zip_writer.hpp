#pragma once

// ZIP archives for tests, written here rather than by the library under test so a fault in its
// reading cannot hide behind the same fault in its writing. Every name is stored verbatim, as a
// hostile archive may carry it; the layout is the plain one of a seekable writer (sizes in the
// local headers, no data descriptors, no extra fields), so tests can find and change bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace wickerloom::test {

struct ZipEntry {
  std::string name;
  std::string content;
  bool deflate = true;
};

// A complete archive. A name that is not ASCII is flagged as UTF-8, as other writers do.
std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries);

}  // namespace wickerloom::test
