// write_key_pair, declared in publish.hpp: the publisher's signing keys on disk.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "integrity/release_signature.hpp"
#include "publish.hpp"
#include "support.hpp"

namespace wickerloom::publish {

namespace fs = std::filesystem;

namespace {

// Makes `file`, which must not exist, readable and writable by its owner alone before anything
// is written into it, then writes `text`.
Result<void> write_new_file(const fs::path& file, const std::string& text, bool secret) {
  std::error_code error;
  // When exists cannot tell, it returns false and sets error, so a path that cannot be examined is
  // refused as well.
  if (fs::exists(file, error) || error) {
    return fail(shown_path(file) + " exists already; move it away to make a new key pair");
  }
  {
    // The block closes the empty file before its permissions change; the second open below
    // truncates the same file, which keeps the permissions set on it.
    std::ofstream out(file, std::ios::binary);
    if (!out) {
      return fail("cannot create " + shown_path(file));
    }
  }
  if (secret) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    error);
    if (error) {
      fs::remove(file, error);
      return fail("cannot make " + shown_path(file) + " private to its owner");
    }
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text << '\n';
  // Flushing pushes the bytes out of the stream's buffer, so a failure such as a full disk shows
  // in the test below and not in the destructor, where it would be lost.
  out.flush();
  if (!out) {
    return fail("cannot write " + shown_path(file));
  }
  return {};
}

}  // namespace

Result<std::vector<fs::path>> write_key_pair(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return fail("cannot create " + shown_path(folder) + ": " + error.message());
  }
  auto pair = generate_release_key();
  if (!pair) {
    return std::unexpected(std::move(pair.error()));
  }
  const fs::path public_file = folder / "release-public.key";
  const fs::path secret_file = folder / "release-secret.key";
  // Both names are tested before either is written, so an old public key file does not end up
  // beside a new secret key that does not match it. write_new_file tests its own file again.
  for (const fs::path& file : {public_file, secret_file}) {
    if (fs::exists(file, error)) {
      return fail(shown_path(file) + " exists already; move it away to make a new key pair");
    }
  }
  if (auto written = write_new_file(secret_file, pair->secret_key, true); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (auto written = write_new_file(public_file, pair->public_key, false); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::vector<fs::path>{public_file, secret_file};
}

}  // namespace wickerloom::publish
