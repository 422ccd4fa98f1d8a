#pragma once

// The launcher's own record of a run, for support: a GUI program on Windows has no console, so
// the lines it writes to standard error reach no one, and "it shows an error" is all a user can
// say. One line per step, each with the UTC time; errors with every cause they wrap.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace wickerloom {

// Where lines go. Implementations never throw and never fail the caller: a line that cannot be
// written is lost.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // One whole line, without its line break.
  virtual void write_line(std::string_view line) noexcept = 0;
};

// A handle on a sink, cheap to copy; a default one writes nowhere, which is what tests that do
// not look at the log get.
class Log {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  Log() = default;
  Log(std::shared_ptr<LogSink> sink, Clock clock);

  // "2026-12-15T17:33:39.125Z INFO  text". Secrets in addresses are left out (without_secrets),
  // and line breaks in the text are written as "\n", so that one call is one line.
  void info(std::string_view text) const noexcept;
  // "... ERROR what: message: caused by: cause ...", the whole chain.
  void error(std::string_view what, const Error& error) const noexcept;
  void error(std::string_view text) const noexcept;

 private:
  void write(std::string_view level, std::string_view text) const noexcept;

  std::shared_ptr<LogSink> sink_;
  Clock clock_;
};

// `text` with what an address may carry that is not for a log: the user name and password of
// "https://user:secret@host/", and the query, which may hold a signed token ("?..." stays, its
// contents go). Everything else is kept as it is.
std::string without_secrets(std::string_view text);

// ISO 8601 in UTC to the millisecond: "2026-12-15T17:33:39.125Z".
std::string utc_timestamp(std::chrono::system_clock::time_point time);

}  // namespace wickerloom
