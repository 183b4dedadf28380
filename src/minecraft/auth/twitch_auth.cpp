/*
 * Exchanges a Twitch refresh token for a new access token and applies the outcome to the stored
 * account. The store's check decides from the saved expiry whether an exchange is due; the
 * exchange sends one form request and sorts every failure into permanent or transient. That kind
 * decides what the store does next: permanent clears the Twitch link, transient leaves the record
 * as it is. Both halves read the time from the clock passed in, so the due check and the new
 * expiry agree.
 */
#include "minecraft/auth/twitch_auth.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>

#include "minecraft/auth/minecraft_auth.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"
#include "utils/text_case.hpp"

namespace minecraft::auth {

namespace twitch_auth {

namespace hc = utils::http_client;

namespace {
constexpr std::string_view kTarget = "minecraft::auth::twitch_auth";
// Searched as substrings of the lower-cased message, so an entry with a capital letter would never
// match.
constexpr std::array<std::string_view, 4> kDeadTokenMarkers = {"invalid refresh token", "invalid_grant", "invalid client",
                                                               "invalid_client"};

// Changes ASCII letters only and ignores the locale; the bytes of multi-byte characters pass
// through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
}  // namespace

std::expected<RefreshedToken, RefreshFailure> refresh_token(const std::string& refresh, utils::Clock& clock) {
    LOG_INFO(kTarget, "[Twitch] Refreshing access token");
    hc::Request request;
    request.method = "POST";
    request.url = utils::Endpoints::get("twitch_id") + "/oauth2/token";
    request.headers.emplace_back("content-type", "application/x-www-form-urlencoded");
    // Both values are form-encoded, because a raw "&", "=" or "+" in a token would change how the
    // body is parsed.
    request.body = "client_id=" + hc::form_urlencode(utils::Endpoints::get("twitch_client_id")) +
                   "&grant_type=refresh_token&refresh_token=" + hc::form_urlencode(refresh);
    request.https_only = true;
    auto response = hc::HttpClient::shared().send(request);
    if (!response)
        return std::unexpected(RefreshFailure{fmt::format("Twitch refresh request failed: {}", response.error().message),
                                              RefreshFailure::Kind::Transient});
    // Read before the status check, since a rejection's reason is in the body as well.
    auto body = response->text();
    if (!body)
        return std::unexpected(
            RefreshFailure{fmt::format("Twitch refresh read failed: {}", body.error()), RefreshFailure::Kind::Transient});

    if (!response->is_success()) {
        // The raw body stands in as the message when it is not the expected JSON or its message is
        // empty.
        std::string message = *body;
        if (auto parsed = jr::from_text<TwitchErrorResponse>(*body); parsed && !parsed->message.empty())
            message = parsed->message;
        const int status = response->status;
        const std::string lowered = lower(message);
        const bool dead = std::any_of(kDeadTokenMarkers.begin(), kDeadTokenMarkers.end(),
                                      [&](std::string_view m) { return lowered.find(m) != std::string::npos; });
        // A 400 with "Invalid refresh token" is permanent; the same text with 429 or 503 is
        // transient, and so is a 401 whose message holds no marker. The narrow test matters
        // because a permanent result costs the player the link.
        const bool permanent = status >= 400 && status <= 499 && status != 429 && dead;
        std::string text = fmt::format("Twitch refresh rejected ({}): {}", hc::status_text(status), message);
        if (permanent) LOG_WARN(kTarget, "[Twitch] {}", text);
        else LOG_WARN(kTarget, "[Twitch] {} (treating as transient)", text);
        return std::unexpected(RefreshFailure{std::move(text), permanent ? RefreshFailure::Kind::Permanent
                                                                          : RefreshFailure::Kind::Transient});
    }

    // An unreadable success answer says nothing about the refresh token, so it counts as
    // transient.
    auto token = jr::from_text<TokenResponse>(*body);
    if (!token)
        return std::unexpected(RefreshFailure{fmt::format("Invalid Twitch refresh response: {}", token.error().message()),
                                              RefreshFailure::Kind::Transient});
    RefreshedToken out;
    out.access_token = token->access_token;
    // An answer without a refresh token keeps the one just used; storing an empty string would
    // make the next renewal impossible.
    out.refresh_token = token->refresh_token.empty() ? refresh : token->refresh_token;
    // Turns the lifetime into an absolute time: at second 1,000 an expires_in of 14,400 gives
    // 15,400.
    out.expires_at = utils::Instant::from_system(clock.now()).seconds + token->expires_in;
    out.scopes = token->scope;
    return out;
}

}  // namespace twitch_auth

// The Twitch check of the account store lives beside the token exchange it drives.
Result<void> MinecraftAuthStore::ensure_fresh_twitch_token(const base::Uuid& id, utils::Clock& clock) {
    static std::mutex refreshing;  // one check at a time in the whole program
    // Held across the exchange and the save. The account is read only after this, so a caller that
    // waited sees the token its predecessor stored and does not spend the old one again.
    std::lock_guard lock(refreshing);

    const auto account = get_account_by_id(id);
    if (!account || !account->twitch_token) return {};
    const utils::Instant now = utils::Instant::from_system(clock.now());
    const utils::Instant limit{now.seconds + twitch_auth::kRenewalMarginSeconds, now.nanos};
    // A token that expires exactly at the limit is already renewed; only a strictly later expiry
    // skips the exchange.
    if (account->twitch_token->expires > limit) return {};

    LOG_INFO("minecraft::auth::minecraft_auth", "[Twitch] Stored token for account {} is stale, refreshing", id.to_string());
    auto refreshed = twitch_auth::refresh_token(account->twitch_token->refresh_token, clock);
    if (refreshed) {
        TwitchToken token;
        token.access_token = refreshed->access_token;
        token.refresh_token = refreshed->refresh_token;
        token.expires = utils::Instant{refreshed->expires_at, now.nanos};
        token.scopes = refreshed->scopes;
        // The account may have been removed during the request; the store then answers with its
        // unknown-id error, which is passed on.
        return set_twitch_token(id, std::move(token));
    }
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

}  // namespace minecraft::auth
