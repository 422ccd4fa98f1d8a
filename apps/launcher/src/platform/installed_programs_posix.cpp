/*
 * Ignores its arguments, so even an empty key, which the Windows code refuses, succeeds here.
 */
#include "platform/installed_programs.hpp"

namespace wickerloom::platform {

bool has_installed_programs_list() noexcept {
  return false;
}

Result<void> write_uninstall_entry(std::string_view /*key*/, const UninstallEntry& /*entry*/) {
  return {};
}

Result<void> remove_uninstall_entry(std::string_view /*key*/) {
  return {};
}

}  // namespace wickerloom::platform
