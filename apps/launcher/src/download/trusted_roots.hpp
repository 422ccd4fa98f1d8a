#pragma once

#include <string_view>

namespace wickerloom {

// The PEM bundle of certificate authorities chosen when the launcher was built; the shipped
// launcher trusts these and nothing else.
std::string_view trusted_roots_pem();

}  // namespace wickerloom
