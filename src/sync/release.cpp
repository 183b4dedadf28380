#include "sync/release.hpp"

#include <mutex>

#include <fmt/format.h>

#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/account_pack.hpp"
#include "sync/engine.hpp"
#include "tandel_logging/log.hpp"

namespace sync_packs::release {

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

    Released released;
    for (const auto& profile : leaving.profiles) {
        auto run = engine::SyncEngine::release_locked(profile, leaving.pack_id, leaving.target_id, mode,
                                                      leaving.keep_shared_links);
        const std::optional<std::string> trouble = run ? trouble_of(*run) : std::optional(run.error().message());
        if (trouble) return Err(refuse(fmt::format("profile '{}' could not be released: {}", profile.name, *trouble)));
        if (report::SyncReport::changed_targets(run->packs) > 0) ++released.changed_profiles;
        released.report.profile_id = run->profile_id;
        for (auto& p : run->packs) released.report.packs.push_back(std::move(p));
        for (auto& c : run->conflicts) released.report.conflicts.push_back(std::move(c));
        for (auto& w : run->warnings) released.report.warnings.push_back(std::move(w));
    }
    TRY(store());
    return released;
}

}  // namespace sync_packs::release
