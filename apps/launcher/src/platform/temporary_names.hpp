#pragma once

// The names the launcher gives what stands in for a file for a while: the new contents of a
// whole-file write before they take the file's name, a staging folder, an old file set aside.
// Windows without long paths turned on refuses any path past 259 characters, and a staging
// folder's path past 247, so each of these names adds only a few characters to the name it stands
// for: an install folder that leaves room for its own files leaves room for these too.
//
// Each name carries a tag that names the process that made it, so that a later start can tell
// what a launcher that is gone left behind from what one that still runs is writing now: the
// process id in base 32 (digits, then a to v), and for a further name of the same kind in that
// process '-' and a count in base 32. Launchers before these names used longer ones (`.tmp-`,
// `.old-` and `.staging-` with decimal numbers); they are still recognised, so a start after an
// upgrade removes what an older launcher left.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wickerloom::platform::temporary_names {

// The tag for `count`'s name of a kind made by process `process_id`.
std::string tag(std::uint64_t process_id, std::uint64_t count = 0);
// This process's tag for `count`.
std::string own_tag(std::uint64_t count = 0);

// The new contents of `name` while a whole-file write makes them, and an old file of a set
// swapped in, set aside (the same form: each belongs to one name and is removed alike).
std::string stand_in(std::string_view name, std::string_view tag);
// The same for a path: `file` with the stand-in's name, in the same folder.
std::filesystem::path stand_in_path(const std::filesystem::path& file, std::string_view tag);
// A staging folder.
std::string staging_folder(std::string_view tag);

// What a name in a folder the launcher writes to is, going by its form alone.
struct Parsed {
  enum class Kind { StandIn, Staging, OldAside, OldTemporary, OldStaging };
  Kind kind;
  std::string tag;           // as it appears in the name
  std::uint64_t process_id;  // the process the tag names
};
std::optional<Parsed> parse(std::string_view name);

// A set's file of this name next to a staging folder of `kind` and `tag`, set aside.
std::string aside_for(Parsed::Kind staging_kind, std::string_view name, std::string_view tag);

// Whether a file of this name could be taken for one of the names above: a set may not bring one.
bool looks_temporary(std::string_view name);

}  // namespace wickerloom::platform::temporary_names
