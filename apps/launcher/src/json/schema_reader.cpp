// Holds the values the JSON library's parser reports, one by one, to the records' rules.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>

#include <nlohmann/json.hpp>

#include "common/overloaded.hpp"
#include "json/library_input.hpp"
#include "json/strict_json.hpp"
#include "json/syntax.hpp"

namespace wickerloom::json {
namespace {

// What a faulty value turned out to be, as messages name it.
std::string describe_string(std::string_view value) {
  std::string text = "string \"";
  for (const char c : value) {
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\0':
        text += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          constexpr std::string_view kHex = "0123456789abcdef";
          const auto byte = static_cast<unsigned char>(c);
          text += "\\u{";
          if (byte >= 0x10) {
            text += kHex[byte >> 4];
          }
          text += kHex[byte & 0xF];
          text += '}';
        } else {
          text += c;
        }
    }
  }
  text += '"';
  return text;
}

std::string describe_float(double value) {
  std::array<char, 400> digits{};
  const auto [end, ec] =
      std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
  std::string text = ec == std::errc{} ? std::string(digits.data(), end) : std::to_string(value);
  if (text.find('.') == std::string::npos) {
    text += ".0";
  }
  return "floating point `" + text + "`";
}

std::string_view describe_expected(const Target& target, std::string& storage) {
  return std::visit(Overloaded{
                        [](std::string*) -> std::string_view { return "a string"; },
                        [](std::optional<std::string>*) -> std::string_view { return "a string"; },
                        [](const CheckedString&) -> std::string_view { return "a string"; },
                        [](std::vector<std::string>*) -> std::string_view { return "a sequence"; },
                        [](const RecordList&) -> std::string_view { return "a sequence"; },
                        [](bool*) -> std::string_view { return "a boolean"; },
                        [](std::optional<std::uint64_t>*) -> std::string_view { return "u64"; },
                        [&storage](const Record& record) -> std::string_view {
                          storage = "struct ";
                          storage += record.type_name;
                          return storage;
                        },
                    },
                    target);
}

// Takes the parser's events. Unlisted members reach it only as the `null` standing in for their
// value, so every other event has a listed place to go.
class Reader {
 public:
  Reader(std::string_view text, const Record& root, LibraryInput& input)
      : text_(text), root_(root), input_(input) {}

  [[nodiscard]] Result<void> finish(bool parsed) const {
    if (fault_) {
      return fail(describe(text_, *fault_));
    }
    if (!parsed) {
      return fail(describe(text_, Fault{"invalid JSON", input_.taken()}));
    }
    return {};
  }

  bool null() {
    mark_token();
    const Target* target = expected();
    if (target == nullptr) {
      return value_done();
    }
    const bool absent_allowed =
        std::visit(Overloaded{
                       [](std::optional<std::string>* t) { return t->reset(), true; },
                       [](const CheckedString& t) { return t.slot->reset(), true; },
                       [](std::optional<std::uint64_t>* t) { return t->reset(), true; },
                       [](const Record& r) { return r.nullable; },
                       [](const RecordList&) { return false; },
                       [](auto*) { return false; },
                   },
                   *target);
    return absent_allowed ? value_done() : wrong_type("null", *target, mark_);
  }

  bool boolean(bool value) {
    mark_token();
    const Target& target = listed();
    if (auto* const* slot = std::get_if<bool*>(&target)) {
      **slot = value;
      return value_done();
    }
    return wrong_type(value ? "boolean `true`" : "boolean `false`", target, mark_);
  }

  bool number_unsigned(std::uint64_t value) {
    if (!mark_number()) {
      return false;
    }
    const Target& target = listed();
    if (auto* const* slot = std::get_if<std::optional<std::uint64_t>*>(&target)) {
      **slot = value;
      return value_done();
    }
    return wrong_type("integer `" + std::to_string(value) + "`", target, mark_);
  }

  bool number_integer(std::int64_t value) {
    if (!mark_number()) {
      return false;
    }
    // Non-negative integers arrive as unsigned, so a signed zero can only be "-0", which reads as
    // a floating-point number.
    return wrong_type(value == 0 ? describe_float(-0.0) : "integer `" + std::to_string(value) + "`",
                      listed(), mark_);
  }

  bool number_float(double value, const std::string& /*text*/) {
    if (!mark_number()) {
      return false;
    }
    return wrong_type(describe_float(value), listed(), mark_);
  }

  bool string(std::string& value) {
    mark_token();
    if (!stack_.empty() && stack_.back().list != nullptr) {
      stack_.back().list->push_back(std::move(value));
      return value_done();
    }
    const Target& target = listed();
    if (auto* const* slot = std::get_if<std::string*>(&target)) {
      **slot = std::move(value);
      return value_done();
    }
    if (auto* const* slot = std::get_if<std::optional<std::string>*>(&target)) {
      **slot = std::move(value);
      return value_done();
    }
    if (const auto* checked = std::get_if<CheckedString>(&target)) {
      if (!checked->valid(value)) {
        return set_fault("invalid value: " + describe_string(value) + ", expected " +
                             std::string(checked->expecting),
                         mark_);
      }
      *checked->slot = std::move(value);
      return value_done();
    }
    return wrong_type(describe_string(value), target, mark_);
  }

  bool binary(nlohmann::json::binary_t& /*value*/) { return false; }  // not produced by JSON text

  bool start_object(std::size_t /*size*/) {
    mark_token();
    const Target& target = listed();
    const auto* record = std::get_if<Record>(&target);
    if (record == nullptr) {
      return wrong_type("map", target, mark_ - 1);
    }
    Frame frame{.place = {.within = Place::Within::kObject}, .type_name = record->type_name};
    frame.fields = record->open();
    frame.seen.assign(frame.fields.size(), false);
    stack_.push_back(std::move(frame));
    return true;
  }

