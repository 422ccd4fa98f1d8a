/*
 * Drives the launcher's state machine frame by frame, from the agreement screen to the started
 * client, and checks screens, files and log lines after the steps. A local TLS server hands out a
 * manifest and payloads, and files are really written below a temporary folder, while process
 * starts, sleeps, exits, shortcuts and reports go to callbacks that just record them. A test
 * prepares the folder and manifest, calls start(), then alternates scripted clicks with frame() or
 * frames_while(). Settings copied into the environment, such as the base address and the public
 * key, must be set before start(); the manifest and the refusal flags are read when they are
 * needed. The server answers on its own threads, so the manifest and the download count are
 * reached under a mutex.
 */
#include "app/launcher_app.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_text.hpp"
#include "integrity/release_signature.hpp"
#include "integrity/sha256.hpp"
#include "logging/log_file.hpp"
#include "release/manifest.hpp"
#include "release/release_statement.hpp"
#include "support/recording_ui.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"
#include "support/zip_writer.hpp"
#include "support/zstd_frame.hpp"

namespace wickerloom {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::TlsServer;
using test::write_file;
using test::zstd_compressed;
using Kind = LauncherState::Kind;

// The payloads are shell scripts in name alone: process starts are recorded instead of carried
// out, so nothing here runs them. Tests compare the installed bytes with these constants to tell a
// new file from "old client" or "the launcher itself".
constexpr std::string_view kClientBinary = "#!/bin/sh\necho the client\n";
constexpr std::string_view kNewerLauncher = "#!/bin/sh\necho the newer launcher\n";

// Keeps log lines in memory so that tests can search them. Each view is copied into a string, as
// the text behind a string_view need not outlive the call. The fixture shares ownership with the
// launcher's Log, and the lines of several starts pile up until a test clears them.
class MemorySink final : public LogSink {
 public:
  void write_line(std::string_view line) noexcept override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// A ZIP archive of the given files, deflated.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<test::ZipEntry> entries;
  for (const auto& [name, content] : files) {
    entries.push_back({.name = name, .content = content});
  }
  const std::vector<std::uint8_t> archive = test::make_zip(entries);
  return std::string(archive.begin(), archive.end());
}

// On POSIX the execute bits for owner, group and others; Windows's C runtime reports them from
// the file's name (.exe), which is what makes a file runnable there.
bool executable_by_all(const std::filesystem::path& file) {
  using std::filesystem::perms;
  constexpr perms kAll = perms::owner_exec | perms::group_exec | perms::others_exec;
  // Comparing the masked bits with the whole mask demands all three: a file with mode 0744 gives
  // just the owner's bit and fails, one with 0755 passes.
  return (std::filesystem::status(file).permissions() & kAll) == kAll;
}

// Builds the plain manifest, with neither digests nor signatures, by pasting the arguments into
// JSON text without escaping, so they must hold no quotes or backslashes. The file list names
// avcodec.dll alone although the default archive also holds avutil.dll; the first-start test
// expects both to be unpacked.
std::string manifest(std::string_view client_version, std::string_view client_path,
                     std::string_view ffmpeg_version, std::string_view base) {
  return R"({"client":{"version":")" + std::string(client_version) +
         R"(","windows-arm64":{"url":")" + std::string(base) + std::string(client_path) +
         R"("}},"ffmpeg-windows-arm64":{"version":")" + std::string(ffmpeg_version) +
         R"(","url":")" + std::string(base) + R"(/ffmpeg.zip","files":["avcodec.dll"]},)" +
         R"("updated":"today"})";
}

// `manifest` with a release statement: serial `serial`, expiring at `expires`, signed with
// `secret` over every signed record of the manifest.
std::string with_statement(const std::string& manifest, const std::string& secret,
                           std::uint64_t serial, std::string_view expires) {
  // The statement signs the texts of the parsed records, so the manifest has to be complete before
  // this call: a record exchanged afterwards no longer fits the signature. A manifest that does
  // not parse comes back unchanged, without a statement.
  const auto latest = parse_latest_versions(manifest);
  if (!latest) {
    return manifest;
  }
  const std::string signature =
      sign_release(secret, statement_text(serial, expires, signed_record_texts(*latest)))
          .value_or("");
  // Cuts off the outermost closing brace, adds one more member and closes the object again:
  // {"updated":"today"} becomes {"updated":"today","release":{...}}. This needs a manifest whose
  // last brace is that of the top-level object.
  return manifest.substr(0, manifest.rfind('}')) + R"(,"release":{"serial":)" +
         std::to_string(serial) + R"(,"expires":")" + std::string(expires) + R"(","signature":")" +
         signature + "\"}}";
}

// `manifest` with a windows-arm64 launcher build of `version` at `path` of `base`, whose digest
// the record gives as `digest`.
std::string with_launcher(const std::string& manifest, std::string_view version,
                          std::string_view base, std::string_view path, std::string_view digest) {
  // Adds a member by the same cut at the last brace as with_statement. The digest is pasted as
  // given, so a caller can name a wrong one on purpose, and the size is a fixed 100 whatever the
  // payload's real length.
  return manifest.substr(0, manifest.rfind('}')) + R"(,"launcher":{"windows-arm64":{"version":")" +
         std::string(version) + R"(","url":")" + std::string(base) + std::string(path) +
         R"(","sha256":")" + std::string(digest) + R"(","size":100}}})";
}

