#include "config/launcher_config.hpp"

#include <array>
#include <fstream>
#include <span>
#include <system_error>

#include "common/strict_json.hpp"
#include "platform/platform.hpp"

namespace wickerloom {
namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  // istream::read turns a failing read (a folder in place of the file, say) into badbit, where
  // reading through the stream buffer directly would throw.
  std::string text;
  std::array<char, 4096> chunk{};
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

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
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) {
    return fail(os_error_text(error));
  }
  const std::string text = to_json();
  return platform::replace_file(file, std::as_bytes(std::span(text)));
}

std::string LauncherConfig::to_json() const {
  const auto boolean = [](bool value) { return value ? "true" : "false"; };
  std::string text = "{\n  \"eula_accepted\": ";
  text += boolean(eula_accepted);
  text += ",\n  \"eula_accepted_at\": ";
  text += eula_accepted_at ? std::to_string(*eula_accepted_at) : "null";
  text += ",\n  \"shortcut_created\": ";
  text += boolean(shortcut_created);
  text += "\n}";
  return text;
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace wickerloom
