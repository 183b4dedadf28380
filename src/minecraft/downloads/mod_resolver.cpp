/*
 * Merges the mods of a curated pack, of sync packs, of the profile and of custom jars into one
 * ordered list that holds each key once, and writes such lists to text files that loader arguments
 * point to. resolve_target_mods feeds the sources, weakest first, through one shared FinalModMap:
 * a resolver per entry filters, builds a key and a cache key, and try_add_mod_to_final_list checks
 * the cache and inserts. Outcomes are recorded while the map still changes, so a second pass
 * compares them with the finished map. That pass must run before the map gives up its list.
 */
#include "minecraft/downloads/mod_resolver.hpp"

#include <system_error>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
#include "utils/file_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace fs = std::filesystem;
namespace tp = integrations::tandel_packs;
using state::profile_state::Mod;
using state::profile_state::ModSource;
using state::profile_state::Profile;

namespace minecraft::downloads::mod_resolver {
namespace {

constexpr const char* kLog = "minecraft::downloads::mod_resolver";

// The last return stands for whatever is neither Modrinth nor Maven, so a new source kind would be
// labelled as a URL until it gets its own test here.
std::string_view pack_kind(const tp::TandelModSourceDefinition& source) {
    if (std::holds_alternative<tp::TandelModSourceDefinition::Modrinth>(source.kind)) return "pack Modrinth";
    if (std::holds_alternative<tp::TandelModSourceDefinition::Maven>(source.kind)) return "pack Maven";
    return "pack URL";
}

// Builds the key on which pack and profile mods compete. It leaves out the version, so two
// versions of one project share a place: project "abc" gives "modrinth:abc" whichever file is
// chosen. The prefixes must stay equal to those in profile_key, or a profile mod would be added
// beside the pack's mod instead of replacing it.
std::string pack_key(const tp::TandelModSourceDefinition& source, const std::string& mod_id) {
    if (const auto* m = std::get_if<tp::TandelModSourceDefinition::Modrinth>(&source.kind))
        return "modrinth:" + m->project_id;
    if (const auto* m = std::get_if<tp::TandelModSourceDefinition::Maven>(&source.kind))
        return fmt::format("maven:{}:{}", m->group_id, m->artifact_id);
    // A pack URL mod is keyed by its entry id, whereas profile_key uses the URL itself.
    return "url:" + mod_id;
}

// The key and kind label of a profile or sync-pack mod that reaches key building.
std::pair<std::string, std::string_view> profile_key(const ModSource& source) {
    if (const auto* s = std::get_if<ModSource::Modrinth>(&source.value)) return {"modrinth:" + s->project_id, "profile Modrinth"};
    if (const auto* s = std::get_if<ModSource::CurseForge>(&source.value))
        return {"curseforge:" + s->project_id, "profile CurseForge"};
    if (const auto* s = std::get_if<ModSource::Maven>(&source.value)) return {"maven:" + s->coordinates, "profile Maven"};
    // std::get throws for any other alternative, so Local and Embedded sources must be turned away
    // before this point, as resolve_profile_mod does.
    const auto& u = std::get<ModSource::Url>(source.value);
    return {"url:" + u.url, "profile URL"};
}

// Inputs shared by the per-entry resolvers of one resolve_target_mods call. Apart from the string
// views it holds references, so it must not outlive that call; map is the one member the resolvers
// change.
struct Context {
    const Profile& profile;
    std::string_view game_version;
    std::string_view loader;
    const fs::path& mod_cache;
    FinalModMap& map;
};

// Decides one pack entry in a fixed order: disabled by the user, no target for this game version
// and loader, no usable file name, then the cache check. Each early return leaves the map
// untouched and stores its reason in the outcome's status.
ModOutcome resolve_pack_entry(const Context& c, const std::string& pack_id, const tp::TandelModEntryDefinition& entry) {
    ModOutcome out;
    const std::string& display = entry.display_name ? *entry.display_name : entry.id;
    // The disabled set is keyed by pack, mod, game version and loader together, so a mod switched
    // off for one game version stays on for another. When the loader name does not parse, no
    // identifier can be built and the check is skipped.
    if (auto loader = state::profile_state::mod_loader_from_str(c.loader)) {
        const state::profile_state::TandelModIdentifier ident{pack_id, entry.id, std::string(c.game_version), *loader};
        if (c.profile.disabled_tandel_mods_detailed.contains(ident)) {
            LOG_INFO(kLog, "Skipping pack mod '{}' (ID: {}) because it is disabled for profile '{}' context (MC: {}, Loader: {})",
                     display, entry.id, c.profile.name, c.game_version, c.loader);
            out.status = ModResolutionStatus::UserDisabled;
            return out;
        }
    }
    const tp::CompatibilityTarget* target = entry.target_for(c.game_version, c.loader);
    if (!target) {
        LOG_WARN(kLog, "Pack mod '{}' (ID: {}) has no compatibility entry for {} / {}. Not launched.", display, entry.id,
                 c.game_version, c.loader);
        out.status = ModResolutionStatus::NoCompatibleVersion;
        return out;
    }
    // The label comes from the entry's own source, while the key below comes from the effective
    // one. A Modrinth entry moved to Maven is therefore logged as "pack Modrinth" but competes
    // under a "maven:" key.
    const std::string_view kind = pack_kind(entry.source);
    // A target may move a Modrinth or Maven mod to another source; a URL mod keeps its own.
    const tp::TandelModSourceDefinition& source = tp::effective_mod_source(entry.source, *target);
    if (std::holds_alternative<tp::TandelModSourceDefinition::Maven>(source.kind)) out.version = target->identifier;
    const std::string key = pack_key(source, entry.id);
    // Stored before the file name is known, so that an outcome that fails further down still names
    // the key it was meant for.
    out.canonical_key = key;
    auto cache_key = tp::get_tandel_pack_mod_cache_key(source, *target, entry.id);
    if (!cache_key) {
        LOG_WARN(kLog, "Could not determine filename for {} mod '{}' (ID: {}): {}. Skipping.", kind, display, entry.id,
                 cache_key.error().message());
        out.status = ModResolutionStatus::FilenameUnresolved;
        return out;
    }
    out.filename = cache_key->file_name;
    out.status = try_add_mod_to_final_list(key, *cache_key, c.mod_cache, c.map, kind);
    return out;
}

// Applies the profile's filters from the cheapest reason to the last: disabled, wrong game
// version, no loader, other loader, a source kind not handled here. What passes goes through the
// same cache check and insertion as a pack entry, replacing an entry already stored under its key.
ModOutcome resolve_profile_mod(const Context& c, const Mod& mod) {
    ModOutcome out;
    const std::string display = mod.display_name ? *mod.display_name : mod.id.to_string();
    if (!mod.enabled) {
        LOG_DEBUG(kLog, "Skipping disabled profile mod: {}", display);
        out.status = ModResolutionStatus::UserDisabled;
        return out;
    }
    if (!mod.targets_game_version(c.game_version)) {
        LOG_DEBUG(kLog, "Skipping profile mod '{}' (intended for MC {}, force={}) because target version is {}", display,
                  utils::debug_form::of(mod.game_versions), utils::debug_form::of(mod.force_include_versions), c.game_version);
        out.status = ModResolutionStatus::GameVersionMismatch;
        return out;
    }
    if (!mod.associated_loader) {
        LOG_DEBUG(kLog, "Skipping profile mod '{}' because it lacks an associated loader.", display);
        out.status = ModResolutionStatus::NoAssociatedLoader;
        return out;
    }
    // Compared with the loader stored in the profile, not with the loader name passed in for the
    // run, which the pack entries use.
    if (*mod.associated_loader != c.profile.loader) {
        LOG_DEBUG(kLog, "Skipping profile mod '{}' (intended for loader {}) because profile loader is {}", display,
                  state::profile_state::debug_name(*mod.associated_loader), state::profile_state::debug_name(c.profile.loader));
        out.status = ModResolutionStatus::LoaderMismatch;
        return out;
    }
    // These two kinds have no branch in profile_key, so this return has to stay ahead of the call.
    if (std::holds_alternative<ModSource::Local>(mod.source.value) ||
        std::holds_alternative<ModSource::Embedded>(mod.source.value)) {
        LOG_DEBUG(kLog, "Ignoring profile mod of type {} during resolution.", state::profile_state::debug_string(mod.source));
        out.status = ModResolutionStatus::ManagedElsewhere;
        return out;
    }
    auto [key, kind] = profile_key(mod.source);
    out.canonical_key = key;
    auto cache_key = state::profile_state::get_profile_mod_cache_key(mod.source);
    if (!cache_key) {
        LOG_WARN(kLog, "Could not determine filename for profile mod '{}': {}. Skipping.", display, cache_key.error().message());
        out.status = ModResolutionStatus::FilenameUnresolved;
        return out;
    }
    out.filename = cache_key->file_name;
    out.status = try_add_mod_to_final_list(key, *cache_key, c.mod_cache, c.map, kind);
    return out;
}

// Corrects an outcome that was Included when it was recorded but whose key a later source took
// over. Example: the pack adds "a-1.jar" under a key and the profile then adds "a-2.jar" under the
// same key; the pack outcome becomes Overridden, with overridden_by "a-2.jar".
void mark_overridden(ModOutcome& outcome, const FinalModMap& map) {
    if (outcome.status != ModResolutionStatus::Included || !outcome.canonical_key) return;
    const TargetMod* winner = map.find(*outcome.canonical_key);
    // Equal file names mean the outcome still describes the file that is loaded, so it stays
    // Included even when a later source supplied the entry.
    if (!winner || outcome.filename == winner->filename) return;
    outcome.status = ModResolutionStatus::Overridden;
    outcome.overridden_by = winner->filename;
    // The version belonged to the file that lost, so it must not be shown beside the winner's
    // name.
    outcome.version.reset();
}

// Shared by the Forge and Fabric writers. It creates the "runtime" folder when needed and ends
// each line with a newline, the last one too; an empty list gives an empty file, not an error. The
// atomic write replaces the content of an earlier run under the same name as a whole.
Result<fs::path> write_meta_file(const fs::path& meta_dir, const std::string& name, const std::vector<std::string>& lines) {
    const fs::path runtime = meta_dir / "runtime";
    std::error_code ec;
    fs::create_directories(runtime, ec);
    if (ec) return Err(AppError::io(ec, runtime.native()));
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    const fs::path file = runtime / name;
    TRY(utils::file_utils::write_atomic_sync(file, text));
    return file;
}

}  // namespace

// The pointer leads into mods_, so a later insert may invalidate it when the vector grows. Use it
// before the map changes again.
const TargetMod* FinalModMap::find(const std::string& key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &mods_[it->second];
}

// index_ maps a key to a position in mods_. Positions stay valid because entries are replaced in
// place and not erased; any removal added here would have to renumber the index.
bool FinalModMap::insert(TargetMod mod) {
    if (const auto it = index_.find(mod.mod_id); it != index_.end()) {
        mods_[it->second] = std::move(mod);
        return true;
    }
    // The index entry is made first: size() is still the position the mod is about to take, and
    // mod.mod_id is read before the move empties it.
    index_.emplace(mod.mod_id, mods_.size());
    mods_.push_back(std::move(mod));
    return false;
}

// The last gate for pack and profile mods. The map changes only on the Included path, so a
// stronger source whose file is missing from the cache does not displace a weaker one that is
// already in the list.
ModResolutionStatus try_add_mod_to_final_list(const std::string& key, const utils::mod_cache::ModCacheKey& cache_key,
                                              const fs::path& mod_cache, FinalModMap& map, std::string_view kind) {
    const std::string& filename = cache_key.file_name;
    auto cached = utils::mod_cache::cache_path(mod_cache, cache_key);
    if (!cached) {
        LOG_WARN(kLog, "{} mod '{}' has no place in the cache: {}. Skipping.", kind, filename, cached.error().message());
        return ModResolutionStatus::FilenameUnresolved;
    }
    const fs::path& path = *cached;
    if (!utils::mod_cache::holds(path, cache_key)) {
        LOG_WARN(kLog, "{} mod '{}' not found in cache at: {}. Skipping.", kind, filename, utils::path_text(path));
        return ModResolutionStatus::MissingFromCache;
    }
    // This lookup only picks the log message; insert replaces or appends by itself.
    if (map.contains(key))
        LOG_INFO(kLog, "Overriding pack {} mod with key '{}' with version: {}", kind, key, filename);
    else
        LOG_TRACE(kLog, "Adding {} mod to list: {}", kind, filename);
    map.insert(TargetMod{key, filename, path, cache_key.sha1});
    return ModResolutionStatus::Included;
}

// Runs the sources in rising priority, since whichever inserts last under a key wins. Reordering
// the blocks below would change which jar is loaded.
Result<ResolvedMods> resolve_target_mods(const Profile& profile, const std::vector<Mod>& sync_pack_mods,
                                         std::string_view game_version, std::string_view loader, const fs::path& mod_cache,
                                         const std::optional<tp::TandelModpacksConfig>& pack_config,
                                         const std::vector<state::profile_utils::CustomModInfo>& custom_mods) {
    FinalModMap map;
    ModResolutionReport report;
    report.game_version = std::string(game_version);
    report.loader = std::string(loader);
    const Context c{profile, game_version, loader, mod_cache, map};

    // Curated pack mods.
    const auto pack_id = profile.effective_tandel_pack_id();
    // An absent or empty pack id, or no catalogue, means no pack mods and is not reported as a
    // failure. Only a definition that cannot be resolved sets pack_resolution_failed, and the
    // remaining sources are still processed.
    if (pack_id && !pack_id->empty() && pack_config) {
        LOG_INFO(kLog, "Resolving mods from selected Tandel Pack: '{}'", *pack_id);
        auto definition = pack_config->get_resolved_pack_definition(*pack_id);
        if (!definition) {
            LOG_WARN(kLog, "Could not resolve Tandel Pack definition for pack ID '{}': {}. Skipping pack mods.", *pack_id,
                     definition.error().message());
            report.pack_resolution_failed = true;
        } else {
            for (const auto& entry : definition->mods) report.pack_outcomes[entry.id] = resolve_pack_entry(c, *pack_id, entry);
        }
    }

    // Sync-pack mods, then the profile's own: a later one replaces an earlier one of its key.
    LOG_INFO(kLog, "Resolving manually added/overridden mods for profile: '{}'", profile.name);
    // A mod id that occurs in both lists keeps the outcome written last, which is the profile's.
    for (const auto* list : {&sync_pack_mods, &profile.mods})
        for (const auto& mod : *list) report.profile_outcomes[mod.id] = resolve_profile_mod(c, mod);

    // Local jars, used where they lie.
    LOG_INFO(kLog, "Resolving custom (local) mods for profile: '{}'", profile.name);
    std::uint32_t added = 0;
    for (const auto& custom : custom_mods) {
        if (!custom.is_enabled) {
            LOG_DEBUG(kLog, "Skipping disabled custom mod: {}", custom.filename);
            continue;
        }
        std::string key = "local:" + custom.filename;
        // insert answers true when the key was taken, which here means two custom jars of one file
        // name. The later path replaces the earlier one, and the replacement is not counted in
        // added.
        if (map.insert(TargetMod{key, custom.filename, fs::path(custom.path), std::nullopt})) {
            LOG_WARN(kLog, "Custom mod canonical key collision: {}", key);
        } else {
            LOG_DEBUG(kLog, "Adding enabled custom mod to target list: {}", custom.filename);
            ++added;
        }
    }
    LOG_INFO(kLog, "Added {} enabled custom mods to the target list.", added);

    // Only now is the winner of each key settled. It must happen before take() below, which moves
    // the list out and leaves the index pointing at nothing.
    for (auto& [id, outcome] : report.pack_outcomes) mark_overridden(outcome, map);
    for (auto& [id, outcome] : report.profile_outcomes) mark_overridden(outcome, map);

    ResolvedMods out{std::move(map).take(), std::move(report)};
    LOG_INFO(kLog, "Resolved {} total target mods for sync (incl. custom & overrides).", out.mods.size());
    // The level is tested first so that the list of names is not built when it would not be
    // logged.
    if (tandel_logging::enabled(tandel_logging::Level::Debug, kLog)) {
        std::vector<std::string> names;
        for (const auto& m : out.mods) names.push_back(fmt::format("{} -> {}", m.mod_id, utils::path_text(m.cache_path)));
        LOG_DEBUG(kLog, "Final target mods for sync: {}", utils::debug_form::of(names));
    }
    return out;
}

// Replacing byte by byte is sound in UTF-8, where the backslash value cannot occur inside a
// multi-byte character.
std::string meta_path_text(const fs::path& path) {
    std::string text = utils::path_text(path);
    for (char& ch : text)
        if (ch == '\\') ch = '/';
    return text;
}

// The profile id and game version in the name keep the lists of different profiles and versions
// apart, so one launch does not overwrite the other's file.
Result<fs::path> build_forge_add_mods_meta(const fs::path& meta_dir, const base::Uuid& profile_id,
                                           std::string_view game_version, const std::vector<TargetMod>& mods) {
    std::vector<std::string> lines;
    lines.reserve(mods.size());
    for (const auto& m : mods) lines.push_back(meta_path_text(m.cache_path));
    return write_meta_file(meta_dir, fmt::format("tdx_forge_mods_{}_{}.txt", profile_id.to_string(), game_version), lines);
}

Result<fs::path> create_fabric_add_mods_meta(const fs::path& meta_dir, std::string_view game_version,
                                             const std::vector<TargetMod>& mods, const std::vector<fs::path>& loose_jars,
                                             const base::Uuid& profile_id) {
    std::vector<std::string> lines;
    std::unordered_set<std::string> seen;
    // Duplicates are found on the converted text, so two spellings that differ only in their
    // slashes count as one. The set keeps its own copy of the line, which is why the original can
    // be moved into the list afterwards.
    const auto add = [&](const fs::path& p) {
        std::string line = meta_path_text(p);
        if (seen.insert(line).second) lines.push_back(std::move(line));
    };
    for (const auto& m : mods) add(m.cache_path);
    for (const auto& jar : loose_jars) add(jar);
    return write_meta_file(meta_dir, fmt::format("tdx_fabric_mods_{}_{}.txt", profile_id.to_string(), game_version), lines);
}

std::string build_fabric_add_mods_arg(const fs::path& meta_file) {
    return "-Dfabric.addMods=@" + meta_path_text(meta_file);
}

std::string build_forge_add_mods_arg(const fs::path& meta_file) { return "-Dtdx.addMods=@" + meta_path_text(meta_file); }

}  // namespace minecraft::downloads::mod_resolver
