// The command line: parse_publish_arguments and usage_text, declared in publish.hpp.
#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "publish.hpp"
#include "support.hpp"

namespace wickerloom::publish {

// The view points at a string literal, so it stays valid for the whole run. Nothing ties the text
// to the parsers below: a new option in kOptions or another limit in expiry_days has to be
// repeated here by hand.
std::string_view usage_text() {
  return R"(usage: wickerloom-publish --output DIR --base-url URL --client-version VERSION
                          --client PLATFORM=EXECUTABLE [--client PLATFORM=EXECUTABLE ...]
                          [--ffmpeg-version VERSION
                           (--ffmpeg-library ARCH=FILE ... | --ffmpeg-zip ARCH=ZIP)]
                          [--patch-from VERSION=EXECUTABLE ...]
                          [--launcher-version VERSION --launcher PLATFORM=EXECUTABLE ...]
                          [--updated TEXT] [--signing-key FILE [--expires-in DAYS]]
       wickerloom-publish resign --output DIR --signing-key FILE [--expires-in DAYS]
       wickerloom-publish keygen --output DIR

Makes DIR a release folder for a static HTTPS server that serves it at URL: each client
zstd-compressed as client-VERSION-PLATFORM.zst, each FFmpeg bundle as ffmpeg-VERSION-ARCH.zip
(the libraries given, or a ready archive), and latest.json, which is written last. Without
FFmpeg options the FFmpeg entries of DIR's current latest.json are kept. DIR is created when
missing. Every address in latest.json comes with the SHA-256 of its file; with --signing-key
every record is also signed, and so is the release statement over them all (a serial one above
the folder's previous one, and an expiry DAYS from now, 30 by default); the result is checked as
a launcher built with the matching public key would check it before anything is written.

resign signs DIR's current latest.json again: the next serial and a new expiry, the records and
payloads untouched. Run it well before the expiry (a scheduled job) to keep a release believable.

--patch-from gives an earlier release's executable of the one --client platform: a patch that
makes the new executable from it (zstd with the earlier one as reference) is written as
client-VERSION-from-EARLIER-PLATFORM.zst and listed under the platform's "patches", so launchers
that have that client download only what changed.

--launcher gives a launcher build of version --launcher-version for a platform, written as
launcher-VERSION-PLATFORM.zst and listed under "launcher": installed launchers of that platform
that are older replace themselves with it. Without --launcher the launcher entries of DIR's
current latest.json are kept.

keygen makes a signing key pair in DIR: release-public.key (the base64 public key a launcher is
built with, WICKERLOOM_RELEASE_PUBLIC_KEY) and release-secret.key (for --signing-key; readable
by its owner only: keep it off the distribution server and out of version control).

  URL       https://host[:port][/path], where DIR is served
  PLATFORM  windows-x64, windows-arm64, macos-arm64, macos-x64, linux-x64, linux-arm64
  ARCH      windows-x64, windows-arm64
  VERSION   one to three numbers joined by dots, such as 1.4.2
  TEXT      the manifest's "updated" text (default: the current UTC time)
  DAYS      a whole number of days from 1 to 3660

Exit status: 0 when published, 1 when refused (the folder is left as it was), 2 for a usage
error.
)";
}

namespace {

// A new enumerator also needs a row in kOptions, which makes its name known, and a case in the
// switch of parse_publish_arguments, which has no default.
enum class Option {
  Output,
  BaseUrl,
  ClientVersion,
  Client,
  FfmpegVersion,
  FfmpegLibrary,
  FfmpegZip,
  Updated,
  SigningKey,
  PatchFrom,
  ExpiresIn,
  Launcher,
  LauncherVersion
};

struct OptionName {
  std::string_view name;
  Option option;
};

// Only the publish form looks names up here; keygen and resign compare theirs directly. Whole
// names are compared, so the order of rows is free and --client cannot be mistaken for
// --client-version. The length is written out and has to grow with each new row.
constexpr std::array<OptionName, 13> kOptions{{
    {"--output", Option::Output},
    {"--base-url", Option::BaseUrl},
    {"--client-version", Option::ClientVersion},
    {"--client", Option::Client},
    {"--ffmpeg-version", Option::FfmpegVersion},
    {"--ffmpeg-library", Option::FfmpegLibrary},
    {"--ffmpeg-zip", Option::FfmpegZip},
    {"--updated", Option::Updated},
    {"--signing-key", Option::SigningKey},
    {"--patch-from", Option::PatchFrom},
    {"--expires-in", Option::ExpiresIn},
    {"--launcher", Option::Launcher},
    {"--launcher-version", Option::LauncherVersion},
}};

// Reads the DAYS value for both the publish and the resign form, so the two share one range and
// one message.
Result<std::uint32_t> expiry_days(std::string_view value) {
  std::uint32_t days = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), days);
  // The whole value has to be digits: "30d" stops before the end, while "", "+30" and " 30" fail
  // at the first character. A number too large for 32 bits comes back as an error instead of
  // wrapping into the range.
  if (error != std::errc() || end != value.data() + value.size() || days < 1 || days > 3660) {
    return fail("--expires-in takes a number of days from 1 to 3660, not \"" + shown(value) + "\"");
  }
  return days;
}

