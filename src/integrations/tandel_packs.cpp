#include "integrations/tandel_packs.hpp"

#include <fmt/format.h>

namespace integrations::tandel_packs {

Result<TandelPackDefinition> TandelModpacksConfig::get_resolved_pack_definition(std::string_view pack_id) const {
    const auto it = packs.find(std::string(pack_id));
    if (it == packs.end()) return Err(AppError::other(fmt::format("Pack ID '{}' not found", pack_id)));
    return it->second;
}

Result<std::string> get_tandel_pack_mod_filename(const TandelModSourceDefinition& source,
                                                 const CompatibilityTarget& target, std::string_view mod_id) {
    if (target.filename) return *target.filename;
    if (const auto* m = std::get_if<TandelModSourceDefinition::Modrinth>(&source.kind))
        return fmt::format("{}-{}.jar", m->project_slug, target.identifier);
    if (const auto* m = std::get_if<TandelModSourceDefinition::Maven>(&source.kind))
        return fmt::format("{}-{}.jar", m->artifact_id, target.identifier);
    return Err(AppError::other(
        fmt::format("Filename missing in pack definition compatibility target for URL mod '{}'", mod_id)));
}

}  // namespace integrations::tandel_packs
