/*
 * Plans which targets of a profile's sync packs may act on which paths, then runs them through
 * their handlers. The public entry points differ in the pack list, the mode and the options, and
 * the runs among them end in run_packs, which loads the packs, has build_plan settle the claims
 * and then works pack by pack under that pack's lock. A failing target is noted in the report and
 * the run goes on. The launch account has to be recorded before a launch run, because the account
 * pack's key is read from that record.
 */
#include "sync/engine.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/account_pack.hpp"
#include "sync/context.hpp"
#include "sync/handlers/handler.hpp"
#include "sync/leftovers.hpp"
#include "sync/link_policy.hpp"
#include "sync/profile_mods.hpp"
#include "sync/subscribers.hpp"
#include "tandel_logging/log.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::engine {

namespace fs = std::filesystem;
using report::SyncConflict;
using report::SyncPackResult;
using report::SyncReport;
using report::SyncTargetResult;

namespace {

constexpr std::string_view kTarget = "sync::engine";
constexpr std::string_view kNoDatabase = "The launcher database is not available, sync packs were skipped";

// The wait for a busy pack's lock, 5000 ms unless set otherwise. It is atomic because a run may
// read it while another thread sets it.
std::atomic<std::int64_t>& lock_wait_ms() {
    static std::atomic<std::int64_t> wait{5000};
    return wait;
}

// (pack position, target position) in the kept packs.
using Candidate = std::pair<std::size_t, std::size_t>;

}  // namespace

// ---- the claim plan ----

SyncConflict conflict_between(const std::string& path, const model::SyncPack& winner,
                              const model::SyncTargetKind& winner_kind, const model::SyncPack& loser,
                              const model::SyncTargetKind& loser_kind) {
    return SyncConflict{path,
                        winner.id,
                        winner.name,
                        std::string(winner_kind.discriminant()),
                        loser.id,
                        loser.name,
                        std::string(loser_kind.discriminant())};
}

