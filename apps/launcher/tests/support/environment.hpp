#pragma once

// Environment variables changed for the length of a test and put back afterwards, through the
// platform's own call: POSIX has setenv/unsetenv, the Windows C runtime _putenv_s.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wickerloom::test {

// Sets the variable, or removes it when the value is empty (std::nullopt).
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

// Sets or clears variables for the lifetime of the object and puts back what was there before,
// last change first, so one test's settings never leak into the next.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const std::string& name, const std::optional<std::string>& value) {
    set(name, value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      set_environment_variable(it->first, it->second);
    }
  }

  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
    set_environment_variable(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace wickerloom::test