// Splits KEY=FILE for the options that name a file per platform, architecture or version. The key
// is passed on as given, not compared with any list of known names; `shape` only serves the
// message.
Result<KeyedFile> keyed_file(std::string_view option, std::string_view shape,
                             std::string_view value) {
  // The first equals sign ends the key, so the file name may hold more of them: "linux-x64=a=b"
  // gives key "linux-x64" and file "a=b".
  const std::size_t equals = value.find('=');
  // Refuses a value without an equals sign, with an empty key ("=app") or with an empty file
  // ("linux-x64=").
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == value.size()) {
    return fail(std::string(option) + " takes " + std::string(shape) + ", not \"" + shown(value) +
                "\"");
  }
  return KeyedFile{.key = std::string(value.substr(0, equals)),
                   .file = path_from_utf8(value.substr(equals + 1))};
}

// The option at `i`, "--name=value" or "--name value"; `i` moves past the value it took. No
// value when the option is the last argument and has none of its own.
struct GivenOption {
  // Both views point into the caller's arguments, which have to outlive this struct.
  std::string_view name;
  // An empty value differs from none: "--updated=" gives an empty string, while a final
  // "--updated" gives no value.
  std::optional<std::string_view> value;
};

// Needs `i` to be a valid index. The name is not checked here; each parser does that with the
// result.
GivenOption take_option(std::span<const std::string_view> arguments, std::size_t& i) {
  const std::string_view argument = arguments[i];
  // Splitting at the first equals sign leaves later ones in the value: "--client=linux-x64=app"
  // gives name "--client" and value "linux-x64=app", the same as the form with a space.
  if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
    return {argument.substr(0, equals), argument.substr(equals + 1)};
  }
  if (i + 1 < arguments.size()) {
    // The next argument is taken whatever it looks like, even if it starts with dashes. Moving `i`
    // onto it lets the caller's own ++i go on to the argument after it.
    return {argument, arguments[++i]};
  }
  return {argument, std::nullopt};
}

// Sets an option that may be given once.
Result<void> set_once(std::string_view option, std::optional<std::string>& slot,
                      std::string_view value) {
  // Tests whether the slot was set, not whether its text is empty, so an option first given with
  // an empty value still counts as given.
  if (slot) {
    return fail(std::string(option) + " is given twice");
  }
  slot = std::string(value);
  return {};
}

// keygen --output DIR
Result<CommandLine> parse_keygen_arguments(std::span<const std::string_view> arguments) {
  CommandLine command;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Looked for before take_option, so help needs no other option to be present. A --help that
    // follows an option lacking a value is consumed as that value and never reaches this test.
    if (argument == "--help" || argument == "-h") {
      command.show_usage = true;
      return command;
    }
    const auto [name, value] = take_option(arguments, i);
    if (name != "--output") {
      return fail("keygen takes --output DIR only, not \"" + shown(argument) + "\"");
    }
    // One message covers three cases: no value, an empty value, and a second --output.
    if (!value || value->empty() || command.keygen_output) {
      return fail("keygen takes one --output DIR");
    }
    command.keygen_output = path_from_utf8(*value);
  }
  if (!command.keygen_output) {
    return fail("keygen needs --output DIR");
  }
  return command;
}

