/*
 * Records interface calls as a tree of widgets instead of drawing them, so a test can print the
 * tree or search it. Clicks are arranged first; begin_frame then empties the tree and makes those
 * clicks live, and the drawing calls that follow take them by kind and exact text. Containers nest
 * through open_, a stack of child lists whose top receives each new widget. The tree, the repaint
 * requests and the live clicks last until the next begin_frame, so results have to be read before
 * it.
 */
#include "support/recording_ui.hpp"

#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace wickerloom::test {
namespace {

// Shortest round-trip form, so 0.25 reads "0.25" and 404 reads "404" in listings.
std::string number(float value) {
  std::array<char, 32> buffer{};
  // to_chars writes no terminating null, so the string is cut at result.ptr. The shortest form of
  // a float fits well within 32 characters.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

// Line breaks are escaped so that a widget keeps to one line of the listing; quotes and
// backslashes inside the text stay as they are.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// The result brings its own leading space, and body size gives nothing, so listings name a size
// only where it departs from the default. With the prefix "size=", 18 points gives " size=18"; the
// prefix plays no part for small text.
std::string size_text(const TextSize& size, std::string_view prefix) {
  switch (size.kind) {
    case TextSize::Body:
      return {};
    case TextSize::Small:
      return " small";
    case TextSize::Points:
      break;
  }
  return " " + std::string(prefix) + number(size.points);
}

// Gives the widget's own line without indentation, focus or children, which dump_into adds.
// Whether a widget was clicked is not shown, so a click changes a listing only through its
// effects, such as a ticked box.
std::string describe(const Widget& w) {
  std::string line(kind_name(w.kind));
  switch (w.kind) {
    case Widget::Kind::Scroll:
      line += " max=" + number(w.value);
      break;
    case Widget::Kind::Spacer:
    case Widget::Kind::SetWidth:
      line += " " + number(w.value);
      break;
    case Widget::Kind::Label:
      line += " " + quoted(w.text) + size_text(w.label.size, "size=");
      if (w.label.heading) {
        line += " heading";
      }
      if (w.label.tone == TextTone::Strong) {
        line += " strong";
      } else if (w.label.tone == TextTone::Weak) {
        line += " weak";
      }
      if (w.label.colour) {
        const Rgba& c = *w.label.colour;
        line += " colour=" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                std::to_string(c.b) + "," + std::to_string(c.a);
      }
      break;
    case Widget::Kind::ProgressBar:
      line += " " + number(w.value);
      if (w.bar.width) {
        line += " width=" + number(*w.bar.width);
      }
      if (w.bar.show_percentage) {
        line += " percent";
      }
      if (w.bar.animate) {
        line += " animate";
      }
      break;
    case Widget::Kind::Button:
      line += " " + quoted(w.text) + size_text(w.button.caption, "caption=");
      // One non-zero side is enough to print both: a minimum width of 120 with no minimum height
      // reads "min=120x0".
      if (w.button.min_width != 0 || w.button.min_height != 0) {
        line += " min=" + number(w.button.min_width) + "x" + number(w.button.min_height);
      }
      if (!w.button.enabled) {
        line += " disabled";
      }
      break;
    case Widget::Kind::CheckBox:
      line += " " + quoted(w.text) + (w.checked ? " checked" : " unchecked");
      break;
    case Widget::Kind::Link:
      line += " " + quoted(w.text);
      break;
    case Widget::Kind::CentredColumn:
    case Widget::Kind::PlainColumn:
    case Widget::Kind::Row:
    case Widget::Kind::RightAlignedRow:
    case Widget::Kind::Spinner:
    case Widget::Kind::Separator:
      break;
  }
  return line;
}

// Two spaces per level show the nesting: a label in a row at the top level is indented by two, and
// one in a column inside that row by four.
void dump_into(std::string& out, const Widget& widget, std::size_t depth) {
  out.append(depth * 2, ' ');
  out += describe(widget);
  if (widget.initial_focus) {
    out += " focus";
  }
  out += '\n';
  for (const Widget& child : widget.children) {
    dump_into(out, child, depth + 1);
  }
}

// Visits a parent before its children and siblings in the order they were added, which is the
// order texts() and all() report.
template <class Visit>
void walk(const std::vector<Widget>& widgets, const Visit& visit) {
  for (const Widget& w : widgets) {
    visit(w);
    walk(w.children, visit);
  }
}

// Returns the first match in the same parent-first order as walk. An empty text matches any widget
// of the kind. The pointer leads into the searched tree, so it must not be kept once that tree
// changes.
const Widget* find_in(const std::vector<Widget>& widgets, Widget::Kind kind,
                      std::string_view text) {
  for (const Widget& w : widgets) {
    if (w.kind == kind && (text.empty() || w.text == text)) {
      return &w;
    }
    if (const Widget* found = find_in(w.children, kind, text)) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace

std::string_view kind_name(Widget::Kind kind) {
  switch (kind) {
    case Widget::Kind::CentredColumn:
      return "centred_column";
    case Widget::Kind::PlainColumn:
      return "plain_column";
    case Widget::Kind::Row:
      return "row";
    case Widget::Kind::RightAlignedRow:
      return "right_aligned_row";
    case Widget::Kind::Scroll:
      return "scroll";
    case Widget::Kind::Spacer:
      return "spacer";
    case Widget::Kind::SetWidth:
      return "set_width";
    case Widget::Kind::Label:
      return "label";
    case Widget::Kind::Spinner:
      return "spinner";
    case Widget::Kind::ProgressBar:
      return "progress_bar";
    case Widget::Kind::Separator:
      return "separator";
    case Widget::Kind::Button:
      return "button";
    case Widget::Kind::CheckBox:
      return "check_box";
    case Widget::Kind::Link:
      return "link";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

std::string dump(const std::vector<Widget>& widgets) {
  std::string out;
  for (const Widget& w : widgets) {
    dump_into(out, w, 0);
  }
  return out;
}

std::string dump(const Widget& widget) {
  std::string out;
  dump_into(out, widget, 0);
  return out;
}

void RecordingUi::begin_frame() {
  root_.clear();
  // The stack starts with the top-level list, so add() has a place for widgets drawn outside any
  // container.
  open_ = {&root_};
  repaints_.clear();
  focus_next_ = false;
  // Moves the arranged clicks into this frame and leaves arranged_ empty, so a click counts for
  // one frame only. Clicks left over from the previous frame are dropped here, so missed_clicks()
  // has to be asked before this.
  live_ = std::exchange(arranged_, {});
}

void RecordingUi::click_button(std::string_view caption) {
  arranged_.push_back({Widget::Kind::Button, std::string(caption)});
}

void RecordingUi::click_check_box(std::string_view caption) {
  arranged_.push_back({Widget::Kind::CheckBox, std::string(caption)});
}

void RecordingUi::click_link(std::string_view text) {
  arranged_.push_back({Widget::Kind::Link, std::string(text)});
}

std::vector<std::string> RecordingUi::texts() const {
  std::vector<std::string> out;
  walk(root_, [&](const Widget& w) {
    if (w.kind == Widget::Kind::Label) {
      out.push_back(w.text);
    }
  });
  return out;
}

const Widget* RecordingUi::find(Widget::Kind kind, std::string_view text) const {
  return find_in(root_, kind, text);
}

std::vector<const Widget*> RecordingUi::all(Widget::Kind kind) const {
  std::vector<const Widget*> out;
  walk(root_, [&](const Widget& w) {
    if (w.kind == kind) {
      out.push_back(&w);
    }
  });
  return out;
}

// Lists live clicks that no widget took, in a form such as: button "Play". A click on a disabled
// button does not appear, as button() takes it all the same.
std::vector<std::string> RecordingUi::missed_clicks() const {
  std::vector<std::string> out;
  for (const Click& click : live_) {
    if (!click.taken) {
      out.push_back(std::string(kind_name(click.kind)) + " " + quoted(click.text));
    }
  }
  return out;
}

// The returned reference holds only until the next widget joins the same list, as growing the
// vector may move its elements.
Widget& RecordingUi::add(Widget widget) {
  std::vector<Widget>& siblings = *open_.back();
  siblings.push_back(std::move(widget));
  return siblings.back();
}

void RecordingUi::add_interactive(Widget widget, bool enabled) {
  // Focus cannot rest on a disabled button; it goes on to the next item that can take it.
  if (focus_next_ && enabled) {
    widget.initial_focus = true;
    focus_next_ = false;
  }
  add(std::move(widget));
}

void RecordingUi::region(Widget widget, const std::function<void()>& content) {
  // The reference into the parent's list stays valid while the region is open: siblings are only
  // appended to the parent after this region closes.
  Widget& opened = add(std::move(widget));
  // While content runs, whatever it draws lands in this widget's children; the pop afterwards
  // makes the parent's list current again. Nested regions stack up the same way.
  open_.push_back(&opened.children);
  content();
  open_.pop_back();
}

// Each click serves one widget. Of two buttons with the same caption, one arranged click goes to
// the first drawn; arranging it twice reaches both.
bool RecordingUi::take_click(Widget::Kind kind, std::string_view text) {
  for (Click& click : live_) {
    if (!click.taken && click.kind == kind && click.text == text) {
      click.taken = true;
      return true;
    }
  }
  return false;
}

void RecordingUi::centred_column(const std::function<void()>& content) {
  region({.kind = Widget::Kind::CentredColumn}, content);
}

void RecordingUi::plain_column(const std::function<void()>& content) {
  region({.kind = Widget::Kind::PlainColumn}, content);
}

void RecordingUi::row(const std::function<void()>& content) {
  region({.kind = Widget::Kind::Row}, content);
}

void RecordingUi::right_aligned_row(const std::function<void()>& content) {
  region({.kind = Widget::Kind::RightAlignedRow}, content);
}

void RecordingUi::vertical_scroll(float max_height, const std::function<void()>& content) {
  region({.kind = Widget::Kind::Scroll, .value = max_height}, content);
}

void RecordingUi::spacer(float points) {
  add({.kind = Widget::Kind::Spacer, .value = points});
}

void RecordingUi::set_width(float points) {
  add({.kind = Widget::Kind::SetWidth, .value = points});
}

void RecordingUi::label(std::string_view text, const LabelStyle& style) {
  add({.kind = Widget::Kind::Label, .text = std::string(text), .label = style});
}

void RecordingUi::spinner() {
  add({.kind = Widget::Kind::Spinner});
}

void RecordingUi::progress_bar(float fraction, const ProgressBarStyle& style) {
  add({.kind = Widget::Kind::ProgressBar, .value = fraction, .bar = style});
}

void RecordingUi::separator() {
  add({.kind = Widget::Kind::Separator});
}

bool RecordingUi::button(std::string_view caption, const ButtonStyle& style) {
  // The click is taken even from a disabled button, so it cannot linger and hit another one.
  const bool asked = take_click(Widget::Kind::Button, caption);
  const bool clicked = asked && style.enabled;
  add_interactive({.kind = Widget::Kind::Button,
                   .text = std::string(caption),
                   .button = style,
                   .clicked = clicked},
                  style.enabled);
  return clicked;
}

void RecordingUi::check_box(std::string_view caption, bool& checked) {
  const bool clicked = take_click(Widget::Kind::CheckBox, caption);
  if (clicked) {
    // Flipped before the widget is recorded, so the tree shows the new state: a clicked box that
    // was false is listed as checked in the same frame.
    checked = !checked;
  }
  add_interactive({.kind = Widget::Kind::CheckBox,
                   .text = std::string(caption),
                   .checked = checked,
                   .clicked = clicked});
}

bool RecordingUi::link(std::string_view text) {
  const bool clicked = take_click(Widget::Kind::Link, text);
  add_interactive({.kind = Widget::Kind::Link, .text = std::string(text), .clicked = clicked});
  return clicked;
}

// Only notes the delay; nothing waits or repaints. Repeated requests are kept one by one, in
// order, until the next begin_frame.
void RecordingUi::request_repaint(std::chrono::milliseconds delay) {
  repaints_.push_back(delay);
}

}  // namespace wickerloom::test