// Settles the claims in three steps: the last candidate takes a path, paths inside a linked folder
// are then taken from their claimants, and what still holds a claim is sorted back into its pack.
// For packs A, B and C that all claim "options.txt", C ends up with it and the conflicts read B
// over A, then C over B. Two targets of one pack can conflict in the same way.
Plan build_plan(std::vector<model::SyncPack> packs, bool before_launch, bool detach) {
    Plan plan;
    // A Candidate holds positions in this vector, so it must keep its order and its contents until
    // the last loop moves the packs out. A detach run also keeps disabled packs, since they may
    // have left something to release.
    std::vector<model::SyncPack> kept;
    for (auto& pack : packs)
        if (pack.enabled || detach) kept.push_back(std::move(pack));

    std::vector<Candidate> candidates;
    for (std::size_t p = 0; p < kept.size(); ++p)
        for (std::size_t t = 0; t < kept[p].targets.size(); ++t)
            if (kept[p].targets[t].enabled || detach) candidates.emplace_back(p, t);
    const auto target_of = [&](const Candidate& c) -> const model::SyncTarget& { return kept[c.first].targets[c.second]; };

    // Claims: later candidates win a path.
    std::unordered_map<std::string, Candidate> claims;
    std::vector<std::string> claim_order;  // first-claim order, for a stable walk below
    for (const auto& c : candidates)
        for (const auto& path : target_of(c).claimed_paths()) {
            auto it = claims.find(path);
            if (it == claims.end()) {
                claims.emplace(path, c);
                claim_order.push_back(path);
                continue;
            }
            // The old claimant is copied before the entry is overwritten, because the conflict
            // still has to name it as the loser.
            const Candidate previous = it->second;
            it->second = c;
            plan.conflicts.push_back(conflict_between(path, kept[c.first], target_of(c).kind, kept[previous.first],
                                                      target_of(previous).kind));
        }

    // Read only after all claims are in: a folder link that lost its path to a later target must
    // not count as a linked folder.
    for (const auto& [path, c] : claims)
        if (std::holds_alternative<model::SyncTargetKind::DirLink>(target_of(c).kind.value)) plan.linked_paths.insert(path);

    // Paths inside a linked folder lose their claim to it.
    std::vector<std::pair<std::string, std::string>> nested;
    // With "config" linked, "config/mod.toml" is nested: it is longer than 6 characters, starts
    // with the same 6 and has '/' at index 6. "config-old/a" has '-' there and keeps its claim.
    // linked_paths is sorted, so for links inside links the outermost folder is met first, and the
    // break leaves one conflict per path.
    for (const auto& path : claim_order)
        for (const auto& dir : plan.linked_paths)
            if (path != dir && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/') {
                nested.emplace_back(path, dir);
                break;
            }
    for (const auto& [path, dir] : nested) {
        const auto lost = claims.find(path);
        const auto owner = claims.find(dir);
        // The conflict is recorded before the erase below, which would leave the lost iterator
        // pointing at nothing.
        if (lost != claims.end() && owner != claims.end())
            plan.conflicts.push_back(conflict_between(path, kept[owner->second.first], target_of(owner->second).kind,
                                                      kept[lost->second.first], target_of(lost->second).kind));
        if (lost != claims.end()) claims.erase(lost);
    }

    // What runs per pack: in a detach run every target of the pack, so that no link or copy of
    // a pack being released is left behind; otherwise the path-less targets and the final
    // claimants.
    std::vector<std::set<std::size_t>> runs(kept.size());
    for (const auto& c : candidates)
        if (detach || target_of(c).claimed_paths().empty()) runs[c.first].insert(c.second);
    // A target with several paths runs if it kept at least one of them. The set holds it once
    // however many it won, and it puts the targets back in the pack's own order, which the
    // unordered claims do not have.
    for (const auto& [path, c] : claims) runs[c.first].insert(c.second);

    // A kept pack gets its entry even when it lost every claim, so it still shows up in the report
    // with no targets.
    for (std::size_t p = 0; p < kept.size(); ++p) {
        PlannedPack planned;
        bool has_mods = false;
        for (const std::size_t t : runs[p]) {
            planned.targets.push_back(PlannedTarget{kept[p].targets[t], false});
            has_mods = has_mods || kept[p].targets[t].kind.is_mods();
        }
        // Before a launch every pack runs a mods target, so one is made up when none of the pack's
        // running targets is of that kind. It borrows the pack's id as its own and is marked
        // implicit, which keeps it out of the report when it has nothing to tell.
        if (before_launch && !has_mods)
            planned.targets.push_back(PlannedTarget{
                model::SyncTarget{kept[p].id, "mods", true, model::SyncTargetKind{model::SyncTargetKind::Mods{}}, std::nullopt},
                true});
        // Moved last: the targets and the id above are still read from kept[p].
        planned.pack = std::move(kept[p]);
        plan.packs.push_back(std::move(planned));
    }
    return plan;
}

// Puts the account pack first exactly once: {A, account, B} becomes {account, A, B}. Because
// build_plan lets later packs win, first place is the weakest, and a pack the profile chose takes
// a shared path from the account pack. Other repeated ids are kept as they are.
std::vector<base::Uuid> with_account_pack(const std::vector<base::Uuid>& pack_ids) {
    std::vector<base::Uuid> out{account_pack::ACCOUNT_PACK_ID};
    for (const auto& id : pack_ids)
        if (id != account_pack::ACCOUNT_PACK_ID) out.push_back(id);
    return out;
}

// ---- runs ----

