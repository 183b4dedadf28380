/*
 * Supplies the small lookups, keys and JSON conversions behind the sync pack model. Stored text is
 * parsed into target kinds and override maps, and a pack mod entry is written back as one JSON
 * object.
 */
#include "state/sync_packs/sync_pack_model.hpp"

#include <fmt/format.h>

namespace sync_packs::model {

std::vector<std::string> default_local_keys() { return {"resourcePacks", "incompatibleResourcePacks"}; }

// The variant's index selects the tag, so the tags must stay in the order of the alternatives.
std::string_view SyncTargetKind::discriminant() const {
    return jr::ext::TaggedUnion<SyncTargetKind>::tags[value.index()];
}

// A mods target claims no path; any other kind claims exactly its own.
std::vector<std::string> SyncTarget::claimed_paths() const {
    if (kind.is_mods()) return {};
    return {path};
}

// Matches the whole version string: an override for 1.20 is not found for 1.20.1.
std::optional<VersionOverride> SyncPackModEntry::override_for(std::string_view mc_version) const {
    if (version_overrides.empty()) return std::nullopt;
    auto it = version_overrides.find(std::string(mc_version));
    if (it == version_overrides.end()) return std::nullopt;
    return it->second;
}

std::vector<Mod> SyncPack::plain_mods(const std::vector<SyncPackModEntry>& entries) {
    std::vector<Mod> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) out.push_back(entry.mod);
    return out;
}

// For example, a.jar gives jar:a.jar.
std::string jar_exclusion_key(std::string_view file_name) { return "jar:" + std::string(file_name); }

Result<SyncTargetKind> read_kind(std::string_view text) { return jr::from_text<SyncTargetKind>(text); }

Result<VersionOverrides> read_overrides(std::string_view text) { return jr::from_text<VersionOverrides>(text); }

}  // namespace sync_packs::model

namespace sync_packs::resolution {

// Joins the two parts of the key with a colon; a mod without a project key gives none.
std::optional<std::string> project_key_of(const model::Mod& mod) {
    const auto key = state::profile_state::mod_project_key(mod);
    if (!key) return std::nullopt;
    return fmt::format("{}:{}", key->first, key->second);
}

}  // namespace sync_packs::resolution

namespace utils::json_record {

// The overrides sit beside the mod's own fields, not in a nested object.
Json Codec<sync_packs::model::SyncPackModEntry>::write(const sync_packs::model::SyncPackModEntry& v) {
    Json out = Codec<state::profile_state::Mod>::write(v.mod);
    out.emplace("version_overrides", Codec<sync_packs::model::VersionOverrides>::write(v.version_overrides));
    return out;
}

}  // namespace utils::json_record
