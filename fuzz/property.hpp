#pragma once

#include <cstdio>
#include <cstdlib>

namespace wickerloom::fuzz {

// A broken property is a finding like any crash: aborting makes libFuzzer keep the input.
inline void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}

}  // namespace wickerloom::fuzz