// resign --output DIR --signing-key FILE [--expires-in DAYS]
Result<CommandLine> parse_resign_arguments(std::span<const std::string_view> arguments) {
  CommandLine command;
  // Kept as optional strings so that set_once can detect repeats; they become paths and a number
  // once the loop has seen every argument.
  std::optional<std::string> output;
  std::optional<std::string> key;
  std::optional<std::string> expires_in;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      command.show_usage = true;
      return command;
    }
    const auto [name, value] = take_option(arguments, i);
    // Picks the variable that the option fills, so the checks for a value and for repeats are
    // written once for all three. A null slot means the name is unknown.
    std::optional<std::string>* slot = name == "--output"        ? &output
                                       : name == "--signing-key" ? &key
                                       : name == "--expires-in"  ? &expires_in
                                                                 : nullptr;
    if (slot == nullptr) {
      return fail("resign takes --output, --signing-key and --expires-in only, not \"" +
                  shown(argument) + "\"");
    }
    // Tested before set_once, which would store an empty string as a given value.
    if (!value || value->empty()) {
      return fail(std::string(name) + " needs a value");
    }
    if (auto set = set_once(name, *slot, *value); !set) {
      return std::unexpected(std::move(set.error()));
    }
  }
  if (!output || !key) {
    return fail("resign needs --output DIR and --signing-key FILE");
  }
  ResignRequest request{.output = path_from_utf8(*output), .signing_key = path_from_utf8(*key)};
  // Without --expires-in the request keeps the default that ResignRequest itself sets.
  if (expires_in) {
    auto days = expiry_days(*expires_in);
    if (!days) {
      return std::unexpected(std::move(days.error()));
    }
    request.expires_in_days = *days;
  }
  command.resign = std::move(request);
  return command;
}

}  // namespace

