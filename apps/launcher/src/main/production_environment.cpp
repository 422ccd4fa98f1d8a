#include "main/production_environment.hpp"

#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "config/launcher_config.hpp"
#include "logging/log_file.hpp"
#include "main/build_settings.hpp"
#include "net/system_proxy.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "shortcut/shortcut.hpp"
#include "uninstall/uninstall_entry.hpp"

namespace wickerloom {

HttpsSettings production_https_settings() {
  return HttpsSettings{.trusted_roots_pem = std::string(build_settings::trusted_roots_pem()),
                       .system_proxy = system_proxy_router()};
}

Log production_log(const std::filesystem::path& install_dir) {
  return Log(open_log_file(install_dir / "logs"), [] { return std::chrono::system_clock::now(); });
}

LauncherEnvironment production_environment(ProductionOptions options) {
  LauncherEnvironment env;
  const auto data_dir = platform::local_app_data_dir();
  env.install_dir = (data_dir ? *data_dir : std::filesystem::path(".")) / "WickerLoom";
  if (options.log_file) {
    env.log = production_log(env.install_dir);
  }
  if (auto file = launcher_config_file()) {
    env.config_file = std::move(*file);
  }
  env.base_url = std::string(build_settings::cdn_url());
  env.eula_url = std::string(build_settings::eula_url());
  env.https = production_https_settings();
  env.platform_key = std::string(build_settings::platform_key());
  env.ffmpeg_key = std::string(build_settings::ffmpeg_key());
  env.release_public_key = std::string(build_settings::release_public_key());
  env.launcher_version = std::string(build_settings::launcher_version());
  env.steady_now = [] { return std::chrono::steady_clock::now(); };
  env.system_now = [] { return std::chrono::system_clock::now(); };
  env.executable_path = [] { return platform::current_executable_path(); };
  env.start_process = [](const std::filesystem::path& program,
                         const std::filesystem::path& working_dir) {
    return platform::start_process(program, working_dir);
  };
  env.sleep = [](std::chrono::milliseconds duration) { platform::sleep_for(duration); };
  env.exit = [](int status) { platform::exit_process(status); };
  env.create_shortcut = [](const std::filesystem::path& target) {
    return wickerloom::create_shortcut(target);
  };
  env.shortcut_exists = [] {
    const auto entry = start_menu_entry();
    std::error_code ignored;
    return entry && std::filesystem::exists(*entry, ignored);
  };
  env.register_installation = [install_dir = env.install_dir](std::string_view client_version) {
    return register_installation(install_dir, client_version, build_settings::publisher());
  };
  env.open_url = [](std::string_view url) { (void)platform::open_url(url); };
  env.report = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
  return env;
}

}  // namespace wickerloom
