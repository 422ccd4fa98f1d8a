#pragma once

// Paths as text for files other programs read: shell links want UTF-16, desktop entries UTF-8.
// A path need not be valid Unicode (any bytes on POSIX, unpaired surrogates on Windows); what is
// not becomes U+FFFD rather than failing, because a slightly wrong label beats no entry at all.

#include <filesystem>
#include <string>

namespace wickerloom {

std::string path_text_utf8(const std::filesystem::path& path);
std::u16string path_text_utf16(const std::filesystem::path& path);

}  // namespace wickerloom