// Fixture that owns the server, the temporary folder, the recorders and the launcher under test.
// Calling start() again replaces the launcher but keeps the folder and the recorders, which is how
// a test plays a later start on the same machine. For the same reason a test that calls
// expect_launched() a second time must first clear the starts, releases, sleeps and exits.
class LauncherAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& routes = server_.routes();
    // The handler reads the manifest at the time of the request, so a test can publish another
    // release between two checks without restarting the server or the launcher.
    routes.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      ++manifest_fetches_;
      res.set_content(manifest_, "application/json");
    });
    routes.Get("/client.zst", [this](const httplib::Request& req, httplib::Response& res) {
      count_payload(req);
      res.set_content(client_payload_, "application/octet-stream");
    });
    // The two corrupt routes answer with success and a body that is no archive. The download
    // therefore succeeds and the failure comes in the installation step. They do not go through
    // count_payload, so their requests are missing from the download count.
    routes.Get("/corrupt.zst", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("this is not zstd at all", "application/octet-stream");
    });
    routes.Get("/corrupt.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("PK but not really an archive", "application/zip");
    });
    routes.Get("/ffmpeg.zip", [this](const httplib::Request& req, httplib::Response& res) {
      count_payload(req);
      res.set_content(ffmpeg_payload_, "application/zip");
    });
    routes.Get("/launcher.zst", [this](const httplib::Request& req, httplib::Response& res) {
      count_payload(req);
      res.set_content(launcher_payload_, "application/octet-stream");
    });
    server_.start();
    // The default release: client 1.4.2 with FFmpeg 7.1. Tests pick the installed versions against
    // these, so 1.4.2 and 7.1 in the folder mean that nothing has to be downloaded.
    set_manifest("1.4.2", "/client.zst", "7.1");
    write_file(running_launcher_, "the launcher itself");
  }

  // httplib passes HEAD requests to the GET handlers as well, so the method is checked here: a
  // request that merely asks for a payload's size must not count as a download. The count goes up
  // when a GET arrives, whatever becomes of the transfer.
  void count_payload(const httplib::Request& req) {
    if (req.method == "GET") {
      const std::lock_guard lock(mutex_);
      ++payload_downloads_;
    }
  }

  void set_manifest(std::string_view client, std::string_view client_path,
                    std::string_view ffmpeg) {
    const std::lock_guard lock(mutex_);
    manifest_ = manifest(client, client_path, ffmpeg, server_.url(""));
  }

  // Builds a launcher environment whose callbacks write into the fixture. They capture this, so
  // flags such as refuse_start_ and the clock steady_ take effect even when changed after start().
  // The base address, the paths and the public key are copied here and need a new start() to
  // change.
  LauncherEnvironment environment() {
    LauncherEnvironment env;
    env.install_dir = install_dir_;
    env.config_file = install_dir_ / "launcher_config.json";
    env.base_url = base_url_.empty() ? server_.url("") : base_url_;
    env.eula_url = "https://wickerloom.test/eula";
    env.https = test::test_https_settings();
    env.platform_key = "windows-arm64";
    env.ffmpeg_key = "ffmpeg-windows-arm64";
    env.release_public_key = release_public_key_;
    env.launcher_version = "1.0.0";
    env.steady_now = [this] { return steady_; };
    // A fixed wall clock, 2025-12-15 10:00:00 UTC. It gives the acceptance time stored in the
    // config, the timestamps of the log and the moment against which a release's expiry is judged,
    // so a release that expires on 2025-12-01 is already too old.
    env.system_now = [] {
      return std::chrono::system_clock::time_point{} + std::chrono::seconds(1765792800);
    };
    env.executable_path = [this]() -> Result<std::filesystem::path> { return running_launcher_; };
    env.start_process = [this](const std::filesystem::path& program,
                               const std::filesystem::path& dir) -> Result<void> {
      // The attempt is recorded before the refusal is decided, so a refused start also appears in
      // starts_. The shortcut and registration callbacks below record in the same order.
      starts_.push_back({program, dir});
      if (refuse_start_) {
        return fail("Permission denied (os error 13)");
      }
      return {};
    };
    // Notes how many starts had been made when the launcher announced the coming one. A 0 proves
    // that the call came before the first start; a call made too late would record 1.
    env.before_client_start = [this] { releases_before_start_.push_back(starts_.size()); };
    // Neither the sleep nor the exit happens: both are noted and return at once. The launcher's
    // pause costs the test no time, and the test process survives the launcher's exit.
    env.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
    env.exit = [this](int status) { exits_.push_back(status); };
    env.create_shortcut = [this](const std::filesystem::path& target) -> Result<void> {
      shortcuts_.push_back(target);
      if (refuse_shortcut_) {
        return fail("Access is denied. (os error 5)");
      }
      return {};
    };
    env.shortcut_exists = [this] { return shortcut_exists_; };
    env.register_installation = [this](std::string_view version) -> Result<void> {
      registered_.emplace_back(version);
      if (refuse_registration_) {
        return fail("Access is denied. (os error 5)");
      }
      return {};
    };
    env.open_url = [this](std::string_view url) { opened_.emplace_back(url); };
    env.report = [this](std::string_view line) { reports_.emplace_back(line); };
    env.log = Log(log_, env.system_now);
    return env;
  }

  // Creates a launcher as a fresh program start would and drops the one before it. With
  // update_from the launcher runs as an update request from that client version. A failing ASSERT
  // here leaves this helper alone, not the calling test.
  void start(std::optional<std::string> update_from = std::nullopt) {
    auto app = LauncherApp::create(environment(), std::move(update_from));
    ASSERT_TRUE(app.has_value());
    app_ = std::move(*app);
  }

  // Runs one screen refresh: begin_frame comes first, so the widgets and repaint requests a test
  // looks up afterwards are those of this frame. Clicks scripted before the call are acted on
  // during it.
  void frame() {
    ui_.begin_frame();
    app_->update(ui_);
  }

  // Frames until the state is no longer `kind`; downloads finish in the background.
  void frames_while(Kind kind) {
    // The limit uses the real clock because steady_ stands still unless a test moves it, and a
    // stuck download would otherwise hang the run. The short pause between frames leaves time to
    // the background downloads.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (app_->state().kind == kind && std::chrono::steady_clock::now() < deadline) {
      frame();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_NE(app_->state().kind, kind) << "stuck";
  }

  // Pretends an earlier run installed `version` of the client and FFmpeg `ffmpeg`.
  void install_earlier(std::string_view version, std::string_view ffmpeg, bool shortcut_done) {
    std::filesystem::create_directories(install_dir_);
    write_file(install_dir_ / "client.exe", "old client");
    write_file(install_dir_ / "client_version.txt", version);
    write_file(install_dir_ / "ffmpeg_version.txt", ffmpeg);
    // The fields are the agreement, the time of its acceptance in seconds and whether the shortcut
    // has been made. With the last one false the next start goes through the shortcut step; with
    // it true, and the launcher copy written below, a current installation goes straight to
    // launching.
    write_file(install_dir_ / "launcher_config.json",
               LauncherConfig{true, 1000, shortcut_done}.to_json());
    if (shortcut_done) {
      // The step that made the entry copied this launcher too.
      write_file(install_dir_ / "wickerloom-launcher.exe", "the launcher itself");
      write_file(install_dir_ / "launcher_version.txt", "1.0.0");
    }
  }

  // The manifest of client 1.4.2 and FFmpeg `ffmpeg_version` with the payloads' digests, each
  // record signed with `secret` (none when empty), the client's as version `client_signed_as`.
  std::string signed_manifest(const std::string& secret, std::string_view client_signed_as,
                              std::string_view ffmpeg_version = "7.1") {
    // Takes the digest of the compressed payload as the server sends it, not of the unpacked file.
    // It is computed when the manifest is built, so a test that replaces a payload has to do so
    // before calling this.
    const auto digest = [](const std::string& payload) {
      return sha256_hex(
                 std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()))
          .value_or("");
    };
    const std::string client_digest = digest(client_payload_);
    const std::string ffmpeg_digest = digest(ffmpeg_payload_);
    // Yields the whole JSON member with its leading comma, or nothing for an unsigned record, so
    // the text around it stays valid in both cases. The signed text covers package, platform key,
    // version and digest. Signing the client as 1.4.1 while the record says 1.4.2 gives a genuine
    // signature that does not fit its record.
    const auto signature = [&](const SignedRelease& release) -> std::string {
      return secret.empty() ? ""
                            : R"(,"signature":")" +
                                  sign_release(secret, signed_text(release)).value_or("") + "\"";
    };
    const std::string base = server_.url("");
    return R"({"client":{"version":"1.4.2","windows-arm64":{"url":")" + base +
           R"(/client.zst","sha256":")" + client_digest + "\"" +
           signature({"client", "windows-arm64", client_signed_as, client_digest, std::nullopt}) +
           R"(}},"ffmpeg-windows-arm64":{"version":")" + std::string(ffmpeg_version) +
           R"(","url":")" + base + R"(/ffmpeg.zip","files":[],"sha256":")" + ffmpeg_digest + "\"" +
           signature(
               {"ffmpeg", "ffmpeg-windows-arm64", ffmpeg_version, ffmpeg_digest, std::nullopt}) +
           R"(},"updated":"today"})";
  }

  int payload_downloads() {
    const std::lock_guard lock(mutex_);
    return payload_downloads_;
  }

  // Checks a complete, single launch: one start of the installed client with the install folder as
  // its working folder, one release before it, a pause of 500 ms and an exit with status 0. The
  // recorders must hold nothing from an earlier launch.
  void expect_launched() {
    ASSERT_EQ(starts_.size(), 1U);
    // Let go once, before the client starts and not after: the client may start a launcher.
    EXPECT_EQ(releases_before_start_, std::vector<std::size_t>{0});
    EXPECT_EQ(starts_[0].first, install_dir_ / "client.exe");
    EXPECT_EQ(starts_[0].second, install_dir_);
    EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{500ms});
    EXPECT_EQ(exits_, std::vector<int>{0});
  }

  // The order of the members matters. The paths below are built from root_, so it comes first, and
  // being destroyed last it outlives whatever still uses files in the folder.
  TempDir root_;
  // In a folder named beyond ASCII, as a user's profile folder may be: every message and log line
  // that names it must carry its real name, whatever the system's code page.
  std::filesystem::path install_dir_ = root_.path() / u8"J\u00FCrgen \u0398" / "WickerLoom";
  std::filesystem::path running_launcher_ = root_ / "wickerloom-launcher";
  TlsServer server_;
  // Guards manifest_ and the counters, which server threads and the test both touch. The other
  // recorders are not covered by it.
  std::mutex mutex_;
  std::string manifest_;
  int manifest_fetches_ = 0;
  int payload_downloads_ = 0;
  std::string client_payload_ = zstd_compressed(kClientBinary);
  std::string ffmpeg_payload_ = zip_of({{"bin/avcodec.dll", "codec"}, {"avutil.dll", "util"}});
  std::string launcher_payload_ = zstd_compressed(kNewerLauncher);
  std::string base_url_;
  std::string release_public_key_;

  // The launcher's monotonic clock, which moves when a test adds to it. Standing still, it makes
  // logged durations exactly 0.000 s and keeps the update countdown from running out on its own.
  // It starts an hour after the epoch instead of at zero.
  std::chrono::steady_clock::time_point steady_ = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> starts_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::size_t> releases_before_start_;  // the starts made before each
  std::vector<int> exits_;
  std::vector<std::filesystem::path> shortcuts_;
  std::vector<std::string> registered_;  // client versions, as each start listed the installation
  std::vector<std::string> opened_;
  std::vector<std::string> reports_;
  std::shared_ptr<MemorySink> log_ = std::make_shared<MemorySink>();
  bool refuse_start_ = false;
  bool refuse_shortcut_ = false;
  // True by default, so that an installation whose config says the shortcut was made is taken as
  // complete. A test sets it to false to play an entry the user has removed.
  bool shortcut_exists_ = true;
  bool refuse_registration_ = false;

  test::RecordingUi ui_;
  // Declared last and so destroyed first, while the recorders, the server and the folder that its
  // callbacks refer to still exist.
  std::unique_ptr<LauncherApp> app_;
};

