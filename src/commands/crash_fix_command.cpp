/*
 * Applies one repair action from a crash report to a profile and returns a record that
 * revert_crash_fix can later use to take the change back. apply_crash_fix copies the profile,
 * picks a handler by the action's type, and the handler matches the action's free text to a
 * profile mod or a sync pack mod before changing anything. A handler ends in an applied outcome
 * holding an AppliedFix, a skipped outcome when there is nothing to do, or an error. The record
 * travels to the page as JSON and comes back as input, so revert runs check_record before its
 * first change.
 */
#include "commands/crash_fix_command.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "commands/command_args.hpp"
#include "error/try.hpp"
#include "integrations/modrinth/api.hpp"
#include "integrations/unified_content.hpp"
#include "minecraft/repair_utils.hpp"
#include "state/content/profile_mods.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"
#include "utils/import_safety_checks.hpp"
#include "utils/text_case.hpp"

namespace commands::crash_fix_command {

namespace {

constexpr std::string_view kTarget = "commands::crash_fix_command";
namespace pm = state::profile_mods;
using state::profile_state::Mod;
using state::profile_state::ModSource;
using state::profile_state::Profile;

// Guards the hook in snapshot_pause, so both its reader and its writer take this lock first. As a
// function-local static it is built on first use and does not depend on the order in which other
// globals are set up.
std::mutex& pause_mutex() {
    static std::mutex m;
    return m;
}
// Hands out a reference to the one shared hook, which may be read or replaced only while
// pause_mutex is held.
std::function<void()>& snapshot_pause() {
    static std::function<void()> hook;
    return hook;
}
// Copies the hook under the lock and runs the copy after releasing it. A hook that blocks, or that
// calls set_snapshot_pause itself, would otherwise hang on a mutex that is not recursive.
void pause_after_snapshot() {
    std::function<void()> hook;
    {
        std::lock_guard lock(pause_mutex());
        hook = snapshot_pause();
    }
    // Calling an empty std::function throws, and the hook is empty until one is set.
    if (hook) hook();
}

// The event is a courtesy to the page; a failure to send it changes no answer.
void send_profile_update(state::State& state, const base::Uuid& profile_id) {
    if (!state.event_state) return;
    if (auto sent = state.event_state->trigger_profile_update(profile_id); !sent)
        LOG_WARN(kTarget, "[CrashFix] profile update event for {} failed: {}", profile_id.to_string(),
                 sent.error().message());
}

// Gives the file name for the four sources handled here and none for other kinds of source, in
// which case matches_target leaves out its file name test.
std::optional<std::string> mod_file_name(const Mod& mod) {
    return std::visit(
        [](const auto& s) -> std::optional<std::string> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ModSource::Local> || std::is_same_v<S, ModSource::Modrinth> ||
                          std::is_same_v<S, ModSource::CurseForge>)
                return s.file_name;
            else if constexpr (std::is_same_v<S, ModSource::Url>)
                return s.file_name;
            else
                return std::nullopt;
        },
        mod.source.value);
}

// Only a Modrinth source yields an id here, so a profile mod from CurseForge can be matched by
// display name or file name but not by project.
std::optional<std::string> modrinth_project(const Mod& mod) {
    if (const auto* m = std::get_if<ModSource::Modrinth>(&mod.source.value)) return m->project_id;
    return std::nullopt;
}

// The greatest date_published, compared as text; of equal dates the later in the list.
template <class Keep>
std::optional<std::size_t> newest(const std::vector<UnifiedVersion>& versions, Keep keep) {
    // Holds an index into the caller's list and stays empty when keep accepts nothing. Text order
    // equals time order only while the dates share one zero-padded format: "2024-10-01" sorts
    // after "2024-09-30", but would sort before "2024-9-30".
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        if (!keep(versions[i])) continue;
        if (!best || versions[i].date_published >= versions[*best].date_published) best = i;
    }
    return best;
}

// Compares whole strings, so a version listed for "1.20.1" only is not one for "1.20".
bool for_game_version(const UnifiedVersion& v, const std::string& game_version) {
    return std::find(v.game_versions.begin(), v.game_versions.end(), game_version) != v.game_versions.end();
}

// The versions for the game version, in list order.
std::vector<UnifiedVersion> of_game_version(const std::vector<UnifiedVersion>& versions, const std::string& game_version) {
    std::vector<UnifiedVersion> out;
    for (const auto& v : versions)
        if (for_game_version(v, game_version)) out.push_back(v);
    return out;
}

// Returns the first match in list order, not the newest. The prefix test lets a wanted "0.5.3"
// accept a version numbered "0.5.3+mc1.20.1". No wanted text gives no match, and the callers then
// go on to their own fallback.
template <class V>
std::optional<std::size_t> first_with_prefix(const std::vector<V>& versions, const std::optional<std::string>& wanted) {
    if (!wanted) return std::nullopt;
    for (std::size_t i = 0; i < versions.size(); ++i)
        if (versions[i].version_number.starts_with(*wanted)) return i;
    return std::nullopt;
}

std::vector<std::string> file_hosts(ModPlatform platform) {
    return platform == ModPlatform::CurseForge ? utils::import_safety::curseforge_file_hosts()
                                               : utils::import_safety::modrinth_file_hosts();
}

