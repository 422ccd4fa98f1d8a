/*
 * Reads strict JSON straight into the slots a Record lists, driven by the events of nlohmann's SAX
 * parser. A counting iterator tells the Reader how far the lexer has read, and the Reader keeps a
 * stack of open objects and arrays to decide where each value goes or whether it is skipped. Wrong
 * types, duplicate or missing fields and syntax errors become one Fault with a byte offset, and
 * finish() turns that into a message with line and column. Slots are filled while parsing, so a
 * failed read can leave some of them already changed.
 */
#include "json/strict_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <expected>
#include <iterator>

#include <nlohmann/json.hpp>

#include "common/overloaded.hpp"
#include "common/utf8.hpp"

namespace wickerloom::json {
namespace {

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads like a pointer and counts how far the JSON lexer has read, so the reader knows where in
// the text each event happened.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Copies share one counter through the pointer, so the count stays right when the library copies
  // or moves the iterator it reads with.
  CountingIterator(const char* at, std::size_t* count) : at_(at), count_(count) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*count_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // Only the place in the text counts: the end iterator holds the same counter and is there just
  // to be compared with.
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_;
  std::size_t* count_;
};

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
  // Fixed notation spells out every zero: the largest double has 309 digits and the smallest need
  // over 320 characters, so 400 is enough for any finite value.
  std::array<char, 400> digits{};
  const auto [end, ec] =
      std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
  std::string text = ec == std::errc{} ? std::string(digits.data(), end) : std::to_string(value);
  // Shortest fixed form drops an empty fraction: 1e2 prints as "100" and becomes "100.0", so the
  // message still shows a floating-point value.
  if (text.find('.') == std::string::npos) {
    text += ".0";
  }
  return "floating point `" + text + "`";
}