// Walks through the whole chain of states with an empty install folder: AwaitingEula,
// CheckingForUpdates, Downloading, CreatingShortcuts, Launching. The files are checked between the
// steps, so a step that moves to another frame shows up here first.
TEST_F(LauncherAppTest, FirstStartGoesThroughTheAgreementToARunningClient) {
  start();
  EXPECT_EQ(app_->state().kind, Kind::AwaitingEula);
  frame();
  EXPECT_TRUE(ui_.repaint_requests().empty()) << "the agreement screen waits for input";
  const auto* install = ui_.find(test::Widget::Kind::Button, "Install");
  ASSERT_NE(install, nullptr);
  // The button is drawn but disabled until the box is ticked, so the agreement cannot be skipped
  // by pressing Install.
  EXPECT_FALSE(install->button.enabled);

  ui_.click_check_box("I agree to the WickerLoom End User License Agreement");
  ui_.click_button("Install");
  frame();
  EXPECT_EQ(app_->state().kind, Kind::CheckingForUpdates);
  // The acceptance is on disk before the first network request, with the fixed clock's time. The
  // shortcut flag is still false, as that step comes later.
  EXPECT_EQ(LauncherConfig::load_from(install_dir_ / "launcher_config.json"),
            (LauncherConfig{true, 1765792800, false}));

  frame();  // the check, then the progress screen
  ASSERT_EQ(app_->state().kind, Kind::Downloading);
  EXPECT_NE(ui_.find(test::Widget::Kind::Label, "Installing WickerLoom"), nullptr);
  EXPECT_EQ(ui_.repaint_requests(), std::vector<std::chrono::milliseconds>{50ms});
  frames_while(Kind::Downloading);
  // Downloads handed over and installed within one frame.
  ASSERT_EQ(app_->state().kind, Kind::CreatingShortcuts) << app_->state().message;

  EXPECT_EQ(read_file(install_dir_ / "client.exe"), kClientBinary);
  EXPECT_TRUE(executable_by_all(install_dir_ / "client.exe")) << "the client must be executable";
  EXPECT_EQ(read_file(install_dir_ / "client_version.txt"), "1.4.2");
  // The archive holds this file as bin/avcodec.dll: folders inside the archive are dropped and the
  // libraries land beside the client.
  EXPECT_EQ(read_file(install_dir_ / "avcodec.dll"), "codec");
  EXPECT_EQ(read_file(install_dir_ / "avutil.dll"), "util");
  EXPECT_EQ(read_file(install_dir_ / "ffmpeg_version.txt"), "7.1");

  frame();  // self-installation and shortcut
  EXPECT_EQ(app_->state().kind, Kind::Launching);
  EXPECT_EQ(read_file(install_dir_ / "wickerloom-launcher.exe"), "the launcher itself");
  EXPECT_TRUE(executable_by_all(install_dir_ / "wickerloom-launcher.exe"))
      << "the launcher's copy must be executable";
  EXPECT_EQ(shortcuts_, std::vector{install_dir_ / "wickerloom-launcher.exe"});
  EXPECT_TRUE(LauncherConfig::load_from(install_dir_ / "launcher_config.json").shortcut_created);
  EXPECT_NE(ui_.find(test::Widget::Kind::Label, "Launching WickerLoom..."), nullptr);
  // The launching screen takes a frame of its own before the client is started, so its label is
  // already drawn when the start happens.
  EXPECT_TRUE(starts_.empty());

  frame();
  expect_launched();
  EXPECT_EQ(registered_, std::vector<std::string>{"1.4.2"});
  EXPECT_TRUE(reports_.empty());
}

TEST_F(LauncherAppTest, ASecondStartWithEverythingCurrentLaunchesAtOnce) {
  // The version marker ends in a Windows line break, which must be ignored in the comparison. Were
  // "1.4.2\r\n" taken as different from "1.4.2", the client would be downloaded again.
  install_earlier("1.4.2\r\n", "7.1", true);
  start();
  frame();
  EXPECT_EQ(app_->state().kind, Kind::Launching);
  frame();
  expect_launched();
  EXPECT_EQ(payload_downloads(), 0);
  EXPECT_EQ(read_file(install_dir_ / "client.exe"), "old client");
  EXPECT_EQ(registered_, std::vector<std::string>{"1.4.2"}) << "a lost entry comes back";
}

// A client that asks for an update may run before the new release is published, so the launcher
// waits and checks again every 30 seconds. This way skips the agreement screen, even without a
// stored acceptance, and must not record one.
TEST_F(LauncherAppTest, AnUpdateRequestWaitsForANewerReleaseThenInstallsIt) {
  install_earlier("1.4.2", "7.1", false);
  std::filesystem::remove(install_dir_ / "launcher_config.json");  // never accepted
  start("1.4.2");
  EXPECT_EQ(app_->state().kind, Kind::CheckingForUpdates);
  frame();
  ASSERT_EQ(app_->state().kind, Kind::WaitingForUpdate);
  EXPECT_EQ(app_->state().message,
            "Waiting for update...\n\nYour version: 1.4.2\nLatest available: 1.4.2\n\n"
            "Checking again in 30 seconds...");
  EXPECT_NE(ui_.find(test::Widget::Kind::Label, "Next check in 30 seconds"), nullptr);

  set_manifest("1.5.0", "/client.zst", "7.1");
  // One millisecond short of the interval. The rest is rounded up, so the screen shows 1 second
  // and not 0, and no check has run although 1.5.0 is already published. The next millisecond
  // brings the total to exactly 30 s, which is enough to trigger it.
  steady_ += 29s + 999ms;
  frame();
  EXPECT_EQ(app_->state().kind, Kind::WaitingForUpdate);
  EXPECT_NE(ui_.find(test::Widget::Kind::Label, "Next check in 1 seconds"), nullptr);
  steady_ += 1ms;
  frame();  // the timer expires, the check runs again and finds 1.5.0
  ASSERT_EQ(app_->state().kind, Kind::Downloading);
  EXPECT_NE(ui_.find(test::Widget::Kind::Label, "Updating WickerLoom"), nullptr);
  frames_while(Kind::Downloading);
  EXPECT_EQ(read_file(install_dir_ / "client_version.txt"), "1.5.0");
  EXPECT_EQ(payload_downloads(), 1) << "FFmpeg was current";
  frames_while(Kind::CreatingShortcuts);
  frame();
  expect_launched();
  const LauncherConfig saved = LauncherConfig::load_from(install_dir_ / "launcher_config.json");
  EXPECT_FALSE(saved.eula_accepted) << "an update never accepts the agreement for the user";
  EXPECT_TRUE(saved.shortcut_created);
}

TEST_F(LauncherAppTest, OfflineStartsUseWhatIsInstalledOrExplain) {
  // A port on which nobody listens refuses the connection, which plays a missing network without a
  // timeout. The address is copied into the environment, so it is set before start().
  base_url_ = "https://127.0.0.1:" + std::to_string(test::closed_port());
  install_earlier("1.4.2", "7.1", true);
  start();
  frame();
  EXPECT_EQ(app_->state().kind, Kind::Launching);

  // The version marker stays behind while the program is gone. The launcher must go by the file
  // itself, or it would try to launch a client that is not there.
  std::filesystem::remove(install_dir_ / "client.exe");
  start();
  frame();
  ASSERT_EQ(app_->state().kind, Kind::Error);
  EXPECT_TRUE(app_->state().message.starts_with("Cannot download client: Failed to connect to "))
      << app_->state().message;
  EXPECT_TRUE(app_->state().message.ends_with(")\n\nPlease check your internet connection."));
  EXPECT_NE(ui_.find(test::Widget::Kind::Label, "Installation Error"), nullptr);
  frame();
  EXPECT_TRUE(ui_.repaint_requests().empty()) << "the error screen waits for input";
}