namespace {

struct RunOptions {
    // Applied while the targets run, not while they are planned, so the other targets of the pack
    // still count in the claims.
    std::optional<base::Uuid> only_target;
    // A detach keeps a link that another subscriber of the same folder still uses; off when
    // every subscriber is being released.
    bool mind_shared_instance = true;
    // The caller holds the lock of every pack of the run.
    bool lock_held = false;
};

Result<LaunchSyncResult> run_packs(const Profile& profile, const std::vector<base::Uuid>& pack_ids, SyncMode mode,
                                   const RunOptions& options);

// The account key of a run: the one recorded at the profile's launch, "offline" before a launch
// without one; none (the account pack left out) after the game or in a release without one.
std::optional<std::string> run_account_key(const Profile& profile, SyncMode mode) {
    if (auto key = account_pack::launch_account(profile.id)) return key;
    if (mode.kind == SyncMode::Kind::PreLaunch) return account_pack::account_key(std::nullopt);
    return std::nullopt;
}

// The links a run may pass below the profile's instance: those of the packs it runs now.
link_policy::OwnLinks own_links_of(state::State& st, const Profile& profile, const fs::path& instance,
                                   const std::optional<std::string>& account_key,
                                   const std::vector<model::SyncPack>* loaded, const std::vector<base::Uuid>& loaded_ids) {
    // The links depend on the packs the profile has now, not on the packs of this run. The loaded
    // packs are reused only if the ids match in number and order; a detach of the single pack B,
    // for example, has the list {B} and loads the profile's current packs instead.
    const std::vector<base::Uuid> current = with_account_pack(profile.sync_pack_ids);
    if (loaded && loaded_ids == current)
        return link_policy::OwnLinks::of(instance, *loaded, account_key, st.linked_folders.get());
    auto packs = st.sync_pack_manager->get_packs(current);
    // A failed load does not end the run; it goes on with an empty OwnLinks.
    if (!packs) return {};
    return link_policy::OwnLinks::of(instance, *packs, account_key, st.linked_folders.get());
}

}  // namespace

// Asks for the key in post-exit mode because that mode has no "offline" fallback: without a
// recorded launch the account key stays absent.
link_policy::OwnLinks own_links(const Profile& profile, const fs::path& instance) {
    const auto st = state::State::get();
    return own_links_of(*st, profile, instance, run_account_key(profile, SyncMode::post_exit()), nullptr, {});
}

Result<LaunchSyncResult> SyncEngine::run(const Profile& profile, const std::vector<base::Uuid>& pack_ids, SyncMode mode) {
    return run_scoped(profile, pack_ids, mode, std::nullopt);
}

Result<LaunchSyncResult> SyncEngine::run_scoped(const Profile& profile, const std::vector<base::Uuid>& pack_ids,
                                                SyncMode mode, const std::optional<base::Uuid>& only_target) {
    return run_packs(profile, pack_ids, mode, RunOptions{only_target, true, false});
}

