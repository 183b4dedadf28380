#include "utils/mc_utils.hpp"

#include "state/event_state.hpp"

namespace utils::mc_utils {

Result<void> emit_copy_progress(const state::EventState& events, const utils::Uuid& profile_id, std::string message,
                                double progress) {
    state::EventPayload payload;
    payload.event_id = utils::Uuid::new_v4();
    payload.event_type = state::EventType::CopyingInitialData;
    payload.target_id = profile_id;
    payload.message = std::move(message);
    payload.progress = progress;
    return events.emit(std::move(payload));
}

Result<SkinData> fetch_skin_base64_for_uuid(const std::string&) {
    return Err(AppError::not_implemented("player skin lookup"));
}

}  // namespace utils::mc_utils