// Retry goes back to the update check rather than to the failed download, so the manifest is
// fetched again and a corrected address takes effect. The first manifest names a path without a
// route, which the server answers with 404.
TEST_F(LauncherAppTest, AFailedDownloadShowsTheErrorAndRetryStartsOver) {
  install_earlier("1.0.0", "7.1", true);
  // A second name for the old client shows whether it was rewritten in place or replaced whole.
  std::filesystem::create_hard_link(install_dir_ / "client.exe", root_ / "old-client");
  set_manifest("1.4.2", "/missing.zst", "7.1");
  start();
  frame();
  EXPECT_NE(ui_.find(test::Widget::Kind::Label, "Updating WickerLoom"), nullptr)
      << "a later start with something installed is an update";
  frames_while(Kind::Downloading);
  ASSERT_EQ(app_->state().kind, Kind::Error);
  EXPECT_EQ(app_->state().message, "HTTP 404 Not Found");

  set_manifest("1.4.2", "/client.zst", "7.1");
  ui_.click_button("Retry");
  frame();
  EXPECT_EQ(app_->state().kind, Kind::CheckingForUpdates);
  frame();
  frames_while(Kind::Downloading);
  ASSERT_EQ(app_->state().kind, Kind::Launching) << app_->state().message;
  EXPECT_EQ(read_file(install_dir_ / "client.exe"), kClientBinary);
  EXPECT_EQ(read_file(root_ / "old-client"), "old client") << "the old client was overwritten";
}

// After a failed update the error screen names the installed version and offers to start it. The
// button leads through the ordinary launching state, so release, pause and exit are the same as in
// a normal run. Compare the next test, where no client is installed and no such button may appear.
TEST_F(LauncherAppTest, AFailedUpdateOffersTheInstalledClientAsItIs) {
  install_earlier("1.0.0", "7.1", true);
  set_manifest("1.4.2", "/missing.zst", "7.1");
  start();
  frame();
  frames_while(Kind::Downloading);
  ASSERT_EQ(app_->state().kind, Kind::Error);
  frame();
  EXPECT_NE(ui_.find(test::Widget::Kind::Label,
                     "WickerLoom 1.0.0 is still installed and can be started as it is."),
            nullptr)
      << ui_.dump();
  ASSERT_NE(ui_.find(test::Widget::Kind::Button, "Start WickerLoom"), nullptr) << ui_.dump();

  ui_.click_button("Start WickerLoom");
  frame();
  EXPECT_EQ(app_->state().kind, Kind::Launching);
  frame();
  expect_launched();
  EXPECT_EQ(read_file(install_dir_ / "client.exe"), "old client") << "the old client, as it was";
}

TEST_F(LauncherAppTest, AFailedFirstInstallHasNothingToOfferButRetry) {
  set_manifest("1.4.2", "/missing.zst", "7.1");
  start();
  ui_.click_check_box("I agree to the WickerLoom End User License Agreement");
  frame();
  ui_.click_button("Install");
  // Three steps lead to the failure: this frame accepts the agreement, the next one checks the
  // manifest and starts the downloads, and the frames after that wait for the 404.
  frame();
  frame();
  frames_while(Kind::Downloading);
  ASSERT_EQ(app_->state().kind, Kind::Error);
  frame();
  EXPECT_NE(ui_.find(test::Widget::Kind::Button, "Retry"), nullptr);
  EXPECT_EQ(ui_.find(test::Widget::Kind::Button, "Start WickerLoom"), nullptr) << ui_.dump();
}

// Client and FFmpeg are both out of date, and the FFmpeg address has no route. Installation starts
// when every required item has arrived, so the good client payload is not installed on its own.
// Retry discards it: the count goes from 1 to 2 because the client is fetched once more.
TEST_F(LauncherAppTest, OneFailedItemKeepsTheOtherPayloadAndShowsItsError) {
  {
    const std::lock_guard lock(mutex_);
    manifest_ = R"({"client":{"version":"1.4.2","windows-arm64":{"url":")" +
                server_.url("/client.zst") +
                R"("}},"ffmpeg-windows-arm64":{"version":"7.1","url":")" +
                server_.url("/gone.zip") + R"(","files":[]},"updated":""})";
  }
  install_earlier("1.0.0", "6.0", true);
  start();
  frame();
  frames_while(Kind::Downloading);
  EXPECT_EQ(app_->state(), (LauncherState{Kind::Error, "HTTP 404 Not Found"}));
  EXPECT_EQ(payload_downloads(), 1) << "the client arrived whole";
  EXPECT_EQ(read_file(install_dir_ / "client.exe"), "old client") << "nothing installed";

  ui_.click_button("Retry");
  frame();
  EXPECT_EQ(app_->state().kind, Kind::CheckingForUpdates);
  frame();
  frames_while(Kind::Downloading);
  EXPECT_EQ(payload_downloads(), 2) << "Retry starts from a fresh download";
  EXPECT_EQ(app_->state(), (LauncherState{Kind::Error, "HTTP 404 Not Found"}));
  EXPECT_EQ(read_file(install_dir_ / "client.exe"), "old client");
}

// Here both downloads succeed and the FFmpeg archive proves unreadable during installation. The
// client is installed first and keeps its new version, while the FFmpeg marker stays at 6.0, so
// the next start sees that the libraries are still due.
TEST_F(LauncherAppTest, ABrokenLibraryArchiveFailsAfterTheClientIsIn) {
  {
    const std::lock_guard lock(mutex_);
    manifest_ = R"({"client":{"version":"1.4.2","windows-arm64":{"url":")" +
                server_.url("/client.zst") +
                R"("}},"ffmpeg-windows-arm64":{"version":"7.1","url":")" +
                server_.url("/corrupt.zip") + R"(","files":[]},"updated":""})";
  }
  install_earlier("1.0.0", "6.0", true);
  start();
  frame();
  frames_while(Kind::Downloading);
  EXPECT_EQ(app_->state(),
            (LauncherState{Kind::Error, "Failed to install FFmpeg: Failed to open zip archive"}));
  EXPECT_EQ(read_file(install_dir_ / "client.exe"), kClientBinary);
  EXPECT_EQ(read_file(install_dir_ / "client_version.txt"), "1.4.2");
  EXPECT_EQ(read_file(install_dir_ / "ffmpeg_version.txt"), "6.0") << "marker only after the files";
}

// A disk that fills during the installation: a small file system of its own as the install
// folder. Making one needs the right to mount, which the test runs in CI have.
class FullDiskTest : public LauncherAppTest {
 protected:
  void SetUp() override {
    LauncherAppTest::SetUp();
    std::filesystem::create_directories(install_dir_);
    // The path is put in single quotes because the folder name contains a space. The mount covers
    // install_dir_, so the test has to write its files after this call. A size of 128k is 131072
    // bytes.
    if (std::system(
            ("mount -t tmpfs -o size=128k tmpfs '" + install_dir_.string() + "' 2>/dev/null")
                .c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a small file system here";
    }
    // Set after a successful mount alone. TearDown runs for a skipped test too and must not
    // unmount what was never mounted. The unmount comes before root_ is destroyed, since a mount
    // point cannot be removed.
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(std::system(("umount '" + install_dir_.string() + "'").c_str()), 0);
    }
  }
  bool mounted_ = false;
};

