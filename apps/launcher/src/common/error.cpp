#include "common/error.hpp"

namespace wickerloom {

std::string Error::chain() const {
  std::string text = message_;
  for (const Error* cause = this->cause(); cause != nullptr; cause = cause->cause()) {
    text += ": caused by: ";
    text += cause->message();
  }
  return text;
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
