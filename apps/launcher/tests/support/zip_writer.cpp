#include "support/zip_writer.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include <zlib.h>

namespace wickerloom::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put32(Bytes& out, std::size_t value) {
  put16(out, value & 0xFFFF);
  put16(out, (value >> 16) & 0xFFFF);
}

void put_text(Bytes& out, std::string_view text) {
  std::transform(text.begin(), text.end(), std::back_inserter(out),
                 [](char c) { return static_cast<std::uint8_t>(c); });
}

// Raw deflate (no zlib header), the form ZIP stores.
std::string deflated(std::string_view content) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    throw std::runtime_error("deflate did not finish");
  }
  return out;
}

struct Written {
  std::size_t flags = 0;
  std::size_t method = 0;
  std::size_t crc = 0;
  std::size_t stored_size = 0;
  std::size_t offset = 0;
};

// The fields local and central headers share, from "version needed" to the name's length.
void put_common(Bytes& out, const ZipEntry& entry, const Written& written) {
  put16(out, 20);  // version needed: deflate
  put16(out, written.flags);
  put16(out, written.method);
  put16(out, 0);             // time: midnight
  put16(out, (1 << 5) | 1);  // date: 1 January 1980, the earliest DOS date
  put32(out, written.crc);
  put32(out, written.stored_size);
  put32(out, entry.content.size());
  put16(out, entry.name.size());
  put16(out, 0);  // extra field length
}

}  // namespace

std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  Bytes out;
  std::vector<Written> written;
  for (const ZipEntry& entry : entries) {
    const bool ascii = std::all_of(entry.name.begin(), entry.name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string stored = entry.deflate ? deflated(entry.content) : entry.content;
    const Written item{
        .flags = ascii ? 0U : 0x800U,
        .method = entry.deflate ? 8U : 0U,
        .crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(entry.content.data()),
                     static_cast<uInt>(entry.content.size())),
        .stored_size = stored.size(),
        .offset = out.size(),
    };
    put32(out, 0x04034b50);
    put_common(out, entry, item);
    put_text(out, entry.name);
    put_text(out, stored);
    written.push_back(item);
  }
  const std::size_t directory = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    put32(out, 0x02014b50);
    put16(out, 0x0314);  // made by: version 2.0 on Unix
    put_common(out, entries[i], written[i]);
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, written[i].offset);
    put_text(out, entries[i].name);
  }
  const std::size_t directory_size = out.size() - directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, entries.size());
  put16(out, entries.size());
  put32(out, directory_size);
  put32(out, directory);
  put16(out, 0);  // comment length
  return out;
}

}  // namespace wickerloom::test
