#include "common/error.hpp"

#include <algorithm>
#include <string_view>

namespace wickerloom {

std::string Error::chain() const {
  std::string text = message_;
  for (const Error* cause = this->cause(); cause != nullptr; cause = cause->cause()) {
    text += ": caused by: ";
    text += cause->message();
  }
  return text;
}

namespace {

// Every text the platform layer makes of a system error ends this way (see os_error_text).
bool is_system_text(std::string_view text) {
  const std::size_t open = text.rfind(" (os error ");
  if (open == std::string_view::npos || !text.ends_with(')')) {
    return false;
  }
  std::string_view number = text.substr(open + 11, text.size() - open - 12);
  if (number.starts_with('-')) {
    number.remove_prefix(1);
  }
  return !number.empty() &&
         std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string Error::message_with_system_cause() const {
  if (is_system_text(message_)) {
    return message_;
  }
  for (const Error* cause = this->cause(); cause != nullptr; cause = cause->cause()) {
    if (is_system_text(cause->message())) {
      return message_ + ": " + cause->message();
    }
  }
  return message_;
}

std::string os_error_text(const std::error_code& code) {
  std::string description = code.message();
  // Some system texts end in a full stop and a line break; the message is one line.
  while (!description.empty() &&
         (description.back() == '\n' || description.back() == '\r' || description.back() == ' ')) {
    description.pop_back();
  }
  return description + " (os error " + std::to_string(code.value()) + ")";
}

}  // namespace wickerloom
