/*
 * Turns native paths into UTF-8 or UTF-16 text, and UTF-8 text back into paths. The character type
 * of the path's native string selects an overload: narrow text is cleaned by to_utf8_lossy, wide
 * text is decoded one code point at a time and encoded again through a callback. Ill-formed input
 * is replaced before or during decoding, so the append functions check nothing themselves.
 */
#include "common/path_text.hpp"

#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace wickerloom {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';

void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
    return;
  }
  // Beyond U+FFFF a surrogate pair is needed: U+1F600 gives the offset 0xF600, whose upper bits
  // 0x3D and lower ten bits 0x200 make 0xD83D 0xDE00.
  const char32_t offset = code_point - 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

void append_utf8(std::string& out, char32_t code_point) {
  const auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(value)); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // The lead byte's high bits tell the length and each later byte carries six bits: U+20AC
    // becomes E2 82 AC.
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

// Calls `emit` with every code point of well-formed UTF-8.
template <class Emit>
void decode_utf8(std::string_view text, Emit emit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t code_point = lead;
    // Tested from the highest lead down, because each range is open at its upper end.
    if (lead >= 0xF0) {
      length = 4;
      code_point = lead & 0x07U;
    } else if (lead >= 0xE0) {
      length = 3;
      code_point = lead & 0x0FU;
    } else if (lead >= 0xC0) {
      length = 2;
      code_point = lead & 0x1FU;
    }
    // The bound on i + k keeps reads inside the text even if a sequence is cut short.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
    }
    emit(code_point);
    i += length;
  }
}

// Calls `emit` with every code point of wide text: UTF-16 where wchar_t has 16 bits (Windows),
// UTF-32 elsewhere. Unpaired surrogates and values beyond Unicode become U+FFFD.
template <class Emit>
void decode_wide(std::wstring_view text, Emit emit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<char32_t>(text[i]);
    // A high surrogate takes the next unit with it only when that is a low one. Otherwise it is
    // replaced alone and the next unit is decoded in its own right: 0xD800 0x0041 gives U+FFFD,
    // then "A".
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const auto next = static_cast<char32_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        emit(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    emit(surrogate || unit > 0x10FFFF ? kReplacement : unit);
  }
}

// One overload per kind of native path string; the compiler picks the host's, and the other
// host's pair goes unused.
[[maybe_unused]] std::string utf8_of(std::string_view native) {
  return to_utf8_lossy(native);
}

[[maybe_unused]] std::string utf8_of(std::wstring_view native) {
  std::string out;
  decode_wide(native, [&out](char32_t code_point) { append_utf8(out, code_point); });
  return out;
}

[[maybe_unused]] std::u16string utf16_of(std::string_view native) {
  std::u16string out;
  // Cleaned first, since decode_utf8 trusts its lead bytes. The temporary string lives until the
  // call returns, so the view into it stays good.
  decode_utf8(to_utf8_lossy(native),
              [&out](char32_t code_point) { append_utf16(out, code_point); });
  return out;
}

[[maybe_unused]] std::u16string utf16_of(std::wstring_view native) {
  std::u16string out;
  decode_wide(native, [&out](char32_t code_point) { append_utf16(out, code_point); });
  return out;
}

}  // namespace

std::string path_text_utf8(const std::filesystem::path& path) {
  return utf8_of(std::basic_string_view<std::filesystem::path::value_type>(path.native()));
}

std::u16string path_text_utf16(const std::filesystem::path& path) {
  return utf16_of(std::basic_string_view<std::filesystem::path::value_type>(path.native()));
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // char8_t tells the path class that the text is UTF-8; from plain char, Windows would read it in
  // a legacy code page.
  return std::u8string(text.begin(), text.end());
}

}  // namespace wickerloom
