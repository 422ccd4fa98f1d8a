#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "config/launcher_config.hpp"
#include "download/byte_buffer.hpp"
#include "download/download_manager.hpp"
#include "download/speed_tracker.hpp"
#include "logging/log.hpp"
#include "net/https.hpp"
#include "platform/files.hpp"
#include "platform/taskbar.hpp"
#include "release/manifest.hpp"
#include "release/update_plan.hpp"
#include "runtime/runtime.hpp"
#include "screens/ui.hpp"

namespace wickerloom {

// Everything the launcher touches outside itself. The program builds it from the platform and
// its build settings (main/production_environment.hpp); tests build it around temporary folders, a
// local server and a clock they move.
struct LauncherEnvironment {
  std::filesystem::path install_dir;
  // Where the settings live; nothing when the system has no place for them (saving then fails).
  std::optional<std::filesystem::path> config_file;
  std::string base_url;  // of the distribution server, no trailing slash
  std::string eula_url;
  HttpsSettings https;
  std::string platform_key;  // the manifest's client entry for this build
  std::string ffmpeg_key;    // the manifest's FFmpeg entry for this build
  // The publisher's Ed25519 public key (base64): when set, only records it signed are downloaded.
  std::string release_public_key;
  // This launcher's own version: the installed copy is replaced by it when older, and a launcher
  // build a release carries is fetched when newer.
  std::string launcher_version = "0.0.0";

  std::function<std::chrono::steady_clock::time_point()> steady_now;
  std::function<std::chrono::system_clock::time_point()> system_now;

  std::function<Result<std::filesystem::path>()> executable_path;
  std::function<Result<void>(const std::filesystem::path& program,
                             const std::filesystem::path& working_dir)>
      start_process;
  // Called just before the client is started: the running launcher lets the next one in (see
  // platform/instance_guard.hpp), since a client that finds itself out of date starts one at once.
  // May be empty.
  std::function<void()> before_client_start;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Ends the process; a test's version records the status and returns.
  std::function<void(int status)> exit;
  std::function<Result<void>(const std::filesystem::path& target)> create_shortcut;
  // Whether the Start-menu entry is there, so one the user or a clean-up tool removed is made
  // again. May be empty: the entry is then made only until it was made once.
  std::function<bool()> shortcut_exists;
  // Lists the installation, now holding client `client_version`, among the system's installed
  // programs, where there is such a list.
  std::function<Result<void>(std::string_view client_version)> register_installation;
  std::function<void(std::string_view url)> open_url;
  std::function<void(std::string_view line)> report;  // a line on the standard error stream
  Log log;  // the run's record for support; by default it goes nowhere
};

struct LauncherState {
  enum Kind {
    AwaitingEula,
    CheckingForUpdates,
    WaitingForUpdate,
    Downloading,
    Installing,
    CreatingShortcuts,
    Launching,
    Error,
  };
  Kind kind = AwaitingEula;
  std::string message;  // for WaitingForUpdate, Installing and Error

  friend bool operator==(const LauncherState&, const LauncherState&) = default;
};

// The launcher's application object: each frame it advances its state by at most one step of
// real work and draws the screen of the state it is in.
class LauncherApp {
 public:
  // Fails with "Failed to create runtime" when no worker thread can be started.
  static Result<std::unique_ptr<LauncherApp>> create(LauncherEnvironment environment,
                                                     std::optional<std::string> update_from);

  // One frame: repaint request, waiting timer, download messages, the state's action, drawing.
  void update(Ui& ui);

  // Fetches and reads the release manifest (fetch_latest_versions); touches nothing of the
  // launcher's. Runs on the runtime while the UI thread waits for it.
  static Result<LatestVersions> check_for_updates(std::string_view manifest_url,
                                                  const HttpsSettings& settings);

  [[nodiscard]] const LauncherState& state() const { return state_; }
  // What the window's taskbar button shows: the overall fraction while downloading, the error
  // state on the error screen, nothing otherwise.
  [[nodiscard]] platform::TaskbarProgress taskbar_progress() const;

  static constexpr std::uint64_t kRecheckIntervalSecs = 30;

 private:
  LauncherApp(LauncherEnvironment environment, std::optional<std::string> update_from,
              std::shared_ptr<Runtime> runtime);

  void expire_waiting_timer();
  void apply_download_messages();
  void hand_over_downloads();
  void run_state_action();
  void draw(Ui& ui);

  void check_and_plan();
  // With a release key: checks the manifest's release statement and keeps its serial. On a
  // refusal the installed client is started, or the error screen shown, and false returned.
  bool accept_release_statement();
  void start_downloads(std::vector<PlannedDownload> downloads);
  // The client patch could not be had or did not apply: the whole client is fetched instead,
  // in this run and without the error screen.
  void fall_back_to_whole_client(const std::string& why);
  // The installed client's digest, when the release offers a patch from its version.
  [[nodiscard]] std::optional<std::string> installed_client_digest(
      const std::string& installed_version) const;
  void install();
  void install_self_and_shortcut();
  // Logs each wait for a file another program holds, as a line of `step`.
  [[nodiscard]] platform::FileWaitReport log_waits(std::string_view step) const;
  void launch();
  void accept_eula();
  void retry();

  // After installing, or when nothing needs installing: the self-installation step runs when the
  // installed launcher copy is missing or older than this launcher, or the Start-menu entry was
  // never made or is gone.
  void go_on_to_launch();
  [[nodiscard]] bool launcher_copy_outdated() const;
  [[nodiscard]] bool shortcut_missing() const;
  // The error screen with `message`, noted in the log. Unless the error is the installed client's
  // own (`offer_installed` false), an installed client is offered to be started as it is.
  void show_error(std::string message, bool offer_installed = true);
  void start_installed_client();
  // What the run that failed left behind: its downloads and the offer of the installed client.
  void leave_error_screen();
  void log_download_message(const DownloadMessage& message);
  [[nodiscard]] std::filesystem::path client_path() const;
  [[nodiscard]] Result<void> save_config() const;

  LauncherEnvironment env_;
  LauncherConfig config_;
  LauncherState state_;
  std::shared_ptr<Runtime> runtime_;
  std::optional<std::string> update_from_;
  bool is_update_ = false;
  bool eula_checkbox_ = false;
  std::optional<LatestVersions> latest_;
  std::optional<DownloadManager> download_manager_;
  DownloadProgress progress_;
  SpeedTracker speed_tracker_;
  // The downloads of the current run, in request order (the order of progress_.items), so the
  // bytes go to the right install step whatever the display names say.
  std::vector<PlannedDownload> planned_;
  // The whole client, while the plan fetches a patch of it instead.
  std::optional<PlannedDownload> fallback_;
  std::chrono::steady_clock::time_point downloads_started_;
  // The payloads of a finished run waiting for their install steps, in the plan's order.
  struct DownloadedPayload {
    PayloadKind kind;
    std::string version;
    ByteBuffer bytes;
    std::optional<std::string> client_sha256;  // what a patch must make
  };
  std::vector<DownloadedPayload> downloaded_;
  // The installed client's version while the error screen offers to start it ("" when its
  // marker is missing).
  std::optional<std::string> startable_version_;
  std::optional<std::chrono::steady_clock::time_point> waiting_since_;
  std::uint64_t recheck_interval_secs_ = kRecheckIntervalSecs;
  bool exited_ = false;  // the process was asked to end; a test's exit returns
};

}  // namespace wickerloom
