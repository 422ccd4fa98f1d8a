/*
 * Tokenizes JSON by hand and keeps no state between calls: the text, a byte offset and a Place go
 * in, and one Token or the first Fault comes out. next_token skips whitespace and picks the
 * document, object or list rules by the Place; these deal with `:` and `,` and hand keys and
 * values to the scan functions. Whoever calls it must update the Place after each token, as
 * skip_member_value does with a stack of its own.
 */
#include "json/syntax.hpp"

#include <algorithm>
#include <vector>

#include "common/utf8.hpp"

namespace wickerloom::json {
namespace {

using Scan = std::expected<std::size_t, Fault>;  // where a token ends, or what is wrong with it

// JSON allows just these four; std::isspace would also take vertical tab and form feed.
bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Faults found on looking at byte i are placed past it, or at the end of the text.
Fault fault_at(std::string_view text, std::string message, std::size_t i) {
  // The cap keeps the index within the text, which describe relies on for its substr.
  return Fault{std::move(message), std::min(i + 1, text.size())};
}

Fault eof(std::string_view text, std::string_view what) {
  return Fault{"EOF while parsing " + std::string(what), text.size()};
}

// Returns the offset past the longest number starting at p, so "-1.5e+3" gives p + 7. Apart from a
// digit after a leading zero, what follows is left to the next token: in "1.5x" the scan ends
// before the x.
Scan scan_number(std::string_view text, std::size_t p) {
  std::size_t i = p;
  // Takes one or more digits at i. It is used for the integer part, the fraction and the exponent,
  // so "1." and "1e" at the end of the text are both EOF faults.
  const auto digits = [&]() -> std::optional<Fault> {
    if (i >= text.size()) {
      return eof(text, "a value");
    }
    if (!is_digit(text[i])) {
      return fault_at(text, "invalid number", i);
    }
    while (i < text.size() && is_digit(text[i])) {
      ++i;
    }
    return std::nullopt;
  };
  if (i < text.size() && text[i] == '-') {
    ++i;
  }
  if (i < text.size() && text[i] == '0') {
    // The library's lexer takes "01" as a zero followed by another token; a digit may not follow
    // a leading zero.
    if (++i < text.size() && is_digit(text[i])) {
      return std::unexpected(fault_at(text, "invalid number", i));
    }
  } else if (auto fault = digits()) {
    return std::unexpected(std::move(*fault));
  }
  // The order matters: a fraction may come before an exponent but not after it, so "1e5.2" ends
  // before the second point.
  for (const std::string_view part : {".", "eE"}) {
    if (i < text.size() && part.find(text[i]) != std::string_view::npos) {
      ++i;
      if (part != "." && i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
      }
      if (auto fault = digits()) {
        return std::unexpected(std::move(*fault));
      }
    }
  }
  return i;
}

// p is the opening quote; the result is the offset past the closing one. Escapes are checked but
// not decoded.
Scan scan_string(std::string_view text, std::size_t p) {
  const std::size_t n = text.size();
  const auto hex4 = [&](std::size_t from) -> std::optional<unsigned> {
    if (from + 4 > n) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[from + k];
      if (!is_hex(c)) {
        return 0x10000;  // not a code unit: marks a bad digit
      }
      // Setting bit 0x20 turns an upper-case letter into lower case: 'A' (0x41) becomes 'a' (0x61)
      // and counts as 10.
      value = value * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
  };
  const auto fail = [](std::string message, std::size_t index) {
    return std::unexpected(Fault{std::move(message), index});
  };
  std::size_t i = p + 1;
  while (true) {
    if (i >= n) {
      return std::unexpected(eof(text, "a string"));
    }
    const char c = text[i];
    if (c == '"') {
      // The raw bytes are checked only once the closing quote is found, so a bad escape or control
      // character anywhere in the string is reported first, and this fault is placed at the quote
      // instead of the bad byte.
      if (!is_valid_utf8(text.substr(p + 1, i - p - 1))) {
        return fail("invalid unicode code point", i + 1);
      }
      return i + 1;
    }
    // Where char is signed, bytes of multi-byte characters are negative and would pass for control
    // characters without the cast.
    if (static_cast<unsigned char>(c) < 0x20) {
      return std::unexpected(
          fault_at(text, "control character (\\u0000-\\u001F) found while parsing a string", i));
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    if (++i >= n) {
      return std::unexpected(eof(text, "a string"));
    }
    const char escape = text[i];
    if (std::string_view("\"\\/bfnrt").find(escape) != std::string_view::npos) {
      ++i;
      continue;
    }
    if (escape != 'u') {
      return std::unexpected(fault_at(text, "invalid escape", i));
    }
    const auto unit = hex4(i + 1);
    if (!unit) {
      return std::unexpected(eof(text, "a string"));
    }
    // Steps over the `u` and its four digits; hex4 has already made sure they lie within the text.
    i += 5;
    if (*unit > 0xFFFF) {
      return fail("invalid escape", i);
    }
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
      return fail("lone leading surrogate in hex escape", i);
    }
    if (*unit < 0xD800 || *unit > 0xDBFF) {
      continue;
    }
    for (const char expected : {'\\', 'u'}) {
      if (i >= n) {
        return std::unexpected(eof(text, "a string"));
      }
      if (text[i] != expected) {
        return fail("unexpected end of hex escape", i + 1);
      }
      ++i;
    }
    const auto trail = hex4(i);
    if (!trail) {
      return std::unexpected(eof(text, "a string"));
    }
    i += 4;
    if (*trail > 0xFFFF) {
      return fail("invalid escape", i);
    }
    if (*trail < 0xDC00 || *trail > 0xDFFF) {
      return fail("lone leading surrogate in hex escape", i);
    }
  }
}

// The first letter alone picks the word, so p must be at a t, f or n. "trux" fails at its fourth
// letter, while "nullx" ends after "null" and leaves the x to the next token.
Scan scan_word(std::string_view text, std::size_t p) {
  const char c = text[p];
  const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (p + i >= text.size()) {
      return std::unexpected(eof(text, "a value"));
    }
    if (text[p + i] != word[i]) {
      return std::unexpected(fault_at(text, "expected ident", p + i));
    }
  }
  return p + word.size();
}

std::expected<Token, Fault> token(Token::Kind kind, std::size_t begin, const Scan& end) {
  if (!end) {
    return std::unexpected(end.error());
  }
  return Token{kind, begin, *end};
}

// For an object or list, the token is the opening bracket alone; the caller has to enter a new
// Place before asking for more.
std::expected<Token, Fault> value_token(std::string_view text, std::size_t p) {
  if (p >= text.size()) {
    return std::unexpected(eof(text, "a value"));
  }
  switch (const char c = text[p]) {
    case '"':
      return token(Token::Kind::kScalar, p, scan_string(text, p));
    case 't':
    case 'f':
    case 'n':
      return token(Token::Kind::kScalar, p, scan_word(text, p));
    case '{':
      return Token{Token::Kind::kOpenObject, p, p + 1};
    case '[':
      return Token{Token::Kind::kOpenList, p, p + 1};
    default:
      if (c == '-' || is_digit(c)) {
        return token(Token::Kind::kNumber, p, scan_number(text, p));
      }
      return std::unexpected(fault_at(text, "expected value", p));
  }
}

// p must be inside the text; both calls in in_object check that first.
std::expected<Token, Fault> key_token(std::string_view text, std::size_t p) {
  if (text[p] != '"') {
    return std::unexpected(fault_at(text, "key must be a string", p));
  }
  return token(Token::Kind::kKey, p, scan_string(text, p));
}

std::expected<Token, Fault> in_object(std::string_view text, std::size_t p, const Place& place) {
  if (p >= text.size()) {
    return std::unexpected(eof(text, "an object"));
  }
  // Tested before has_value, which is still set from an earlier member when a later key awaits its
  // value.
  if (place.awaiting_value) {
    if (text[p] != ':') {
      return std::unexpected(fault_at(text, "expected `:`", p));
    }
    return value_token(text, skip_space(text, p + 1));
  }
  // Accepted for an empty object and after a value alike; a `}` after a comma is caught further
  // down.
  if (text[p] == '}') {
    return Token{Token::Kind::kClose, p, p + 1};
  }
  if (!place.has_value) {
    return key_token(text, p);
  }
  if (text[p] != ',') {
    return std::unexpected(fault_at(text, "expected `,` or `}`", p));
  }
  const std::size_t q = skip_space(text, p + 1);
  if (q >= text.size()) {
    return std::unexpected(eof(text, "a value"));
  }
  if (text[q] == '}') {
    return std::unexpected(fault_at(text, "trailing comma", q));
  }
  return key_token(text, q);
}

std::expected<Token, Fault> in_list(std::string_view text, std::size_t p, const Place& place) {
  if (p >= text.size()) {
    return std::unexpected(eof(text, "a list"));
  }
  if (text[p] == ']') {
    return Token{Token::Kind::kClose, p, p + 1};
  }
  if (!place.has_value) {
    return value_token(text, p);
  }
  if (text[p] != ',') {
    return std::unexpected(fault_at(text, "expected `,` or `]`", p));
  }
  // No end check is needed here, since value_token reports the end of the text itself.
  const std::size_t q = skip_space(text, p + 1);
  if (q < text.size() && text[q] == ']') {
    return std::unexpected(fault_at(text, "trailing comma", q));
  }
  return value_token(text, q);
}

}  // namespace

