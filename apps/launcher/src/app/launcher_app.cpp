/*
 * Drives the launcher as a state machine that moves on once per frame in update(): it takes in
 * timer and download news, runs the action of the current state, then draws. The usual path goes
 * from the agreement through the update check, downloads, installing and shortcuts to the launch;
 * errors lead to a screen with a way out. A plan from check_and_plan fills planned_ and progress_,
 * finished payloads collect in downloaded_, and fallback_ holds the whole client while a patch is
 * tried. If something is installed and the manifest cannot be had, the installed client is
 * started.
 */
#include "app/launcher_app.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <span>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "app/update_check.hpp"
#include "common/overloaded.hpp"
#include "common/path_text.hpp"
#include "install/install_folder.hpp"
#include "install/installation.hpp"
#include "install/library_swap.hpp"
#include "install/markers.hpp"
#include "integrity/sha256.hpp"
#include "platform/files.hpp"
#include "platform/whole_file.hpp"
#include "release/release_statement.hpp"
#include "release/version.hpp"
#include "screens/eula.hpp"
#include "screens/progress.hpp"

namespace wickerloom {
namespace {

// Downloads and timers move on without any input, so the next frame has to be asked for.
constexpr auto kRepaintDelay = std::chrono::milliseconds(50);
constexpr auto kPauseBeforeExit = std::chrono::milliseconds(500);

// Through the system's own call: the C runtime's stat, behind std::filesystem on Windows, is not
// sure to take a path past MAX_PATH.
bool file_exists(const std::filesystem::path& path) {
  return platform::file_metadata(path).has_value();
}

std::string_view yes_no(bool value) {
  return value ? "yes" : "no";
}

// Adding 1000 keeps the leading zeros of the fraction: 2045 ms gives 1045, then "045", and the
// text is "2.045 s".
std::string seconds_text(std::chrono::steady_clock::duration elapsed) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const std::string fraction = std::to_string(1000 + millis % 1000).substr(1);
  return std::to_string(millis / 1000) + "." + fraction + " s";
}

// How each payload is installed, and how its step is shown and logged.
struct InstallStep {
  // Three outcomes come back from `install`: an outer error when installing failed, an inner Error
  // when the patch cannot be used, and an empty optional when all went well. It is a plain
  // function pointer, so the lambdas assigned to it cannot capture anything.
  std::string_view screen;
  std::string_view logged;
  std::string_view failure;
  // `client_sha256` is what a patch must make; the other steps have no use for it. The value is
  // why a patch cannot be used, which only a patch step can find.
  Result<std::optional<Error>> (*install)(const std::filesystem::path& install_dir,
                                          std::span<const std::uint8_t> payload,
                                          std::string_view version, std::string_view client_sha256,
                                          const platform::FileWaitReport& on_wait);
};

// Fits the installers that know no patches into the same result: their failures stay outer errors,
// and the inner one is always empty.
Result<std::optional<Error>> without_patch(Result<void> installed) {
  if (!installed) {
    return std::unexpected(std::move(installed.error()));
  }
  return std::nullopt;
}

InstallStep install_step(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::Client:
      return {
          "Installing WickerLoom Client...", "client", "Failed to install client: ",
          [](const std::filesystem::path& dir, std::span<const std::uint8_t> payload,
             std::string_view version, std::string_view, const platform::FileWaitReport& on_wait) {
            return without_patch(install_client(dir, payload, version, on_wait));
          }};
    case PayloadKind::ClientPatch:
      return {"Installing WickerLoom Client...", "client patch", "Failed to install client: ",
              [](const std::filesystem::path& dir, std::span<const std::uint8_t> payload,
                 std::string_view version, std::string_view client_sha256,
                 const platform::FileWaitReport& on_wait) -> Result<std::optional<Error>> {
                auto installed =
                    install_patched_client(dir, payload, client_sha256, version, on_wait);
                if (!installed) {
                  return std::unexpected(std::move(installed.error()));
                }
                return std::move(installed->unusable);
              }};
    case PayloadKind::Launcher:
      return {
          "Updating WickerLoom Launcher...", "launcher", "Failed to install launcher: ",
          [](const std::filesystem::path& dir, std::span<const std::uint8_t> payload,
             std::string_view version, std::string_view, const platform::FileWaitReport& on_wait) {
            return without_patch(install_launcher(dir, payload, version, on_wait));
          }};
    // Leaves the switch for the return below it, so the function also ends in a return when no
    // case matches.
    case PayloadKind::Ffmpeg:
      break;
  }
  return {"Installing FFmpeg libraries...", "FFmpeg", "Failed to install FFmpeg: ",
          [](const std::filesystem::path& dir, std::span<const std::uint8_t> payload,
             std::string_view version, std::string_view, const platform::FileWaitReport& on_wait) {
            return without_patch(install_ffmpeg(dir, payload, version, on_wait));
          }};
}

