#pragma once

#include <span>
#include <string>
#include <string_view>

#include "screens/ui.hpp"

namespace wickerloom {

enum class UninstallChoice { None, Remove, Retry, Cancel };

// Asks whether to remove WickerLoom: what goes (`parts`, one line each), "Remove" and "Cancel".
// Returns the button clicked in this frame.
UninstallChoice render_uninstall(Ui& ui, std::span<const std::string> parts);

// The removal could not be done or finished: `message` and what is left (possibly nothing),
// "Retry" and "Cancel".
UninstallChoice render_uninstall_blocked(Ui& ui, std::string_view message,
                                         std::span<const std::string> left);

}  // namespace wickerloom
