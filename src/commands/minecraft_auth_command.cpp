/*
 * Signs a player in through the browser and manages the stored accounts. `begin_login` starts a
 * callback server on a loopback port, opens the sign-in page and blocks until the redirect
 * delivers a code, the server ends or the time runs out, reporting its steps as events. The
 * server's task handle sits in a slot of the shared state, where `cancel_login` or a newer sign-in
 * can take it. An owner number kept beside the slot stops an older sign-in from ending a newer
 * one's server. Signing in and switching accounts both start a skin reconcile in the background.
 */
#include "commands/minecraft_auth_command.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <random>

#include <fmt/format.h>
#include <tandel_logging/log.hpp>

#include "commands/command_args.hpp"
#include "commands/minecraft_skin_command.hpp"
#include "error/try.hpp"
#include "integrations/minecraft_auth_callback.hpp"
#include "state/accounts/active_skin_state.hpp"
#include "state/accounts/minecraft_auth_store.hpp"
#include "state/state_manager.hpp"

namespace commands::minecraft_auth_command {

namespace {

constexpr const char* kTarget = "commands::minecraft_auth_command";
namespace auth = integrations::minecraft_auth;

// Which sign-in owns the handle in a State's login slot, so that each sign-in only ever stops
// its own server. Guarded by the slot's own mutex plus this one for the map itself.
std::mutex g_owner_mu;
// Keyed by the slot's address. The value 0 means that no sign-in owns the handle, which is why the
// login counter starts at 1.
std::map<const state::LoginSlot*, std::uint64_t> g_owner;
std::atomic<std::uint64_t> g_next_login{1};

// Callers already hold `slot.mu`, so the lock order is the slot first, then the map. Taking them
// the other way round could deadlock.
void set_owner(const state::LoginSlot* slot, std::uint64_t id) {
    std::lock_guard lock(g_owner_mu);
    g_owner[slot] = id;
}
// A slot that was never given an owner reads as 0, which no sign-in has as its number.
std::uint64_t owner(const state::LoginSlot* slot) {
    std::lock_guard lock(g_owner_mu);
    auto it = g_owner.find(slot);
    return it == g_owner.end() ? 0 : it->second;
}

// Takes whatever handle the slot holds.
std::optional<utils::Task<void>> take_any(state::LoginSlot& slot) {
    std::lock_guard lock(slot.mu);
    // Clearing the owner along with the handle makes the earlier sign-in's later `take_mine` find
    // nothing.
    set_owner(&slot, 0);
    // `exchange` leaves the slot empty; a plain move would leave an optional that still holds a
    // moved-from task.
    return std::exchange(slot.task, std::nullopt);
}

// Takes the handle only when it is this sign-in's.
std::optional<utils::Task<void>> take_mine(state::LoginSlot& slot, std::uint64_t me) {
    std::lock_guard lock(slot.mu);
    // If sign-in 1 was replaced by sign-in 2, the owner is 2, so number 1 gets nothing here and
    // the newer server keeps running.
    if (owner(&slot) != me) return std::nullopt;
    set_owner(&slot, 0);
    return std::exchange(slot.task, std::nullopt);
}

// Stops a server task and waits until it has ended (so the page in flight is written).
void stop(std::optional<utils::Task<void>> task) {
    // Accepts the empty result of the take functions, so callers need no check. It can block in
    // the join, so it is called after `slot.mu` has been released.
    if (!task) return;
    task->cancel();
    (void)task->join();
}

Result<void> emit(const state::State& s, const base::Uuid& id, state::EventType type, std::string message,
                  std::optional<double> progress) {
    return state::MinecraftAuthStore::emit_login_progress_event(s, id, type, std::move(message), progress);
}

// The same text fills `message` and `error`, so a listener reading either field sees the failure.
Result<void> emit_error(const state::State& s, const base::Uuid& id, const std::string& text) {
    state::EventPayload p;
    p.event_id = id;
    p.event_type = state::EventType::Error;
    p.message = text;
    p.error = text;
    return s.emit_event(std::move(p));
}

}  // namespace

// Finds a port by really binding and listening on it, then closes it again. The lowest free port
// from 25585 to 25685 wins. Nothing reserves it after the close, and that gap is why
// `start_callback_server` retries.
std::uint16_t find_available_port() {
    for (int port = 25585; port <= 25685; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Failing to get a socket skips this port instead of ending the search.
        if (fd < 0) continue;
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // as the server binds
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
        ::close(fd);
        if (ok) return static_cast<std::uint16_t>(port);
    }
    // Reached when no port in the range could be bound. This pick is not probed, so the server's
    // own bind decides whether it works.
    std::random_device rd;
    return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(25565, 25600)(rd));
}

