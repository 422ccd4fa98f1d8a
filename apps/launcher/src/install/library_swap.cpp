#include "install/library_swap.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "install/markers.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temporary_names.hpp"
#include "platform/whole_file.hpp"

namespace wickerloom::library_swap {
namespace fs = std::filesystem;
namespace temp_names = platform::temporary_names;
namespace {

using Kind = temp_names::Parsed::Kind;

// The journal of a staging folder: one character, so that even the name its new contents take
// first ("~~<tag>") makes a path no longer than the staged client's. An older launcher's staging
// folder holds one of the older name.
constexpr std::string_view kJournal = "~";
constexpr std::string_view kOldJournal = "swap-journal.txt";

std::string name_of(const fs::path& path) {
  const std::u8string text = path.filename().u8string();
  return {text.begin(), text.end()};
}

fs::path path_of(std::string_view utf8) {
  return std::u8string(utf8.begin(), utf8.end());
}

// Whether there is anything at `path`, through the system's own calls: the C runtime's, which
// std::filesystem uses on Windows, are not all sure to take a path past MAX_PATH.
bool is_there(const fs::path& path) {
  return platform::file_metadata(path).has_value();
}

bool left_by_a_gone_process(const temp_names::Parsed& parsed) {
  return parsed.process_id != platform::current_process_id() &&
         !platform::process_is_running(parsed.process_id);
}

// A staging folder, by what its name says.
struct Staging {
  fs::path path;
  Kind kind = Kind::Staging;
  std::string tag;
};

fs::path aside_of(const fs::path& install_dir, const Staging& staging, std::string_view name) {
  return install_dir / path_of(temp_names::aside_for(staging.kind, name, staging.tag));
}

fs::path journal_of(const Staging& staging) {
  return staging.path / path_of(staging.kind == Kind::OldStaging ? kOldJournal : kJournal);
}

// The journal reads "<version>\n<marker>\n<name>\n<name>...": the set's files, and the version
// its marker holds once the set is complete (empty when the swap records none).
struct Journal {
  std::string version;
  std::string marker;
  std::vector<std::string> names;
};

std::optional<Journal> read_journal(const Staging& staging) {
  const auto text = read_whole_file(journal_of(staging));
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
void restore(const Staging& staging, const fs::path& install_dir, std::string_view name,
             const platform::FileWaitReport& on_wait) {
  const fs::path target = install_dir / path_of(name);
  const fs::path aside = aside_of(install_dir, staging, name);
  if (is_there(aside)) {
    static_cast<void>(platform::rename_file(aside, target, on_wait));
  } else if (!is_there(staging.path / path_of(name))) {
    static_cast<void>(platform::remove_all(target, on_wait));
  }
}

// An old file a running client still uses stays aside until a later start, so nothing waits
// for it here.
void remove_asides(const fs::path& install_dir, const Staging& staging,
                   const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    static_cast<void>(platform::remove_file_now(aside_of(install_dir, staging, name)));
  }
}

}  // namespace

Result<fs::path> make_staging(const fs::path& install_dir) {
  // The tags of this process's names already in the folder: a staging folder not yet removed, or
  // old files set aside that a running client still holds. A new swap never shares one, so its
  // old files never meet an earlier swap's; the lowest tag left keeps the names short.
  auto entries = platform::list_folder(install_dir);
  if (!entries) {
    return std::unexpected(std::move(entries.error()));
  }
  std::set<std::string> taken;
  for (const platform::FolderEntry& entry : *entries) {
    const auto parsed = temp_names::parse(name_of(entry.name));
    if (parsed && parsed->process_id == platform::current_process_id()) {
      taken.insert(parsed->tag);
    }
  }
  // Two threads of this process would otherwise pick the same tag.
  static std::mutex choosing;
  const std::scoped_lock lock(choosing);
  for (std::uint64_t count = 0;; ++count) {
    const std::string tag = temp_names::own_tag(count);
    const fs::path staging = install_dir / path_of(temp_names::staging_folder(tag));
    if (taken.contains(tag) || is_there(staging)) {
      continue;
    }
    if (auto made = platform::make_folders(staging); !made) {
      return std::unexpected(std::move(made.error()));
    }
    return staging;
  }
}

Result<void> swap_in(const fs::path& staging_path, const fs::path& install_dir,
                     const Commit& commit, const platform::FileWaitReport& on_wait) {
  const auto parsed = temp_names::parse(name_of(staging_path));
  const Staging staging{.path = staging_path,
                        .kind = parsed ? parsed->kind : Kind::Staging,
                        .tag = parsed ? parsed->tag : std::string()};
  auto entries = platform::list_folder(staging.path);
  if (!entries) {
    return std::unexpected(std::move(entries.error()));
  }
  std::vector<std::string> names;
  for (const platform::FolderEntry& entry : *entries) {
    const std::string name = name_of(entry.name);
    if (!entry.is_folder && name != kJournal) {
      names.push_back(name);
    }
  }
  std::string journal =
      std::string(commit.version.value_or("")) + "\n" + std::string(commit.marker) + "\n";
  for (const std::string& name : names) {
    journal += name + "\n";
  }
  if (auto written = platform::replace_file(journal_of(staging), std::as_bytes(std::span(journal)),
                                            platform::FileKind::Regular, on_wait);
      !written) {
    return written;
  }

  const auto undo = [&](std::size_t moved) {
    for (std::size_t i = moved; i-- > 0;) {
      restore(staging, install_dir, names[i], on_wait);
    }
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path target = install_dir / path_of(names[i]);
    const fs::path aside = aside_of(install_dir, staging, names[i]);
    if (is_there(target)) {
      if (auto moved = platform::rename_file(target, aside, on_wait); !moved) {
        undo(i);
        return fail("Failed to replace " + names[i], std::move(moved.error()));
      }
    }
    if (auto moved = platform::rename_file(staging.path / path_of(names[i]), target, on_wait);
        !moved) {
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
  remove_asides(install_dir, staging, names);
  // The set is in place; a staging folder left now is removed by a later start.
  static_cast<void>(platform::remove_all(staging.path, on_wait));
  return {};
}

void clean_up(const fs::path& install_dir, const platform::FileWaitReport& on_wait) {
  auto entries = platform::list_folder(install_dir);
  if (!entries) {
    return;
  }
  std::vector<Staging> stagings;
  std::vector<fs::path> strays;
  for (const platform::FolderEntry& entry : *entries) {
    const auto parsed = temp_names::parse(name_of(entry.name));
    if (!parsed || !left_by_a_gone_process(*parsed)) {
      continue;
    }
    const fs::path path = install_dir / entry.name;
    switch (parsed->kind) {
      case Kind::Staging:
        // A file of this name is not the launcher's: its staging folders are folders.
        if (entry.is_folder) {
          stagings.push_back({.path = path, .kind = parsed->kind, .tag = parsed->tag});
        }
        break;
      case Kind::OldStaging:
        stagings.push_back({.path = path, .kind = parsed->kind, .tag = parsed->tag});
        break;
      case Kind::StandIn:
      case Kind::OldAside:
      case Kind::OldTemporary:
        strays.push_back(path);
        break;
    }
  }
  // Unfinished swaps first: their old files, still aside, are what goes back into place.
  for (const Staging& staging : stagings) {
    if (auto journal = read_journal(staging)) {
      // The marker is a name of the install folder's own; a journal is never let name a file
      // elsewhere.
      const fs::path marker = install_dir / path_of(journal->marker).filename();
      const bool finished =
          !journal->version.empty() && read_marker(marker, "") == journal->version;
      if (!finished) {
        for (const std::string& name : journal->names) {
          restore(staging, install_dir, name, on_wait);
        }
      }
      remove_asides(install_dir, staging, journal->names);
    }
    static_cast<void>(platform::remove_all(staging.path, on_wait));
  }
  for (const fs::path& stray : strays) {
    static_cast<void>(platform::remove_file_now(stray));
  }
}

}  // namespace wickerloom::library_swap
