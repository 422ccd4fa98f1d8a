#pragma once

// What the JSON library itself makes of a document, as the reference the launcher's strict reader
// is held to: the reader uses the library for the members it lists, but checks the syntax of
// everything else on its own, and the two must agree.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wickerloom::fuzz {

enum class Verdict {
  kValid,      // well-formed, no key repeated in any object: `document` holds it
  kInvalid,    // the strict reader must refuse it too
  kUndecided,  // the library refuses what the strict reader need not: a repeated key, or a
               // number beyond a double where no record looks
};

struct LibraryRead {
  Verdict verdict = Verdict::kInvalid;
  nlohmann::json document;
};

inline LibraryRead library_read(std::string_view text) {
  // The library skips a byte-order mark; a strict document has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return {};
  }
  bool repeated = false;
  std::vector<std::set<std::string>> open_objects;
  const nlohmann::json::parser_callback_t watch_keys =
      [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
          open_objects.emplace_back();
        } else if (event == Event::object_end) {
          open_objects.pop_back();
        } else if (event == Event::key) {
          repeated |= !open_objects.back().insert(parsed.get<std::string>()).second;
        }
        return true;
      };
  // The library reports its refusals as exceptions; they stay inside this function.
  try {
    LibraryRead read{Verdict::kValid, nlohmann::json::parse(text, watch_keys)};
    if (repeated) {
      read.verdict = Verdict::kUndecided;
    }
    return read;
  } catch (const nlohmann::json::out_of_range&) {
    return {Verdict::kUndecided, nullptr};
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

// The members a record's rules accept, read from the library's document; `valid` turns false on
// the first value the strict reader must refuse.
struct RecordModel {
  bool valid = true;

  const nlohmann::json* member(const nlohmann::json& object, std::string_view key) const {
    const auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
  }

  std::string text(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
      valid = false;
      return {};
    }
    return value->get<std::string>();
  }

  std::optional<std::string> optional_text(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
      return std::nullopt;
    }
    if (!value->is_string()) {
      valid = false;
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  // The object a record is read from; nullptr when it is absent (null counts as absent only for
  // a nullable record) or the value is no object.
  const nlohmann::json* record(const nlohmann::json& object, std::string_view key, bool required) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
      valid = valid && !required;
      return nullptr;
    }
    if (!value->is_object()) {
      valid = false;
      return nullptr;
    }
    return value;
  }
};

}  // namespace wickerloom::fuzz
