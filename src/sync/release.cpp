#include "sync/release.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/launcher_identity.hpp"
#include "state/profiles/linked_folders.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/account_pack.hpp"
#include "sync/engine.hpp"
#include "sync/handlers/dir_link.hpp"
#include "sync/leftovers.hpp"
#include "sync/master_links.hpp"
#include "sync/releases_under_way.hpp"
#include "sync/target_place.hpp"
#include "tandel_logging/log.hpp"
#include "utils/link_search.hpp"
#include "utils/path_utils.hpp"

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

std::atomic<std::uint64_t> look_limit{kLookLimit};

// The links into a pack's folder in the folders of the game folder's profiles (and in the
// folders linked from them), found by one look: this launcher folder's (in its profiles'
// folders, or in its record of links), to be released; and the others, from folders of the
// profiles folder that are not its profiles (another launcher folder naming the same game
// folder, a hand copy of a profile), which the launcher cannot tell are not in use.
struct LinksLook {
    std::vector<state::LinkedFolder> own;
    std::vector<fs::path> others;
    std::optional<std::string> own_unlooked;  // what of this launcher folder's was not looked through
    std::optional<utils::link_search::Unlooked> others_unlooked;  // the first of the other folders not looked through
};

bool within(const fs::path& path, const std::vector<fs::path>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) {
        return path == f || utils::path_utils::lies_below(path, f);
    });
}

LinksLook look_for_links(state::State& state, const base::Uuid& pack_id, const std::vector<Profile>& leaving,
                         const std::vector<state::LinkedFolder>& recorded, bool standard_game_folder) {
    LinksLook out;
    const fs::path folder = paths::pack_dir(pack_id);
    std::error_code ec;
    // No link can lead into a folder that is not there.
    if (!fs::exists(folder, ec)) return out;
    const fs::path spellings[] = {folder.lexically_normal(), paths::resolve_on_disk(folder)};
    const fs::path root = state::profile_state::default_profile_path().lexically_normal();
    const utils::link_search::Search search = utils::link_search::links_into(root, spellings, look_limit.load());

    // This launcher folder's profiles' folders; in the standard game folder, inside the
    // launcher's own root, every folder of its "profiles" is its own.
    std::vector<Profile> profiles = leaving;
    if (auto listed = state.profile_manager->list_profiles()) profiles.insert(profiles.end(), listed->begin(), listed->end());
    std::vector<fs::path> own_folders;
    if (standard_game_folder) own_folders.push_back(root);
    for (const auto& p : profiles)
        if (auto instance = state::ProfileManager::calculate_instance_path_for_profile(p))
            own_folders.push_back(instance->lexically_normal());
    std::vector<fs::path> recorded_links;
    for (const auto& r : recorded) recorded_links.emplace_back(fs::path(r.link).lexically_normal());

    for (const auto& found : search.links) {
        const fs::path link = found.link.lexically_normal();
        if (within(link, own_folders) || std::find(recorded_links.begin(), recorded_links.end(), link) != recorded_links.end())
            out.own.push_back(state::LinkedFolder{link.native(), found.destination.native()});
        else
            out.others.push_back(link);
    }
    for (const auto& unlooked : search.unlooked) {
        const fs::path where = unlooked.folder.lexically_normal();
        // A folder that holds some of this launcher folder's (the root, or where the walk
        // stopped) leaves both kinds unknown.
        const bool holds_own = search.cut_short || std::any_of(own_folders.begin(), own_folders.end(), [&](const fs::path& f) {
                                   return utils::path_utils::lies_below(f, where);
                               });
        if (holds_own || within(where, own_folders))
            out.own_unlooked = out.own_unlooked.value_or(
                fmt::format("{} could not be looked through: {}", base::debug_quoted(where), unlooked.why));
        if (!standard_game_folder && (holds_own || !within(where, own_folders)) && !out.others_unlooked)
            out.others_unlooked = utils::link_search::Unlooked{where, unlooked.why};
    }
    LOG_INFO(kTarget, "Looked through {} entries of {} (and the folders linked from it) for links into the folder of "
             "sync pack {}: {} of this launcher folder's, {} of other folders{}",
             search.entries, base::debug_quoted(root), pack_id.to_string(), out.own.size(), out.others.size(),
             search.complete() ? "" : fmt::format(", {} part(s) not looked through", search.unlooked.size()));
    return out;
}