// The index must not exceed the text's size. A raw newline inside a string is counted as read, so
// a fault on it is given as column 0 of the following line.
std::string describe(std::string_view text, const Fault& fault) {
  const std::string_view before = text.substr(0, fault.index);
  const auto line = std::ranges::count(before, '\n') + 1;
  const auto last_newline = before.rfind('\n');
  const std::size_t column =
      last_newline == std::string_view::npos ? fault.index : fault.index - last_newline - 1;
  return fault.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_json_space(text[i])) {
    ++i;
  }
  return i;
}

std::expected<Token, Fault> next_token(std::string_view text, std::size_t mark,
                                       const Place& place) {
  const std::size_t p = skip_space(text, mark);
  switch (place.within) {
    case Place::Within::kObject:
      return in_object(text, p, place);
    case Place::Within::kList:
      return in_list(text, p, place);
    case Place::Within::kDocument:
      break;
  }
  // Once the document's value is read, this is a fault even at the end of the text, so callers
  // must first see that something other than whitespace is left.
  if (place.has_value) {
    return std::unexpected(fault_at(text, "trailing characters", p));
  }
  return value_token(text, p);
}

// In `{"a" : [1, 2]}` the key ends at 4 and the span is 7 to 13: the colon and the spaces around
// it are left out.
std::expected<Span, Fault> skip_member_value(std::string_view text, std::size_t key_end) {
  const auto first =
      next_token(text, key_end, Place{.within = Place::Within::kObject, .awaiting_value = true});
  if (!first) {
    return std::unexpected(first.error());
  }
  std::vector<Place> open;  // the objects and lists inside the value that are not closed yet
  Token last = *first;
  while (true) {
    switch (last.kind) {
      case Token::Kind::kOpenObject:
        open.push_back(Place{.within = Place::Within::kObject});
        break;
      case Token::Kind::kOpenList:
        open.push_back(Place{.within = Place::Within::kList});
        break;
      case Token::Kind::kKey:
        open.back().awaiting_value = true;
        break;
      // A closed object or list is itself a value of whatever encloses it, so after the pop it is
      // recorded like a scalar, or ends the walk if nothing encloses it.
      case Token::Kind::kClose:
        open.pop_back();
        [[fallthrough]];
      case Token::Kind::kScalar:
      case Token::Kind::kNumber:
        if (open.empty()) {
          return Span{first->begin, last.end};
        }
        open.back().has_value = true;
        open.back().awaiting_value = false;
        break;
    }
    // `open` cannot be empty here: an opening token has just pushed, a key occurs only inside an
    // object, and a value with nothing around it has returned.
    const auto next = next_token(text, last.end, open.back());
    if (!next) {
      return std::unexpected(next.error());
    }
    last = *next;
  }
}

// Looks at one token only, so `mark` must be the end of the last token the library accepted, and
// `place` must match it.
std::optional<Fault> explain_refusal(std::string_view text, std::size_t mark, const Place& place) {
  const auto next = next_token(text, mark, place);
  if (!next) {
    return next.error();
  }
  if (next->kind == Token::Kind::kNumber) {
    // Well formed, so the library refused its magnitude.
    return Fault{"number out of range", next->end};
  }
  return std::nullopt;
}

}  // namespace wickerloom::json
