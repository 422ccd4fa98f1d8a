#include "support/reporting_program.hpp"

#include <charconv>
#include <chrono>
#include <cstddef>
#include <string_view>
#include <system_error>
#include <thread>

#include "support/temp_dir.hpp"

namespace wickerloom::test {
namespace {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::optional<ProgramReport> parse_report(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 4) {
    return std::nullopt;
  }
  ProgramReport report;
  report.working_folder = path_from_utf8(lines[0]);
  const std::string& count = lines[1];
  if (std::from_chars(count.data(), count.data() + count.size(), report.argument_count).ec !=
      std::errc()) {
    return std::nullopt;
  }
  report.own_path = path_from_utf8(lines[2]);
  report.mark = lines[3];
  report.arguments.assign(lines.begin() + 4, lines.end());
  return report;
}

}  // namespace

// A report that does not read whole is read again: the file may appear before the program that
// moved it into place has let go of it (Windows keeps the renamed file open a moment longer, and
// a reader that does not share deletion cannot open it until then).
std::optional<ProgramReport> wait_for_report(const fs::path& file) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    std::error_code error;
    if (fs::exists(file, error)) {
      if (std::optional<ProgramReport> report = parse_report(read_file(file))) {
        return report;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace wickerloom::test
