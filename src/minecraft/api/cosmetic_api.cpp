/*
 * Builds addresses under the cosmetics base and sends two kinds of authorised request: one that
 * posts a skin's variant and address, and one that reads a player's outfit as untyped JSON. Both
 * start from get_api_base, so the mode flag alone picks the host for a call.
 */
#include "minecraft/api/cosmetic_api.hpp"

#include "error/try.hpp"
#include "integrations/tandel_api.hpp"
#include "tandel_logging/log.hpp"
#include "utils/http_client.hpp"
#include "utils/json_record.hpp"

namespace minecraft::api::cosmetic_api {

namespace {

// Holds its own strings, so the views given to announce_skin are copied before the body text is
// made.
struct SkinAnnounceRequest {
    std::string variant;
    std::string url;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("variant", &SkinAnnounceRequest::variant),
                          jr::required("url", &SkinAnnounceRequest::url)};
    }
    static constexpr std::string_view json_name = "SkinAnnounceRequest";
};

}  // namespace

std::string CosmeticApi::get_api_base(bool experimental) {
    return integrations::tandel_api::get_api_base(experimental) + "/cosmetics";
}

Result<void> CosmeticApi::announce_skin(std::string_view token, bool experimental, std::string_view skin_url,
                                        std::string_view variant) {
    const std::string url = get_api_base(experimental) + "/user/skin/announce";
    LOG_TRACE("minecraft::api::cosmetic_api", "[Cosmetic API announce_skin] URL: {} variant: {}", url, variant);
    // Made before the request, so a body that cannot be written as JSON returns its error and
    // nothing is sent.
    const auto body = TRY(jr::try_to_text(SkinAnnounceRequest{std::string(variant), std::string(skin_url)}));
    // TRY returns early only on the error of send; the response itself is dropped here.
    TRY(utils::http_client::tdx_post(url).bearer(token).json_text_body(body).send("Announce skin"));
    return {};
}

Result<nlohmann::json> CosmeticApi::get_player_outfit(const base::Uuid& player, std::string_view token,
                                                      bool experimental) {
    const std::string url = get_api_base(experimental) + "/user/" + player.to_string() + "/outfit";
    LOG_TRACE("minecraft::api::cosmetic_api", "[Cosmetic API get_player_outfit] URL: {}", url);
    return utils::http_client::tdx_get(url).bearer(token).json<nlohmann::json>("Player outfit");
}

}  // namespace minecraft::api::cosmetic_api
