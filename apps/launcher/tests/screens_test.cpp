/*
 * Draws the launcher's screens into a recording Ui and compares the result with expected widget
 * trees, so layout, texts and click handling are checked without a window. A test arranges any
 * clicks, calls begin_frame, renders a screen and then reads the frame as a text dump, as widgets
 * or through the screen's return value. Clicks are arranged before begin_frame and count for that
 * one frame. The listings are exact, so a change of spacing or wording in a screen has to be made
 * here as well.
 */
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_manager.hpp"
#include "screens/eula.hpp"
#include "screens/progress.hpp"
#include "screens/ui.hpp"
#include "support/recording_ui.hpp"

namespace wickerloom {
namespace {

using test::RecordingUi;
using test::Widget;
using Kind = Widget::Kind;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Status, waiting, error and launching

TEST(ScreenStatusTest, SpinnerOverMessage) {
  RecordingUi ui;
  ui.begin_frame();
  render_status(ui, "Checking for updates...");
  // Indentation in the dump is nesting: the indented widgets were drawn inside the centred column.
  // Drawing them beside it would fail the comparison even with the same widgets in the same order.
  EXPECT_EQ(ui.dump(), R"--(centred_column
  spacer 100
  spinner
  spacer 20
  label "Checking for updates..." size=16
)--");
}

TEST(ScreenLaunchingTest, RocketOverText) {
  RecordingUi ui;
  ui.begin_frame();
  render_launching(ui);
  EXPECT_EQ(ui.dump(), R"--(centred_column
  spacer 100
  label "🚀" size=48
  spacer 20
  label "Launching WickerLoom..." size=18
)--");
}

// The caller redraws on a timer; a screen asking for frames itself would keep the static EULA and
// error screens busy for nothing.
TEST(ScreenFrameTest, ScreensLeaveRepaintsToTheCaller) {
  const std::vector<std::function<void(Ui&)>> screens{
      [](Ui& ui) { render_status(ui, "x"); },
      [](Ui& ui) { render_waiting(ui, "x", std::chrono::steady_clock::time_point{}, 30, {}); },
      [](Ui& ui) { render_progress(ui, DownloadProgress{}, false); },
      [](Ui& ui) { render_error(ui, "x"); },
      [](Ui& ui) { render_launching(ui); },
      [](Ui& ui) {
        bool agreed = false;
        render_eula(ui, agreed, "https://example.test/eula", [](std::string_view) {});
      },
  };
  for (std::size_t i = 0; i < screens.size(); ++i) {
    SCOPED_TRACE(i);
    RecordingUi ui;
    ui.begin_frame();
    screens[i](ui);
    // A screen that drew nothing would also request nothing, so the frame is checked first to give
    // the next check a meaning.
    EXPECT_FALSE(ui.frame().empty());
    EXPECT_TRUE(ui.repaint_requests().empty());
  }
}

struct WaitingCase {
  std::string_view name;
  std::optional<std::chrono::milliseconds> elapsed;  // absent: waiting has not begun
  std::uint64_t interval_secs;
  std::string_view countdown;  // empty: no countdown line
};

// The countdown is the interval less the elapsed time in whole seconds: 12900 ms counts as 12, so
// 30 - 12 leaves 18, not the 17 that truncating 17.1 would give. Past the interval it stays at 0;
// the interval is unsigned, so a bare subtraction of 95 from 30 would wrap to a huge number.
TEST(ScreenWaitingTest, CountdownInWholeSecondsFlooredAtZero) {
  const std::vector<WaitingCase> cases{
      {"not yet waiting", std::nullopt, 30, ""},
      {"just started", 0ms, 30, "Next check in 30 seconds"},
      {"part seconds are dropped", 12900ms, 30, "Next check in 18 seconds"},
      {"last second", 29999ms, 30, "Next check in 1 seconds"},
      {"interval reached", 30000ms, 30, "Next check in 0 seconds"},
      {"long overdue", 95000ms, 30, "Next check in 0 seconds"},
      {"other interval", 5000ms, 600, "Next check in 595 seconds"},
  };
  const std::string message = "You have the newest release.\nChecking again shortly.";
  // In this raw string \n is a backslash and an n, while the message above holds a real line
  // break: the dump escapes breaks to keep one widget to a line.
  const std::string head = R"--(centred_column
  spacer 50
  spinner
  spacer 20
  label "You have the newest release.\nChecking again shortly." size=14
)--";
  // A fixed moment instead of the clock makes the countdown exact. The 1000 hours keep the start
  // times derived from it after the clock's epoch.
  const auto now = std::chrono::steady_clock::time_point{} + 1000h;
  for (const WaitingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::chrono::steady_clock::time_point> since;
    if (c.elapsed) {
      since = now - *c.elapsed;
    }
    RecordingUi ui;
    ui.begin_frame();
    render_waiting(ui, message, since, c.interval_secs, now);
    std::string expected = head;
    if (!c.countdown.empty()) {
      expected += "  spacer 10\n  label \"" + std::string(c.countdown) + "\" weak\n";
    }
    EXPECT_EQ(ui.dump(), expected);
  }
}

TEST(ScreenErrorTest, ShowsMessageUnderFixedTitle) {
  RecordingUi ui;
  ui.begin_frame();
  // Without a third argument there is no installed client to offer, so Retry is the only button.
  // No click was arranged, hence None.
  EXPECT_EQ(render_error(ui, "Failed to install client: disk full"), ErrorChoice::None);
  EXPECT_EQ(ui.dump(), R"--(centred_column
  spacer 80
  label "❌" size=48
  spacer 20
  label "Installation Error" size=20 strong
  spacer 15
  label "Failed to install client: disk full" colour=255,0,0,255
  spacer 30
  button "Retry" caption=14 focus
)--");
}

TEST(ScreenErrorTest, NamesTheInstalledClientAndOffersToStartIt) {
  RecordingUi ui;
  ui.begin_frame();
  EXPECT_EQ(render_error(ui, "HTTP 404 Not Found", "1.0.0"), ErrorChoice::None);
  EXPECT_EQ(ui.dump(), R"--(centred_column
  spacer 80
  label "❌" size=48
  spacer 20
  label "Installation Error" size=20 strong
  spacer 15
  label "HTTP 404 Not Found" colour=255,0,0,255
  spacer 15
  label "WickerLoom 1.0.0 is still installed and can be started as it is." weak
  spacer 30
  button "Retry" caption=14 focus
  spacer 10
  button "Start WickerLoom" caption=14
)--");
  // A client whose version marker is gone is still the client there is.
  ui.begin_frame();
  // An empty version is not the same as a missing one: the line still appears, with the version
  // and its space left out.
  render_error(ui, "HTTP 404 Not Found", "");
  EXPECT_NE(
      ui.find(Widget::Kind::Label, "WickerLoom is still installed and can be started as it is."),
      nullptr);
}

TEST(ScreenErrorTest, AChoiceReportsOnlyInItsClickFrame) {
  struct Frame {
    const char* click;  // the button clicked before the frame, if any
    ErrorChoice choice;
  };
  const std::vector<Frame> frames{{nullptr, ErrorChoice::None},
                                  {"Retry", ErrorChoice::Retry},
                                  {nullptr, ErrorChoice::None},
                                  {"Start WickerLoom", ErrorChoice::StartInstalled},
                                  {nullptr, ErrorChoice::None}};
  // One Ui serves all the frames; a fresh one for each would hide a click that lingers.
  RecordingUi ui;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    if (frames[i].click != nullptr) {
      ui.click_button(frames[i].click);
    }
    ui.begin_frame();
    EXPECT_EQ(render_error(ui, "boom", "1.0.0"), frames[i].choice);
    EXPECT_TRUE(ui.missed_clicks().empty());
  }
}

