/*
 * Supplies the compile-time settings that turn the generic loader client into the Fabric one.
 * LoaderMetaApi joins the strings into a URL and a file path, and calls the static functions to
 * parse answers, write cache text and build errors.
 */
#pragma once
// The Fabric meta service's loader version lists per game version, cached in "fabric_cache" of
// the game-data folder as "fabric_versions_<game version>.json" (see loader_meta_api.hpp).

#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "minecraft/api/loader_meta_api.hpp"
#include "minecraft/dto/fabric_meta.hpp"

namespace minecraft::api::fabric_api {

struct FabricApiFlavor {
    using Info = dto::fabric_meta::FabricVersionInfo;
    static constexpr const char* name = "Fabric";
    static constexpr std::string_view endpoint = "fabric_meta";
    static constexpr std::string_view api_path = "/v2";
    static constexpr std::string_view cache_folder = "fabric_cache";
    static constexpr std::string_view file_prefix = "fabric_versions_";
    // Satisfies the requires clause on refresh_loader_versions; with false that method could not
    // be called.
    static constexpr bool has_refresh = true;
    static constexpr const char* log_target = "minecraft::api::fabric_api";
    static AppError error(std::string message) { return AppError::fabric(std::move(message)); }
    static Result<std::vector<Info>> versions_from_text(std::string_view text) {
        return dto::fabric_meta::versions_from_text(text);
    }
    static std::string versions_to_text(const std::vector<Info>& list, bool pretty) {
        return dto::fabric_meta::versions_to_text(list, pretty);
    }
};

using FabricApi = loader_meta_api::LoaderMetaApi<FabricApiFlavor>;

}  // namespace minecraft::api::fabric_api

// Keeps including files from instantiating the client's members themselves, so one source file
// must hold the matching explicit instantiation.
extern template class minecraft::api::loader_meta_api::LoaderMetaApi<minecraft::api::fabric_api::FabricApiFlavor>;
