/*
 * Keeps the wanted presence switch in one atomic flag, which the constructor and set_enabled write
 * and handle_focus reads. Apart from that flag the methods only log, and both return success on
 * every path.
 */
#include "state/discord_state.hpp"

#include "tandel_logging/log.hpp"

namespace state {

namespace {
constexpr const char* kTarget = "state::discord_state";
}

DiscordManager::DiscordManager(bool enabled) : enabled_(enabled) {
    LOG_INFO(kTarget, "Initializing Discord Rich Presence Manager (enabled: {})", enabled);
    if (!enabled) LOG_INFO(kTarget, "Discord Rich Presence is disabled");
    LOG_INFO(kTarget, "Successfully initialized Discord Rich Presence Manager");
}

Result<void> DiscordManager::set_enabled(bool enabled) {
    LOG_INFO(kTarget, "Setting Discord Rich Presence enabled: {}", enabled);
    // Stores the new value and fetches the old one in a single atomic step, so the comparison
    // below stays right when two threads switch at once.
    const bool was = enabled_.exchange(enabled);
    if (was == enabled) LOG_DEBUG(kTarget, "Discord enabled state unchanged: {}", enabled);
    return {};
}

Result<void> DiscordManager::handle_focus() {
    LOG_TRACE(kTarget, "Handling focus event within DiscordManager.");
    if (!enabled_.load()) return {};
    // No presence client yet, so there is no current presence to apply again.
    LOG_TRACE(kTarget, "Focus handling: Re-applying current state: Idle");
    return {};
}

}  // namespace state