// The serial of the newest release statement accepted before, kept in the install folder; nothing
// when there is none or it cannot be read.
std::optional<std::uint64_t> read_release_serial(const std::filesystem::path& file) {
  const std::optional<std::string> text = read_whole_file(file);
  if (!text) {
    return std::nullopt;
  }
  // The file is written with a newline after the number, so trailing blanks are dropped: "42\n"
  // becomes "42". A text of blanks only gives length 0 and counts as unreadable, as does anything
  // else beside the digits.
  const std::size_t end = text->find_last_not_of(" \r\n");
  const std::string_view digits(text->data(), end == std::string::npos ? 0 : end + 1);
  std::uint64_t serial = 0;
  const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), serial);
  if (digits.empty() || error != std::errc() || last != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return serial;
}

}  // namespace

// A runtime that cannot be made is reported as a Result here, which a constructor could not
// return.
Result<std::unique_ptr<LauncherApp>> LauncherApp::create(LauncherEnvironment environment,
                                                         std::optional<std::string> update_from) {
  auto runtime = Runtime::create();
  if (!runtime) {
    return std::unexpected(std::move(runtime.error()));
  }
  return std::unique_ptr<LauncherApp>(
      new LauncherApp(std::move(environment), std::move(update_from), std::move(*runtime)));
}

Result<LatestVersions> LauncherApp::check_for_updates(std::string_view manifest_url,
                                                      const HttpsSettings& settings) {
  return fetch_latest_versions(manifest_url, settings);
}

// The later initialisers read env_, config_ and update_from_, not the parameters that were moved
// from, so the class has to declare those members before the ones that use them.
LauncherApp::LauncherApp(LauncherEnvironment environment, std::optional<std::string> update_from,
                         std::shared_ptr<Runtime> runtime)
    : env_(std::move(environment)),
      config_(env_.config_file ? LauncherConfig::load_from(*env_.config_file) : LauncherConfig{}),
      runtime_(std::move(runtime)),
      update_from_(std::move(update_from)),
      is_update_(update_from_.has_value() || config_.eula_accepted),
      speed_tracker_(env_.steady_now()) {
  // A start that names the version it updates from skips the agreement, even when the settings do
  // not record it as accepted.
  state_.kind = config_.eula_accepted || update_from_ ? LauncherState::CheckingForUpdates
                                                      : LauncherState::AwaitingEula;
  env_.log.info("install folder " + path_text_utf8(env_.install_dir) +
                "; agreement accepted before: " + std::string(yes_no(config_.eula_accepted)) +
                "; shortcut made before: " + std::string(yes_no(config_.shortcut_created)) +
                (update_from_ ? "; updating from " + *update_from_ : std::string()));
  if (state_.kind == LauncherState::AwaitingEula) {
    env_.log.info("showing the agreement");
  }
  library_swap::clean_up(env_.install_dir, log_waits("clean-up: "));
}

// The action runs before the drawing, so a frame shows the state the action left behind. When
// go_on_to_launch picks CreatingShortcuts, that screen is drawn first and the work follows in the
// next frame.
void LauncherApp::update(Ui& ui) {
  if (exited_) {
    return;
  }
  // The agreement and the error screen change only through input, so they need no timed repaint.
  if (state_.kind != LauncherState::AwaitingEula && state_.kind != LauncherState::Error) {
    ui.request_repaint(kRepaintDelay);
  }
  expire_waiting_timer();
  apply_download_messages();
  run_state_action();
  // The action may have been the launch, after which nothing is drawn.
  if (!exited_) {
    draw(ui);
  }
}

