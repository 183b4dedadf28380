/*
 * Lists a player's capes and changes the worn one through the Minecraft services, using the
 * player's bearer token. Reading goes from the profile request through capes_from_profile, and the
 * equipped cape is picked from that same list, so asking for it costs a full profile request.
 * Changes go to one address, with PUT to wear a cape and DELETE to wear none. No cape state is
 * kept here, so each query reflects the service's current answer.
 */
#include "minecraft/api/vanilla_cape_api.hpp"

#include <fmt/format.h>

#include "error/try.hpp"
#include "minecraft/api/mc_api.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"

namespace minecraft::api::vanilla_cape_api {

namespace {

constexpr std::string_view kTarget = "minecraft::api::vanilla_cape_api";
namespace http = utils::http_client;

// Body of the equip request, for example {"capeId": "abc"}.
struct ChangeCapeRequest {
    std::optional<std::string> cape_id;
    static constexpr auto json_fields() { return jr::Fields{jr::optional("capeId", &ChangeCapeRequest::cape_id)}; }
    static constexpr std::string_view json_name = "ChangeCapeRequest";
};

std::string active_cape_url() { return utils::Endpoints::get("minecraft_services") + "/minecraft/profile/capes/active"; }

// Sends a bearer request; a transport failure is logged with `failed` and is MinecraftApi.
Result<http::Response> send(const http::Request& request, std::string_view failed) {
    // Success here means only that an answer arrived. An error status is not turned into an error,
    // so callers must test is_success() themselves.
    auto response = http::HttpClient::shared().send(request);
    if (!response) {
        LOG_ERROR(kTarget, "{}: {}", failed, response.error().message);
        return Err(AppError::minecraft_api(response.error().message));
    }
    return std::move(*response);
}

// A refusal: "<status> - <body>", an unreadable body counting as empty.
std::string refusal_text(const http::Response& response) {
    return fmt::format("{} - {}", http::status_text(response.status), response.text().value_or(""));
}

// The member when it is a string.
std::optional<std::string> string_member(const jr::Json& object, const char* key) {
    const auto it = object.find(key);
    // A missing key, a null and a number all give nullopt, which lets callers cover them with one
    // default.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

Result<std::vector<VanillaCape>> VanillaCapeApi::get_owned_capes(std::string_view access_token) const {
    LOG_DEBUG(kTarget, "Fetching owned vanilla capes from Mojang API using bearer token");
    const auto request = mc_api::bearer_request("GET", utils::Endpoints::get("minecraft_services") + "/minecraft/profile",
                                                access_token);
    const auto response = TRY(send(request, "Failed to fetch profile from Mojang API"));
    // A refusal becomes Other with status and body, while a transport failure has already returned
    // as MinecraftApi, so callers can tell the two apart.
    if (!response.is_success()) {
        const std::string text = refusal_text(response);
        LOG_ERROR(kTarget, "Mojang API error {}: {}", http::status_text(response.status), response.text().value_or(""));
        return Err(AppError::other("Failed to fetch profile from Mojang: " + text));
    }
    // An unreadable body is passed on as empty text, which is not valid JSON, so it ends as a
    // decoding error and not as an empty cape list.
    return capes_from_profile(response.text().value_or(""));
}

// Needs no network or token, only the profile's text. Capes keep the order of the answer.
Result<std::vector<VanillaCape>> capes_from_profile(std::string_view profile_text) {
    auto profile = jr::from_text<jr::Json>(profile_text);
    if (!profile) {
        LOG_ERROR(kTarget, "Failed to parse profile response: {}", jr::reader_message(profile.error()));
        return Err(AppError::minecraft_api(fmt::format("error decoding response body: {}", jr::reader_message(profile.error()))));
    }
    LOG_DEBUG(kTarget, "Received profile response: {}", profile->dump());
    // Static because the reference below may bind to it; it lets a profile without capes run
    // through the same loop zero times.
    static const jr::Json kNone = jr::Json::array();
    // Members are looked up only in an object; anything else gives end(), which the next line
    // tests before dereferencing. A missing, null or non-array "capes" therefore counts as no
    // capes.
    const auto capes_at = profile->is_object() ? profile->find("capes") : profile->end();
    const jr::Json& capes = capes_at != profile->end() && capes_at->is_array() ? *capes_at : kNone;
    LOG_DEBUG(kTarget, "Found {} capes in profile", capes.size());
    std::vector<VanillaCape> out;
    for (const auto& element : capes) {
        // One element that is not an object fails the whole list, whereas missing members inside
        // an object merely get defaults.
        if (!element.is_object()) return Err(AppError::other("Invalid cape object format"));
        const std::string id = string_member(element, "id").value_or("unknown");
        // The comparison is case-sensitive, and a cape without a state counts as not worn.
        const bool worn = string_member(element, "state").value_or("INACTIVE") == "ACTIVE";
        // The values are positional, so their order must follow the declaration of VanillaCape.
        // The alias falls back to the id: {"id": "a1", "state": "ACTIVE"} gives "a1" for both, an
        // empty url and worn true, while {} gives "unknown" for both and worn false.
        out.push_back(VanillaCape{id, string_member(element, "alias").value_or(id), std::nullopt,
                                  string_member(element, "url").value_or(""), worn, std::nullopt, "unknown", worn});
    }
    LOG_DEBUG(kTarget, "Successfully converted {} capes", out.size());
    return out;
}

// Returns the first equipped cape in the list. Wearing none is a success holding an empty
// optional; an error means that the list could not be obtained.
Result<std::optional<VanillaCape>> VanillaCapeApi::get_currently_equipped_cape(std::string_view access_token) const {
    LOG_DEBUG(kTarget, "Fetching currently equipped vanilla cape using bearer token");
    for (auto& cape : TRY(get_owned_capes(access_token))) {
        if (!cape.equipped) continue;
        LOG_DEBUG(kTarget, "Found equipped cape: {} ({})", cape.name, cape.id);
        return std::optional<VanillaCape>(std::move(cape));
    }
    LOG_DEBUG(kTarget, "No cape currently equipped");
    return std::optional<VanillaCape>();
}

// Only an absent id removes the cape; an empty string is still an id and is sent as one.
Result<void> VanillaCapeApi::equip_cape(std::string_view access_token, const std::optional<std::string>& cape_id) const {
    return cape_id ? equip_cape_by_id(access_token, *cape_id) : unequip_cape(access_token);
}

Result<void> VanillaCapeApi::equip_cape_by_id(std::string_view access_token, const std::string& cape_id) const {
    LOG_DEBUG(kTarget, "Equipping cape: {}", cape_id);
    auto request = mc_api::bearer_request("PUT", active_cape_url(), access_token);
    // Appended, so the headers set by bearer_request stay in place.
    request.headers.emplace_back("Content-Type", "application/json");
    // A serialisation failure returns here, before anything is sent.
    request.body = TRY(jr::try_to_text(ChangeCapeRequest{cape_id}));
    const auto response = TRY(send(request, "Failed to equip cape"));
    if (!response.is_success()) {
        LOG_ERROR(kTarget, "Failed to equip cape - {}: {}", http::status_text(response.status), response.text().value_or(""));
        return Err(AppError::other("Failed to equip cape: " + refusal_text(response)));
    }
    LOG_DEBUG(kTarget, "Successfully equipped cape: {}", cape_id);
    return {};
}

Result<void> VanillaCapeApi::unequip_cape(std::string_view access_token) const {
    LOG_DEBUG(kTarget, "Unequipping cape");
    // The same address as for equipping, but DELETE needs neither a cape id nor a body.
    const auto request = mc_api::bearer_request("DELETE", active_cape_url(), access_token);
    const auto response = TRY(send(request, "Failed to unequip cape"));
    // As with equipping, a refusal is Other and carries the status and the answer's text.
    if (!response.is_success()) {
        LOG_ERROR(kTarget, "Failed to unequip cape - {}: {}", http::status_text(response.status), response.text().value_or(""));
        return Err(AppError::other("Failed to unequip cape: " + refusal_text(response)));
    }
    LOG_DEBUG(kTarget, "Successfully unequipped cape");
    return {};
}

}  // namespace minecraft::api::vanilla_cape_api
