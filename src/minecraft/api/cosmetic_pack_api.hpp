#pragma once
// Addressing of cosmetic pack objects (local object file, CDN URL, the reference the UI loads)
// and the resolution of one equipped cosmetic against a pack: its geometry, texture,
// animation, texture animation and particle references, with the player's adjustments merged
// into the cosmetic's metadata.
//
// Names and hashes come from pack indexes, i.e. from outside: a hash names a local file only
// when it is 2 to 128 hex digits, and every "/"-separated segment of a name is percent-encoded
// in a URL (unreserved characters stay, so ordinary names read as they are).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "minecraft/dto/cosmetic_outfit.hpp"
#include "state/accounts/cosmetic_pack_state.hpp"
#include "utils/json_record.hpp"

namespace minecraft::api::cosmetic_pack_api {

using state::ParsedPack;

// The one cosmetic pack the launcher shows, whatever the mode.
inline constexpr std::string_view kProdPack = "tandel-prod";

// <tandelclient_dir>/<pack>/objects/<first two>/<hash>; none unless the hash is 2 to 128 hex digits.
std::optional<std::filesystem::path> local_object_path(std::string_view pack, std::string_view hash);
// <maker_cdn>/assets/<pack>/assets/<name>, each path segment percent-encoded.
std::string cdn_url(std::string_view pack, std::string_view name);
// cdn_url + "?v=<hash>" when the pack knows the name's hash.
std::string versioned_cdn_url(std::string_view pack, const ParsedPack& parsed, std::string_view name);
// The local object file's path when it exists as a regular file, else versioned_cdn_url.
std::string asset_ref(std::string_view pack, const ParsedPack& parsed, std::string_view name);
// The object as JSON from its local file, else from the CDN (2xx and JSON); none on any failure.
std::optional<nlohmann::json> read_object_or_cdn(std::string_view pack, const ParsedPack& parsed, std::string_view name);
// The names directly inside the folder `prefix` (the rest after it, holding no "/").
std::vector<std::string> particle_entries_for(const ParsedPack& parsed, std::string_view prefix);

struct ParticleAssetDataDto {
    std::string json_url;  // always the CDN
    std::string dir;       // the cosmetic's folder on the CDN, ending in "/"
    std::vector<std::string> particle_files;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("jsonUrl", &ParticleAssetDataDto::json_url),
                          jr::required("dir", &ParticleAssetDataDto::dir),
                          jr::required("particleFiles", &ParticleAssetDataDto::particle_files)};
    }
    static constexpr std::string_view json_name = "ParticleAssetDataDto";
};

struct CosmeticAssetUrlsDto {
    std::string geo;  // empty when the pack has no geometry (capes)
    std::string texture;
    std::optional<std::string> animation;
    jr::Json metadata_json;  // keys in ascending byte order
    std::optional<std::string> mcmeta;
    std::optional<std::vector<ParticleAssetDataDto>> particle_data;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("geo", &CosmeticAssetUrlsDto::geo),
                          jr::required("texture", &CosmeticAssetUrlsDto::texture),
                          jr::optional("animation", &CosmeticAssetUrlsDto::animation, jr::SkipIfNone),
                          jr::required("metadataJson", &CosmeticAssetUrlsDto::metadata_json),
                          jr::optional("mcmeta", &CosmeticAssetUrlsDto::mcmeta, jr::SkipIfNone),
                          jr::optional("particleData", &CosmeticAssetUrlsDto::particle_data, jr::SkipIfNone)};
    }
    static constexpr std::string_view json_name = "CosmeticAssetUrlsDto";
};

struct ResolvedCosmeticDto {
    std::string cosmetic_id;
    std::string name;
    std::string type;  // the metadata's, letter case kept; "HAT" when it names none
    CosmeticAssetUrlsDto urls;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("cosmeticId", &ResolvedCosmeticDto::cosmetic_id),
                          jr::required("name", &ResolvedCosmeticDto::name),
                          jr::required("type", &ResolvedCosmeticDto::type),
                          jr::required("urls", &ResolvedCosmeticDto::urls)};
    }
    static constexpr std::string_view json_name = "ResolvedCosmeticDto";
};

// One local emote: its animation, geometry and texture references ("" when the pack has none).
struct EmoteAssetUrlsDto {
    std::string animation;
    std::string geo;
    std::string texture;
    std::optional<std::string> mcmeta;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("animation", &EmoteAssetUrlsDto::animation),
                          jr::required("geo", &EmoteAssetUrlsDto::geo),
                          jr::required("texture", &EmoteAssetUrlsDto::texture),
                          jr::optional("mcmeta", &EmoteAssetUrlsDto::mcmeta, jr::SkipIfNone)};
    }
    static constexpr std::string_view json_name = "EmoteAssetUrlsDto";
};

// The cosmetic `id` of the pack, or none when the pack does not know it, its metadata cannot
// be read, its metadata name has no clean 12-byte suffix to cut, or its geometry (non-capes)
// or default texture is missing.
std::optional<ResolvedCosmeticDto> resolve_pack_cosmetic(std::string_view pack, const ParsedPack& parsed,
                                                         std::string_view id,
                                                         const std::optional<dto::CosmeticSettings>& settings);

// Adds the player's in-range adjustments to the metadata's default placement (and sets the
// player's colour) in "defaultSettings"; unreadable placements and features count as defaults.
void merge_settings(nlohmann::json& metadata, const dto::CosmeticSettings& settings);

}  // namespace minecraft::api::cosmetic_pack_api
