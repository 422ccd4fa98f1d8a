#include "screens/eula.hpp"

#include <array>
#include <functional>
#include <string_view>

#include "screens/product_header.hpp"
#include "screens/styles.hpp"
#include "screens/ui.hpp"

namespace wickerloom {
namespace {

constexpr float kMargin = 30;
constexpr float kTextAreaHeight = 150;
// The text area sits inside the margins and leaves room for its own scroll bar.
constexpr float kTextWidthAllowance = 60;

constexpr std::array<std::string_view, 4> kTerms{
    "Use the software for personal or commercial purposes under the MIT License",
    "Not use the software for unlawful purposes or to harm others",
    "Accept that the software is provided \"as is\" without warranty",
    "Our Privacy Policy regarding data collection and usage",
};

void agreement_text(Ui& ui) {
  ui.set_width(ui.available_width() - kTextWidthAllowance);
  ui.label("IMPORTANT: Please read this agreement carefully before using this software.",
           styles::tone(TextTone::Strong));
  ui.spacer(10);
  ui.label("By installing WickerLoom, you agree to:");
  ui.spacer(8);
  for (const std::string_view term : kTerms) {
    ui.row([&] {
      // The leading spaces indent the bullet; rows add no indentation of their own.
      ui.label("  \u2022");
      ui.label(term);
    });
    ui.spacer(4);
  }
  ui.spacer(10);
  ui.label("THE SOFTWARE IS PROVIDED WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED.",
           styles::text(TextSize::small(), TextTone::Weak));
}

}  // namespace

bool render_eula(Ui& ui, bool& agreed, std::string_view eula_url,
                 const std::function<void(std::string_view)>& open_url) {
  bool install = false;

  ui.centred_column([&] { render_product_header(ui, "End User License Agreement"); });

  ui.row([&] {
    ui.spacer(kMargin);
    ui.plain_column([&] { ui.vertical_scroll(kTextAreaHeight, [&] { agreement_text(ui); }); });
    ui.spacer(kMargin);
  });
  ui.spacer(15);

  ui.row([&] {
    ui.spacer(kMargin);
    ui.label("Read the full EULA at:");
    // Whether a browser opened is deliberately not looked at: the address is on screen for the
    // user to copy, and there is nothing better the screen could do.
    if (ui.link(eula_url)) {
      open_url(eula_url);
    }
  });
  ui.spacer(20);

  ui.row([&] {
    ui.spacer(kMargin);
    // The one thing to do before anything else; a user who reaches for the keyboard starts here.
    ui.initial_focus();
    ui.check_box("I agree to the WickerLoom End User License Agreement", agreed);
  });
  ui.spacer(25);

  ui.centred_column([&] {
    // Read after the check box so that a tick made in this very frame enables the button at once.
    const bool accepted = agreed;
    if (ui.button("Install", styles::button(type_scale::kStatus, 140, 44, accepted))) {
      install = true;
    }
    if (!accepted) {
      ui.spacer(8);
      ui.label("Please accept the EULA to continue",
               styles::text(TextSize::small(), TextTone::Weak));
    }
  });
  ui.spacer(20);

  return install;
}

}  // namespace wickerloom
