/*
 * Sends one log as a form POST and turns the answer into either the paste's address or an error
 * with a reason. The upload runs in a fixed order: blank check, redaction and encoding, sending,
 * reading the JSON record, then the HTTP status, the success flag and the needed members. Each
 * step returns early on failure, so the later ones can rely on what was settled before them. The
 * client is shared between uploads; nothing else is kept.
 */
#include "minecraft/api/mclogs_api.hpp"

#include "base/debug_text.hpp"
#include "tandel_logging/log.hpp"
#include "tandel_logging/redact.hpp"
#include "utils/endpoints.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::api::mclogs_api {

namespace {
constexpr std::string_view kTarget = "minecraft::api::mclogs_api";

AppError failed(std::string reason) { return AppError::mclogs_upload_failed(std::move(reason)); }

// Keeps an absent member apart from an empty one in the log: None against Some("").
std::string opt(const std::optional<std::string>& v) {
    return v ? "Some(" + base::debug_quoted(*v) + ")" : std::string("None");
}
}  // namespace

std::string MclogsApiResponse::debug() const {
    return std::string("MclogsApiResponse { success: ") + (success ? "true" : "false") + ", url: " + opt(url) +
           ", id: " + opt(id) + ", error: " + opt(error) + " }";
}

utils::http_client::HttpClient& http_client() {
    // The static reference is set once, on the first call, and C++ makes that initialisation
    // thread-safe; later calls get the same client.
    static utils::http_client::HttpClient& client = utils::http_client::HttpClient::create({
        .launcher_user_agent = false,
        .proxy_rule = false,
        .request_time_limit = std::chrono::seconds(30),
        .build_failure = "Failed to build static HTTP client",
    });
    return client;
}

Result<std::string> upload_log_to_mclogs(std::string_view content) {
    namespace http = utils::http_client;
    LOG_INFO(kTarget, "Attempting to upload log to mclo.gs ({} bytes)", content.size());
    // Tested on the raw text, before the client is first used, so a blank log costs no request.
    if (utils::is_blank(content)) return Err(failed("Cannot upload empty log content"));

    http::Request request;
    request.method = "POST";
    request.url = utils::Endpoints::get("mclogs_api") + "/1/log";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // Masking has to come before encoding: once characters such as ':' or '/' are percent escapes,
    // the redaction rules would be matching altered text. "content=" stays outside the encoder so
    // that its '=' still separates key and value.
    request.body = "content=" + http::form_urlencode(tandel_logging::redact::mask_sensitive_data(content));
    auto sent = http_client().send(request);
    if (!sent) {
        LOG_ERROR(kTarget, "Network error during mclo.gs upload: {}", sent.error().message);
        return Err(failed("Network request failed: " + sent.error().message));
    }
    const http::Response& response = *sent;
    const std::string status = http::status_text(response.status);
    auto body = response.text();
    // A body that cannot be decoded as text becomes the same kind of failed result as bad JSON, so
    // one branch below handles both.
    Result<MclogsApiResponse> parsed = body ? jr::from_text<MclogsApiResponse>(*body)
                                            : Result<MclogsApiResponse>(Err(AppError::other(body.error())));
    // Without a readable record the HTTP status picks the reason: an HTML page sent with status
    // 502 is reported as an HTTP error, the same page with status 200 as a parse failure.
    if (!parsed) {
        if (!response.is_success()) {
            LOG_ERROR(kTarget, "mclo.gs upload failed with HTTP status: {}", status);
            return Err(failed("HTTP Error: " + status));
        }
        const std::string why = jr::reader_message(parsed.error());
        LOG_ERROR(kTarget, "Failed to parse JSON response from mclo.gs: {}", why);
        return Err(failed("Failed to parse response: " + why));
    }
    const MclogsApiResponse& reply = *parsed;
    LOG_DEBUG(kTarget, "Received mclo.gs API response: {}", reply.debug());
    // The record was readable despite the error status, so the service's own error text is
    // preferred and the status is only the fallback.
    if (!response.is_success()) {
        std::string reason = reply.error ? *reply.error : "HTTP Error: " + status;
        LOG_ERROR(kTarget, "mclo.gs upload failed with status {}: {}", status, reason);
        return Err(failed(std::move(reason)));
    }
    if (!reply.success) {
        std::string reason = reply.error ? *reply.error : std::string("Unknown API error");
        LOG_ERROR(kTarget, "mclo.gs API reported failure: {}", reason);
        return Err(failed(std::move(reason)));
    }
    // Both members are optional in the record, so this test must precede the dereference of url
    // below. The id is required too, although only the address is returned.
    if (!reply.url || !reply.id) {
        LOG_ERROR(kTarget, "mclo.gs API reported success but missing url or id. Response: {}", reply.debug());
        return Err(failed("API success but missing URL or ID"));
    }
    LOG_INFO(kTarget, "Successfully uploaded log to: {}", *reply.url);
    return *reply.url;
}

}  // namespace minecraft::api::mclogs_api
