/*
 * Holds the one explicit instantiation that the header's extern template declaration refers to.
 */
#include "minecraft/api/neo_forge_api.hpp"

#include "minecraft/api/maven_metadata_api_impl.hpp"

template class minecraft::api::maven_metadata_api::MavenMetadataApi<minecraft::api::neo_forge_api::NeoForgeApiFlavor>;