// Why a file address is not one the platform serves its files from; none when it is.
std::optional<std::string> file_url_problem(std::string_view url, ModPlatform platform) {
    const auto hosts = file_hosts(platform);
    // Plain http is accepted only on the loopback address, where a local file server stands in
    // for the CDN; the host must still be the table's.
    if (utils::http_client::url_scheme(url) == std::optional<std::string>("http")) {
        // Both conditions must hold for plain http: the host is loopback and it is in the
        // platform's table. An http address that fails either one goes on to require_host below
        // like any other address.
        const auto host = utils::http_client::url_host(url);
        if (host && utils::http_client::is_loopback_host(*host) &&
            std::find(hosts.begin(), hosts.end(), *host) != hosts.end())
            return std::nullopt;
    }
    return utils::import_safety::require_host(url, hosts, integrations::unified_mod::platform_name(platform));
}

// An earlier version carried back by the page must belong to the entry's own project, and
// its file must come from that platform's file hosts.
Result<void> check_prev(const std::optional<Profile>& profile, const base::Uuid& mod_id, const UnifiedVersion& prev) {
    auto refuse = [](std::string why) {
        return Err(AppError::invalid_input(fmt::format("Crash fix record refused: {}", why)));
    };
    if (profile) {
        const auto it = std::find_if(profile->mods.begin(), profile->mods.end(),
                                     [&](const Mod& m) { return m.id == mod_id; });
        if (it != profile->mods.end()) {
            // The ids hold the platform first and the project second. Both must equal those of the
            // carried version, since a project id means something only within its own platform. An
            // entry that has no platform ids is refused too.
            const auto ids = state::profile_state::mod_platform_ids(*it);
            if (!ids || std::get<0>(*ids) != prev.source || std::get<1>(*ids) != prev.project_id)
                return refuse(fmt::format("version {} is not of the project of mod {}", prev.id, mod_id.to_string()));
        }
    }
    if (prev.files.empty()) return {};
    // Takes the file marked primary, or else the first one, by the same rule as install_mod.
    // front() is valid because an empty list has already returned.
    const auto primary = std::find_if(prev.files.begin(), prev.files.end(), [](const auto& f) { return f.primary; });
    const auto& file = primary != prev.files.end() ? *primary : prev.files.front();
    if (auto problem = file_url_problem(file.url, prev.source)) return refuse(*problem);
    return {};
}

// Examines the two kinds of record that carry whole versions, Modver and Conflict.
// revert_crash_fix calls it before any change, so a refused second mod in a Conflict record leaves
// the first one untouched as well.
Result<void> check_record(state::State& state, const AppliedFix& applied) {
    // A profile that cannot be loaded becomes none here instead of an error, and check_prev
    // accepts that.
    auto snapshot = [&](const base::Uuid& id) -> std::optional<Profile> {
        auto p = state.profile_manager->get_profile(id);
        return p ? std::optional<Profile>(std::move(*p)) : std::nullopt;
    };
    if (const auto* m = std::get_if<AppliedFix::Modver>(&applied.value))
        return check_prev(snapshot(m->profile_id), m->mod_id, m->prev);
    if (const auto* c = std::get_if<AppliedFix::Conflict>(&applied.value)) {
        // A Conflict record made by update_mod for a pack mod has only pins, so there is no
        // version to check and no need to load the profile.
        if (c->mods.empty()) return {};
        const auto profile = snapshot(c->profile_id);
        for (const auto& mod : c->mods) TRY(check_prev(profile, mod.mod_id, mod.prev));
    }
    return {};
}

// ---- the actions ----

struct Snapshot {
    // The profile as it stood when apply_crash_fix began. Handlers read the previous values from
    // it and do not refresh it, so changes made after the copy are not visible here.
    Profile profile;
    // The text form of the profile's loader. It serves both as the loader filter in version
    // queries and as the key into overwrite_loader_versions, so the two uses must keep the same
    // spelling.
    std::string loader_key;
    std::string game_version;
};

// Switches a mod on or off and answers skipped when it is already in the wanted state. That skip
// matters for revert, which simply sets the opposite: a record for a change that never happened
// would make revert flip a state the fix had not touched.
Result<ApplyOutcome> toggle_mod(state::State& state, const std::shared_ptr<state::State>& shared, const Snapshot& s,
                                const CrashActionDto& action, bool enable) {
    auto found = TRY(find_target(shared, s.profile, action.target));
    if (const auto* mod = std::get_if<Mod>(&found)) {
        if (mod->enabled == enable) return ApplyOutcome::skipped(action.target);
        TRY(pm::set_mod_enabled(*state.profile_manager, s.profile.id, mod->id, enable));
        if (enable) return ApplyOutcome::applied(AppliedFix{AppliedFix::Enable{s.profile.id, mod->id}});
        return ApplyOutcome::applied(AppliedFix{AppliedFix::Disable{s.profile.id, mod->id}});
    }
    if (const auto* pack_mod = std::get_if<ProfileSyncPackMod>(&found)) {
        // For a pack mod, enabling can only lift an exclusion made for this profile, so any status
        // other than "excluded_here" is skipped. Disabling makes sense only for a mod that is live
        // now.
        const bool wanted = enable ? pack_mod->status == "excluded_here" : sync_packs::profile_mods::is_live(*pack_mod);
        if (!wanted) return ApplyOutcome::skipped(action.target);
        // The last argument means excluded, the inverse of enable.
        return ApplyOutcome::applied(TRY(set_sync_exclusion(state, s.profile.id, *pack_mod, !enable)));
    }
    return ApplyOutcome::skipped(action.target);
}

