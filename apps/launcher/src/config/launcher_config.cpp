/*
 * Locates, reads and writes the launcher's settings file, and converts clock times to UNIX
 * seconds. `load` and `save` find the current user's file and pass it to `load_from` and
 * `save_to`, which do the work on the path they are given. Reading fills a config through a JSON
 * record and writing builds the text by hand, so a key must be spelt the same in both places or a
 * saved setting will not come back.
 */
#include "config/launcher_config.hpp"

#include <cstdint>
#include <span>
#include <system_error>

#include "json/strict_json.hpp"
#include "platform/folders.hpp"
#include "platform/whole_file.hpp"

namespace wickerloom {

Result<std::filesystem::path> launcher_config_file() {
  auto data_dir = platform::local_app_data_dir();
  if (!data_dir) {
    return fail("Failed to get config directory", std::move(data_dir.error()));
  }
  return *data_dir / "WickerLoom" / "launcher_config.json";
}

LauncherConfig LauncherConfig::load() {
  const auto file = launcher_config_file();
  return file ? load_from(*file) : LauncherConfig{};
}

Result<void> LauncherConfig::save() const {
  const auto file = launcher_config_file();
  if (!file) {
    return std::unexpected(file.error());
  }
  return save_to(*file);
}

LauncherConfig LauncherConfig::load_from(const std::filesystem::path& file) {
  const auto text = read_whole_file(file);
  if (!text) {
    return {};
  }
  LauncherConfig config;
  // The fields hold pointers into `config`, so it has to outlive the read below.
  const json::Record record{.type_name = "LauncherConfig", .open = [&config] {
                              return std::vector<json::Field>{
                                  {"eula_accepted", false, &config.eula_accepted},
                                  {"eula_accepted_at", false, &config.eula_accepted_at},
                                  {"shortcut_created", false, &config.shortcut_created},
                              };
                            }};
  // Values that were valid in a damaged file are not kept: it is all or nothing.
  return json::read(*text, record) ? config : LauncherConfig{};
}

Result<void> LauncherConfig::save_to(const std::filesystem::path& file) const {
  const std::string text = to_json();
  return write_whole_file(
      file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string LauncherConfig::to_json() const {
  const auto boolean = [](bool value) { return value ? "true" : "false"; };
  std::string text = "{\n  \"eula_accepted\": ";
  text += boolean(eula_accepted);
  text += ",\n  \"eula_accepted_at\": ";
  // An unset time is written as null, so the key is present either way.
  text += eula_accepted_at ? std::to_string(*eula_accepted_at) : "null";
  text += ",\n  \"shortcut_created\": ";
  text += boolean(shortcut_created);
  text += "\n}";
  return text;
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  // Tested before the cast, as a negative count would wrap to a huge number: 1.5 s before the
  // epoch floors to -2 and gives 0.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace wickerloom
