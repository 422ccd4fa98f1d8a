#pragma once

// Small helpers that several parts of the publisher share: how user input and paths show in a
// message, how a message wraps its cause, and the random part of this run's temporary names.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/path_text.hpp"

namespace wickerloom::publish {

using Bytes = std::vector<std::uint8_t>;

// A value the user typed, made safe for a one-line message: control characters would break the
// line (or the terminal), so they show as escapes.
std::string shown(std::string_view text);

// A path as shown(): its UTF-8 text, made safe for a one-line message.
std::string shown_path(const std::filesystem::path& path);

// The failure as the cause of a message that names the context and then spells the cause out.
std::unexpected<Error> fail_within(const std::string& context, Error cause);

std::string utf8_of(const std::filesystem::path& path);

std::span<const std::uint8_t> bytes_of(std::string_view text);

// A short random name part: two runs in one folder, or a run and the remains of a killed one,
// never pick the same temporary names.
std::string random_token();

}  // namespace wickerloom::publish
