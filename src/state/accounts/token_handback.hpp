#pragma once
// Tokens that the game client renews while it runs and leaves for the launcher as small JSON
// files in the folder "auth" of the game-data folder: "handback.<name>.json" (Minecraft and
// Microsoft tokens) and "twitch.<name>.json" (a Twitch token). The intake takes them over into
// the account store; the folder is the queue, nothing is kept between runs.
//
// Only a real folder (not a symlink) owned by this user is read, and in it only regular files
// owned by this user, opened without following symlinks: anything else is skipped as if it
// could not be read. A known account receives only its tokens (its `active` flag and every
// other field stay, whatever happens to the store meanwhile); an unknown one is added inactive.
// A hand-back file of either kind that does not read (not UTF-8, not its record) is left for a
// later run while it is fresh, and deleted once it was last written longer ago than the age
// limit, like a stale one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/accounts/minecraft_auth_store.hpp"
#include "utils/json_record.hpp"
#include "utils/runtime.hpp"
#include "base/uuid.hpp"

namespace state::token_handback {

// A hand-back older than this is deleted unapplied.
inline constexpr std::chrono::milliseconds kMaxAge{30'000};
// The watcher's period.
inline constexpr std::chrono::milliseconds kWatchPeriod{5'000};

// "handback.<name>.json".
struct HandbackEntry {
    std::string account_id;  // a UUID text, checked after reading
    std::string username;    // used only for a new account
    std::string access_token;
    std::string refresh_token;
    std::string expires;  // RFC 3339; an unreadable one keeps a known account's expiry
    std::optional<AuthFlow> auth_flow;
    std::uint64_t timestamp = 0;  // written at, ms since the Unix epoch

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("account_id", &HandbackEntry::account_id),
                          jr::optional("username", &HandbackEntry::username),
                          jr::required("access_token", &HandbackEntry::access_token),
                          jr::required("refresh_token", &HandbackEntry::refresh_token),
                          jr::required("expires", &HandbackEntry::expires),
                          jr::optional("auth_flow", &HandbackEntry::auth_flow),
                          jr::required("timestamp", &HandbackEntry::timestamp)};
    }
    static constexpr std::string_view json_name = "HandbackEntry";
};

// "twitch.<name>.json": the account id beside the keys of a TwitchToken.
struct TwitchHandbackEntry {
    base::Uuid account_id;
    std::string access_token;
    std::string refresh_token;
    utils::Instant expires;
    std::vector<std::string> scopes;

    TwitchToken token() const { return TwitchToken{access_token, refresh_token, expires, scopes}; }

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("account_id", &TwitchHandbackEntry::account_id),
                          jr::required("access_token", &TwitchHandbackEntry::access_token),
                          jr::required("refresh_token", &TwitchHandbackEntry::refresh_token),
                          jr::required("expires", &TwitchHandbackEntry::expires),
                          jr::optional("scopes", &TwitchHandbackEntry::scopes)};
    }
    static constexpr std::string_view json_name = "TwitchHandbackEntry";
};

// What one intake did (for the watcher's tests; the intake itself reports only in the log).
struct PassReport {
    int matched = 0;  // files whose names matched a pattern
    int stored = 0;   // store changes saved (accounts.json written)
    int deleted = 0;  // files removed
};

struct PassOptions {
    // The time source of `now` (age check, Minecraft token expiry); the real clock when null.
    utils::Clock* clock = nullptr;
    // Runs for a known account between its lookup and the token update (tests).
    std::function<void(const base::Uuid&)> before_store;
};

// meta_dir()/"auth".
std::filesystem::path handback_dir();

// The intake over handback_dir(): the Twitch pass, then the hand-back pass. Never fails;
// problems are logged or skipped, and an absent folder does nothing.
void consume_pending(MinecraftAuthStore& store, utils::Clock& clock = utils::real_clock());
// The same over a given folder.
PassReport consume_pending_in(MinecraftAuthStore& store, const std::filesystem::path& auth_dir,
                              const PassOptions& options = {});

// The watcher: waits `period`, runs the intake over handback_dir(), repeats, until the job is
// stopped (detach it to keep it for the life of the process). The start-up task runs one
// intake itself before starting it.
utils::PeriodicJob start_watcher(std::shared_ptr<MinecraftAuthStore> store,
                                 std::chrono::milliseconds period = kWatchPeriod,
                                 utils::Clock& clock = utils::real_clock());
// The same over a given folder; `after_pass` sees each intake's report (tests).
utils::PeriodicJob start_watcher_in(std::shared_ptr<MinecraftAuthStore> store, std::filesystem::path auth_dir,
                                    std::chrono::milliseconds period, utils::Clock& clock,
                                    std::function<void(const PassReport&)> after_pass = {});

}  // namespace state::token_handback
