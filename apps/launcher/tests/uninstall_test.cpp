// Removing WickerLoom: the install folder, the Start-menu entry and the installed-programs entry,
// blocked by a client or another launcher running from the folder, partly failed, and carried out
// from the install folder's own copy of the launcher. Real files in a temporary folder and a real
// running program.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.hpp"
#include "app/uninstall_app.hpp"
#include "platform/installed_programs.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/recording_ui.hpp"
#include "support/temp_dir.hpp"
#include "uninstall/removal.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::TempDir;
using test::write_file;

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install_dir_ / "logs");
    for (const char* name : {"client.exe", "client_version.txt", "avcodec-61.dll",
                             "wickerloom-launcher.exe", "launcher_config.json"}) {
      write_file(install_dir_ / name, name);
    }
    write_file(install_dir_ / "logs" / "launcher.log", "a run");
    fs::create_directories(menu_.parent_path());
    write_file(menu_, "[Desktop Entry]");
    write_file(root_ / "beside.txt", "not ours");
  }

  RemovalPlan plan(fs::path running) const {
    RemovalPlan plan;
    plan.install_dir = install_dir_;
    plan.start_menu_entry = menu_;
    plan.running_executable = std::move(running);
    // The tests run at once, and beside an end-to-end test whose launcher keeps the real entry.
    plan.uninstall_entry_key = root_.path().filename().string();
    return plan;
  }

  // Starts a program from the install folder under `name`; it runs until `stop_program`.
  void start_program(const std::string& name = "client.exe") {
    running_ = install_dir_ / name;
    fs::copy_file(WICKERLOOM_WAITING_PROGRAM, running_, fs::copy_options::overwrite_existing);
    write_file(install_dir_ / "hold", "");
    ASSERT_TRUE(platform::start_process(running_, install_dir_).has_value());
    ASSERT_TRUE(eventually([&] { return fs::exists(install_dir_ / "started"); }));
    ASSERT_TRUE(eventually([&] { return platform::program_is_running(running_); }));
  }
  void stop_program() {
    fs::remove(install_dir_ / "hold");
    ASSERT_TRUE(eventually([&] { return !platform::program_is_running(running_); }));
    fs::remove(install_dir_ / "started");
  }

  TempDir root_;
  fs::path install_dir_ = root_ / "WickerLoom";
  fs::path menu_ = root_ / "applications" / "WickerLoom.desktop";
  fs::path elsewhere_ = root_ / "Downloads" / "wickerloom-launcher.exe";
  fs::path running_;
};

