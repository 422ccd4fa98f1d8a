#pragma once

// Figures the benchmark programs report over their rounds.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace wickerloom::bench {

// The middle value: one slow round on a busy machine does not move it.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace wickerloom::bench
