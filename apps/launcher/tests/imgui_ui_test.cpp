// The ImGui drawing of the screens, without a window: an ImGui context with a display size and a
// built font atlas renders frames to draw lists that nothing shows.

#include "gui/imgui_ui.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "download/download_manager.hpp"
#include "gui/imgui_fonts.hpp"
#include "gui/theme.hpp"
#include "screens/eula.hpp"
#include "screens/progress.hpp"
#include "screens/ui.hpp"
#include "screens/uninstall.hpp"

namespace wickerloom {
namespace {

constexpr float kWidthPoints = 500;
constexpr float kHeightPoints = 420;

// What a screen must leave as it found it; ImGui reports an imbalance only at the end of the
// frame, and only in builds with its assertions on.
struct Stacks {
  ImGuiWindow* window = nullptr;
  int ids = 0;
  int groups = 0;
  int colours = 0;
  int style_vars = 0;
  int fonts = 0;
  int item_widths = 0;
  int wrap_positions = 0;
  int clip_rects = 0;
  bool disabled = false;

  static Stacks now() {
    const ImGuiContext& context = *ImGui::GetCurrentContext();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    return {window,
            window->IDStack.Size,
            context.GroupStack.Size,
            context.ColorStack.Size,
            context.StyleVarStack.Size,
            context.FontStack.Size,
            window->DC.ItemWidthStack.Size,
            window->DC.TextWrapPosStack.Size,
            window->DrawList->_ClipRectStack.Size,
            (context.CurrentItemFlags & ImGuiItemFlags_Disabled) != 0};
  }
  friend bool operator==(const Stacks&, const Stacks&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Stacks& s) {
    return out << "window " << s.window << " ids " << s.ids << " groups " << s.groups << " colours "
               << s.colours << " vars " << s.style_vars << " fonts " << s.fonts << " widths "
               << s.item_widths << " wraps " << s.wrap_positions << " clips " << s.clip_rects
               << " disabled " << s.disabled;
  }
};

// An ImGui context the size of the launcher's window at `scale`, with the launcher's theme and
// fonts, and the host panel every screen is drawn in.
class Host {
 public:
  // Renderers the launcher meets take at least 4096 pixels square, Windows' own OpenGL aside.
  explicit Host(float scale, int max_texture_size = 4096) : scale_(scale), ui_(scale) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kWidthPoints * scale, kHeightPoints * scale);
    io.DeltaTime = 1.0f / 60;
    enable_keyboard(io);
    // Slots of ImGui's key array, as a platform binding assigns them.
    for (const ImGuiKey key :
         {ImGuiKey_Tab, ImGuiKey_Enter, ImGuiKey_KeyPadEnter, ImGuiKey_Space, ImGuiKey_Escape}) {
      io.KeyMap[key] = kFirstKeySlot + key;
    }
    apply_theme(scale);
    const Result<FontAtlasFit> loaded = load_fonts(io, scale, max_texture_size);
    if (loaded) {
      fit_ = *loaded;
    }
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host() { ImGui::DestroyContext(context_); }

  [[nodiscard]] bool fonts_loaded() const { return fit_.has_value(); }
  [[nodiscard]] const std::optional<FontAtlasFit>& fit() const { return fit_; }
  [[nodiscard]] float scale() const { return scale_; }
  ImGuiUi& ui() { return ui_; }

  // One frame; `screen` runs inside the host panel the window draws every screen in.
  void frame(const std::function<void(ImGuiUi&)>& screen) {
    ImGui::NewFrame();
    ui_.draw([&](ImGuiUi& ui) {
      content_left_ = ImGui::GetCursorScreenPos().x;
      content_right_ = content_left_ + ImGui::GetContentRegionAvail().x;
      const Stacks before = Stacks::now();
      screen(ui);
      EXPECT_EQ(Stacks::now(), before);
      const ImGuiWindow& panel = *ImGui::GetCurrentWindow();
      content_bottom_ = panel.DC.CursorMaxPos.y;
      window_bottom_ = panel.ContentRegionRect.Max.y;
      scroll_bar_ = panel.ScrollbarY;
    });
    ImGui::Render();
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->Valid);
  }
  void frames(int count, const std::function<void(ImGuiUi&)>& screen) {
    for (int i = 0; i < count; ++i) {
      frame(screen);
    }
  }
  // A key pressed in one frame and let go in the next, with Shift held when `shift`.
  void press(ImGuiKey key, bool shift, const std::function<void(ImGuiUi&)>& screen) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[io.KeyMap[key]] = true;
    io.KeyShift = shift;
    frame(screen);
    io.KeysDown[io.KeyMap[key]] = false;
    io.KeyShift = false;
    frame(screen);
  }

  [[nodiscard]] float content_left() const { return content_left_; }
  [[nodiscard]] float content_right() const { return content_right_; }
  [[nodiscard]] float content_bottom() const { return content_bottom_; }
  [[nodiscard]] float window_bottom() const { return window_bottom_; }
  // Whether the panel showed its vertical scroll bar in the last frame.
  [[nodiscard]] bool scroll_bar() const { return scroll_bar_; }

 private:
  static constexpr int kFirstKeySlot = 100;

  ImGuiContext* context_ = nullptr;
  float scale_;
  ImGuiUi ui_;
  std::optional<FontAtlasFit> fit_;
  float content_left_ = 0;
  float content_right_ = 0;
  float content_bottom_ = 0;
  float window_bottom_ = 0;
  bool scroll_bar_ = false;
};

constexpr float kScales[] = {1.0f, 1.5f, 2.0f};

// Frames until a screen drawn for the first time is laid out for good. Placement uses the sizes
// measured a frame earlier; the agreement screen's text area is then fitted to the window, and
// ImGui shows or hides the panel's scroll bar one frame after that, which changes the width that
// text wraps at once more.
constexpr int kSettleFrames = 6;