// For a record the returned view points into `storage`, which must therefore outlive it; the other
// results are literals.
std::string_view describe_expected(const Target& target, std::string& storage) {
  return std::visit(Overloaded{
                        [](std::string*) -> std::string_view { return "a string"; },
                        [](std::optional<std::string>*) -> std::string_view { return "a string"; },
                        [](std::vector<std::string>*) -> std::string_view { return "a sequence"; },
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

struct Fault {
  std::string message;
  std::size_t index;  // messages give the line and column of this byte offset
};

// Each event handler returns true to go on and false to stop the parser. A handler first moves
// mark_ to the end of its token, then asks expected() for the slot, stores or refuses the value,
// and reports an accepted one through value_done().
class Reader {
 public:
  Reader(std::string_view text, const Record& root) : text_(text), root_(root) {}

  // The iterators write through this pointer during the whole parse, so the reader must stay where
  // it is until the parse ends.
  [[nodiscard]] std::size_t* counter() { return &read_; }

  // A recorded fault wins over the parser's own verdict; the general message serves a stop for
  // which no fault was recorded.
  [[nodiscard]] Result<void> finish(bool parsed) const {
    if (fault_) {
      return fail(fault_->message + " at " + position(fault_->index));
    }
    if (!parsed) {
      return fail("invalid JSON at " + position(read_));
    }
    return {};
  }

  void refuse_byte_order_mark() { fault_ = Fault{"expected value", 1}; }

  // Lexer events.
  bool null() {
    mark_token();
    const Target* target = expected();
    if (target == nullptr) {
      return value_done();
    }
    // A null empties an optional slot, as if the member held nothing, yet key() has already marked
    // it seen, so it satisfies a required field. For a nullable record open() is not called.
    const bool absent_allowed =
        std::visit(Overloaded{
                       [](std::optional<std::string>* t) { return t->reset(), true; },
                       [](std::optional<std::uint64_t>* t) { return t->reset(), true; },
                       [](const Record& r) { return r.nullable; },
                       [](auto*) { return false; },
                   },
                   *target);
    return absent_allowed ? value_done() : wrong_type("null", *target, mark_);
  }

  bool boolean(bool value) {
    mark_token();
    const Target* target = expected();
    if (target == nullptr) {
      return value_done();
    }
    if (auto* const* slot = std::get_if<bool*>(target)) {
      **slot = value;
      return value_done();
    }
    return wrong_type(value ? "boolean `true`" : "boolean `false`", *target, mark_);
  }

  bool number_unsigned(std::uint64_t value) {
    if (!mark_number()) {
      return false;
    }
    const Target* target = expected();
    if (target == nullptr) {
      return value_done();
    }
    // The one kind of number that has a slot: -1 and 1.0 arrive through the other two handlers,
    // which store nothing.
    if (auto* const* slot = std::get_if<std::optional<std::uint64_t>*>(target)) {
      **slot = value;
      return value_done();
    }
    return wrong_type("integer `" + std::to_string(value) + "`", *target, mark_);
  }

  bool number_integer(std::int64_t value) {
    if (!mark_number()) {
      return false;
    }
    const Target* target = expected();
    if (target == nullptr) {
      return value_done();
    }
    // Non-negative integers arrive as unsigned, so a signed zero can only be "-0", which reads as
    // a floating-point number.
    return wrong_type(value == 0 ? describe_float(-0.0) : "integer `" + std::to_string(value) + "`",
                      *target, mark_);
  }

  // Integers too large for the library's 64-bit types also arrive here, as doubles, so they are
  // refused for a u64 slot instead of wrapping round.
  bool number_float(double value, const std::string& /*text*/) {
    if (!mark_number()) {
      return false;
    }
    const Target* target = expected();
    return target == nullptr ? value_done() : wrong_type(describe_float(value), *target, mark_);
  }

  bool string(std::string& value) {
    mark_token();
    // List elements go straight to the vector; expected() serves a list only to name the wanted
    // type when an element is not a string.
    if (!stack_.empty() && stack_.back().kind == Frame::Kind::kStringList) {
      stack_.back().list->push_back(std::move(value));
      return value_done();
    }
    const Target* target = expected();
    if (target == nullptr) {
      return value_done();
    }
    if (auto* const* slot = std::get_if<std::string*>(target)) {
      **slot = std::move(value);
      return value_done();
    }
    if (auto* const* slot = std::get_if<std::optional<std::string>*>(target)) {
      **slot = std::move(value);
      return value_done();
    }
    return wrong_type(describe_string(value), *target, mark_);
  }

  bool binary(nlohmann::json::binary_t& /*value*/) { return false; }  // not produced by JSON text

  bool start_object(std::size_t /*size*/) {
    mark_token();
    const Target* target = expected();
    if (target == nullptr) {
      // An unlisted object still needs a frame, so that its keys and closing brace match up. Its
      // members are not held to any record, so repeated names inside it pass.
      stack_.push_back(Frame{.kind = Frame::Kind::kSkippedObject});
      return true;
    }
    const auto* record = std::get_if<Record>(target);
    if (record == nullptr) {
      return wrong_type("map", *target, mark_ - 1);
    }
    Frame frame{.kind = Frame::Kind::kRecord, .type_name = record->type_name};
    // open() runs only once the brace has been read, and supplies the fields that key() and
    // end_object() check against.
    frame.fields = record->open();
    frame.seen.assign(frame.fields.size(), false);
    stack_.push_back(std::move(frame));
    return true;
  }

  bool key(std::string& name) {
    mark_token();
    Frame& frame = stack_.back();
    frame.awaiting_value = true;
    // Stays null for a name the record does not list, which is how expected() knows to skip the
    // value that follows.
    frame.pending = nullptr;
    if (frame.kind != Frame::Kind::kRecord) {
      return true;
    }
    const auto field = std::ranges::find(frame.fields, std::string_view(name), &Field::key);
    if (field == frame.fields.end()) {
      return true;
    }
    const auto index = static_cast<std::size_t>(field - frame.fields.begin());
    if (frame.seen[index]) {
      // Points at the end of the repeated key, or at the colon if space comes between:
      // {"a":1,"a":2} gives column 10.
      return set_fault("duplicate field `" + name + "`", skip_space(mark_));
    }
    frame.seen[index] = true;
    frame.pending = &field->target;
    return true;
  }

  bool end_object() {
    mark_token();
    const Frame& frame = stack_.back();
    if (frame.kind == Frame::Kind::kRecord) {
      // Fields are checked in the record's own order, so with several missing the first listed one
      // is named. The position is just past the closing brace.
      for (std::size_t i = 0; i < frame.fields.size(); ++i) {
        if (frame.fields[i].required && !frame.seen[i]) {
          return set_fault("missing field `" + std::string(frame.fields[i].key) + "`", mark_);
        }
      }
    }
    // The frame goes first, so that value_done() marks the finished object as a value of its
    // parent; `frame` dangles from here on.
    stack_.pop_back();
    return value_done();
  }

  bool start_array(std::size_t /*size*/) {
    mark_token();
    const Target* target = expected();
    if (target == nullptr) {
      stack_.push_back(Frame{.kind = Frame::Kind::kSkippedArray});
      return true;
    }
    auto* const* list = std::get_if<std::vector<std::string>*>(target);
    if (list == nullptr) {
      return wrong_type("sequence", *target, mark_ - 1);
    }
    (*list)->clear();
    // The vector was emptied just before, so after a good read it holds this array's strings and
    // nothing from earlier.
    stack_.push_back(Frame{.kind = Frame::Kind::kStringList, .list = *list});
    return true;
  }

  bool end_array() {
    mark_token();
    stack_.pop_back();
    return value_done();
  }

  bool parse_error(std::size_t position, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) {
    if (fault_) {
      return false;
    }
    // The reader's own wording is tried first. An empty result means the text after mark_ shows
    // nothing it can name, and the library's message is used below.
    if (auto fault = classify_syntax_fault()) {
      fault_ = std::move(fault);
      return false;
    }
    // The lexer found a fault the classification above does not know; keep its own words.
    std::string what = error.what();
    // The library's text opens with an exception id and its own line and column, then a colon.
    // Cutting through the first ": " leaves the description, since finish() adds a position
    // itself.
    if (const auto colon = what.find(": "); colon != std::string::npos) {
      what.erase(0, colon + 2);
    }
    fault_ = Fault{std::move(what), std::min(position, text_.size())};
    return false;
  }

 private:
  // One open object or array. Only a kRecord uses the field members and only a kStringList uses
  // `list`; the two skipped kinds just track nesting and punctuation.
  struct Frame {
    enum class Kind { kRecord, kStringList, kSkippedObject, kSkippedArray };
    Kind kind;
    std::string_view type_name = {};
    std::vector<Field> fields = {};
    std::vector<bool> seen = {};
    // Points into this frame's `fields`. It survives growth of the stack because moving a vector
    // keeps its elements where they are.
    const Target* pending = nullptr;  // the listed member whose value comes next
    std::vector<std::string>* list = nullptr;
    // Set once a value is complete, in arrays as well as objects; from then on a comma or the
    // closing bracket must come next.
    bool has_members = false;
    bool awaiting_value = false;  // a key was read; its value has not been

    [[nodiscard]] bool is_object() const {
      return kind == Kind::kRecord || kind == Kind::kSkippedObject;
    }
  };

  // Where the value now being read goes; nullptr when it is skipped.
  [[nodiscard]] const Target* expected() const {
    if (stack_.empty()) {
      return &root_;
    }
    const Frame& frame = stack_.back();
    // Inside a record, pending is null for an unlisted member, so that value is skipped like
    // everything within a skipped container.
    if (frame.kind == Frame::Kind::kRecord) {
      return frame.pending;
    }
    if (frame.kind == Frame::Kind::kStringList) {
      static const Target kElement = static_cast<std::string*>(nullptr);
      return &kElement;  // only reached for a non-string element: names what was expected
    }
    return nullptr;
  }

  // Must follow every accepted or skipped value, closed containers included:
  // classify_syntax_fault() relies on these flags to know what the grammar allows next.
  bool value_done() {
    if (stack_.empty()) {
      root_done_ = true;
      return true;
    }
    Frame& frame = stack_.back();
    frame.has_members = true;
    frame.awaiting_value = false;
    frame.pending = nullptr;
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
  void mark_token() { mark_ = read_; }

  // The lexer reads one character past a number before reporting it, so find its end in the text:
  // it starts after the space and the ':' or ',' that follow the last token.
  bool mark_number() {
    // In {"n": 12} the key ends at 4. The colon there is passed, the space skipped, and the number
    // scanned from 6 to 8, while the lexer has already taken 9 bytes.
    std::size_t start = skip_space(mark_);
    if (start < text_.size() && (text_[start] == ':' || text_[start] == ',')) {
      start = skip_space(start + 1);
    }
    // This also stops numbers the lexer would split: for the text 01 it reports a zero, and the
    // scan refuses it at column 2.
    const auto end = scan_number(start);
    if (!end) {
      fault_ = end.error();
      return false;
    }
    mark_ = *end;
    return true;
  }

  [[nodiscard]] std::size_t skip_space(std::size_t i) const {
    while (i < text_.size() && is_json_space(text_[i])) {
      ++i;
    }
    return i;
  }

  // The position of a fault found on looking at byte i: past it, or at the end of the text.
  [[nodiscard]] std::size_t at(std::size_t i) const { return std::min(i + 1, text_.size()); }

  [[nodiscard]] Fault eof(std::string_view what) const {
    return Fault{"EOF while parsing " + std::string(what), text_.size()};
  }

  // The lexer stopped somewhere after the last token this reader saw. Look at the text from there
  // on to name the fault and where reading stopped.
  [[nodiscard]] std::optional<Fault> classify_syntax_fault() const {
    // The first byte after the last accepted token that is not space. Together with the top
    // frame's flags it shows which token was due and what stands there instead.
    const std::size_t p = skip_space(mark_);
    const bool at_end = p >= text_.size();
    if (stack_.empty()) {
      // Before the root value is complete a value is due, and an empty text is reported as ending
      // early; afterwards anything but space is trailing.
      if (!root_done_) {
        return value_fault(p);
      }
      return Fault{"trailing characters", at(p)};
    }
    const Frame& frame = stack_.back();
    if (frame.is_object()) {
      if (at_end) {
        return eof("an object");
      }
      // A key was accepted but its value was not, so either the colon is missing or the fault lies
      // in the value behind it.
      if (frame.awaiting_value) {
        if (text_[p] != ':') {
          return Fault{"expected `:`", at(p)};
        }
        return value_fault(skip_space(p + 1));
      }
      if (!frame.has_members) {
        return text_[p] == '"' ? string_fault(p) : Fault{"key must be a string", at(p)};
      }
      // After a complete member only a comma can lead on. In {"a":1,} the comma is at byte 6 and
      // the brace at 7, so the trailing comma is reported at column 8.
      if (text_[p] != ',') {
        return Fault{"expected `,` or `}`", at(p)};
      }
      const std::size_t q = skip_space(p + 1);
      if (q >= text_.size()) {
        return eof("a value");
      }
      if (text_[q] == '"') {
        return string_fault(q);
      }
      return Fault{text_[q] == '}' ? "trailing comma" : "key must be a string", at(q)};
    }
    if (at_end) {
      return eof("a list");
    }
    if (!frame.has_members) {
      return value_fault(p);
    }
    if (text_[p] != ',') {
      return Fault{"expected `,` or `]`", at(p)};
    }
    // A text ending after the comma lacks a value, while one ending before it lacks the rest of
    // the list; the two get different messages.
    const std::size_t q = skip_space(p + 1);
    if (q < text_.size() && text_[q] == ']') {
      return Fault{"trailing comma", at(q)};
    }
    return value_fault(q);
  }

  // Judges the value that should start at p by its first byte. An empty result means nothing wrong
  // was found there, not that the whole value is well formed.
  [[nodiscard]] std::optional<Fault> value_fault(std::size_t p) const {
    if (p >= text_.size()) {
      return eof("a value");
    }
    const char c = text_[p];
    if (c == '"') {
      return string_fault(p);
    }
    if (c == '-' || is_digit(c)) {
      return number_fault(p);
    }
    if (c == 't' || c == 'f' || c == 'n') {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      // Compares letter by letter so that a cut-off word and a misspelt one differ: "nul" is an
      // early end, "nulx" a fault at column 4.
      for (std::size_t i = 1; i < word.size(); ++i) {
        if (p + i >= text_.size()) {
          return eof("a value");
        }
        if (text_[p + i] != word[i]) {
          return Fault{"expected ident", at(p + i)};
        }
      }
      return std::nullopt;
    }
    if (c == '[' || c == '{') {
      return std::nullopt;
    }
    return Fault{"expected value", at(p)};
  }

  // The end of the number starting at p, or what is wrong with it.
  [[nodiscard]] std::expected<std::size_t, Fault> scan_number(std::size_t p) const {
    std::size_t i = p;
    // Takes one or more digits from i on; having none is a fault, so "-", "1." and "1e" are all
    // refused.
    const auto digits = [&]() -> std::optional<Fault> {
      if (i >= text_.size()) {
        return eof("a value");
      }
      if (!is_digit(text_[i])) {
        return Fault{"invalid number", at(i)};
      }
      while (i < text_.size() && is_digit(text_[i])) {
        ++i;
      }
      return std::nullopt;
    };
    if (i < text_.size() && text_[i] == '-') {
      ++i;
    }
    if (i < text_.size() && text_[i] == '0') {
      // The lexer takes "01" as a zero followed by another token; a digit may not follow a
      // leading zero.
      if (++i < text_.size() && is_digit(text_[i])) {
        return std::unexpected(Fault{"invalid number", at(i)});
      }
    } else if (auto fault = digits()) {
      return std::unexpected(std::move(*fault));
    }
    // Fraction first, then exponent, each at most once and each needing digits. A sign is accepted
    // only after the exponent letter.
    for (const std::string_view part : {".", "eE"}) {
      if (i < text_.size() && part.find(text_[i]) != std::string_view::npos) {
        ++i;
        if (part != "." && i < text_.size() && (text_[i] == '+' || text_[i] == '-')) {
          ++i;
        }
        if (auto fault = digits()) {
          return std::unexpected(std::move(*fault));
        }
      }
    }
    return i;
  }

  [[nodiscard]] std::optional<Fault> number_fault(std::size_t p) const {
    const auto end = scan_number(p);
    if (!end) {
      return end.error();
    }
    // Well formed, so the lexer refused its magnitude.
    return Fault{"number out of range", *end};
  }

  // Walks the string whose opening quote is at p and stops at the first fault, or returns nothing
  // at a closing quote with valid contents.
  [[nodiscard]] std::optional<Fault> string_fault(std::size_t p) const {
    const std::size_t n = text_.size();
    // Three outcomes: empty when fewer than four bytes are left, 0x10000 for a character that is
    // not a hex digit, otherwise the code unit, so 00e9 gives 233.
    const auto hex4 = [&](std::size_t from) -> std::optional<unsigned> {
      if (from + 4 > n) {
        return std::nullopt;
      }
      unsigned value = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const char c = text_[from + k];
        if (!is_hex(c)) {
          return 0x10000;  // not a code unit: marks a bad digit
        }
        // Setting bit 0x20 turns a capital letter into its small one, so F and f both give 15.
        value = value * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      return value;
    };
    std::size_t i = p + 1;
    while (true) {
      if (i >= n) {
        return eof("a string");
      }
      const char c = text_[i];
      if (c == '"') {
        // Checked only at the closing quote, over the raw bytes between the quotes; escapes are
        // plain ASCII there and were checked on the way.
        if (!is_valid_utf8(text_.substr(p + 1, i - p - 1))) {
          return Fault{"invalid unicode code point", i + 1};
        }
        return std::nullopt;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return Fault{"control character (\\u0000-\\u001F) found while parsing a string", at(i)};
      }
      if (c != '\\') {
        ++i;
        continue;
      }
      if (++i >= n) {
        return eof("a string");
      }
      const char escape = text_[i];
      if (std::string_view("\"\\/bfnrt").find(escape) != std::string_view::npos) {
        ++i;
        continue;
      }
      if (escape != 'u') {
        return Fault{"invalid escape", at(i)};
      }
      const auto unit = hex4(i + 1);
      if (!unit) {
        return eof("a string");
      }
      // From the "u" past its four digits, so i now stands just behind the escape, which is also
      // the position the faults below report.
      i += 5;
      if (*unit > 0xFFFF) {
        return Fault{"invalid escape", i};
      }
      // A unit in this range is only valid as the second half of a pair, and the first half
      // consumes its partner further down.
      if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
        return Fault{"lone leading surrogate in hex escape", i};
      }
      if (*unit < 0xD800 || *unit > 0xDBFF) {
        continue;
      }
      for (const char expected : {'\\', 'u'}) {
        if (i >= n) {
          return eof("a string");
        }
        if (text_[i] != expected) {
          return Fault{"unexpected end of hex escape", i + 1};
        }
        ++i;
      }
      const auto trail = hex4(i);
      if (!trail) {
        return eof("a string");
      }
      i += 4;
      if (*trail > 0xFFFF) {
        return Fault{"invalid escape", i};
      }
      if (*trail < 0xDC00 || *trail > 0xDFFF) {
        return Fault{"lone leading surrogate in hex escape", i};
      }
    }
  }

  [[nodiscard]] std::string position(std::size_t index) const {
    const std::string_view before = text_.substr(0, index);
    const auto line = std::ranges::count(before, '\n') + 1;
    const auto last_newline = before.rfind('\n');
    const std::size_t column =
        last_newline == std::string_view::npos ? index : index - last_newline - 1;
    return "line " + std::to_string(line) + " column " + std::to_string(column);
  }

  std::string_view text_;
  // The record wrapped as a Target, so that expected() can treat the outermost value like any
  // other.
  Target root_;
  std::vector<Frame> stack_;
  std::size_t read_ = 0;  // bytes the lexer has taken from the text
  std::size_t mark_ = 0;  // end of the last token reported
  bool root_done_ = false;
  std::optional<Fault> fault_;
};

}  // namespace

Result<void> read(std::string_view text, const Record& root) {
  Reader reader(text, root);
  // The lexer would quietly skip a byte-order mark; a strict document has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    reader.refuse_byte_order_mark();
    // No parse has run at this point; finish() only words the fault just recorded.
    return reader.finish(false);
  }
  // The last two arguments demand that the whole text be one JSON value and that comments count as
  // errors. Both iterators share the reader's counter, but only the first is advanced.
  const bool parsed =
      nlohmann::json::sax_parse(CountingIterator(text.data(), reader.counter()),
                                CountingIterator(text.data() + text.size(), reader.counter()),
                                &reader, nlohmann::json::input_format_t::json, true, false);
  return reader.finish(parsed);
}

}  // namespace wickerloom::json
