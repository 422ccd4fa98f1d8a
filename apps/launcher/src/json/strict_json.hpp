#pragma once

// Strict reading of small JSON documents straight into records.
//
// The reader streams over the text once and stops at the first fault, in document order, with a
// message in the forms users of the launcher see ("missing field `updated` at line 3 column 1",
// "invalid type: integer `5`, expected a string at line 2 column 14", "trailing characters at
// line 1 column 3"). Keys a record does not list are skipped with their values, which are checked
// for syntax only: a number there may be of any size. Listed keys may not repeat, and a value must
// have its member's type; null stands for "absent" only where the member is optional.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace wickerloom::json {

struct Field;

// A JSON object read into a record. `open` is called when the object's '{' has been read: it makes
// the record exist (emplacing an optional one) and says where each member goes.
struct Record {
  std::string_view type_name;  // names the record in messages: "expected struct VersionInfo"
  bool nullable = false;       // null leaves the record absent instead of being a fault
  std::function<std::vector<Field>()> open;
};

// An optional string with a form of its own (a digest, a signature): one without that form is a
// fault, "invalid value: string \"...\", expected {expecting}".
struct CheckedString {
  std::optional<std::string>* slot;
  std::string_view expecting;  // "a SHA-256 digest (64 lower-case hex digits)"
  bool (*valid)(std::string_view text);
};

// A JSON array of objects read into a list of records: `clear` empties the list when the array
// starts, and `append` adds an element for each object and says where its members go.
struct RecordList {
  std::string_view type_name;  // of the elements
  std::function<void()> clear;
  std::function<std::vector<Field>()> append;
};

// Where one value goes; optional targets take null as "absent".
using Target =
    std::variant<std::string*, std::optional<std::string>*, std::vector<std::string>*, bool*,
                 std::optional<std::uint64_t>*, Record, CheckedString, RecordList>;

struct Field {
  std::string_view key;
  bool required = false;
  Target target;
};

// Reads `text`, which must hold exactly one JSON object, into `root`. Whitespace may surround it.
Result<void> read(std::string_view text, const Record& root);

}  // namespace wickerloom::json
