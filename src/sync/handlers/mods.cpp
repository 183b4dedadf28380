/*
 * Gathers what a pack adds to a launch: the resolved mods, then the local jars, both filtered by
 * the profile's exclusions for this pack. The result travels in the outcome's lists. No per-file
 * state is recorded, so write-back, detach and preview answer empty.
 */
#include "sync/handlers/mods.hpp"

#include <algorithm>
#include <set>

#include "error/try.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/resolution.hpp"
#include "tandel_logging/log.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::handlers {

namespace {
constexpr std::string_view kTarget = "sync::handlers::mods";
}

Result<HandlerOutcome> ModsHandler::apply_pre_launch(const SyncContext& ctx) const {
    HandlerOutcome outcome;
    auto [mods, warnings] = resolution::resolve_pack_mods(ctx.store, ctx.pack, ctx.profile.game_version, ctx.profile.loader);
    std::set<std::string> excluded;
    // A lookup that yields nothing for this pack leaves the set empty, and then nothing is
    // filtered out.
    if (auto exclusions = ctx.store.get_profile_exclusions(ctx.profile.id))
        if (auto it = exclusions->find(ctx.pack.id); it != exclusions->end()) excluded = std::move(it->second);
    for (auto& mod : mods)
        if (!excluded.contains(mod.id.to_string())) outcome.mods.push_back(std::move(mod));
    for (auto& warning : warnings) outcome.warnings.push_back(std::move(warning));

    // A failure to list the jars fails the whole step, whereas trouble in resolving mods arrives
    // as warnings.
    for (auto& jar : TRY(paths::list_pack_local_jars(ctx.pack.id))) {
        const auto name = jar.filename();
        // One set holds both sorts of exclusion: mods by the text of their id, jars by a key made
        // from the file name alone, not the folder or content.
        if (!name.empty() && excluded.contains(model::jar_exclusion_key(utils::path_text(name)))) continue;
        outcome.jars.push_back(std::move(jar));
    }
    LOG_DEBUG(kTarget, "Sync pack '{}' contributes {} mod(s) and {} local jar(s)", ctx.pack.name, outcome.mods.size(),
              outcome.jars.size());
    if (!outcome.mods.empty() || !outcome.jars.empty())
        outcome.messages.push_back(fmt::format("{} mod(s) and {} local jar(s) from '{}'", outcome.mods.size(),
                                               outcome.jars.size(), ctx.pack.name));
    return outcome;
}

Result<HandlerOutcome> ModsHandler::write_back_post_exit(const SyncContext&) const { return HandlerOutcome{}; }
Result<HandlerOutcome> ModsHandler::detach(const SyncContext&, model::DetachMode) const { return HandlerOutcome{}; }
std::optional<SyncPreviewEntry> ModsHandler::preview(const SyncContext&) const { return std::nullopt; }

}  // namespace sync_packs::handlers
