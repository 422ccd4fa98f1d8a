/*
 * Checks, repairs and trims UTF-8 text. Checking and repairing walk the bytes through the same
 * next_sequence, so they agree on what is ill-formed, and since it reports a length of at least
 * one even for bad input, their loops always move on. Trimming compares whole encoded characters
 * at both ends and returns a view into the caller's text, which must outlive it.
 */
#include "common/utf8.hpp"

#include <cstddef>

namespace wickerloom {
namespace {

struct Sequence {
  std::size_t length;  // of the character, or of the maximal subpart that is not one
  bool valid;
};

// The sequence starting at bytes[i], by the well-formed byte sequences of Unicode's table 3-7.
Sequence next_sequence(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) {
    return {1, true};
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 followed by less than A0 would be an overlong form, and ED followed by more than 9F a
    // surrogate.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would pass
    // U+10FFFF.
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= bytes.size()) {
      return {k, false};
    }
    const auto c = static_cast<unsigned char>(bytes[i + k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
      // The byte that does not fit is left out of the length, to be read again as a possible lead:
      // E2 82 41 becomes one U+FFFD and then "A".
      return {k, false};
    }
  }
  return {length, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence sequence = next_sequence(bytes, i);
    if (!sequence.valid) {
      return false;
    }
    i += sequence.length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence sequence = next_sequence(bytes, i);
    if (sequence.valid) {
      text.append(bytes.substr(i, sequence.length));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    i += sequence.length;
  }
  return text;
}

namespace {

// The White_Space characters of Unicode, as UTF-8.
constexpr std::string_view kUnicodeSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  bool trimmed = true;
  // Goes round until a pass removes nothing, because ASCII and other spaces may alternate.
  while (trimmed && !text.empty()) {
    trimmed = false;
    if (is_ascii_space(text.front())) {
      text.remove_prefix(1);
      trimmed = true;
    } else if (is_ascii_space(text.back())) {
      text.remove_suffix(1);
      trimmed = true;
    }
    for (const std::string_view space : kUnicodeSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      // Each entry includes its lead byte, so a match at the end of valid UTF-8 never splits a
      // character.
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

}  // namespace wickerloom