void LauncherApp::expire_waiting_timer() {
  if (state_.kind != LauncherState::WaitingForUpdate || !waiting_since_) {
    return;
  }
  const auto elapsed = env_.steady_now() - *waiting_since_;
  // The cast drops fractions: with an interval of 30, 29.9 s counts as 29 and waits on, while 30.0
  // s starts a new check. run_state_action then performs that check in the same frame.
  if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() >=
      static_cast<std::int64_t>(recheck_interval_secs_)) {
    latest_.reset();
    state_ = {LauncherState::CheckingForUpdates, {}};
  }
}

// The queue is emptied before a message is applied, because applying AllFinished can replace
// download_manager_ with a new one for the whole client. Polling in the same loop would then read
// from the new downloads.
void LauncherApp::apply_download_messages() {
  if (!download_manager_) {
    return;
  }
  std::vector<DownloadMessage> messages;
  while (auto message = download_manager_->poll()) {
    messages.push_back(std::move(*message));
  }
  for (DownloadMessage& message : messages) {
    // Logged first: the log compares a reported size with the one in progress_, which applying the
    // message would already have changed, and the message is moved from below.
    log_download_message(message);
    if (std::holds_alternative<DownloadMessage::AllFinished>(message.value)) {
      hand_over_downloads();
    } else {
      apply_download_message(progress_, speed_tracker_, std::move(message), env_.steady_now());
    }
  }
}

// Works in two passes. The first takes over all data that arrived, even if another item failed, so
// that it need not be downloaded again when only the patch has to be replaced. The second decides
// what the failures mean. An index names the same item in progress_ and planned_.
void LauncherApp::hand_over_downloads() {
  for (std::size_t index = 0; index < progress_.items.size(); ++index) {
    DownloadItem& item = progress_.items[index];
    if (!item.data) {
      continue;
    }
    const PlannedDownload& planned = planned_.at(index);
    downloaded_.push_back(
        {planned.kind, planned.version, std::move(*item.data), planned.client_sha256});
    item.data.reset();
    if (item.status.kind != DownloadStatus::Failed) {
      item.status = {DownloadStatus::Done, {}};
    }
  }
  const std::string* patch_failure = nullptr;
  for (std::size_t index = 0; index < progress_.items.size(); ++index) {
    const DownloadItem& item = progress_.items[index];
    if (item.status.kind != DownloadStatus::Failed) {
      continue;
    }
    // Only noted here, since a later item may have failed for good, and that error goes first.
    // Once fallback_ is used up, a failed patch is an error like any other.
    if (planned_.at(index).kind == PayloadKind::ClientPatch && fallback_) {
      patch_failure = &item.status.error;
      continue;
    }
    if (planned_.at(index).kind == PayloadKind::Launcher) {
      // The client matters more: it is installed, and this launcher stays until a later start.
      env_.log.error("launcher: the newer launcher cannot be used (its download failed: " +
                     item.status.error + "); keeping this one");
      continue;
    }
    show_error(item.status.error);
    return;
  }
  if (patch_failure != nullptr) {
    // The text is put together before the call, as starting the new downloads replaces progress_
    // and with it the string pointed to.
    fall_back_to_whole_client("its download failed: " + *patch_failure);
    return;
  }
  state_ = {LauncherState::Installing, "Preparing installation..."};
}

// At most one action runs per frame. The states under default wait for the user, the timer or the
// downloads.
void LauncherApp::run_state_action() {
  switch (state_.kind) {
    case LauncherState::CheckingForUpdates:
      check_and_plan();
      break;
    case LauncherState::Installing:
      install();
      break;
    case LauncherState::CreatingShortcuts:
      install_self_and_shortcut();
      break;
    case LauncherState::Launching:
      launch();
      break;
    default:
      break;
  }
}

