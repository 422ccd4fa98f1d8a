/*
 * Draws the question before a removal and the screen for one that could not finish, both from a
 * centred head, a scrolling bullet list and a shared pair of buttons. No state is kept between
 * calls: each draws one frame and returns the button clicked in it, or None. Nothing is removed
 * here; the choice only reports the click.
 */
#include "screens/uninstall.hpp"

#include "screens/product_header.hpp"
#include "screens/styles.hpp"

namespace wickerloom {
namespace {

constexpr float kMargin = 30;
constexpr float kButtonWidth = 120;
constexpr float kButtonHeight = 40;
constexpr float kListHeight = 150;
// Taken off the width inside the scroll region, which already lies between the margins: 400 points
// there leave 340 for a line.
constexpr float kTextWidthAllowance = 60;

void bullet_list(Ui& ui, std::span<const std::string> lines) {
  ui.row([&] {
    ui.spacer(kMargin);
    ui.plain_column([&] {
      ui.vertical_scroll(kListHeight, [&] {
        // Long lines (a deep install folder) wrap inside the box, clear of its scroll bar.
        ui.set_width(ui.available_width() - kTextWidthAllowance);
        for (const std::string& line : lines) {
          ui.row([&] {
            ui.label("  \u2022");
            ui.label(line);
          });
          ui.spacer(4);
        }
      });
    });
    ui.spacer(kMargin);
  });
}

// The two buttons side by side, the focus starting on the first.
UninstallChoice buttons(Ui& ui, std::string_view first, UninstallChoice first_choice) {
  // Set through the reference captures while the regions run their content, so it is settled by
  // the return.
  UninstallChoice choice = UninstallChoice::None;
  ui.centred_column([&] {
    ui.row([&] {
      // Has to come before the first button, since the focus goes to the next interactive item
      // drawn.
      ui.initial_focus();
      if (ui.button(first, styles::button(type_scale::kWaiting, kButtonWidth, kButtonHeight))) {
        choice = first_choice;
      }
      ui.spacer(12);
      if (ui.button("Cancel", styles::button(type_scale::kWaiting, kButtonWidth, kButtonHeight))) {
        choice = UninstallChoice::Cancel;
      }
    });
  });
  return choice;
}

}  // namespace

UninstallChoice render_uninstall(Ui& ui, std::span<const std::string> parts) {
  ui.centred_column([&] {
    render_product_header(ui, "Remove WickerLoom");
    ui.label("This removes WickerLoom from this computer:");
    ui.spacer(10);
  });
  bullet_list(ui, parts);
  ui.spacer(20);
  const UninstallChoice choice = buttons(ui, "Remove", UninstallChoice::Remove);
  ui.spacer(20);
  return choice;
}

UninstallChoice render_uninstall_blocked(Ui& ui, std::string_view message,
                                         std::span<const std::string> left) {
  ui.centred_column([&] {
    ui.spacer(60);
    ui.label(glyph::kCrossMark, styles::text(type_scale::kLargeSymbol));
    ui.spacer(20);
    ui.label("Remove WickerLoom", styles::text(type_scale::kErrorTitle, TextTone::Strong));
    ui.spacer(15);
    ui.label(message, styles::coloured(palette::kErrorRed));
    ui.spacer(15);
  });
  // Either way 30 points stand above the buttons: 15 + 15 after the list or, with nothing left,
  // after the message.
  if (!left.empty()) {
    bullet_list(ui, left);
    ui.spacer(15);
  }
  ui.spacer(15);
  const UninstallChoice choice = buttons(ui, "Retry", UninstallChoice::Retry);
  ui.spacer(20);
  return choice;
}

}  // namespace wickerloom
