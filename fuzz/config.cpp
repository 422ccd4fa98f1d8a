// The settings reader. What it loads must be what the JSON library reads from the same file by the
// settings' rules, a file it cannot take must give the defaults, and the text it would save must
// load back to the same settings.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/launcher_config.hpp"
#include "json_model.hpp"
#include "property.hpp"
#include "scratch_folder.hpp"

namespace {

using nlohmann::json;
using wickerloom::LauncherConfig;
using wickerloom::fuzz::require;

// The settings' rules applied to what the library read; any refusal gives the defaults.
LauncherConfig model_config(const json& document) {
  if (!document.is_object()) {
    return {};
  }
  LauncherConfig config;
  for (const auto& [key, value] : document.items()) {
    if (key == "eula_accepted" || key == "shortcut_created") {
      if (!value.is_boolean()) {
        return {};
      }
      (key == "eula_accepted" ? config.eula_accepted : config.shortcut_created) = value.get<bool>();
    } else if (key == "eula_accepted_at") {
      if (value.is_number_unsigned()) {
        config.eula_accepted_at = value.get<std::uint64_t>();
      } else if (!value.is_null()) {
        return {};
      }
    }
  }
  return config;
}

LauncherConfig load_text(const std::filesystem::path& file, std::string_view text) {
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    require(out.good(), "the settings file can be written");
  }
  return LauncherConfig::load_from(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wickerloom::fuzz::ScratchFolder folder("wickerloom-fuzz-config-");
  const std::filesystem::path file = folder.path() / "launcher_config.json";
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const LauncherConfig loaded = load_text(file, text);
  const wickerloom::fuzz::LibraryRead library = wickerloom::fuzz::library_read(text);
  switch (library.verdict) {
    case wickerloom::fuzz::Verdict::kValid:
      require(loaded == model_config(library.document), "loads what the library reads");
      break;
    case wickerloom::fuzz::Verdict::kInvalid:
      require(loaded == LauncherConfig{}, "a file the library refuses gives the defaults");
      break;
    case wickerloom::fuzz::Verdict::kUndecided:
      break;
  }

  const std::string saved = loaded.to_json();
  require(load_text(file, saved) == loaded, "the saved text loads back the same");
  const wickerloom::fuzz::LibraryRead reread = wickerloom::fuzz::library_read(saved);
  require(reread.verdict == wickerloom::fuzz::Verdict::kValid &&
              model_config(reread.document) == loaded,
          "the saved text is JSON holding the same settings");
  return 0;
}