// Forces the loader version named by the action. Without a target version there is nothing to set,
// and the action is skipped.
Result<ApplyOutcome> update_loader(state::State& state, const Snapshot& s, const CrashActionDto& action) {
    if (!action.target_version) return ApplyOutcome::skipped(action.target);
    const auto& settings = s.profile.settings;
    // Collects the old values that revert writes back. The last member, prev_map, stays none when
    // this loader had no entry in the map, which tells revert to erase the entry instead of
    // restoring one. For example, an old "0.15.0" replaced by "0.16.0" is kept as prev_map
    // "0.15.0".
    AppliedFix::Loader fix{s.profile.id, s.loader_key, settings.use_overwrite_loader_version,
                           settings.overwrite_loader_version, std::nullopt};
    if (auto it = settings.overwrite_loader_versions.find(s.loader_key); it != settings.overwrite_loader_versions.end())
        fix.prev_map = it->second;
    // Only the three override settings change: whatever else another task changed in the
    // profile since the snapshot stays.
    TRY(state.profile_manager->modify_profile(
        s.profile.id,
        [&](Profile& p) {
            p.settings.use_overwrite_loader_version = true;
            // Clears the single version that is not tied to a loader, leaving the entry for this
            // loader as the one that is set. Entries for other loaders stay as they are.
            p.settings.overwrite_loader_version.reset();
            p.settings.overwrite_loader_versions.insert_or_assign(s.loader_key, *action.target_version);
        },
        s.profile));
    return ApplyOutcome::applied(AppliedFix{std::move(fix)});
}

// The mod's current version among its project's versions, with the list; none for a mod of
// another source or whose version is no longer listed.
struct ListedMod {
    std::vector<UnifiedVersion> versions;
    UnifiedVersion current;
};
// Fetches the project's versions for the loader and finds the installed one by its id. The full
// entry is needed, not just the id, because it becomes the version that a revert installs again.
Result<std::optional<ListedMod>> listed_mod(const Mod& mod, const std::string& loader_key) {
    const auto ids = state::profile_state::mod_platform_ids(mod);
    if (!ids) return std::optional<ListedMod>();
    const auto& [platform, project_id, version_id] = *ids;
    auto versions = TRY(unified_versions(project_id, loader_key, platform));
    const auto it = std::find_if(versions.begin(), versions.end(), [&](const auto& v) { return v.id == version_id; });
    if (it == versions.end()) return std::optional<ListedMod>();
    // Copied while the iterator still points into the list, which the next line moves away.
    UnifiedVersion current = *it;
    return std::optional<ListedMod>(ListedMod{std::move(versions), std::move(current)});
}

// Moves the target to the version chosen by pick_update_target. A profile mod is changed in the
// profile itself, while a pack mod only receives a version pin in the sync pack manager. Each
// needs its own kind of record.
Result<ApplyOutcome> update_mod(state::State& state, const Snapshot& s, const CrashActionDto& action,
                                const CrashTarget& found) {
    if (const auto* mod = std::get_if<Mod>(&found)) {
        auto listed = TRY(listed_mod(*mod, s.loader_key));
        if (!listed) return ApplyOutcome::skipped(action.target);
        auto chosen = pick_update_target(listed->versions, action.target_version, s.game_version);
        if (!chosen) return ApplyOutcome::skipped(action.target);
        TRY(pm::update_mod_to_unified_version(*state.profile_manager, s.profile.id, mod->id, *chosen));
        // The record holds the version from before the update, which is what revert puts back.
        return ApplyOutcome::applied(AppliedFix{AppliedFix::Modver{s.profile.id, mod->id, std::move(listed->current)}});
    }
    if (const auto* pack_mod = std::get_if<ProfileSyncPackMod>(&found)) {
        auto listed = TRY(sync_mod_versions(*pack_mod, s.loader_key));
        if (!listed) return ApplyOutcome::skipped(action.target);
        auto chosen = pick_update_target(listed->first, action.target_version, s.game_version);
        // A choice equal to the version already in use is a skip, so no pin is written for it.
        if (!chosen || std::optional<std::string>(chosen->id) == pack_mod->version_id)
            return ApplyOutcome::skipped(action.target);
        auto pin = TRY(pin_sync_version(state, s.profile, *pack_mod, chosen->id, listed->second));
        // A single pin is stored as a Conflict record with no mods, so the revert branch for
        // conflicts handles it without a separate kind of record.
        return ApplyOutcome::applied(AppliedFix{AppliedFix::Conflict{s.profile.id, {}, {std::move(pin)}}});
    }
    return ApplyOutcome::skipped(action.target);
}

