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

enum class ErrorChoice { None, Retry, StartInstalled };

// "Installation Error" with the message and "Retry". Given the version of a client that is
// installed, also a line naming it and "Start WickerLoom": a failed update need not keep the user
// from the client they have. A choice is reported only in the frame in which it was made.
ErrorChoice render_error(Ui& ui, std::string_view message,
                         std::optional<std::string_view> installed_version = std::nullopt);

void render_launching(Ui& ui);

}  // namespace wickerloom
