/*
 * Keeps the signed-in accounts in memory, mirrors them to a JSON file and runs the Microsoft, Xbox
 * and Minecraft token chain that signs in or refreshes them. A change edits the list under
 * accounts_mu_, releases it and then calls save(), which takes that mutex again; calling save()
 * with it held would deadlock. Where both are held, accounts_mu_ is taken before device_mu_.
 * Network calls run on copies with no list lock held, so their results are written back by account
 * id and may find the account gone. Sign-in goes through begin_direct_oauth() and then
 * login_finish_direct_oauth_with_events().
 */
#include "state/accounts/minecraft_auth_store.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>
#include <tandel_logging/log.hpp>
#include <tandel_logging/redact.hpp>

#include "error/try.hpp"
#include "integrations/twitch_auth.hpp"
#include "state/state_file.hpp"
#include "state/state_manager.hpp"
#include "utils/backup_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"
#include "utils/utf8_utils.hpp"

namespace state {

using namespace integrations::minecraft_auth;
namespace twitch_auth = integrations::twitch_auth;

namespace {

constexpr const char* kTarget = "minecraft::auth::minecraft_auth";

namespace hc = utils::http_client;
namespace redact = tandel_logging::redact;

}  // namespace

// The file

void publish_log_redactions(const std::vector<Credentials>& accounts) {
    // Hands the logger each account's name and id as a pair. The whole list is handed over at each
    // load and save, so the redactions follow the accounts.
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(accounts.size());
    for (const auto& a : accounts) pairs.emplace_back(a.username, a.id.to_string());
    redact::publish_log_redactions(pairs);
}

// Builds the store in two steps, since loading can fail and a constructor has no way to return a
// Result. The caller gets the store only after load() has succeeded; a folder that cannot be
// created or a file that cannot be read gives an error instead.
Result<std::shared_ptr<MinecraftAuthStore>> MinecraftAuthStore::create(std::filesystem::path path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return Err(AppError::io(ec, path.parent_path().string()));
    }
    auto store = std::make_shared<MinecraftAuthStore>(std::move(path));
    TRY(store->load());
    return store;
}

// Reads the file into a local document first and takes the locks only to move it into the members.
// A missing file returns early and leaves the members as they are, empty on a fresh store.
Result<void> MinecraftAuthStore::load() {
    LOG_TRACE(kTarget, "[Storage] Starting load operation");
    // A read error (a folder in the file's place) fails the start; bytes that are not UTF-8,
    // and anything else than a regular file, are damaged content like any other and take the
    // same way as unreadable JSON.
    const state_file::Found found = TRY(state_file::read_state_file(path_));
    if (found.kind == state_file::Found::Kind::Missing) {
        LOG_INFO(kTarget, "[Storage] No account file found, starting with empty accounts");
        return {};
    }
    LOG_TRACE(kTarget, "[Storage] Account file exists at: {}", path_.string());
    const std::string& text = found.bytes;
    LOG_TRACE(kTarget, "[Storage] Successfully read data, length: {} bytes", text.size());

    AccountStore doc;
    // Three kinds of bad content become one error type here: a file reported as damaged, bytes
    // that are not UTF-8, and text that does not read as an AccountStore. The UTF-8 check comes
    // before the parser, so such bytes never reach it.
    auto parsed = found.kind == state_file::Found::Kind::Damaged ? Result<AccountStore>(Err(AppError::json(found.why)))
                  : utils::is_valid_utf8(text)
                      ? jr::from_text<AccountStore>(text)
                      : Result<AccountStore>(Err(AppError::json("stream did not contain valid UTF-8")));
    if (parsed) {
        doc = std::move(*parsed);
    } else {
        LOG_ERROR(kTarget,
                  "[Storage] Failed to deserialize account data: {}. The accounts.json file appears to be corrupted. "
                  "Resetting to empty state.",
                  jr::reader_message(parsed.error()));
        // The damaged file is moved away before the store goes on with an empty document. If the
        // move fails, TRY ends the load, because the next save would otherwise overwrite the only
        // copy of the tokens.
        auto moved = TRY(utils::backup_utils::move_aside(path_));
        LOG_ERROR(kTarget, "[Storage] The unreadable account file was kept as {}", moved.string());
    }

    std::unique_lock list_lock(accounts_mu_);
    accounts_ = std::move(doc.accounts);
    // The redactions are published before the list lock is released, so no other thread can read a
    // loaded account that the logger has not been given.
    publish_log_redactions(accounts_);
    {
        std::unique_lock device_lock(device_mu_);
        device_token_ = std::move(doc.token);
    }
    LOG_INFO(kTarget, "[Storage] Loaded {} accounts (device token: {})", accounts_.size(), device_token_ ? "yes" : "no");
    return {};
}

