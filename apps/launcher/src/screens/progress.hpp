#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "download/progress_record.hpp"
#include "screens/ui.hpp"

namespace wickerloom {

// A spinner over a short message, for brief busy phases.
void render_status(Ui& ui, std::string_view message);

// Waiting for a newer release: the message and, once waiting has begun, the countdown to the next
// check as of `now`.
void render_waiting(Ui& ui, std::string_view message,
                    std::optional<std::chrono::steady_clock::time_point> waiting_since,
                    std::uint64_t recheck_interval_secs, std::chrono::steady_clock::time_point now);

// The download: overall bar, figures, rate and remaining time, one row per file.
void render_progress(Ui& ui, const DownloadProgress& progress, bool is_update);

// "Installation Error" with the message; true only in the frame in which "Retry" was clicked.
bool render_error(Ui& ui, std::string_view message);

void render_launching(Ui& ui);

}  // namespace wickerloom
