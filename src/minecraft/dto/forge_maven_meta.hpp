#pragma once
// The Forge Maven repository's version list (maven-metadata.xml): the versions in document
// order, and the ones that belong to a game version, newest first.
//
// Reading: the root element's name is not checked; "versioning" with "latest", "release" and
// "versions" (holding one or more "version") is required, each of the first three once; other
// elements and all attributes are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace minecraft::dto::forge_maven_meta {

struct Versions {
    std::vector<std::string> version;
    bool operator==(const Versions&) const = default;
};

struct Versioning {
    std::string latest;
    std::string release;
    Versions versions;
    bool operator==(const Versioning&) const = default;
};

// The "versioning" of a metadata file, or the reader's error text (AppError Json).
Result<Versioning> parse_versioning(std::string_view xml);

struct ForgeMavenMetadata {
    Versioning versioning;

    bool operator==(const ForgeMavenMetadata&) const = default;

    static Result<ForgeMavenMetadata> from_xml(std::string_view xml);
    // The versions "<minecraft_version>-...", by build number descending (document order
    // among equal keys).
    std::vector<std::string> get_versions_for_minecraft(std::string_view minecraft_version) const;
};

// The text split at every `sep` (an empty text gives one empty part).
std::vector<std::string_view> split(std::string_view text, char sep);

// The sort key of a Forge version: the text after `prefix` up to the first "-", its
// dot-separated parts as numbers (a part that is no number counts as 0).
std::vector<std::uint32_t> parse_forge_build(std::string_view version, std::string_view prefix);

}  // namespace minecraft::dto::forge_maven_meta
