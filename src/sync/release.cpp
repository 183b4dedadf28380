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
#include "utils/rooted_dir.hpp"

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

// A link into the pack's folder that this launcher folder's profiles hold: by the way it was
// recorded or the look came (named in messages and in the record), and where the look found it
// really is (none for a recorded one: reached by its path).
struct OwnLink {
    fs::path link;
    fs::path where;
};

// The links into a pack's folder in the folders of the game folder's profiles (and in the
// folders linked from them), found by one look: this launcher folder's (in its profiles'
// folders, or in its record of links), to be released; and the others, from folders of the
// profiles folder that are not its profiles (another launcher folder naming the same game
// folder, a hand copy of a profile), which the launcher cannot tell are not in use.
struct LinksLook {
    std::vector<OwnLink> own;
    std::vector<fs::path> others;
    std::optional<std::string> own_unlooked;  // what of this launcher folder's was not looked through
    // What of this launcher folder's the look met but cannot name where it really is (a link into
    // the pack's folder among them): no release could reach it.
    std::optional<std::string> own_unnamed;
    std::optional<utils::link_search::Unlooked> others_unlooked;  // the first of the other folders not looked through
};

bool within(const fs::path& path, const std::vector<fs::path>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) {
        return path == f || utils::path_utils::lies_below(path, f);
    });
}