TEST_F(UninstallTest, RemovesTheFolderAndTheEntryAndNothingElse) {
  struct Case {
    std::string name;
    fs::path running;
  };
  const Case kCases[] = {
      {"started from a download", elsewhere_},
      // Where the system keeps a running program's file the folder goes once the launcher has
      // ended; here the installed copy is not really running, so it goes at the first try.
      {"started from the installed copy", install_dir_ / "wickerloom-launcher.exe"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const RemovalOutcome outcome = remove_installation(plan(c.running));
    EXPECT_TRUE(outcome.removed()) << testing::PrintToString(outcome.left);
    EXPECT_TRUE(eventually([&] { return !fs::exists(install_dir_); }));
    EXPECT_FALSE(fs::exists(menu_));
    EXPECT_TRUE(fs::exists(root_ / "beside.txt"));
    EXPECT_TRUE(fs::exists(menu_.parent_path())) << "the desktop's own folder stays";
  }
}

TEST_F(UninstallTest, TheQuestionNamesWhatGoes) {
  RemovalPlan without_menu = plan(elsewhere_);
  without_menu.start_menu_entry.reset();
  const std::string folder =
      "the program and everything it downloaded, its settings and logs, in " +
      install_dir_.string();
  // Apps & features is the Windows list of installed programs; other systems have none.
  const std::vector<std::string> listed =
      platform::has_installed_programs_list()
          ? std::vector<std::string>{"its entry in Apps & features"}
          : std::vector<std::string>{};
  std::vector<std::string> with_menu_parts{folder, "its entry in the Start menu"};
  with_menu_parts.insert(with_menu_parts.end(), listed.begin(), listed.end());
  std::vector<std::string> without_menu_parts{folder};
  without_menu_parts.insert(without_menu_parts.end(), listed.begin(), listed.end());
  EXPECT_EQ(removal_parts(plan(elsewhere_)), with_menu_parts);
  EXPECT_EQ(removal_parts(without_menu), without_menu_parts);
}

TEST_F(UninstallTest, NothingInstalledIsNothingToFail) {
  fs::remove_all(install_dir_);
  fs::remove(menu_);
  EXPECT_TRUE(remove_installation(plan(elsewhere_)).removed());
}

TEST_F(UninstallTest, AProgramRunningFromTheFolderBlocksTheRemovalUntilItEnds) {
  struct Case {
    std::string name;
    std::string program;
    fs::path removing_from;
  };
  const Case kCases[] = {
      {"the client", "client.exe", elsewhere_},
      // Another start of the installed launcher, say one still downloading, while a copy from a
      // download removes; or while the installed copy removes: that one is not itself.
      {"a launcher from a download", "wickerloom-launcher.exe", elsewhere_},
      {"another installed launcher", "wickerloom-launcher.exe",
       install_dir_ / "wickerloom-launcher.exe"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    start_program(c.program);
    const RemovalOutcome blocked = remove_installation(plan(c.removing_from));
    EXPECT_TRUE(blocked.program_running);
    EXPECT_FALSE(blocked.removed());
    EXPECT_TRUE(fs::exists(install_dir_ / "avcodec-61.dll")) << "nothing may go while it runs";
    EXPECT_TRUE(fs::exists(menu_));
    stop_program();
    EXPECT_TRUE(remove_installation(plan(c.removing_from)).removed());
    EXPECT_TRUE(eventually([&] { return !fs::exists(install_dir_); }));
  }
}

TEST_F(UninstallTest, WhatCannotBeRemovedIsNamedAndTheRestGoes) {
  // A Start-menu entry that cannot go, each system's own way: Windows will not delete a file that
  // is open without delete sharing, as the C library opens files; elsewhere a path that runs
  // through a file fails.
  RemovalPlan stuck = plan(elsewhere_);
#ifdef _WIN32
  const std::ofstream held(menu_, std::ios::app);
#else
  stuck.start_menu_entry = root_ / "beside.txt" / "WickerLoom.desktop";
#endif
  const RemovalOutcome outcome = remove_installation(stuck);
  ASSERT_EQ(outcome.left.size(), 1U);
  EXPECT_TRUE(outcome.left[0].starts_with(stuck.start_menu_entry->string())) << outcome.left[0];
  EXPECT_FALSE(fs::exists(install_dir_)) << "the folder goes all the same";
}

class UninstallAppTest : public UninstallTest {
 protected:
  UninstallApp app(fs::path running) {
    return UninstallApp(plan(std::move(running)), [this](int status) { exits_.push_back(status); });
  }
  void frame(UninstallApp& app) {
    ui_.begin_frame();
    app.update(ui_);
  }

  test::RecordingUi ui_;
  std::vector<int> exits_;
};

TEST_F(UninstallAppTest, CancelEndsWithoutRemovingAnything) {
  UninstallApp uninstall = app(elsewhere_);
  frame(uninstall);
  EXPECT_NE(ui_.find(test::Widget::Kind::Label, "Remove WickerLoom"), nullptr);
  EXPECT_NE(ui_.find(test::Widget::Kind::Label, "its entry in the Start menu"), nullptr);
  const auto* remove = ui_.find(test::Widget::Kind::Button, "Remove");
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->initial_focus);
  ui_.click_button("Cancel");
  frame(uninstall);
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_TRUE(fs::exists(install_dir_ / "client.exe"));
  EXPECT_TRUE(fs::exists(menu_));
}

TEST_F(UninstallAppTest, ARunningClientIsNamedAndRetryRemovesOnceItHasEnded) {
  start_program();
  UninstallApp uninstall = app(elsewhere_);
  frame(uninstall);
  ui_.click_button("Remove");
  frame(uninstall);
  frame(uninstall);
  EXPECT_TRUE(exits_.empty());
  EXPECT_NE(ui_.find(test::Widget::Kind::Label, "Close WickerLoom and try again"), nullptr)
      << ui_.dump();
  ASSERT_NE(ui_.find(test::Widget::Kind::Button, "Retry"), nullptr);
  EXPECT_TRUE(fs::exists(install_dir_ / "client.exe"));

  stop_program();
  ui_.click_button("Retry");
  frame(uninstall);
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_FALSE(fs::exists(install_dir_));
  EXPECT_FALSE(fs::exists(menu_));
}

TEST_F(UninstallAppTest, QuietRemovalSaysWhyItStopped) {
  start_program();
  const UninstallApp::QuietResult blocked = UninstallApp::remove_quietly(plan(elsewhere_));
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.message, "Close WickerLoom and try again");
  stop_program();
  const UninstallApp::QuietResult removed = UninstallApp::remove_quietly(plan(elsewhere_));
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.message, "");
  EXPECT_FALSE(fs::exists(install_dir_));
}

TEST(ParseUninstallTest, TakesOnlyTheWholeArguments) {
  struct Case {
    std::vector<std::string> arguments;
    bool uninstall;
    bool quiet;
  };
  const Case kCases[] = {
      {{}, false, false},
      {{"--uninstall"}, true, false},
      {{"--quiet", "--uninstall"}, true, true},
      {{"--uninstall", "--quiet", "--update-from=1.0.0"}, true, true},
      {{"--quiet"}, false, false},
      {{"--uninstall=yes", "--UNINSTALL", "-uninstall"}, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const auto request = parse_uninstall(c.arguments);
    EXPECT_EQ(request.has_value(), c.uninstall);
    if (request) {
      EXPECT_EQ(request->quiet, c.quiet);
    }
  }
}

}  // namespace
}  // namespace wickerloom
