#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>

namespace wickerloom {

// A failure: the one message a user may be shown, plus the failure that led to it, kept for
// diagnostics only. A message that wants to show its cause spells it out itself
// ("Failed to install client: {}").
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const Error* cause() const noexcept { return cause_.get(); }

  // The message followed by every wrapped cause, "outer: caused by: inner"; for logs and tests.
  [[nodiscard]] std::string chain() const;

  // The message, followed by the operating system's text when a wrapped cause carries one and
  // the message does not already: "Failed to extract a.dll: No space left on device (os error
  // 28)". What failed and why, for a user who can do something about a full disk.
  [[nodiscard]] std::string message_with_system_cause() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected(Error(std::move(message), std::move(cause)));
}

// The operating system's description of an error in the form users of the launcher see it:
// "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(const std::error_code& code);

}  // namespace wickerloom
