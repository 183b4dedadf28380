#include "sync/release.hpp"

#include <mutex>

#include <fmt/format.h>

#include "error/try.hpp"
#include "state/profiles/linked_folders.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/account_pack.hpp"
#include "sync/engine.hpp"
#include "sync/handlers/dir_link.hpp"
#include "sync/master_links.hpp"
#include "sync/target_place.hpp"
#include "tandel_logging/log.hpp"

namespace sync_packs::release {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "sync::release";

// Why a release run left the profile holding (part of) the pack, if it did.
std::optional<std::string> trouble_of(const report::SyncReport& report) {
    for (const auto& pack : report.packs) {
        if (pack.skipped) return fmt::format("sync pack '{}' was skipped", pack.pack_name);
        for (const auto& target : pack.targets)
            if (target.error) return fmt::format("'{}': {}", target.target_path, *target.error);
    }
    return std::nullopt;
}

// The records of the launcher's links into the pack's folder; the load's error when the record
// cannot be read.
Result<std::vector<state::LinkedFolder>> recorded_links_into(state::State& state, const base::Uuid& pack_id) {
    if (!state.linked_folders) return std::vector<state::LinkedFolder>{};
    return state.linked_folders->links_into(paths::resolve_on_disk(paths::pack_dir(pack_id)));
}

// Releases the recorded links into the pack's folder, each found as a link to where it was made
// (anything else there is not the launcher's link any more and stays). The first one that
// cannot be released is the error, naming it.
Result<void> release_recorded_links(state::State& state, const base::Uuid& pack_id,
                                    const std::vector<state::LinkedFolder>& records, model::DetachMode mode) {
    for (const auto& record : records) {
        const fs::path link_path(record.link);
        auto released = [&]() -> Result<void> {
            const places::Place link = TRY(places::at(link_path));
            std::error_code ec;
            if (!link.is_link() || fs::canonical(link_path, ec) != fs::path(record.target) || ec) return {};
            const places::Place master = TRY(places::at(record.target));
            const bool copy = mode == model::DetachMode::KeepCopy && master.is_folder() &&
                              places::keep_apart(master.path, link.path, record.link);
            TRY(handlers::replace_link(link, master, copy, record.link, *state.io_semaphore));
            LOG_INFO(kTarget, "Released the link {} into the folder of sync pack {} ({})", record.link,
                     pack_id.to_string(), copy ? "kept a copy" : "dropped");
            master_links::forget(*state.linked_folders, link_path);
            return {};
        }();
        if (!released)
            return Err(AppError::other(fmt::format("the link {} into its folder could not be released: {}", record.link,
                                                   released.error().message())));
    }
    return {};
}

}  // namespace

std::vector<Profile> holders_of(state::State& state, const base::Uuid& pack_id) {
    if (pack_id != account_pack::ACCOUNT_PACK_ID) return state.profile_manager->profiles_subscribed_to(pack_id);
    std::vector<Profile> out;
    for (const auto& [profile_id, key] : account_pack::load_state().launches)
        if (auto p = state.profile_manager->get_profile(profile_id)) out.push_back(std::move(*p));
    return out;
}

Result<Released> release_then_store(state::State& state, const Leaving& leaving, model::DetachMode mode,
                                    std::string_view refused, const std::function<Result<void>()>& store) {
    auto& packs = *state.sync_pack_manager;
    std::string name = leaving.pack_id.to_string();
    if (auto pack = packs.get_pack(leaving.pack_id); pack && *pack) name = (*pack)->name;
    auto refuse = [&](const std::string& reason) -> AppError {
        LOG_WARN(kTarget, "{}: {}", refused, reason);
        return AppError::other(fmt::format("{}: {}", refused, reason));
    };

    const auto mutex = packs.lock_for(leaving.pack_id);
    std::unique_lock lock(*mutex, std::defer_lock);
    if (!lock.try_lock_for(engine::lock_wait()))
        return Err(refuse(fmt::format("sync pack '{}' is busy with another sync, try again when it is done", name)));

    // The record of links is read before any profile is released. Taken for "no links", a record
    // that cannot be read would let the folder go with links into it left dangling: it refuses
    // the whole, with nothing released or deleted.
    const bool recorded_links = leaving.recorded_links && mode != model::DetachMode::LeaveLink;
    const auto unreadable = [&](const AppError& e) {
        return refuse(fmt::format("the record of the launcher's links into its folder cannot be read: {}", e.message()));
    };
    if (recorded_links) TRY_MAP(recorded_links_into(state, leaving.pack_id), unreadable);

    // One run per target (or one for the whole pack).
    std::vector<std::optional<base::Uuid>> scopes(leaving.target_ids.begin(), leaving.target_ids.end());
    if (scopes.empty()) scopes.emplace_back();
    Released released;
    for (const auto& profile : leaving.profiles) {
        bool changed = false;
        for (const auto& scope : scopes) {
            auto run = engine::SyncEngine::release_locked(profile, leaving.pack_id, scope, mode,
                                                          leaving.keep_shared_links);
            const std::optional<std::string> trouble = run ? trouble_of(*run) : std::optional(run.error().message());
            if (trouble)
                return Err(refuse(fmt::format("profile '{}' could not be released: {}", profile.name, *trouble)));
            changed = changed || report::SyncReport::changed_targets(run->packs) > 0;
            released.report.profile_id = run->profile_id;
            for (auto& p : run->packs) released.report.packs.push_back(std::move(p));
            for (auto& c : run->conflicts) released.report.conflicts.push_back(std::move(c));
            for (auto& w : run->warnings) released.report.warnings.push_back(std::move(w));
        }
        if (changed) ++released.changed_profiles;
    }
    if (recorded_links) {
        // Read again: the releases above forgot the links they took back.
        const auto records = TRY_MAP(recorded_links_into(state, leaving.pack_id), unreadable);
        TRY_MAP(release_recorded_links(state, leaving.pack_id, records, mode),
                [&](const AppError& e) { return refuse(e.message()); });
    }
    TRY(store());
    return released;
}

}  // namespace sync_packs::release
