#pragma once

#include <chrono>

#include "platform/process.hpp"

namespace wickerloom::test {

// Whether `condition` holds within half a minute, looking every 20 ms: for what another process
// does, which nothing here can wait on directly.
bool eventually(const auto& condition) {
  for (int i = 0; i < 1500; ++i) {
    if (condition()) {
      return true;
    }
    platform::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace wickerloom::test