// Brings in a missing mod by the smallest change that works: a switched-off profile mod is
// switched on, an excluded pack mod is let back in, and only otherwise is a version added from
// Modrinth. The record differs for each route, so a revert switches off or excludes again what was
// already there and deletes only a mod that this fix added.
Result<ApplyOutcome> install_mod(state::State& state, const Snapshot& s, const CrashActionDto& action,
                                 const CrashTarget& found) {
    if (const auto* mod = std::get_if<Mod>(&found)) {
        if (mod->enabled) return ApplyOutcome::skipped(action.target);
        TRY(pm::set_mod_enabled(*state.profile_manager, s.profile.id, mod->id, true));
        return ApplyOutcome::applied(AppliedFix{AppliedFix::Enable{s.profile.id, mod->id}});
    }
    if (const auto* pack_mod = std::get_if<ProfileSyncPackMod>(&found)) {
        if (sync_packs::profile_mods::is_live(*pack_mod)) return ApplyOutcome::skipped(action.target);
        if (pack_mod->status == "excluded_here")
            return ApplyOutcome::applied(TRY(set_sync_exclusion(state, s.profile.id, *pack_mod, false)));
        // "disabled" and "disabled_for_version": installed from Modrinth like a missing mod.
    }
    // The action's text is used directly as the Modrinth project here, even when it was matched to
    // a pack mod above.
    auto version = TRY(resolve_version(action.target, action.target_version, s.loader_key, s.game_version));
    if (!version) return ApplyOutcome::skipped(action.target);
    if (version->files.empty()) return Err(AppError::other(fmt::format("Modrinth version {} has no file", version->id)));
    // Prefers the file marked primary and falls back to the first. The empty list was turned into
    // an error one line earlier, so front() has an element.
    const auto primary =
        std::find_if(version->files.begin(), version->files.end(), [](const auto& f) { return f.primary; });
    const auto& file = primary != version->files.end() ? *primary : version->files.front();
    pm::ModrinthModSpec spec;
    spec.project_id = version->project_id;
    spec.version_id = version->id;
    spec.file_name = file.filename;
    spec.download_url = file.url;
    spec.file_hash_sha1 = file.hashes.sha1;
    // The name is the text from the action, not a title fetched from Modrinth.
    spec.mod_name = action.target;
    spec.version_number = version->version_number;
    spec.loaders = std::vector<std::string>{s.loader_key};
    spec.game_versions = std::vector<std::string>{s.game_version};
    auto missing = TRY(pm::add_modrinth_mod(*state.profile_manager, s.profile.id, spec, true));
    // The snapshot predates the new entry, so the profile is read again to learn the id it was
    // given. Revert deletes by that id.
    const Profile after = TRY(state.profile_manager->get_profile(s.profile.id));
    for (const auto& m : after.mods) {
        const auto* src = std::get_if<ModSource::Modrinth>(&m.source.value);
        // The new entry is recognised by its version id, and the first profile mod that has it is
        // taken.
        if (!src || src->version_id != version->id) continue;
        auto outcome = ApplyOutcome::applied(AppliedFix{AppliedFix::Install{s.profile.id, m.id}});
        outcome.missing_dependencies = std::move(missing);
        return outcome;
    }
    return ApplyOutcome::skipped(action.target);
}

// Moves each target up or down among the versions for the profile's game version. Targets that are
// not found, not listed or have nowhere to go are passed over; an error stops the whole action and
// undoes the earlier moves.
Result<ApplyOutcome> resolve_conflict(state::State& state, const std::shared_ptr<state::State>& shared,
                                      const Snapshot& s, const CrashActionDto& action) {
    const std::vector<std::string> targets = action.targets.value_or(std::vector<std::string>{});
    // Any direction other than "downgrade", including none at all, means upgrade.
    const bool downgrade = action.direction == std::optional<std::string>("downgrade");
    AppliedFix::Conflict fix{s.profile.id, {}, {}};
    // The moves made so far, in order; a later failure undoes them from the last back, so a
    // failed fix leaves the profile and the packs as they were.
    std::vector<std::function<Result<void>()>> undo;
    // With A and B moved and C failing, B is undone first and then A. An undo that fails is only
    // logged and the rest still run, so the caller receives the error that stopped the fix and not
    // one from the clean-up.
    auto fail = [&](AppError error) -> Result<ApplyOutcome> {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it)
            if (auto back = (*it)(); !back)
                LOG_WARN(kTarget, "[CrashFix] undo of a conflict move failed: {}", back.error().message());
        return Err(std::move(error));
    };
    for (const auto& target : targets) {
        // Each target is looked up in the snapshot, not in the profile as changed by earlier
        // rounds of this loop.
        auto found = find_target(shared, s.profile, target);
        if (!found) return fail(std::move(found).error());
        if (const auto* mod = std::get_if<Mod>(&*found)) {
            auto listed = listed_mod(*mod, s.loader_key);
            if (!listed) return fail(std::move(listed).error());
            if (!*listed) continue;
            const auto& current = (*listed)->current;
            // The game version filter comes before the choice, so a move never lands on a version
            // that is not listed for the profile's game version. If the current version is itself
            // filtered out, a downgrade finds nothing.
            auto picked = pick_directional(of_game_version((*listed)->versions, s.game_version), current.id, downgrade);
            // An upgrade returns the newest version even when that is the current one, so the
            // comparison keeps a needless move out of the record.
            if (!picked || picked->id == current.id) continue;
            if (auto moved = pm::update_mod_to_unified_version(*state.profile_manager, s.profile.id, mod->id, *picked);
                !moved)
                return fail(std::move(moved).error());
            // Ids and the old version are captured by value because the loop's variables are gone
            // by the time an undo runs. Only state, which outlives this function, is captured by
            // reference.
            undo.push_back([&state, id = s.profile.id, mod_id = mod->id, prev = current] {
                return pm::update_mod_to_unified_version(*state.profile_manager, id, mod_id, prev);
            });
            fix.mods.push_back(ConflictRevert{mod->id, current});
        } else if (const auto* pack_mod = std::get_if<ProfileSyncPackMod>(&*found)) {
            if (!pack_mod->version_id) continue;
            auto listed = sync_mod_versions(*pack_mod, s.loader_key);
            if (!listed) return fail(std::move(listed).error());
            if (!*listed) continue;
            auto picked =
                pick_directional(of_game_version((*listed)->first, s.game_version), *pack_mod->version_id, downgrade);
            if (!picked || picked->id == *pack_mod->version_id) continue;
            auto pin = pin_sync_version(state, s.profile, *pack_mod, picked->id, (*listed)->second);
            if (!pin) return fail(std::move(pin).error());
            // The undo step copies the pin before the next line moves it into the record. With the
            // two lines swapped it would copy a moved-from value.
            undo.push_back([&state, revert = *pin] { return revert.set(revert.prev, state); });
            fix.sync_pins.push_back(std::move(*pin));
        }
    }
    // With no target moved there is nothing to revert, so the answer is skipped and not an empty
    // record.
    if (fix.mods.empty() && fix.sync_pins.empty()) return ApplyOutcome::skipped(action.target);
    return ApplyOutcome::applied(AppliedFix{std::move(fix)});
}