// Where keyboard focus starts is the screen's choice: on the one thing there is to do. Screens
// that offer nothing to do mark nothing.
TEST(ScreenFocusTest, FocusStartsOnTheThingToDo) {
  struct Case {
    std::string_view name;
    std::function<void(Ui&)> draw;
    std::string_view focused;  // the caption of the one item marked; empty: none
  };
  // Ticking the box enables Install but leaves the starting focus on the box.
  const std::vector<Case> cases{
      {"eula unticked",
       [](Ui& ui) {
         bool agreed = false;
         render_eula(ui, agreed, "https://example.test/eula", [](std::string_view) {});
       },
       "I agree to the WickerLoom End User License Agreement"},
      {"eula ticked",
       [](Ui& ui) {
         bool agreed = true;
         render_eula(ui, agreed, "https://example.test/eula", [](std::string_view) {});
       },
       "I agree to the WickerLoom End User License Agreement"},
      {"error", [](Ui& ui) { render_error(ui, "x"); }, "Retry"},
      {"status", [](Ui& ui) { render_status(ui, "x"); }, ""},
      {"progress", [](Ui& ui) { render_progress(ui, DownloadProgress{}, false); }, ""},
      {"launching", [](Ui& ui) { render_launching(ui); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingUi ui;
    ui.begin_frame();
    c.draw(ui);
    std::vector<std::string> marked;
    // The kinds that take input are searched in full and every marked caption is collected, so a
    // second marked item fails the test just as a missing one does.
    for (const Kind kind : {Kind::CheckBox, Kind::Link, Kind::Button}) {
      for (const Widget* w : ui.all(kind)) {
        if (w->initial_focus) {
          marked.push_back(w->text);
        }
      }
    }
    EXPECT_EQ(marked, c.focused.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{std::string(c.focused)});
  }
}

// ---------------------------------------------------------------------------------------------
// EULA

constexpr std::string_view kEulaUrl = "https://wickerloom.test/eula";
// Used both to click the box and to build the expected listing. The focus cases above spell the
// same caption out and have to change with it.
constexpr std::string_view kAgree = "I agree to the WickerLoom End User License Agreement";

// Builds the whole expected EULA screen. The text down to the check box is the same in both
// states; ticked decides the box's line and whether Install is enabled or is disabled with a hint
// under it. The address inside is written out and must agree with kEulaUrl.
std::string eula_listing(bool ticked) {
  std::string listing = R"--(centred_column
  spacer 30
  label "WickerLoom" size=36 heading strong
  spacer 8
  label "Voice Communication" size=16 weak
  spacer 30
  label "End User License Agreement" size=18
  spacer 15
row
  spacer 30
  plain_column
    scroll max=150
      set_width 424
      label "IMPORTANT: Please read this agreement carefully before using this software." strong
      spacer 10
      label "By installing WickerLoom, you agree to:"
      spacer 8
      row
        label "  •"
        label "Use the software for personal or commercial purposes under the MIT License"
      spacer 4
      row
        label "  •"
        label "Not use the software for unlawful purposes or to harm others"
      spacer 4
      row
        label "  •"
        label "Accept that the software is provided "as is" without warranty"
      spacer 4
      row
        label "  •"
        label "Our Privacy Policy regarding data collection and usage"
      spacer 4
      spacer 10
      label "THE SOFTWARE IS PROVIDED WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED." small weak
  spacer 30
spacer 15
row
  spacer 30
  label "Read the full EULA at:"
  link "https://wickerloom.test/eula"
spacer 20
row
  spacer 30
)--";
  listing += std::string("  check_box \"") + std::string(kAgree) + "\"" +
             (ticked ? " checked focus\n" : " unchecked focus\n");
  listing += "spacer 25\n";
  listing += ticked ? R"--(centred_column
  button "Install" caption=16 min=140x44
spacer 20
)--"
                    : R"--(centred_column
  button "Install" caption=16 min=140x44 disabled
  spacer 8
  label "Please accept the EULA to continue" small weak
spacer 20
)--";
  return listing;
}

