#pragma once
// Discord Rich Presence. Stand-in until the presence client lands: it logs its start-up
// lines and records the wanted switch; nothing connects to Discord yet.

#include <atomic>
#include <optional>
#include <string>

#include "error/app_error.hpp"
#include "utils/uuid.hpp"

namespace state {

class DiscordManager {
public:
    explicit DiscordManager(bool enabled);
    // Records whether presence is wanted; always succeeds.
    Result<void> set_enabled(bool enabled);
    bool is_enabled() const { return enabled_.load(); }
    // The main window gained the focus: re-applies the current presence when presence is on.
    Result<void> handle_focus();

    // Whether the game client should show presence itself (the launcher hands it over).
    // No presence client yet: never.
    bool hands_off_to_launcher() const { return false; }
    // A game started or ended. No presence client yet: nothing to update.
    void notify_game_start(const utils::Uuid&, const std::optional<std::string>&, const std::optional<std::string>&) {}
    void notify_game_stop(const utils::Uuid&) {}

private:
    std::atomic<bool> enabled_;
};

}  // namespace state
