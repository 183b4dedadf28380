#pragma once
// The Forge loader versions from "/net/minecraftforge/forge/maven-metadata.xml" of the Forge Maven repository, cached as "forge_metadata.xml" in
// "forge_cache" of the game-data folder (see maven_metadata_api.hpp).

#include "minecraft/api/maven_metadata_api.hpp"
#include "minecraft/dto/forge_maven_meta.hpp"

namespace minecraft::api::forge_api {

struct ForgeApiFlavor {
    using Metadata = dto::forge_maven_meta::ForgeMavenMetadata;
    static constexpr const char* name = "Forge";
    static constexpr std::string_view endpoint = "forge_maven";
    static constexpr std::string_view metadata_path = "/net/minecraftforge/forge/maven-metadata.xml";
    static constexpr std::string_view cache_folder = "forge_cache";
    static constexpr std::string_view cache_file = "forge_metadata.xml";
    static constexpr const char* log_target = "minecraft::api::forge_api";
};

using ForgeApi = maven_metadata_api::MavenMetadataApi<ForgeApiFlavor>;

}  // namespace minecraft::api::forge_api

extern template class minecraft::api::maven_metadata_api::MavenMetadataApi<minecraft::api::forge_api::ForgeApiFlavor>;
