#include "logging/log.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace wickerloom {
namespace {

// Characters that end an address written inside a sentence or a quotation.
bool ends_address(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == ')';
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

}  // namespace

Log::Log(std::shared_ptr<LogSink> sink, Clock clock)
    : sink_(std::move(sink)), clock_(std::move(clock)) {}

void Log::info(std::string_view text) const noexcept {
  write("INFO ", text);
}

void Log::error(std::string_view text) const noexcept {
  write("ERROR", text);
}

void Log::error(std::string_view what, const Error& error) const noexcept {
  if (!sink_) {
    return;
  }
  try {
    write("ERROR", std::string(what) + ": " + error.chain());
  } catch (...) {  // out of memory: the line is lost, the run goes on
  }
}

void Log::write(std::string_view level, std::string_view text) const noexcept {
  if (!sink_) {
    return;
  }
  try {
    const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
    std::string line = utc_timestamp(now);
    line += ' ';
    line += level;
    line += ' ';
    line += one_line(without_secrets(text));
    sink_->write_line(line);
  } catch (...) {  // out of memory: the line is lost, the run goes on
  }
}

std::string without_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t scheme_end = text.find("://", at);
    if (scheme_end == std::string_view::npos) {
      break;
    }
    const std::size_t authority = scheme_end + 3;
    std::size_t end = authority;
    while (end < text.size() && !ends_address(text[end])) {
      ++end;
    }
    out.append(text.substr(at, authority - at));
    std::string_view address = text.substr(authority, end - authority);
    // The user information is whatever precedes the last '@' of the authority.
    const std::size_t path = address.find_first_of("/?#");
    const std::size_t user_end = address.substr(0, path).rfind('@');
    if (user_end != std::string_view::npos) {
      out += "***@";
      address.remove_prefix(user_end + 1);
    }
    const std::size_t query = address.find('?');
    if (query != std::string_view::npos) {
      out.append(address.substr(0, query));
      out += "?...";
    } else {
      out.append(address);
    }
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(time);
  const auto day = floor<days>(millis);
  const year_month_day date(day);
  const hh_mm_ss clock(millis - day);
  std::array<char, 40> text{};
  const int length = std::snprintf(
      text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
      static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
      static_cast<int>(clock.subseconds().count()));
  return std::string(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace wickerloom
