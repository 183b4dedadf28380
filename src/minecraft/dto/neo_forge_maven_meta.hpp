#pragma once
// The NeoForge Maven repository's version list (maven-metadata.xml; the same elements as
// Forge's). NeoForge versions carry the game version in their first numbers: 20.4.80 is for
// 1.20.4, 21.0.114 for 1.21, 22.1.3 for 22.1.3, and 0.<x>.<n> for the game version x.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "minecraft/dto/forge_maven_meta.hpp"

namespace minecraft::dto::neo_forge_maven_meta {

using forge_maven_meta::Versioning;
using forge_maven_meta::Versions;

struct NeoForgeMavenMetadata {
    Versioning versioning;

    bool operator==(const NeoForgeMavenMetadata&) const = default;

    static Result<NeoForgeMavenMetadata> from_xml(std::string_view xml);
    // The versions for the game version, the last in the document first.
    std::vector<std::string> get_versions_for_minecraft(std::string_view minecraft_version) const;
};

// The game version a NeoForge version belongs to, or nothing.
std::optional<std::string> derived_minecraft_version(std::string_view version);

}  // namespace minecraft::dto::neo_forge_maven_meta
