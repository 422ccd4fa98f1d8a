#pragma once

#include <optional>
#include <span>
#include <string>

namespace wickerloom {

// The version named by the last "--update-from=VERSION" argument, the rest of it possibly empty;
// nothing when no argument starts with exactly those 14 bytes. Every other argument is ignored.
// `arguments` leaves out the program path. An argument is taken as bytes: one that is not valid
// UTF-8 still counts, with each broken sequence in its value read as U+FFFD, because refusing it
// would quietly turn an update into a first installation.
std::optional<std::string> parse_update_from(std::span<const std::string> arguments);

// "--uninstall" among the arguments asks for WickerLoom to be removed instead of installed or
// started; "--quiet" beside it removes without asking. Both are whole arguments, in any order.
struct UninstallRequest {
  bool quiet = false;
};
std::optional<UninstallRequest> parse_uninstall(std::span<const std::string> arguments);

}  // namespace wickerloom
