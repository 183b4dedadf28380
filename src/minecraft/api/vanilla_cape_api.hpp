#pragma once
// The capes the active player owns at the Minecraft services, which one is worn, and putting
// one on or taking it off. Nothing is kept between calls: the services are asked anew.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace minecraft::api::vanilla_cape_api {

// One owned cape as the UI receives it; every key always written.
struct VanillaCape {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string url;
    bool equipped = false;
    std::optional<std::int64_t> obtained_at;
    std::string category;
    bool active = false;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &VanillaCape::id),
                          jr::required("name", &VanillaCape::name),
                          jr::optional("description", &VanillaCape::description),
                          jr::required("url", &VanillaCape::url),
                          jr::required("equipped", &VanillaCape::equipped),
                          jr::optional("obtained_at", &VanillaCape::obtained_at),
                          jr::required("category", &VanillaCape::category),
                          jr::required("active", &VanillaCape::active)};
    }
    static constexpr std::string_view json_name = "VanillaCape";
};

// Catalogue facts about a cape.
struct VanillaCapeInfo {
    std::string id;
    std::string name;
    std::string description;
    std::string preview_url;
    std::string category;
    bool obtainable = false;
    std::optional<std::string> obtain_method;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &VanillaCapeInfo::id),
                          jr::required("name", &VanillaCapeInfo::name),
                          jr::required("description", &VanillaCapeInfo::description),
                          jr::required("preview_url", &VanillaCapeInfo::preview_url),
                          jr::required("category", &VanillaCapeInfo::category),
                          jr::required("obtainable", &VanillaCapeInfo::obtainable),
                          jr::optional("obtain_method", &VanillaCapeInfo::obtain_method)};
    }
    static constexpr std::string_view json_name = "VanillaCapeInfo";
};

// The owned capes of a Minecraft profile answer, as get_owned_capes gives them: "capes"
// absent or not a list is none; an element that is no object fails the whole list with Other
// "Invalid cape object format"; text that is no JSON is MinecraftApi.
Result<std::vector<VanillaCape>> capes_from_profile(std::string_view profile_text);

class VanillaCapeApi {
public:
    static VanillaCapeApi create() { return VanillaCapeApi(); }

    // The capes of the profile's "capes" (none when absent or not a list), in its order. A
    // refusal is Other "Failed to fetch profile from Mojang: <status> - <body>"; an element
    // that is no object fails the whole list with Other "Invalid cape object format".
    Result<std::vector<VanillaCape>> get_owned_capes(std::string_view access_token) const;
    // The first owned cape that is worn, or none.
    Result<std::optional<VanillaCape>> get_currently_equipped_cape(std::string_view access_token) const;
    // Puts the cape on (PUT {"capeId": id}, the id as given) or, without an id, takes the worn
    // one off (DELETE).
    Result<void> equip_cape(std::string_view access_token, const std::optional<std::string>& cape_id) const;
    Result<void> equip_cape_by_id(std::string_view access_token, const std::string& cape_id) const;
    Result<void> unequip_cape(std::string_view access_token) const;

    // The catalogue: nothing fills it in this launcher, so it stays empty.
    const std::map<std::string, VanillaCapeInfo>& cape_info() const { return cape_info_; }

private:
    VanillaCapeApi() = default;
    std::map<std::string, VanillaCapeInfo> cape_info_;
};

}  // namespace minecraft::api::vanilla_cape_api
