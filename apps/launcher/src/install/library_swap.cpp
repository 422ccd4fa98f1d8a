#include "install/library_swap.hpp"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "install/markers.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"

namespace wickerloom::library_swap {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kAsideInfix = ".old-";
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::string_view kJournal = "swap-journal.txt";

// "<pid>-<n>": the process that made the name, and a number that is new within it.
std::string fresh_tag() {
  static std::atomic<std::uint64_t> counter{0};
  return std::to_string(platform::current_process_id()) + "-" +
         std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

// The process id at the start of `text` when it reads "<digits>-<digits>[-<digits>...]".
std::optional<std::uint64_t> owner_of(std::string_view text) {
  std::uint64_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end == text.data() || end == text.data() + text.size() ||
      *end != '-') {
    return std::nullopt;
  }
  for (const char* at = end; at != text.data() + text.size(); ++at) {
    if (*at != '-' && (*at < '0' || *at > '9')) {
      return std::nullopt;
    }
  }
  return pid;
}

bool left_by_a_gone_process(std::string_view tag) {
  const auto pid = owner_of(tag);
  return pid && *pid != platform::current_process_id() && !platform::process_is_running(*pid);
}

std::string name_of(const fs::path& path) {
  const std::u8string text = path.filename().u8string();
  return {text.begin(), text.end()};
}

fs::path path_of(std::string_view utf8) {
  return std::u8string(utf8.begin(), utf8.end());
}

fs::path aside_of(const fs::path& install_dir, std::string_view name, std::string_view tag) {
  return install_dir / path_of(std::string(name) + std::string(kAsideInfix) + std::string(tag));
}

std::string tag_of(const fs::path& staging) {
  return name_of(staging).substr(kStagingPrefix.size());
}

// The journal reads "<version>\n<marker>\n<name>\n<name>...": the set's files, and the version
// its marker holds once the set is complete (empty when the swap records none).
struct Journal {
  std::string version;
  std::string marker;
  std::vector<std::string> names;
};

std::optional<Journal> read_journal(const fs::path& staging) {
  const auto text = read_whole_file(staging / kJournal);
  if (!text) {
    return std::nullopt;
  }
  Journal journal;
  std::string_view rest(*text);
  std::size_t line_number = 0;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line_number == 0) {
      journal.version = std::string(line);
    } else if (line_number == 1) {
      journal.marker = std::string(line);
    } else if (!line.empty()) {
      journal.names.emplace_back(line);
    }
    ++line_number;
  }
  return journal;
}

// Puts `name` back as it was before the swap: the old file returns from aside, or a file the
// old set did not have goes away. A name still waiting in staging was never touched.
// What cannot be put back now is put back by a later start's clean-up, from the journal.
void restore(const fs::path& staging, const fs::path& install_dir, std::string_view name,
             std::string_view tag, const platform::FileWaitReport& on_wait) {
  std::error_code ignored;
  const fs::path target = install_dir / path_of(name);
  const fs::path aside = aside_of(install_dir, name, tag);
  if (fs::exists(aside, ignored)) {
    static_cast<void>(platform::rename_file(aside, target, on_wait));
  } else if (!fs::exists(staging / path_of(name), ignored)) {
    static_cast<void>(platform::remove_all(target, on_wait));
  }
}

// An old file a running client still uses stays aside until a later start, so nothing waits
// for it here.
void remove_asides(const fs::path& install_dir, const std::vector<std::string>& names,
                   std::string_view tag) {
  for (const std::string& name : names) {
    static_cast<void>(platform::remove_file_now(aside_of(install_dir, name, tag)));
  }
}

}  // namespace

Result<fs::path> make_staging(const fs::path& install_dir) {
  const fs::path staging = install_dir / (std::string(kStagingPrefix) + fresh_tag());
  if (auto made = platform::make_folders(staging); !made) {
    return std::unexpected(std::move(made.error()));
  }
  return staging;
}

Result<void> swap_in(const fs::path& staging, const fs::path& install_dir, const Commit& commit,
                     const platform::FileWaitReport& on_wait) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && it->path().filename() != kJournal) {
      names.push_back(name_of(it->path()));
    }
  }
  if (error) {
    return fail(os_error_text(error));
  }
  std::string journal =
      std::string(commit.version.value_or("")) + "\n" + std::string(commit.marker) + "\n";
  for (const std::string& name : names) {
    journal += name + "\n";
  }
  if (auto written = platform::replace_file(staging / kJournal, std::as_bytes(std::span(journal)),
                                            platform::FileKind::Regular, on_wait);
      !written) {
    return written;
  }

  const std::string tag = tag_of(staging);
  const auto undo = [&](std::size_t moved) {
    for (std::size_t i = moved; i-- > 0;) {
      restore(staging, install_dir, names[i], tag, on_wait);
    }
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path target = install_dir / path_of(names[i]);
    const fs::path aside = aside_of(install_dir, names[i], tag);
    if (fs::exists(target, error)) {
      if (auto moved = platform::rename_file(target, aside, on_wait); !moved) {
        undo(i);
        return fail("Failed to replace " + names[i], std::move(moved.error()));
      }
    }
    if (auto moved = platform::rename_file(staging / path_of(names[i]), target, on_wait); !moved) {
      undo(i + 1);
      return fail("Failed to replace " + names[i], std::move(moved.error()));
    }
  }
  if (commit.version) {
    if (auto recorded =
            write_marker(install_dir / path_of(commit.marker), *commit.version, on_wait);
        !recorded) {
      undo(names.size());
      return recorded;
    }
  }
  remove_asides(install_dir, names, tag);
  // The set is in place; a staging folder left now is removed by a later start.
  static_cast<void>(platform::remove_all(staging, on_wait));
  return {};
}

void clean_up(const fs::path& install_dir, const platform::FileWaitReport& on_wait) {
  std::error_code error;
  std::vector<fs::path> stagings;
  std::vector<fs::path> strays;
  for (fs::directory_iterator it(install_dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = name_of(it->path());
    if (name.starts_with(kStagingPrefix)) {
      if (left_by_a_gone_process(name.substr(kStagingPrefix.size()))) {
        stagings.push_back(it->path());
      }
      continue;
    }
    for (const std::string_view infix : {kAsideInfix, kTemporaryInfix}) {
      const std::size_t at = name.rfind(infix);
      if (at != std::string::npos && at > 0 &&
          left_by_a_gone_process(std::string_view(name).substr(at + infix.size()))) {
        strays.push_back(it->path());
      }
    }
  }
  // Unfinished swaps first: their old files, still aside, are what goes back into place.
  for (const fs::path& staging : stagings) {
    const std::string tag = tag_of(staging);
    if (auto journal = read_journal(staging)) {
      // The marker is a name of the install folder's own; a journal is never let name a file
      // elsewhere.
      const fs::path marker = install_dir / path_of(journal->marker).filename();
      const bool finished =
          !journal->version.empty() && read_marker(marker, "") == journal->version;
      if (!finished) {
        for (const std::string& name : journal->names) {
          restore(staging, install_dir, name, tag, on_wait);
        }
      }
      remove_asides(install_dir, journal->names, tag);
    }
    static_cast<void>(platform::remove_all(staging, on_wait));
  }
  for (const fs::path& stray : strays) {
    static_cast<void>(platform::remove_file_now(stray));
  }
}

}  // namespace wickerloom::library_swap