  bool key(std::string& name) {
    mark_token();
    Frame& frame = stack_.back();
    frame.place.awaiting_value = true;
    frame.pending = nullptr;
    const auto field = std::ranges::find(frame.fields, std::string_view(name), &Field::key);
    if (field == frame.fields.end()) {
      return hide_value();
    }
    const auto index = static_cast<std::size_t>(field - frame.fields.begin());
    if (frame.seen[index]) {
      return set_fault("duplicate field `" + name + "`", skip_space(text_, mark_));
    }
    frame.seen[index] = true;
    frame.pending = &field->target;
    return true;
  }

  bool end_object() {
    mark_token();
    const Frame& frame = stack_.back();
    for (std::size_t i = 0; i < frame.fields.size(); ++i) {
      if (frame.fields[i].required && !frame.seen[i]) {
        return set_fault("missing field `" + std::string(frame.fields[i].key) + "`", mark_);
      }
    }
    stack_.pop_back();
    return value_done();
  }

  bool start_array(std::size_t /*size*/) {
    mark_token();
    const Target& target = listed();
    if (const auto* records = std::get_if<RecordList>(&target)) {
      records->clear();
      // Each element is a record the list makes when its '{' is read.
      Record element{.type_name = records->type_name, .open = records->append};
      stack_.push_back(Frame{.place = {.within = Place::Within::kList}, .element = element});
      return true;
    }
    auto* const* list = std::get_if<std::vector<std::string>*>(&target);
    if (list == nullptr) {
      return wrong_type("sequence", target, mark_ - 1);
    }
    (*list)->clear();
    stack_.push_back(Frame{.place = {.within = Place::Within::kList}, .list = *list});
    return true;
  }

  bool end_array() {
    mark_token();
    stack_.pop_back();
    return value_done();
  }

  bool parse_error(std::size_t position, const std::string& /*token*/,
                   const nlohmann::json::exception& error) {
    if (fault_) {
      return false;
    }
    if (auto fault = explain_refusal(text_, mark_, place())) {
      fault_ = std::move(fault);
      return false;
    }
    // The library found a fault this reader's grammar does not know; keep its own words.
    std::string what = error.what();
    if (const auto colon = what.find(": "); colon != std::string::npos) {
      what.erase(0, colon + 2);
    }
    fault_ = Fault{std::move(what), std::min(input_.in_text(position), text_.size())};
    return false;
  }

 private:
  // An open record, an open list of strings when `list` is set, or an open list of records when
  // `element` is.
  struct Frame {
    Place place;
    std::string_view type_name = {};
    std::vector<Field> fields = {};
    std::vector<bool> seen = {};
    const Target* pending = nullptr;  // the listed member whose value comes next
    std::vector<std::string>* list = nullptr;
    std::optional<Target> element = {};
  };

  [[nodiscard]] Place place() const { return stack_.empty() ? document_ : stack_.back().place; }

  // Where the value now being read goes; nullptr for the stand-in of an unlisted member's value.
  [[nodiscard]] const Target* expected() const {
    if (stack_.empty()) {
      return &root_;
    }
    const Frame& frame = stack_.back();
    if (frame.element) {
      return &*frame.element;
    }
    if (frame.list != nullptr) {
      static const Target kElement = static_cast<std::string*>(nullptr);
      return &kElement;  // only reached for a non-string element: names what was expected
    }
    return frame.pending;
  }

  // Where a value that is not a stand-in goes.
  [[nodiscard]] const Target& listed() const { return *expected(); }

  // The value of a member no record lists is checked for its syntax only and never reaches the
  // library: a number in it may be beyond any type, and nobody will read it.
  bool hide_value() {
    const auto value = skip_member_value(text_, mark_);
    if (!value) {
      fault_ = value.error();
      return false;
    }
    input_.hide(*value);
    return true;
  }

  bool value_done() {
    Place& place = stack_.empty() ? document_ : stack_.back().place;
    place.has_value = true;
    place.awaiting_value = false;
    if (!stack_.empty()) {
      stack_.back().pending = nullptr;
    }
    return true;
  }

  bool wrong_type(const std::string& found, const Target& target, std::size_t index) {
    std::string storage;
    return set_fault(
        "invalid type: " + found + ", expected " + std::string(describe_expected(target, storage)),
        index);
  }

  bool set_fault(std::string message, std::size_t index) {
    fault_ = Fault{std::move(message), index};
    return false;
  }

  // The lexer has read exactly the token just reported.
  void mark_token() { mark_ = input_.taken(); }

  // The lexer reads one character past a number before reporting it, so find its end in the text.
  bool mark_number() {
    const auto number = next_token(text_, mark_, place());
    if (!number) {
      fault_ = number.error();
      return false;
    }
    mark_ = number->end;
    return true;
  }

  std::string_view text_;
  Target root_;
  LibraryInput& input_;
  Place document_;
  std::vector<Frame> stack_;
  std::size_t mark_ = 0;  // end of the last token reported
  std::optional<Fault> fault_;
};

}  // namespace

Result<void> read(std::string_view text, const Record& root) {
  // The library's lexer would quietly skip a byte-order mark; a strict document has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(describe(text, Fault{"expected value", 1}));
  }
  LibraryInput input(text);
  Reader reader(text, root, input);
  const bool parsed = nlohmann::json::sax_parse(input.begin(), input.end(), &reader,
                                                nlohmann::json::input_format_t::json, true, false);
  return reader.finish(parsed);
}

}  // namespace wickerloom::json
