#include "integrations/tandel_packs.hpp"

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "utils/json_record_ext.hpp"

namespace integrations::tandel_packs {

namespace {

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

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

Result<std::string> get_tandel_pack_mod_cache_filename(const TandelModSourceDefinition& source,
                                                       const CompatibilityTarget& target, std::string_view mod_id) {
    std::string file_name = TRY(get_tandel_pack_mod_filename(source, target, mod_id));
    // The name comes from a downloaded catalogue: it must stay one plain entry of the cache.
    if (!is_plain_file_name(file_name))
        return Err(AppError::invalid_input(
            fmt::format("Invalid file name for curated mod '{}': {}", mod_id, base::debug_quoted(file_name))));
    return file_name;
}

const TandelModSourceDefinition& effective_mod_source(const TandelModSourceDefinition& entry_source,
                                                      const CompatibilityTarget& target) {
    const bool own_is_url = std::holds_alternative<TandelModSourceDefinition::Url>(entry_source.kind);
    return target.source && !own_is_url ? *target.source : entry_source;
}

Result<utils::mod_cache::ModCacheKey> get_tandel_pack_mod_cache_key(const TandelModSourceDefinition& source,
                                                                    const CompatibilityTarget& target,
                                                                    std::string_view mod_id) {
    utils::mod_cache::ModCacheKey key;
    key.file_name = TRY(get_tandel_pack_mod_cache_filename(source, target, mod_id));
    if (const auto* m = std::get_if<TandelModSourceDefinition::Modrinth>(&source.kind))
        key.source = fmt::format("modrinth:{}:{}", m->project_slug, target.identifier);
    else if (const auto* m = std::get_if<TandelModSourceDefinition::Maven>(&source.kind))
        key.source = fmt::format("maven:{}:{}:{}:{}", m->repository_ref, m->group_id, m->artifact_id, target.identifier);
    else
        key.source = target.identifier;
    return key;
}

Result<std::filesystem::path> get_tandel_mod_cache_path(const TandelModEntryDefinition& entry,
                                                        std::string_view game_version, std::string_view loader) {
    const CompatibilityTarget* target = nullptr;
    if (auto v = entry.compatibility.find(std::string(game_version)); v != entry.compatibility.end())
        if (auto l = v->second.find(std::string(loader)); l != v->second.end()) target = &l->second;
    if (!target)
        return Err(AppError::other(fmt::format("Kein kompatibler Mod '{}' (ID: {}) für MC {} / Loader {} gefunden.",
                                               entry.display_name.value_or(entry.id), entry.id, game_version, loader)));
    return utils::mod_cache::cache_path(
        TRY(get_tandel_pack_mod_cache_key(effective_mod_source(entry.source, *target), *target, entry.id)));
}

}  // namespace integrations::tandel_packs

namespace utils::json_record {

namespace {

// The source with its variant under the name the tagged-union reader expects.
struct SourceUnion {
    decltype(integrations::tandel_packs::TandelModSourceDefinition::kind) value;
};

}  // namespace

namespace ext {
template <>
struct TaggedUnion<SourceUnion> {
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view name = "TandelModSourceDefinition";
    static constexpr std::array<std::string_view, 3> tags = {"modrinth", "maven", "url"};
};
}  // namespace ext

Result<integrations::tandel_packs::TandelModSourceDefinition> Codec<integrations::tandel_packs::TandelModSourceDefinition>::read(
    const Json& v, ReadContext& ctx) {
    auto r = ext::read_tagged<SourceUnion>(v, ctx);
    if (!r) return Err(std::move(r).error());
    return integrations::tandel_packs::TandelModSourceDefinition{std::move(r->value)};
}

Json Codec<integrations::tandel_packs::TandelModSourceDefinition>::write(
    const integrations::tandel_packs::TandelModSourceDefinition& v) {
    return ext::write_tagged(SourceUnion{v.kind});
}

}  // namespace utils::json_record
