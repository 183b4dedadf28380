/*
 * Instantiates the Forge Maven client here, matching the extern template declaration in its
 * header.
 */
#include "minecraft/api/forge_api.hpp"

#include "minecraft/api/maven_metadata_api_impl.hpp"

template class minecraft::api::maven_metadata_api::MavenMetadataApi<minecraft::api::forge_api::ForgeApiFlavor>;