namespace {

// The body of every run. An empty pack list, a temporary profile and an absent database end it
// early with a report and no error. Errors come back only from the steps before the pack loop,
// such as finding the instance folder or loading the packs; inside the loop, trouble is logged or
// reported and the next pack or target follows.
Result<LaunchSyncResult> run_packs(const Profile& profile, const std::vector<base::Uuid>& pack_ids, SyncMode mode,
                                   const RunOptions& options) {
    const auto& only_target = options.only_target;
    LaunchSyncResult result;
    result.report.profile_id = profile.id;
    if (pack_ids.empty()) return result;
    if (paths::is_temp_profile_path(profile.path)) {
        LOG_DEBUG(kTarget, "Skipping sync packs for the temporary profile '{}'", profile.name);
        return result;
    }
    const auto st = state::State::get();
    state::SyncPackManager& store = *st->sync_pack_manager;
    if (!store.is_available()) {
        result.report.warnings.emplace_back(kNoDatabase);
        return result;
    }
    const bool detaching = mode.kind == SyncMode::Kind::Detach;
    const fs::path instance = TRY(state::ProfileManager::calculate_instance_path_for_profile(profile));
    // A profile being released from its packs gets no folder made for it (a deleted profile's
    // folder is already in the trash): a missing folder holds nothing to release.
    if (!detaching) {
        std::error_code ec;
        fs::create_directories(instance, ec);
        if (ec) return Err(AppError::io(ec, instance.native()));
    }
    auto packs = TRY(store.get_packs(pack_ids));
    const std::optional<std::string> run_key = run_account_key(profile, mode);
    // Has to come before build_plan, which takes the packs by move and would leave this call an
    // empty list.
    const link_policy::OwnLinks own_links = own_links_of(*st, profile, instance, run_key, &packs, pack_ids);
    // Lives outside the pack loop so that every handler call of the run shares the same hashes.
    handlers::RunHashes hashes;
    Plan plan = build_plan(std::move(packs), mode.kind == SyncMode::Kind::PreLaunch, detaching);
    result.report.conflicts = plan.conflicts;

    for (const auto& planned : plan.packs) {
        const model::SyncPack& pack = planned.pack;
        SyncPackResult pack_result{pack.id, pack.name, false, {}};
        const auto mutex = store.lock_for(pack.id);
        // The lock belongs to one turn of the loop, so each continue below releases it. The mutex
        // handle is declared first and therefore outlives the lock. When the caller already holds
        // the pack's lock, nothing is locked here and owns_lock stays false.
        std::unique_lock lock(*mutex, std::defer_lock);
        if (!options.lock_held && !lock.try_lock_for(std::chrono::milliseconds(lock_wait_ms().load()))) {
            LOG_WARN(kTarget, "Sync pack '{}' is busy, skipping it for profile '{}'", pack.name, profile.name);
            pack_result.skipped = true;
            result.report.warnings.push_back(fmt::format("Sync pack '{}' is busy and was skipped", pack.name));
            result.report.packs.push_back(std::move(pack_result));
            continue;
        }
        // Comes after the lock, so the folders are not made while another run holds this pack. A
        // failure skips the pack and leaves the rest of the run alone.
        if (auto made = paths::ensure_pack_dirs(pack.id); !made) {
            LOG_WARN(kTarget, "Could not prepare folders for sync pack '{}': {}", pack.name, made.error().message());
            pack_result.skipped = true;
            result.report.packs.push_back(std::move(pack_result));
            continue;
        }
        std::optional<std::string> account_key;
        if (pack.id == account_pack::ACCOUNT_PACK_ID) {
            account_key = run_key;
            // Without a key there is no account folder to work on. The pack then gets no entry in
            // the report, not even a skipped one.
            if (!account_key) continue;
            if (mode.kind == SyncMode::Kind::PreLaunch) {
                const fs::path folder = account_pack::account_dir(*account_key);
                std::error_code ec;
                // symlink_status does not follow a link, so a link at the folder's place counts as
                // present even when its goal is gone, and nothing is seeded over it. A failed seed
                // is only logged; the targets still run.
                if (!fs::exists(fs::symlink_status(folder, ec)))
                    if (auto seeded = account_pack::seed(*account_key, folder, *st->io_semaphore); !seeded)
                        LOG_WARN(kTarget, "Could not prepare the account settings of '{}': {}", *account_key,
                                 seeded.error().message());
            }
        }
        const auto subscribers = subscribers::of_pack(*st->profile_manager, pack.id);
        const auto unique = subscribers::unique_instances(subscribers);
        // Only a detach asks this. If profiles P and Q use the same folder and P is released
        // alone, the handler is told that Q still needs what is there.
        const bool shares = detaching && options.mind_shared_instance &&
                            subscribers::shares_instance_with_other(subscribers, profile.id,
                                                                                 subscribers::canonical_of(instance));
        for (const auto& planned_target : planned.targets) {
            const model::SyncTarget& target = planned_target.target;
            if (only_target && target.id != *only_target) continue;
            // Filled by position, so the order must follow the fields of SyncContext. It holds
            // references to locals of this loop and must not outlive the handler call.
            const context::SyncContext ctx{account_key,      pack,   target,
                                           profile,          instance, unique,
                                           plan.linked_paths, store,   st->io_semaphore,
                                           shares,           st->linked_folders.get(), &own_links,
                                           &hashes};
            const handlers::SyncHandler& handler = handlers::handler_for(target.kind);
            // The Detach case leaves the switch so that the lambda ends in a return for whatever
            // value the mode has.
            Result<report::HandlerOutcome> outcome = [&] {
                switch (mode.kind) {
                    case SyncMode::Kind::PreLaunch: return handler.apply_pre_launch(ctx);
                    case SyncMode::Kind::PostExit: return handler.write_back_post_exit(ctx);
                    case SyncMode::Kind::Detach: break;
                }
                return handler.detach(ctx, mode.detach_mode);
            }();
            SyncTargetResult target_result{target.path, std::string(target.kind.discriminant()), false, {}, {}, std::nullopt};
            if (outcome) {
                target_result.changed = outcome->changed;
                target_result.messages = std::move(outcome->messages);
                target_result.warnings = std::move(outcome->warnings);
                // Mods and jars are gathered for the whole run, across packs and targets, while
                // messages and warnings stay with their target.
                for (auto& mod : outcome->mods) result.mods.push_back(std::move(mod));
                for (auto& jar : outcome->jars) result.jars.push_back(std::move(jar));
            } else {
                LOG_WARN(kTarget, "Sync target '{}' of pack '{}' failed: {}", target.path, pack.name,
                         outcome.error().message());
                // The target keeps changed == false and carries the error text, and the loop goes
                // on with the next target.
                target_result.error = outcome.error().message();
            }
            if (!planned_target.implicit || target_result.reports_anything())
                pack_result.targets.push_back(std::move(target_result));
        }
        // Given up before the next pack is tried, so a run never holds two pack locks of its own
        // at once.
        if (lock.owns_lock()) lock.unlock();
        result.report.packs.push_back(std::move(pack_result));
    }
    return result;
}

}  // namespace