// Expects the arguments without the program's name, since the first one selects the form. It stops
// at the first error, except that absent required options are gathered into one message at the
// end.
Result<CommandLine> parse_publish_arguments(std::span<const std::string_view> arguments) {
  // The words keygen and resign count only in first place. After an option they are either taken
  // as its value or refused as unexpected arguments.
  if (!arguments.empty() && arguments.front() == "keygen") {
    return parse_keygen_arguments(arguments.subspan(1));
  }
  if (!arguments.empty() && arguments.front() == "resign") {
    return parse_resign_arguments(arguments.subspan(1));
  }
  CommandLine command;
  // These three are required. Holding them as optionals outside the request lets the check after
  // the loop tell an absent option from one given as empty text.
  std::optional<std::string> output;
  std::optional<std::string> base_url;
  std::optional<std::string> client_version;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Copied before take_option moves `i`, so the messages below quote the option and not its
    // value.
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      // Returns before the check for required options, so --help works alone. Arguments after it
      // are not looked at.
      command.show_usage = true;
      return command;
    }
    const GivenOption taken_option = take_option(arguments, i);
    const std::string_view name = taken_option.name;
    const auto known = std::find_if(kOptions.begin(), kOptions.end(),
                                    [&](const OptionName& option) { return option.name == name; });
    if (!argument.starts_with("--") || known == kOptions.end()) {
      // Anything starting with a dash is reported by its name alone, so "--foo=bar" yields --foo;
      // other text is quoted whole.
      return fail(argument.starts_with("-") ? "unknown option " + shown(name)
                                            : "unexpected argument \"" + shown(argument) + "\"");
    }
    // Catches only an option at the very end with no value. An empty value goes on to the switch,
    // where each case decides: --updated accepts it, --output refuses it.
    if (!taken_option.value) {
      return fail(std::string(name) + " needs a value");
    }
    const std::string_view value = *taken_option.value;

    PublishRequest& request = command.request;
    // Starts out as success, so a case that stores its value directly assigns this only when it
    // fails.
    Result<void> taken;
    switch (known->option) {
      case Option::Output:
        taken = value.empty() ? fail("--output needs a folder") : set_once(name, output, value);
        break;
      case Option::BaseUrl:
        taken = set_once(name, base_url, value);
        break;
      case Option::ClientVersion:
        taken = set_once(name, client_version, value);
        break;
      case Option::FfmpegVersion:
        taken = set_once(name, request.ffmpeg_version, value);
        break;
      case Option::LauncherVersion:
        taken = set_once(name, request.launcher_version, value);
        break;
      case Option::Updated:
        taken = set_once(name, request.updated, value);
        break;
      case Option::SigningKey:
        // Checked by hand because set_once works on optional strings and this slot holds a path.
        if (request.signing_key) {
          taken = fail("--signing-key is given twice");
        } else if (value.empty()) {
          taken = fail("--signing-key needs a file");
        } else {
          request.signing_key = path_from_utf8(value);
        }
        break;
      case Option::ExpiresIn: {
        auto days = expiry_days(value);
        if (!days) {
          taken = std::unexpected(std::move(days.error()));
        } else {
          request.expires_in_days = *days;
        }
        break;
      }
      case Option::PatchFrom: {
        auto pair = keyed_file(name, "VERSION=EXECUTABLE", value);
        if (!pair) {
          taken = std::unexpected(std::move(pair.error()));
          break;
        }
        // May be repeated: each use adds an entry, in command-line order. Whether two entries name
        // the same version is not examined here.
        request.patches_from.push_back(*std::move(pair));
        break;
      }
      case Option::Client:
      case Option::Launcher:
      case Option::FfmpegLibrary:
      case Option::FfmpegZip: {
        // These four options parse alike and differ only in the shape quoted in the message and in
        // the list that receives the pair.
        const bool executable =
            known->option == Option::Client || known->option == Option::Launcher;
        const bool library = known->option == Option::FfmpegLibrary;
        auto pair = keyed_file(name,
                               executable ? "PLATFORM=EXECUTABLE"
                               : library  ? "ARCH=FILE"
                                          : "ARCH=ZIP",
                               value);
        if (!pair) {
          taken = std::unexpected(std::move(pair.error()));
          break;
        }
        // All four branches are lists of one type inside the request, so the reference binds to
        // the chosen list itself and push_back changes the request, not a copy.
        auto& list = known->option == Option::Client     ? request.clients
                     : known->option == Option::Launcher ? request.launchers
                     : library                           ? request.ffmpeg_libraries
                                                         : request.ffmpeg_zips;
        list.push_back(*std::move(pair));
        break;
      }
    }
    // The one exit for errors from every case above; their `break` leaves only the switch.
    if (!taken) {
      return std::unexpected(std::move(taken.error()));
    }
  }

  // Collects every absent required option before failing: with --output alone the message reads
  // "missing --base-url, --client-version, --client".
  std::string missing;
  for (const auto& [option, given] :
       {std::pair{"--output", output.has_value()}, std::pair{"--base-url", base_url.has_value()},
        std::pair{"--client-version", client_version.has_value()},
        std::pair{"--client", !command.request.clients.empty()}}) {
    if (!given) {
      missing += (missing.empty() ? "" : ", ") + std::string(option);
    }
  }
  if (!missing.empty()) {
    return fail("missing " + missing);
  }
  // The three optionals are known to hold values here, because the check above has returned
  // otherwise. Dereferencing them any earlier would be undefined for an absent option.
  command.request.output = path_from_utf8(*output);
  command.request.base_url = *std::move(base_url);
  command.request.client_version = *std::move(client_version);
  // Which of the optional settings belong together, such as FFmpeg files and their version, is not
  // judged in this function; the request carries them as given.
  return command;
}

}  // namespace wickerloom::publish
