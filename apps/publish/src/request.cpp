/*
 * Judges a publish request and its base URL from their text alone, without opening a file.
 * check_request goes through the request's fields in order and returns the first failure it meets,
 * so a message names one mistake at a time. base_url_of takes an address apart step by step and
 * gives back the form that payload names are appended to. Both lean on small helpers that look a
 * key up in a table taken from the manifest code, or put a version through is_plain_version.
 * Nothing here keeps state between calls.
 */
#include "request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <set>
#include <system_error>

#include "common/utf8.hpp"
#include "release/manifest.hpp"
#include "release/version.hpp"
#include "support.hpp"

namespace wickerloom::publish {
namespace {

// The keys a request may use, as the manifest lists them.
template <class Row, std::size_t N>
constexpr std::array<std::string_view, N> keys_of(const std::array<Row, N>& rows,
                                                  std::string_view Row::*key) {
  // The member pointer picks the column to copy, so one helper serves tables with different row
  // types. The views refer to the same text as the rows do.
  std::array<std::string_view, N> keys{};
  for (std::size_t i = 0; i < N; ++i) {
    keys[i] = rows[i].*key;
  }
  return keys;
}
// Clients and launchers are both checked against this array, so a row added to the manifest's
// table is accepted for both without a change here.
constexpr auto kPlatforms = keys_of(kClientPlatformKeys, &ClientPlatformKey::key);
constexpr auto kFfmpegArchs = keys_of(kFfmpegKeys, &FfmpegKey::arch);

template <std::size_t N>
std::string listed(const std::array<std::string_view, N>& choices) {
  // The separator goes in front of a choice only once the text holds something: "a" and "b" give
  // "a, b".
  std::string text;
  for (const std::string_view choice : choices) {
    text += (text.empty() ? "" : ", ") + std::string(choice);
  }
  return text;
}

// Refuses a key that is not one of `choices`, naming the kind of key and the choices.
template <std::size_t N>
Result<void> check_known(std::string_view key, const std::array<std::string_view, N>& choices,
                         std::string_view kind) {
  if (std::find(choices.begin(), choices.end(), key) == choices.end()) {
    return fail("unknown " + std::string(kind) + " \"" + shown(key) + "\" (one of " +
                listed(choices) + ")");
  }
  return {};
}

// `what` is set behind "the " in the message, so callers pass a noun phrase such as "client
// version".
Result<void> check_version(std::string_view version, std::string_view what) {
  if (!is_plain_version(version)) {
    return fail("the " + std::string(what) + " \"" + shown(version) +
                "\" is not one to three numbers joined by dots, such as 1.4.2 (the launcher would "
                "read it as another version)");
  }
  return {};
}

}  // namespace

// The launcher fetches only over HTTPS; the address is written into the manifest as it stands,
// so anything a download could trip over (a query that the file name would be glued to, a
// fragment, a space) is refused here rather than in the launcher.
Result<std::string> base_url_of(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) {
    return fail("the base URL must start with https:// (the launcher downloads over HTTPS only): " +
                shown(url));
  }
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x21 to 0x7E pass. Without the cast, a UTF-8 byte such as 0xC3 would compare as a
    // negative number where char is signed.
    if (byte <= 0x20 || byte >= 0x7F) {
      return fail(
          "the base URL holds a space, a control or a non-ASCII character (percent-encode "
          "it): " +
          shown(url));
    }
  }
  if (url.find('?') != std::string_view::npos) {
    return fail("the base URL must not hold a query: " + shown(url));
  }
  if (url.find('#') != std::string_view::npos) {
    return fail("the base URL must not hold a fragment: " + shown(url));
  }
  const std::string_view rest = url.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos) {
    // A manifest is public: a user name or password in it would be published with it.
    return fail("the base URL must not hold a user name or password: " + shown(url));
  }
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // A bracketed host is an IPv6 address, whose own colons must not be taken for the one before the
  // port. "[::1]:8443" gives the host "::1" and the port "8443".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return fail("the base URL has an unclosed [ in its host: " + shown(url));
    }
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      return fail("the base URL has text after its host: " + shown(url));
    }
    // Kept apart from `port` because a colon with nothing behind it is refused below, while an
    // address without a colon is fine.
    has_port = !after.empty();
    port = after.substr(has_port ? 1 : 0);
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
  }
  if (host.empty()) {
    return fail("the base URL names no host: " + shown(url));
  }
  if (has_port) {
    unsigned number = 0;
    // Parsing must end exactly at the end of the port, so "80x" is refused though its digits
    // parse. Numbers too large for `unsigned` come back as an error, and the range check handles
    // the rest.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc{} || end != port.data() + port.size() || number == 0 ||
        number > 65535) {
      return fail("the base URL has an invalid port: " + shown(url));
    }
  }
  // Payload addresses are the base, a slash and the file name.
  std::string base(url);
  if (base.ends_with('/')) {
    base.pop_back();
  }
  if (base.ends_with('/')) {
    return fail("the base URL ends in more than one slash: " + shown(url));
  }
  return base;
}

