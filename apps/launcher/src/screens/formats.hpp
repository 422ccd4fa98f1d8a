#pragma once

#include <cstdint>
#include <string>

namespace wickerloom {

// A byte count with a binary unit: "512 B", "1.5 KB", "117.74 MB", "5120.00 GB".
std::string format_bytes(std::uint64_t bytes);

// A remaining time: "42s", "1m 2s", "1h 30m". Each unit is rounded up on its own, so the smaller
// one can read 60 ("1m 60s").
std::string format_eta(double seconds);

}  // namespace wickerloom