// Sets the disabled mark of one mod in the selected pack. There is no skip for a mod that already
// has the wanted status; the old status is recorded instead. Disabling a mod that was already
// disabled stores prev_disabled as true, and a revert then leaves it disabled.
Result<ApplyOutcome> tandel_mod(state::State& state, const Snapshot& s, const CrashActionDto& action) {
    if (!s.profile.selected_tandel_pack_id) return ApplyOutcome::skipped(action.target);
    const std::string pack_id = *s.profile.selected_tandel_pack_id;
    // The mark belongs to the combination of pack, mod, game version and loader, so all four go
    // into the record. A revert then finds the same mark even if the profile has since moved to
    // another version or loader.
    const state::profile_state::TandelModIdentifier key{pack_id, action.target, s.game_version, s.profile.loader};
    const bool prev_disabled = s.profile.disabled_tandel_mods_detailed.contains(key);
    const bool disable = action.type == "disable_tandel_mod";
    TRY(pm::set_tandel_mod_status(*state.profile_manager, s.profile.id, pack_id, action.target, s.game_version,
                                  s.profile.loader, disable));
    send_profile_update(state, s.profile.id);
    return ApplyOutcome::applied(AppliedFix{
        AppliedFix::TandelMod{s.profile.id, pack_id, action.target, s.game_version, s.profile.loader, prev_disabled}});
}

Result<ApplyOutcome> switch_pack(state::State& state, const Snapshot& s, const CrashActionDto& action) {
    const auto prev = s.profile.selected_tandel_pack_id;
    // Already being on the wanted pack is a skip, which also avoids an update event for no change.
    if (prev == std::optional<std::string>(action.target)) return ApplyOutcome::skipped(action.target);
    const auto catalogue = state.tandel_pack_manager->get_config();
    // An id the catalogue does not have is skipped, so the profile is not pointed at a pack that
    // does not exist there.
    if (!catalogue.packs.contains(action.target)) return ApplyOutcome::skipped(action.target);
    TRY(state.profile_manager->modify_profile(
        s.profile.id, [&](Profile& p) { p.selected_tandel_pack_id = action.target; }, s.profile));
    send_profile_update(state, s.profile.id);
    // The previous pack may be none, in which case a revert clears the selection.
    return ApplyOutcome::applied(AppliedFix{AppliedFix::Pack{s.profile.id, prev}});
}

// The record holds only the profile id. Revert accepts it but has nothing to restore and just
// writes a log line.
Result<ApplyOutcome> repair(state::State& state, const Snapshot& s) {
    TRY(minecraft::repair_utils::repair_profile(s.profile.id));
    send_profile_update(state, s.profile.id);
    return ApplyOutcome::applied(AppliedFix{AppliedFix::Repair{s.profile.id}});
}

}  // namespace

namespace testing {
// Passing an empty function turns the pause off again.
void set_snapshot_pause(std::function<void()> hook) {
    std::lock_guard lock(pause_mutex());
    snapshot_pause() = std::move(hook);
}
}  // namespace testing

// ---------------------------------------------------------------------------------------
// Records

Result<void> SyncPinRevert::set(const std::optional<VersionOverride>& value, state::State& state) const {
    // Serves both directions: pin_sync_version passes the new pin, while a revert or a conflict
    // undo passes the stored prev. All of them address the override by the same pack, mod and game
    // version.
    return state.sync_pack_manager->set_mod_version_override(pack_id, mod_id, mc_version, value);
}

