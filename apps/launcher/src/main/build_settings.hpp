#pragma once

#include <string_view>

// Values chosen when the launcher is built (see the README); nothing at run time changes them.
// Each executable links the set it was built for: the shipped launcher the one configured for
// the release, the end-to-end tests a launcher that talks to their own server.
namespace wickerloom::build_settings {

std::string_view cdn_url();
std::string_view eula_url();
std::string_view platform_key();
std::string_view ffmpeg_key();
// The publisher's Ed25519 public key (base64); empty when releases are not checked for signatures.
std::string_view release_public_key();
// Who publishes the launcher, as Windows' list of installed programs names it.
std::string_view publisher();
// This launcher's version, compared with the launcher builds that releases carry.
std::string_view launcher_version();

// The PEM bundle of certificate authorities the launcher trusts, and nothing else.
std::string_view trusted_roots_pem();

}  // namespace wickerloom::build_settings