// The real path of the folder `path` (none when it cannot be resolved: nothing is there).
std::optional<fs::path> real_folder(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

// Where the link `link` really is: the real path of its folder joined with its name (none when
// that folder cannot be resolved).
std::optional<fs::path> real_place_of(const fs::path& link) {
    const fs::path normal = link.lexically_normal();
    auto folder = real_folder(normal.parent_path());
    if (!folder) return std::nullopt;
    return *folder / normal.filename();
}

// Whose a link (or a part the look did not go through) is, decided by where it really is, not
// by the way the look came: another's profile reached through a link in one of this launcher
// folder's is the other's. Own when the most specific real folder holding it is one of this
// launcher folder's profiles' folders (a profile folder that is a link: where it leads), or
// when it is a link of the record of launcher-made links; not own when that folder is one of
// the entries of the profiles folder that are not its profiles (a tie: not own, which keeps the
// pack's folder). In the standard game folder, inside the launcher's own root, the real
// profiles folder and its entries are all its own. A place none of them holds is judged by the
// way the look came, as the folders are named.
class Whose {
public:
    Whose(const fs::path& root, const std::vector<Profile>& profiles, const std::vector<state::LinkedFolder>& recorded,
          bool standard_game_folder)
        : standard_(standard_game_folder) {
        if (standard_) own_paths_.push_back(root);
        for (const auto& p : profiles)
            if (auto instance = state::ProfileManager::calculate_instance_path_for_profile(p)) {
                own_paths_.push_back(instance->lexically_normal());
                if (auto real = real_folder(*instance)) own_real_.push_back(std::move(*real));
            }
        for (const auto& r : recorded) {
            recorded_paths_.emplace_back(fs::path(r.link).lexically_normal());
            if (auto real = real_place_of(r.link)) recorded_real_.push_back(std::move(*real));
        }
        if (auto real = real_folder(root); real && standard_) own_real_.push_back(std::move(*real));
        std::error_code ec;
        for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path entry = it->path().lexically_normal();
            auto real = real_folder(entry);
            if (!real) continue;
            if (standard_) own_real_.push_back(std::move(*real));
            else if (std::find(own_paths_.begin(), own_paths_.end(), entry) == own_paths_.end())
                others_real_.push_back(std::move(*real));
        }
    }

    // Whether the link the look came to by `shown`, which really is at `where`, is this launcher
    // folder's.
    bool own(const fs::path& shown, const fs::path& where) const {
        if (std::find(recorded_real_.begin(), recorded_real_.end(), where) != recorded_real_.end()) return true;
        return by_place(where).value_or(within(shown, own_paths_) ||
                                        std::find(recorded_paths_.begin(), recorded_paths_.end(), shown) !=
                                            recorded_paths_.end());
    }

    // Where a part the look did not go through counts: this launcher folder's, the other
    // folders', or both (one that holds some of this launcher folder's profiles' folders, or
    // whose real place cannot be named).
    struct Counts {
        bool own = false;
        bool others = false;
    };
    Counts unlooked(const utils::link_search::Unlooked& part, bool cut_short) const {
        const fs::path shown = part.folder.lexically_normal();
        const bool holds_own =
            cut_short || part.where.empty() ||
            std::any_of(own_real_.begin(), own_real_.end(),
                        [&](const fs::path& f) { return utils::path_utils::lies_below(f, part.where); }) ||
            std::any_of(own_paths_.begin(), own_paths_.end(),
                        [&](const fs::path& f) { return utils::path_utils::lies_below(f, shown); });
        const bool own = holds_own || by_place(part.where).value_or(within(shown, own_paths_));
        return {own, !standard_ && (holds_own || !own)};
    }

private:
    // By the most specific real folder holding `where`; none when none holds it.
    std::optional<bool> by_place(const fs::path& where) const {
        const auto longest = [&](const std::vector<fs::path>& folders) {
            std::optional<std::size_t> best;
            for (const auto& f : folders)
                if ((where == f || utils::path_utils::lies_below(where, f)) && (!best || f.native().size() > *best))
                    best = f.native().size();
            return best;
        };
        const auto own = longest(own_real_);
        const auto other = longest(others_real_);
        if (!own && !other) return std::nullopt;
        return own && (!other || *own > *other);
    }

    bool standard_;
    std::vector<fs::path> own_paths_;       // the profiles' folders by their paths (and, standard, the root)
    std::vector<fs::path> recorded_paths_;  // the record's links by their paths
    std::vector<fs::path> own_real_;        // the profiles' real folders (and, standard, the root's and its entries')
    std::vector<fs::path> others_real_;     // the real folders of the root's other entries (custom game folder)
    std::vector<fs::path> recorded_real_;   // where the record's links really are
};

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

    std::vector<Profile> profiles = leaving;
    if (auto listed = state.profile_manager->list_profiles()) profiles.insert(profiles.end(), listed->begin(), listed->end());
    const Whose whose(root, profiles, recorded, standard_game_folder);

    for (const auto& found : search.links) {
        const fs::path link = found.link.lexically_normal();
        if (whose.own(link, found.where)) out.own.push_back(OwnLink{link, found.where});
        else out.others.push_back(link);
    }
    for (const auto& unlooked : search.unlooked) {
        const auto counts = whose.unlooked(unlooked, search.cut_short);
        const std::string shown = base::debug_quoted(unlooked.folder.lexically_normal());
        if (counts.own)
            out.own_unlooked =
                out.own_unlooked.value_or(fmt::format("{} could not be looked through: {}", shown, unlooked.why));
        if (counts.own && unlooked.where.empty() &&
            unlooked.cause == utils::link_search::Unlooked::Cause::RealPathUnnamed)
            out.own_unnamed = out.own_unnamed.value_or(fmt::format(
                "{} may be or hold a link into it, and where it really is cannot be named: {}", shown, unlooked.why));
        if (counts.others && !out.others_unlooked) {
            out.others_unlooked = unlooked;
            out.others_unlooked->folder = unlooked.folder.lexically_normal();
        }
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
        using Cause = utils::link_search::Unlooked::Cause;
        const auto& part = *look.others_unlooked;
        left.kind = FolderLeft::Kind::NotLookedThrough;
        left.unlooked = part.folder;
        left.cause = part.cause;
        // Past one of the look's own bounds the bound says it; otherwise the system's reason.
        if (part.cause == Cause::TooDeep || part.cause == Cause::EntryLimit) left.limit = part.limit;
        else left.detail = part.why;
        left.reason = fmt::format(
            "it cannot be told whether folders that are not one of this launcher folder's profiles "
            "link into it: {} could not be looked through: {}",
            base::debug_quoted(left.unlooked), part.why);
        return left;
    }
    return std::nullopt;
}

