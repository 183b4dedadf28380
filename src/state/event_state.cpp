/*
 * Turns progress and status reports into JSON text and hands them to the current sink. The two
 * helper senders build a payload with a fresh id and go through emit, which serialises it and
 * brings sink failures to one error kind. The sink can be swapped while other threads emit. The
 * throttle stands apart: emit does not consult it, so a caller asks it first.
 */
#include "state/event_state.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace state {

namespace {

// Indexed by the enum's numeric value, so the order must match EventType exactly: InstallingJava
// is 0 and reads the first entry. A missing entry would still compile and leave an empty name at
// the end.
constexpr std::array<std::string_view, kEventTypeCount> kEventTypeNames = {
    "installing_java", "downloading_libraries", "extracting_natives", "downloading_assets",
    "reusing_minecraft_assets", "copying_initial_data", "copying_tandel_client_assets",
    "downloading_tandel_client_assets", "downloading_client", "installing_fabric", "installing_quilt",
    "installing_forge", "installing_neo_forge", "patching_forge", "downloading_mods", "syncing_mods",
    "syncing_packs", "launching_minecraft", "minecraft_output", "account_login", "account_login_started",
    "account_login_waiting_for_browser", "account_login_exchanging_token", "account_login_exchanging_xbox_token",
    "account_login_exchanging_xsts_token", "account_login_getting_minecraft_token", "account_login_fetching_profile",
    "account_login_completed", "account_refresh", "account_logout", "profile_update", "trigger_profile_update",
    "minecraft_process_exited", "minecraft_skin_changed", "error", "offline_mode", "launch_successful",
    "crash_report_content_available", "migration_started", "migration_completed", "migration_failed",
    "exporting_profile", "process_metrics_update", "task_progress",
};
// Ties the count to the last enumerator (43 + 1 = 44). An enumerator added after TaskProgress
// escapes this check, so new ones go before it.
static_assert(static_cast<int>(EventType::TaskProgress) + 1 == kEventTypeCount);

}  // namespace

std::string_view event_type_name(EventType type) { return kEventTypeNames[static_cast<std::size_t>(type)]; }

// Exact, case-sensitive search; the position found is the enum value, the inverse of
// event_type_name.
std::optional<EventType> event_type_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kEventTypeNames.size(); ++i)
        if (kEventTypeNames[i] == name) return static_cast<EventType>(i);
    return std::nullopt;
}

nlohmann::ordered_json EventPayload::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["event_id"] = event_id.to_string();
    j["event_type"] = std::string(event_type_name(event_type));
    j["target_id"] = target_id ? nlohmann::ordered_json(target_id->to_string()) : nlohmann::ordered_json(nullptr);
    j["message"] = message;
    // JSON has no NaN or infinity, so such a progress becomes null here like an absent one.
    j["progress"] = progress && std::isfinite(*progress) ? nlohmann::ordered_json(*progress) : nlohmann::ordered_json(nullptr);
    j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
    return j;
}

EventPayload EventPayload::about(EventType type, const base::Uuid& target, std::string message,
                                 std::optional<double> progress, std::optional<std::string> error) {
    EventPayload p;
    p.event_id = base::Uuid::new_v4();
    p.event_type = type;
    p.target_id = target;
    p.message = std::move(message);
    p.progress = progress;
    p.error = std::move(error);
    return p;
}

std::string EventPayload::to_json_text() const {
    // Replace, not throw, on invalid UTF-8 in a message taken from outside (game output).
    return to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

EventState::EventState(std::shared_ptr<desktop::EventSink> sink) : sink_(std::move(sink)) {}

void EventState::set_sink(std::shared_ptr<desktop::EventSink> sink) { sink_.store(std::move(sink)); }

Result<void> EventState::emit(EventPayload payload) const {
    // Takes its own reference, so the sink outlives this call even if set_sink replaces it
    // meanwhile.
    auto sink = sink_.load();
    if (!sink) return {};
    auto sent = sink->emit_all(kStateEvent, payload.to_json_text());
    if (sent) return {};
    // A ShellError passes through unchanged; any other kind is rewrapped with its message kept.
    if (sent.error().kind() == ErrorKind::ShellError) return sent;
    return Err(AppError::shell(sent.error().message()));
}

Result<void> EventState::trigger_profile_update(const base::Uuid& profile_id) const {
    return emit(EventPayload{
        .event_id = base::Uuid::new_v4(),
        .event_type = EventType::TriggerProfileUpdate,
        .target_id = profile_id,
        .message = fmt::format("Profile {} data updated, UI refresh triggered.", profile_id.to_string()),
        .progress = std::nullopt,
        .error = std::nullopt,
    });
}

Result<void> EventState::skin_changed(std::optional<base::Uuid> account_id) const {
    return emit(EventPayload{
        .event_id = base::Uuid::new_v4(),
        .event_type = EventType::MinecraftSkinChanged,
        .target_id = account_id,
        .message = "Active account skin changed, UI refresh triggered.",
        .progress = std::nullopt,
        .error = std::nullopt,
    });
}

// With an interval of 100 and a stored time of 1000, a call at 1099 gives false, while one at 1100
// stores 1100 and gives true.
bool ProgressThrottle::should_emit() {
    using namespace std::chrono;
    auto since_epoch = clock_->now().time_since_epoch();
    std::uint64_t now = since_epoch.count() < 0
                            ? 0
                            : static_cast<std::uint64_t>(duration_cast<milliseconds>(since_epoch).count());
    std::uint64_t last = last_ms_.load();
    // Clamped to 0, since the unsigned subtraction would wrap to a huge value when the clock has
    // gone back.
    std::uint64_t elapsed = now > last ? now - last : 0;
    if (elapsed < interval_ms_) return false;
    // If another caller stored its time since the load above, the exchange fails and this one gets
    // false. The strong form matters: a weak one may fail without a rival and lose the update.
    return last_ms_.compare_exchange_strong(last, now);
}

}  // namespace state
