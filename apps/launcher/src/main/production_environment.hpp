#pragma once

#include <filesystem>

#include "app/launcher_app.hpp"
#include "logging/log.hpp"
#include "net/https.hpp"

// The shipped launcher's wiring: the platform's folders and actions and the build settings this
// executable was linked with. Only programs link it; the core takes everything as arguments.
namespace wickerloom {

// Trusts exactly the bundle compiled into the executable, whatever the environment says, and
// goes through the proxy the system is set up for unless the environment names one.
HttpsSettings production_https_settings();

struct ProductionOptions {
  // The run's log in the install folder's "logs"; without it the log goes nowhere.
  bool log_file = true;
};
LauncherEnvironment production_environment(ProductionOptions options = {});

// The run's log in `install_dir`'s "logs", the runs before it moved up by one.
Log production_log(const std::filesystem::path& install_dir);

}  // namespace wickerloom