Result<void> MinecraftAuthStore::save() {
    // Held from the snapshot to the end of the write. Without it, a thread with an older snapshot
    // could finish last: one copies two accounts, another copies three and writes them, then the
    // first writes its two and the third is gone from disk.
    std::lock_guard save_lock(save_mu_);
    LOG_DEBUG(kTarget, "[Storage] Starting save operation");
    AccountStore doc;
    {
        // Both shared locks are held together so the list and the device token come from the same
        // moment. They are dropped before the text is built and written, so users of the list need
        // not wait for the disk.
        std::shared_lock list_lock(accounts_mu_);
        std::shared_lock device_lock(device_mu_);
        doc.accounts = accounts_;
        doc.token = device_token_;
    }
    publish_log_redactions(doc.accounts);
    LOG_DEBUG(kTarget, "[Storage] Saving AccountStore with {} accounts to: {}", doc.accounts.size(), path_.string());
    auto text = jr::try_to_text(doc, true);
    if (!text) return Err(AppError::json(jr::reader_message(text.error())));
    // The document holds every token in the clear: written 0600, and through a link in its
    // place (which stays a link, as for every state file) never readable by others.
    TRY(state_file::write_through(path_, *text, state_file::Content::Secret));
    LOG_DEBUG(kTarget, "[Storage] Save operation completed successfully");
    return {};
}

// ---------------------------------------------------------------------------------------------
// Store: list operations

std::vector<Credentials> MinecraftAuthStore::get_all_accounts() const {
    LOG_TRACE(kTarget, "[Account Manager] Starting get_all_accounts operation");
    LOG_TRACE(kTarget, "[Account Manager] Acquiring read lock");
    std::shared_lock lock(accounts_mu_);
    LOG_TRACE(kTarget, "[Account Manager] Successfully acquired read lock");
    LOG_TRACE(kTarget, "[Account Manager] Found {} accounts", accounts_.size());
    auto copy = accounts_;
    LOG_TRACE(kTarget, "[Account Manager] Returning all accounts");
    return copy;
}

std::optional<Credentials> MinecraftAuthStore::get_account_by_id(const base::Uuid& id) const {
    std::shared_lock lock(accounts_mu_);
    for (const auto& a : accounts_)
        if (a.id == id) return a;
    return std::nullopt;
}

// Replaces the account with the same id in place, so its position is kept, or appends it. The list
// changes before save() runs, so when the write fails the error is returned but the new state
// stays in memory.
Result<void> MinecraftAuthStore::update_or_insert(Credentials credentials) {
    LOG_DEBUG(kTarget, "[Account Manager] Starting account update/insert operation");
    LOG_DEBUG(kTarget, "[Account Manager] Account ID: {}", credentials.id.to_string());
    LOG_DEBUG(kTarget, "[Account Manager] Username: {}", credentials.username);
    {
        std::unique_lock lock(accounts_mu_);
        // Clearing covers the account being replaced too; its flag comes back with the new record.
        // An inactive record leaves the other flags alone, so putting it in place of the active
        // account leaves none active.
        if (credentials.active) {
            LOG_DEBUG(kTarget, "[Account Manager] New account is active, deactivating all other accounts");
            for (auto& a : accounts_) a.active = false;
        }
        auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Credentials& a) { return a.id == credentials.id; });
        if (it != accounts_.end()) {
            LOG_DEBUG(kTarget, "[Account Manager] Found existing account, updating credentials");
            // The flag must be read before the move assignment overwrites the stored record. OR
            // makes it sticky: stored true with incoming false stays true, and stored false with
            // incoming true becomes true.
            const bool keep_flag = it->ignore_child_protection_warning || credentials.ignore_child_protection_warning;
            *it = std::move(credentials);
            it->ignore_child_protection_warning = keep_flag;
            LOG_INFO(kTarget, "[Account Manager] Account successfully updated (merged ignore flag)");
        } else {
            LOG_DEBUG(kTarget, "[Account Manager] No existing account found, creating new account");
            accounts_.push_back(std::move(credentials));
            LOG_INFO(kTarget, "[Account Manager] New account successfully created");
        }
    }
    LOG_DEBUG(kTarget, "[Account Manager] Saving account changes to storage");
    TRY(save());
    LOG_DEBUG(kTarget, "[Account Manager] Account changes successfully saved");
    return {};
}

