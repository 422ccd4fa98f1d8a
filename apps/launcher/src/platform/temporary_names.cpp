#include "platform/temporary_names.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/process.hpp"

namespace wickerloom::platform::temporary_names {
namespace {

constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuv";
constexpr char kMark = '~';
constexpr char kCountSeparator = '-';
// 12 base-32 digits hold 60 bits, more than any process id; more could overflow.
constexpr std::size_t kLongestNumber = 12;

constexpr std::string_view kOldStaging = ".staging-";
constexpr std::string_view kOldAside = ".old-";
constexpr std::string_view kOldTemporary = ".tmp-";

std::string base32(std::uint64_t value) {
  std::string text;
  do {
    text.push_back(kDigits[value % 32]);
    value /= 32;
  } while (value != 0);
  std::reverse(text.begin(), text.end());
  return text;
}

// A base-32 number as `base32` writes it: no leading zero, nothing but its digits.
std::optional<std::uint64_t> from_base32(std::string_view text) {
  if (text.empty() || text.size() > kLongestNumber || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const std::size_t digit = kDigits.find(c);
    if (digit == std::string_view::npos) {
      return std::nullopt;
    }
    value = value * 32 + digit;
  }
  return value;
}

// The process a tag of these names stands for: "<id>" or "<id>-<count>". Process 0 is no
// launcher, so its tag is taken for a name of someone else's.
std::optional<std::uint64_t> owner_of(std::string_view tag) {
  const std::size_t separator = tag.find(kCountSeparator);
  if (separator != std::string_view::npos && !from_base32(tag.substr(separator + 1))) {
    return std::nullopt;
  }
  const auto id = from_base32(tag.substr(0, separator));
  if (!id || *id == 0) {
    return std::nullopt;
  }
  return id;
}

// The process an older launcher's tag stands for: "<digits>-<digits>[-<digits>...]".
std::optional<std::uint64_t> old_owner_of(std::string_view tag) {
  std::uint64_t id = 0;
  const char* const last = tag.data() + tag.size();
  const auto [end, error] = std::from_chars(tag.data(), last, id);
  if (error != std::errc() || end == tag.data() || end == last || *end != '-') {
    return std::nullopt;
  }
  if (!std::all_of(end, last, [](char c) { return c == '-' || (c >= '0' && c <= '9'); })) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

std::string tag(std::uint64_t process_id, std::uint64_t count) {
  std::string text = base32(process_id);
  if (count != 0) {
    text += kCountSeparator;
    text += base32(count);
  }
  return text;
}

std::string own_tag(std::uint64_t count) {
  return tag(current_process_id(), count);
}

std::string stand_in(std::string_view name, std::string_view tag) {
  std::string text(name);
  text += kMark;
  text += tag;
  return text;
}

std::filesystem::path stand_in_path(const std::filesystem::path& file, std::string_view tag) {
  std::filesystem::path path = file;
  path += staging_folder(tag);  // the mark and the tag: ASCII, the same on every system
  return path;
}

std::string staging_folder(std::string_view tag) {
  return stand_in(std::string_view(), tag);
}

std::optional<Parsed> parse(std::string_view name) {
  if (const std::size_t mark = name.rfind(kMark); mark != std::string_view::npos) {
    const std::string_view tag = name.substr(mark + 1);
    if (const auto id = owner_of(tag)) {
      return Parsed{mark == 0 ? Parsed::Kind::Staging : Parsed::Kind::StandIn, std::string(tag),
                    *id};
    }
  }
  if (name.starts_with(kOldStaging)) {
    const std::string_view tag = name.substr(kOldStaging.size());
    if (const auto id = old_owner_of(tag)) {
      return Parsed{Parsed::Kind::OldStaging, std::string(tag), *id};
    }
    return std::nullopt;
  }
  for (const auto& [infix, kind] : {std::pair{kOldAside, Parsed::Kind::OldAside},
                                    std::pair{kOldTemporary, Parsed::Kind::OldTemporary}}) {
    const std::size_t at = name.rfind(infix);
    if (at == std::string_view::npos || at == 0) {
      continue;
    }
    const std::string_view tag = name.substr(at + infix.size());
    if (const auto id = old_owner_of(tag)) {
      return Parsed{kind, std::string(tag), *id};
    }
  }
  return std::nullopt;
}

std::string aside_for(Parsed::Kind staging_kind, std::string_view name, std::string_view tag) {
  if (staging_kind == Parsed::Kind::OldStaging) {
    return std::string(name) + std::string(kOldAside) + std::string(tag);
  }
  return stand_in(name, tag);
}

bool looks_temporary(std::string_view name) {
  return name.starts_with(kMark) || parse(name).has_value();
}

}  // namespace wickerloom::platform::temporary_names
