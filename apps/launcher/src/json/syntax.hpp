#pragma once

// The launcher's own reading of JSON syntax, in the words its messages use.
//
// It builds no values: it finds where tokens end and names the first fault after a point the
// reader has reached. That serves twice. Values no record lists are checked here and never reach
// the JSON library, whose lexer converts every number it meets and would refuse one too large for
// a double although nobody asked for it. And when the library refuses a listed value, its own
// words and counts are not the ones users see, so the fault is named again from here.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace wickerloom::json {

struct Fault {
  std::string message;
  std::size_t index;  // messages give the line and column of this byte offset
};

// "<message> at line L column C"; lines count from 1, columns count bytes from 0.
std::string describe(std::string_view text, const Fault& fault);

std::size_t skip_space(std::string_view text, std::size_t i);

// Where reading stands: the innermost open object or list, or the document itself.
struct Place {
  enum class Within { kDocument, kObject, kList };
  Within within = Within::kDocument;
  bool has_value = false;       // the document's value, or an object's or list's first one, is read
  bool awaiting_value = false;  // in an object: a key is read and its value is not
};

struct Token {
  enum class Kind { kScalar, kNumber, kKey, kOpenObject, kOpenList, kClose };
  Kind kind;
  std::size_t begin;
  std::size_t end;
};

// The token after `mark` (the end of the last one read), past the `:` or `,` before it, or the
// first fault on the way there.
std::expected<Token, Fault> next_token(std::string_view text, std::size_t mark, const Place& place);

struct Span {
  std::size_t begin;
  std::size_t end;
};

// Checks the value of the member whose key ends at `key_end` and says where it lies. Numbers are
// checked for their form only. Nesting costs heap, never the call stack.
std::expected<Span, Fault> skip_member_value(std::string_view text, std::size_t key_end);

// The library refused the text somewhere after `mark`; names the fault there. Nothing when this
// grammar finds none, and the library's own words are all there is.
std::optional<Fault> explain_refusal(std::string_view text, std::size_t mark, const Place& place);

}  // namespace wickerloom::json
