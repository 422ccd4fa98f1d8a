#pragma once

#include <functional>
#include <string_view>

#include "screens/ui.hpp"

namespace wickerloom {

// The agreement screen. `agreed` is the caller's check-box flag. Returns true only in the frame in
// which the enabled "Install" button was clicked. Clicking the address link hands it to
// `open_url`, whose outcome is ignored.
bool render_eula(Ui& ui, bool& agreed, std::string_view eula_url,
                 const std::function<void(std::string_view)>& open_url);

}  // namespace wickerloom
