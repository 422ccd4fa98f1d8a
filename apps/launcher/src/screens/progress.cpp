#include "screens/progress.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "download/progress_record.hpp"
#include "screens/formats.hpp"
#include "screens/styles.hpp"
#include "screens/ui.hpp"

namespace wickerloom {
namespace {

constexpr float kMargin = 40;
// Both margins of the padded block.
constexpr float kContentAllowance = 80;
constexpr float kItemBarWidth = 100;
// Estimates outside this window are either about to be wrong or meaningless to a reader.
constexpr double kShortestEta = 0.5;
constexpr double kLongestEta = 86400;

// The padded block: a row with a margin either side of a column that holds the content.
template <class Content>
void padded_block(Ui& ui, const Content& content) {
  ui.row([&] {
    ui.spacer(kMargin);
    ui.plain_column([&] {
      ui.set_width(ui.available_width() - kContentAllowance);
      content();
    });
    ui.spacer(kMargin);
  });
}

// A byte count may run past its total (a server that reported a short length); the bar stays full
// rather than overflowing. Without a total there is nothing to divide by.
float fraction_of(std::uint64_t done, std::uint64_t total) {
  if (total == 0) {
    return 0;
  }
  return std::min(1.0f, static_cast<float>(done) / static_cast<float>(total));
}

// Converting a double beyond the integer range is undefined, so the rate is pinned first.
std::uint64_t whole_bytes(double speed) {
  constexpr double kBeyond = 18446744073709551616.0;  // 2^64
  if (speed >= kBeyond) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(speed);
}

struct Symbol {
  std::string_view glyph;
  Rgba colour;
};

Symbol symbol_for(DownloadStatus::Kind kind) {
  switch (kind) {
    case DownloadStatus::Pending:
      return {glyph::kHourglass, palette::kPendingGrey};
    case DownloadStatus::Queried:
      return {glyph::kMagnifier, palette::kActiveBlue};
    case DownloadStatus::Downloading:
      return {glyph::kDownArrow, palette::kActiveBlue};
    case DownloadStatus::Downloaded:
      return {glyph::kPackage, palette::kActiveBlue};
    case DownloadStatus::Done:
      return {glyph::kCheckMark, palette::kDoneGreen};
    case DownloadStatus::Failed:
      break;
  }
  return {glyph::kCrossMark, palette::kErrorRed};
}

void item_row(Ui& ui, const DownloadItem& item) {
  ui.row([&] {
    const Symbol symbol = symbol_for(item.status.kind);
    ui.label(symbol.glyph, styles::coloured(symbol.colour));
    ui.spacer(8);
    ui.label(item.name);
    // Until the size pass has answered, a bar would sit at zero and say nothing.
    if (item.status.kind == DownloadStatus::Downloading && item.total_bytes != 0) {
      ui.spacer(10);
      ProgressBarStyle bar;
      bar.width = kItemBarWidth;
      bar.show_percentage = true;
      ui.progress_bar(fraction_of(item.downloaded_bytes, item.total_bytes), bar);
    }
    if (item.status.kind == DownloadStatus::Failed) {
      ui.spacer(10);
      ui.label(item.status.error, styles::coloured(palette::kErrorRed));
    }
  });
}

}  // namespace

void render_status(Ui& ui, std::string_view message) {
  ui.centred_column([&] {
    ui.spacer(100);
    ui.spinner();
    ui.spacer(20);
    ui.label(message, styles::text(type_scale::kStatus));
  });
}

void render_waiting(Ui& ui, std::string_view message,
                    std::optional<std::chrono::steady_clock::time_point> waiting_since,
                    std::uint64_t recheck_interval_secs,
                    std::chrono::steady_clock::time_point now) {
  ui.centred_column([&] {
    ui.spacer(50);
    ui.spinner();
    ui.spacer(20);
    ui.label(message, styles::text(type_scale::kWaiting));
    if (!waiting_since) {
      return;
    }
    // Whole seconds, truncated, so the figure ticks down once per second. A clock that reads
    // earlier than the start counts as no time elapsed.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *waiting_since);
    const std::uint64_t elapsed_secs =
        elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
    const std::uint64_t remaining =
        elapsed_secs >= recheck_interval_secs ? 0 : recheck_interval_secs - elapsed_secs;
    ui.spacer(10);
    ui.label("Next check in " + std::to_string(remaining) + " seconds",
             styles::tone(TextTone::Weak));
  });
}

void render_progress(Ui& ui, const DownloadProgress& progress, bool is_update) {
  ui.centred_column([&] {
    ui.spacer(40);
    ui.label(is_update ? "Updating WickerLoom" : "Installing WickerLoom",
             styles::heading(type_scale::kProgressTitle));
    ui.spacer(30);
  });

  padded_block(ui, [&] {
    ProgressBarStyle bar;
    bar.show_percentage = true;
    bar.animate = true;
    ui.progress_bar(fraction_of(progress.downloaded_bytes, progress.total_bytes), bar);
    ui.spacer(10);
    ui.row([&] {
      ui.label(format_bytes(progress.downloaded_bytes) + " / " +
               format_bytes(progress.total_bytes));
      // No rate before the first measurement; a negative one would be a tracker fault, not news.
      if (progress.speed > 0) {
        // Appended rather than "(" + text: g++ 12 warns falsely (-Wrestrict) on that form.
        std::string rate = "(";
        rate += format_bytes(whole_bytes(progress.speed));
        rate += "/s)";
        ui.label(rate, styles::tone(TextTone::Weak));
      }
      ui.right_aligned_row([&] {
        const std::optional<double>& eta = progress.eta_seconds;
        if (eta && *eta > kShortestEta && *eta < kLongestEta) {
          ui.label("ETA: " + format_eta(*eta));
        }
      });
    });
  });
  ui.spacer(25);

  padded_block(ui, [&] {
    ui.separator();
    ui.spacer(10);
    for (const DownloadItem& item : progress.items) {
      item_row(ui, item);
      ui.spacer(6);
    }
  });
}

ErrorChoice render_error(Ui& ui, std::string_view message,
                         std::optional<std::string_view> installed_version) {
  ErrorChoice choice = ErrorChoice::None;
  ui.centred_column([&] {
    ui.spacer(80);
    ui.label(glyph::kCrossMark, styles::text(type_scale::kLargeSymbol));
    ui.spacer(20);
    ui.label("Installation Error", styles::text(type_scale::kErrorTitle, TextTone::Strong));
    ui.spacer(15);
    // Shown verbatim: it is the one line that tells the user what went wrong.
    ui.label(message, styles::coloured(palette::kErrorRed));
    if (installed_version) {
      ui.spacer(15);
      const std::string named = installed_version->empty()
                                    ? std::string("WickerLoom")
                                    : "WickerLoom " + std::string(*installed_version);
      ui.label(named + " is still installed and can be started as it is.",
               styles::tone(TextTone::Weak));
    }
    ui.spacer(30);
    ui.initial_focus();
    if (ui.button("Retry", styles::button(type_scale::kWaiting))) {
      choice = ErrorChoice::Retry;
    }
    if (installed_version) {
      ui.spacer(10);
      if (ui.button("Start WickerLoom", styles::button(type_scale::kWaiting))) {
        choice = ErrorChoice::StartInstalled;
      }
    }
  });
  return choice;
}

void render_launching(Ui& ui) {
  ui.centred_column([&] {
    ui.spacer(100);
    ui.label(glyph::kRocket, styles::text(type_scale::kLargeSymbol));
    ui.spacer(20);
    ui.label("Launching WickerLoom...", styles::text(type_scale::kSectionTitle));
  });
}

}  // namespace wickerloom