// The client is current, so FFmpeg alone is replaced. The small library comes first in the archive
// and fits; the second does not. Finding both old files afterwards shows that nothing is replaced
// before the whole set has been unpacked.
TEST_F(FullDiskTest, KeepsTheOldLibrariesAndNamesTheSystemsReason) {
  install_earlier("1.4.2", "6.0", true);
  write_file(install_dir_ / "avcodec.dll", "old codec");
  write_file(install_dir_ / "avutil.dll", "old util");
  // Random bytes do not compress: the new set cannot fit beside the old one.
  std::string big;
  // A fixed seed makes the bytes the same in every run. The unsigned product wraps around at 32
  // bits, which is well defined, and the top 8 bits are taken because the low bits of such a
  // generator repeat after a short cycle. The 200000 bytes exceed the 131072 of the file system
  // even without the old files.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1664525U + 1013904223U;
    big.push_back(static_cast<char>(seed >> 24));
  }
  {
    const auto archive = test::make_zip({{"avcodec.dll", "new codec"}, {"avutil.dll", big}});
    const std::lock_guard lock(mutex_);
    ffmpeg_payload_.assign(archive.begin(), archive.end());
  }
  start();
  frame();
  frames_while(Kind::Downloading);
  ASSERT_EQ(app_->state().kind, Kind::Error);
  EXPECT_TRUE(app_->state().message.starts_with("Failed to install FFmpeg: Failed to extract "))
      << app_->state().message;
  EXPECT_TRUE(app_->state().message.ends_with(": No space left on device (os error 28)"))
      << app_->state().message;
  EXPECT_EQ(read_file(install_dir_ / "avcodec.dll"), "old codec");
  EXPECT_EQ(read_file(install_dir_ / "avutil.dll"), "old util");
  EXPECT_EQ(read_file(install_dir_ / "ffmpeg_version.txt"), "6.0");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(install_dir_)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator promises no order, so the names are sorted before the comparison. The
  // exact list catches temporary files as well as missing ones.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"avcodec.dll", "avutil.dll", "client.exe",
                                             "client_version.txt", "ffmpeg_version.txt",
                                             "launcher_config.json", "launcher_version.txt",
                                             "wickerloom-launcher.exe"}))
      << "nothing of the failed installation stays behind";
}

// With its folder dropped, bin/Client.exe would land beside the client under a name that differs
// in case alone. On a file system that ignores case that is the client itself, so the name is
// refused on every system. The valid avcodec.dll before it is not installed either.
TEST_F(LauncherAppTest, ALibraryArchiveCannotReplaceTheClient) {
  install_earlier("1.4.2", "6.0", true);
  write_file(install_dir_ / "avcodec.dll", "old codec");
  {
    const auto archive =
        test::make_zip({{"avcodec.dll", "new codec"}, {"bin/Client.exe", "not a client"}});
    const std::lock_guard lock(mutex_);
    ffmpeg_payload_.assign(archive.begin(), archive.end());
  }
  start();
  frame();
  frames_while(Kind::Downloading);
  EXPECT_EQ(app_->state(),
            (LauncherState{Kind::Error, "Failed to install FFmpeg: Failed to create Client.exe"}));
  EXPECT_EQ(read_file(install_dir_ / "client.exe"), "old client");
  EXPECT_EQ(read_file(install_dir_ / "avcodec.dll"), "old codec") << "the set is all or nothing";
  EXPECT_EQ(read_file(install_dir_ / "ffmpeg_version.txt"), "6.0");
}

// The body arrives with status 200 and fails when it is decompressed. The client comes before the
// libraries in the installation, so its failure stops the run with neither marker changed, and the
// next start downloads both again.
TEST_F(LauncherAppTest, ACorruptPayloadFailsAndKeepsTheOldClient) {
  install_earlier("1.0.0", "6.0", true);
  set_manifest("1.4.2", "/corrupt.zst", "7.1");
  start();
  frame();
  frames_while(Kind::Downloading);
  ASSERT_EQ(app_->state().kind, Kind::Error);
  EXPECT_EQ(app_->state().message, "Failed to install client: Failed to decompress zstd data");
  EXPECT_EQ(read_file(install_dir_ / "client.exe"), "old client");
  EXPECT_EQ(read_file(install_dir_ / "client_version.txt"), "1.0.0");
  EXPECT_FALSE(std::filesystem::exists(install_dir_ / "avcodec.dll"))
      << "the libraries wait for the next try";
  EXPECT_EQ(read_file(install_dir_ / "ffmpeg_version.txt"), "6.0");
}