struct Rect {
  ImVec2 min;
  ImVec2 max;
};

Rect last_item() {
  return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

// ---------------------------------------------------------------------------------------------
// Every screen in every state.

DownloadItem item(std::string name, DownloadStatus::Kind kind, std::uint64_t total,
                  std::uint64_t done, std::string error = {}) {
  DownloadItem result;
  result.name = std::move(name);
  result.status.kind = kind;
  result.status.error = std::move(error);
  result.total_bytes = total;
  result.downloaded_bytes = done;
  return result;
}

DownloadProgress every_status() {
  DownloadProgress progress;
  // Items own their bodies and cannot be copied, so the list is built one by one.
  progress.items.push_back(item("client.zip", DownloadStatus::Pending, 0, 0));
  progress.items.push_back(item("ffmpeg.zip", DownloadStatus::Queried, 5000, 0));
  progress.items.push_back(item("voice.pak", DownloadStatus::Downloading, 8000, 3000));
  progress.items.push_back(item("unknown-size.bin", DownloadStatus::Downloading, 0, 100));
  progress.items.push_back(item("assets.pak", DownloadStatus::Downloaded, 2000, 2000));
  progress.items.push_back(item("readme.txt", DownloadStatus::Done, 10, 10));
  progress.items.push_back(
      item("broken.zip", DownloadStatus::Failed, 100, 50,
           "Connection reset by peer while reading the body of the response from the server"));
  progress.total_bytes = 15110;
  progress.downloaded_bytes = 7160;
  progress.speed = 123456;
  progress.eta_seconds = 42;
  return progress;
}

struct ScreenCase {
  const char* name;
  std::function<void(Ui&)> draw;
  bool animates;
};

std::vector<ScreenCase> screen_cases() {
  const auto now = std::chrono::steady_clock::now();
  return {
      {"EulaUnticked",
       [](Ui& ui) {
         bool agreed = false;
         render_eula(ui, agreed, "https://wickerloom.app/legal/eula", [](std::string_view) {});
       },
       false},
      {"EulaTicked",
       [](Ui& ui) {
         bool agreed = true;
         render_eula(ui, agreed, "https://wickerloom.app/legal/eula", [](std::string_view) {});
       },
       false},
      {"Status", [](Ui& ui) { render_status(ui, "Checking for updates..."); }, true},
      {"WaitingNotStarted",
       [now](Ui& ui) { render_waiting(ui, "Waiting for a newer release", std::nullopt, 60, now); },
       true},
      {"WaitingCountingDown",
       [now](Ui& ui) {
         render_waiting(ui, "Waiting for a newer release", now - std::chrono::seconds(7), 60, now);
       },
       true},
      {"ProgressInstall", [](Ui& ui) { render_progress(ui, every_status(), false); }, true},
      {"ProgressUpdate", [](Ui& ui) { render_progress(ui, every_status(), true); }, true},
      {"ProgressEmpty", [](Ui& ui) { render_progress(ui, DownloadProgress{}, false); }, true},
      {"Error", [](Ui& ui) { render_error(ui, "Failed to install client: the disk is full"); },
       false},
      {"ErrorWithInstalledClient",
       [](Ui& ui) {
         render_error(ui,
                      "Cannot download client: HTTP 404 Not Found for url "
                      "(https://cdn.example.com/client-1.4.2-windows-arm64.zst)",
                      "1.4.1");
       },
       false},
      {"Launching", [](Ui& ui) { render_launching(ui); }, false},
  };
}

TEST(ImGuiUiScreens, EveryScreenRendersWithBalancedStacksAtEveryScale) {
  for (const float scale : kScales) {
    Host host(scale);
    ASSERT_TRUE(host.fonts_loaded());
    for (const ScreenCase& screen : screen_cases()) {
      SCOPED_TRACE(std::string(screen.name) + " at scale " + std::to_string(scale));
      host.frames(3, [&](ImGuiUi& ui) { screen.draw(ui); });
    }
  }
}

TEST(ImGuiUiScreens, EveryScreenSettlesInsideTheWindowAtEveryScale) {
  // Placement uses last frame's measurements; a feedback loop would grow a screen every frame.
  // Once settled, all of a screen, its bottom spacer included, is inside the window: a few pixels
  // more, from a gap or a rounded size, and the panel would scroll.
  for (const float scale : kScales) {
    Host host(scale);
    for (const ScreenCase& screen : screen_cases()) {
      SCOPED_TRACE(std::string(screen.name) + " at scale " + std::to_string(scale));
      host.frames(kSettleFrames, [&](ImGuiUi& ui) { screen.draw(ui); });
      const float settled = host.content_bottom();
      host.frames(2, [&](ImGuiUi& ui) { screen.draw(ui); });
      EXPECT_EQ(host.content_bottom(), settled);
      EXPECT_LE(host.content_bottom(), host.window_bottom());
      EXPECT_FALSE(host.scroll_bar());
    }
  }
}

// Passes every call on to another Ui; the checks below override what they look at.
class ForwardingUi : public Ui {
 public:
  explicit ForwardingUi(Ui& inner) : inner_(inner) {}

  void centred_column(const std::function<void()>& content) override {
    inner_.centred_column(content);
  }
  void plain_column(const std::function<void()>& content) override { inner_.plain_column(content); }
  void row(const std::function<void()>& content) override { inner_.row(content); }
  void right_aligned_row(const std::function<void()>& content) override {
    inner_.right_aligned_row(content);
  }
  void vertical_scroll(float max_height, const std::function<void()>& content) override {
    inner_.vertical_scroll(max_height, content);
  }
  void spacer(float points) override { inner_.spacer(points); }
  float available_width() override { return inner_.available_width(); }
  void set_width(float points) override { inner_.set_width(points); }
  void label(std::string_view text, const LabelStyle& style) override { inner_.label(text, style); }
  void spinner() override { inner_.spinner(); }
  void progress_bar(float fraction, const ProgressBarStyle& style) override {
    inner_.progress_bar(fraction, style);
  }
  void separator() override { inner_.separator(); }
  bool button(std::string_view caption, const ButtonStyle& style) override {
    return inner_.button(caption, style);
  }
  void check_box(std::string_view caption, bool& checked) override {
    inner_.check_box(caption, checked);
  }
  bool link(std::string_view text) override { return inner_.link(text); }
  void initial_focus() override { inner_.initial_focus(); }
  void request_repaint(std::chrono::milliseconds delay) override { inner_.request_repaint(delay); }

 private:
  Ui& inner_;
};

// Draws through ImGui and keeps the rectangles of the interactive widgets.
class WidgetRecorder final : public ForwardingUi {
 public:
  using ForwardingUi::ForwardingUi;
  std::vector<Rect> controls;

  bool button(std::string_view caption, const ButtonStyle& style) override {
    const bool clicked = ForwardingUi::button(caption, style);
    controls.push_back(last_item());
    return clicked;
  }
  void check_box(std::string_view caption, bool& checked) override {
    ForwardingUi::check_box(caption, checked);
    controls.push_back(last_item());
  }
  bool link(std::string_view text) override {
    const bool clicked = ForwardingUi::link(text);
    controls.push_back(last_item());
    return clicked;
  }
};

TEST(ImGuiUiScreens, AScreenNotYetMeasuredAsksForTheNextFrameAtOnce) {
  Host host(1);
  bool agreed = false;
  const auto eula = [&](ImGuiUi& ui) {
    render_eula(ui, agreed, "https://wickerloom.app/legal/eula", [](std::string_view) {});
  };
  host.frame(eula);
  EXPECT_EQ(host.ui().repaint_request(), std::chrono::milliseconds(0));
  host.frames(kSettleFrames, eula);
  EXPECT_EQ(host.ui().repaint_request(), std::nullopt);
  // Ticking the box removes a line under the button: the layout changes and is measured again.
  agreed = true;
  host.frame(eula);
  EXPECT_EQ(host.ui().repaint_request(), std::chrono::milliseconds(0));
}

TEST(ImGuiUiScreens, EulaKeepsEveryControlInsideTheWindow) {
  for (const float scale : kScales) {
    for (const bool agreed : {false, true}) {
      SCOPED_TRACE("scale " + std::to_string(scale) + (agreed ? " ticked" : " unticked"));
      Host host(scale);
      std::vector<Rect> controls;
      host.frames(kSettleFrames, [&](ImGuiUi& ui) {
        WidgetRecorder recorder(ui);
        bool flag = agreed;
        render_eula(recorder, flag, "https://wickerloom.app/legal/eula", [](std::string_view) {});
        controls = recorder.controls;
      });
      ASSERT_EQ(controls.size(), 3u);  // link, check box, button
      for (const Rect& control : controls) {
        EXPECT_LE(control.max.y, host.window_bottom());
        EXPECT_LE(control.max.x, host.content_right() + 0.5f);
      }
    }
  }
}

TEST(ImGuiUiScreens, OnlyMovingScreensAskForFrames) {
  Host host(1);
  for (const ScreenCase& screen : screen_cases()) {
    SCOPED_TRACE(screen.name);
    // The first frames measure and may ask for another at once; a settled screen asks only to move.
    host.frames(kSettleFrames, [&](ImGuiUi& ui) { screen.draw(ui); });
    const auto request = host.ui().repaint_request();
    EXPECT_EQ(request.has_value(), screen.animates);
    if (request) {
      EXPECT_LE(*request, std::chrono::milliseconds(50));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Layout.

struct WidgetCase {
  const char* name;
  std::function<void(Ui&)> draw;
};

std::vector<WidgetCase> widget_cases() {
  return {
      {"ShortLabel", [](Ui& ui) { ui.label("WickerLoom"); }},
      {"HeadingLabel",
       [](Ui& ui) {
         LabelStyle style;
         style.size = type_scale::kProductName;
         style.heading = true;
         ui.label("WickerLoom", style);
       }},
      {"TwoLineLabel", [](Ui& ui) { ui.label("a short line\nand a much longer second line"); }},
      {"Button",
       [](Ui& ui) {
         ButtonStyle style;
         style.min_width = 140;
         style.min_height = 44;
         ui.button("Install", style);
       }},
      {"Spinner", [](Ui& ui) { ui.spinner(); }},
      {"FixedBar",
       [](Ui& ui) {
         ProgressBarStyle style;
         style.width = 100;
         ui.progress_bar(0.5f, style);
       }},
      {"CheckBox",
       [](Ui& ui) {
         bool checked = false;
         ui.check_box("I agree", checked);
       }},
      {"Link", [](Ui& ui) { ui.link("https://wickerloom.app/legal/eula"); }},
      {"Row",
       [](Ui& ui) {
         ui.row([&] {
           ui.label("left");
           ui.label("right");
         });
       }},
  };
}

TEST(ImGuiUiLayout, CentredColumnCentresEachChild) {
  for (const float scale : kScales) {
    Host host(scale);
    for (const WidgetCase& widget : widget_cases()) {
      SCOPED_TRACE(std::string(widget.name) + " at scale " + std::to_string(scale));
      Rect rect;
      // The second frame places regions by the size the first one measured.
      host.frames(2, [&](ImGuiUi& ui) {
        ui.centred_column([&] {
          ui.label("a line wider than any of the widgets under test, to widen nothing");
          widget.draw(ui);
          rect = last_item();
        });
      });
      const float left_margin = rect.min.x - host.content_left();
      const float right_margin = host.content_right() - rect.max.x;
      EXPECT_GT(left_margin, 10);
      EXPECT_NEAR(left_margin, right_margin, 1.5f);
    }
  }
}

TEST(ImGuiUiLayout, PlainColumnLeftAligns) {
  Host host(1);
  for (const WidgetCase& widget : widget_cases()) {
    SCOPED_TRACE(widget.name);
    Rect rect;
    host.frames(2, [&](ImGuiUi& ui) {
      ui.plain_column([&] {
        widget.draw(ui);
        rect = last_item();
      });
    });
    EXPECT_NEAR(rect.min.x, host.content_left(), 0.5f);
  }
}

TEST(ImGuiUiLayout, RightAlignedRowEndsAtTheRightEdge) {
  Host host(2);
  Rect eta;
  Rect figures;
  host.frames(2, [&](ImGuiUi& ui) {
    ui.row([&] {
      ui.label("1.0 MB / 2.0 MB");
      figures = last_item();
      ui.right_aligned_row([&] {
        ui.label("ETA: 42s");
        eta = last_item();
      });
    });
  });
  EXPECT_NEAR(eta.max.x, host.content_right(), 1.0f);
  EXPECT_NEAR(eta.min.y, figures.min.y, 1.0f);
}

TEST(ImGuiUiLayout, RowCentresChildrenVertically) {
  Host host(1);
  Rect big;
  Rect small;
  host.frames(2, [&](ImGuiUi& ui) {
    ui.row([&] {
      LabelStyle style;
      style.size = type_scale::kLargeSymbol;
      ui.label(glyph::kCrossMark, style);
      big = last_item();
      ui.label("beside it");
      small = last_item();
    });
  });
  EXPECT_GT(big.max.y - big.min.y, 2 * (small.max.y - small.min.y));
  EXPECT_NEAR((big.min.y + big.max.y) / 2, (small.min.y + small.max.y) / 2, 1.0f);
  EXPECT_GT(small.min.x, big.max.x);
}

struct WrapCase {
  const char* name;
  bool in_row;
  bool width_set;
  bool wraps;
};

TEST(ImGuiUiLayout, LabelsWrapInColumnsAndStayOnOneLineInRows) {
  const std::string text(40, 'x');
  const std::string words = "some words " + std::string("that keep going ") + "past the width";
  const WrapCase cases[] = {
      {"Column", false, true, true},
      {"RowWithoutWidth", true, false, false},
      {"RowInsideSetWidth", true, true, true},
  };
  for (const WrapCase& wrap : cases) {
    SCOPED_TRACE(wrap.name);
    Host host(1);
    Rect rect;
    float line = 0;
    host.frames(2, [&](ImGuiUi& ui) {
      ui.plain_column([&] {
        if (wrap.width_set) {
          ui.set_width(120);
        }
        const auto draw = [&] {
          ui.label(words);
          rect = last_item();
        };
        if (wrap.in_row) {
          ui.row(draw);
        } else {
          draw();
        }
        line = ImGui::GetFontSize();
      });
    });
    const float height = rect.max.y - rect.min.y;
    if (wrap.wraps) {
      EXPECT_GT(height, 1.5f * line);
      EXPECT_LE(rect.max.x - rect.min.x, 120.5f);
    } else {
      EXPECT_NEAR(height, line, 0.5f);
    }
  }
}

TEST(ImGuiUiLayout, SpacersAdvanceByTheirLength) {
  Host host(2);
  Rect first;
  Rect second;
  Rect beside;
  host.frames(1, [&](ImGuiUi& ui) {
    ui.label("above");
    first = last_item();
    ui.spacer(30);
    ui.label("below");
    second = last_item();
    ui.row([&] {
      ui.label("a");
      ui.spacer(40);
      ui.label("b");
      beside = last_item();
    });
  });
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_NEAR(second.min.y - first.max.y, 30 * 2 + style.ItemSpacing.y, 0.5f);
  EXPECT_GT(beside.min.x - host.content_left(), 40 * 2);
}

struct ScrollCase {
  const char* name;
  int lines;
  bool reaches_maximum;
};

TEST(ImGuiUiLayout, ScrollAreaShrinksToItsContentUpToItsMaximum) {
  const ScrollCase cases[] = {{"OneLine", 1, false}, {"ManyLines", 40, true}};
  for (const float scale : kScales) {
    for (const ScrollCase& scroll : cases) {
      SCOPED_TRACE(std::string(scroll.name) + " at scale " + std::to_string(scale));
      Host host(scale);
      Rect area;
      host.frames(3, [&](ImGuiUi& ui) {
        ui.vertical_scroll(150, [&] {
          for (int i = 0; i < scroll.lines; ++i) {
            ui.label("a line of the agreement");
          }
        });
        area = last_item();
      });
      const float height = area.max.y - area.min.y;
      if (scroll.reaches_maximum) {
        EXPECT_NEAR(height, 150 * scale, 0.5f);
      } else {
        EXPECT_LT(height, 60 * scale);
        EXPECT_GT(height, ImGui::GetFontSize());
      }
    }
  }
}

TEST(ImGuiUiLayout, AvailableWidthIsInPoints) {
  for (const float scale : kScales) {
    Host host(scale);
    float column = 0;
    float set = 0;
    host.frame([&](ImGuiUi& ui) {
      ui.plain_column([&] {
        column = ui.available_width();
        ui.set_width(200);
        set = ui.available_width();
      });
    });
    EXPECT_NEAR(column, (host.content_right() - host.content_left()) / scale, 0.5f);
    EXPECT_NEAR(set, 200, 0.01f);
  }
}

// ---------------------------------------------------------------------------------------------
// Clicks: the mouse goes down over the widget in one frame and up in the next.

struct ClickCase {
  const char* name;
  bool enabled;
  int expected_clicks;
};

TEST(ImGuiUiInput, OnlyAnEnabledButtonReportsAClick) {
  const ClickCase cases[] = {{"Enabled", true, 1}, {"Disabled", false, 0}};
  for (const ClickCase& click : cases) {
    SCOPED_TRACE(click.name);
    Host host(1);
    Rect rect;
    int clicks = 0;
    const auto screen = [&](ImGuiUi& ui) {
      ui.centred_column([&] {
        ButtonStyle style;
        style.enabled = click.enabled;
        clicks += ui.button("Install", style) ? 1 : 0;
        rect = last_item();
      });
    };
    host.frames(2, screen);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((rect.min.x + rect.max.x) / 2, (rect.min.y + rect.max.y) / 2);
    host.frame(screen);
    io.MouseDown[0] = true;
    host.frame(screen);
    io.MouseDown[0] = false;
    host.frames(2, screen);
    EXPECT_EQ(clicks, click.expected_clicks);
  }
}

TEST(ImGuiUiInput, CheckBoxTogglesItsFlagAndLinkReportsItsClick) {
  Host host(1);
  bool checked = false;
  int link_clicks = 0;
  Rect box;
  Rect link;
  const auto screen = [&](ImGuiUi& ui) {
    ui.check_box("I agree", checked);
    box = last_item();
    link_clicks += ui.link("https://wickerloom.app/legal/eula") ? 1 : 0;
    link = last_item();
  };
  host.frames(2, screen);
  ImGuiIO& io = ImGui::GetIO();
  for (const Rect& target : {box, link}) {
    io.MousePos = ImVec2(target.min.x + 4, (target.min.y + target.max.y) / 2);
    host.frame(screen);
    io.MouseDown[0] = true;
    host.frame(screen);
    io.MouseDown[0] = false;
    host.frame(screen);
  }
  EXPECT_TRUE(checked);
  EXPECT_EQ(link_clicks, 1);
}

// ---------------------------------------------------------------------------------------------
// The keyboard alone.

struct Keystroke {
  ImGuiKey key;
  bool shift = false;
};
constexpr Keystroke kTab{ImGuiKey_Tab};
constexpr Keystroke kShiftTab{ImGuiKey_Tab, true};
constexpr Keystroke kSpace{ImGuiKey_Space};
constexpr Keystroke kEnter{ImGuiKey_Enter};
constexpr Keystroke kKeypadEnter{ImGuiKey_KeyPadEnter};
constexpr Keystroke kEscape{ImGuiKey_Escape};

// The agreement screen as the launcher shows it, counting what its items did.
struct EulaUnderKeys {
  bool agreed = false;
  int installs = 0;
  int opened = 0;
  std::vector<Rect> controls;  // link, box, button, as last drawn

  void operator()(ImGuiUi& ui) {
    WidgetRecorder recorder(ui);
    installs += render_eula(recorder, agreed, "https://wickerloom.app/legal/eula",
                            [this](std::string_view) { ++opened; })
                    ? 1
                    : 0;
    controls = recorder.controls;
  }
};

// Focus starts on the box; Tab and Shift+Tab go link, box, Install and round, passing over Install
// while it is disabled; Space toggles the box and presses the link or the button, Enter presses
// only those two; Escape lets go of the focus and nothing else.
TEST(ImGuiUiKeyboard, TheAgreementScreenWorksWithoutAMouse) {
  struct Case {
    const char* name;
    std::vector<Keystroke> keys;
    bool agreed;
    int installs;
    int opened;
  };
  const std::vector<Case> cases{
      {"nothing pressed", {}, false, 0, 0},
      {"space ticks the box it starts on", {kSpace}, true, 0, 0},
      {"space again unticks it", {kSpace, kSpace}, false, 0, 0},
      {"enter on the box does nothing", {kEnter}, false, 0, 0},
      {"tab then enter installs", {kSpace, kTab, kEnter}, true, 1, 0},
      {"keypad enter too", {kSpace, kTab, kKeypadEnter}, true, 1, 0},
      {"tab then space installs", {kSpace, kTab, kSpace}, true, 1, 0},
      {"tab passes a disabled install", {kTab, kEnter}, false, 0, 1},
      {"shift tab goes back to the link", {kShiftTab, kSpace}, false, 0, 1},
      {"tab goes round", {kSpace, kTab, kTab, kTab, kSpace}, false, 0, 0},
      {"shift tab from install to the box", {kSpace, kTab, kShiftTab, kSpace}, false, 0, 0},
      {"escape presses nothing", {kSpace, kTab, kEscape, kEnter, kSpace}, true, 0, 0},
      {"tab after escape starts at the link", {kEscape, kTab, kEnter}, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(1);
    EulaUnderKeys eula;
    const auto screen = [&](ImGuiUi& ui) { eula(ui); };
    host.frames(kSettleFrames, screen);
    for (const Keystroke& stroke : c.keys) {
      host.press(stroke.key, stroke.shift, screen);
    }
    host.frames(2, screen);
    EXPECT_EQ(eula.agreed, c.agreed);
    EXPECT_EQ(eula.installs, c.installs);
    EXPECT_EQ(eula.opened, c.opened);
  }
}

// The focus goes to "Retry" when the error screen appears, also after another screen had it.
TEST(ImGuiUiKeyboard, RetryIsFocusedWhenTheErrorScreenAppears) {
  for (const Keystroke& stroke : {kEnter, kSpace}) {
    SCOPED_TRACE(stroke.key);
    Host host(1);
    EulaUnderKeys eula;
    bool error_screen = false;
    int retries = 0;
    const auto screen = [&](ImGuiUi& ui) {
      if (error_screen) {
        retries +=
            render_error(ui, "Cannot download client: timed out") == ErrorChoice::Retry ? 1 : 0;
      } else {
        eula(ui);
      }
    };
    host.frames(kSettleFrames, screen);
    host.press(kShiftTab.key, true, screen);  // the link has the focus
    error_screen = true;
    host.frames(kSettleFrames, screen);
    host.press(stroke.key, false, screen);
    host.frames(2, screen);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(eula.opened, 0);
  }
}

// After a click the focus is on the clicked item with its mark hidden, as ImGui has it; Space
// still toggles the box.
TEST(ImGuiUiKeyboard, SpaceWorksOnAnItemFocusedByTheMouse) {
  Host host(1);
  EulaUnderKeys eula;
  const auto screen = [&](ImGuiUi& ui) { eula(ui); };
  host.frames(kSettleFrames, screen);
  ImGuiIO& io = ImGui::GetIO();
  const Rect box = eula.controls.at(1);
  io.MousePos = ImVec2(box.min.x + 4, (box.min.y + box.max.y) / 2);
  host.frame(screen);
  io.MouseDown[0] = true;
  host.frame(screen);
  io.MouseDown[0] = false;
  host.frames(2, screen);
  ASSERT_TRUE(eula.agreed);
  host.press(kSpace.key, false, screen);
  host.frames(2, screen);
  EXPECT_FALSE(eula.agreed);
}

// Once the keyboard is used, a frame in the focus colour surrounds the focused item, the link
// (which ImGui does not draw) included. Before that, as on Windows, no item is marked.
TEST(ImGuiUiKeyboard, TheFocusedItemIsMarkedOnceTheKeyboardIsUsed) {
  struct Case {
    const char* name;
    std::vector<Keystroke> keys;
    std::optional<std::size_t> control;  // link, box, button; none: no mark anywhere
  };
  const std::vector<Case> cases{
      {"nothing pressed", {}, std::nullopt},
      {"box after space", {kSpace}, 1},
      {"install", {kSpace, kTab}, 2},
      {"link", {kShiftTab}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(1);
    EulaUnderKeys eula;
    const auto screen = [&](ImGuiUi& ui) { eula(ui); };
    host.frames(kSettleFrames, screen);
    for (const Keystroke& stroke : c.keys) {
      host.press(stroke.key, stroke.shift, screen);
    }
    host.frames(2, screen);
    // The mark is drawn around the item: points in its colour lie outside the item on every side.
    const ImU32 mark = ImGui::GetColorU32(ImGuiCol_NavHighlight);
    if (!c.control) {
      // The mark's colour is also the link's and the tick's, so the check is for any point of it
      // outside every item.
      std::size_t stray = 0;
      const ImDrawData& data = *ImGui::GetDrawData();
      for (int list = 0; list < data.CmdListsCount; ++list) {
        for (const ImDrawVert& vertex : data.CmdLists[list]->VtxBuffer) {
          const bool inside = std::ranges::any_of(eula.controls, [&](const Rect& r) {
            return vertex.pos.x >= r.min.x && vertex.pos.x <= r.max.x && vertex.pos.y >= r.min.y &&
                   vertex.pos.y <= r.max.y;
          });
          stray += vertex.col == mark && !inside ? 1 : 0;
        }
      }
      EXPECT_EQ(stray, 0u);
      continue;
    }
    const Rect item = eula.controls.at(*c.control);
    ImVec2 min(1e9f, 1e9f);
    ImVec2 max(-1e9f, -1e9f);
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int list = 0; list < data.CmdListsCount; ++list) {
      for (const ImDrawVert& vertex : data.CmdLists[list]->VtxBuffer) {
        const bool near_item = vertex.pos.y > item.min.y - 10 && vertex.pos.y < item.max.y + 10;
        if (vertex.col == mark && near_item) {
          min = ImMin(min, vertex.pos);
          max = ImMax(max, vertex.pos);
        }
      }
    }
    EXPECT_LT(min.x, item.min.x);
    EXPECT_LT(min.y, item.min.y);
    EXPECT_GT(max.x, item.max.x);
    EXPECT_GT(max.y, item.max.y);
  }
}

// ---------------------------------------------------------------------------------------------
// Fonts.

// True when the glyph's rectangle in the atlas holds any coverage: a glyph that exists but drew
// nothing would show as a blank.
bool has_ink(const ImFontGlyph& glyph) {
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  const auto x0 = static_cast<int>(std::lround(glyph.U0 * static_cast<float>(width)));
  const auto x1 = static_cast<int>(std::lround(glyph.U1 * static_cast<float>(width)));
  const auto y0 = static_cast<int>(std::lround(glyph.V0 * static_cast<float>(height)));
  const auto y1 = static_cast<int>(std::lround(glyph.V1 * static_cast<float>(height)));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)) *
                     4 +
                 3] != 0) {
        return true;
      }
    }
  }
  return false;
}