// Choices made on a screen are acted on while it is drawn; the state they set takes effect in the
// next frame.
void LauncherApp::draw(Ui& ui) {
  switch (state_.kind) {
    case LauncherState::AwaitingEula:
      if (render_eula(ui, eula_checkbox_, env_.eula_url, env_.open_url)) {
        accept_eula();
      }
      break;
    case LauncherState::CheckingForUpdates:
      render_status(ui, "Checking for updates...");
      break;
    case LauncherState::WaitingForUpdate:
      render_waiting(ui, state_.message, waiting_since_, recheck_interval_secs_, env_.steady_now());
      break;
    case LauncherState::Downloading:
      render_progress(ui, progress_, is_update_);
      break;
    case LauncherState::Installing:
      render_status(ui, state_.message);
      break;
    case LauncherState::CreatingShortcuts:
      render_status(ui, "Creating shortcuts...");
      break;
    case LauncherState::Launching:
      render_launching(ui);
      break;
    case LauncherState::Error:
      switch (render_error(ui, state_.message, startable_version_)) {
        case ErrorChoice::Retry:
          retry();
          break;
        case ErrorChoice::StartInstalled:
          start_installed_client();
          break;
        case ErrorChoice::None:
          break;
      }
      break;
  }
}

// Acceptance is saved before the check begins. If saving fails, the error screen appears, but the
// agreement stays accepted in memory, so Retry goes on to the update check instead of asking
// again.
void LauncherApp::accept_eula() {
  config_.eula_accepted = true;
  config_.eula_accepted_at = unix_seconds(env_.system_now());
  env_.log.info("agreement accepted");
  if (auto saved = save_config(); !saved) {
    env_.log.error("saving the settings", saved.error());
    show_error("Failed to save config: " + saved.error().message());
    return;
  }
  state_ = {LauncherState::CheckingForUpdates, {}};
}

// Needs startable_version_ to hold a value, so it may only follow an error screen that offered the
// installed client. The log line has to come first, as leaving the error screen clears the
// version. An empty version means the marker gave none.
void LauncherApp::start_installed_client() {
  env_.log.info(
      "the update failed; starting the installed client " +
      (startable_version_->empty() ? std::string("(version unknown)") : *startable_version_) +
      " as it is");
  leave_error_screen();
  go_on_to_launch();
}

void LauncherApp::retry() {
  env_.log.info("retry");
  leave_error_screen();
  state_ = {LauncherState::CheckingForUpdates, {}};
}

// Drops what the failed attempt left behind. Payloads kept in downloaded_ would otherwise be
// installed together with those of the next plan, and an old fallback_ could bring in a client
// from an earlier manifest.
void LauncherApp::leave_error_screen() {
  startable_version_.reset();
  download_manager_.reset();
  downloaded_.clear();
  fallback_.reset();
}