// A launcher built with the publisher's key downloads nothing from a record that key has not
// signed, and installs a release it has.
TEST_F(LauncherAppTest, WithAPublisherKeyOnlySignedReleasesAreDownloaded) {
  // Fresh key pairs for each run, so no secret key is stored with the tests. The stranger's
  // signatures are well formed and fail because that key is not among the trusted ones.
  const Result<ReleaseKeyPair> publisher = generate_release_key();
  const Result<ReleaseKeyPair> stranger = generate_release_key();
  ASSERT_TRUE(publisher.has_value() && stranger.has_value());
  release_public_key_ = publisher->public_key;
  // Each with a valid statement, so only the records' own signatures are in question.
  const auto stated = [&](const std::string& manifest) {
    return with_statement(manifest, publisher->secret_key, 1, "2030-01-01T00:00:00Z");
  };
  struct Case {
    std::string name;
    std::string manifest;
    std::string error;  // empty: installed
  };
  // The manifests are built before the loop from the current payloads. In the third case the
  // publisher really did sign the digest, but as version 1.4.1, so offering that build as 1.4.2
  // has to fail just like a foreign signature.
  const Case kCases[] = {
      {"unsigned", stated(signed_manifest("", "1.4.2")),
       "Release signature check failed: the windows-arm64 client has no signature"},
      {"signed with another key", stated(signed_manifest(stranger->secret_key, "1.4.2")),
       "Release signature check failed: the windows-arm64 client: the signature does not match"},
      {"signed for another version", stated(signed_manifest(publisher->secret_key, "1.4.1")),
       "Release signature check failed: the windows-arm64 client: the signature does not match"},
      {"signed", stated(signed_manifest(publisher->secret_key, "1.4.2")), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    install_earlier("1.0.0", "6.0", true);
    {
      const std::lock_guard lock(mutex_);
      manifest_ = c.manifest;
      payload_downloads_ = 0;
    }
    start();
    frame();
    // A refused record sets the error state in the frame of the check, so this returns at once in
    // those cases. In the last case it runs frames until both payloads are installed.
    frames_while(Kind::Downloading);
    if (!c.error.empty()) {
      // A bad record ends on the error screen although a client is installed. A bad release
      // statement is treated differently: the statement test further below expects the installed
      // client to be started.
      ASSERT_EQ(app_->state().kind, Kind::Error);
      EXPECT_EQ(app_->state().message, c.error);
      EXPECT_EQ(payload_downloads(), 0) << "nothing is downloaded from an unchecked record";
      EXPECT_EQ(read_file(install_dir_ / "client_version.txt"), "1.0.0");
      continue;
    }
    EXPECT_EQ(payload_downloads(), 2);
    EXPECT_EQ(read_file(install_dir_ / "client_version.txt"), "1.4.2") << app_->state().message;
    EXPECT_EQ(read_file(install_dir_ / "ffmpeg_version.txt"), "7.1");
  }
}

// The two late steps differ in weight. A client that cannot be started ends on the error screen
// without an exit, while a shortcut that cannot be written is reported and the launch goes on. Its
// flag stays false in the config, so the next start tries again.
TEST_F(LauncherAppTest, ReportsWhatGoesWrongAtTheEnd) {
  struct Case {
    std::string name;
    bool refuse_start;
    bool refuse_shortcut;
    std::string message;
    std::vector<std::string> reports;
    bool launched;
    bool shortcut_remembered;
  };
  const std::vector<Case> cases{
      {"client cannot be started",
       true,
       false,
       "Failed to launch client: Permission denied (os error 13)",
       {},
       false,
       true},
      {"shortcut cannot be written",
       false,
       true,
       "",
       {"Failed to create shortcut: Access is denied. (os error 5)\n"},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    starts_.clear();
    releases_before_start_.clear();
    sleeps_.clear();
    exits_.clear();
    reports_.clear();
    refuse_start_ = c.refuse_start;
    refuse_shortcut_ = c.refuse_shortcut;
    install_earlier("1.4.2", "7.1", false);
    start();
    frame();  // nothing to download
    frame();  // shortcut step
    frame();  // launch
    EXPECT_EQ(reports_, c.reports);
    EXPECT_EQ(LauncherConfig::load_from(install_dir_ / "launcher_config.json").shortcut_created,
              c.shortcut_remembered)
        << "a step that failed must be tried again at the next start";
    if (c.launched) {
      expect_launched();
    } else {
      EXPECT_EQ(app_->state(), (LauncherState{Kind::Error, c.message}));
      EXPECT_TRUE(exits_.empty());
    }
  }
}

// Each fragment appears in a line of its own, in this order; returns the first missing one.
std::string first_missing(const std::vector<std::string>& lines,
                          const std::vector<std::string>& fragments) {
  // Searches onward from the last hit and steps past it, so one line cannot serve two fragments.
  // With the lines "a b" and "c" and the fragments "a" and "b", "a" takes the first line, "b" is
  // sought from the second one on and is returned as missing. An empty result means that all were
  // found.
  auto line = lines.begin();
  for (const std::string& fragment : fragments) {
    line = std::find_if(line, lines.end(),
                        [&](const std::string& l) { return l.find(fragment) != l.npos; });
    if (line == lines.end()) {
      return fragment;
    }
    ++line;
  }
  return {};
}

// Joins the lines for a failure message, since a missing fragment can be understood only with the
// whole log beside it.
std::string listing(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

// Pins wording and order of the log for a first start. The durations read 0.000 s because the
// test's clock does not move, and the sizes are those of the compressed payloads. Without a
// version marker the installed client is logged as 0.0.0.
TEST_F(LauncherAppTest, TheLogRecordsEachStepOfARun) {
  start();
  frame();
  ui_.click_check_box("I agree to the WickerLoom End User License Agreement");
  ui_.click_button("Install");
  frame();
  frame();
  frames_while(Kind::Downloading);
  frames_while(Kind::CreatingShortcuts);
  frame();
  expect_launched();
  const std::string client = server_.url("/client.zst");
  const std::string ffmpeg = server_.url("/ffmpeg.zip");
  const std::string client_size = std::to_string(client_payload_.size());
  EXPECT_EQ(
      first_missing(
          log_->lines,
          {
              "2025-12-15T10:00:00.000Z INFO  install folder " + path_text_utf8(install_dir_) +
                  "; agreement accepted before: no; shortcut made before: no",
              "INFO  showing the agreement",
              "INFO  agreement accepted",
              "INFO  manifest: GET " + server_.url("/latest.json?..."),
              "INFO  manifest: OK in 0.000 s; client 1.4.2, FFmpeg 7.1; installed client 0.0.0",
              "INFO  download: WickerLoom Client from " + client,
              "INFO  download: FFmpeg Libraries from " + ffmpeg,
              "INFO  download: WickerLoom Client (" + client + ") OK, " + client_size +
                  " bytes after 0.000 s",
              "INFO  download: all finished after",
              "INFO  install: client 1.4.2 from " + client_size + " bytes",
              "INFO  install: client OK",
              "INFO  install: FFmpeg 7.1 from",
              "INFO  install: FFmpeg OK",
              "INFO  install: launcher 1.0.0 copied to",
              "INFO  install: Start-menu entry made",
              "INFO  launch: " + path_text_utf8(install_dir_ / "client.exe"),
              "INFO  launch: client started",
          }),
      "")
      << listing(log_->lines);
  // Searched from the top on its own, so that the place of the size line among the download lines
  // is left open.
  EXPECT_EQ(first_missing(log_->lines, {"is " + client_size + " bytes"}), "")
      << "each size, as the server announced it";
}

// What the error screen shows, and behind it every cause; the standard error lines stay.
TEST_F(LauncherAppTest, TheLogHoldsEveryFailureWithItsCauses) {
  install_earlier("1.0.0", "7.1", false);
  // One run with two failures of different weight: the download error leads to the error screen
  // and a retry, the refused shortcut does not stop the launch. Both must be in the log at the
  // ERROR level, and the shortcut's alone also goes to the report callback.
  set_manifest("1.4.2", "/missing.zst", "7.1");
  refuse_shortcut_ = true;
  start();
  frame();
  frames_while(Kind::Downloading);
  ASSERT_EQ(app_->state().kind, Kind::Error);
  set_manifest("1.4.2", "/client.zst", "7.1");
  ui_.click_button("Retry");
  frame();
  frame();
  frames_while(Kind::Downloading);
  frames_while(Kind::CreatingShortcuts);
  frame();
  EXPECT_EQ(reports_, std::vector<std::string>{
                          "Failed to create shortcut: Access is denied. (os error 5)\n"});
  const std::string missing = server_.url("/missing.zst");
  EXPECT_EQ(first_missing(log_->lines,
                          {
                              "ERROR download: WickerLoom Client (" + missing +
                                  ") failed after 0.000 s: HTTP 404 Not Found",
                              "ERROR error screen: HTTP 404 Not Found",
                              "INFO  retry",
                              "INFO  manifest: GET",
                              "INFO  install: client OK",
                              "ERROR Failed to create shortcut: Access is denied. (os error 5)",
                              "INFO  launch: client started",
                          }),
            "")
      << listing(log_->lines);

  // A failure that wraps another keeps both in the log, though the screen shows one.
  log_->lines.clear();
  base_url_ = "https://127.0.0.1:" + std::to_string(test::closed_port());
  // With the client gone the failed manifest request cannot be passed over. The log then has the
  // bare connection error from the manifest step and, after it, the same cause wrapped in "Cannot
  // download client" from the error screen.
  std::filesystem::remove(install_dir_ / "client.exe");
  start();
  frame();
  ASSERT_EQ(app_->state().kind, Kind::Error);
  EXPECT_EQ(first_missing(log_->lines,
                          {"ERROR manifest: failed after 0.000 s: Failed to connect to 127.0.0.1",
                           "ERROR error screen: Cannot download client: Failed to connect to "
                           "127.0.0.1"}),
            "")
      << listing(log_->lines);
}

// The taskbar button fills with the overall download, turns to the error state with the error
// screen, and shows nothing on the other screens.
TEST_F(LauncherAppTest, TheTaskbarFollowsTheDownloadAndTheErrorScreen) {
  using platform::TaskbarProgress;
  // A larger unpacked library of 300000 equal bytes, which deflate shrinks to a small part of
  // that. It is set before start(), while no download can be reading it.
  ffmpeg_payload_ = zip_of({{"avcodec.dll", std::string(300000, 'x')}});
  set_manifest("1.4.2", "/client.zst", "7.1");
  start();
  EXPECT_EQ(app_->taskbar_progress(), TaskbarProgress{});
  ui_.click_check_box("I agree to the WickerLoom End User License Agreement");
  ui_.click_button("Install");
  frame();
  frame();
  ASSERT_EQ(app_->state().kind, Kind::Downloading);
  double last = 0;
  while (app_->state().kind == Kind::Downloading) {
    // The same fraction as the screen's overall bar, drawn in the same frame.
    const TaskbarProgress shown = app_->taskbar_progress();
    ASSERT_EQ(shown.kind, TaskbarProgress::Normal);
    const auto bars = ui_.all(test::Widget::Kind::ProgressBar);
    ASSERT_FALSE(bars.empty());
    EXPECT_FLOAT_EQ(static_cast<float>(shown.fraction), bars.front()->value);
    EXPECT_GE(shown.fraction, last) << "the bar never goes back";
    last = shown.fraction;
    frame();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(app_->taskbar_progress(), TaskbarProgress{}) << app_->state().message;

  // Without a server and without a client the second start must end in an error, which the taskbar
  // shows as its own kind. Retry leaves the error screen, and the button is cleared in that same
  // frame.
  base_url_ = "https://127.0.0.1:" + std::to_string(test::closed_port());
  std::filesystem::remove(install_dir_ / "client.exe");
  start();
  frame();
  ASSERT_EQ(app_->state().kind, Kind::Error);
  EXPECT_EQ(app_->taskbar_progress().kind, TaskbarProgress::Error);
  ui_.click_button("Retry");
  frame();
  EXPECT_EQ(app_->taskbar_progress(), TaskbarProgress{});
}

// The real log file in the way of nothing: a file where its folder should be changes no step.
TEST_F(LauncherAppTest, ALogThatCannotBeWrittenStopsNothing) {
  install_earlier("1.0.0", "7.1", true);
  write_file(install_dir_ / "logs", "a file where the folder should be");
  // Does by hand what start() does, in order to put the real log file in place of the memory sink.
  // The folder it is given is an ordinary file, so no log can be created below it, and the launch
  // must go through all the same.
  LauncherEnvironment env = environment();
  env.log = Log(open_log_file(install_dir_ / "logs"), env.system_now);
  auto created = LauncherApp::create(std::move(env), std::nullopt);
  ASSERT_TRUE(created.has_value());
  app_ = std::move(*created);
  frame();
  frames_while(Kind::Downloading);
  ASSERT_EQ(app_->state().kind, Kind::Launching) << app_->state().message;
  frame();
  expect_launched();
  EXPECT_EQ(read_file(install_dir_ / "logs"), "a file where the folder should be");
}

TEST_F(LauncherAppTest, AMissingClientIsNamedWhenThereIsNothingToDownload) {
  // The release names no package for this platform, and nothing is installed.
  {
    const std::lock_guard lock(mutex_);
    // A client record with a version but no build for windows-arm64, and no FFmpeg record at all.
    // The check therefore finds nothing to download, the first frame passes on to launching, and
    // the second finds no client.exe to start.
    manifest_ = R"({"client":{"version":"1.0.0"},"updated":""})";
  }
  std::filesystem::create_directories(install_dir_);
  write_file(install_dir_ / "launcher_config.json", LauncherConfig{true, 1, true}.to_json());
  write_file(install_dir_ / "wickerloom-launcher.exe", "the launcher itself");
  write_file(install_dir_ / "launcher_version.txt", "1.0.0");
  start();
  frame();
  frame();
  EXPECT_EQ(app_->state(),
            (LauncherState{Kind::Error,
                           "Client not found at: " + path_text_utf8(install_dir_ / "client.exe")}));
}

// The acceptance is kept in memory as well as on disk. Saving fails without a config path and the
// error is shown, but Retry goes on to the update check instead of asking again. The next program
// start will ask, as nothing was stored.
TEST_F(LauncherAppTest, AFailedSaveOfTheAcceptanceIsShown) {
  auto env = environment();
  env.config_file.reset();  // the system has no place for settings
  auto app = LauncherApp::create(std::move(env), std::nullopt);
  ASSERT_TRUE(app.has_value());
  app_ = std::move(*app);
  ui_.click_check_box("I agree to the WickerLoom End User License Agreement");
  ui_.click_button("Install");
  frame();
  EXPECT_EQ(app_->state(),
            (LauncherState{Kind::Error, "Failed to save config: Failed to get config directory"}));
  ui_.click_button("Retry");
  frame();
  EXPECT_EQ(app_->state().kind, Kind::CheckingForUpdates)
      << "accepted for this run all the same: no second agreement";
}

// Opening the text goes through the callback and leaves the state alone: reading the agreement
// must not count as accepting it.
TEST_F(LauncherAppTest, TheAgreementLinkOpensTheAddress) {
  start();
  ui_.click_link("https://wickerloom.test/eula");
  frame();
  EXPECT_EQ(opened_, std::vector<std::string>{"https://wickerloom.test/eula"});
  EXPECT_EQ(app_->state().kind, Kind::AwaitingEula);
}

// The entry in the list of installed programs is written at each launch, so a refusal there must
// not block the client. It shows up as an ERROR line in the log and nowhere on the screen.
TEST_F(LauncherAppTest, AnInstalledProgramsEntryThatCannotBeWrittenKeepsNoClientFromStarting) {
  install_earlier("1.4.2", "7.1", true);
  refuse_registration_ = true;
  start();
  frame();
  frame();
  expect_launched();
  EXPECT_EQ(
      first_missing(log_->lines,
                    {"ERROR install: the entry in the installed programs: Access is denied."}),
      "")
      << listing(log_->lines);
}

// With a key, the release statement keeps out what signed records alone let through: a manifest
// served after it was replaced, one older than a release taken before, records of two releases
// put together. A refusal starts the installed client, as when the server cannot be reached.
TEST_F(LauncherAppTest, WithAPublisherKeyTheReleaseStatementRefusesReplaysAndMixes) {
  // The publisher key is trusted in every case, the next key in the rotation case alone, and the
  // stranger's in none.
  const Result<ReleaseKeyPair> publisher = generate_release_key();
  const Result<ReleaseKeyPair> next = generate_release_key();
  const Result<ReleaseKeyPair> stranger = generate_release_key();
  ASSERT_TRUE(publisher.has_value() && next.has_value() && stranger.has_value());
  // Records signed with `secret`; the FFmpeg record as release `ffmpeg_version` signed it.
  const auto records = [&](const std::string& secret, std::string_view ffmpeg_version) {
    return signed_manifest(secret, "1.4.2", ffmpeg_version);
  };
  const std::string fresh = "2030-01-01T00:00:00Z";
  const std::string release = records(publisher->secret_key, "7.1");
  // This release's statement, with the FFmpeg record of release 7.0 put in its place.
  std::string mixed = with_statement(release, publisher->secret_key, 7, fresh);
  const std::string older_record = records(publisher->secret_key, "7.0");
  // Takes the older manifest without its last brace and appends the tail of the new one from the
  // release member on, closing braces included. Both records carry valid signatures of their own;
  // it is the statement that covers them together and no longer fits, as it was signed over FFmpeg
  // 7.1 and now stands beside 7.0.
  mixed =
      older_record.substr(0, older_record.rfind('}')) + mixed.substr(mixed.find(R"(,"release")"));
  struct Case {
    std::string name;
    std::string trusted;
    std::optional<std::string> serial_before;  // the state file's text; nothing: no file
    std::string manifest;
    std::string refusal;  // empty: installed
    std::string serial_after;
  };
  const std::string trusted = publisher->public_key;
  // The stored serial is a lower bound. With 42 stored, release 41 is refused and 42 stays; with 6
  // stored, release 6 is taken again. A missing or unreadable state file sets no bound, so release
  // 3 is accepted and written. Several trusted keys are separated by commas, and a signature by
  // either one is enough.
  const Case kCases[] = {
      {"a replayed older release", trusted, "42",
       with_statement(release, publisher->secret_key, 41, fresh),
       "release 41 is older than release 42 installed before", "42"},
      {"an expired release", trusted, "5",
       with_statement(release, publisher->secret_key, 6, "2025-12-01T00:00:00Z"),
       "the release expired on 2025-12-01T00:00:00Z", "5"},
      {"an FFmpeg record of another release", trusted, "5", mixed,
       "the release statement is not signed by a trusted key over these records: the signature "
       "does not match",
       "5"},
      {"a statement by an untrusted key", trusted, "5",
       with_statement(release, stranger->secret_key, 6, fresh),
       "the release statement is not signed by a trusted key over these records: the signature "
       "does not match",
       "5"},
      {"no statement", trusted, "5", release, "the release has no signed statement", "5"},
      {"the same release again", trusted, "6",
       with_statement(release, publisher->secret_key, 6, fresh), "", "6"},
      {"a rotated key", publisher->public_key + "," + next->public_key, "6",
       with_statement(records(next->secret_key, "7.1"), next->secret_key, 7, fresh), "", "7"},
      {"a state file that was deleted", trusted, std::nullopt,
       with_statement(release, publisher->secret_key, 3, fresh), "", "3"},
      {"a state file that cannot be read", trusted, "not a number",
       with_statement(release, publisher->secret_key, 3, fresh), "", "3"},
  };
  // Each case runs with and without a client, because a refusal has two outcomes: the installed
  // client is started as after a failed connection, or, with nothing to start, the error screen
  // gives the reason. An accepted release behaves the same in both runs.
  for (const bool client_installed : {true, false}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name + (client_installed ? ", a client installed" : ", no client"));
      install_earlier("1.0.0", "6.0", true);
      if (!client_installed) {
        std::filesystem::remove(install_dir_ / "client.exe");
      }
      // The cases share one folder, so the serial left by the case before is removed. Otherwise
      // the deleted-file case would still find the 7 of the rotation case and refuse release 3.
      std::filesystem::remove(install_dir_ / "release_serial.txt");
      if (c.serial_before) {
        write_file(install_dir_ / "release_serial.txt", *c.serial_before);
      }
      release_public_key_ = c.trusted;
      {
        const std::lock_guard lock(mutex_);
        manifest_ = c.manifest;
        payload_downloads_ = 0;
      }
      starts_.clear();
      releases_before_start_.clear();
      sleeps_.clear();
      exits_.clear();
      start();
      frame();
      frames_while(Kind::Downloading);
      if (c.refusal.empty()) {
        EXPECT_EQ(read_file(install_dir_ / "client_version.txt"), "1.4.2") << app_->state().message;
      } else {
        EXPECT_EQ(payload_downloads(), 0) << "nothing is downloaded from a refused release";
        EXPECT_EQ(first_missing(log_->lines, {"ERROR release signature check: " + c.refusal}), "")
            << listing(log_->lines);
        if (client_installed) {
          ASSERT_EQ(app_->state().kind, Kind::Launching) << app_->state().message;
          frame();
          expect_launched();
        } else {
          ASSERT_EQ(app_->state().kind, Kind::Error);
          EXPECT_EQ(app_->state().message, "Release signature check failed: " + c.refusal);
        }
      }
      std::string serial = read_file(install_dir_ / "release_serial.txt");
      // Drops line breaks at the end: for "7\n" the last other character is at 0, so erasing
      // starts at 1 and leaves "7". For an empty text the search returns npos, and npos + 1 wraps
      // to 0, which erases nothing and is valid.
      serial.erase(serial.find_last_not_of('\n') + 1);
      EXPECT_EQ(serial, c.serial_after);
      // The log goes on across starts. Without this a refusal logged by one case could satisfy the
      // search of a later one with the same text.
      log_->lines.clear();
    }
  }
}

}  // namespace
}  // namespace wickerloom