// Why the folder of a pack that goes stays where it is, if it does: only this launcher
// folder's own folder (by its mark, as the start's sweeps judge it) that no folder of the
// profiles folder other than its profiles' is seen to use goes.
std::optional<FolderLeft> why_folder_stays(state::State& state, const base::Uuid& pack_id, const LinksLook& look) {
    const fs::path folder = paths::pack_dir(pack_id);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) return std::nullopt;
    const auto owner = state.identity.here();
    const auto marker = state::launcher_identity::read_marker(folder);
    FolderLeft left;
    if (owner.judge(marker) != state::launcher_identity::Maker::ThisLauncher) {
        using Why = state::launcher_identity::Ownership::NotOwn::Kind;
        const auto not_own = owner.not_own(marker);
        left.kind = not_own.kind == Why::MadeElsewhere ? FolderLeft::Kind::MadeElsewhere
                    : not_own.kind == Why::NoIdentity  ? FolderLeft::Kind::NoIdentity
                                                       : FolderLeft::Kind::Unmarked;
        left.named = not_own.named;
        left.reason = owner.why_left(marker);
        return left;
    }
    // Whose a folder that is not one of this launcher folder's profiles is (another launcher
    // folder's profile, a hand copy of one) cannot be known: the words say only what was seen.
    if (!look.others.empty()) {
        left.kind = FolderLeft::Kind::LinkedFrom;
        std::vector<std::string> shown;
        for (const auto& link : look.others) {
            if (left.links.size() == kLinksNamed) break;
            left.links.push_back(link);
            shown.push_back(base::debug_quoted(link));
        }
        left.more_links = look.others.size() - left.links.size();
        left.reason = fmt::format("{}: {}{}",
                                  look.others.size() == 1
                                      ? "a folder that is not one of this launcher folder's profiles links into it"
                                      : "folders that are not one of this launcher folder's profiles link into it",
                                  fmt::join(shown, ", "),
                                  left.more_links > 0 ? fmt::format(" and {} more", left.more_links) : "");
        return left;
    }
    if (look.others_unlooked) {
        left.kind = FolderLeft::Kind::NotLookedThrough;
        left.unlooked = look.others_unlooked->folder;
        left.detail = look.others_unlooked->why;
        left.reason = fmt::format("it cannot be told whether folders that are not one of this launcher folder's profiles "
                                  "link into it: {} could not be looked through: {}",
                                  base::debug_quoted(left.unlooked), left.detail);
        return left;
    }
    return std::nullopt;
}

// Releases the links into the pack's folder, each found as a link to where it was made or found
// to lead (anything else there is not that link any more and stays): a folder's gets a copy
// with "keep a copy" (unless it holds the link's folder) or an empty folder; another entry's
// gets a copy with "keep a copy" and is only taken away otherwise. The first one that cannot be
// released is the error, naming it. A copy is written down (releases_under_way.hpp) before its
// first write and crossed out after its last: no profile lists the pack any more, so only that
// tells a later start where a kill left a part of it. One that fails stays written down for the
// next start, or for this deletion's retry, which first sweeps beside the links an earlier
// attempt left written down.
Result<void> release_links(state::State& state, const base::Uuid& pack_id, const std::vector<state::LinkedFolder>& links,
                           model::DetachMode mode) {
    leftovers::sweep_releases_of(pack_id);
    for (const auto& record : links) {
        const fs::path link_path(record.link);
        auto released = [&]() -> Result<void> {
            const places::Place link = TRY(places::at(link_path));
            std::error_code ec;
            if (!link.is_link() || fs::canonical(link_path, ec) != fs::path(record.target) || ec) return {};
            const places::Place master = TRY(places::at(record.target));
            const bool folder = master.is_folder();
            const bool copy = mode == model::DetachMode::KeepCopy && master.exists() &&
                              (!folder || places::keep_apart(master.path, link.path, record.link));
            const releases_under_way::Release under_way{pack_id, link.path};
            if (copy) TRY(releases_under_way::begin(under_way));
            if (folder || copy) TRY(handlers::replace_link(link, master, copy, record.link, *state.io_semaphore));
            else if (::unlinkat(link.dir.get(), link.name.c_str(), 0) != 0)
                return Err(AppError::io_errno(errno, link.path.native()));
            LOG_INFO(kTarget, "Released the link {} into the folder of sync pack {} ({})", record.link,
                     pack_id.to_string(), copy ? "kept a copy" : "dropped");
            master_links::forget(*state.linked_folders, link_path);
            if (copy) releases_under_way::end(under_way);
            return {};
        }();
        if (!released)
            return Err(AppError::other(fmt::format("the link {} into its folder could not be released: {}", record.link,
                                                   released.error().message())));
    }
    return {};
}