// The presence of a fix alone decides between "applied" and "skipped". The list of missing
// dependencies appears only when it has entries, so a reader must treat the key as optional.
jr::Json ApplyOutcome::to_json() const {
    jr::Json out = jr::Json::object();
    if (fix) {
        out["status"] = "applied";
        out["fix"] = jr::to_value(*fix);
        if (!missing_dependencies.empty()) out["missing_dependencies"] = jr::to_value(missing_dependencies);
    } else {
        out["status"] = "skipped";
        out["reason"] = reason;
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Targets and versions

std::string norm(std::string_view text) {
    // Keeps ASCII letters and digits, lower-cases them and drops every other byte. "Fabric API"
    // and "fabric-api" both become "fabricapi" and so compare equal.
    std::string out;
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    }
    return out;
}

// Tries the display name, then the file name, then the project id, and one hit is enough. Name and
// project id are compared through norm; the file name has its own rule below.
bool matches_target(std::string_view target, const std::optional<std::string>& name,
                    const std::optional<std::string>& file_name, const std::optional<std::string>& project_id) {
    if (name && norm(*name) == norm(target)) return true;
    if (file_name) {
        std::string_view stem = *file_name;
        if (stem.ends_with(".jar")) stem.remove_suffix(4);
        // kept is a view into this string, so the string has to live as long as the view is used.
        const std::string lower = utils::to_lowercase(stem);
        std::string_view kept = lower;
        bool cut = false;
        // Cuts the stem at the first marker of this list that occurs in it, to separate the mod's
        // name from loader and version. "sodium-fabric-0.5.3+mc1.20.1.jar" loses ".jar", then is
        // cut at "-fabric" and leaves "sodium".
        for (const std::string_view marker :
             {"-fabric", "-forge", "-neoforge", "-quilt", "-mc", "_fabric", "_forge", "_neoforge"}) {
            if (const auto at = kept.find(marker); at != std::string_view::npos) {
                kept = kept.substr(0, at);
                cut = true;
                break;
            }
        }
        // Without a marker the name ends at the first dash or underscore, so "jei-15.2.0" gives
        // "jei". A stem with neither is kept whole, because substr accepts npos as its length.
        if (!cut) kept = kept.substr(0, kept.find_first_of("-_"));
        // Only case is ignored here, punctuation is not: a kept "cloth-config" equals the target
        // "Cloth-Config" but not "cloth config".
        if (kept == utils::to_lowercase(target)) return true;
    }
    if (project_id && norm(*project_id) == norm(target)) return true;
    return false;
}

bool find_installed_mod(std::string_view target, const Mod& mod) {
    return matches_target(target, mod.display_name, mod_file_name(mod), modrinth_project(mod));
}

// Resolves free text in a fixed order: an enabled profile mod, a live pack mod, a switched-off
// profile mod, then any other pack mod. A mod that is actually in use thus wins over an inactive
// one of the same name. No match is not an error.
Result<CrashTarget> find_target(const std::shared_ptr<state::State>& state, const Profile& profile,
                                std::string_view target) {
    // Returning here also spares loading the pack mods.
    for (const auto& mod : profile.mods)
        if (mod.enabled && find_installed_mod(target, mod)) return CrashTarget{mod};
    // The loop above found no enabled match, so whatever matches now is switched off. It is only
    // remembered, because a live pack mod still goes before it.
    std::optional<Mod> switched_off;
    for (const auto& mod : profile.mods)
        if (find_installed_mod(target, mod)) {
            switched_off = mod;
            break;
        }
    const auto pack_mods = TRY(sync_packs::profile_mods::load_for_profile(state, profile));
    // These point into pack_mods and are copied into the result before it goes away. They are
    // overwritten on each hit, so the last matching pack mod wins, whereas among profile mods the
    // first one does.
    const ProfileSyncPackMod* live = nullptr;
    const ProfileSyncPackMod* any = nullptr;
    for (const auto& pack_mod : pack_mods) {
        if (!matches_target(target, pack_mod.display_name, pack_mod.filename, pack_mod.project_id)) continue;
        any = &pack_mod;
        if (sync_packs::profile_mods::is_live(pack_mod)) live = &pack_mod;
    }
    if (live) return CrashTarget{*live};
    if (switched_off) return CrashTarget{*switched_off};
    if (any) return CrashTarget{*any};
    return CrashTarget{};
}

// Tries the wanted prefix, then the newest version for the game version, then the newest of all.
// The prefix is checked without regard to game version, and a wanted text that matches nothing
// falls through to the next step. The result is none only for an empty list.
std::optional<UnifiedVersion> pick_update_target(const std::vector<UnifiedVersion>& versions,
                                                 const std::optional<std::string>& wanted,
                                                 const std::string& game_version) {
    if (auto i = first_with_prefix(versions, wanted)) return versions[*i];
    if (auto i = newest(versions, [&](const UnifiedVersion& v) { return for_game_version(v, game_version); }))
        return versions[*i];
    if (auto i = newest(versions, [](const UnifiedVersion&) { return true; })) return versions[*i];
    return std::nullopt;
}

// An upgrade goes straight to the newest version, which may be the current one, so callers compare
// ids afterwards. A downgrade takes one step back: with versions from January, February and March
// and the March one current, it picks February.
std::optional<UnifiedVersion> pick_directional(const std::vector<UnifiedVersion>& versions,
                                               const std::string& current_id, bool downgrade) {
    if (!downgrade) {
        if (auto i = newest(versions, [](const UnifiedVersion&) { return true; })) return versions[*i];
        return std::nullopt;
    }
    const auto current =
        std::find_if(versions.begin(), versions.end(), [&](const auto& v) { return v.id == current_id; });
    // Without the current version in the list there is no date to go back from.
    if (current == versions.end()) return std::nullopt;
    const std::string date = current->date_published;
    // The comparison is strict, so the current version and others with the same date are left out.
    if (auto i = newest(versions, [&](const UnifiedVersion& v) { return v.date_published < date; }))
        return versions[*i];
    return std::nullopt;
}

Result<std::optional<integrations::modrinth::ModrinthVersion>> resolve_version(const std::string& project,
                                                                               const std::optional<std::string>& wanted,
                                                                               const std::string& loader_key,
                                                                               const std::string& game_version) {
    // The project text comes from a crash report; the client sends it as one path segment.
    auto versions = TRY(integrations::modrinth::get_mod_versions(project, std::vector<std::string>{loader_key},
                                                                 std::vector<std::string>{game_version}));
    // No version for this loader and game version is an empty answer, not an error, and
    // install_mod turns it into a skip.
    if (versions.empty()) return std::optional<integrations::modrinth::ModrinthVersion>();
    if (auto i = first_with_prefix(versions, wanted)) return std::optional(std::move(versions[*i]));
    // When the wanted prefix is absent or matches nothing, the first version in the order of the
    // answer is taken. Nothing is sorted here.
    return std::optional(std::move(versions.front()));
}

// Filters by loader only. The game version is left to the callers, because pick_update_target must
// also see other game versions for its last fallback.
Result<std::vector<UnifiedVersion>> unified_versions(const std::string& project_id, const std::string& loader_key,
                                                     ModPlatform platform) {
    integrations::unified_mod::UnifiedModVersionsParams params;
    params.source = platform;
    params.project_id = project_id;
    params.loaders = std::vector<std::string>{loader_key};
    return TRY(integrations::unified_mod::get_mod_versions_unified(params)).versions;
}

Result<std::optional<std::pair<std::vector<UnifiedVersion>, base::Uuid>>> sync_mod_versions(
    const ProfileSyncPackMod& pack_mod, const std::string& loader_key) {
    using Answer = std::optional<std::pair<std::vector<UnifiedVersion>, base::Uuid>>;
    // Platform, project and mod id are all optional on a pack mod and are dereferenced below. If
    // one is absent, or the platform is neither of the two known ones, the answer is none and the
    // callers skip the mod.
    if (!pack_mod.platform || !pack_mod.project_id || !pack_mod.mod_id) return Answer();
    ModPlatform platform = ModPlatform::Modrinth;
    if (*pack_mod.platform == "modrinth") platform = ModPlatform::Modrinth;
    else if (*pack_mod.platform == "curseforge") platform = ModPlatform::CurseForge;
    else return Answer();
    return Answer(std::pair{TRY(unified_versions(*pack_mod.project_id, loader_key, platform)), *pack_mod.mod_id});
}

// Writes the new pin and returns what is needed to undo it. The record is filled from pack_mod,
// which was loaded before the change, and is handed out only if the write succeeded.
Result<SyncPinRevert> pin_sync_version(state::State& state, const Profile& profile, const ProfileSyncPackMod& pack_mod,
                                       const std::string& new_version_id, const base::Uuid& mod_id) {
    SyncPinRevert revert{pack_mod.pack_id, mod_id, profile.game_version, std::nullopt};
    // Only a pin counts as a previous override. A mod pinned to version A gets Pin A as prev; one
    // that merely uses version A gets none, so a revert does not turn it into a pinned mod.
    if (pack_mod.pinned && pack_mod.version_id)
        revert.prev = VersionOverride{VersionOverride::Pin{*pack_mod.version_id}};
    TRY(revert.set(VersionOverride{VersionOverride::Pin{new_version_id}}, state));
    return revert;
}

// Records the flag that was just set, and revert sends its inverse. That restores the old state
// only if the call changed something, so callers check the mod's status first.
Result<AppliedFix> set_sync_exclusion(state::State& state, const base::Uuid& profile_id,
                                      const ProfileSyncPackMod& pack_mod, bool excluded) {
    TRY(state.sync_pack_manager->set_profile_exclusions(profile_id, {{pack_mod.pack_id, pack_mod.mod_key}}, excluded));
    return AppliedFix{AppliedFix::SyncExclusion{profile_id, pack_mod.pack_id, pack_mod.mod_key, excluded}};
}

// ---------------------------------------------------------------------------------------
// Apply and revert

Result<ApplyOutcome> apply_crash_fix(const base::Uuid& profile_id, const CrashActionDto& action) {
    // Holding the shared pointer keeps the state alive for the whole call, including while
    // handlers work through the plain reference.
    const auto shared = state::State::get();
    auto& state = *shared;
    Snapshot s{TRY(state.profile_manager->get_profile(profile_id)), {}, {}};
    s.loader_key = std::string(state::profile_state::as_str(s.profile.loader));
    s.game_version = s.profile.game_version;
    // Sits between taking the snapshot and the first change, so a hook can alter the profile in
    // that gap and show how handlers deal with a snapshot that is out of date.
    pause_after_snapshot();
    LOG_INFO(kTarget, "[CrashFix] apply {}:{} on profile {}", action.type, action.target, profile_id.to_string());
    const std::string& type = action.type;
    if (type == "disable_mod") return toggle_mod(state, shared, s, action, false);
    if (type == "enable_mod") return toggle_mod(state, shared, s, action, true);
    if (type == "update_loader") return update_loader(state, s, action);
    // Update and install look up their target here, so a failed lookup returns before the handler
    // starts.
    if (type == "update_mod") return update_mod(state, s, action, TRY(find_target(shared, s.profile, action.target)));
    if (type == "install_mod") return install_mod(state, s, action, TRY(find_target(shared, s.profile, action.target)));
    if (type == "resolve_conflict") return resolve_conflict(state, shared, s, action);
    if (type == "enable_tandel_mod" || type == "disable_tandel_mod") return tandel_mod(state, s, action);
    if (type == "switch_pack") return switch_pack(state, s, action);
    if (type == "repair_profile") return repair(state, s);
    // An unknown type is answered as skipped, carrying the type where the handlers pass the
    // target.
    return ApplyOutcome::skipped(action.type);
}

// Undoes a fix from its record alone, with no memory of the earlier apply call. Most branches
// write stored old values back, while the on and off switches are inverted.
Result<void> revert_crash_fix(const AppliedFix& applied) {
    const auto shared = state::State::get();
    auto& state = *shared;
    TRY(check_record(state, applied));
    auto& manager = *state.profile_manager;
    return std::visit(
        [&](const auto& fix) -> Result<void> {
            using F = std::decay_t<decltype(fix)>;
            if constexpr (std::is_same_v<F, AppliedFix::Disable>) {
                TRY(pm::set_mod_enabled(manager, fix.profile_id, fix.mod_id, true));
            } else if constexpr (std::is_same_v<F, AppliedFix::Enable>) {
                TRY(pm::set_mod_enabled(manager, fix.profile_id, fix.mod_id, false));
            } else if constexpr (std::is_same_v<F, AppliedFix::TandelMod>) {
                TRY(pm::set_tandel_mod_status(manager, fix.profile_id, fix.pack_id, fix.mod_id, fix.game_version,
                                              fix.loader, fix.prev_disabled));
                send_profile_update(state, fix.profile_id);
            } else if constexpr (std::is_same_v<F, AppliedFix::Install>) {
                // Deletes by the id of the entry that install_mod found after adding the mod. The
                // other ways of installing leave Enable or SyncExclusion records and do not come
                // here.
                TRY(pm::delete_mod(manager, fix.profile_id, fix.new_mod_id));
            } else if constexpr (std::is_same_v<F, AppliedFix::Loader>) {
                // Starts from the profile as it is now, since it may have changed since the fix
                // was applied. Only the settings the fix had touched are put back.
                const Profile current = TRY(manager.get_profile(fix.profile_id));
                TRY(manager.modify_profile(
                    fix.profile_id,
                    [&](Profile& p) {
                        p.settings.use_overwrite_loader_version = fix.prev_use_overwrite;
                        p.settings.overwrite_loader_version = fix.prev_legacy;
                        // A stored value goes back under the loader recorded at the time, not the
                        // profile's present one. None means the fix had created the entry, so it
                        // is erased.
                        if (fix.prev_map) p.settings.overwrite_loader_versions.insert_or_assign(fix.loader_key, *fix.prev_map);
                        else p.settings.overwrite_loader_versions.erase(fix.loader_key);
                    },
                    current));
            } else if constexpr (std::is_same_v<F, AppliedFix::Modver>) {
                TRY(pm::update_mod_to_unified_version(manager, fix.profile_id, fix.mod_id, fix.prev));
            } else if constexpr (std::is_same_v<F, AppliedFix::Conflict>) {
                // Mods go back first, then pins. The first failure ends the revert with its error,
                // and entries already moved back stay that way.
                for (const auto& mod : fix.mods)
                    TRY(pm::update_mod_to_unified_version(manager, fix.profile_id, mod.mod_id, mod.prev));
                for (const auto& pin : fix.sync_pins) TRY(pin.set(pin.prev, state));
            } else if constexpr (std::is_same_v<F, AppliedFix::SyncExclusion>) {
                TRY(state.sync_pack_manager->set_profile_exclusions(fix.profile_id, {{fix.pack_id, fix.mod_key}},
                                                                    !fix.excluded));
            } else if constexpr (std::is_same_v<F, AppliedFix::Pack>) {
                const Profile current = TRY(manager.get_profile(fix.profile_id));
                TRY(manager.modify_profile(
                    fix.profile_id, [&](Profile& p) { p.selected_tandel_pack_id = fix.prev_pack_id; }, current));
                send_profile_update(state, fix.profile_id);
            } else {
                // Every alternative without a branch above ends up here and reports success, so a
                // new kind of fix needs its own branch before it can be undone.
                LOG_INFO(kTarget, "Repair of profile {} is not revertible; nothing to undo.", fix.profile_id.to_string());
            }
            return {};
        },
        applied.value);
}

Result<nlohmann::json> apply_crash_fix_command(const nlohmann::json& args) {
    // Both arguments are read before any work starts, so a missing or malformed one returns an
    // error with the profile unchanged.
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto action = TRY(args::required<CrashActionDto>(args, "action"));
    return ordered_answer(TRY(apply_crash_fix(profile_id, action)).to_json());
}

Result<nlohmann::json> revert_crash_fix_command(const nlohmann::json& args) {
    // This is the record that an earlier apply answer carried under "fix", sent back by the page.
    const auto applied = TRY(args::required<AppliedFix>(args, "applied"));
    TRY(revert_crash_fix(applied));
    return nlohmann::json(nullptr);
}

}  // namespace commands::crash_fix_command

namespace utils::json_record {

using commands::crash_fix_command::AppliedFix;
using commands::crash_fix_command::CrashActionDto;

// What write produces has to stay readable here, because a record leaves with the apply answer and
// returns as the argument of the revert command.
Result<AppliedFix> Codec<AppliedFix>::read(const Json& v, ReadContext& ctx) { return ext::read_tagged<AppliedFix>(v, ctx); }
Json Codec<AppliedFix>::write(const AppliedFix& v) { return ext::write_tagged(v); }

Result<CrashActionDto> Codec<CrashActionDto>::read(const Json& v, ReadContext& ctx) {
    return ext::read_record<CrashActionDto>(v, ctx, {.expected = "struct CrashActionDto", .array_all_required = true});
}
Json Codec<CrashActionDto>::write(const CrashActionDto& v) {
    Json obj = Json::object();
    ext::write_fields(v, obj);
    return obj;
}

}  // namespace utils::json_record
