#pragma once

// A Ui that draws nothing and remembers what each frame asked for, so tests can compare a whole
// screen against a listing and make a named button, box or link report a click in a chosen frame.
//
// A frame starts with begin_frame(): the previous frame's tree and repaint requests are dropped,
// and the clicks arranged since the last begin_frame() become live for this frame only. A live
// click is taken by the first widget of its kind whose text matches; a disabled button takes it and
// still reports nothing. Clicks that found no widget are listed by missed_clicks(), so a test can
// tell "the screen ignored the click" from "the screen never showed that widget".

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screens/ui.hpp"

namespace wickerloom::test {

struct Widget {
  enum class Kind {
    CentredColumn,
    PlainColumn,
    Row,
    RightAlignedRow,
    Scroll,
    Spacer,
    SetWidth,
    Label,
    Spinner,
    ProgressBar,
    Separator,
    Button,
    CheckBox,
    Link,
  };

  Kind kind = Kind::Spacer;
  std::string text = {};  // label text, button or check box caption, link text
  float value = 0;        // spacer points, set width points, scroll max height, bar fraction
  LabelStyle label = {};
  ProgressBarStyle bar = {};
  ButtonStyle button = {};
  bool checked = false;        // a check box's value after this frame's toggle
  bool clicked = false;        // what a button or link reported, or whether a check box toggled
  bool initial_focus = false;  // keyboard focus starts here when the screen appears
  std::vector<Widget> children = {};
};

// "centred_column", "label", ... as used in dumps.
std::string_view kind_name(Widget::Kind kind);

// One line per widget, children indented by two spaces, each line ending in '\n'. For example:
//   centred_column
//     spacer 100
//     label "Installation Error" size=20 strong
//     button "Retry" caption=14 disabled
// Labels list size= (points), small, heading, strong/weak and colour=r,g,b,a when not default;
// progress bars list the fraction then width=, percent, animate; buttons list caption=,
// min=WxH and disabled; check boxes list checked/unchecked. The item keyboard focus starts on
// ends in "focus". Line breaks in texts read "\n".
std::string dump(const std::vector<Widget>& widgets);
std::string dump(const Widget& widget);

class RecordingUi final : public Ui {
 public:
  static constexpr float kDefaultWidth = 484;  // the 500-point window less the panel's margins

  explicit RecordingUi(float available_width = kDefaultWidth) : width_(available_width) {}

  // Starts a frame; see the header comment for what happens to arranged clicks.
  void begin_frame();

  // Arrange a click for the next frame.
  void click_button(std::string_view caption);
  void click_check_box(std::string_view caption);
  void click_link(std::string_view text);

  void set_available_width(float points) { width_ = points; }

  // The top-level widgets of the current frame.
  const std::vector<Widget>& frame() const { return root_; }
  std::string dump() const { return test::dump(root_); }
  // Every label's text, depth first.
  std::vector<std::string> texts() const;
  // The first widget of `kind` with exactly `text`, depth first; nullptr when absent.
  const Widget* find(Widget::Kind kind, std::string_view text = {}) const;
  // Every widget of `kind`, depth first.
  std::vector<const Widget*> all(Widget::Kind kind) const;
  // How many widgets of `kind` the frame holds, at any depth.
  std::size_t count(Widget::Kind kind) const { return all(kind).size(); }
  // Arranged clicks of this frame that matched no widget, as "button \"Install\"" and so on.
  std::vector<std::string> missed_clicks() const;
  // The delays asked for in this frame, in order.
  const std::vector<std::chrono::milliseconds>& repaint_requests() const { return repaints_; }

  // Ui
  void centred_column(const std::function<void()>& content) override;
  void plain_column(const std::function<void()>& content) override;
  void row(const std::function<void()>& content) override;
  void right_aligned_row(const std::function<void()>& content) override;
  void vertical_scroll(float max_height, const std::function<void()>& content) override;
  void spacer(float points) override;
  float available_width() override { return width_; }
  void set_width(float points) override;
  void label(std::string_view text, const LabelStyle& style = {}) override;
  void spinner() override;
  void progress_bar(float fraction, const ProgressBarStyle& style = {}) override;
  void separator() override;
  bool button(std::string_view caption, const ButtonStyle& style = {}) override;
  void check_box(std::string_view caption, bool& checked) override;
  bool link(std::string_view text) override;
  void initial_focus() override { focus_next_ = true; }
  void request_repaint(std::chrono::milliseconds delay) override;

 private:
  struct Click {
    Widget::Kind kind;
    std::string text;
    bool taken = false;
  };

  Widget& add(Widget widget);
  // An interactive item: it takes the initial focus if the screen asked for it and none has it.
  void add_interactive(Widget widget, bool enabled = true);
  void region(Widget widget, const std::function<void()>& content);
  // Takes a live click aimed at this widget, if there is one.
  bool take_click(Widget::Kind kind, std::string_view text);

  float width_;
  std::vector<Widget> root_;
  // The children list new widgets go into; the innermost open region's, or the root's.
  std::vector<std::vector<Widget>*> open_ = {&root_};
  std::vector<Click> arranged_;
  std::vector<Click> live_;
  std::vector<std::chrono::milliseconds> repaints_;
  bool focus_next_ = false;
};

}  // namespace wickerloom::test
