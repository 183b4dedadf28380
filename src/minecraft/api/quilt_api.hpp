/*
 * Fits the generic loader metadata client to Quilt. The flavor struct has no state: it hands the
 * template its names, paths, error kind and JSON conversions at compile time, and the alias names
 * the resulting client.
 */
#pragma once
// The Quilt meta service's loader version lists per game version, cached in "quilt_cache" of
// the game-data folder as "quilt_versions_<game version>.json" (see loader_meta_api.hpp).

#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "minecraft/api/loader_meta_api.hpp"
#include "minecraft/dto/quilt_meta.hpp"

namespace minecraft::api::quilt_api {

struct QuiltApiFlavor {
    using Info = dto::quilt_meta::QuiltVersionInfo;
    static constexpr const char* name = "Quilt";
    static constexpr std::string_view endpoint = "quilt_meta";
    static constexpr std::string_view api_path = "/v3";
    static constexpr std::string_view cache_folder = "quilt_cache";
    static constexpr std::string_view file_prefix = "quilt_versions_";
    static constexpr bool has_refresh = false;
    static constexpr const char* log_target = "minecraft::api::quilt_api";
    // Gives the generic client's failures the Quilt error kind, so they can be told from those of
    // other loaders.
    static AppError error(std::string message) { return AppError::quilt(std::move(message)); }
    static Result<std::vector<Info>> versions_from_text(std::string_view text) {
        return dto::quilt_meta::versions_from_text(text);
    }
    static std::string versions_to_text(const std::vector<Info>& list, bool pretty) {
        return dto::quilt_meta::versions_to_text(list, pretty);
    }
};

using QuiltApi = loader_meta_api::LoaderMetaApi<QuiltApiFlavor>;

}  // namespace minecraft::api::quilt_api

// Stops including files from instantiating the client implicitly; the matching definition in
// quilt_api.cpp must stay, or linking fails.
extern template class minecraft::api::loader_meta_api::LoaderMetaApi<minecraft::api::quilt_api::QuiltApiFlavor>;
