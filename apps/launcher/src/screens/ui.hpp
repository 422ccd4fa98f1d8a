#pragma once

// The layout vocabulary every screen is written in. The window implements it with the GUI
// toolkit; tests implement it by recording what a frame asked for. Sizes are logical points.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace wickerloom {

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The palette.
namespace palette {
inline constexpr Rgba kErrorRed{255, 0, 0, 255};
inline constexpr Rgba kPendingGrey{160, 160, 160, 255};
inline constexpr Rgba kActiveBlue{173, 216, 230, 255};
inline constexpr Rgba kDoneGreen{0, 255, 0, 255};
}  // namespace palette

// The glyphs, as UTF-8.
namespace glyph {
inline constexpr std::string_view kHourglass = "\u23F3";
inline constexpr std::string_view kMagnifier = "\U0001F50D";
inline constexpr std::string_view kDownArrow = "\u2B07";
inline constexpr std::string_view kPackage = "\U0001F4E6";
inline constexpr std::string_view kCheckMark = "\u2705";
inline constexpr std::string_view kCrossMark = "\u274C";
inline constexpr std::string_view kRocket = "\U0001F680";
inline constexpr std::string_view kBullet = "\u2022";
}  // namespace glyph

// The type scale: a point size, or the toolkit's body or small size.
struct TextSize {
  enum Kind { Body, Small, Points };
  Kind kind = Body;
  float points = 0;

  static constexpr TextSize body() { return {Body, 0}; }
  static constexpr TextSize small() { return {Small, 0}; }
  static constexpr TextSize of(float points) { return {Points, points}; }
  friend bool operator==(const TextSize&, const TextSize&) = default;
};

namespace type_scale {
inline constexpr TextSize kLargeSymbol = TextSize::of(48);
inline constexpr TextSize kProductName = TextSize::of(36);
inline constexpr TextSize kProgressTitle = TextSize::of(24);
inline constexpr TextSize kErrorTitle = TextSize::of(20);
inline constexpr TextSize kSectionTitle = TextSize::of(18);
inline constexpr TextSize kStatus = TextSize::of(16);
inline constexpr TextSize kWaiting = TextSize::of(14);
}  // namespace type_scale

enum class TextTone { Default, Strong, Weak };

struct LabelStyle {
  TextSize size = TextSize::body();
  bool heading = false;
  TextTone tone = TextTone::Default;
  std::optional<Rgba> colour;  // a palette colour instead of the theme's text colour
};

struct ProgressBarStyle {
  std::optional<float> width;  // otherwise the available width
  bool show_percentage = false;
  bool animate = false;
};

struct ButtonStyle {
  TextSize caption = TextSize::body();
  float min_width = 0;
  float min_height = 0;
  bool enabled = true;
};

class Ui {
 public:
  virtual ~Ui() = default;

  // Regions. Each runs `content` inside the new region.
  virtual void centred_column(const std::function<void()>& content) = 0;
  virtual void plain_column(const std::function<void()>& content) = 0;
  virtual void row(const std::function<void()>& content) = 0;
  virtual void right_aligned_row(const std::function<void()>& content) = 0;
  virtual void vertical_scroll(float max_height, const std::function<void()>& content) = 0;

  virtual void spacer(float points) = 0;
  virtual float available_width() = 0;
  virtual void set_width(float points) = 0;

  virtual void label(std::string_view text, const LabelStyle& style = {}) = 0;
  virtual void spinner() = 0;
  virtual void progress_bar(float fraction, const ProgressBarStyle& style = {}) = 0;
  virtual void separator() = 0;
  // True in the frame the button was clicked; a disabled button never reports a click.
  virtual bool button(std::string_view caption, const ButtonStyle& style = {}) = 0;
  // Toggles `checked` when clicked.
  virtual void check_box(std::string_view caption, bool& checked) = 0;
  virtual bool link(std::string_view text) = 0;

  // Keyboard focus starts on the next interactive item (check box, link or enabled button) when
  // the screen appears. From there Tab and Shift+Tab move it through the interactive items in the
  // order they are drawn, Space toggles a box or presses the focused item, Enter presses it.
  virtual void initial_focus() = 0;

  // Asks for another frame after `delay` even without input.
  virtual void request_repaint(std::chrono::milliseconds delay) = 0;
};

}  // namespace wickerloom
