// Maven metadata (XML) of Forge and NeoForge, and the version keys taken from it.
#include "fuzz_input.hpp"
#include "minecraft/dto/forge_maven_meta.hpp"
#include "minecraft/dto/neo_forge_maven_meta.hpp"

// One XML text is read as Forge's and as NeoForge's metadata, independently; no result is
// required, so only a fault on the way shows.
TDX_FUZZ_TARGET(maven_metadata) {
    namespace forge = minecraft::dto::forge_maven_meta;
    namespace neo = minecraft::dto::neo_forge_maven_meta;
    const auto xml = tdx_fuzz::text(data, size);
    if (auto meta = forge::ForgeMavenMetadata::from_xml(xml)) {
        (void)meta->get_versions_for_minecraft("1.20.1");
        // Every listed version is tried with this prefix, including those that do not start with
        // it.
        for (const auto& v : meta->versioning.versions.version) (void)forge::parse_forge_build(v, "1.20.1-");
    }
    if (auto meta = neo::NeoForgeMavenMetadata::from_xml(xml)) {
        (void)meta->get_versions_for_minecraft("1.21.1");
        for (const auto& v : meta->versioning.versions.version) (void)neo::derived_minecraft_version(v);
    }
    return 0;
}
