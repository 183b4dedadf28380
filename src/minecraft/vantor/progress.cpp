/*
 * Wraps a message and a value into an event about one profile and hands back emit_event's own
 * result.
 */
#include "minecraft/vantor/progress.hpp"

#include "state/state_manager.hpp"

namespace minecraft::vantor {

Result<void> progress(const state::State& state, const base::Uuid& profile_id, std::string message, double value,
                      state::EventType type) {
    return state.emit_event(state::EventPayload::about(type, profile_id, std::move(message), value));
}

}  // namespace minecraft::vantor