// Later checks rely on earlier ones: is_newer_version is asked only about versions that
// check_version has let through. The sets hold views into the request's own keys, so they cost no
// copies but must not outlive the request.
Result<void> check_request(const PublishRequest& request) {
  if (request.output.empty()) {
    return fail("no output folder given");
  }
  if (auto checked = check_version(request.client_version, "client version"); !checked) {
    return checked;
  }
  if (request.clients.empty()) {
    return fail("no client executable given");
  }
  std::set<std::string_view> platforms;
  for (const KeyedFile& client : request.clients) {
    if (auto known = check_known(client.key, kPlatforms, "client platform"); !known) {
      return known;
    }
    // insert reports false in `second` when the key is there already. The key goes into the
    // message without shown(), since check_known has just matched it to a fixed choice.
    if (!platforms.insert(client.key).second) {
      return fail("the " + client.key + " client is given twice");
    }
  }

  std::set<std::string_view> patched_from;
  for (const KeyedFile& earlier : request.patches_from) {
    // The test stands inside the loop so that a release for several platforms still passes when it
    // has no patches.
    if (request.clients.size() != 1) {
      return fail(
          "--patch-from needs exactly one --client: an earlier executable is of one "
          "platform");
    }
    if (auto checked = check_version(earlier.key, "patch's earlier version"); !checked) {
      return checked;
    }
    if (!is_newer_version(request.client_version, earlier.key)) {
      return fail("a patch to " + request.client_version +
                  " must start from an earlier version, "
                  "not " +
                  earlier.key);
    }
    if (!patched_from.insert(earlier.key).second) {
      return fail("two patches from " + earlier.key + " are given");
    }
  }

  // The version and the files must come together. Having neither is a release without FFmpeg;
  // having just one of them is refused by the next two checks.
  const bool has_ffmpeg_files = !request.ffmpeg_libraries.empty() || !request.ffmpeg_zips.empty();
  if (request.ffmpeg_version && !has_ffmpeg_files) {
    return fail("an FFmpeg version is given but no --ffmpeg-library or --ffmpeg-zip");
  }
  if (has_ffmpeg_files && !request.ffmpeg_version) {
    return fail("FFmpeg libraries are given without --ffmpeg-version");
  }
  if (request.ffmpeg_version) {
    if (auto checked = check_version(*request.ffmpeg_version, "FFmpeg version"); !checked) {
      return checked;
    }
  }
  // Filled completely before the libraries are looked at, because their loop asks this set whether
  // an archive already covers the architecture.
  std::set<std::string_view> zipped;
  for (const KeyedFile& zip : request.ffmpeg_zips) {
    if (auto known = check_known(zip.key, kFfmpegArchs, "FFmpeg architecture"); !known) {
      return known;
    }
    if (!zipped.insert(zip.key).second) {
      return fail("two FFmpeg archives are given for " + zip.key);
    }
  }
  // An architecture may repeat here, unlike among the archives: several libraries with one key
  // make up one bundle.
  for (const KeyedFile& library : request.ffmpeg_libraries) {
    if (auto known = check_known(library.key, kFfmpegArchs, "FFmpeg architecture"); !known) {
      return known;
    }
    if (zipped.contains(library.key)) {
      return fail("the " + library.key +
                  " FFmpeg bundle is given both as libraries and as an archive; give one of them");
    }
  }
  if (!request.launchers.empty() && !request.launcher_version) {
    return fail("launcher builds are given without --launcher-version");
  }
  if (request.launcher_version) {
    if (request.launchers.empty()) {
      return fail("a launcher version is given but no --launcher");
    }
    if (auto checked = check_version(*request.launcher_version, "launcher version"); !checked) {
      return checked;
    }
  }
  std::set<std::string_view> launcher_platforms;
  for (const KeyedFile& launcher : request.launchers) {
    if (auto known = check_known(launcher.key, kPlatforms, "launcher platform"); !known) {
      return known;
    }
    if (!launcher_platforms.insert(launcher.key).second) {
      return fail("the " + launcher.key + " launcher is given twice");
    }
  }
  if (request.updated && !is_valid_utf8(*request.updated)) {
    return fail("the --updated text is not UTF-8");
  }
  return {};
}

bool is_plain_version(std::string_view version) {
  std::size_t numbers = 0;
  while (true) {
    const std::size_t dot = version.find('.');
    const std::string_view piece = version.substr(0, dot);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // from_chars would take a leading minus for signed types only, but says nothing about '+';
    // digits only, then, and nothing left over.
    if (piece.empty() ||
        !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        error != std::errc{} || end != piece.data() + piece.size() || ++numbers > 3) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    version.remove_prefix(dot + 1);
  }
}

}  // namespace wickerloom::publish
