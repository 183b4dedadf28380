/*
 * Turns launcher events into Discord activities and sends them over one IPC client. A state passes
 * the enabled check and the duplicate check, is stored, is written to the presence file and then
 * sent, with one reconnect and resend if the send fails. The texts of a running game client, read
 * from its own file at send time, replace those of the stored state. A background loop polls for
 * changes in those texts and refreshes the activity. All work runs on a shared Inner, where
 * client_mu guards the connection and data_mu the stored values; client_mu is taken first when
 * both are needed.
 */
#include "state/processes/discord_state.hpp"

#include <condition_variable>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"

namespace state {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using integrations::discord_ipc::DiscordIpcClient;

namespace {

constexpr const char* kTarget = "state::discord_state";
// Measured from the latest failed attempt and checked only in set_state_internal; connect itself
// does not look at it. With a failure at 100 s, an update at 130 s is stored but not sent, and one
// at 160 s tries again.
constexpr auto kReconnectBackoff = 60s;
constexpr auto kLoopPeriod = 5s;
// Compared once per loop round, so the real interval is rounded up to a later round.
constexpr auto kActiveRefresh = 15s;

std::string debug_optional(const std::optional<std::string>& v) {
    return v ? fmt::format("Some({})", base::debug_quoted(*v)) : "None";
}

std::string debug_texts(const std::optional<ClientTexts>& v) {
    return v ? fmt::format("Some(({}, {}))", base::debug_quoted(v->first), base::debug_quoted(v->second)) : "None";
}

// Characters counted as Unicode scalar values (the text is valid UTF-8).
std::size_t char_count(std::string_view s) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so every other byte starts a character. "ä"
    // is 0xC3 0xA4: the first byte masks to 0xC0 and counts, the second to 0x80 and does not,
    // which gives 1.
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xc0) != 0x80;
    return n;
}

}  // namespace

std::string DiscordState::debug() const {
    switch (kind) {
        case Kind::Idle: return "Idle";
        case Kind::Custom: return fmt::format("Custom({})", base::debug_quoted(text));
        case Kind::InGame:
            return fmt::format("InGame {{ profile_name: {}, mc_version: {} }}", base::debug_quoted(profile_name),
                               base::debug_quoted(mc_version));
    }
    return "Idle";
}

// Background jobs hold their own shared_ptr to this, so it stays alive for as long as one of them
// runs. The socket, id and button settings are written in the constructor before the loop starts
// and only read afterwards, which is why they need no lock.
struct DiscordManager::Inner {
    // Held by reference: a clock passed in through the options must outlive this object and its
    // jobs.
    utils::Clock& clock;
    std::optional<fs::path> fixed_dir;
    std::vector<fs::path> socket_dirs;
    std::string application_id;
    std::optional<std::string> button_url;

    // The outer lock: held for a whole connect, send (with its reconnect and resend) or close.
    std::mutex client_mu;
    // Guarded by client_mu. Null means not connected; a client is stored here only after its
    // connect succeeded.
    std::unique_ptr<DiscordIpcClient> client;

    // Guards the fields from current_state to last_connect_failure. It is not recursive, so
    // is_enabled, current_state and record_connect_failure must not be called while it is held.
    mutable std::mutex data_mu;
    DiscordState current_state;
    bool enabled = false;
    // Both start times are Unix seconds from the wall clock, because they are sent as the
    // activity's start.
    std::optional<std::uint64_t> idle_since;
    std::optional<std::uint64_t> game_started_at;
    // The texts the loop saw when it last decided to send, kept to detect a change; none when no
    // fresh client file existed.
    std::optional<ClientTexts> last_client_texts;
    // Monotonic time, so a change of the system clock cannot stretch or cut the back-off. None
    // after a successful connect or when presence is switched on.
    std::optional<std::chrono::steady_clock::time_point> last_connect_failure;

    utils::CancellationToken stop;
    std::mutex tasks_mu;
    std::vector<utils::Task<void>> tasks;

