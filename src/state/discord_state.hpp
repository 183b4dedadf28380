#pragma once
// Discord Rich Presence. Stand-in until the presence client lands: it logs its start-up
// lines and records the wanted switch; nothing connects to Discord yet.

#include <atomic>

#include "error/app_error.hpp"

namespace state {

class DiscordManager {
public:
    explicit DiscordManager(bool enabled);
    // Records whether presence is wanted; always succeeds.
    Result<void> set_enabled(bool enabled);
    bool is_enabled() const { return enabled_.load(); }
    // The main window gained the focus: re-applies the current presence when presence is on.
    Result<void> handle_focus();

private:
    std::atomic<bool> enabled_;
};

}  // namespace state