// Releases the links into the pack's folder, each reached where the look found it really is (a
// path with no link in it, however many linked folders the look came through; a recorded one by
// its recorded path) and checked from the folder that holds it: what stands there is passed
// over only when it is verifiably not such a link any more (no link, or one that leads nowhere
// or now outside the pack's folder); any other stands for the link and is released from where
// it leads now: a folder's gets a copy with "keep a copy" (unless it holds the link's folder) or
// an empty folder; another entry's gets a copy with "keep a copy" and is only taken away
// otherwise. The first one that cannot be released or checked is the error, naming it: no link
// is left to lead into the trash. A copy is written down (releases_under_way.hpp) before its
// first write and crossed out after its last: no profile lists the pack any more, so only that
// tells a later start where a kill left a part of it. One that fails stays written down for the
// next start, or for this deletion's retry, which first sweeps beside the links an earlier
// attempt left written down.
Result<void> release_links(state::State& state, const base::Uuid& pack_id, const std::vector<OwnLink>& links,
                           model::DetachMode mode) {
    leftovers::sweep_releases_of(pack_id);
    const std::vector<fs::path> pack_folder{paths::resolve_on_disk(paths::pack_dir(pack_id))};
    for (const auto& own : links) {
        auto released = [&]() -> Result<void> {
            const places::Place link = TRY(places::at(own.where.empty() ? own.link : own.where));
            if (!link.is_link()) return {};
            // Where it leads now, as the kernel opens it from the folder that holds it; nowhere:
            // taking the folder away changes nothing for it.
            const auto to = TRY(utils::rooted_dir::open_destination_at(link.dir.get(), link.name, link.path.native()));
            if (!to) return {};
            const fs::path leads = TRY(utils::rooted_dir::real_path_at(to->get(), link.path.native()));
            if (!within(leads, pack_folder)) return {};
            const places::Place master = TRY(places::at(leads));
            const bool folder = master.is_folder();
            const bool copy = mode == model::DetachMode::KeepCopy && master.exists() &&
                              (!folder || places::keep_apart(master.path, link.path, own.link.native()));
            const releases_under_way::Release under_way{pack_id, link.path};
            if (copy) TRY(releases_under_way::begin(under_way));
            if (folder || copy)
                TRY(handlers::replace_link(link, master, copy, own.link.native(), *state.io_semaphore));
            else if (::unlinkat(link.dir.get(), link.name.c_str(), 0) != 0)
                return Err(AppError::io_errno(errno, link.path.native()));
            LOG_INFO(kTarget, "Released the link {} into the folder of sync pack {} ({})", own.link.native(),
                     pack_id.to_string(), copy ? "kept a copy" : "dropped");
            master_links::forget(*state.linked_folders, own.link);
            if (copy) releases_under_way::end(under_way);
            return {};
        }();
        if (!released)
            return Err(AppError::other(fmt::format("the link {} into its folder could not be released: {}",
                                                   own.link.native(), released.error().message())));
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
        // A link there would be left leading into the trash, whatever the record holds.
        if (release_links_too && look.own_unnamed) return Err(refuse(*look.own_unnamed));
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
        // A recorded link the look found too is reached where the look found it really is.
        std::vector<OwnLink> links;
        std::vector<fs::path> recorded_places;
        if (auto recorded = recorded_links_into(state, leaving.pack_id))
            for (auto& r : *recorded) {
                recorded_places.push_back(real_place_of(r.link).value_or(fs::path()));
                links.push_back(OwnLink{fs::path(std::move(r.link)), {}});
            }
        const std::size_t recorded_count = links.size();
        for (auto& found : look.own) {
            std::size_t i = 0;
            while (i < recorded_count && links[i].link != found.link &&
                   (recorded_places[i].empty() || recorded_places[i] != found.where))
                ++i;
            if (i == recorded_count) links.push_back(std::move(found));
            else links[i].where = std::move(found.where);
        }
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
