#pragma once
// Game-related helpers shared by several areas.

#include <string>

#include "error/app_error.hpp"
#include "utils/uuid.hpp"

namespace state { class EventState; }

namespace utils::mc_utils {

// Sends one "copying_initial_data" event for `profile_id` with a message and a progress value.
Result<void> emit_copy_progress(const state::EventState& events, const utils::Uuid& profile_id, std::string message,
                                double progress);

}  // namespace utils::mc_utils
