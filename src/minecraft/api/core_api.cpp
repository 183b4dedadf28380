/*
 * Fetches one player's short user record with a single request and passes each way it can fail on
 * as an error: no response, a response the text step refuses, or text that does not read as the
 * record. Each step runs only after the one before it succeeded.
 */
#include "minecraft/api/core_api.hpp"

#include "integrations/tandel_api.hpp"
#include "utils/api_utils.hpp"
#include "utils/http_client.hpp"

namespace minecraft::api::core_api {

namespace {
constexpr std::string_view kLabel = "Minimal user info";
}

Result<dto::TandelUserMinimal> CoreApi::get_minimal_user_info(std::string_view token, const base::Uuid& uuid,
                                                              bool experimental) {
    const std::string base = integrations::tandel_api::get_api_base(experimental) + "/core";
    // One string fills both the path and the query, so the two cannot name different players.
    const std::string id = uuid.to_string();
    auto response = utils::http_client::tdx_get(base + "/user/info/" + id)
                        .query(std::vector<std::pair<std::string, std::string>>{{"uuid", id}})
                        .bearer(token)
                        .send(kLabel);
    if (!response) return Err(std::move(response).error());
    auto text = utils::api_utils::parse_text_response_with_logging(*response, kLabel);
    if (!text) return Err(std::move(text).error());
    auto record = jr::from_text<dto::TandelUserMinimal>(*text);
    if (!record) return Err(utils::api_utils::parse_failure(kLabel, integrations::tandel_api::detail::reader_text(record.error()), *text));
    return record;
}

}  // namespace minecraft::api::core_api
