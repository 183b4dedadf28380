#pragma once
// Game-related helpers shared by several areas: the legacy-version test and the skin
// pictures (base64 PNG) of the skin views with the vanilla skin cache.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error/app_error.hpp"
#include "base/uuid.hpp"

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

// Where a skin picture comes from.
struct SkinSource {
    struct Profile { std::string query; };          // a player name or UUID
    struct Url { std::string url; };                // http(s), public addresses, a PNG up to 8 MiB
    struct FilePath { std::string path; };          // a regular PNG file up to 8 MiB
    struct Base64 { std::string base64_content; };  // taken as it is
    std::variant<Profile, Url, FilePath, Base64> value;
};

// The skin part of a player's decoded "textures" property.
struct SkinInfo {
    std::string url;
    SkinModelVariant variant = SkinModelVariant::Classic;
    std::string name;  // the profile's name
};

// The most bytes a skin picture may have.
inline constexpr std::size_t kMaxSkinBytes = 8u * 1024 * 1024;

// "<uuid>" with every "-" removed, lower-cased.
std::string normalize_uuid(std::string_view uuid);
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
