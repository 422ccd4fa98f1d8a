// Stands in for a second launcher in tests of the one-launcher guard: it tries to take the guard
// of its working folder and says how it went by creating "taken" or "refused" there (or "failed"
// with the reason), then keeps what it took while "hold" is there (a minute at most, so a failed
// test leaves nothing running for long).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/instance_guard.hpp"

int main() {
  std::error_code ignored;
  auto guard = wickerloom::platform::InstanceGuard::take(std::filesystem::current_path(ignored));
  if (!guard) {
    std::ofstream("failed") << guard.error().chain();
    return 1;
  }
  std::ofstream(*guard ? "taken" : "refused").put('1');
  for (int i = 0; i < 3000 && std::filesystem::exists("hold", ignored); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