    Inner(utils::Clock& c, std::optional<fs::path> d) : clock(c), fixed_dir(std::move(d)) {}

    // Taken at each use: the custom game directory may be configured after start-up.
    fs::path dir() const { return fixed_dir ? *fixed_dir : presence_files::presence_dir(); }

    // Whole seconds since the Unix epoch; none before it.
    std::optional<std::uint64_t> unix_now() {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
        if (s < 0) return std::nullopt;
        return static_cast<std::uint64_t>(s);
    }
    std::uint64_t now_ms() { return presence_files::unix_millis(clock.now()); }

    bool is_enabled() const {
        std::lock_guard lk(data_mu);
        return enabled;
    }

    // None means that no fresh client file exists. A file without usable texts still gives a pair
    // of empty strings, which counts as an active client and hides the launcher's own texts.
    std::optional<ClientTexts> read_client_texts() {
        auto value = presence_files::read_active_client_state(dir(), now_ms());
        if (!value) return std::nullopt;
        return presence_files::client_texts(*value);
    }

    // Only the first failure since the last reset is logged as a warning, so a machine without
    // Discord does not fill the log. Every failure restarts the back-off. Takes only data_mu, so
    // it may be called with or without client_mu held.
    void record_connect_failure(const AppError& error) {
        std::lock_guard lk(data_mu);
        if (!last_connect_failure)
            LOG_WARN(kTarget, "Discord not reachable ({}); retrying at most every {}s", error.message(),
                     std::chrono::seconds(kReconnectBackoff).count());
        else
            LOG_DEBUG(kTarget, "Discord still not reachable: {}", error.message());
        last_connect_failure = clock.monotonic();
    }

    // Locks client_mu itself, so the caller must not hold it. Success does not prove that a client
    // exists: with presence off it also returns without an error.
    Result<void> connect() {
        if (!is_enabled()) {
            LOG_DEBUG(kTarget, "Discord Rich Presence is disabled, skipping connection");
            return {};
        }
        LOG_TRACE(kTarget, "Attempting to connect to Discord...");
        std::lock_guard lk(client_mu);
        if (client) {
            LOG_TRACE(kTarget, "Discord client already exists");
            return {};
        }
        LOG_TRACE(kTarget, "No existing Discord client, creating new one...");
        auto fresh = std::make_unique<DiscordIpcClient>(application_id, socket_dirs);
        LOG_TRACE(kTarget, "Discord client created, connecting...");
        if (auto r = fresh->connect(); !r) {
            auto error = AppError::discord("Discord connection error: " + r.error());
            record_connect_failure(error);
            return Err(std::move(error));
        }
        LOG_INFO(kTarget, "Successfully connected to Discord client");
        // Installed only now, so a client that failed to connect is dropped and never seen by a
        // sender.
        client = std::move(fresh);
        std::lock_guard data(data_mu);
        last_connect_failure.reset();
        return {};
    }

    Result<void> disconnect() {
        LOG_DEBUG(kTarget, "Attempting to disconnect from Discord...");
        std::lock_guard lk(client_mu);
        // Moved out before closing, so the manager counts as disconnected even when close fails.
        // The old client is destroyed before client_mu is released.
        auto taken = std::move(client);
        if (!taken) {
            LOG_DEBUG(kTarget, "No active Discord client to disconnect");
            return {};
        }
        LOG_DEBUG(kTarget, "Found active Discord client, closing connection...");
        if (auto r = taken->close(); !r) {
            auto error = AppError::discord("Discord disconnect error: " + r.error());
            LOG_WARN(kTarget, "Error disconnecting from Discord client: {}", error.message());
            return Err(std::move(error));
        }
        LOG_INFO(kTarget, "Successfully disconnected from Discord client");
        return {};
    }

