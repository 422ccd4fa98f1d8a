/*
 * Puts a signed release statement into the text of latest.json, either for a manifest handed in or
 * for the one already in a folder. with_release_statement does the signing: it reads the records
 * out of the manifest, signs them with the serial and the expiry, writes the result back into the
 * JSON and then checks its own output. resign_release wraps it with file work: it reads the key
 * and the current manifest, takes the next serial, and stages and commits the new text. Nothing in
 * the folder is replaced before the signed text has passed that check.
 */
#include "statement_writer.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "inputs.hpp"
#include "integrity/release_signature.hpp"
#include "manifest_writer.hpp"
#include "output_folder.hpp"
#include "release/release_statement.hpp"
#include "support.hpp"

namespace wickerloom::publish {

namespace fs = std::filesystem;

std::uint64_t next_serial(const std::optional<LatestVersions>& current) {
  // Three things may be absent: the manifest, its release member, or the serial in it. Serials
  // therefore start at 1 and grow by one with each statement.
  if (current && current->release && current->release->serial) {
    return *current->release->serial + 1;
  }
  return 1;
}

Result<std::string> with_release_statement(std::string_view manifest, std::string_view secret_key,
                                           std::uint64_t serial,
                                           std::chrono::system_clock::time_point expires,
                                           std::chrono::system_clock::time_point now) {
  auto read = parse_latest_versions(manifest);
  if (!read) {
    return fail("the manifest does not read (" + read.error().message() + ")");
  }
  // Formatted once and used for both signatures and the JSON, since a reader can verify only the
  // text that was signed.
  const std::string expires_text = format_utc_time(expires);
  std::vector<std::string> records = signed_record_texts(*read);
  auto signature = sign_release(secret_key, statement_text(serial, expires_text, records));
  if (!signature) {
    return std::unexpected(std::move(signature.error()));
  }
  // Launchers from before launcher records check `signature` over the records they know; newer
  // ones check this one, over those and the launcher records.
  std::optional<std::string> launcher_signature;
  // The launcher records are appended only after the first signature is made; added earlier, they
  // would end up under `signature` as well.
  if (std::vector<std::string> launchers = launcher_record_texts(*read); !launchers.empty()) {
    records.insert(records.end(), launchers.begin(), launchers.end());
    auto signed_all = sign_release(secret_key, statement_text(serial, expires_text, records));
    if (!signed_all) {
      return std::unexpected(std::move(signed_all.error()));
    }
    launcher_signature = *std::move(signed_all);
  }
  using Json = nlohmann::ordered_json;
  // The original text is parsed again, in order, so that members the typed manifest does not carry
  // survive. The `false` turns parse errors into a discarded value instead of an exception.
  Json json = Json::parse(manifest, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return fail("the manifest is not a JSON object");
  }
  // Assigning the whole object drops an earlier statement completely, including a launcher
  // signature the new one may not have.
  json["release"] = Json{{"serial", serial}, {"expires", expires_text}, {"signature", *signature}};
  if (launcher_signature) {
    json["release"]["launcher_signature"] = *launcher_signature;
  }
  std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";

  auto public_key = release_public_key_of(secret_key);
  if (!public_key) {
    return std::unexpected(std::move(public_key.error()));
  }
  auto reread = parse_latest_versions(text);
  if (!reread) {
    return fail("internal error: the signed manifest does not read (" + reread.error().message() +
                ")");
  }
  if (auto checked = check_release_statement(*reread, *public_key, now, std::nullopt); !checked) {
    return fail("internal error: a launcher would refuse the release statement (" +
                checked.error().message() + ")");
  }
  return text;
}

Result<std::vector<WrittenFile>> resign_release(const ResignRequest& request) {
  auto key = read_input(request.signing_key, "the signing key");
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  const std::size_t end = key->find_last_not_of(" \t\r\n");
  // A key file usually ends in a line break. One that holds only whitespace gives an empty key
  // here.
  const std::string secret_key = key->substr(0, end == std::string::npos ? 0 : end + 1);
  // The public key itself is not needed; deriving it tests the key early, while the message can
  // still name the file.
  if (auto derived = release_public_key_of(secret_key); !derived) {
    return fail(shown_path(request.signing_key) + ": " + derived.error().message());
  }
  const fs::path manifest_file = request.output / kManifestName;
  auto current = current_manifest(manifest_file);
  if (!current) {
    return std::unexpected(std::move(current.error()));
  }
  if (!*current) {
    return fail(shown_path(manifest_file) + " does not exist: there is no release to sign again");
  }
  auto text = read_input(manifest_file, "the current manifest");
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  // One reading of the clock serves both the expiry and the check of the finished statement.
  const auto now = std::chrono::system_clock::now();
  auto signed_manifest =
      with_release_statement(*text, secret_key, next_serial(*current),
                             now + std::chrono::days(request.expires_in_days), now);
  if (!signed_manifest) {
    return std::unexpected(std::move(signed_manifest.error()));
  }
  Staging staging(request.output);
  if (auto staged =
          staging.stage({.name = std::string(kManifestName), .bytes = bytes_of(*signed_manifest)});
      !staged) {
    return std::unexpected(std::move(staged.error()));
  }
  return staging.commit();
}

}  // namespace wickerloom::publish