// The order matters: the account pack must exist and the launch account be remembered before the
// run, which looks the key up by profile id. If the pack cannot be set up, nothing is remembered
// and the launch still goes on with the run.
Result<LaunchSyncResult> SyncEngine::prepare_for_launch(const Profile& profile,
                                                        const std::optional<base::Uuid>& launch_account) {
    const auto st = state::State::get();
    if (st->sync_pack_manager->is_available() && !paths::is_temp_profile_path(profile.path)) {
        if (auto ensured = account_pack::ensure(*st->sync_pack_manager); !ensured)
            LOG_WARN(kTarget, "Could not set up the account settings pack: {}", ensured.error().message());
        else
            (void)account_pack::remember_launch(profile.id, launch_account);
    }
    LaunchSyncResult result = TRY(run(profile, with_account_pack(profile.sync_pack_ids), SyncMode::pre_launch()));
    const SyncReport& rep = result.report;
    if (!rep.packs.empty() || !rep.conflicts.empty() || !rep.warnings.empty())
        LOG_INFO(kTarget, "Sync packs prepared for '{}': {} target(s) changed, {} conflict(s)", profile.name,
                 SyncReport::changed_targets(rep.packs), rep.conflicts.size());
    return result;
}

// No list means the account pack plus the profile's packs. A given list is taken as it stands: the
// account pack is not added, and an empty list gives an empty report. The mods and jars of the run
// are dropped; only the report is returned.
Result<SyncReport> SyncEngine::run_for_profile(const base::Uuid& profile_id,
                                               const std::optional<std::vector<base::Uuid>>& only_packs, SyncMode mode) {
    const auto st = state::State::get();
    const Profile profile = TRY(st->profile_manager->get_profile(profile_id));
    const std::vector<base::Uuid> list = only_packs ? *only_packs : with_account_pack(profile.sync_pack_ids);
    LaunchSyncResult result = TRY(run(profile, list, mode));
    return std::move(result.report);
}

Result<SyncReport> SyncEngine::write_back_after_exit(const base::Uuid& profile_id) {
    return run_for_profile(profile_id, std::nullopt, SyncMode::post_exit());
}

