/*
 * Reads a whole file into memory after checking that it exists, is a regular file and has content,
 * and turns each failure into a message naming the file and its role.
 */
#include "inputs.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "platform/whole_file.hpp"
#include "support.hpp"

namespace wickerloom::publish {

namespace fs = std::filesystem;

Result<std::string> read_input(const fs::path& file, std::string_view what) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  // A missing file can set error as well, so this is tested first to give the plainer message.
  if (status.type() == fs::file_type::not_found) {
    return fail(std::string(what) + " " + shown_path(file) + " does not exist");
  }
  if (error) {
    return fail("cannot look at " + std::string(what) + " " + shown_path(file) + ": " +
                os_error_text(error));
  }
  if (status.type() != fs::file_type::regular) {
    return fail(std::string(what) + " " + shown_path(file) + " is not a regular file");
  }
  std::optional<std::string> contents = read_whole_file(file);
  if (!contents) {
    return fail("cannot read " + std::string(what) + " " + shown_path(file));
  }
  if (contents->empty()) {
    return fail(std::string(what) + " " + shown_path(file) + " is empty");
  }
  return *std::move(contents);
}

}  // namespace wickerloom::publish