    // The caller holds client_mu.
    Result<void> build_and_set_activity(DiscordIpcClient& ipc, const DiscordState& state) {
        const auto texts = read_client_texts();
        LOG_TRACE(kTarget, "Building activity for state: {}, client_active: {}", state.debug(), texts.has_value());
        // One time for the whole activity. It is also the fallback start, so without a stored
        // start the elapsed time begins anew with each send.
        const std::uint64_t now = unix_now().value_or(0);
        // Copied out so that data_mu is not held during the IPC exchange below.
        std::optional<std::uint64_t> idle, game;
        {
            std::lock_guard lk(data_mu);
            idle = idle_since;
            game = game_started_at;
        }
        std::optional<std::string> details, line;
        std::uint64_t start = now;
        if (texts) {
            details = texts->first;
            line = texts->second;
            // The client's texts win whatever the stored state is. A running game's start comes
            // first, then the idle start: with game 1000 and idle 400 the result is 1000, with
            // only idle set it is 400.
            start = game ? *game : idle.value_or(now);
        } else {
            switch (state.kind) {
                case DiscordState::Kind::InGame:
                    details = "Im Spiel";
                    line = "Minecraft " + state.mc_version;
                    start = game.value_or(now);
                    break;
                case DiscordState::Kind::Idle:
                    line = "Im Launcher";
                    start = idle.value_or(now);
                    break;
                case DiscordState::Kind::Custom:
                    line = state.text;
                    start = idle.value_or(now);
                    break;
            }
        }
        nlohmann::json activity = nlohmann::json::object();
        // Texts shorter than two characters are left out altogether instead of being sent, which
        // also covers the empty strings of a client file that lacks a field.
        if (details && char_count(*details) >= 2) activity["details"] = *details;
        if (line && char_count(*line) >= 2) activity["state"] = *line;
        activity["timestamps"] = {{"start", start}};
        activity["assets"] = {{"large_image", "icon_512px"}, {"large_text", "RivedOvuzod"}};
        const std::string url = button_url ? *button_url : utils::Endpoints::get("maker_web") + "/client/";
        activity["buttons"] = nlohmann::json::array({{{"label", "RivedOvuzod holen"}, {"url", url}}});
        if (auto r = ipc.set_activity(activity); !r) return Err(AppError::discord("Discord activity error: " + r.error()));
        return {};
    }

    // Unreachable Discord is not an error here: the state is stored and the call succeeds. Only a
    // resend that fails after a successful reconnect returns an error. The caller must hold
    // neither mutex.
    Result<void> set_state_internal(const DiscordState& state, bool forced) {
        if (!is_enabled()) {
            LOG_DEBUG(kTarget, "Discord Rich Presence is disabled, ignoring state update");
            return {};
        }
        {
            std::lock_guard lk(data_mu);
            // An unforced repeat stops here, before the file is written or anything is sent.
            // Callers that want the same state sent again, such as the loop and the focus handler,
            // must pass forced.
            if (!forced && current_state == state) {
                LOG_TRACE(kTarget, "Discord state unchanged, skipping update");
                return {};
            }
            LOG_TRACE(kTarget, "Updating Discord state from {} to {}", current_state.debug(), state.debug());
            current_state = state;
        }
        // Written before the connection is looked at, so the file follows the state even during
        // the back-off.
        presence_files::write_launcher_state_file(dir(), state, now_ms());

        std::unique_lock lk(client_mu);
        if (!client) {
            // connect locks client_mu itself, so keeping it here would deadlock.
            lk.unlock();
            std::optional<std::chrono::steady_clock::time_point> failed;
            {
                std::lock_guard data(data_mu);
                failed = last_connect_failure;
            }
            if (failed && clock.monotonic() - *failed < kReconnectBackoff) {
                LOG_DEBUG(kTarget, "Discord unreachable, skipping reconnect during backoff");
                return {};
            }
            LOG_DEBUG(kTarget, "No Discord client available, attempting to reconnect...");
            if (!connect()) return {};
            lk.lock();
            // The lock was free in between, so another thread may have disconnected, or connect
            // may have returned early because presence was switched off. The pointer must be
            // checked again before use.
            if (!client) {
                LOG_WARN(kTarget, "Failed to get Discord client, cannot set activity");
                return {};
            }
        }
        LOG_TRACE(kTarget, "Sending activity to Discord...");
        // client_mu stays held from here through the reconnect and the resend, so no other state
        // can slip in between.
        auto sent = build_and_set_activity(*client, state);
        if (sent) {
            LOG_TRACE(kTarget, "Successfully updated Discord Rich Presence");
            return {};
        }
        LOG_WARN(kTarget, "Failed to update Discord Rich Presence: {}", sent.error().message());
        LOG_DEBUG(kTarget, "Attempting to reconnect to Discord...");
        if (auto r = client->reconnect(); !r) {
            auto error = AppError::discord("Discord reconnect error: " + r.error());
            // Dropping the dead client sends the next update down the connect path, where the
            // back-off recorded below applies.
            client.reset();
            lk.unlock();
            record_connect_failure(error);
            return {};
        }
        LOG_DEBUG(kTarget, "Reconnection successful, trying to set activity again...");
        auto again = build_and_set_activity(*client, state);
        if (!again) {
            LOG_ERROR(kTarget, "Failed to update Discord Rich Presence after reconnect: {}", again.error().message());
            return again;
        }
        LOG_DEBUG(kTarget, "Successfully updated Discord Rich Presence after reconnect");
        return {};
    }

