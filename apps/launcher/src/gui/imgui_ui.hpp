#pragma once

// The layout vocabulary drawn with Dear ImGui. Only the window program sees this header; the rest
// of the launcher knows the abstract Ui alone.

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "screens/ui.hpp"

struct ImFontAtlas;
struct ImGuiIO;

namespace wickerloom {

// The dark theme with every size multiplied by `scale`, the display's content scale.
void apply_theme(float scale);

// The atlas as built: the display scale its glyphs were made for (the one asked for, or the
// largest that fits where that one cannot) and the texture's size in pixels.
struct FontAtlasFit {
  float scale;
  int width;
  int height;
};

// Builds the font atlas for every size of the type scale at `scale`, with every glyph the screens
// show, from the fonts built into the program, on a texture no wider or taller than
// `max_texture_size` (the renderer's limit). Where the glyphs at `scale` cannot fit, they are made
// at the largest scale, in steps of 5 %, that does; an error when not even 100 % fits. Call before
// the renderer's first frame.
Result<FontAtlasFit> load_fonts(ImGuiIO& io, float scale, int max_texture_size);

// load_fonts in two steps. The first needs no ImGui context, so it can run on another thread
// while the window is being made; the second makes the context use that atlas, handed to it with
// ImGui::CreateContext.
Result<FontAtlasFit> build_font_atlas(ImFontAtlas& atlas, float scale, int max_texture_size);
void use_font_atlas(ImGuiIO& io);

// Frees what only building the atlas needed. Call once the renderer has uploaded the texture (after
// the first rendered frame); the glyphs stay usable, but the atlas cannot be rebuilt afterwards
// without calling load_fonts again.
void release_font_sources(ImGuiIO& io);

// Lets the keyboard reach every interactive item (see Ui::initial_focus). Call once on a new
// context, before its first frame.
void enable_keyboard(ImGuiIO& io);

class ImGuiUi final : public Ui {
 public:
  explicit ImGuiUi(float scale) : scale_(scale) {}

  // Draws `screen` for the current ImGui frame in the host panel, a window without decorations
  // over the whole display; forgets the last frame's repaint request first.
  void draw(const std::function<void(ImGuiUi&)>& screen);
  // The shortest delay any screen asked for in this frame; nothing when none asked.
  [[nodiscard]] std::optional<std::chrono::milliseconds> repaint_request() const {
    return repaint_;
  }

  void centred_column(const std::function<void()>& content) override;
  void plain_column(const std::function<void()>& content) override;
  void row(const std::function<void()>& content) override;
  void right_aligned_row(const std::function<void()>& content) override;
  void vertical_scroll(float max_height, const std::function<void()>& content) override;
  void spacer(float points) override;
  float available_width() override;
  void set_width(float points) override;
  void label(std::string_view text, const LabelStyle& style = {}) override;
  void spinner() override;
  void progress_bar(float fraction, const ProgressBarStyle& style = {}) override;
  void separator() override;
  bool button(std::string_view caption, const ButtonStyle& style = {}) override;
  void check_box(std::string_view caption, bool& checked) override;
  bool link(std::string_view text) override;
  void initial_focus() override;
  void request_repaint(std::chrono::milliseconds delay) override;

 private:
  // A region being laid out: where it starts on screen, how wide it is and how its children are
  // placed. Positions are screen pixels.
  struct Region {
    enum Kind { Column, Centred, Row, RightRow };
    Kind kind = Column;
    float left = 0;
    float width = 0;
    float top = 0;
    // Rows: the height measured last frame, to centre children vertically; 0 when unknown.
    float last_height = 0;
    // Right-aligned rows: the left edge of the children placed so far.
    float right_edge = 0;
    bool empty = true;
    // The tallest child placed so far: a row's height for the next frame. The group's own height
    // would include the offsets that centred its children and creep towards any stale height.
    float tallest = 0;
    // A width the screen set explicitly: labels in rows inside wrap there instead of running on.
    bool width_set = false;
  };
  struct Size {
    float width = 0;
    float height = 0;
  };

  // Starts the layout of a frame inside the host panel.
  void begin_frame();
  [[nodiscard]] float px(float points) const { return points * scale_; }
  static Region column_at_cursor();
  Region& current();
  // Pixels still free to the right in the current region.
  float remaining_width();
  // Moves the cursor to where a child of `size` pixels goes in the current region.
  void place(float width, float height);
  // Opens a nested region as the next child of the current one.
  void open_region(Region::Kind kind, const std::function<void()>& content);
  // The next region's identifier; stable from frame to frame for the same screen.
  unsigned next_id();
  // Runs `content` in a group and records its size under `id`.
  void measure(unsigned id, const std::function<void()>& content);
  // Keeps a region's size for the next frame; asks for that frame at once when it changed.
  void remember(unsigned id, Size size);

  // Reads this frame's Tab or Shift+Tab against last frame's order of items.
  void begin_keyboard_frame();
  // Call just before submitting the interactive item `id`. It joins this frame's Tab order when
  // enabled, takes the focus when a Tab or the screen's initial focus moves it there, and returns
  // whether the keyboard pressed it in this frame where ImGui's own navigation does not: Enter
  // always, Space while ImGui hides its focus mark (it presses the item itself otherwise).
  bool keyboard_item(unsigned id, bool enabled);

  float scale_;
  std::optional<std::chrono::milliseconds> repaint_;
  std::vector<Region> regions_;
  unsigned next_region_ = 0;
  // Sizes measured in the previous frame, by region identifier: ImGui has no layout pass, so a
  // region whose placement depends on its own size uses last frame's.
  std::unordered_map<unsigned, Size> last_sizes_;
  // How far the host panel's content, spacers included, ran past its bottom last frame (negative:
  // room to spare), and the height each scroll area was given, so the first scroll area of a
  // frame can give up exactly that much and keep the whole screen inside the window.
  float overflow_ = 0;
  bool scroll_fitted_ = false;
  std::unordered_map<unsigned, float> scroll_heights_;

  // The enabled interactive items in the order drawn, this frame and last; where focus starts on
  // this screen and where it started on last frame's, so that it is placed once per appearance.
  // Identifiers are ImGuiIDs.
  std::vector<unsigned> tab_order_;
  std::vector<unsigned> last_tab_order_;
  bool initial_focus_next_ = false;
  unsigned initial_focus_ = 0;
  unsigned last_initial_focus_ = 0;
  // The item focus moves to in this frame (0: none), and whether it shows the focus mark there.
  unsigned focus_request_ = 0;
  bool focus_request_marked_ = false;
};

}  // namespace wickerloom
