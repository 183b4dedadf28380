#pragma once
// The account store of the State ("accounts.json"): load and save, the list operations, the
// browser sign-in and the token refresh (through the request chain of integrations/), the
// sign-in events.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/event_state.hpp"
#include "state/accounts/minecraft_accounts.hpp"
#include "utils/runtime.hpp"

namespace state {

class State;

struct DirectOAuthSession {
    std::string code_verifier;
    std::string code_challenge;
    std::string state;
    std::string redirect_uri;
    std::string auth_url;
};

class MinecraftAuthStore {
public:
    // Creates the folder of `path` when missing and loads the file (start-up, phase 1).
    static Result<std::shared_ptr<MinecraftAuthStore>> create(std::filesystem::path path);
    explicit MinecraftAuthStore(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // Reads "accounts.json": absent -> empty; not a valid document -> moved aside to
    // "accounts.json.corrupted.<UTC time>" and empty; unreadable or not UTF-8 -> Io.
    Result<void> load();
    // Writes the whole document (0600, atomically) and republishes the log redactions.
    Result<void> save();

    std::vector<Credentials> get_all_accounts() const;
    std::optional<Credentials> get_account_by_id(const base::Uuid& id) const;
    Result<void> update_or_insert(Credentials credentials);
    Result<void> remove_account(const base::Uuid& id);
    Result<void> set_active_account(const base::Uuid& id);
    // The id of the account marked active, read as stored: no refresh, no fallback.
    std::optional<base::Uuid> active_account_id() const;
    // Replaces only the token fields (access_token, refresh_token, expires, auth_flow,
    // mc_access_token_expires) of the stored account with fresh.id and saves. false, and
    // nothing saved, when no such account is stored. Every other field stays, `active` too.
    Result<bool> update_tokens(const Credentials& fresh);
    // Replaces the Twitch token of the first account with the id (none clears it) and saves.
    // Unknown id: AccountError "Account with ID <id> not found", nothing saved.
    Result<void> set_twitch_token(const base::Uuid& id, std::optional<TwitchToken> token);
    // Takes a Twitch token renewed elsewhere: applied (and saved) only when the account
    // exists, already holds a Twitch token and the new one expires strictly later.
    Result<bool> adopt_rotated_twitch_token(const base::Uuid& id, TwitchToken token);
    // Before a launch: renews the account's Twitch token when it expires within 900 s, clears
    // it when Twitch says the refresh token is dead, keeps it on a transient failure. One
    // check at a time in the whole program. Errors are only the store's.
    Result<void> ensure_fresh_twitch_token(const base::Uuid& id, utils::Clock& clock = utils::real_clock());

    // Browser sign-in.
    Result<DirectOAuthSession> begin_direct_oauth(const std::string& redirect_uri) const;
    Result<Credentials> login_finish_direct_oauth_with_events(const std::string& code, const DirectOAuthSession& session,
                                                              const base::Uuid& event_id);

    // Accounts with renewed tokens.
    Result<std::optional<Credentials>> get_active_account();
    // The same with the mode given, for work that runs on a State of its own and must not
    // wait for the shared one (which may be gone by then).
    Result<std::optional<Credentials>> get_active_account(bool experimental);
    Result<std::optional<Credentials>> get_account_by_id_with_refresh(const base::Uuid& account_id, bool experimental);
    Result<std::optional<Credentials>> update_tandel_and_microsoft_token(const Credentials& credentials, bool experimental);
    Result<Credentials> refresh_token(Credentials credentials);
    Result<Credentials> refresh_token_direct(Credentials credentials);
    Result<std::pair<Credentials, bool>> refresh_tandel_token_if_necessary(const Credentials& credentials, bool force,
                                                                          bool experimental) const;

    static Result<void> emit_login_progress_event(const State& state, const base::Uuid& event_id,
                                                  EventType type, std::string message,
                                                  std::optional<double> progress);
    static void emit_login_error_event(std::shared_ptr<State> state, const base::Uuid& event_id,
                                       std::string error);

private:
    // Replaces the token fields of the stored account with the same id, if it still exists.
    bool write_back_tokens(const Credentials& fresh);

    std::filesystem::path path_;
    mutable std::shared_mutex accounts_mu_;
    std::vector<Credentials> accounts_;
    mutable std::shared_mutex device_mu_;
    std::optional<SaveDeviceToken> device_token_;
    std::mutex save_mu_;
};

// Tells the log redactor every known player name and UUID.
void publish_log_redactions(const std::vector<Credentials>& accounts);

// The offline event for the account's name (nothing when no State is published).
Result<void> emit_offline_mode(const std::string& username);

}  // namespace state
