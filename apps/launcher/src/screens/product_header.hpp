#pragma once

#include <string_view>

#include "screens/ui.hpp"

namespace wickerloom {

// The head of the screens that address the user at length: the product's name, its tagline and
// the screen's own title, centred.
void render_product_header(Ui& ui, std::string_view title);

}  // namespace wickerloom
