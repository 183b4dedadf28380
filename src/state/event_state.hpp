#pragma once
// Progress and status messages from the core to the UI. Every message travels as the one
// window-shell event "state_event" whose payload is the compact JSON of an EventPayload.
// ProgressThrottle lets workers that report often send at most one update per interval.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/event_sink.hpp"
#include "error/app_error.hpp"
#include "utils/runtime.hpp"
#include "base/uuid.hpp"

namespace state {

// Declaration order is the wire order; each is written as its snake_case name.
enum class EventType : std::uint8_t {
    InstallingJava, DownloadingLibraries, ExtractingNatives, DownloadingAssets, ReusingMinecraftAssets,
    CopyingInitialData, CopyingTandelClientAssets, DownloadingTandelClientAssets, DownloadingClient,
    InstallingFabric, InstallingQuilt, InstallingForge, InstallingNeoForge, PatchingForge, DownloadingMods,
    SyncingMods, SyncingPacks, LaunchingMinecraft, MinecraftOutput, AccountLogin, AccountLoginStarted,
    AccountLoginWaitingForBrowser, AccountLoginExchangingToken, AccountLoginExchangingXboxToken,
    AccountLoginExchangingXstsToken, AccountLoginGettingMinecraftToken, AccountLoginFetchingProfile,
    AccountLoginCompleted, AccountRefresh, AccountLogout, ProfileUpdate, TriggerProfileUpdate,
    MinecraftProcessExited, MinecraftSkinChanged, Error, OfflineMode, LaunchSuccessful,
    CrashReportContentAvailable, MigrationStarted, MigrationCompleted, MigrationFailed, ExportingProfile,
    ProcessMetricsUpdate, TaskProgress,
};
inline constexpr int kEventTypeCount = 44;

// "installing_java", ...
std::string_view event_type_name(EventType type);
std::optional<EventType> event_type_from_name(std::string_view name);

// The name of the window-shell event that carries every EventPayload.
inline constexpr std::string_view kStateEvent = "state_event";

struct EventPayload {
    base::Uuid event_id;                 // the task or step reported on
    EventType event_type = EventType::TaskProgress;
    std::optional<base::Uuid> target_id; // the object concerned (profile, account, ...)
    std::string message;
    std::optional<double> progress;       // a non-finite value is written as null
    std::optional<std::string> error;

    // Keys in field order; absent optionals are null, never left out.
    nlohmann::ordered_json to_json() const;
    std::string to_json_text() const;  // compact

    // An event about one object (a profile, an account) with a fresh event id.
    static EventPayload about(EventType type, const base::Uuid& target, std::string message,
                              std::optional<double> progress = std::nullopt, std::optional<std::string> error = std::nullopt);
};

class EventState {
public:
    explicit EventState(std::shared_ptr<desktop::EventSink> sink = nullptr);

    // Sends the payload as "state_event" to every window; without a sink it is dropped
    // (success). A sink failure comes back as ShellError. Does not wait for the UI.
    Result<void> emit(EventPayload payload) const;
    // "Profile <id> data updated, UI refresh triggered." for that profile, fresh event id.
    Result<void> trigger_profile_update(const base::Uuid& profile_id) const;
    // "Active account skin changed, UI refresh triggered." for the account (or none).
    Result<void> skin_changed(std::optional<base::Uuid> account_id) const;

    void set_sink(std::shared_ptr<desktop::EventSink> sink);
    std::shared_ptr<desktop::EventSink> sink() const { return sink_.load(); }

private:
    std::atomic<std::shared_ptr<desktop::EventSink>> sink_;
};

// At most one true per interval, lock-free and shareable between the workers of one job:
// of several callers racing after the interval runs out exactly one gets true. The first
// call gives true; a wall clock that goes back gives false until it passes the stored time
// by the interval again.
class ProgressThrottle {
public:
    explicit ProgressThrottle(std::uint64_t interval_ms, utils::Clock& clock = utils::real_clock())
        : interval_ms_(interval_ms), clock_(&clock) {}
    explicit ProgressThrottle(std::chrono::milliseconds interval, utils::Clock& clock = utils::real_clock())
        : ProgressThrottle(static_cast<std::uint64_t>(interval.count()), clock) {}

    bool should_emit();
    std::uint64_t interval_ms() const { return interval_ms_; }

private:
    std::atomic<std::uint64_t> last_ms_{0};
    std::uint64_t interval_ms_;
    utils::Clock* clock_;
};

}  // namespace state
