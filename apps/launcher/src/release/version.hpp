#pragma once

#include <string_view>

namespace wickerloom {

// True when `candidate` names a strictly newer release than `current`. Only the first three
// numeric pieces of a dotted text count; pieces that are not plain unsigned 32-bit numbers are
// dropped, and missing ones read as 0.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace wickerloom
