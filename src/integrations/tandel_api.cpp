#include "integrations/tandel_api.hpp"

#include <cstdlib>

#include "utils/endpoints.hpp"
#include "utils/url_policy.hpp"
#include "utils/utf8_utils.hpp"

namespace integrations::tandel_api {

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
    if (value && *value && utils::is_valid_utf8(value)) return value;
    return utils::Endpoints::get("rivedovuzod_launcher_api");
}

Result<std::vector<std::string>> get_user_permissions(const std::string& uuid, std::string_view token,
                                                      bool experimental) {
    constexpr std::string_view kLabel = "Tandel permissions";
    const std::string url = get_api_base(experimental) + "/core/permissions";
    LOG_TRACE("minecraft::api::tandel_api", "[Tandel API] Requesting user permissions for {}", uuid);
    LOG_TRACE("minecraft::api::tandel_api", "[Tandel API] Full URL: {}", url);
    auto response = utils::http_client::tdx_get(url)
                        .bearer(token)
                        .query(std::vector<std::pair<std::string, std::string>>{{"uuid", uuid}})
                        .send(kLabel);
    if (!response) return Err(std::move(response).error());
    auto text = utils::api_utils::parse_text_response_with_logging(*response, kLabel);
    if (!text) return Err(std::move(text).error());
    auto nodes = jr::from_text<std::vector<std::string>>(*text);
    if (!nodes) return Err(utils::api_utils::parse_failure(kLabel, detail::reader_text(nodes.error()), *text));
    return nodes;
}

Result<tandel_packs::TandelModpacksConfig> get_modpacks(bool) {
    const std::string address = rivedovuzod_launcher_api() + "/modpacks.json";
    if (!utils::url_policy::is_secure_or_loopback_url(address))
        return Err(AppError::other(
            fmt::format("Failed to reach {}: {}", address, "refused, the catalogue is fetched over https only")));
    return get_rivedovuzod_json<tandel_packs::TandelModpacksConfig>("modpacks.json", true);
}

namespace detail {

Result<std::string> get_launcher_document(const std::string& address, bool https_only) {
    utils::http_client::Request req;
    req.method = "GET";
    req.url = address;
    req.https_only = https_only;
    auto res = utils::http_client::HttpClient::shared().send(req);
    if (!res) return Err(AppError::other(fmt::format("Failed to reach {}: {}", address, res.error().message)));
    if (!res->is_success())
        return Err(AppError::other(fmt::format("{} answered {}", address, utils::http_client::status_text(res->status))));
    auto text = res->text();
    if (!text) return Err(AppError::other(fmt::format("Failed to parse {}: {}", address, text.error())));
    return std::move(*text);
}

std::string reader_text(const AppError& e) {
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

}  // namespace detail

}  // namespace integrations::tandel_api