// Fetches the manifest, has the release statement accepted, compares the release with what is
// installed and sets the next state from the plan. block_on holds this frame until the answer is
// there. Every path out leaves a state other than CheckingForUpdates.
void LauncherApp::check_and_plan() {
  const std::string url = manifest_url(env_.base_url, env_.system_now());
  env_.log.info("manifest: GET " + url);
  const auto asked = env_.steady_now();
  auto checked =
      runtime_->block_on([&] { return LauncherApp::check_for_updates(url, env_.https); });
  if (!checked) {
    env_.log.error("manifest: failed after " + seconds_text(env_.steady_now() - asked),
                   checked.error());
    if (file_exists(client_path())) {
      env_.log.info("starting the installed client without the manifest");
      go_on_to_launch();  // offline, but something is installed: use it
      return;
    }
    show_error("Cannot download client: " + checked.error().message() +
               "\n\nPlease check your internet connection.");
    return;
  }
  latest_ = std::move(*checked);
  // With a public key configured the statement must pass before anything from the manifest is
  // planned. On refusal accept_release_statement has already chosen the next state, so there is
  // nothing left to do here.
  if (!env_.release_public_key.empty() && !accept_release_statement()) {
    return;
  }

  InstalledRelease installed{
      .client_version = read_marker(env_.install_dir / install_folder::kClientMarker, "0.0.0"),
      .client_present = file_exists(client_path()),
      .ffmpeg_version = read_marker(env_.install_dir / install_folder::kFfmpegMarker, "0"),
      .client_sha256 = std::nullopt,
      .launcher_version = read_marker(env_.install_dir / install_folder::kLauncherMarker, "0.0.0")};
  // The digest requires reading the whole client, so it is only asked for when there is one;
  // installed_client_digest also skips it when no patch is offered.
  if (installed.client_present) {
    installed.client_sha256 = installed_client_digest(installed.client_version);
  }
  const FfmpegInfo* published_ffmpeg = find_ffmpeg(*latest_, env_.ffmpeg_key);
  env_.log.info(
      "manifest: OK in " + seconds_text(env_.steady_now() - asked) + "; client " +
      latest_->client.version + ", FFmpeg " +
      (published_ffmpeg != nullptr ? published_ffmpeg->version : "none for " + env_.ffmpeg_key) +
      "; installed client " + installed.client_version);

  UpdatePlan plan = plan_update(*latest_, installed,
                                {.platform_key = env_.platform_key,
                                 .ffmpeg_key = env_.ffmpeg_key,
                                 .release_public_key = env_.release_public_key,
                                 .update_from = update_from_,
                                 .launcher_version = env_.launcher_version});
  // Kept apart from the plan's action: a refused launcher is logged, while the client and the
  // libraries can still be updated.
  if (plan.launcher_refusal) {
    env_.log.error("launcher: the newer launcher is refused; keeping this one",
                   *plan.launcher_refusal);
  }
  switch (plan.action) {
    case UpdatePlan::Action::Refuse:
      env_.log.error("release signature check", *plan.refusal);
      show_error("Release signature check failed: " + plan.refusal->message());
      return;
    case UpdatePlan::Action::Download:
      // Stored before the downloads start, since a patch that fails, in the download or when
      // applied, is replaced from here.
      fallback_ = std::move(plan.fallback);
      start_downloads(std::move(plan.downloads));
      return;
    // Reads update_from_ without a check, so a plan may only say Wait when a version to update
    // from was given.
    case UpdatePlan::Action::Wait:
      env_.log.info("nothing newer than " + *update_from_ + " yet; checking again in " +
                    std::to_string(recheck_interval_secs_) + " s");
      waiting_since_ = env_.steady_now();
      state_ = {LauncherState::WaitingForUpdate,
                "Waiting for update...\n\nYour version: " + *update_from_ +
                    "\nLatest available: " + latest_->client.version + "\n\nChecking again in " +
                    std::to_string(recheck_interval_secs_) + " seconds..."};
      return;
    case UpdatePlan::Action::Launch:
      break;
  }
  env_.log.info("nothing to download");
  go_on_to_launch();
}

// Returns whether the update may go on. When it returns false the next state is already set: the
// launch if a client is installed, the error screen if not.
bool LauncherApp::accept_release_statement() {
  const std::filesystem::path file = env_.install_dir / install_folder::kReleaseSerial;
  const std::optional<std::uint64_t> seen = read_release_serial(file);
  if (!seen) {
    env_.log.info("release statement: none accepted before (" +
                  std::string(install_folder::kReleaseSerial) + " missing or unreadable)");
  }
  auto serial = check_release_statement(*latest_, env_.release_public_key, env_.system_now(), seen);
  if (!serial) {
    env_.log.error("release signature check", serial.error());
    if (file_exists(client_path())) {
      // As when the server cannot be reached: what is installed was checked when it came.
      env_.log.info("starting the installed client without the refused release");
      go_on_to_launch();
    } else {
      show_error("Release signature check failed: " + serial.error().message());
    }
    return false;
  }
  env_.log.info("release statement: release " + std::to_string(*serial) + " accepted");
  // The stored number only ever rises. With 7 stored, accepting 7 again writes nothing and 8
  // replaces it. If it cannot be written, that is logged and the release is still accepted.
  if (!seen || *serial > *seen) {
    const std::string text = std::to_string(*serial) + "\n";
    if (auto saved = write_whole_file(
            file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !saved) {
      env_.log.error("release statement: could not keep the serial", saved.error());
    }
  }
  return true;
}

// Sets everything that describes the current downloads in one place. The requests, planned_ and
// progress_ keep the same order, because messages name an item by its index alone. progress_ is
// built before the requests are moved into the manager.
void LauncherApp::start_downloads(std::vector<PlannedDownload> downloads) {
  std::vector<DownloadRequest> requests;
  for (const PlannedDownload& download : downloads) {
    env_.log.info("download: " + download.name + " from " + download.url);
    requests.push_back({download.name, download.url, download.sha256});
  }
  planned_ = std::move(downloads);
  downloads_started_ = env_.steady_now();
  progress_ = DownloadProgress::for_requests(requests);
  download_manager_ = DownloadManager::start(runtime_, std::move(requests), env_.https);
  state_ = {LauncherState::Downloading, {}};
}

// Gives nothing when no patch is offered for the installed version or the file cannot be read; the
// failure is only logged, and planning goes on without a digest. latest_ has to be set before the
// call.
std::optional<std::string> LauncherApp::installed_client_digest(
    const std::string& installed_version) const {
  if (!latest_ || !patch_offered(*latest_, installed_version, env_.platform_key)) {
    return std::nullopt;
  }
  const auto started = env_.steady_now();
  const auto client = read_whole_file(client_path());
  auto digest = client ? sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(client->data()),
                                              client->size()))
                       : fail("Cannot read " + path_text_utf8(client_path()));
  if (!digest) {
    env_.log.error("patch: the installed client's digest", digest.error());
    return std::nullopt;
  }
  env_.log.info("patch: offered from " + installed_version + "; the installed client's digest " +
                "took " + seconds_text(env_.steady_now() - started));
  return *std::move(digest);
}