// An unknown id is only logged: the list is saved unchanged and the call succeeds. Removing the
// active account leaves none active until another is chosen or get_active_account() promotes the
// first in the list.
Result<void> MinecraftAuthStore::remove_account(const base::Uuid& id) {
    LOG_DEBUG(kTarget, "[Account Manager] Starting account removal for ID: {}", id.to_string());
    LOG_DEBUG(kTarget, "[Account Manager] Acquiring write lock for account removal");
    {
        std::unique_lock lock(accounts_mu_);
        LOG_DEBUG(kTarget, "[Account Manager] Successfully acquired write lock");
        const auto before = accounts_.size();
        std::erase_if(accounts_, [&](const Credentials& a) { return a.id == id; });
        if (accounts_.size() == before)
            LOG_INFO(kTarget, "[Account Manager] Warning: No account found with ID {}", id.to_string());
        else
            LOG_INFO(kTarget, "[Account Manager] Successfully removed account");
        LOG_DEBUG(kTarget, "[Account Manager] Releasing write lock");
    }
    LOG_DEBUG(kTarget, "[Account Manager] Saving changes after account removal");
    TRY(save());
    LOG_DEBUG(kTarget, "[Account Manager] Successfully saved changes");
    return {};
}

Result<void> MinecraftAuthStore::set_active_account(const base::Uuid& id) {
    LOG_DEBUG(kTarget, "[Account Manager] Starting set_active_account operation");
    LOG_INFO(kTarget, "[Account Manager] Setting account {} as active", id.to_string());
    LOG_DEBUG(kTarget, "[Account Manager] Acquiring write lock");
    {
        std::unique_lock lock(accounts_mu_);
        LOG_DEBUG(kTarget, "[Account Manager] Successfully acquired write lock");
        // Look the id up first: an unknown id must leave the current active account in place.
        auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Credentials& a) { return a.id == id; });
        if (it == accounts_.end()) {
            LOG_INFO(kTarget, "[Account Manager] Warning: Account not found");
            return Err(AppError::account(fmt::format("Account with ID {} not found", id.to_string())));
        }
        LOG_DEBUG(kTarget, "[Account Manager] Deactivating all accounts");
        for (auto& a : accounts_) a.active = false;
        LOG_DEBUG(kTarget, "[Account Manager] Found account, setting as active");
        it->active = true;
        LOG_DEBUG(kTarget, "[Account Manager] Releasing write lock");
    }
    LOG_DEBUG(kTarget, "[Account Manager] Saving changes");
    TRY(save());
    LOG_DEBUG(kTarget, "[Account Manager] Successfully saved changes");
    return {};
}

// Copies just the token fields into the stored account. Fields that may have changed while the
// network calls ran, such as active, username or twitch_token, keep their stored values. Gives
// false when the account is gone, and never adds one, so a removed account does not come back. It
// does not save; the callers do.
bool MinecraftAuthStore::write_back_tokens(const Credentials& fresh) {
    std::unique_lock lock(accounts_mu_);
    for (auto& a : accounts_) {
        if (a.id != fresh.id) continue;
        LOG_DEBUG(kTarget, "[Account Manager] Updating account in list");
        a.access_token = fresh.access_token;
        a.refresh_token = fresh.refresh_token;
        a.expires = fresh.expires;
        a.mc_access_token_expires = fresh.mc_access_token_expires;
        a.auth_flow = fresh.auth_flow;
        return true;
    }
    return false;
}

std::optional<base::Uuid> MinecraftAuthStore::active_account_id() const {
    std::shared_lock lock(accounts_mu_);
    for (const auto& a : accounts_)
        if (a.active) return a.id;
    return std::nullopt;
}

Result<bool> MinecraftAuthStore::update_tokens(const Credentials& fresh) {
    if (!write_back_tokens(fresh)) return false;
    TRY(save());
    return true;
}

