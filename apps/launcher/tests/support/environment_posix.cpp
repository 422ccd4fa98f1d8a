/*
 * Changes the process's environment through setenv and unsetenv, where an empty string leaves the
 * variable set but empty.
 */
#include <stdlib.h>

#include "support/environment.hpp"

namespace wickerloom::test {

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace wickerloom::test
