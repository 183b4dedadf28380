#include "integrations/tandel_packs.hpp"

#include <fmt/format.h>

#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/import_safety.hpp"
#include "utils/json_record_ext.hpp"

namespace integrations::tandel_packs {

namespace {

constexpr std::string_view kTarget = "integrations::tandel_packs";

using RefCounts = std::map<std::string, std::size_t, std::less<>>;

// How often each pack reachable from `pack_id` is named as a parent within that graph (a
// parent named twice by one pack counts twice). Missing packs and cycles are the walk's to
// report; here they only end a branch.
RefCounts count_references(const TandelModpacksConfig& config, std::string_view pack_id) {
    RefCounts refs;
    std::set<std::string, std::less<>> seen{std::string(pack_id)};
    std::vector<const TandelPackDefinition*> todo;
    if (const auto it = config.packs.find(std::string(pack_id)); it != config.packs.end()) todo.push_back(&it->second);
    while (!todo.empty()) {
        const TandelPackDefinition* pack = todo.back();
        todo.pop_back();
        if (!pack->inherits_from) continue;
        for (const auto& parent : *pack->inherits_from) {
            ++refs[parent];
            if (!seen.insert(parent).second) continue;
            if (const auto it = config.packs.find(parent); it != config.packs.end()) todo.push_back(&it->second);
        }
    }
    return refs;
}

// One pass over a pack's inheritance graph, depth first with parents in "inheritsFrom" order,
// kept on a heap stack so a long chain cannot exhaust the thread's stack. `Pass` gives:
//   cycle(id), missing(id) -> AppError      (a pack met again on its path / absent)
//   parent(id, parent_id)                   (before a parent is entered)
//   finish(id, pack, Acc&& from_parents) -> Acc   (the pack's own result)
//   fold(Acc& into, Acc&& parent_result)    (a parent's result joins its child's)
// A pack id is in `chain` from its start to its successful end; a failure leaves the chain as
// it stands and ends the whole pass.
//
// A pack reached again through another parent (a diamond) is not walked again: its result
// does not depend on the path (had it reached a pack of the path, the first walk would have
// met that cycle), so the result of its first walk is folded in. Walking it once per path made
// the work grow with the number of paths: a ladder of 30 diamonds, a few hundred bytes of
// catalogue, is 2^30 walks. Only results that will be asked for again are kept, and only until
// their last use: the references are counted first. Keeping every finished result made the
// memory grow with the square of a chain's length (each link holds all the mods above it): a
// chain of 400 packs took a gigabyte.
template <class Acc, class Pass>
Result<Acc> walk_inheritance(const TandelModpacksConfig& config, std::string_view pack_id, std::set<std::string>& chain,
                             Pass& pass) {
    struct Frame {
        std::string id;
        const TandelPackDefinition* pack;
        Acc acc{};
        std::size_t next_parent = 0;
    };
    struct Kept {
        Acc result;
        std::size_t uses_left = 0;
    };
    const RefCounts refs = count_references(config, pack_id);
    std::vector<Frame> stack;
    std::map<std::string, Kept, std::less<>> kept;
    auto enter = [&](std::string_view id) -> Result<void> {
        if (!chain.insert(std::string(id)).second) return Err(pass.cycle(id));
        const auto it = config.packs.find(std::string(id));
        if (it == config.packs.end()) return Err(pass.missing(id));
        stack.push_back(Frame{std::string(id), &it->second});
        return {};
    };
    TRY(enter(pack_id));
    for (;;) {
        Frame& top = stack.back();
        const auto& parents = top.pack->inherits_from;
        if (parents && top.next_parent < parents->size()) {
            const std::string& parent = (*parents)[top.next_parent++];
            pass.parent(top.id, parent);
            if (const auto known = kept.find(parent); known != kept.end()) {
                if (--known->second.uses_left == 0) {
                    pass.fold(top.acc, std::move(known->second.result));
                    kept.erase(known);
                } else {
                    pass.fold(top.acc, Acc(known->second.result));
                }
                continue;
            }
            TRY(enter(parent));
            continue;
        }
        Acc done = pass.finish(top.id, *top.pack, std::move(top.acc));
        chain.erase(top.id);
        std::string id = std::move(top.id);
        stack.pop_back();
        if (stack.empty()) return done;
        const auto counted = refs.find(id);
        const std::size_t uses = counted == refs.end() ? 1 : counted->second;
        if (uses > 1) {
            pass.fold(stack.back().acc, Acc(done));
            kept.emplace(std::move(id), Kept{std::move(done), uses - 1});
        } else {
            pass.fold(stack.back().acc, std::move(done));
        }
    }
}

AppError pack_not_found(std::string_view pack_id) {
    return AppError::other(fmt::format("Pack ID '{}' not found", pack_id));
}

AppError logged_pack_not_found(std::string_view pack_id) {
    LOG_ERROR(kTarget, "Pack ID '{}' not found in configuration.", pack_id);
    return pack_not_found(pack_id);
}

using ModMap = std::map<std::string, TandelModEntryDefinition>;

struct ModPass {
    AppError cycle(std::string_view id) const {
        const std::string text = fmt::format("Circular inheritance detected involving pack ID: {}", id);
        LOG_ERROR(kTarget, "{}", text);
        return AppError::other(text);
    }
    AppError missing(std::string_view id) const { return logged_pack_not_found(id); }
    void parent(std::string_view id, std::string_view parent_id) const {
        LOG_DEBUG(kTarget, "Pack '{}': Inheriting from parent '{}'", id, parent_id);
    }
    ModMap finish(std::string_view id, const TandelPackDefinition& pack, ModMap mods) const {
        LOG_TRACE(kTarget, "Pack '{}': Processing {} local mods", id, pack.mods.size());
        // The pack's own entry wins over every inherited one; of two own entries the later.
        for (const auto& mod : pack.mods) mods.insert_or_assign(mod.id, mod);
        if (pack.exclude_mods) {
            LOG_DEBUG(kTarget, "Pack '{}': Applying {} exclusions", id, pack.exclude_mods->size());
            for (const auto& excluded : *pack.exclude_mods) {
                if (mods.erase(excluded) > 0)
                    LOG_DEBUG(kTarget, "Pack '{}': Excluded mod '{}'", id, excluded);
                else
                    LOG_WARN(kTarget, "Pack '{}': Exclusion requested for mod '{}', but it was not found in the resolved list.",
                             id, excluded);
            }
        }
        LOG_TRACE(kTarget, "Pack '{}': Resolved to {} final mods.", id, mods.size());
        return mods;
    }
    // A later parent wins over an earlier one.
    void fold(ModMap& into, ModMap&& from_parent) const {
        if (into.empty()) {
            into = std::move(from_parent);
            return;
        }
        for (auto& [mod_id, mod] : from_parent) into.insert_or_assign(mod_id, std::move(mod));
    }
};

struct PolicyPass {
    AppError cycle(std::string_view id) const {
        return AppError::other(fmt::format("Circular inheritance detected while resolving loader policy for pack ID: {}", id));
    }
    AppError missing(std::string_view id) const { return pack_not_found(id); }
    void parent(std::string_view, std::string_view) const {}
    static void join(std::optional<LoaderPolicy>& into, const LoaderPolicy& overlay) {
        if (into) TandelModpacksConfig::merge_loader_policy(*into, overlay);
        else into = overlay;
    }
    std::optional<LoaderPolicy> finish(std::string_view, const TandelPackDefinition& pack,
                                       std::optional<LoaderPolicy> policy) const {
        if (pack.loader_policy) join(policy, *pack.loader_policy);
        return policy;
    }
    void fold(std::optional<LoaderPolicy>& into, std::optional<LoaderPolicy>&& from_parent) const {
        if (from_parent) join(into, *from_parent);
    }
};

}  // namespace

Result<std::vector<TandelModEntryDefinition>> TandelModpacksConfig::resolve_pack_mods(std::string_view pack_id,
                                                                                     std::set<std::string>& chain) const {
    ModPass pass;
    ModMap mods = TRY(walk_inheritance<ModMap>(*this, pack_id, chain, pass));
    std::vector<TandelModEntryDefinition> out;
    out.reserve(mods.size());
    for (auto& [mod_id, mod] : mods) out.push_back(std::move(mod));
    return out;
}

Result<std::optional<LoaderPolicy>> TandelModpacksConfig::resolve_loader_policy_for_pack(
    std::string_view pack_id, std::set<std::string>& chain) const {
    PolicyPass pass;
    return walk_inheritance<std::optional<LoaderPolicy>>(*this, pack_id, chain, pass);
}

void TandelModpacksConfig::merge_loader_policy(LoaderPolicy& base, const LoaderPolicy& overlay) {
    for (const auto& [loader, spec] : overlay.default_specs) base.default_specs.insert_or_assign(loader, spec);
    for (const auto& [game_version, specs] : overlay.by_minecraft) {
        auto& into = base.by_minecraft[game_version];
        for (const auto& [loader, spec] : specs) into.insert_or_assign(loader, spec);
    }
}

Result<TandelPackDefinition> TandelModpacksConfig::get_resolved_pack_definition(std::string_view pack_id) const {
    const auto it = packs.find(std::string(pack_id));
    if (it == packs.end()) return Err(logged_pack_not_found(pack_id));
    std::set<std::string> chain;
    auto mods = TRY(resolve_pack_mods(pack_id, chain));
    chain.clear();
    auto policy = TRY(resolve_loader_policy_for_pack(pack_id, chain));
    TandelPackDefinition resolved = it->second;
    resolved.mods = std::move(mods);
    resolved.loader_policy = std::move(policy);
    return resolved;
}

Result<std::string> get_tandel_pack_mod_filename(const TandelModSourceDefinition& source,
                                                 const CompatibilityTarget& target, std::string_view mod_id) {
    std::string name;
    if (target.filename) name = *target.filename;
    else if (const auto* m = std::get_if<TandelModSourceDefinition::Modrinth>(&source.kind))
        name = fmt::format("{}-{}.jar", m->project_slug, target.identifier);
    else if (const auto* m = std::get_if<TandelModSourceDefinition::Maven>(&source.kind))
        name = fmt::format("{}-{}.jar", m->artifact_id, target.identifier);
    else
        return Err(AppError::other(
            fmt::format("Filename missing in pack definition compatibility target for URL mod '{}'", mod_id)));
    return utils::import_safety::safe_file_component(name);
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
    key.file_name = TRY(get_tandel_pack_mod_filename(source, target, mod_id));
    if (const auto* m = std::get_if<TandelModSourceDefinition::Modrinth>(&source.kind))
        key.source = fmt::format("modrinth:{}:{}", m->project_slug, target.identifier);
    else if (const auto* m = std::get_if<TandelModSourceDefinition::Maven>(&source.kind))
        key.source = fmt::format("maven:{}:{}:{}:{}", m->repository_ref, m->group_id, m->artifact_id, target.identifier);
    else
        key.source = target.identifier;
    return key;
}

const CompatibilityTarget* TandelModEntryDefinition::target_for(std::string_view game_version,
                                                                std::string_view loader) const {
    const auto by_version = compatibility.find(std::string(game_version));
    if (by_version == compatibility.end()) return nullptr;
    const auto target = by_version->second.find(std::string(loader));
    return target == by_version->second.end() ? nullptr : &target->second;
}

Result<std::filesystem::path> get_tandel_mod_cache_path(const TandelModEntryDefinition& entry,
                                                        std::string_view game_version, std::string_view loader) {
    const CompatibilityTarget* target = entry.target_for(game_version, loader);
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
