/*
 * Draws the fixed product name and tagline above the caller's title, opening no region of its own,
 * so the caller's enclosing column decides the alignment.
 */
#include "screens/product_header.hpp"

#include "screens/styles.hpp"

namespace wickerloom {

void render_product_header(Ui& ui, std::string_view title) {
  ui.spacer(30);
  ui.label("WickerLoom", styles::heading(type_scale::kProductName, TextTone::Strong));
  ui.spacer(8);
  ui.label("Voice Communication", styles::text(type_scale::kStatus, TextTone::Weak));
  ui.spacer(30);
  ui.label(title, styles::text(type_scale::kSectionTitle));
  ui.spacer(15);
}

}  // namespace wickerloom