// Needs fallback_ to hold a value. Taking it out means the whole client is tried once per plan: if
// that fails too, there is no second fallback and the error is shown. Payloads already in
// downloaded_ stay there and are installed together with the whole client.
void LauncherApp::fall_back_to_whole_client(const std::string& why) {
  env_.log.error("patch: the client patch cannot be used (" + why +
                 "); downloading the whole client instead");
  PlannedDownload whole = *std::exchange(fallback_, std::nullopt);
  start_downloads({std::move(whole)});
}

// Installs every payload in one go and then moves on to the launch. downloaded_ is emptied first,
// so that only what is put back on purpose waits for another round.
void LauncherApp::install() {
  std::vector<DownloadedPayload> payloads = std::exchange(downloaded_, {});
  // The launcher goes last, also when the whole client came after a patch that failed: a new
  // launcher beside a client it was not released with would be started from the Start menu.
  std::ranges::stable_partition(payloads, [](const DownloadedPayload& payload) {
    return payload.kind != PayloadKind::Launcher;
  });
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const DownloadedPayload& payload = payloads[i];
    const InstallStep step = install_step(payload.kind);
    state_ = {LauncherState::Installing, std::string(step.screen)};
    env_.log.info("install: " + std::string(step.logged) + " " + payload.version + " from " +
                  std::to_string(payload.bytes.size()) + " bytes");
    // value_or makes a temporary string that lives until the call is over, long enough for the
    // view passed on. Payloads without a digest pass an empty one.
    auto installed = step.install(env_.install_dir, payload.bytes.bytes(), payload.version,
                                  payload.client_sha256.value_or(""), log_waits("install: "));
    if (!installed && payload.kind == PayloadKind::Launcher) {
      // The client and libraries are in place; this launcher stays and a later start tries again.
      env_.report(std::string(step.failure) + installed.error().message_with_system_cause() + "\n");
      env_.log.error("install: launcher; keeping this one", installed.error());
      continue;
    }
    if (!installed) {
      // Writing or swapping the files failed: the whole client would fail the same way, so this
      // is never taken for a patch that does not apply.
      env_.log.error("install: " + std::string(step.logged), installed.error());
      show_error(std::string(step.failure) + installed.error().message_with_system_cause());
      return;
    }
    if (const std::optional<Error>& unusable = *installed; unusable) {
      env_.log.error("install: " + std::string(step.logged), *unusable);
      // Example: with patch, FFmpeg and launcher in this order and the patch not applying, FFmpeg
      // and launcher go back to downloaded_. The whole client is appended when it arrives, and the
      // partition above then gives FFmpeg, client, launcher.
      if (fallback_) {
        // What was not installed yet waits for the whole client.
        std::move(payloads.begin() + static_cast<std::ptrdiff_t>(i) + 1, payloads.end(),
                  std::back_inserter(downloaded_));
        fall_back_to_whole_client("it did not apply: " + unusable->chain());
        return;
      }
      show_error(std::string(step.failure) + unusable->message_with_system_cause());
      return;
    }
    env_.log.info("install: " + std::string(step.logged) + " OK");
  }
  // Everything is in place, so the whole client is no longer needed as a substitute.
  fallback_.reset();
  go_on_to_launch();
}