struct EulaFrame {
  // For the caller to set its own flag from; draw_eula works from the agreed argument and does not
  // read this.
  bool agreed_before;
  bool tick;
  bool install;
};

// Draws one EULA frame with the arranged clicks; returns the screen's result.
bool draw_eula(
    RecordingUi& ui, bool& agreed, const EulaFrame& f,
    const std::function<void(std::string_view)>& open_url = [](std::string_view) {}) {
  // Queued before begin_frame, because a click belongs to the frame that is started after it.
  if (f.tick) {
    ui.click_check_box(kAgree);
  }
  if (f.install) {
    ui.click_button("Install");
  }
  ui.begin_frame();
  return render_eula(ui, agreed, kEulaUrl, open_url);
}

// The button has to see the flag as the box has just left it. A tick on an unset flag gives the
// enabled listing in the frame of the click, without a second draw.
TEST(EulaScreenTest, BoxTogglesFlagAndButtonFollowsInTheSameFrame) {
  struct Case {
    bool agreed_before;
    bool tick;
    bool agreed_after;
  };
  const std::vector<Case> cases{
      {false, false, false},
      {false, true, true},
      {true, false, true},
      {true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "agreed " << c.agreed_before << ", tick " << c.tick);
    RecordingUi ui;
    bool agreed = c.agreed_before;
    EXPECT_FALSE(draw_eula(ui, agreed, {c.agreed_before, c.tick, false}));
    EXPECT_EQ(agreed, c.agreed_after);
    // Compared with the listing for the flag after the click: a button lagging one frame behind
    // would give the wrong one in the two rows that tick.
    EXPECT_EQ(ui.dump(), eula_listing(c.agreed_after));
    EXPECT_TRUE(ui.missed_clicks().empty());
  }
}