Result<Released> release_core(state::State& state, const Leaving& leaving, model::DetachMode mode,
                              std::string_view refused, bool pack_goes,
                              const std::function<Result<void>(Released&)>& store) {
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

    // The links into the folder of a pack that goes are found before any profile is released:
    // those of this launcher folder's profiles are released after them (a link left there would
    // lead into the trash), those of other folders keep the folder where it is.
    // What the record of links lost the look finds; only when the look too could not go through
    // this launcher folder's profiles' folders may a link be missed, and the deletion refuses
    // with nothing released or deleted.
    const bool release_links_too = pack_goes && mode != model::DetachMode::LeaveLink;
    Released released;
    LinksLook look;
    if (pack_goes) {
        const auto recorded = recorded_links_into(state, leaving.pack_id);
        look = look_for_links(state, leaving.pack_id, leaving.profiles,
                              recorded ? *recorded : std::vector<state::LinkedFolder>{},
                              state.identity.here().standard_game_folder);
        if (release_links_too && look.own_unlooked) {
            const std::optional<std::string> gaps =
                state.linked_folders ? state.linked_folders->gaps() : std::optional<std::string>("there is none");
            if (gaps)
                return Err(refuse(fmt::format("the record of the launcher's links into its folder may be incomplete ({}), "
                                              "and {}",
                                              *gaps, *look.own_unlooked)));
        }
        released.folder_left = why_folder_stays(state, leaving.pack_id, look);
    }

    // One run per target (or one for the whole pack).
    std::vector<std::optional<base::Uuid>> scopes(leaving.target_ids.begin(), leaving.target_ids.end());
    if (scopes.empty()) scopes.emplace_back();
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
    if (release_links_too) {
        // The record read again (the releases above forgot the links they took back), with the
        // links the look found that it does not hold.
        std::vector<state::LinkedFolder> links;
        if (auto recorded = recorded_links_into(state, leaving.pack_id)) links = std::move(*recorded);
        for (auto& found : look.own)
            if (std::none_of(links.begin(), links.end(), [&](const state::LinkedFolder& l) { return l.link == found.link; }))
                links.push_back(std::move(found));
        TRY_MAP(release_links(state, leaving.pack_id, links, mode), [&](const AppError& e) { return refuse(e.message()); });
    }
    TRY(store(released));
    return released;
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
    return release_core(state, leaving, mode, refused, false, [&](const Released&) { return store(); });
}

Result<Released> release_then_delete(state::State& state, const base::Uuid& pack_id, std::vector<Profile> profiles,
                                     model::DetachMode mode, std::string_view refused,
                                     const std::function<Result<void>()>& unsubscribe) {
    const Leaving leaving{pack_id, {}, std::move(profiles), false};
    return release_core(state, leaving, mode, refused, true, [&](Released& released) -> Result<void> {
        TRY(unsubscribe());
        using Folder = state::SyncPackManager::PackFolder;
        const auto stayed =
            TRY(state.sync_pack_manager->delete_pack(pack_id, released.folder_left ? Folder::Leave : Folder::ToTrash));
        // The pack is deleted; its folder, meant for the trash, stays where it is with all its files.
        if (stayed) {
            FolderLeft left;
            left.kind = FolderLeft::Kind::NotMovedToTrash;
            left.detail = stayed->why;
            left.reason = fmt::format("it could not be moved to the trash: {}", left.detail);
            released.folder_left = std::move(left);
        }
        return {};
    });
}

namespace testing {
void set_look_limit(std::uint64_t entries) { look_limit = entries; }
}  // namespace testing

}  // namespace sync_packs::release
