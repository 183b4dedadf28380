#pragma once
// The client of the game's launcher metadata (version manifest and per-version JSON) with its
// file cache, and of Mojang's public player services (profile by UUID, name lookup).
//
// Cache ("minecraft_cache" in the game-data folder): "version_manifest.json" and one
// "piston_meta_" + SHA-1 of the version JSON's address (40 lower-case hex digits) + ".json"
// per address, pretty-printed. A readable cache file is served at once and refreshed by a
// detached background download; only a missing or unreadable file is fetched in the
// foreground. Nothing expires and nothing is held in memory between calls. Every write
// replaces the file by an atomic rename, so readers see the old or the new whole file.
//
// The service is cheap: each user builds its own with `create()`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "minecraft/dto/minecraft_profile.hpp"
#include "minecraft/dto/piston_meta.hpp"
#include "minecraft/dto/version_manifest.hpp"
#include "utils/http_client.hpp"
#include "base/uuid.hpp"

namespace minecraft::api::mc_api {

class MinecraftApiService {
public:
    // "minecraft_cache" in meta_dir(), created with its parents when missing; a failure to
    // create it is logged and the service is returned all the same.
    static MinecraftApiService create();
    // The same for a given cache folder.
    static MinecraftApiService in_folder(std::filesystem::path cache_dir);

    const std::filesystem::path& cache_dir() const { return cache_dir_; }

    Result<dto::VersionManifest> get_version_manifest() const;
    Result<dto::PistonMeta> get_piston_meta(const std::string& url) const;

    // The manifest's entry for `version_id` (exact match) and its version JSON;
    // VersionNotFound "Version <id> not found" before any version JSON is requested.
    Result<dto::PistonMeta> get_piston_meta_for_version(std::string_view version_id) const;

    // "piston_meta_" + 40 hex digits + ".json" in the cache folder.
    std::filesystem::path piston_meta_cache_file(std::string_view url) const;

    // Always download and write the cache file (a failed write is only logged).
    static Result<dto::VersionManifest> fetch_and_cache_manifest(const std::filesystem::path& cache_file);
    static Result<dto::PistonMeta> fetch_and_cache_piston_meta(const std::string& url,
                                                               const std::filesystem::path& cache_file);
    // The detached refreshes started by a cache hit; they only log.
    static void background_update(std::filesystem::path cache_file);
    static void background_update_piston_meta(std::string url, std::filesystem::path cache_file);

    // ---- Mojang player services (nothing cached, no retry) ----
    Result<dto::MinecraftProfile> get_user_profile(std::string_view uuid) const;
    // A UUID (any standard text form) fetches the profile directly; a name is looked up first.
    Result<dto::MinecraftProfile> get_profile_by_name_or_uuid(std::string_view query) const;
    Result<base::Uuid> resolve_uuid(std::string_view query) const;
    // The skin the answer of a skin change marks active (state "ACTIVE" in any case), else
    // its first skin; none for an empty list or an unreadable answer.
    static std::optional<std::string> active_skin_url(const utils::http_client::Response& response);

    // ---- Skin changes at the Minecraft services (bearer token, nothing retried) ----
    // Uploads the PNG at `path` (form parts "file" with the file's name, else "skin.png", as
    // image/png, then "variant"). The address of the skin now worn (active_skin_url), or none.
    // A refusal is Other "Failed to change skin: <answer text>".
    Result<std::optional<std::string>> change_skin(std::string_view access_token, std::string_view uuid,
                                                   const std::string& path, std::string_view variant) const;
    // The same with the decoded bytes of standard base64 (canonical padding, nothing trimmed)
    // as "skin.png"; text that does not decode is Other "Failed to decode base64 skin data:
    // <why>" and nothing is sent.
    Result<std::optional<std::string>> change_skin_from_base64(std::string_view access_token, std::string_view base64,
                                                               std::string_view variant) const;
    // DELETE of the player's skin (UUID text as given); a refusal is Other
    // "Failed to reset skin: <answer text>".
    Result<void> reset_skin(std::string_view access_token, std::string_view uuid) const;

    // The address of the version manifest.
    static std::string manifest_url();

private:
    explicit MinecraftApiService(std::filesystem::path cache_dir) : cache_dir_(std::move(cache_dir)) {}
    std::filesystem::path cache_dir_;
};

// A request to `url` with the Minecraft access token as bearer ("Request URL: " logged).
utils::http_client::Request bearer_request(std::string method, const std::string& url, std::string_view access_token);

}  // namespace minecraft::api::mc_api