// The characters of `text` as ImGui is handed them: the astral glyphs under their stand-ins.
std::vector<ImWchar> characters_of(std::string_view text) {
  const std::string shown = imgui_fonts::imgui_text(text);
  std::vector<ImWchar> codes;
  const char* at = shown.c_str();
  const char* const end = at + shown.size();
  while (at < end) {
    unsigned int code = 0;
    at += std::max(1, ImTextCharFromUtf8(&code, at, end));
    codes.push_back(static_cast<ImWchar>(code));
  }
  return codes;
}

bool is_stand_in(ImWchar code) {
  return std::ranges::any_of(imgui_fonts::kAstralGlyphs, [&](const imgui_fonts::AstralGlyph& g) {
    return static_cast<ImWchar>(g.stand_in) == code;
  });
}

// The symbols a font of the atlas must draw: all of them where it holds all text, otherwise the
// characters of its titles (their spaces draw nothing).
std::vector<ImWchar> symbols_of(const imgui_fonts::AtlasFont& font) {
  if (font.characters.empty()) {
    std::vector<ImWchar> symbols(imgui_fonts::kPlainGlyphs.begin(),
                                 imgui_fonts::kPlainGlyphs.end());
    for (const imgui_fonts::AstralGlyph& astral : imgui_fonts::kAstralGlyphs) {
      symbols.push_back(static_cast<ImWchar>(astral.stand_in));
    }
    return symbols;
  }
  std::vector<ImWchar> characters = characters_of(font.characters);
  std::erase(characters, ImWchar{u' '});
  return characters;
}

