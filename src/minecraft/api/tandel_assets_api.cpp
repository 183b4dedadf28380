/*
 * Fetches the asset manifest of one pack in a straight line: build the address, send the request,
 * extract the text, read the record. The first failing step ends the call, and the one label ties
 * the errors of the sending, text and parsing steps together. No state is kept between calls.
 */
#include "minecraft/api/tandel_assets_api.hpp"

#include <utility>
#include <vector>

#include "integrations/tandel_api.hpp"
#include "utils/api_utils.hpp"
#include "utils/http_client.hpp"

namespace minecraft::api::tandel_assets_api {

namespace {
constexpr std::string_view kLog = "minecraft::api::tandel_api";
constexpr std::string_view kLabel = "Tandel assets";
}  // namespace

Result<dto::TandelAssets> TandelApi::tandel_assets(std::string_view name, const std::optional<std::string>& uuid,
                                                   std::string_view token, bool experimental) {
    // Encoding the name as a single segment keeps a slash inside it from adding a path level:
    // "a/b" is sent as "a%2Fb".
    const std::string url = integrations::tandel_api::get_api_base(experimental) + "/launcher/pack/" +
                            utils::http_client::encode_path_segment(name);
    LOG_TRACE(kLog, "[Tandel API] Requesting assets of '{}'", name);
    // This is the address before the query is added, so the uuid does not appear in it.
    LOG_TRACE(kLog, "[Tandel API] Full URL: {}", url);
    auto request = utils::http_client::tdx_get(url).bearer(token);
    // The builder is consumed by the call and has to be assigned back; without a uuid the
    // parameter is left out altogether.
    if (uuid) request = std::move(request).query(std::vector<std::pair<std::string, std::string>>{{"uuid", *uuid}});
    auto response = std::move(request).send(kLabel);
    if (!response) return Err(std::move(response).error());
    LOG_TRACE(kLog, "[Tandel API] '{}' answered {}", name, response->status);
    // Yields the body text or an error, which is passed on unchanged.
    auto text = utils::api_utils::parse_text_response_with_logging(*response, kLabel);
    if (!text) return Err(std::move(text).error());
    auto record = jr::from_text<dto::TandelAssets>(*text);
    // The parse error carries both the reader's reason and the text that failed to parse.
    if (!record)
        return Err(utils::api_utils::parse_failure(kLabel, integrations::tandel_api::detail::reader_text(record.error()),
                                                   *text));
    return record;
}

}  // namespace minecraft::api::tandel_assets_api