// An empty token unlinks Twitch from the account. For an unknown id the early return also releases
// the lock and skips the save.
Result<void> MinecraftAuthStore::set_twitch_token(const base::Uuid& id, std::optional<TwitchToken> token) {
    {
        std::unique_lock lock(accounts_mu_);
        auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Credentials& a) { return a.id == id; });
        if (it == accounts_.end())
            return Err(AppError::account(fmt::format("Account with ID {} not found", id.to_string())));
        it->twitch_token = std::move(token);
    }
    return save();
}

Result<bool> MinecraftAuthStore::adopt_rotated_twitch_token(const base::Uuid& id, TwitchToken token) {
    {
        std::unique_lock lock(accounts_mu_);
        auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Credentials& a) { return a.id == id; });
        // Adopted only over an existing link and only with a strictly later expiry, so an older or
        // repeated token cannot replace a newer one, and a link cleared meanwhile is not restored.
        // With 1000 seconds stored, 1000 is refused and 1001 is taken.
        if (it == accounts_.end() || !it->twitch_token || !(token.expires > it->twitch_token->expires)) return false;
        it->twitch_token = std::move(token);
    }
    TRY(save());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Store: events

Result<void> MinecraftAuthStore::emit_login_progress_event(const State& state, const base::Uuid& event_id,
                                                           EventType type, std::string message,
                                                           std::optional<double> progress) {
    EventPayload p;
    p.event_id = event_id;
    p.event_type = type;
    p.message = std::move(message);
    p.progress = progress;
    return state.emit_event(std::move(p));
}

// Sends the event from a detached task, so a failing sign-in returns its error without waiting for
// delivery. The task owns the shared State pointer and copies of the id and text, since the
// caller's references may be gone by the time it runs. A failed emit is dropped.
void MinecraftAuthStore::emit_login_error_event(std::shared_ptr<State> state, const base::Uuid& event_id,
                                                std::string error) {
    utils::Runtime::global()
        .spawn([state = std::move(state), event_id, error = std::move(error)] {
            EventPayload p;
            p.event_id = event_id;
            p.event_type = EventType::Error;
            p.message = error;
            p.error = error;
            (void)state->emit_event(std::move(p));
        })
        .detach();
}

// Does nothing when there is no State, and only logs a failed emit: the offline notice must not
// turn a usable cached account into an error. The result is therefore always success.
Result<void> emit_offline_mode(const std::string& username) {
    auto state = State::try_get();
    if (!state) return {};
    EventPayload p;
    p.event_id = base::Uuid::new_v4();
    p.event_type = EventType::OfflineMode;
    p.message = username;
    if (auto r = state->emit_event(std::move(p)); !r)
        LOG_ERROR(kTarget, "[Token Check] Failed to emit offline-mode event: {}", r.error().message());
    return {};
}

// ---------------------------------------------------------------------------------------------
// Store: browser sign-in

Result<DirectOAuthSession> MinecraftAuthStore::begin_direct_oauth(const std::string& redirect_uri) const {
    // A build without its own client id would open a page that Microsoft refuses.
    if (!utils::Endpoints::microsoft_sign_in_configured())
        return Err(AppError::account("Microsoft sign-in is not configured in this build"));
    LOG_INFO(kTarget, "[Direct OAuth Flow] Starting direct OAuth2 login");
    DirectOAuthSession s;
    // The verifier stays in the session and goes out only with the code exchange; the URL carries
    // the challenge derived from it. The exchange must therefore be given this same session, or
    // the server will find that the two do not match.
    s.code_verifier = generate_oauth_challenge();
    s.code_challenge = pkce_challenge(s.code_verifier);
    s.state = generate_oauth_challenge();
    s.redirect_uri = redirect_uri;
    const std::string base = utils::Endpoints::get("microsoft_login") + "/consumers/oauth2/v2.0/authorize";
    if (!hc::url_host(base) || !hc::url_scheme(base))
        return Err(AppError::other("Failed to parse authorize URL: " + base));
    const std::pair<std::string_view, std::string> params[] = {
        {"client_id", utils::Endpoints::get("microsoft_client_id")},
        {"response_type", "code"},
        {"redirect_uri", redirect_uri},
        {"scope", std::string(kOAuthScope)},
        {"code_challenge", s.code_challenge},
        {"code_challenge_method", "S256"},
        {"state", s.state},
        {"prompt", "select_account"},
    };
    std::string url = base;
    // The first parameter is joined with '?' and the following ones with '&', giving
    // ?client_id=...&response_type=code and so on. Keys and values are both form-encoded, so a '&'
    // or '=' inside redirect_uri cannot start a new parameter.
    char sep = '?';
    for (const auto& [k, v] : params) {
        url += sep;
        url += hc::form_urlencode(k) + "=" + hc::form_urlencode(v);
        sep = '&';
    }
    s.auth_url = std::move(url);
    LOG_INFO(kTarget, "[Direct OAuth Flow] Generated authorization URL");
    return s;
}