TEST(FontsAtlas, EveryGlyphIsDrawnAtEverySizeAndScale) {
  for (const float scale : kScales) {
    Host host(scale);
    ASSERT_TRUE(host.fonts_loaded());
    for (const imgui_fonts::AtlasFont& wanted : imgui_fonts::kAtlasFonts) {
      SCOPED_TRACE(std::to_string(wanted.points) + (wanted.bold ? " bold" : "") + " at scale " +
                   std::to_string(scale));
      const ImFont* font =
          imgui_fonts::find(*ImGui::GetIO().Fonts, TextSize::of(wanted.points), wanted.bold);
      ASSERT_NE(font, nullptr);
      EXPECT_EQ(font->FontSize, imgui_fonts::pixels(wanted.points, scale));
      for (const ImWchar code : symbols_of(wanted)) {
        SCOPED_TRACE(static_cast<unsigned>(code));
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(code);
        ASSERT_NE(glyph, nullptr);
        EXPECT_TRUE(has_ink(*glyph));
        if (is_stand_in(code)) {
          // Drawn on the line like its neighbours, not above or below it.
          EXPECT_GE(glyph->Y0, -0.1f * font->FontSize);
          EXPECT_LE(glyph->Y1, 1.1f * font->FontSize);
          EXPECT_GT(glyph->AdvanceX, 0.5f * font->FontSize);
        }
      }
    }
  }
}

