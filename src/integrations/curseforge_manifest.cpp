/*
 * Leaves reading and writing to jr, which works from the field lists declared in the manifest
 * records.
 */
#include "integrations/curseforge_manifest.hpp"

namespace integrations::curseforge {

Result<CurseForgeManifest> read_manifest(std::string_view text) { return jr::from_text<CurseForgeManifest>(text); }

std::string write_manifest(const CurseForgeManifest& manifest) { return jr::to_text(manifest); }

}  // namespace integrations::curseforge