// Runs the chain from authorisation code to stored account, each step feeding the next: Microsoft
// token, Xbox user token, XSTS token, Minecraft token, profile. Nothing is stored until the
// profile is in hand, so a failed step leaves an existing account as it was. The progress values
// 50, 60, 70 and 90 are sent before the step they announce. A progress event that cannot be sent
// ends the sign-in too.
Result<Credentials> MinecraftAuthStore::login_finish_direct_oauth_with_events(const std::string& code,
                                                                              const DirectOAuthSession& session,
                                                                              const base::Uuid& event_id) {
    LOG_INFO(kTarget, "[Direct OAuth Flow] Starting login_finish_direct_oauth");
    auto state = State::get();
    // Reports a failed step to the UI under the same event_id and returns the original error
    // without the prefix. It takes an AppError; the Minecraft and profile steps have their own
    // error type, so they report by hand and convert with into_app_error().
    auto fail = [&](std::string prefix, const AppError& e) {
        emit_login_error_event(state, event_id, prefix + e.message());
        return Err(e);
    };

    LOG_INFO(kTarget, "[Direct OAuth Flow] Exchanging code for access token");
    auto oauth = exchange_token(MinecraftAuthStep::GetOAuthToken, {{"client_id", utils::Endpoints::get("microsoft_client_id")},
                                                                   {"code", code},
                                                                   {"code_verifier", session.code_verifier},
                                                                   {"grant_type", "authorization_code"},
                                                                   {"redirect_uri", session.redirect_uri}});
    if (!oauth) return fail("Failed to exchange authorization code: ", oauth.error());

    LOG_INFO(kTarget, "[Direct OAuth Flow] Exchanging Microsoft token for Xbox token");
    TRY(emit_login_progress_event(*state, event_id, EventType::AccountLoginExchangingXboxToken,
                                  "Exchanging Microsoft token for Xbox token", 50));
    auto user_token = xbox_authenticate_rps(oauth->token.access_token);
    if (!user_token) return fail("Failed to authenticate with Xbox: ", user_token.error());

    LOG_INFO(kTarget, "[Direct OAuth Flow] Exchanging Xbox token for XSTS token");
    TRY(emit_login_progress_event(*state, event_id, EventType::AccountLoginExchangingXstsToken,
                                  "Exchanging Xbox token for XSTS token", 60));
    auto xsts = xsts_authorize_direct(*user_token);
    if (!xsts) return fail("Failed to authorize XSTS token: ", xsts.error());

    LOG_INFO(kTarget, "[Direct OAuth Flow] Getting Minecraft token");
    TRY(emit_login_progress_event(*state, event_id, EventType::AccountLoginGettingMinecraftToken,
                                  "Getting Minecraft access token", 70));
    auto mc = minecraft_token(std::move(*xsts));
    if (!mc) {
        emit_login_error_event(state, event_id, "Failed to get Minecraft token: " + mc.error().message());
        return Err(mc.error().into_app_error());
    }

    LOG_INFO(kTarget, "[Direct OAuth Flow] Fetching Minecraft profile");
    TRY(emit_login_progress_event(*state, event_id, EventType::AccountLoginFetchingProfile,
                                  "Fetching Minecraft profile", 90));
    auto profile = fetch_profile(mc->access_token);
    if (profile && !profile->profile.id) {
        // Storing it under the nil UUID would make every id-less answer the same account.
        profile = std::unexpected(MinecraftAuthenticationError::deserialize(
            MinecraftAuthStep::MinecraftProfile, profile->raw, "Missing id field in Minecraft profile response",
            profile->status));
    }
    if (!profile) {
        emit_login_error_event(state, event_id, "Failed to fetch Minecraft profile: " + profile.error().message());
        return Err(profile.error().into_app_error());
    }
    const base::Uuid id = *profile->profile.id;
    LOG_INFO(kTarget, "[Direct OAuth Flow] Profile retrieved - ID: Some({}), Name: {}", id.to_string(), profile->profile.name);

    // update_or_insert() replaces the whole record, so what a new sign-in does not produce has to
    // be carried over from the stored account: the Tandel tokens, the warning flag and the Twitch
    // link. On a first sign-in these keep their defaults.
    const auto existing = get_account_by_id(id);
    Credentials c;
    c.id = id;
    c.username = profile->profile.name;
    c.access_token = mc->access_token;
    c.refresh_token = oauth->token.refresh_token;
    // Counted from the moment of issue, not from now, as the later steps take time: issued at
    // 12:00:00 with expires_in 3600 gives 13:00:00 even when this line runs at 12:00:08.
    c.expires = plus_seconds(oauth->issued, oauth->token.expires_in);
    if (existing) c.tandel_credentials = existing->tandel_credentials;
    c.active = true;
    c.ignore_child_protection_warning = existing ? existing->ignore_child_protection_warning : false;
    c.auth_flow = AuthFlow::Direct;
    c.mc_access_token_expires = mc_token_expiry(mc->expires_in);
    if (existing) c.twitch_token = existing->twitch_token;

    TRY(update_or_insert(c));
    LOG_INFO(kTarget, "[Direct OAuth Flow] Login process completed successfully (auth_flow: Direct)");
    return c;
}

