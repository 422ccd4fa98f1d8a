/*
 * Reads the launcher's options by scanning all arguments, ignoring those it does not know, so
 * neither order nor extra arguments matter.
 */
#include "app/command_line.hpp"

#include <string_view>

#include "common/utf8.hpp"

namespace wickerloom {

std::optional<std::string> parse_update_from(std::span<const std::string> arguments) {
  constexpr std::string_view kPrefix = "--update-from=";
  std::optional<std::string> update_from;
  for (const std::string& argument : arguments) {
    if (std::string_view(argument).starts_with(kPrefix)) {
      // No early return: a later match overwrites this one.
      update_from = to_utf8_lossy(std::string_view(argument).substr(kPrefix.size()));
    }
  }
  return update_from;
}

std::optional<UninstallRequest> parse_uninstall(std::span<const std::string> arguments) {
  bool uninstall = false;
  bool quiet = false;
  for (const std::string& argument : arguments) {
    // Each flag stays set once seen, and "--quiet" alone asks for nothing.
    uninstall = uninstall || argument == "--uninstall";
    quiet = quiet || argument == "--quiet";
  }
  if (!uninstall) {
    return std::nullopt;
  }
  return UninstallRequest{.quiet = quiet};
}

}  // namespace wickerloom