// Draws through ImGui and checks that each character of each text is in the font the widget
// draws it with; one missing would be drawn as another.
class GlyphChecker final : public ForwardingUi {
 public:
  using ForwardingUi::ForwardingUi;

  void label(std::string_view text, const LabelStyle& style) override {
    check(text, theme::font_for(style.size, style.heading));
    ForwardingUi::label(text, style);
  }
  void progress_bar(float fraction, const ProgressBarStyle& style) override {
    if (style.show_percentage) {
      check("0123456789%", ImGui::GetFont());
    }
    ForwardingUi::progress_bar(fraction, style);
  }
  bool button(std::string_view caption, const ButtonStyle& style) override {
    check(caption, theme::font_for(style.caption, false));
    return ForwardingUi::button(caption, style);
  }
  void check_box(std::string_view caption, bool& checked) override {
    check(caption, ImGui::GetFont());
    ForwardingUi::check_box(caption, checked);
  }
  bool link(std::string_view text) override {
    check(text, ImGui::GetFont());
    return ForwardingUi::link(text);
  }

 private:
  static void check(std::string_view text, const ImFont* font) {
    ASSERT_NE(font, nullptr);
    for (const ImWchar code : characters_of(text)) {
      if (code != u'\n' && font->FindGlyphNoFallback(code) == nullptr) {
        ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(code) << " of \"" << text
                      << "\" is not in " << font->GetDebugName()
                      << " (imgui_fonts::kAtlasFonts says what each size holds)";
      }
    }
  }
};

