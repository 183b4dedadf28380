#include "minecraft/api/mclogs_api.hpp"

#include "base/debug_text.hpp"

namespace minecraft::api::mclogs_api {

namespace {
std::string opt(const std::optional<std::string>& v) {
    return v ? "Some(" + base::debug_quoted(*v) + ")" : std::string("None");
}
}  // namespace

std::string MclogsApiResponse::debug() const {
    return std::string("MclogsApiResponse { success: ") + (success ? "true" : "false") + ", url: " + opt(url) +
           ", id: " + opt(id) + ", error: " + opt(error) + " }";
}

utils::http_client::HttpClient& http_client() {
    static utils::http_client::HttpClient& client = utils::http_client::HttpClient::create({
        .launcher_user_agent = false,
        .proxy_rule = false,
        .request_time_limit = std::chrono::seconds(30),
        .build_failure = "Failed to build static HTTP client",
    });
    return client;
}

}  // namespace minecraft::api::mclogs_api