TEST(EulaScreenTest, InstallReportsOnlyWhenEnabledAndOnlyInTheClickFrame) {
  struct Case {
    EulaFrame frame;
    bool result;
  };
  const std::vector<Case> cases{
      {{false, false, true}, false},  // disabled: the click reaches the button and is ignored
      {{true, false, true}, true},
      {{false, true, true}, true},  // ticked in this frame counts at once
      {{true, true, true}, false},  // unticked in this frame disables at once
      {{true, false, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "agreed " << c.frame.agreed_before << ", tick "
                                    << c.frame.tick << ", install " << c.frame.install);
    RecordingUi ui;
    bool agreed = c.frame.agreed_before;
    EXPECT_EQ(draw_eula(ui, agreed, c.frame), c.result);
    // Holds for the disabled rows too, which shows that false came from the button's state and not
    // from a click that went astray.
    EXPECT_TRUE(ui.missed_clicks().empty());
    // Copied because draw_eula changes agreed through its reference; the copy is what the quiet
    // frame must leave unchanged.
    const bool agreed_now = agreed;
    // The next frame without input never repeats the acceptance.
    EXPECT_FALSE(draw_eula(ui, agreed, {agreed_now, false, false}));
    EXPECT_EQ(agreed, agreed_now);
  }
}

TEST(EulaScreenTest, LinkOpensTheAddressAndChangesNothingElse) {
  for (const bool click : {false, true}) {
    SCOPED_TRACE(click);
    RecordingUi ui;
    std::vector<std::string> opened;
    bool agreed = false;
    if (click) {
      ui.click_link(kEulaUrl);
    }
    // The address is copied into a string, so the list does not depend on how long the view given
    // to the callback stays valid.
    EXPECT_FALSE(draw_eula(ui, agreed, {false, false, false},
                           [&](std::string_view url) { opened.emplace_back(url); }));
    EXPECT_EQ(opened,
              click ? std::vector<std::string>{std::string(kEulaUrl)} : std::vector<std::string>{});
    EXPECT_FALSE(agreed);
    EXPECT_EQ(ui.dump(), eula_listing(false));
    EXPECT_TRUE(ui.missed_clicks().empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Progress

// Download items hold their payload and so cannot be copied; tables describe them instead.
struct ItemShape {
  std::string name;
  DownloadStatus::Kind kind = DownloadStatus::Pending;
  std::uint64_t downloaded = 0;
  // Zero stands for a size not known yet; a downloading item then gets no bar.
  std::uint64_t total = 0;
  std::string error = {};
};

// Sets only the fields these tests describe and leaves the rest as constructed. Returning by value
// works for a type that cannot be copied, because the item is built in place or moved.
DownloadItem item(const ItemShape& shape) {
  DownloadItem it;
  it.name = shape.name;
  it.status.kind = shape.kind;
  it.status.error = shape.error;
  it.total_bytes = shape.total;
  it.downloaded_bytes = shape.downloaded;
  return it;
}

// The column of the first padded block (bar and figures) and of the second (the item rows).
const Widget& figures_column(const RecordingUi& ui) {
  // At the top level the title column is 0, the figures row 1, a spacer 2 and the items row 3.
  // Within a row, child 0 is the left padding and child 1 the column. If the layout shrinks, at()
  // throws, so a test fails there instead of reading past the end.
  return ui.frame().at(1).children.at(1);
}
const Widget& items_column(const RecordingUi& ui) {
  return ui.frame().at(3).children.at(1);
}

TEST(ProgressScreenTest, WholeScreenWhileDownloading) {
  DownloadProgress progress;
  // 262144 of 1048576 bytes is a quarter, hence 0.25 and 256.0 KB of 1.00 MB; 1536 bytes a second
  // print as 1.5 KB/s and 75 seconds as 1m 15s.
  progress.total_bytes = 1048576;
  progress.downloaded_bytes = 262144;
  progress.speed = 1536;
  progress.eta_seconds = 75;
  progress.items.push_back(item({"client.zst", DownloadStatus::Downloading, 262144, 1048576}));
  // Left without sizes: the pending row has an icon and a name but no bar.
  progress.items.push_back(item({"ffmpeg.zip", DownloadStatus::Pending}));
  RecordingUi ui;
  ui.begin_frame();
  render_progress(ui, progress, true);
  EXPECT_EQ(ui.dump(), R"--(centred_column
  spacer 40
  label "Updating WickerLoom" size=24 heading
  spacer 30
row
  spacer 40
  plain_column
    set_width 404
    progress_bar 0.25 percent animate
    spacer 10
    row
      label "256.0 KB / 1.00 MB"
      label "(1.5 KB/s)" weak
      right_aligned_row
        label "ETA: 1m 15s"
  spacer 40
spacer 25
row
  spacer 40
  plain_column
    set_width 404
    separator
    spacer 10
    row
      label "⬇" colour=173,216,230,255
      spacer 8
      label "client.zst"
      spacer 10
      progress_bar 0.25 width=100 percent
    spacer 6
    row
      label "⏳" colour=160,160,160,255
      spacer 8
      label "ffmpeg.zip"
    spacer 6
  spacer 40
)--");
}

TEST(ProgressScreenTest, TitleSaysUpdatingOnlyForAnUpdate) {
  for (const bool is_update : {false, true}) {
    RecordingUi ui;
    ui.begin_frame();
    render_progress(ui, DownloadProgress{}, is_update);
    EXPECT_EQ(dump(ui.frame().at(0)), std::string("centred_column\n  spacer 40\n  label \"") +
                                          (is_update ? "Updating" : "Installing") +
                                          " WickerLoom\" size=24 heading\n  spacer 30\n");
  }
}

TEST(ProgressScreenTest, FiguresRateAndEtaAtTheirThresholds) {
  struct Case {
    double speed;
    std::optional<double> eta;
    std::string_view rate;  // empty: no rate label
    std::string_view eta_text;
  };
  // Rates of zero or less show no label, while 0.4 does and truncates to 0. The ETA has a lower
  // and an upper bound: 0.5 seconds is hidden and 0.6 prints as 1s, and a full day of 86400
  // seconds is hidden again.
  const std::vector<Case> cases{
      {0, std::nullopt, "", ""},
      {-100, std::nullopt, "", ""},
      {1536.7, std::nullopt, "(1.5 KB/s)", ""},
      {1023.99, std::nullopt, "(1023 B/s)", ""},  // truncated, not rounded up to 1.0 KB
      {0.4, std::nullopt, "(0 B/s)", ""},
      {1, 0.5, "(1 B/s)", ""},
      {1, 0.6, "(1 B/s)", "ETA: 1s"},
      {1, 86399, "(1 B/s)", "ETA: 23h 60m"},
      {1, 86400, "(1 B/s)", ""},
      {1, -3, "(1 B/s)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "speed " << c.speed << ", eta " << (c.eta ? std::to_string(*c.eta) : "none"));
    DownloadProgress progress;
    progress.total_bytes = 1048576;
    progress.downloaded_bytes = 1536;
    progress.speed = c.speed;
    progress.eta_seconds = c.eta;
    RecordingUi ui;
    ui.begin_frame();
    render_progress(ui, progress, false);
    std::string expected = "row\n  label \"1.5 KB / 1.00 MB\"\n";
    if (!c.rate.empty()) {
      expected += "  label \"" + std::string(c.rate) + "\" weak\n";
    }
    // The right-aligned row is drawn even when there is no ETA to put in it, so it is expected
    // either way.
    expected += "  right_aligned_row\n";
    if (!c.eta_text.empty()) {
      expected += "    label \"" + std::string(c.eta_text) + "\"\n";
    }
    // Child 3 of the column is the figures row, after the width, the bar and a spacer.
    EXPECT_EQ(dump(figures_column(ui).children.at(3)), expected);
  }
}

TEST(ProgressScreenTest, OverallBarIsEmptyWithoutTotalAndCappedAtFull) {
  struct Case {
    std::uint64_t downloaded;
    std::uint64_t total;
    std::string_view bar;
  };
  // With a total of 0 the share is 0 whatever has arrived, so nothing is divided by zero. 250 of
  // 1000 gives 0.25, and 3000 of 1000 would be 3 but stays at 1.
  const std::vector<Case> cases{
      {0, 0, "progress_bar 0 percent animate\n"},
      {5000, 0, "progress_bar 0 percent animate\n"},
      {250, 1000, "progress_bar 0.25 percent animate\n"},
      {1000, 1000, "progress_bar 1 percent animate\n"},
      {3000, 1000, "progress_bar 1 percent animate\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.downloaded << " of " << c.total);
    DownloadProgress progress;
    progress.total_bytes = c.total;
    progress.downloaded_bytes = c.downloaded;
    RecordingUi ui;
    ui.begin_frame();
    render_progress(ui, progress, false);
    EXPECT_EQ(dump(figures_column(ui).children.at(1)), c.bar);
  }
}

TEST(ProgressScreenTest, ItemRowPerStatus) {
  struct Case {
    ItemShape item;
    std::string_view row;
  };
  // A bar appears for a downloading item with a known total: 50 of 200 gives 0.25, 300 of 200 is
  // held at 1, and a total of 0 gives no bar. Downloaded and done rows have none even with both
  // sizes set; a failed row shows its error in that place.
  const std::vector<Case> cases{
      {{"a", DownloadStatus::Pending},
       "row\n  label \"⏳\" colour=160,160,160,255\n  spacer 8\n  label \"a\"\n"},
      {{"b", DownloadStatus::Queried, 0, 500},
       "row\n  label \"🔍\" colour=173,216,230,255\n  spacer 8\n  label \"b\"\n"},
      {{"no size yet", DownloadStatus::Downloading, 100, 0},
       "row\n  label \"⬇\" colour=173,216,230,255\n  spacer 8\n  label \"no size yet\"\n"},
      {{"sized", DownloadStatus::Downloading, 50, 200},
       "row\n  label \"⬇\" colour=173,216,230,255\n  spacer 8\n  label \"sized\"\n"
       "  spacer 10\n  progress_bar 0.25 width=100 percent\n"},
      {{"overrun", DownloadStatus::Downloading, 300, 200},
       "row\n  label \"⬇\" colour=173,216,230,255\n  spacer 8\n  label \"overrun\"\n"
       "  spacer 10\n  progress_bar 1 width=100 percent\n"},
      {{"c", DownloadStatus::Downloaded, 200, 200},
       "row\n  label \"📦\" colour=173,216,230,255\n  spacer 8\n  label \"c\"\n"},
      {{"d", DownloadStatus::Done, 200, 200},
       "row\n  label \"✅\" colour=0,255,0,255\n  spacer 8\n  label \"d\"\n"},
      {{"e", DownloadStatus::Failed, 10, 200, "HTTP 404"},
       "row\n  label \"❌\" colour=255,0,0,255\n  spacer 8\n  label \"e\"\n"
       "  spacer 10\n  label \"HTTP 404\" colour=255,0,0,255\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.name);
    DownloadProgress progress;
    progress.items.push_back(item(c.item));
    RecordingUi ui;
    ui.begin_frame();
    render_progress(ui, progress, false);
    const std::vector<Widget>& rows = items_column(ui).children;
    // Width, separator, spacer, then the item's row and its trailing spacer. Asserted because the
    // indexing below would run off the end of a shorter list.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(dump(rows[3]), c.row);
    EXPECT_EQ(dump(rows[4]), "spacer 6\n");
  }
}

TEST(ProgressScreenTest, EmptyItemListShowsOnlyTheSeparator) {
  RecordingUi ui;
  ui.begin_frame();
  render_progress(ui, DownloadProgress{}, false);
  EXPECT_EQ(dump(ui.frame().at(3)), R"--(row
  spacer 40
  plain_column
    set_width 404
    separator
    spacer 10
  spacer 40
)--");
  // Title, figures, spacer and items: four top-level widgets even with no items, and nothing
  // beneath them.
  EXPECT_EQ(ui.frame().size(), 4u);
}

// The content widths come from the space the window offers, not from fixed numbers.
TEST(ScreenLayoutTest, ContentWidthsFollowTheAvailableWidth) {
  // At 484 the screens get the 404 and 424 that the listings above expect; 300 shows that the
  // widths move with the window.
  for (const float width : {484.0f, 300.0f}) {
    SCOPED_TRACE(width);
    RecordingUi ui(width);
    ui.begin_frame();
    render_progress(ui, DownloadProgress{}, false);
    const std::vector<const Widget*> progress_widths = ui.all(Kind::SetWidth);
    ASSERT_EQ(progress_widths.size(), 2u);
    // 80 is the 40 of padding on both sides; the EULA screen pads by 30, hence 60 below.
    EXPECT_EQ(progress_widths[0]->value, width - 80);
    EXPECT_EQ(progress_widths[1]->value, width - 80);

    bool agreed = false;
    ui.begin_frame();
    render_eula(ui, agreed, kEulaUrl, [](std::string_view) {});
    // The new frame replaces the progress one; otherwise its two widths would be found here as
    // well.
    const std::vector<const Widget*> eula_widths = ui.all(Kind::SetWidth);
    ASSERT_EQ(eula_widths.size(), 1u);
    EXPECT_EQ(eula_widths[0]->value, width - 60);
  }
}

// ---------------------------------------------------------------------------------------------
// The recording Ui itself: a click that found nothing must not pass silently or linger.

TEST(ScreenRecordingTest, ClicksLiveForOneFrameAndMissesAreListed) {
  RecordingUi ui;
  ui.click_button("Retyr");
  ui.begin_frame();
  EXPECT_EQ(render_error(ui, "boom"), ErrorChoice::None);
  EXPECT_EQ(ui.missed_clicks(), std::vector<std::string>{"button \"Retyr\""});

  ui.click_button("Retry");
  ui.begin_frame();
  render_status(ui, "busy");  // no button in this frame: the click is spent
  ui.begin_frame();
  // The Retry button is back, but the click was spent on the frame before, so the choice stays
  // None.
  EXPECT_EQ(render_error(ui, "boom"), ErrorChoice::None);
  // The list holds the labels and leaves out the button's caption, so the button is looked up
  // separately.
  EXPECT_EQ(ui.texts(), (std::vector<std::string>{"❌", "Installation Error", "boom"}));
  ASSERT_NE(ui.find(Kind::Button, "Retry"), nullptr);
  EXPECT_EQ(ui.find(Kind::Link), nullptr);
}

}  // namespace
}  // namespace wickerloom
