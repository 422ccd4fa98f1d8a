#pragma once

// Paths as text: for messages and the log (UTF-8), and for files other programs read (shell links
// want UTF-16, desktop entries UTF-8). Never the C++ library's narrow string of a path: on Windows
// that is in the ANSI code page (with libc++ and MSVC), loses what the code page lacks, and may
// throw. A path need not be valid Unicode (any bytes on POSIX, unpaired surrogates on Windows);
// what is not becomes U+FFFD rather than failing, because a slightly wrong name beats none.

#include <filesystem>
#include <string>
#include <string_view>

namespace wickerloom {

std::string path_text_utf8(const std::filesystem::path& path);
std::u16string path_text_utf16(const std::filesystem::path& path);

// The path a UTF-8 text names (the text is not checked; invalid UTF-8 stays invalid on POSIX).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace wickerloom