// Every screen of screen_cases, the removal's as well, with text beyond ASCII where a screen shows
// the user's own names.
std::vector<ScreenCase> every_screen_with_text() {
  std::vector<ScreenCase> screens = screen_cases();
  static const std::vector<std::string> parts{"C:\\Users\\Zoë Núñez\\AppData\\Local\\WickerLoom",
                                              "The Start menu entry"};
  screens.push_back({"Uninstall", [](Ui& ui) { render_uninstall(ui, parts); }, false});
  screens.push_back({"UninstallBlocked",
                     [](Ui& ui) {
                       render_uninstall_blocked(ui, "WickerLoom is still running \u2014 close it",
                                                parts);
                     },
                     false});
  screens.push_back(
      {"ErrorBeyondAscii",
       [](Ui& ui) { render_error(ui, "Failed to open \u201CD:\\Spiele\\Grüße\u201D"); }, false});
  return screens;
}

TEST(FontsAtlas, EveryScreenFindsItsGlyphsOnTheSmallestTextureAtEveryScale) {
  // Windows' own OpenGL, what many Windows on ARM machines draw with, takes nothing larger.
  constexpr int kSoftwareOpenGlLimit = 1024;
  for (const float scale : {1.0f, 1.25f, 1.5f, 2.0f, 2.5f, 3.0f}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    Host host(scale, kSoftwareOpenGlLimit);
    ASSERT_TRUE(host.fonts_loaded());
    const FontAtlasFit& fit = *host.fit();
    EXPECT_EQ(fit.scale, scale);
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    EXPECT_EQ(atlas.TexWidth, fit.width);
    EXPECT_EQ(atlas.TexHeight, fit.height);
    EXPECT_LE(fit.width, kSoftwareOpenGlLimit);
    EXPECT_LE(fit.height, kSoftwareOpenGlLimit);
    for (const ScreenCase& screen : every_screen_with_text()) {
      SCOPED_TRACE(screen.name);
      host.frames(2, [&](ImGuiUi& ui) {
        GlyphChecker checker(ui);
        screen.draw(checker);
      });
    }
  }
}

