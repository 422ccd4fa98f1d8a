// Needs glibc 2.29 or later for posix_spawn_file_actions_addchdir_np.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix_support.hpp"
#include "platform/process.hpp"
#include "platform/web_address.hpp"

extern char** environ;

namespace wickerloom::platform {
namespace {

namespace fs = std::filesystem;

// Spawn attributes and file actions are C objects with init/destroy pairs; this guard makes sure
// the destroy half runs on every path out of the function that initialised them.
template <class Object, int (*kInit)(Object*), int (*kDestroy)(Object*)>
class SpawnObject {
 public:
  SpawnObject() noexcept : error_(kInit(&object_)) {}
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  ~SpawnObject() {
    if (error_ == 0) {
      kDestroy(&object_);
    }
  }
  [[nodiscard]] int init_error() const noexcept { return error_; }
  Object* get() noexcept { return &object_; }

 private:
  Object object_{};
  int error_;
};

using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                     posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// A started program should behave as if a desktop shell had started it, not inherit whatever the
// launcher's threads did to their signal state: an empty signal mask, SIGPIPE back to its default
// (network libraries like to ignore it, and ignored signals survive exec), and a session of its
// own so that closing the terminal the launcher may have come from does not take it down.
int prepare_detached_child(SpawnAttributes& attributes) noexcept {
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  if (const int error = posix_spawnattr_setsigmask(attributes.get(), &empty_mask); error != 0) {
    return error;
  }
  if (const int error = posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
      error != 0) {
    return error;
  }
  return posix_spawnattr_setflags(
      attributes.get(),
      static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID));
}

// Nobody waits for the programs we start, but an exited child stays a zombie until its parent
// collects it. A detached thread collects it so the launcher never piles them up while it keeps
// running (after opening a link, for instance). If no thread can be made the zombie merely lives
// until the launcher exits.
void reap_in_background(pid_t pid) noexcept {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

Result<void> start_process(const fs::path& executable, const fs::path& working_dir) {
  // The child changes folder before it executes, so a relative name would be looked up in
  // `working_dir`; Windows resolves it against our own current folder, and so do we.
  std::error_code path_error;
  const fs::path program = fs::absolute(executable, path_error);
  if (path_error) {
    return fail(os_error_text(path_error));
  }

  SpawnFileActions actions;
  if (actions.init_error() != 0) {
    return fail(errno_text(actions.init_error()));
  }
  if (const int error = posix_spawn_file_actions_addchdir_np(actions.get(), working_dir.c_str());
      error != 0) {
    return fail(errno_text(error));
  }
  SpawnAttributes attributes;
  if (attributes.init_error() != 0) {
    return fail(errno_text(attributes.init_error()));
  }
  if (const int error = prepare_detached_child(attributes); error != 0) {
    return fail(errno_text(error));
  }

  // posix_spawn takes char* const[] for historical reasons; it does not write through them.
  std::string program_text = program.native();
  char* const argv[] = {program_text.data(), nullptr};
  pid_t pid = 0;
  // glibc reports a failed chdir or exec in the child as posix_spawn's own result.
  if (const int error =
          ::posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(), argv, environ);
      error != 0) {
    return fail(errno_text(error));
  }
  reap_in_background(pid);
  return {};
}

Result<void> open_url(std::string_view url) {
  if (!is_web_address(url)) {
    return fail("Not a web address: " + std::string(url.substr(0, url.find('\0'))));
  }
  // xdg-open gets the address as its only argument and no shell ever sees it, so nothing in the
  // address can turn into a command.
  std::string program = "xdg-open";
  std::string argument(url);
  char* const argv[] = {program.data(), argument.data(), nullptr};
  SpawnAttributes attributes;
  if (attributes.init_error() != 0) {
    return fail(errno_text(attributes.init_error()));
  }
  if (const int error = prepare_detached_child(attributes); error != 0) {
    return fail(errno_text(error));
  }
  pid_t pid = 0;
  if (const int error =
          ::posix_spawnp(&pid, program.c_str(), nullptr, attributes.get(), argv, environ);
      error != 0) {
    return fail(errno_text(error));
  }
  reap_in_background(pid);
  return {};
}

void sleep_for(std::chrono::milliseconds duration) noexcept {
  std::this_thread::sleep_for(duration);
}

void exit_process(int status) noexcept {
  // "At once", like ExitProcess on Windows: no static destructors racing the worker threads that
  // are still running, but whatever was written to the standard streams is not lost.
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

std::uint64_t current_process_id() noexcept {
  return static_cast<std::uint64_t>(::getpid());
}

bool process_is_running(std::uint64_t id) noexcept {
  if (id == 0 || id > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
    return false;
  }
  // Signal 0 checks without sending; EPERM means it exists but belongs to someone else.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

bool program_is_running(const fs::path& program) noexcept {
  std::error_code error;
  const fs::path wanted = fs::canonical(program, error);
  if (error) {
    return false;
  }
  // Each process's "exe" link names the file it was started from; processes of other users
  // cannot be read, and none of them runs from a per-user install folder.
  const std::string self = std::to_string(::getpid());
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == self) {
      continue;
    }
    std::error_code unreadable;
    if (fs::read_symlink(it->path() / "exe", unreadable) == wanted && !unreadable) {
      return true;
    }
  }
  return false;
}

Result<void> remove_folder_after_exit(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) {
    return fail(os_error_text(error));
  }
  return {};
}

}  // namespace wickerloom::platform
