/*
 * Matches NeoForge versions to a game version: the XML goes through the parser shared with Forge,
 * then the query derives a game version from each listed entry and keeps those equal to the one
 * asked for.
 */
#include "minecraft/dto/neo_forge_maven_meta.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "utils/decimal.hpp"

namespace minecraft::dto::neo_forge_maven_meta {

using forge_maven_meta::split;
using utils::parse_u32;

std::optional<std::string> derived_minecraft_version(std::string_view version) {
    const auto parts = split(version, '.');
    const auto a = parse_u32(parts[0]);
    if (!a || parts.size() < 2) return std::nullopt;
    // The second part is returned as text, unparsed, so it need not be a number.
    if (*a == 0) return std::string(parts[1]);
    const auto b = parse_u32(parts[1]);
    if (!b) return std::nullopt;
    if (*a <= 21) return *b == 0 ? fmt::format("1.{}", *a) : fmt::format("1.{}.{}", *a, *b);
    const std::uint32_t c = parts.size() > 2 ? parse_u32(parts[2]).value_or(0) : 0;
    return c == 0 ? fmt::format("{}.{}", *a, *b) : fmt::format("{}.{}.{}", *a, *b, c);
}

Result<NeoForgeMavenMetadata> NeoForgeMavenMetadata::from_xml(std::string_view xml) {
    auto versioning = forge_maven_meta::parse_versioning(xml);
    if (!versioning) return Err(std::move(versioning).error());
    return NeoForgeMavenMetadata{std::move(*versioning)};
}

std::vector<std::string> NeoForgeMavenMetadata::get_versions_for_minecraft(std::string_view minecraft_version) const {
    std::vector<std::string> out;
    for (const auto& v : versioning.versions.version)
        if (derived_minecraft_version(v) == minecraft_version) out.push_back(v);
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace minecraft::dto::neo_forge_maven_meta