Result<std::pair<std::uint16_t, auth::OAuthCallbackServer>> start_callback_server() {
    // The listener binds its port alone, so another program taking the probed port before the bind makes the bind
    // fail: probe again, a few times.
    constexpr int kAttempts = 5;
    // Attempts 1 to 4 log and probe again at once; the fifth failure is returned to the caller.
    // Any start error counts as an attempt, not just a taken port.
    for (int attempt = 1;; ++attempt) {
        const std::uint16_t port = find_available_port();
        auto server = auth::start_oauth_callback_server(port, auth::kSuccessPage, auth::kFailurePage);
        if (server) return std::pair{port, std::move(*server)};
        if (attempt == kAttempts) return Err(std::move(server.error()));
        LOG_WARN(kTarget, "[Login] Port {} was taken before the callback server bound it: {}", port,
                 server.error().message());
    }
}

void reconcile_skin_in_background(const base::Uuid& player) {
    // The id and its text are captured by value, because `player` is a reference that may be gone
    // by the time the task runs.
    minecraft_command::background_tasks().spawn([player, uuid = player.to_string()] {
        // The task may run when there is no state to use, so it asks with `try_get` and ends
        // quietly on null.
        const auto state = state::State::try_get();
        if (!state) return;
        auto changed = state->active_skin_manager->reconcile(uuid);
        if (!changed) {
            LOG_WARN(kTarget, "Skin reconcile for {} failed: {}", uuid, changed.error().message());
            return;
        }
        // Listeners are told only when the reconcile reports a real change.
        if (*changed) (void)state->event_state->skin_changed(player);
    });
}

