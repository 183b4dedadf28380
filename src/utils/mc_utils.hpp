#pragma once
// Game-related helpers shared by several areas: the legacy-version test and the skin
// pictures (base64 PNG) of the skin views with the vanilla skin cache.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error/app_error.hpp"
#include "base/uuid.hpp"
#include "utils/json_record.hpp"

namespace utils::mc_utils {

// Whether a game version is from before 1.13: its first "."-separated piece is the number 0,
// or 1 followed by a numeric piece below 13. A bare "1", snapshots ("24w14a") and any
// non-numeric piece are not legacy.
bool is_legacy_minecraft_version(std::string_view version);

struct SkinData {
    std::string base64;   // the skin picture (PNG) as base64
    std::string variant;  // its model variant ("classic", "slim")
};

enum class SkinModelVariant { Classic, Slim };
std::string_view variant_name(SkinModelVariant variant);  // "classic", "slim"

// Where a skin picture comes from. Read from {"type": <variant name>, "details": {<one key>}}
// (the keys in either order) or from [<variant name>, <details>].
struct SkinSource {
    struct Profile {  // a player name or UUID
        std::string query;
        static constexpr auto json_fields() { return jr::Fields{jr::required("query", &Profile::query)}; }
        static constexpr std::string_view json_name = "ProfileSourceData";
    };
    struct Url {  // http(s), public addresses, a PNG up to 8 MiB
        std::string url;
        static constexpr auto json_fields() { return jr::Fields{jr::required("url", &Url::url)}; }
        static constexpr std::string_view json_name = "UrlSourceData";
    };
    struct FilePath {  // a regular PNG file up to 8 MiB
        std::string path;
        static constexpr auto json_fields() { return jr::Fields{jr::required("path", &FilePath::path)}; }
        static constexpr std::string_view json_name = "FilePathSourceData";
    };
    struct Base64 {  // taken as it is
        std::string base64_content;
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("base64_content", &Base64::base64_content)};
        }
        static constexpr std::string_view json_name = "Base64SourceData";
    };
    std::variant<Profile, Url, FilePath, Base64> value;
};

// The log form: Url(UrlSourceData { url: "<quoted>" }), the whole value.
std::string debug_form(const SkinSource& source);

// The decoded "textures" property of a public game profile. Keys are compared exactly.
struct TextureMetadata {
    std::optional<std::string> model;  // a skin's arm model; "slim" in any case is Slim
    static constexpr auto json_fields() { return jr::Fields{jr::optional("model", &TextureMetadata::model)}; }
    static constexpr std::string_view json_name = "TextureMetadata";
    bool operator==(const TextureMetadata&) const = default;
};

struct TextureInfo {
    std::string url;
    std::optional<TextureMetadata> metadata;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("url", &TextureInfo::url), jr::optional("metadata", &TextureInfo::metadata)};
    }
    static constexpr std::string_view json_name = "TextureInfo";
    bool operator==(const TextureInfo&) const = default;
};

struct TexturesDictionary {
    std::optional<TextureInfo> skin;
    std::optional<TextureInfo> cape;
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("SKIN", &TexturesDictionary::skin), jr::optional("CAPE", &TexturesDictionary::cape)};
    }
    static constexpr std::string_view json_name = "TexturesDictionary";
    bool operator==(const TexturesDictionary&) const = default;
};

struct TexturesData {
    std::int64_t timestamp = 0;
    std::string profile_id;
    std::string profile_name;
    TexturesDictionary textures;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("timestamp", &TexturesData::timestamp),
                          jr::required("profileId", &TexturesData::profile_id),
                          jr::required("profileName", &TexturesData::profile_name),
                          jr::required("textures", &TexturesData::textures)};
    }
    static constexpr std::string_view json_name = "TexturesData";
    bool operator==(const TexturesData&) const = default;
};

// The skin part of a player's decoded "textures" property.
struct SkinInfo {
    std::string url;
    SkinModelVariant variant = SkinModelVariant::Classic;
    std::string name;  // the profile's name
};

// The most bytes a skin picture may have: the largest skin (512x512) fits even uncompressed.
inline constexpr std::size_t kMaxSkinBytes = 2u * 1024 * 1024;

// Refuses (InvalidInput), before any pixel is decoded, bytes that are not a PNG whose header
// gives a skin's size: 64*k wide and 64*k or 32*k high for k = 1, 2, 4 or 8 (so HD skins up to
// 512x512 pass), or more than kMaxSkinBytes. `label` names the source in the message.
Result<void> check_skin_png(std::string_view bytes, std::string_view label);
// A skin picture file's bytes: a regular file of at most kMaxSkinBytes holding a PNG of a skin's
// size; InvalidInput "Not a PNG skin file: <path>" (or the size's refusal) else.
Result<std::string> read_skin_file(const std::filesystem::path& path);
// A skin given as base64 text: decoded and checked as above; the text itself when it passes.
Result<std::string> checked_skin_base64(std::string base64, std::string_view label);

// "<uuid>" with every "-" removed, lower-cased.
std::string normalize_uuid(std::string_view uuid);
// The id (as the Mojang API writes it) of the player with this name. An unknown name is
// Other "Failed to find player by name '<name>': Player not found", another refusal the
// same with the answer text (or "HTTP Error <status>"); an answer without a text "id" is
// Other "Could not find UUID for player name: <name>"; transport and JSON failures are
// MinecraftApi.
Result<std::string> find_player_id_by_name(std::string_view name);
// The SKIN of a public game profile's JSON ({"name", "properties": [{"name": "textures",
// "value": base64 JSON}]}); Other with the reason when it has none.
Result<SkinInfo> extract_skin_info_from_profile(std::string_view profile_json);
// <game data>/assets/skins/<h[0..2]>/<h>, h = SHA-1 of the URL's last piece as UTF-16LE;
// none for a URL ending in "/".
std::optional<std::filesystem::path> vanilla_skin_cache_path(std::string_view skin_url);
// The cached picture as base64; none when absent, unreadable or empty.
std::optional<std::string> local_cached_skin_base64(std::string_view skin_url);
// Caches a PNG (by its signature) once; an existing entry stays; failures are silent.
void write_vanilla_skin_cache(std::string_view skin_url, std::string_view bytes);

// The player's current skin from the session service, the texture from the vanilla skin
// cache when there, else downloaded (and cached when it is a PNG).
Result<SkinData> fetch_skin_base64_for_uuid(const std::string& uuid);
// The skin picture of any source as base64.
Result<std::string> get_base64_from_skin_source(const SkinSource& source);

}  // namespace utils::mc_utils

template <>
struct utils::json_record::EnumNames<utils::mc_utils::SkinModelVariant> {
    static constexpr std::array values = {
        std::pair{utils::mc_utils::SkinModelVariant::Classic, std::string_view("classic")},
        std::pair{utils::mc_utils::SkinModelVariant::Slim, std::string_view("slim")}};
};

template <>
struct utils::json_record::Codec<utils::mc_utils::SkinSource> {
    static Result<utils::mc_utils::SkinSource> read(const Json& v, ReadContext& ctx);
    static Json write(const utils::mc_utils::SkinSource& v);
};
