/*
 * Chooses the base addresses of the maker and launcher services and offers two helpers: one
 * downloads a document as text, the other extracts the message from a reading error. Nothing is
 * cached, so the environment and the endpoint table are consulted on each call.
 */
#include "minecraft/api/tandel_api.hpp"

#include <cstdlib>

#include "utils/endpoints.hpp"

namespace minecraft::api::tandel_api {

// The result has no trailing slash, so a path appended to it must begin with one.
std::string get_api_base(bool experimental) {
    if (experimental) {
        LOG_TRACE("minecraft::api::tandel_api", "[Tandel API] Using experimental API endpoint");
        return utils::Endpoints::get("maker_api_staging") + "/api/v1";
    }
    LOG_TRACE("minecraft::api::tandel_api", "[Tandel API] Using production API endpoint");
    return utils::Endpoints::get("maker_api") + "/api/v1";
}

std::string rivedovuzod_launcher_api() {
    const char* value = std::getenv("RIVEDOVUZOD_LAUNCHER_API");
    // The variable overrides the configured endpoint only when set, non-empty and valid UTF-8;
    // otherwise it is passed over silently. The null test must come first because getenv returns
    // null for an unset variable.
    if (value && *value && jr::is_valid_utf8(value)) return value;
    return utils::Endpoints::get("rivedovuzod_launcher_api");
}

namespace detail {

// Sends a single GET and leaves the JSON unread. No answer, an error status and undecodable text
// all become Other, each message naming the address.
Result<std::string> get_launcher_document(const std::string& address) {
    utils::http_client::Request req;
    req.method = "GET";
    req.url = address;
    auto res = utils::http_client::HttpClient::shared().send(req);
    if (!res) return Err(AppError::other(fmt::format("Failed to reach {}: {}", address, res.error().message)));
    if (!res->is_success())
        return Err(AppError::other(fmt::format("{} answered {}", address, utils::http_client::status_text(res->status))));
    auto text = res->text();
    if (!text) return Err(AppError::other(fmt::format("Failed to parse {}: {}", address, text.error())));
    return std::move(*text);
}

std::string reader_text(const AppError& e) {
    // A component error yields its bare message; other payloads fall back to the error's full
    // message.
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

}  // namespace detail

}  // namespace minecraft::api::tandel_api
