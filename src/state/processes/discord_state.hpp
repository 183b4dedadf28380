#pragma once
// Discord Rich Presence: what the launcher shows (DiscordState), its keeper (DiscordManager)
// and the presence files it shares with a running game client.
//
//   DiscordState              Idle | Custom(text) | InGame(profile_name, mc_version)
//   DiscordManager            follows the presence switch (set_enabled), applies states
//                             (set_state, set_custom_state, notify_game_start/stop,
//                             handle_focus), connects with a 60 s back-off after a failure
//                             and runs a 5 s loop that shows the game client's own texts
//   presence_files            "discord" in the game-data folder: "launcher.json" written by
//                             us, "client.*.json" written by game clients (fresh for 30 s)
//
// Lock order: the client mutex is always the outer lock; the data mutex is only held while
// values are copied in or out. The client mutex is held across one IPC exchange on purpose:
// Discord traffic is never concurrent and a second state waits until the first was sent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "integrations/discord_ipc.hpp"
#include "utils/runtime.hpp"
#include "base/uuid.hpp"

namespace state {

struct DiscordState {
    enum class Kind { Idle, Custom, InGame };
    Kind kind = Kind::Idle;
    std::string text;          // Custom
    std::string profile_name;  // InGame
    std::string mc_version;    // InGame

    static DiscordState idle() { return {}; }
    static DiscordState custom(std::string text) { return {Kind::Custom, std::move(text), {}, {}}; }
    static DiscordState in_game(std::string profile_name, std::string mc_version) {
        return {Kind::InGame, {}, std::move(profile_name), std::move(mc_version)};
    }
    bool operator==(const DiscordState&) const = default;
    // Idle, Custom("…"), InGame { profile_name: "…", mc_version: "…" }
    std::string debug() const;
};

// The game client's presence texts (details, state).
using ClientTexts = std::pair<std::string, std::string>;

namespace presence_files {

inline constexpr std::int64_t kFreshMillis = 30'000;

// meta_dir()/"discord".
std::filesystem::path presence_dir();
// Whole milliseconds since the Unix epoch; 0 before it.
std::uint64_t unix_millis(std::chrono::system_clock::time_point t);

// "launcher.json": compact, keys sorted (details, source, state, timestamp). Silent on failure.
void write_launcher_state_file(const std::filesystem::path& dir, const DiscordState& state, std::uint64_t now_ms);
// The freshest "client.*.json" (timestamp at most 30 s old; the last listed wins a tie);
// stale ones are deleted, files without an unsigned `timestamp` are skipped and kept.
std::optional<nlohmann::json> read_active_client_state(const std::filesystem::path& dir, std::uint64_t now_ms);
// `details` and `state` (absent or not text: empty), trimmed of Unicode white space.
ClientTexts client_texts(const nlohmann::json& value);
// Deletes every entry whose name begins with "client." (a game has ended).
void remove_client_files(const std::filesystem::path& dir);

}  // namespace presence_files

class DiscordManager {
public:
    // What a deployment or a test sets; the defaults are the product's.
    struct Options {
        utils::Clock* clock = nullptr;  // the real clock when null
        std::optional<std::filesystem::path> presence_dir;  // presence_files::presence_dir() when none
        std::vector<std::filesystem::path> socket_dirs;     // discord_ipc::default_socket_dirs() when empty
        std::string application_id;                         // kApplicationId when empty
        std::optional<std::string> button_url;              // <maker_web>/client/ when none
    };
    static constexpr const char* kApplicationId = "1187336473625628754";

    explicit DiscordManager(bool enabled);
    DiscordManager(bool enabled, Options options);
    // Stops the background loop (the program's one manager lives until exit).
    ~DiscordManager();
    DiscordManager(const DiscordManager&) = delete;
    DiscordManager& operator=(const DiscordManager&) = delete;

    // Switches presence on (connects in the background and shows Idle) or off (disconnects).
    // Always succeeds; problems are logged.
    Result<void> set_enabled(bool enabled);
    bool is_enabled() const;
    // Whether the game client may leave presence to the launcher: presence is on.
    bool hands_off_to_launcher() const;
    // The main window gained the focus: re-applies the current presence when presence is on.
    Result<void> handle_focus();

    // Applies a state; errors are logged and swallowed.
    Result<void> set_state(const DiscordState& state, bool forced);
    Result<void> set_custom_state(std::string text);
    void notify_game_start(const base::Uuid& process_id, std::optional<std::string> profile_name,
                           std::optional<std::string> game_version);
    void notify_game_stop(const base::Uuid& process_id);
    void clear_idle_timestamp();
    // Stores, writes "launcher.json" and sends; an error only when Discord refused the
    // activity even after a successful reconnect.
    Result<void> set_state_internal(const DiscordState& state, bool forced);

    DiscordState current_state() const;
    // Waits for the background work that set_enabled(true) started (tests).
    void wait_for_background();
    // Rounds of the background loop completed so far, and a bounded wait for a count (tests).
    std::uint64_t loop_rounds() const;
    bool wait_for_loop_rounds(std::uint64_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct Inner;
    std::shared_ptr<Inner> inner_;
};

}  // namespace state