// Blocks its caller for the whole sign-in. A completed one answers the account. A timeout or a
// closed server answers null after an error event, while a failed callback or token exchange
// returns its error.
Result<nlohmann::json> begin_login(const nlohmann::json&, const OpenUrl& open_url, const LoginOptions& options) {
    auto s = state::State::get();
    LOG_INFO(kTarget, "[Login] Using external browser flow (Flatpak detected)");
    auto& slot = *s->active_login;
    // Only one sign-in waits at a time: an earlier one ends as if cancelled and frees its port.
    stop(take_any(slot));

    auto started = start_callback_server();
    if (!started) return Err(AppError::other("Failed to start OAuth server: " + started.error().message()));
    auto& [port, server] = *started;
    // The redirect carries the port that was actually bound, so the session can be created only
    // after the server has started.
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/", port);
    LOG_INFO(kTarget, "[Login] Using redirect URI: {}", redirect_uri);
    const std::uint64_t me = g_next_login.fetch_add(1);
    {
        // Another sign-in may have filled the slot since the first stop. Swapping handle and owner
        // under one lock keeps the two in step, and declaring `earlier` outside that block lets
        // the join run unlocked.
        std::optional<utils::Task<void>> earlier;
        {
            std::lock_guard lock(slot.mu);
            earlier = std::exchange(slot.task, std::move(server.task));
            set_owner(&slot, me);
        }
        stop(std::move(earlier));
    }

    const base::Uuid event_id = base::Uuid::new_v4();
    TRY(emit(*s, event_id, state::EventType::AccountLoginStarted, "Starting browser-based login process", 0));

    s = state::State::get();
    auto session = TRY(s->minecraft_account_manager->begin_direct_oauth(redirect_uri));
    // Must come before the browser opens, so the server knows which state to expect when the
    // redirect arrives.
    server.expect_state(session.state);
    TRY(emit(*s, event_id, state::EventType::AccountLoginWaitingForBrowser, "Opening browser window for authentication", 10));

    LOG_INFO(kTarget, "[Login] Opening browser with URL: {}", session.auth_url);
    if (auto opened = open_url(session.auth_url); !opened)
        return Err(AppError::other("Failed to open browser: " + opened.error().message()));

    auto& clock = utils::real_clock();
    // The limit starts after the browser was launched, so the time spent opening it does not
    // count.
    const auto deadline = clock.now() + options.wait_limit;
    std::optional<Result<std::string>> value;
    auth::OneShot::Poll outcome = auth::OneShot::Poll::Empty;
    while (true) {
        const auto now = clock.now();
        if (now >= deadline) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Waits in slices no longer than what remains: with a 500 ms poll and 200 ms left it waits
        // 200 ms. `Empty` means this slice passed without news, and the loop goes on.
        outcome = server.receiver.wait_for(std::min(options.poll, left), value);
        if (outcome != auth::OneShot::Poll::Empty) break;
    }

    // `Value` says that the server delivered something, which can also be an error; that case is
    // handled further down.
    if (outcome == auth::OneShot::Poll::Value && value->has_value()) {
        LOG_INFO(kTarget, "[Login] Received authorization code");
        // Ends the server before the exchange, letting the browser's page finish. If a newer
        // sign-in has taken the handle, this does nothing.
        stop(take_mine(slot, me));
        TRY(emit(*s, event_id, state::EventType::AccountLoginExchangingToken,
                 "Exchanging authorization code for access token", 30));
        s = state::State::get();
        auto account = s->minecraft_account_manager->login_finish_direct_oauth_with_events(**value, session, event_id);
        // The failure goes out twice, as an event for listeners and as the command's own error.
        if (!account) {
            LOG_ERROR(kTarget, "[Login] Error during login flow: {}", account.error().debug());
            TRY(emit_error(*s, event_id, "Login failed: " + account.error().message()));
            return Err(account.error());
        }
        TRY(emit(*s, event_id, state::EventType::AccountLoginCompleted,
                 "Login completed successfully for " + account->username, 100));
        reconcile_skin_in_background(account->id);
        return nlohmann::json(state::public_account_json(*account));
    }
    if (outcome == auth::OneShot::Poll::Value) {
        const AppError delivered = value->error();
        LOG_ERROR(kTarget, "[Login] OAuth callback error: {}", delivered.debug());
        stop(take_mine(slot, me));
        TRY(emit_error(*s, event_id, "OAuth callback error: " + delivered.message()));
        return Err(delivered);
    }
    // The server ended without delivering a result, as after `cancel_login`.
    if (outcome == auth::OneShot::Poll::Closed) {
        LOG_ERROR(kTarget, "[Login] OAuth callback channel closed unexpectedly");
        (void)take_mine(slot, me);  // already stopped; dropped without waiting
        TRY(emit_error(*s, event_id, "Login connection closed unexpectedly"));
        return nlohmann::json(nullptr);
    }
    // Reached with the outcome still `Empty`, when the deadline has passed.
    LOG_INFO(kTarget, "[Login] Timeout waiting for OAuth callback");
    stop(take_mine(slot, me));
    TRY(emit_error(*s, event_id, "Login timeout: No response from browser after 10 minutes"));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> cancel_login(const nlohmann::json&) {
    auto s = state::State::get();
    auto task = take_any(*s->active_login);
    if (!task) return Err(AppError::other("No active login to cancel"));
    LOG_INFO(kTarget, "[Login] Cancelling browser-based login");
    // Requests the stop without joining. The waiting `begin_login` then sees its receiver closed
    // and finishes by itself.
    task->cancel();
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> remove_account(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "accountId"));
    auto s = state::State::get();
    TRY(s->minecraft_account_manager->remove_account(id));
    // Cached data of the player is dropped only after the account was removed, so a failed removal
    // leaves it in place. The cache manager may be absent.
    if (s->content_cache_manager) s->content_cache_manager->forget_player(id);
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> get_active_account(const nlohmann::json&) {
    auto s = state::State::get();
    auto account = TRY(s->minecraft_account_manager->get_active_account());
    if (!account) return nlohmann::json(nullptr);
    return nlohmann::json(state::public_account_json(*account));
}

Result<nlohmann::json> set_active_account(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "accountId"));
    auto s = state::State::get();
    // A failed switch returns here, so no reconcile starts for an account that did not become
    // active.
    TRY(s->minecraft_account_manager->set_active_account(id));
    reconcile_skin_in_background(id);
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> get_accounts(const nlohmann::json&) {
    auto s = state::State::get();
    // Starts as an explicit array, so having no accounts answers [] and not null.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& a : s->minecraft_account_manager->get_all_accounts())
        out.push_back(nlohmann::json(state::public_account_json(a)));
    return out;
}

}  // namespace commands::minecraft_auth_command