namespace wickerloom {
namespace {

// The SHA-256 of the bytes in hexadecimal, or an empty text if it cannot be computed. Callers pass
// the compressed payload, since that is what the manifest's digest describes.
std::string digest_of(std::string_view bytes) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
      .value_or("");
}

// The release brings launcher 1.1.0 while the running one is 1.0.0. The build is downloaded
// together with the client and unpacked over the installed copy, with its version marker. The
// shortcut step is then skipped: copying the running launcher there would put the older one back.
TEST_F(LauncherAppTest, AnUpdateCarryingANewerLauncherPutsItInPlaceAfterTheClient) {
  install_earlier("1.0.0", "7.1", true);
  {
    const std::lock_guard lock(mutex_);
    manifest_ = with_launcher(manifest("1.4.2", "/client.zst", "7.1", server_.url("")), "1.1.0",
                              server_.url(""), "/launcher.zst", digest_of(launcher_payload_));
  }
  start();
  frame();
  ASSERT_EQ(app_->state().kind, Kind::Downloading);
  EXPECT_NE(ui_.find(test::Widget::Kind::Label, "WickerLoom Launcher"), nullptr)
      << "the launcher build is shown among the downloads";
  frames_while(Kind::Downloading);
  // Installed, and the launcher copy is already newer than this launcher: nothing to copy.
  ASSERT_EQ(app_->state().kind, Kind::Launching) << app_->state().message;
  EXPECT_EQ(read_file(install_dir_ / "client.exe"), kClientBinary);
  EXPECT_EQ(read_file(install_dir_ / "wickerloom-launcher.exe"), kNewerLauncher);
  EXPECT_TRUE(executable_by_all(install_dir_ / "wickerloom-launcher.exe"));
  EXPECT_EQ(read_file(install_dir_ / "launcher_version.txt"), "1.1.0");
  frame();
  expect_launched();
  EXPECT_TRUE(shortcuts_.empty());
  EXPECT_TRUE(std::ranges::any_of(log_->lines, [](const std::string& line) {
    return line.find("install: launcher 1.1.0 from") != std::string::npos;
  }));

  // The next start (still this launcher, say from a download folder) takes nothing again.
  starts_.clear();
  sleeps_.clear();
  exits_.clear();
  releases_before_start_.clear();
  // The counter is not reset between the two starts, so the later comparison is with this value.
  // The running launcher still calls itself 1.0.0; it is the marker with 1.1.0 that shows the
  // build is already there.
  const int downloads = payload_downloads();
  start();
  frame();
  EXPECT_EQ(app_->state().kind, Kind::Launching);
  frame();
  expect_launched();
  EXPECT_EQ(payload_downloads(), downloads);
  EXPECT_EQ(read_file(install_dir_ / "wickerloom-launcher.exe"), kNewerLauncher)
      << "an older launcher never puts itself over a newer copy";
}

// The digest has the right form, 64 hexadecimal digits, but does not belong to the payload, so the
// download fails its checksum. Unlike a failed FFmpeg download, which stops the installation, a
// failed launcher build is logged and left out. The old copy and its marker stay as they were.
TEST_F(LauncherAppTest, ALauncherBuildThatIsNotTheOneNamedIsLeftAndTheClientStillInstalled) {
  install_earlier("1.0.0", "7.1", true);
  {
    const std::lock_guard lock(mutex_);
    manifest_ = with_launcher(manifest("1.4.2", "/client.zst", "7.1", server_.url("")), "1.1.0",
                              server_.url(""), "/launcher.zst", std::string(64, 'a'));
  }
  start();
  frame();
  frames_while(Kind::Downloading);
  ASSERT_EQ(app_->state().kind, Kind::Launching) << app_->state().message;
  EXPECT_EQ(read_file(install_dir_ / "client.exe"), kClientBinary);
  EXPECT_EQ(read_file(install_dir_ / "wickerloom-launcher.exe"), "the launcher itself");
  EXPECT_EQ(read_file(install_dir_ / "launcher_version.txt"), "1.0.0");
  frame();
  expect_launched();
  EXPECT_TRUE(std::ranges::any_of(log_->lines, [](const std::string& line) {
    return line.find(
               "the newer launcher cannot be used (its download failed: Checksum "
               "mismatch") != std::string::npos &&
           line.find("keeping this one") != std::string::npos;
  }));
}

TEST_F(LauncherAppTest, TheInstalledCopyFollowsThisLauncherAndALostEntryIsMadeAgain) {
  struct Case {
    std::string name;
    std::optional<std::string> copy;    // the installed copy's contents; none: missing
    std::optional<std::string> marker;  // its version marker; none: missing
    bool entry_there;
    bool copied;
    bool entry_made;
  };
  // The copy is renewed when it is missing or when its marker is older than this launcher's 1.0.0,
  // and a missing marker counts as older. In the "no copy" case the marker already says 1.0.0, so
  // the file's absence decides. A marker of 1.2.0 keeps the copy. The shortcut is made again
  // independently of this.
  const Case kCases[] = {
      {"all current", "the launcher itself", "1.0.0", true, false, false},
      {"an older copy", "an older launcher", "0.9.0", true, true, false},
      {"a copy made before the marker", "an older launcher", std::nullopt, true, true, false},
      {"no copy", std::nullopt, "1.0.0", true, true, false},
      {"a newer copy stays", "a newer launcher", "1.2.0", true, false, false},
      {"the entry was removed", "the launcher itself", "1.0.0", false, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts every case from an empty folder, since the copy and marker written by one case would
    // decide the next. The launcher files that install_earlier adds are then removed, so that each
    // case sets exactly its own.
    std::filesystem::remove_all(install_dir_);
    install_earlier("1.4.2", "7.1", true);
    std::filesystem::remove(install_dir_ / "wickerloom-launcher.exe");
    std::filesystem::remove(install_dir_ / "launcher_version.txt");
    if (c.copy) {
      write_file(install_dir_ / "wickerloom-launcher.exe", *c.copy);
    }
    if (c.marker) {
      write_file(install_dir_ / "launcher_version.txt", *c.marker);
    }
    shortcut_exists_ = c.entry_there;
    shortcuts_.clear();
    starts_.clear();
    sleeps_.clear();
    exits_.clear();
    releases_before_start_.clear();
    start();
    frame();
    // The shortcut step is entered when at least one of its two tasks is due and passed over
    // otherwise. In the second case frames_while finds the state already left and returns without
    // running a frame.
    EXPECT_EQ(app_->state().kind,
              c.copied || c.entry_made ? Kind::CreatingShortcuts : Kind::Launching);
    frames_while(Kind::CreatingShortcuts);
    frame();
    expect_launched();
    const std::string expected_copy =
        c.copied ? std::string("the launcher itself") : c.copy.value_or("");
    EXPECT_EQ(read_file(install_dir_ / "wickerloom-launcher.exe"), expected_copy);
    if (c.copied) {
      EXPECT_EQ(read_file(install_dir_ / "launcher_version.txt"), "1.0.0");
    }
    // Renewing the copy does not make the entry again: the shortcut callback is called just when
    // the entry was missing.
    EXPECT_EQ(shortcuts_.size(), c.entry_made ? 1U : 0U);
  }
}

}  // namespace
}  // namespace wickerloom
