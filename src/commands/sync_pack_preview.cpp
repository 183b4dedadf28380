/*
 * Loads a profile through the profile manager and hands it to the sync engine, either to preview a
 * run of given packs or to look for conflicts, and answers the engine's result as JSON.
 */
#include "commands/sync_pack_preview.hpp"

#include <vector>

#include "commands/command_args.hpp"
#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "sync/engine.hpp"
#include "utils/json_record.hpp"

namespace commands::sync_pack_command {

using sync_packs::engine::SyncEngine;

Result<nlohmann::json> preview_profile_sync(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto pack_ids = TRY(args::required<std::vector<base::Uuid>>(args, "packIds"));
    const auto st = state::State::get();
    const auto profile = TRY(st->profile_manager->get_profile(profile_id));
    // The pack ids come from the call, not from the profile, so a selection can be previewed
    // before it is stored as the profile's subscriptions.
    return ordered_answer(jr::to_value(TRY(SyncEngine::preview(profile, pack_ids))));
}

Result<nlohmann::json> get_profile_sync_conflicts(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto st = state::State::get();
    const auto profile = TRY(st->profile_manager->get_profile(profile_id));
    return ordered_answer(jr::to_value(TRY(SyncEngine::detect_conflicts(profile))));
}

}  // namespace commands::sync_pack_command
