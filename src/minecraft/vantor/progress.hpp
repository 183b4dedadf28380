#pragma once
// The companion client: the maker's separate native game client, which profiles whose extra
// "game" is "vantor" start instead of Java. Installed (install), prepared for a game version
// (prepare) and started (launch) by the installation pipeline's launch step.

#include <string>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/event_state.hpp"

namespace state {
class State;
}

namespace minecraft::vantor {

// One progress event of the companion launch for the profile, with a fresh event id; the
// event channel's error is the result.
Result<void> progress(const state::State& state, const base::Uuid& profile_id, std::string message, double value,
                      state::EventType type);

}  // namespace minecraft::vantor
