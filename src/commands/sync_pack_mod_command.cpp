// The pack mod commands of sync packs: adding content, removing mods and local jars, a
// profile's exclusions, switches, version overrides and the mixed batch removal.

#include <map>
#include <system_error>

#include <fmt/format.h>

#include "commands/sync_pack_command.hpp"
#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "sync/engine.hpp"
#include "sync/ingest.hpp"
#include "sync/shortcuts.hpp"
#include "tandel_logging/log.hpp"
#include "utils/import_safety.hpp"
#include "utils/trash_utils.hpp"

namespace commands::sync_pack_command {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
namespace model = sync_packs::model;
namespace paths = sync_packs::paths;

namespace {
constexpr std::string_view kModCommandTarget = "commands::sync_pack_command";
}  // namespace

// The whole record is read before the ingest module is called, so an unreadable params argument
// leaves the pack as it was. An ingest error is passed on to the caller, and success carries no
// data, only null.
Result<nlohmann::json> add_content_to_sync_pack(const nlohmann::json& args) {
    const auto params = TRY(args::required<AddContentToSyncPackParams>(args, "params"));
    TRY(sync_packs::ingest::add_content(params.pack_id, params.payload, params.pin_version));
    return nlohmann::json(nullptr);
}

// Finds the mod by project id and removes it by its mod id, the key the store works with. A
// project the pack does not hold is no error: nothing is removed and the answer is still null. An
// error from the pack lookup ends the call before the search.
Result<nlohmann::json> remove_content_from_sync_pack(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    const auto project_id = TRY(args::required<std::string>(args, "projectId"));
    const auto state = state::State::get();
    const auto pack = TRY(state->sync_pack_manager->require_pack(pack_id));
    // The index found below counts in this plain list, so the id must be taken from it too, not
    // from pack.mods.
    const auto mods = model::SyncPack::plain_mods(pack.mods);
    if (auto i = ps::find_mod_by_project_id(mods, project_id)) TRY(state->sync_pack_manager->remove_mod(pack_id, mods[*i].id));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> remove_mod_from_sync_pack(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    const auto mod_id = TRY(args::required<base::Uuid>(args, "modId"));
    const auto state = state::State::get();
    TRY(state->sync_pack_manager->remove_mod(pack_id, mod_id));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> get_sync_pack_local_jars(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    return nlohmann::json(TRY(paths::list_pack_local_jar_names(pack_id)));
}

Result<void> remove_sync_pack_local_jar(const base::Uuid& pack_id, const std::string& file_name) {
    // Must come before the join: the name becomes part of a path whose file is moved away. A
    // refused name ends the call with neither the disk nor the store touched.
    TRY(utils::import_safety::safe_file_component(file_name));
    const fs::path file = paths::pack_mods_dir(pack_id) / file_name;
    std::error_code ec;
    // symlink_status looks at the entry itself and does not follow it, so a link whose target is
    // gone still counts as present and is moved to the trash. A missing file is skipped without
    // error, which lets a repeated removal go on to the exclusions.
    if (fs::exists(fs::symlink_status(file, ec))) TRY(utils::trash_utils::move_path_to_trash(file, "sync_packs"));
    const auto state = state::State::get();
    // Runs after the move, so a failed move returns early and keeps the exclusions. It also runs
    // when there was no file, which clears keys left behind by a jar that went some other way.
    TRY(state->sync_pack_manager->clear_exclusions(pack_id, {model::jar_exclusion_key(file_name)}));
    return {};
}

Result<nlohmann::json> remove_sync_pack_local_jar(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    const auto file_name = TRY(args::required<std::string>(args, "fileName"));
    TRY(remove_sync_pack_local_jar(pack_id, file_name));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> set_profile_sync_mods_excluded(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto mods = TRY(args::required<std::vector<ProfileSyncModRef>>(args, "mods"));
    const auto excluded = TRY(args::required<bool>(args, "excluded"));
    const auto state = state::State::get();
    // Each reference carries its own pack id, so one call can cover mods of several packs; the
    // store gets the whole list at once with a single switch for all of it.
    std::vector<state::ExclusionRef> refs;
    refs.reserve(mods.size());
    for (const auto& m : mods) refs.emplace_back(m.pack_id, m.mod_key);
    TRY(state->sync_pack_manager->set_profile_exclusions(profile_id, refs, excluded));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> set_sync_pack_mod_enabled(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    const auto mod_id = TRY(args::required<base::Uuid>(args, "modId"));
    const auto enabled = TRY(args::required<bool>(args, "enabled"));
    const auto state = state::State::get();
    TRY(state->sync_pack_manager->set_mod_enabled(pack_id, mod_id, enabled));
    return nlohmann::json(nullptr);
}

// Targets and jars are removed one by one as the list is walked; mods are only gathered there and
// removed afterwards, with one store call per pack. A failing entry is counted and the rest go on,
// so after the arguments are read the call answers with counts, not an error. Example: one target
// removed, one still held by a profile, one jar removed, and three mods of a pack whose store call
// fails give removed 2, failed 4.
Result<nlohmann::json> remove_sync_pack_entries(const nlohmann::json& args) {
    const auto entries = TRY(args::required<std::vector<SyncPackEntryRef>>(args, "entries"));
    SyncPackBatchResult result;
    if (entries.empty()) return ordered_answer(jr::to_value(result));
    const auto state = state::State::get();
    auto& store = *state->sync_pack_manager;
    std::map<base::Uuid, std::vector<base::Uuid>> mods_by_pack;
    for (const auto& entry : entries) {
        switch (entry.kind) {
            case SyncPackEntryKind::Target: {
                const auto target_id = base::Uuid::parse(entry.id);
                if (!target_id) {
                    ++result.failed;
                    // Leaves the switch only; the loop goes on with the next entry.
                    break;
                }
                // Released first, removed only when every profile let go of it.
                auto removed = sync_packs::ingest::remove_target(entry.pack_id, *target_id, model::DetachMode::KeepCopy);
                if (!removed) {
                    LOG_WARN(kModCommandTarget, "Batch remove could not drop a target: {}", removed.error().message());
                    ++result.failed;
                } else if (!removed->removed) {
                    // The call itself worked but the target stayed, so there is no error to log.
                    // It still counts as failed because the entry was not removed.
                    ++result.failed;
                } else {
                    ++result.removed;
                }
                break;
            }
            case SyncPackEntryKind::Jar:
                // For a jar the id is a file name, not a uuid, and it passes the same name check
                // as in the single command. A jar whose file is already gone counts as removed if
                // its exclusions could be cleared.
                if (auto removed = remove_sync_pack_local_jar(entry.pack_id, entry.id); removed) {
                    ++result.removed;
                } else {
                    LOG_WARN(kModCommandTarget, "Batch remove could not drop a jar: {}", removed.error().message());
                    ++result.failed;
                }
                break;
            case SyncPackEntryKind::Mod:
                // An id that is not a uuid fails here and never reaches the store, so it cannot
                // spoil the call for the other mods of its pack.
                if (const auto mod_id = base::Uuid::parse(entry.id)) mods_by_pack[entry.pack_id].push_back(*mod_id);
                else ++result.failed;
                break;
        }
    }
    for (const auto& [pack_id, ids] : mods_by_pack) {
        if (auto removed = store.remove_mods(pack_id, ids); removed) {
            // Adds the store's own count, not the number of ids asked for, so removed and failed
            // together need not equal the number of entries.
            result.removed += *removed;
        } else {
            LOG_WARN(kModCommandTarget, "Batch remove failed for pack {}: {}", pack_id.to_string(),
                     removed.error().message());
            // A failed call counts all ids gathered for that pack, an id listed twice counting
            // twice.
            result.failed += ids.size();
        }
    }
    LOG_INFO(kModCommandTarget, "Batch sync pack remove: {} removed, {} failed", result.removed, result.failed);
    return ordered_answer(jr::to_value(result));
}

// Only mods have a switch here: target and jar entries and ids that are not uuids are passed over
// and show up neither in the answer nor in the log. The rest are grouped so that each pack gets
// one store call.
Result<nlohmann::json> set_sync_pack_mods_enabled(const nlohmann::json& args) {
    const auto entries = TRY(args::required<std::vector<SyncPackEntryRef>>(args, "entries"));
    const auto enabled = TRY(args::required<bool>(args, "enabled"));
    if (entries.empty()) return nlohmann::json(0);
    const auto state = state::State::get();
    std::map<base::Uuid, std::vector<base::Uuid>> by_pack;
    for (const auto& entry : entries) {
        if (entry.kind != SyncPackEntryKind::Mod) continue;
        if (const auto mod_id = base::Uuid::parse(entry.id)) by_pack[entry.pack_id].push_back(*mod_id);
    }
    std::uint64_t total = 0;
    for (const auto& [pack_id, ids] : by_pack) {
        // A pack that fails is logged and adds nothing, and the other packs are still switched. If
        // one pack changes 2 mods and a second, with 3 listed, fails, the answer is 2.
        if (auto changed = state->sync_pack_manager->set_mods_enabled(pack_id, ids, enabled); changed)
            total += *changed;
        else
            LOG_WARN(kModCommandTarget, "Batch toggle failed for pack {}: {}", pack_id.to_string(),
                     changed.error().message());
    }
    LOG_INFO(kModCommandTarget, "Batch sync pack toggle: {} mod(s) set to {}", total, enabled);
    return nlohmann::json(total);
}

Result<nlohmann::json> set_sync_pack_mod_version_override(const nlohmann::json& args) {
    const auto params = TRY(args::required<SetSyncPackModVersionOverrideParams>(args, "params"));
    const auto state = state::State::get();
    // The override may be empty, and it is handed on as it is: the store, not this command,
    // settles what an empty one means for that game version.
    TRY(state->sync_pack_manager->set_mod_version_override(params.pack_id, params.mod_id, params.mc_version,
                                                           params.override_value));
    return nlohmann::json(nullptr);
}

}  // namespace commands::sync_pack_command