// The pack id is not checked against the profile's list, so the pack may already have been taken
// off it.
Result<SyncReport> SyncEngine::detach_pack_from_profile(const base::Uuid& profile_id, const base::Uuid& pack_id,
                                                        model::DetachMode mode) {
    return run_for_profile(profile_id, std::vector<base::Uuid>{pack_id}, SyncMode::detach(mode));
}

Result<SyncReport> SyncEngine::detach_packs_from_profile(const base::Uuid& profile_id,
                                                         const std::vector<base::Uuid>& pack_ids, model::DetachMode mode) {
    return run_for_profile(profile_id, pack_ids, SyncMode::detach(mode));
}

// Releases the folders first and forgets the adoptions after. If the release itself returns an
// error, the rows stay as they are.
Result<SyncReport> SyncEngine::detach_all(const base::Uuid& profile_id) {
    SyncReport rep = TRY(run_for_profile(profile_id, std::nullopt, SyncMode::detach(model::DetachMode::Drop)));
    // The profile is going: none of its folders counts as adopted any more.
    const auto st = state::State::get();
    // A failure here is not fatal to the removal, but it must not pass unseen: stale rows would make a
    // later profile with this id look as if it had adopted folders it never saw.
    auto forget = [&]() -> Result<void> {
        auto pool = st->sync_pack_manager->pool();
        // Without a pool there are no rows to reach, which counts as success and adds no warning.
        if (!pool) return {};
        auto conn = TRY((*pool)->acquire());
        auto stmt = TRY(conn->prepare("DELETE FROM sync_pack_adoptions WHERE profile_id = ?1"));
        TRY(stmt.bind(1, profile_id.to_string()));
        TRY(stmt.step());
        return {};
    };
    if (auto forgotten = forget(); !forgotten) {
        rep.warnings.push_back(fmt::format("The adopted folders of profile {} could not be forgotten: {}",
                                           profile_id.to_string(), forgotten.error().message()));
    }
    return rep;
}

// Counts profiles, not targets. With three subscribers of which one fails, one has nothing to
// release and one loses its link, the result is 1. Each run takes the pack's lock itself, so the
// caller must not hold it; a caller that does goes through release_locked. A profile for which the
// pack was busy is not counted either.
Result<std::uint64_t> SyncEngine::detach_target_from_subscribers(const base::Uuid& pack_id, const base::Uuid& target_id,
                                                                 model::DetachMode mode) {
    const auto st = state::State::get();
    std::uint64_t changed = 0;
    for (const auto& subscriber : subscribers::of_pack(*st->profile_manager, pack_id)) {
        // Every subscriber is released, so a folder two of them share loses its link too.
        auto run = run_packs(subscriber.profile, {pack_id}, SyncMode::detach(mode), RunOptions{target_id, false, false});
        if (!run) {
            LOG_WARN(kTarget, "Could not release the shared folder from profile '{}': {}", subscriber.profile.name,
                     run.error().message());
            continue;
        }
        if (SyncReport::changed_targets(run->report.packs) > 0) ++changed;
    }
    return changed;
}

// The caller must hold the pack's lock for the whole call, because run_packs takes none here. With
// keep_shared_links off, a link goes even if another subscriber uses the same instance folder.
Result<SyncReport> SyncEngine::release_locked(const Profile& profile, const base::Uuid& pack_id,
                                             const std::optional<base::Uuid>& only_target, model::DetachMode mode,
                                             bool keep_shared_links) {
    auto run = TRY(run_packs(profile, {pack_id}, SyncMode::detach(mode), RunOptions{only_target, keep_shared_links, true}));
    return std::move(run.report);
}

