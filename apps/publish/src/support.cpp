/*
 * Implements the text, path and error helpers on their own, with no state shared between them.
 */
#include "support.hpp"

#include <array>
#include <cstdio>
#include <random>
#include <utility>

namespace wickerloom::publish {

namespace fs = std::filesystem;

std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so UTF-8 text stays readable. A line break becomes \x0A: four
    // characters and the terminating zero fill the array.
    if (byte < 0x20 || byte == 0x7F) {
      std::array<char, 5> escape{};
      std::snprintf(escape.data(), escape.size(), "\\x%02X", byte);
      out += escape.data();
    } else {
      out += c;
    }
  }
  return out;
}

std::string shown_path(const fs::path& path) {
  return shown(utf8_of(path));
}

std::unexpected<Error> fail_within(const std::string& context, Error cause) {
  // Built before `cause` is moved from on the next line.
  std::string message = context + cause.message();
  return fail(std::move(message), std::move(cause));
}

std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string random_token() {
  std::random_device entropy;
  // Two 32-bit draws fill 64 bits, printed as 16 hex digits plus the terminating zero.
  const std::uint64_t value = (std::uint64_t{entropy()} << 32) | entropy();
  std::array<char, 17> text{};
  std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(value));
  return text.data();
}

}  // namespace wickerloom::publish
