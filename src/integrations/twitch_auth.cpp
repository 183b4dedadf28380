/*
 * Trades a refresh token for a new Twitch access token with one form-encoded POST, and gives back
 * either the new tokens with an absolute expiry time or a failure marked permanent or transient.
 * Control passes through the send, the body read, the status check and the JSON parse, and the
 * first step that fails decides the answer. Nothing is stored or retried here, so saving the
 * result and acting on the failure kind are left to the caller.
 */
#include "integrations/twitch_auth.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>

#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"
#include "utils/text_case.hpp"

namespace integrations::twitch_auth {

namespace hc = utils::http_client;

namespace {
constexpr std::string_view kTarget = "minecraft::auth::twitch_auth";
// Must stay in lower case, because they are searched as substrings of a lower-cased message.
constexpr std::array<std::string_view, 4> kDeadTokenMarkers = {"invalid refresh token", "invalid_grant", "invalid client",
                                                               "invalid_client"};

}  // namespace

std::expected<RefreshedToken, RefreshFailure> refresh_token(const std::string& refresh, utils::Clock& clock) {
    LOG_INFO(kTarget, "[Twitch] Refreshing access token");
    hc::Request request;
    request.method = "POST";
    request.url = utils::Endpoints::get("twitch_id") + "/oauth2/token";
    request.headers.emplace_back("content-type", "application/x-www-form-urlencoded");
    // Both values are form-encoded, so a "&", "=" or "+" inside them cannot split or alter the
    // fields of the body.
    request.body = "client_id=" + hc::form_urlencode(utils::Endpoints::get("twitch_client_id")) +
                   "&grant_type=refresh_token&refresh_token=" + hc::form_urlencode(refresh);
    request.https_only = true;
    request.secret_body = true;
    auto response = hc::HttpClient::shared().send(request);
    if (!response)
        return std::unexpected(RefreshFailure{fmt::format("Twitch refresh request failed: {}", response.error().message),
                                              RefreshFailure::Kind::Transient});
    auto body = response->text();
    if (!body)
        return std::unexpected(
            RefreshFailure{fmt::format("Twitch refresh read failed: {}", body.error()), RefreshFailure::Kind::Transient});

    if (!response->is_success()) {
        // The raw body stands in when it is not JSON or has no message. A body of
        // {"error":"invalid_grant"} is therefore searched whole and still matches a marker.
        std::string message = *body;
        if (auto parsed = jr::from_text<TwitchErrorResponse>(*body); parsed && !parsed->message.empty())
            message = parsed->message;
        const int status = response->status;
        const std::string lowered = utils::ascii_lowercase(message);
        const bool dead = std::any_of(kDeadTokenMarkers.begin(), kDeadTokenMarkers.end(),
                                      [&](std::string_view m) { return lowered.find(m) != std::string::npos; });
        // Status and text must both agree: 400 with "Invalid refresh token" is permanent, while
        // 503 with the same text, or 400 with an unlisted text, stays transient.
        const bool permanent = status >= 400 && status <= 499 && status != 429 && dead;
        std::string text = fmt::format("Twitch refresh rejected ({}): {}", hc::status_text(status), message);
        if (permanent) LOG_WARN(kTarget, "[Twitch] {}", text);
        else LOG_WARN(kTarget, "[Twitch] {} (treating as transient)", text);
        return std::unexpected(RefreshFailure{std::move(text), permanent ? RefreshFailure::Kind::Permanent
                                                                          : RefreshFailure::Kind::Transient});
    }

    auto token = jr::from_text<TokenResponse>(*body);
    if (!token)
        return std::unexpected(RefreshFailure{fmt::format("Invalid Twitch refresh response: {}", token.error().message()),
                                              RefreshFailure::Kind::Transient});
    RefreshedToken out;
    out.access_token = token->access_token;
    // An answer without a refresh token keeps the one just used, so the caller never gets an empty
    // one in its place.
    out.refresh_token = token->refresh_token.empty() ? refresh : token->refresh_token;
    // Turns a lifetime into a point in time: at second 1,000,000 an expires_in of 14,400 gives
    // 1,014,400.
    out.expires_at = utils::Instant::from_system(clock.now()).seconds + token->expires_in;
    out.scopes = token->scope;
    return out;
}

}  // namespace integrations::twitch_auth
