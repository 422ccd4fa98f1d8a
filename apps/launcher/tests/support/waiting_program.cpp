// Stands in for a client that is still running when the launcher installs its successor: the
// system holds this program's file the way it holds any running program's. It says it has
// started by creating "started" in its working folder, then runs while "hold" is there (a minute
// at most, so a failed test leaves nothing running for long).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

int main() {
  std::ofstream("started").put('1');
  std::error_code ignored;
  for (int i = 0; i < 3000 && std::filesystem::exists("hold", ignored); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