struct FitCase {
  float scale;
  int limit;
  bool keeps_scale;
};

TEST(FontsAtlas, TheLargestScaleThatFitsIsBuilt) {
  const FitCase cases[] = {
      {3.0f, 16384, true}, {1.0f, 16384, true}, {2.0f, 1024, true},
      {1.0f, 512, true},   {3.0f, 512, false},  {1.6f, 512, false},
  };
  for (const FitCase& fit_case : cases) {
    SCOPED_TRACE("scale " + std::to_string(fit_case.scale) + " within " +
                 std::to_string(fit_case.limit));
    ImFontAtlas atlas;
    const Result<FontAtlasFit> fit = build_font_atlas(atlas, fit_case.scale, fit_case.limit);
    ASSERT_TRUE(fit.has_value()) << fit.error().chain();
    EXPECT_LE(fit->width, fit_case.limit);
    EXPECT_LE(fit->height, fit_case.limit);
    EXPECT_EQ(atlas.TexWidth, fit->width);
    EXPECT_EQ(atlas.TexHeight, fit->height);
    // The registry describes the build that was kept, not the last one tried.
    const ImFont* body = imgui_fonts::find(atlas, TextSize::body(), false);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->FontSize, imgui_fonts::pixels(imgui_fonts::kBodyPoints, fit->scale));
    if (fit_case.keeps_scale) {
      EXPECT_EQ(fit->scale, fit_case.scale);
      continue;
    }
    EXPECT_LT(fit->scale, fit_case.scale);
    EXPECT_GE(fit->scale, 1.0f);
    // Largest: a step up no longer fits.
    ImFontAtlas larger;
    const Result<FontAtlasFit> step_up =
        build_font_atlas(larger, fit->scale + 0.05f, fit_case.limit);
    ASSERT_TRUE(step_up.has_value());
    EXPECT_LT(step_up->scale, fit->scale + 0.05f);
  }
}