// ---------------------------------------------------------------------------------------------
// Store: refresh

Result<std::pair<Credentials, bool>> MinecraftAuthStore::refresh_tandel_token_if_necessary(const Credentials& credentials,
                                                                                          bool, bool) const {
    LOG_TRACE(kTarget, "[Token Refresh] Starting Tandel token refresh check for user: {}", credentials.username);
    return std::pair{credentials, false};
}

Result<Credentials> MinecraftAuthStore::refresh_token(Credentials credentials) {
    LOG_INFO(kTarget, "[Token Refresh] Starting token refresh for account: {} (auth_flow: {})", credentials.username,
             credentials.auth_flow ? fmt::format("Some({})", auth_flow_name(*credentials.auth_flow)) : "None");
    return refresh_token_direct(std::move(credentials));
}

// Trades the refresh token for a new Microsoft token and walks the same chain as a sign-in,
// without the profile step, so id and username stay as given. An error at a network step returns
// before the store is touched. The caller gets the full record even when the account was removed
// meanwhile.
Result<Credentials> MinecraftAuthStore::refresh_token_direct(Credentials credentials) {
    LOG_INFO(kTarget, "[Token Refresh] Getting OAuth refresh token (Direct flow)");
    auto oauth = TRY(exchange_token(MinecraftAuthStep::RefreshOAuthToken,
                                    {{"client_id", utils::Endpoints::get("microsoft_client_id")},
                                     {"refresh_token", credentials.refresh_token},
                                     {"grant_type", "refresh_token"},
                                     {"scope", std::string(kOAuthScope)}}));
    LOG_INFO(kTarget, "[Token Refresh] Getting Xbox token (direct via RPS)");
    auto user_token = TRY(xbox_authenticate_rps(oauth.token.access_token));
    LOG_INFO(kTarget, "[Token Refresh] Authorizing with XSTS (direct)");
    auto xsts = TRY(xsts_authorize_direct(user_token));
    LOG_INFO(kTarget, "[Token Refresh] Getting Minecraft token");
    auto mc = minecraft_token(std::move(xsts));
    if (!mc) return Err(mc.error().into_app_error());
    LOG_INFO(kTarget, "[Token Refresh] Creating new credentials");
    Credentials fresh = std::move(credentials);
    fresh.access_token = mc->access_token;
    fresh.refresh_token = oauth.token.refresh_token;
    fresh.expires = plus_seconds(oauth.issued, oauth.token.expires_in);
    fresh.mc_access_token_expires = mc_token_expiry(mc->expires_in);
    fresh.auth_flow = AuthFlow::Direct;
    LOG_INFO(kTarget, "[Token Refresh] Updating account in storage");
    // Only the tokens go back, and only into an account that still exists: a removal or a
    // switch of the active account made while the chain ran must stand.
    write_back_tokens(fresh);
    TRY(save());
    LOG_INFO(kTarget, "[Token Refresh] Token refresh completed successfully (Direct flow)");
    return fresh;
}