// The report keeps its own copy of `step`, as a view could outlast its text. It also holds `this`,
// so it must not be called after the app is gone.
platform::FileWaitReport LauncherApp::log_waits(std::string_view step) const {
  return [this, step = std::string(step)](const std::string& text) { env_.log.info(step + text); };
}

// Copies the running launcher into the install folder and makes the Start-menu entry, each only if
// needed. Failures are reported and logged but never stop the way to the launch; what is still
// missing is found again at the next start.
void LauncherApp::install_self_and_shortcut() {
  const std::filesystem::path target = install_folder::launcher_copy(env_.install_dir);
  if (launcher_copy_outdated()) {
    const auto running = env_.executable_path();
    // A failure to find the running program is turned into the same Result as a failed copy, so
    // both are reported in one place.
    const auto copied = running ? install_self(env_.install_dir, *running, env_.launcher_version,
                                               log_waits("install: "))
                                : Result<void>(std::unexpected(running.error()));
    if (!copied) {
      env_.report("Failed to install launcher: " + copied.error().message() + "\n");
      env_.log.error("Failed to install launcher", copied.error());
    } else {
      env_.log.info("install: launcher " + env_.launcher_version + " copied to " +
                    path_text_utf8(target));
    }
  }
  if (shortcut_missing()) {
    // Remembered only once the entry exists, so a start that could not make it (a full disk, a
    // folder without write access) tries again next time.
    if (auto shortcut = env_.create_shortcut(target); !shortcut) {
      env_.report("Failed to create shortcut: " + shortcut.error().message() + "\n");
      env_.log.error("Failed to create shortcut", shortcut.error());
    } else {
      env_.log.info(config_.shortcut_created ? "install: Start-menu entry made again"
                                             : "install: Start-menu entry made");
      config_.shortcut_created = true;
      (void)save_config();  // the launch matters more than remembering the step
    }
  }
  state_ = {LauncherState::Launching, {}};
}

// Outdated means that the copy or its version marker is missing, or that this launcher is newer
// than the marker says. An older launcher that is run again therefore leaves a newer copy alone,
// while a missing marker always leads to a fresh copy.
bool LauncherApp::launcher_copy_outdated() const {
  if (!file_exists(install_folder::launcher_copy(env_.install_dir))) {
    return true;
  }
  const std::string installed =
      read_marker(env_.install_dir / install_folder::kLauncherMarker, "0.0.0");
  return is_newer_version(env_.launcher_version, installed) ||
         !file_exists(env_.install_dir / install_folder::kLauncherMarker);
}

// The settings remember that an entry was made. Where the environment can also look for it, an
// entry that has since disappeared counts as missing; without that check the settings alone
// decide.
bool LauncherApp::shortcut_missing() const {
  return !config_.shortcut_created || (env_.shortcut_exists && !env_.shortcut_exists());
}

void LauncherApp::launch() {
  const std::filesystem::path client = client_path();
  if (!file_exists(client)) {
    // The false keeps the error screen from offering the installed client, which is the very thing
    // that is missing; a failed start further down does the same.
    show_error("Client not found at: " + path_text_utf8(client), false);
    return;
  }
  // Every start that launches, so the entry follows each update and comes back if it was lost;
  // a program list that cannot be written never keeps the client from starting.
  const std::string version = read_marker(env_.install_dir / install_folder::kClientMarker, "");
  if (auto registered = env_.register_installation(version); !registered) {
    env_.log.error("install: the entry in the installed programs", registered.error());
  }
  env_.log.info("launch: " + path_text_utf8(client));
  // An optional hook; it runs right before the process is started, so also when that start then
  // fails.
  if (env_.before_client_start) {
    env_.before_client_start();
  }
  if (auto started = env_.start_process(client, env_.install_dir); !started) {
    env_.log.error("launch", started.error());
    show_error("Failed to launch client: " + started.error().message(), false);
    return;
  }
  env_.log.info("launch: client started; the launcher ends");
  env_.sleep(kPauseBeforeExit);
  // Set before the call because exit is a function supplied by the environment and may return.
  // update() then does nothing more and the client is not started twice.
  exited_ = true;
  env_.exit(0);
}