TEST(FontsAtlas, ATextureTooSmallEvenAtTheSmallestScaleIsAnError) {
  for (const FitCase fit_case : {FitCase{1.0f, 64, false}, FitCase{3.0f, 256, false}}) {
    ImFontAtlas atlas;
    const Result<FontAtlasFit> fit = build_font_atlas(atlas, fit_case.scale, fit_case.limit);
    ASSERT_FALSE(fit.has_value());
    EXPECT_NE(fit.error().message().find(std::to_string(fit_case.limit)), std::string::npos)
        << fit.error().message();
    // Nothing half-built is left to draw with.
    EXPECT_EQ(imgui_fonts::find(atlas, TextSize::body(), false), nullptr);
  }
}

TEST(FontsAtlas, BodyIsTheDefaultAndHeadingsAreBold) {
  Host host(1);
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  EXPECT_EQ(ImGui::GetIO().FontDefault, imgui_fonts::find(atlas, TextSize::body(), false));
  EXPECT_EQ(imgui_fonts::find(atlas, TextSize::body(), false)->FontSize, imgui_fonts::kBodyPoints);
  EXPECT_EQ(imgui_fonts::find(atlas, TextSize::small(), false)->FontSize,
            imgui_fonts::kSmallPoints);
  EXPECT_NE(imgui_fonts::find(atlas, type_scale::kProductName, true),
            imgui_fonts::find(atlas, type_scale::kProductName, false));
  // No bold face at 18: a heading there falls back to the plain one.
  EXPECT_EQ(imgui_fonts::find(atlas, type_scale::kSectionTitle, true),
            imgui_fonts::find(atlas, type_scale::kSectionTitle, false));
}

TEST(FontsAtlas, GlyphsSurviveReleasingTheSources) {
  Host host(1);
  host.frame([](ImGuiUi& ui) { render_launching(ui); });
  release_font_sources(ImGui::GetIO());
  EXPECT_TRUE(ImGui::GetIO().Fonts->ConfigData.empty());
  const ImFont* font = imgui_fonts::find(*ImGui::GetIO().Fonts, type_scale::kLargeSymbol, false);
  ASSERT_NE(font, nullptr);
  EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(u'\uE003')), nullptr);
  host.frames(2, [](ImGuiUi& ui) { render_launching(ui); });
}

TEST(FontsAtlas, AtlasStaysSmall) {
  // Every size with Latin-1 at once would need twice these.
  struct Limit {
    float scale;
    int max_pixels;
  };
  for (const Limit limit : {Limit{1, 512 * 1024}, Limit{2, 1024 * 2048}}) {
    Host host(limit.scale);
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    EXPECT_LE(atlas.TexWidth * atlas.TexHeight, limit.max_pixels) << "at scale " << limit.scale;
  }
}

struct RemapCase {
  std::string_view text;
  std::string_view expected;
};

TEST(FontsText, AstralGlyphsAreRewrittenToTheirStandIns) {
  const RemapCase cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"\U0001F50D", "\uE001"},
      {"\U0001F4E6 client.zip", "\uE002 client.zip"},
      {"a\U0001F680b\U0001F680", "a\uE003b\uE003"},
      // Symbols within 16 bits are drawn as they are.
      {"\u23F3\u2B07\u2705\u274C\u2022", "\u23F3\u2B07\u2705\u274C\u2022"},
      // Another four-byte character is left for ImGui's replacement mark.
      {"\U0001F600", "\U0001F600"},
      // A truncated sequence stays as it is.
      {"\xF0\x9F\x94", "\xF0\x9F\x94"},
  };
  for (const RemapCase& remap : cases) {
    EXPECT_EQ(imgui_fonts::imgui_text(remap.text), remap.expected) << remap.text;
  }
}

}  // namespace
}  // namespace wickerloom