// Takes no pack lock and makes no folders itself. It plans as a run does but without the made-up
// mods targets, and the handlers get no account key, no record of links and no shared hashes, so
// each hash reads its file. The own links are still worked out with the key a launch would use.
Result<std::vector<report::SyncPreviewEntry>> SyncEngine::preview(const Profile& profile,
                                                                  const std::vector<base::Uuid>& pack_ids) {
    std::vector<report::SyncPreviewEntry> entries;
    if (paths::is_temp_profile_path(profile.path)) return entries;
    const auto st = state::State::get();
    state::SyncPackManager& store = *st->sync_pack_manager;
    const fs::path instance = TRY(state::ProfileManager::calculate_instance_path_for_profile(profile));
    auto packs = TRY(store.get_packs(pack_ids));
    const link_policy::OwnLinks own_links =
        own_links_of(*st, profile, instance, run_account_key(profile, SyncMode::pre_launch()), &packs, pack_ids);
    const Plan plan = build_plan(std::move(packs), false);
    for (const auto& planned : plan.packs) {
        const auto unique = subscribers::unique_instances(subscribers::of_pack(*st->profile_manager, planned.pack.id));
        for (const auto& planned_target : planned.targets) {
            const context::SyncContext ctx{std::nullopt, planned.pack, planned_target.target, profile, instance, unique,
                                           plan.linked_paths, store, st->io_semaphore, false, nullptr, &own_links};
            if (auto entry = handlers::handler_for(planned_target.target.kind).preview(ctx))
                entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// Looks at the profile's own packs only. A path shared with the account pack is therefore missing
// here, though the report of a launch run lists it.
Result<std::vector<SyncConflict>> SyncEngine::detect_conflicts(const Profile& profile) {
    const auto st = state::State::get();
    auto packs = TRY(st->sync_pack_manager->get_packs(profile.sync_pack_ids));
    return build_plan(std::move(packs), false).conflicts;
}

// ---- hooks ----

state::SyncHooks state_hooks() {
    // The hooks capture nothing and look the state up when they are called, so they can be handed
    // out before it exists.
    state::SyncHooks hooks;
    hooks.detach_all = [](const base::Uuid& profile_id) -> Result<void> {
        TRY(SyncEngine::detach_all(profile_id));
        return {};
    };
    hooks.write_back_after_exit = [](const base::Uuid& profile_id) {
        constexpr std::string_view target = "state::process_state";
        auto written = SyncEngine::write_back_after_exit(profile_id);
        // The hook returns nothing, so the log is the one place where a failed write back shows.
        if (!written) {
            LOG_WARN(target, "Sync pack write back failed for profile {}: {}", profile_id.to_string(),
                     written.error().message());
            return;
        }
        for (const auto& warning : written->warnings) LOG_WARN(target, "[Sync Packs] {}", warning);
        if (const auto n = SyncReport::changed_targets(written->packs); n > 0)
            LOG_INFO(target, "Sync packs wrote back {} target(s) for profile {}", n, profile_id.to_string());
    };
    hooks.sweep_leftovers = [] {
        // try_get may give nothing, and then there is nothing to sweep.
        if (const auto st = state::State::try_get()) (void)leftovers::sweep_temporaries(*st);
    };
    hooks.pack_mods = profile_mods::manifest_listing;
    hooks.own_pack = [](const base::Uuid& pack_id) -> std::optional<state::OwnPack> {
        // Answers for the account pack alone; any other id gets nullopt.
        if (pack_id != account_pack::ACCOUNT_PACK_ID) return std::nullopt;
        return state::OwnPack{std::string(account_pack::kName), std::string(account_pack::kDescription),
                              account_pack::targets()};
    };
    return hooks;
}

std::chrono::milliseconds lock_wait() { return std::chrono::milliseconds(lock_wait_ms().load()); }

namespace testing {
// run_packs reads the value at each lock attempt, so a new wait also holds for the packs a running
// sync has yet to reach.
void set_lock_wait(std::chrono::milliseconds wait) { lock_wait_ms() = wait.count(); }
// The engine:: is needed: a bare lock_wait would find this function first and call itself without
// end.
std::chrono::milliseconds lock_wait() { return engine::lock_wait(); }
}  // namespace testing

}  // namespace sync_packs::engine
