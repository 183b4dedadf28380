/*
 * Looks up manifest entries by id and converts manifests to and from JSON text through the shared
 * record helpers.
 */
#include "minecraft/dto/version_manifest.hpp"

namespace minecraft::dto {

// The result points into `versions`, so it dangles once the manifest is destroyed or its list
// changes.
const Version* VersionManifest::find(std::string_view id) const {
    for (const auto& v : versions)
        if (v.id == id) return &v;
    return nullptr;
}

Result<VersionManifest> version_manifest_from_text(std::string_view text) {
    return jr::from_text<VersionManifest>(text);
}

Result<VersionManifest> version_manifest_from_bytes(std::string_view bytes) {
    return jr::from_text<VersionManifest>(bytes);
}

std::string version_manifest_to_pretty(const VersionManifest& manifest) { return jr::to_text(manifest, true); }

std::string version_manifest_to_compact(const VersionManifest& manifest) { return jr::to_text(manifest, false); }

}  // namespace minecraft::dto