// The common way to the launch, with or without an update before it. CreatingShortcuts is passed
// through only when one of its two jobs is due.
void LauncherApp::go_on_to_launch() {
  state_ = {launcher_copy_outdated() || shortcut_missing() ? LauncherState::CreatingShortcuts
                                                           : LauncherState::Launching,
            {}};
}

// Follows the state machine: a share while downloading, an error mark on the error screen and the
// default otherwise. With 30 of 120 bytes it shows 0.25, and the total of 0 is caught so that
// nothing is divided by it.
platform::TaskbarProgress LauncherApp::taskbar_progress() const {
  switch (state_.kind) {
    case LauncherState::Downloading: {
      // As the progress screen's overall bar: empty until the sizes are known, never past full.
      const double fraction = progress_.total_bytes == 0
                                  ? 0.0
                                  : static_cast<double>(progress_.downloaded_bytes) /
                                        static_cast<double>(progress_.total_bytes);
      return {platform::TaskbarProgress::Normal, std::min(fraction, 1.0)};
    }
    case LauncherState::Error:
      return {platform::TaskbarProgress::Error, 0};
    default:
      return {};
  }
}

// Offers the installed client only if the caller allows it and the file exists. An unreadable
// marker still leaves an empty version rather than none, so the offer stands. What the failed
// attempt collected is kept until leave_error_screen clears it.
void LauncherApp::show_error(std::string message, bool offer_installed) {
  env_.log.error("error screen: " + message);
  startable_version_.reset();
  if (offer_installed && file_exists(client_path())) {
    startable_version_ = read_marker(env_.install_dir / install_folder::kClientMarker, "");
  }
  state_ = {LauncherState::Error, std::move(message)};
}

// Must run before the message is applied to progress_, because repeated sizes are recognised by
// comparing with what is stored there.
void LauncherApp::log_download_message(const DownloadMessage& message) {
  const auto described = [&](std::uint64_t index) {
    // An index outside the lists gives "?" or leaves out the address instead of reading past the
    // end.
    std::string text = index < progress_.items.size() ? progress_.items[index].name : "?";
    if (index < planned_.size()) {
      text += " (" + planned_[index].url + ")";
    }
    return text;
  };
  const std::string after = " after " + seconds_text(env_.steady_now() - downloads_started_);
  // std::visit needs a handler for each kind of message, so the frequent ones that are not worth a
  // line have empty ones.
  std::visit(
      Overloaded{
          [&](const DownloadMessage::SizeKnown& m) {
            // The size comes with the first answer and again with the body; once is enough.
            if (m.index < progress_.items.size() &&
                progress_.items[m.index].total_bytes == m.total_bytes) {
              return;
            }
            env_.log.info("download: " + described(m.index) + " is " +
                          std::to_string(m.total_bytes) + " bytes");
          },
          [](const DownloadMessage::Started&) {},
          [](const DownloadMessage::Progress&) {},
          [&](const DownloadMessage::Resuming& m) {
            env_.log.info("download: " + described(m.index) + " broke off" + after + ": " +
                          m.cause + "; " +
                          (m.from ? "resuming at byte " + std::to_string(*m.from)
                                  : std::string("starting over")) +
                          " in " + seconds_text(m.wait));
          },
          [&](const DownloadMessage::Completed& m) {
            env_.log.info("download: " + described(m.index) + " OK, " +
                          std::to_string(m.data.size()) + " bytes" + after);
          },
          [&](const DownloadMessage::Failed& m) {
            env_.log.error("download: " + described(m.index) + " failed" + after + ": " + m.error);
          },
          [&](const DownloadMessage::AllFinished&) {
            env_.log.info("download: all finished" + after);
          },
      },
      message.value);
}

std::filesystem::path LauncherApp::client_path() const {
  return install_folder::client(env_.install_dir);
}

// Without a known settings file saving fails. accept_eula shows that as an error, while the
// shortcut step ignores it.
Result<void> LauncherApp::save_config() const {
  if (!env_.config_file) {
    return fail("Failed to get config directory");
  }
  return config_.save_to(*env_.config_file);
}

}  // namespace wickerloom
