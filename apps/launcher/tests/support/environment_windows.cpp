#include <stdlib.h>

#include "support/environment.hpp"

namespace wickerloom::test {

// The C runtime's copy of the environment is the one getenv, and the libraries that read their
// settings with it (curl's proxy variables), see. An empty value removes the variable there.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace wickerloom::test
