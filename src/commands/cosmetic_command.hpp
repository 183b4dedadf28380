#pragma once
// The maker's cosmetics of any player for the UI's 3D preview: the equipped cosmetics (from
// the cosmetics service, or its last answer kept in the content cache) resolved against the
// "tandel-prod" pack, and a random emote whose animation is stored locally.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "minecraft/api/cosmetic_pack_api.hpp"
#include "minecraft/dto/cosmetic_outfit.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "utils/json_record.hpp"

namespace state {
class State;
}

namespace commands::cosmetic_command {

// The cosmetic id that is never resolved.
inline constexpr std::string_view kNilCosmeticId = "00000000-0000-0000-0000-000000000000";
// The lifetime written on a cached outfit (the reads ignore it; the cache's sweep does not).
inline constexpr std::uint64_t kOutfitTtlMs = state::kPlayerRowTtlMs;

struct EquippedCosmeticsDto {
    std::vector<minecraft::api::cosmetic_pack_api::ResolvedCosmeticDto> cosmetics;  // ascending id
    std::optional<std::string> custom_cape_hash;                                   // written as null when none

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("cosmetics", &EquippedCosmeticsDto::cosmetics),
                          jr::optional("customCapeHash", &EquippedCosmeticsDto::custom_cape_hash)};
    }
    static constexpr std::string_view json_name = "EquippedCosmeticsDto";
};

// The owned cosmetics the outfit has settings for (nil id excepted), each resolved against the
// pack. An unreadable outfit counts as empty; without a selected id the pack is not loaded.
// The pack index's load error is the only failure.
Result<EquippedCosmeticsDto> build_equipped_cosmetics(const jr::Json& outfit, state::State& state);

// The address of a player's own texture: the named player's current skin ("http:" made
// "https:"), a URL as given, a custom-texture CDN file by hex hash (lowered; other hashes give
// none), or a PNG data URL. None when it cannot be resolved.
std::optional<std::string> resolve_custom_skin_url(const minecraft::dto::CustomTextureSource& source);
// Replaces the cosmetic's texture with the player's own, unless the player chose a texture
// variant or the custom texture does not resolve.
void apply_custom_texture(minecraft::api::cosmetic_pack_api::ResolvedCosmeticDto& cosmetic,
                          const std::optional<minecraft::dto::CosmeticSettings>& settings);

// Chooses an index below n (n > 0), uniformly.
using ChooseIndex = std::function<std::size_t(std::size_t n)>;
// One emote of the pack whose animation object is stored locally, chosen by `choose` among
// the distinct emote ids; none when there is no such emote or no animation name matches it.
std::optional<minecraft::api::cosmetic_pack_api::EmoteAssetUrlsDto> pick_local_emote(
    std::string_view pack, const minecraft::api::cosmetic_pack_api::ParsedPack& parsed, const ChooseIndex& choose);

// {playerIdentifier}: a name or UUID. Needs the signed-in account; a failed outfit request is
// answered from the cached outfit (with a warning) when there is one.
Result<nlohmann::json> get_equipped_cosmetics(const nlohmann::json& args);
// {playerIdentifier}: from the cached outfit only; null when there is none.
Result<nlohmann::json> get_equipped_cosmetics_cached(const nlohmann::json& args);
// No arguments; a random local emote of "tandel-prod", or null.
Result<nlohmann::json> get_random_local_emote(const nlohmann::json& args);

}  // namespace commands::cosmetic_command
