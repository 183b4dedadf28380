#pragma once
// The NeoForge loader versions from "/releases/net/neoforged/neoforge/maven-metadata.xml" of the NeoForge Maven repository, cached as "neoforge_metadata.xml" in
// "neoforge_cache" of the game-data folder (see maven_metadata_api.hpp).

#include "minecraft/api/maven_metadata_api.hpp"
#include "minecraft/dto/neo_forge_maven_meta.hpp"

namespace minecraft::api::neo_forge_api {

struct NeoForgeApiFlavor {
    using Metadata = dto::neo_forge_maven_meta::NeoForgeMavenMetadata;
    static constexpr const char* name = "NeoForge";
    static constexpr std::string_view endpoint = "neoforge_maven";
    static constexpr std::string_view metadata_path = "/releases/net/neoforged/neoforge/maven-metadata.xml";
    static constexpr std::string_view cache_folder = "neoforge_cache";
    static constexpr std::string_view cache_file = "neoforge_metadata.xml";
    static constexpr const char* log_target = "minecraft::api::neo_forge_api";
};

using NeoForgeApi = maven_metadata_api::MavenMetadataApi<NeoForgeApiFlavor>;

}  // namespace minecraft::api::neo_forge_api

extern template class minecraft::api::maven_metadata_api::MavenMetadataApi<minecraft::api::neo_forge_api::NeoForgeApiFlavor>;