namespace {

// Looks at the Minecraft token's expiry, not at expires, which belongs to the Microsoft token. An
// unknown expiry counts as stale. The comparison includes the edge: with a threshold of 300
// seconds, a token with 300 seconds left is stale and one with 301 is not.
bool is_stale(const Credentials& c) {
    if (!c.mc_access_token_expires) return true;
    const auto threshold = auth_timings().refresh_threshold;
    return *c.mc_access_token_expires <= plus_seconds(utils::Instant::now(), static_cast<std::uint64_t>(threshold.count()));
}

}  // namespace

// Has three outcomes: a record means the tokens changed and the new ones should be used, an empty
// optional means the caller should go on with the credentials it has, and an error means the check
// failed. Callers must not read the empty optional as a missing account.
Result<std::optional<Credentials>> MinecraftAuthStore::update_tandel_and_microsoft_token(const Credentials& credentials,
                                                                                        bool experimental) {
    LOG_TRACE(kTarget, "[Token Check] Starting token validation check for user: {}", credentials.username);
    LOG_TRACE(kTarget, "[Token Check] Microsoft token expires at: {}", utils::to_rfc3339(credentials.expires));
    if (is_stale(credentials)) {
        LOG_INFO(kTarget, "[Token Check] Minecraft token stale or nearing expiry, initiating proactive refresh");
        auto refreshed = refresh_token(credentials);
        if (refreshed) {
            LOG_INFO(kTarget, "[Token Check] Successfully refreshed Microsoft token");
            auto checked = TRY(refresh_tandel_token_if_necessary(*refreshed, false, experimental));
            return std::optional<Credentials>(std::move(checked.first));
        }
        // Some refresh failures do not speak against the stored tokens. For those a reason comes
        // back and the empty optional keeps the cached record in use. The offline event is sent
        // only for the ones that is_offline_error() recognises; other errors go to the caller.
        if (auto reason = keep_cached_credentials_reason(refreshed.error())) {
            LOG_INFO(kTarget, "[Token Check] {} during refresh, using cached credentials", *reason);
            if (is_offline_error(refreshed.error())) (void)emit_offline_mode(credentials.username);
            return std::optional<Credentials>();
        }
        LOG_INFO(kTarget, "[Token Check] Error during token refresh: {}", refreshed.error().debug());
        return Err(refreshed.error());
    }
    LOG_DEBUG(kTarget, "[Token Check] Microsoft token valid until {}", utils::to_rfc3339(credentials.expires));
    if (credentials.ignore_child_protection_warning) {
        LOG_DEBUG(kTarget, "[Token Check] Skipping Tandel token check due to child protection warning ignore flag");
        return std::optional<Credentials>();
    }
    LOG_TRACE(kTarget, "[Token Check] Checking Tandel token status");
    auto checked = TRY(refresh_tandel_token_if_necessary(credentials, false, experimental));
    if (checked.second) return std::optional<Credentials>(std::move(checked.first));
    return std::optional<Credentials>();
}

Result<std::optional<Credentials>> MinecraftAuthStore::get_active_account() {
    auto state = State::get();
    const bool experimental = state->config_manager ? state->config_manager->is_experimental_mode() : false;
    LOG_TRACE(kTarget, "[Account Manager] Global experimental mode is: {}", experimental);
    return get_active_account(experimental);
}

// Returns the active account with checked tokens, or promotes the first account when none is
// active. The empty optional means that there are no accounts at all.
Result<std::optional<Credentials>> MinecraftAuthStore::get_active_account(bool experimental) {
    LOG_TRACE(kTarget, "[Account Manager] Starting get_active_account process");
    std::optional<Credentials> active;
    {
        LOG_TRACE(kTarget, "[Account Manager] Acquiring read lock to find active account");
        std::shared_lock lock(accounts_mu_);
        LOG_TRACE(kTarget, "[Account Manager] Successfully acquired read lock");
        for (const auto& a : accounts_)
            if (a.active) {
                // A copy is taken so the lock can go before the refresh, which makes network calls
                // and takes accounts_mu_ itself when it writes back.
                active = a;
                break;
            }
        LOG_TRACE(kTarget, "[Account Manager] Active account found: {}", active.has_value());
    }
    if (active) {
        LOG_TRACE(kTarget, "[Account Manager] Refreshing credentials for active account: {}", active->username);
        auto fresh = TRY(update_tandel_and_microsoft_token(*active, experimental));
        if (!fresh) return active;
        LOG_DEBUG(kTarget, "[Account Manager] Acquiring write lock to update account");
        write_back_tokens(*fresh);
        LOG_DEBUG(kTarget, "[Account Manager] Saving updated account");
        TRY(save());
        LOG_DEBUG(kTarget, "[Account Manager] Successfully saved account");
        return fresh;
    }
    LOG_DEBUG(kTarget, "[Account Manager] No active account found, checking for any accounts");
    Credentials first;
    {
        // Exclusive from the start, as the empty check and the change to the first element must
        // see the same list; front() on an empty vector is undefined.
        std::unique_lock lock(accounts_mu_);
        if (accounts_.empty()) {
            lock.unlock();
            LOG_INFO(kTarget, "[Account Manager] No accounts found at all");
            return std::optional<Credentials>();
        }
        LOG_INFO(kTarget, "[Account Manager] Setting first account as active: {}", accounts_.front().username);
        accounts_.front().active = true;
        first = accounts_.front();
    }
    LOG_DEBUG(kTarget, "[Account Manager] Saving changes");
    TRY(save());
    LOG_DEBUG(kTarget, "[Account Manager] Successfully saved changes");
    return std::optional<Credentials>(std::move(first));
}

