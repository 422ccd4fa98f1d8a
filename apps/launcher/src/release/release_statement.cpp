/*
 * Decides whether a whole release may be believed, and converts the UTC times its expiry is
 * written in. check_release_statement rebuilds the text of the signed records from the parsed
 * manifest, joins them with the serial and the expiry, and verifies one signature over the result.
 * Only after that does it judge the expiry and the serial, since until then nothing vouches for
 * either. The rebuilt texts must match field for field what the publisher signed, so changing a
 * field or which records are included makes existing signatures fail.
 */
#include "release/release_statement.hpp"

#include <charconv>
#include <cstdio>
#include <iterator>

#include "integrity/release_signature.hpp"

namespace wickerloom {
namespace {

// An absent digest goes into the text as "-", so the field keeps its place and adding or removing
// a digest changes what was signed.
std::string_view or_dash(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view("-");
}

// The digits of `text` from `at` for `count` characters as a number, or nothing.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  const char* first = text.data() + at;
  const auto [end, error] = std::from_chars(first, first + count, value);
  // from_chars accepts a leading minus, so without the sign test "-5" would pass as a
  // two-character number. The test on `end` refuses "5x", where reading stopped after one
  // character. The caller must make sure that `at + count` lies within `text`.
  if (error != std::errc() || end != first + count || *first == '+' || *first == '-') {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// The length is tested first, so the fixed positions read after it exist. Fields have fixed
// widths: "2026-1-05T09:30:00Z" is one character short and is refused.
std::optional<std::chrono::system_clock::time_point> parse_utc_time(std::string_view text) {
  using namespace std::chrono;
  // 2026-12-16T09:30:00Z
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year(*year),
                            std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // Catches what the digit checks let through: month 13, day 0, or a day the month lacks, such as
  // 2026-02-30.
  if (!date.ok()) {
    return std::nullopt;
  }
  return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
}

std::string format_utc_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970, so the time of day is never negative: one
  // second before the epoch gives 1969-12-31T23:59:59Z. Fractions of a second are dropped.
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(floor<seconds>(time - day));
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::vector<std::string> signed_record_texts(const LatestVersions& latest) {
  std::vector<std::string> texts;
  const VersionInfo& client = latest.client;
  // An unsigned record adds no text here, so the statement says nothing about it; the checks in
  // signed_records.cpp refuse such a record when it is about to be used.
  if (client.signature) {
    texts.push_back(signed_text({"client", "client", client.version, or_dash(client.sha256),
                                 or_dash(client.update_sha256)}));
  }
  for (const ClientPlatformKey& platform : kClientPlatformKeys) {
    const std::optional<PlatformVersionInfo>& entry = client.*platform.entry;
    if (!entry) {
      continue;
    }
    if (entry->signature) {
      texts.push_back(signed_text({"client", platform.key, client.version, or_dash(entry->sha256),
                                   or_dash(entry->update_sha256)}));
    }
    for (const ClientPatch& patch : entry->patches) {
      if (patch.signature) {
        // The release's version and the digest of the resulting client come from the enclosing
        // records, because the patch itself holds only where it starts from.
        texts.push_back(signed_patch_text({.key = platform.key,
                                           .version = client.version,
                                           .from = patch.from,
                                           .from_sha256 = or_dash(patch.from_sha256),
                                           .sha256 = or_dash(patch.sha256),
                                           .client_sha256 = or_dash(entry->client_sha256)}));
      }
    }
  }
  for (const FfmpegKey& ffmpeg : kFfmpegKeys) {
    const std::optional<FfmpegInfo>& bundle = latest.*ffmpeg.bundle;
    if (bundle && bundle->signature) {
      texts.push_back(signed_text(
          {"ffmpeg", ffmpeg.key, bundle->version, or_dash(bundle->sha256), std::nullopt}));
    }
  }
  return texts;
}

// Empty when there are no launcher records and also when none of them is signed;
// check_release_statement takes an empty result as the sign to use the plain signature.
std::vector<std::string> launcher_record_texts(const LatestVersions& latest) {
  std::vector<std::string> texts;
  if (!latest.launcher) {
    return texts;
  }
  for (const ClientPlatformKey& platform : kClientPlatformKeys) {
    const std::optional<LauncherInfo>& launcher = *latest.launcher.*platform.launcher;
    if (launcher && launcher->signature) {
      texts.push_back(signed_text(
          {"launcher", platform.key, launcher->version, or_dash(launcher->sha256), std::nullopt}));
    }
  }
  return texts;
}

Result<std::uint64_t> check_release_statement(const LatestVersions& latest,
                                              std::string_view trusted_keys,
                                              std::chrono::system_clock::time_point now,
                                              std::optional<std::uint64_t> highest_seen) {
  // The plain signature is required even when the launcher signature is the one verified below.
  if (!latest.release || !latest.release->serial || !latest.release->expires ||
      !latest.release->signature) {
    return fail("the release has no signed statement");
  }
  const ReleaseStatement& statement = *latest.release;
  std::vector<std::string> records = signed_record_texts(latest);
  const std::string* signature = &*statement.signature;
  if (std::vector<std::string> launchers = launcher_record_texts(latest); !launchers.empty()) {
    // The plain signature leaves these out, so only the other one can vouch for them.
    if (!statement.launcher_signature) {
      return fail("the release statement does not cover its launcher records");
    }
    records.insert(records.end(), std::make_move_iterator(launchers.begin()),
                   std::make_move_iterator(launchers.end()));
    signature = &*statement.launcher_signature;
  }
  const std::string text =
      statement_text(*statement.serial, *statement.expires, std::move(records));
  // The text is built from the manifest's own serial and expiry, so altering either one, or any
  // record text, makes this verification fail.
  if (auto verified = verify_by_trusted(trusted_keys, text, *signature); !verified) {
    return fail("the release statement is not signed by a trusted key over these records: " +
                verified.error().message());
  }
  const auto expires = parse_utc_time(*statement.expires);
  // An expiry that cannot be parsed counts as expired. The expiry instant itself is still
  // accepted.
  if (!expires || now > *expires) {
    return fail("the release expired on " + *statement.expires);
  }
  // An equal serial passes, so the same release can be checked again: with 41 seen before, 40 is
  // refused while 41 and 42 are accepted. Remembering the returned serial is left to the caller.
  if (highest_seen && *statement.serial < *highest_seen) {
    return fail("release " + std::to_string(*statement.serial) + " is older than release " +
                std::to_string(*highest_seen) + " installed before");
  }
  return *statement.serial;
}

}  // namespace wickerloom