    // The variant for callers that must not fail because of Discord: it logs the error of
    // set_state_internal and reports success.
    Result<void> set_state(const DiscordState& state, bool forced) {
        LOG_TRACE(kTarget, "Setting Discord state to: {}", state.debug());
        if (auto r = set_state_internal(state, forced); !r)
            LOG_ERROR(kTarget, "Error setting Discord state: {}. Continuing without Discord presence.", r.error().message());
        return {};
    }

    void spawn(std::function<void()> job) {
        std::lock_guard lk(tasks_mu);
        // Finished handles are dropped at each call, so the list does not grow with every switch
        // of the setting.
        std::erase_if(tasks, [](const utils::Task<void>& t) { return t.is_finished(); });
        tasks.push_back(utils::Runtime::global().spawn(std::move(job)));
    }

    // Shows a game client's texts within one period of their change, and refreshes the
    // activity every 15 to 20 s while a game runs or a client file is present.
    void run_loop() {
        auto last_refresh = clock.monotonic();
        // A false result ends the loop; the destructor relies on this when it cancels the token
        // before joining.
        while (clock.sleep_for(kLoopPeriod, &stop)) {
            loop_round(last_refresh);
            {
                std::lock_guard lk(rounds_mu);
                // Counts rounds that returned early too, for instance while presence is off.
                ++rounds;
            }
            rounds_cv.notify_all();
        }
    }

    // last_refresh belongs to run_loop and is touched by the loop's thread alone, so it needs no
    // lock.
    void loop_round(std::chrono::steady_clock::time_point& last_refresh) {
        if (!is_enabled()) return;
        const auto texts = read_client_texts();
        DiscordState copied;
        {
            std::lock_guard lk(data_mu);
            copied = current_state;
        }
        const bool active = texts.has_value() || copied.kind == DiscordState::Kind::InGame;
        {
            std::lock_guard lk(data_mu);
            // Texts that vanish count as a change as well, so the launcher's own state is shown
            // again once the client file is gone or stale.
            if (last_client_texts == texts) {
                const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - last_refresh);
                // Whole seconds are compared: 14.9 s counts as 14 and waits for the next round.
                if (!active || since < kActiveRefresh) return;
            } else {
                LOG_DEBUG(kTarget, "Client state file changed: {} -> {}", debug_texts(last_client_texts), debug_texts(texts));
            }
            // Recorded before the send and regardless of its outcome, so a failing send is not
            // repeated as a change in every round.
            last_client_texts = texts;
        }
        (void)set_state_internal(copied, true);
        last_refresh = clock.monotonic();
    }

    mutable std::mutex rounds_mu;
    mutable std::condition_variable rounds_cv;
    std::uint64_t rounds = 0;
    // Kept apart from tasks because wait_for_background joins everything in that list, and the
    // loop ends only after stop is cancelled.
    utils::Task<void> loop;
};