// Like get_active_account(), but for a given account, and it leaves the active flags alone. An
// unknown id gives an empty optional, not an error.
Result<std::optional<Credentials>> MinecraftAuthStore::get_account_by_id_with_refresh(const base::Uuid& account_id,
                                                                                     bool experimental) {
    LOG_INFO(kTarget, "[Account Manager] Getting account by ID with refresh: {}", account_id.to_string());
    auto account = get_account_by_id(account_id);
    if (!account) {
        LOG_INFO(kTarget, "[Account Manager] Account with ID {} not found", account_id.to_string());
        return std::optional<Credentials>();
    }
    LOG_INFO(kTarget, "[Account Manager] Found account: {}. Refreshing tokens.", account->username);
    auto fresh = TRY(update_tandel_and_microsoft_token(*account, experimental));
    if (!fresh) {
        LOG_DEBUG(kTarget, "[Account Manager] Token refresh returned None, using original credentials");
        return account;
    }
    write_back_tokens(*fresh);
    TRY(save());
    return fresh;
}

// The Twitch check before a launch.
Result<void> MinecraftAuthStore::ensure_fresh_twitch_token(const base::Uuid& id, utils::Clock& clock) {
    static std::mutex refreshing;  // one check at a time in the whole program
    // The account is read after this lock is taken. A second launch that waited here then sees the
    // token stored by the first and returns, instead of sending the same refresh token again.
    std::lock_guard lock(refreshing);

    const auto account = get_account_by_id(id);
    if (!account || !account->twitch_token) return {};
    const utils::Instant now = utils::Instant::from_system(clock.now());
    // Tokens that would run out within the margin are renewed early. With now at 1000 and a margin
    // of 600 the limit is 1600: an expiry of 1600 is refreshed, 1601 is left.
    const utils::Instant limit{now.seconds + twitch_auth::kRenewalMarginSeconds, now.nanos};
    if (account->twitch_token->expires > limit) return {};

    LOG_INFO("minecraft::auth::minecraft_auth", "[Twitch] Stored token for account {} is stale, refreshing", id.to_string());
    auto refreshed = twitch_auth::refresh_token(account->twitch_token->refresh_token, clock);
    if (refreshed) {
        TwitchToken token;
        token.access_token = refreshed->access_token;
        token.refresh_token = refreshed->refresh_token;
        token.expires = utils::Instant{refreshed->expires_at, now.nanos};
        token.scopes = refreshed->scopes;
        return set_twitch_token(id, std::move(token));
    }
    // A permanent refusal clears the link, so later checks find no token and return early. Other
    // failures keep it, and the call still returns success, so a passing Twitch problem does not
    // surface as an error.
    if (refreshed.error().kind == twitch_auth::RefreshFailure::Kind::Permanent) {
        LOG_ERROR("minecraft::auth::minecraft_auth", "[Twitch] Refresh token for account {} is no longer valid ({}). Clearing link.",
                  id.to_string(), refreshed.error().message);
        return set_twitch_token(id, std::nullopt);
    }
    LOG_WARN("minecraft::auth::minecraft_auth",
             "[Twitch] Could not refresh account {} ({}), keeping the link for the next attempt", id.to_string(),
             refreshed.error().message);
    return {};
}

}  // namespace state
