#pragma once

// The font files built into the program, so the window looks the same on every machine whatever
// fonts it has installed. Each is cut down at build time to the characters the screens draw.

#include <span>

namespace wickerloom::embedded_fonts {

// DejaVu Sans: Latin-1, general punctuation, U+2B07 and U+FFFD.
std::span<const unsigned char> dejavu_sans();
// DejaVu Sans Bold, the same characters, for headings.
std::span<const unsigned char> dejavu_sans_bold();
// Symbola: the symbols DejaVu lacks (U+23F3, U+2705, U+274C, U+1F50D, U+1F4E6, U+1F680).
std::span<const unsigned char> symbola();

}  // namespace wickerloom::embedded_fonts