DiscordManager::DiscordManager(bool enabled) : DiscordManager(enabled, Options{}) {}

// Does not connect, even when enabled is true; the first state that gets as far as sending does.
// The loop is spawned last because it reads the fields set before it.
DiscordManager::DiscordManager(bool enabled, Options options) {
    LOG_INFO(kTarget, "Initializing Discord Rich Presence Manager (enabled: {})", enabled);
    if (!enabled) LOG_INFO(kTarget, "Discord Rich Presence is disabled");
    utils::Clock& clock = options.clock ? *options.clock : utils::real_clock();
    inner_ = std::make_shared<Inner>(clock, std::move(options.presence_dir));
    inner_->socket_dirs = std::move(options.socket_dirs);
    inner_->application_id = options.application_id.empty() ? kApplicationId : std::move(options.application_id);
    inner_->button_url = std::move(options.button_url);
    inner_->enabled = enabled;
    inner_->idle_since = inner_->unix_now();
    inner_->loop = utils::Runtime::global().spawn([inner = inner_] { inner->run_loop(); });
    LOG_INFO(kTarget, "Successfully initialized Discord Rich Presence Manager");
}

DiscordManager::~DiscordManager() {
    // Must come before the join, which would otherwise wait for a loop that has no reason to end.
    inner_->stop.cancel();
    (void)inner_->loop.join();
    wait_for_background();
}

// Acts only on a real change of the switch. Switching off closes the connection on the calling
// thread and waits for an exchange in progress; switching on leaves the connect to a background
// job.
Result<void> DiscordManager::set_enabled(bool enabled) {
    LOG_DEBUG(kTarget, "Setting Discord Rich Presence enabled: {}", enabled);
    bool old;
    {
        std::lock_guard lk(inner_->data_mu);
        old = inner_->enabled;
        // Set before disconnecting, so that updates starting from now on are ignored instead of
        // opening a new connection.
        inner_->enabled = enabled;
    }
    if (old && !enabled) {
        LOG_DEBUG(kTarget, "Discord was enabled, now disabled - disconnecting...");
        if (auto r = inner_->disconnect(); !r)
            LOG_ERROR(kTarget, "Failed to disconnect from Discord when disabling: {}", r.error().message());
    } else if (!old && enabled) {
        LOG_DEBUG(kTarget, "Discord was disabled, now enabled - spawning background connection...");
        {
            std::lock_guard lk(inner_->data_mu);
            // Forgetting an old failure lets updates that arrive meanwhile try at once, and a new
            // failure is logged as a warning again.
            inner_->last_connect_failure.reset();
        }
        inner_->spawn([inner = inner_] {
            LOG_INFO(kTarget, "Discord: Starting background connection...");
            if (auto r = inner->connect(); !r) {
                LOG_DEBUG(kTarget, "Discord not connected when enabling: {}", r.error().message());
                return;
            }
            // Forced because the stored state is often Idle already, and an unforced update would
            // then send nothing.
            if (auto r = inner->set_state_internal(DiscordState::idle(), true); !r)
                LOG_ERROR(kTarget, "Failed to set initial Discord state: {}", r.error().message());
            else
                LOG_INFO(kTarget, "Discord: Background connection completed successfully.");
        });
    } else {
        LOG_DEBUG(kTarget, "Discord enabled state unchanged: {}", enabled);
    }
    return {};
}

bool DiscordManager::is_enabled() const { return inner_->is_enabled(); }

bool DiscordManager::hands_off_to_launcher() const { return inner_->is_enabled(); }

Result<void> DiscordManager::handle_focus() {
    LOG_TRACE(kTarget, "Handling focus event within DiscordManager.");
    if (!inner_->is_enabled()) return {};
    // A copy, taken and unlocked before set_state_internal locks data_mu again.
    const DiscordState state = current_state();
    LOG_TRACE(kTarget, "Focus handling: Re-applying current state: {}", state.debug());
    return inner_->set_state_internal(state, true);
}

Result<void> DiscordManager::set_state(const DiscordState& state, bool forced) { return inner_->set_state(state, forced); }

Result<void> DiscordManager::set_custom_state(std::string text) {
    // Unforced: setting the same text twice in a row sends it once.
    return inner_->set_state(DiscordState::custom(std::move(text)), false);
}

Result<void> DiscordManager::set_state_internal(const DiscordState& state, bool forced) {
    return inner_->set_state_internal(state, forced);
}

void DiscordManager::clear_idle_timestamp() {
    if (!inner_->is_enabled()) return;
    std::lock_guard lk(inner_->data_mu);
    if (inner_->idle_since) {
        LOG_DEBUG(kTarget, "Clearing Discord idle start timestamp.");
        inner_->idle_since.reset();
    }
}

void DiscordManager::notify_game_start(const base::Uuid& process_id, std::optional<std::string> profile_name,
                                       std::optional<std::string> game_version) {
    LOG_DEBUG(kTarget, "Game start notification for process {}: profile={}, version={}", process_id.to_string(),
              debug_optional(profile_name), debug_optional(game_version));
    // Called before the block below because it locks data_mu itself. With presence off it leaves
    // the idle start untouched.
    clear_idle_timestamp();
    {
        // The start is stored before the state is applied, since building the activity reads it.
        // It is recorded with presence off too, so switching on during a game can still show the
        // true start. If one game starts at 1000 and another at 1600, it stays 1000.
        std::lock_guard lk(inner_->data_mu);
        // A second game keeps the first game's start.
        if (!inner_->game_started_at) inner_->game_started_at = inner_->unix_now();
    }
    // Without both values the stored state stays as it is, though the start time above is kept and
    // used for the client's own texts.
    if (profile_name && game_version)
        (void)inner_->set_state(DiscordState::in_game(std::move(*profile_name), std::move(*game_version)), true);
}

void DiscordManager::notify_game_stop(const base::Uuid& process_id) {
    LOG_DEBUG(kTarget, "Game stop notification for process {}", process_id.to_string());
    // Must precede the Idle update: a client file that is still fresh would otherwise replace the
    // Idle text with the ended game's texts.
    presence_files::remove_client_files(inner_->dir());
    // Read before data_mu is taken, because is_enabled locks it too.
    const bool enabled = inner_->is_enabled();
    {
        std::lock_guard lk(inner_->data_mu);
        inner_->game_started_at.reset();
        // An idle start that already exists is kept, so the idle time does not begin again.
        if (enabled && !inner_->idle_since) {
            LOG_DEBUG(kTarget, "Setting idle timestamp to current time.");
            inner_->idle_since = inner_->unix_now().value_or(0);
        }
    }
    (void)inner_->set_state(DiscordState::idle(), true);
}

DiscordState DiscordManager::current_state() const {
    std::lock_guard lk(inner_->data_mu);
    return inner_->current_state;
}

void DiscordManager::wait_for_background() {
    std::vector<utils::Task<void>> pending;
    {
        std::lock_guard lk(inner_->tasks_mu);
        // Swapped out so the joins run without tasks_mu and new jobs can still be spawned. Jobs
        // added after the swap are not waited for.
        pending.swap(inner_->tasks);
    }
    for (auto& t : pending) (void)t.join();
}

std::uint64_t DiscordManager::loop_rounds() const {
    std::lock_guard lk(inner_->rounds_mu);
    return inner_->rounds;
}

bool DiscordManager::wait_for_loop_rounds(std::uint64_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lk(inner_->rounds_mu);
    // n counts from construction, not from this call, so a number already reached returns true at
    // once. False means the limit passed first.
    return inner_->rounds_cv.wait_for(lk, limit, [&] { return inner_->rounds >= n; });
}

}  // namespace state
