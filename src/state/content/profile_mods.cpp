// The mod list of a profile: switching entries on and off, removing them, switching curated
// pack mods off per profile, adding Modrinth versions with their required dependencies,
// installing content payloads and switching entries to other versions. Entries only name
// their files; nothing here touches the instance folder.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <expected>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "integrations/modrinth/api.hpp"
#include "integrations/unified_version.hpp"
#include "state/content/mod_dependencies.hpp"
#include "state/content/profile_mods.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/content/profile_utils.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"

namespace state::profile_mods {

using profile_state::ModSource;
using profile_state::mod_project_key;
using profile_state::as_str;
using profile_state::should_persist;

namespace {

constexpr std::string_view kLog = "state::profile_state";

namespace mr = integrations::modrinth;
namespace um = integrations::unified_mod;
using profile_utils::InstallContentPayload;
using profile_utils::ModUpsertOutcome;

// Gives null when no file is marked primary; there is no fall back to the first file. The pointer
// goes into `version`, which has to outlive it.
const mr::ModrinthFile* primary_file(const mr::ModrinthVersion& version) {
    const auto it = std::find_if(version.files.begin(), version.files.end(), [](const auto& f) { return f.primary; });
    return it == version.files.end() ? nullptr : &*it;
}

// Filled by position, so the order must follow the declaration of ModrinthModSpec. The fields come
// from the version, apart from the file name, address and SHA-1, which belong to the file passed
// in.
ModrinthModSpec spec_of(const mr::ModrinthVersion& version, const mr::ModrinthFile& file) {
    return {version.project_id, version.id,      file.filename,         file.url,
            file.hashes.sha1,   version.name,    version.version_number, version.loaders,
            version.game_versions};
}

std::string optional_debug(const std::optional<std::string>& value) { return utils::debug_form::of(value); }

// The profile's game version when a version list that lacks it is stored: the list that makes
// the mod apply to the profile anyway.
std::vector<std::string> force_include_for(const std::optional<std::vector<std::string>>& game_versions,
                                           const std::string& profile_game_version) {
    // Without a list nothing is known to be lacking, so nothing is forced. Versions are compared
    // as plain text: for a profile on "1.20.1" a list of {"1.20"} gives {"1.20.1"}, and a list
    // that has "1.20.1" gives an empty result.
    if (!game_versions) return {};
    if (std::find(game_versions->begin(), game_versions->end(), profile_game_version) != game_versions->end()) return {};
    return {profile_game_version};
}

// A CurseForge id given as text: decimal digits only, within 32 bits; else the reason.
std::expected<std::uint32_t, std::string> parse_curseforge_id(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no spaces and stops at the first character that is not a digit. "12a"
    // parses as 12 with `ptr` at the "a", which is why the end is compared below; "4294967295" is
    // the largest value taken and "4294967296" is out of range.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc::result_out_of_range) return std::unexpected(std::string("number too large to fit in target type"));
    if (ec != std::errc() || ptr != end || text.front() == '+' || text.front() == '-')
        return std::unexpected(std::string("invalid digit found in string"));
    return value;
}

// The file name and address a platform source names; empty for other sources.
std::pair<std::string_view, std::string_view> source_file_and_url(const ModSource& source) {
    // The views point into `source`, so it must stay alive and unchanged while they are in use.
    if (const auto* m = std::get_if<ModSource::Modrinth>(&source.value)) return {m->file_name, m->download_url};
    if (const auto* c = std::get_if<ModSource::CurseForge>(&source.value)) return {c->file_name, c->download_url};
    return {};
}

using profile_utils::first_loader;

}  // namespace

// ---------------------------------------------------------------------------------------
// Switching on and off, removing

namespace {

// Changes one profile's record and writes some of its rows under the manager's save lock:
// `change` edits the record under the map's write lock and answers whether rows are to be
// written (it is not called when the map has no such id: ProfileNotFound).
Result<void> write_rows_if(ProfileManager& manager, const base::Uuid& profile_id,
                           const std::function<Result<bool>(Profile&)>& change,
                           const std::function<Result<void>(const profile_store::ProfileStore&)>& write) {
    // Has three layers: empty means `change` did not run because the profile is not in the map, an
    // error is one `change` gave itself, and the bool says whether rows are to be written. The
    // second callback reads them in that order, since each layer may be opened only after the one
    // around it was tested.
    std::optional<Result<bool>> decided;
    auto rows = manager.write_profile_rows(
        profile_id, [&](Profile& profile) { decided = change(profile); },
        [&](const profile_store::ProfileStore& store) -> Result<void> {
            if (!decided) return Err(AppError::profile_not_found(profile_id));
            if (!*decided) return Err(std::move(*decided).error());
            // Nothing to write is a success: either nothing changed, or the profile is one that is
            // not persisted and the change lives in memory.
            if (!**decided) return {};
            return write(store);
        });
    return rows;
}

using ModsChange = std::function<std::vector<base::Uuid>(std::vector<Mod>&)>;
using ModRowsWrite = std::function<Result<void>(const profile_store::ProfileStore&, const std::vector<base::Uuid>&)>;

// The edit frame of the mod list: `change` edits the mods and gives the ids it affected; their
// rows are written when there are any and the profile is persisted.
Result<std::vector<base::Uuid>> edit_mods(ProfileManager& manager, const base::Uuid& profile_id,
                                          const ModsChange& change, const ModRowsWrite& write) {
    // Fetched before the edit starts, so the call is not made while `change` runs under the map's
    // write lock.
    const auto transient = manager.transient_ids();
    std::vector<base::Uuid> affected;
    TRY(write_rows_if(
        manager, profile_id,
        [&](Profile& profile) -> Result<bool> {
            // `affected` is declared outside the callbacks because three places use it: this one
            // fills it, the write step takes the ids from it and the function returns it.
            affected = change(profile.mods);
            return !affected.empty() && should_persist(profile, transient);
        },
        [&](const profile_store::ProfileStore& store) { return write(store, affected); }));
    // Also holds the ids for a profile that is not persisted: they were changed in memory although
    // no row was written.
    return affected;
}

}  // namespace

// Lets the single-mod calls report an unknown id, which the calls for many mods pass over. The
// shared lock ends with this function, so the answer can be out of date by the time the caller
// edits; the edit then finds no such mod and reports 0.
Result<void> require_mod(const ProfileManager& manager, const base::Uuid& profile_id, const base::Uuid& mod_id) {
    const auto& table = *manager.profiles();
    std::shared_lock lk(table.mutex);
    const auto it = table.map.find(profile_id);
    if (it == table.map.end()) return Err(AppError::profile_not_found(profile_id));
    const auto& mods = it->second.mods;
    if (std::none_of(mods.begin(), mods.end(), [&](const Mod& m) { return m.id == mod_id; }))
        return Err(AppError::other(
            fmt::format("Mod with ID {} not found in profile {}", mod_id.to_string(), profile_id.to_string())));
    return {};
}

// Removes the listed mods that the profile has and returns how many that were. Unknown ids are
// ignored and repeated ones count once: {A, A, B} with B not in the profile gives 1.
Result<std::size_t> delete_mods(ProfileManager& manager, const base::Uuid& profile_id, const std::vector<base::Uuid>& mod_ids) {
    // Returns before the profile is looked up, so an empty list gives 0 even for a profile id that
    // does not exist.
    if (mod_ids.empty()) return std::size_t{0};
    const std::unordered_set<base::Uuid> wanted(mod_ids.begin(), mod_ids.end());
    const auto removed = TRY(edit_mods(
        manager, profile_id,
        [&](std::vector<Mod>& mods) {
            std::vector<base::Uuid> out;
            // The predicate also notes each id it removes, so the rows deleted from the store are
            // those of mods that were in the list and not the ids as requested.
            std::erase_if(mods, [&](const Mod& m) {
                if (!wanted.contains(m.id)) return false;
                out.push_back(m.id);
                return true;
            });
            return out;
        },
        [&](const profile_store::ProfileStore& store, const std::vector<base::Uuid>& ids) -> Result<void> {
            TRY(store.delete_mods(profile_id, ids));
            return {};
        }));
    LOG_INFO(kLog, "Removed {} mod(s) from profile {}", removed.size(), profile_id.to_string());
    return removed.size();
}

// Unlike delete_mods, an id the profile does not have is an error here and not a count of 0.
Result<std::size_t> delete_mod(ProfileManager& manager, const base::Uuid& profile_id, const base::Uuid& mod_id) {
    TRY(require_mod(manager, profile_id, mod_id));
    return delete_mods(manager, profile_id, {mod_id});
}

// Returns how many mods changed, not how many were named: with 3 ids, one of them already on,
// enabling gives 2.
Result<std::size_t> set_mods_enabled(ProfileManager& manager, const base::Uuid& profile_id,
                                                     const std::vector<base::Uuid>& mod_ids, bool enabled) {
    if (mod_ids.empty()) return std::size_t{0};
    const std::unordered_set<base::Uuid> wanted(mod_ids.begin(), mod_ids.end());
    const auto changed = TRY(edit_mods(
        manager, profile_id,
        [&](std::vector<Mod>& mods) {
            std::vector<base::Uuid> out;
            for (auto& m : mods) {
                // A mod already in the wanted state is passed over, so its row is not written
                // again. When this holds for all of them, the store step is skipped.
                if (!wanted.contains(m.id) || m.enabled == enabled) continue;
                m.enabled = enabled;
                out.push_back(m.id);
            }
            return out;
        },
        [&](const profile_store::ProfileStore& store, const std::vector<base::Uuid>& ids) -> Result<void> {
            TRY(store.set_mods_enabled(profile_id, ids, enabled));
            return {};
        }));
    LOG_INFO(kLog, "Set {} of {} requested mod(s) to enabled={} in profile {}", changed.size(), mod_ids.size(), enabled,
             profile_id.to_string());
    return changed.size();
}

// Gives 1 when the mod was switched and 0 when it already was in that state; an unknown id is an
// error.
Result<std::size_t> set_mod_enabled(ProfileManager& manager, const base::Uuid& profile_id, const base::Uuid& mod_id,
                                                    bool enabled) {
    TRY(require_mod(manager, profile_id, mod_id));
    return set_mods_enabled(manager, profile_id, {mod_id}, enabled);
}

Result<void> set_mods_updates_enabled(ProfileManager& manager, const base::Uuid& profile_id,
                                      const std::vector<base::Uuid>& mod_ids, bool value) {
    if (mod_ids.empty()) return {};
    const std::unordered_set<base::Uuid> wanted(mod_ids.begin(), mod_ids.end());
    // Kept outside edit_mods, because that returns an error without the ids when the write fails,
    // and the undo below needs to know which flags were flipped.
    std::vector<base::Uuid> changed;
    auto written = edit_mods(
        manager, profile_id,
        [&](std::vector<Mod>& mods) {
            for (auto& m : mods) {
                if (!wanted.contains(m.id) || m.updates_enabled == value) continue;
                m.updates_enabled = value;
                changed.push_back(m.id);
            }
            // `changed` is captured by reference, so this returns a copy and the outer list stays
            // filled for the undo.
            return changed;
        },
        [&](const profile_store::ProfileStore& store, const std::vector<base::Uuid>& ids) -> Result<void> {
            TRY(store.set_mod_flag(profile_id, profile_store::ModFlag::UpdatesEnabled, ids, value));
            return {};
        });
    if (!written) {
        // Memory keeps only what the store holds: the flags this call set go back.
        if (!changed.empty()) {
            // Every id in here had the opposite flag before, so `!value` is its old state. A mod
            // whose flag no longer equals `value` was changed by someone else since and is left as
            // it is.
            const std::unordered_set<base::Uuid> undo(changed.begin(), changed.end());
            std::unique_lock lk(manager.profiles()->mutex);
            if (auto it = manager.profiles()->map.find(profile_id); it != manager.profiles()->map.end())
                for (auto& m : it->second.mods)
                    if (undo.contains(m.id) && m.updates_enabled == value) m.updates_enabled = !value;
        }
        return Err(std::move(written).error());
    }
    return {};
}

// Applies a list of on and off changes to the set of pack mods the profile has switched off, then
// writes the ones that had an effect.
Result<std::size_t> set_tandel_mod_statuses(ProfileManager& manager, const base::Uuid& profile_id,
                                                            const std::vector<TandelModChange>& changes) {
    if (changes.empty()) return std::size_t{0};
    const auto transient = manager.transient_ids();
    std::vector<TandelModChange> applied;
    TRY(write_rows_if(
        manager, profile_id,
        [&](Profile& profile) -> Result<bool> {
            auto& set = profile.disabled_tandel_mods_detailed;
            for (const auto& [id, enabled] : changes) {
                // The set holds what is switched off, so enabling erases and disabling inserts.
                // Both tell whether the set changed: switching X off twice counts once, while
                // switching X off and on again counts twice.
                const bool changed = enabled ? set.erase(id) > 0 : set.insert(id).second;
                // The order of the requests is kept, so for an id named more than once the last
                // change written is also the last one made in memory.
                if (changed) applied.emplace_back(id, enabled);
            }
            // The answer decides about the rows alone. For a profile that is not persisted the set
            // is changed and counted, but nothing is stored.
            return !applied.empty() && should_persist(profile, transient);
        },
        [&](const profile_store::ProfileStore& store) { return store.set_tandel_mod_rows(profile_id, applied); }));
    return applied.size();
}

Result<std::size_t> set_tandel_mod_status(ProfileManager& manager, const base::Uuid& profile_id, std::string pack_id,
                                                          std::string mod_id, std::string game_version,
                                                          ModLoader loader, bool disabled) {
    TandelModIdentifier id{std::move(pack_id), std::move(mod_id), std::move(game_version), loader};
    // The flag is turned around here: this function is asked whether the mod is disabled, while a
    // change records whether it is enabled.
    return set_tandel_mod_statuses(manager, profile_id, {{std::move(id), !disabled}});
}

// ---------------------------------------------------------------------------------------
// Modrinth versions with their dependencies

namespace {

// The entry of a Modrinth version: added unless an entry with exactly its source exists; in a
// walk (`in_walk`) a project the profile holds in another version is not added again, but
// switched on when off. A new entry is saved at once, or, with `unsaved`, its id is put there
// for the caller to save with others.
Result<void> add_modrinth_entry(ProfileManager& manager, const base::Uuid& profile_id, const ModrinthModSpec& spec,
                                bool in_walk, std::vector<base::Uuid>* unsaved = nullptr) {
    const std::string& name = spec.mod_name ? *spec.mod_name : spec.project_id;
    const std::string& label = spec.version_number ? *spec.version_number : spec.version_id;
    const std::string pid = profile_id.to_string();
    // The game will run this file: only a plain name and a safe address are stored.
    TRY(profile_utils::check_mod_source(spec.file_name, spec.download_url));
    const ModSource source{
        ModSource::Modrinth{spec.project_id, spec.version_id, spec.file_name, spec.download_url, spec.file_hash_sha1}};

    // What to do is decided under the lock and carried out after it is released. Saving and
    // set_mod_enabled come later because set_mod_enabled takes the map's lock again. At most one
    // of the two ids is set.
    std::optional<base::Uuid> added;
    std::optional<base::Uuid> to_enable;
    {
        std::unique_lock lk(manager.profiles()->mutex);
        auto it = manager.profiles()->map.find(profile_id);
        if (it == manager.profiles()->map.end()) return Err(AppError::profile_not_found(profile_id));
        auto& profile = it->second;
        const auto exact = std::find_if(profile.mods.begin(), profile.mods.end(),
                                        [&](const Mod& m) { return m.source == source; });
        // A dependency already held in another version is not added a second time: two jars
        // of one mod stop the game.
        const auto same_project = std::find_if(profile.mods.begin(), profile.mods.end(), [&](const Mod& m) {
            // The platform is compared along with the project, so a CurseForge entry whose id
            // happens to have the same text does not match.
            const auto key = mod_project_key(m);
            return key && key->first == "modrinth" && key->second == spec.project_id;
        });
        if (exact != profile.mods.end()) {
            LOG_INFO(kLog, "Mod {} ({}) already exists in profile {}. Skipping addition.", name, label, pid);
        } else if (in_walk && same_project != profile.mods.end()) {
            LOG_INFO(kLog, "Dependency {} is already in profile {} in another version. Skipping addition.", name, pid);
            // The id is copied out, since the iterator may not be used once the lock is gone.
            if (!same_project->enabled) to_enable = same_project->id;
        } else {
            LOG_INFO(kLog, "Adding mod {} ({}) to profile {}", name, label, pid);
            Mod m;
            m.id = base::Uuid::new_v4();
            m.source = source;
            m.enabled = true;
            // The name shown to the user falls back to the file name, whereas the name in the log
            // lines falls back to the project id.
            m.display_name = spec.mod_name ? *spec.mod_name : spec.file_name;
            m.version = spec.version_number;
            m.game_versions = spec.game_versions;
            m.associated_loader = first_loader(spec.loaders);
            m.updates_enabled = true;
            m.force_include_versions = force_include_for(spec.game_versions, profile.game_version);
            // Read before the entry is moved into the list on the next line.
            added = m.id;
            profile.mods.push_back(std::move(m));
        }
    }
    if (added && unsaved) {
        // The entry is in memory but not yet stored. A caller that passes `unsaved` takes on the
        // duty to save these ids or to remove the entries again.
        unsaved->push_back(*added);
    } else if (added) {
        TRY(manager.save_mods(profile_id, {*added}));
        LOG_INFO(kLog, "Profile saved after adding mod {} ({})", name, label);
    }
    if (to_enable) {
        LOG_INFO(kLog, "Dependency {} is installed but disabled, re-enabling instead of adding a second copy",
                 spec.project_id);
        // Trouble with switching on is logged and the call still succeeds: the project is in the
        // profile, merely still off.
        if (auto r = set_mod_enabled(manager, profile_id, *to_enable, true); !r)
            LOG_ERROR(kLog, "Failed to re-enable dependency '{}': {}", spec.project_id, r.error().message());
    }
    return {};
}

// The entry the profile holds for a project (either platform), read now: a walk adds entries.
std::optional<std::pair<base::Uuid, bool>> held_now(const ProfileManager& manager, const base::Uuid& profile_id,
                                                    std::string_view project_id) {
    // The pair is a copy of the entry's id and its enabled flag, so it stays valid after the
    // shared lock is released.
    const auto& table = *manager.profiles();
    std::shared_lock lk(table.mutex);
    const auto it = table.map.find(profile_id);
    // A profile that is gone looks the same as a project not held. The edit that follows looks the
    // profile up again and reports it.
    if (it == table.map.end()) return std::nullopt;
    return installed_dependency(it->second.mods, project_id);
}

// Switches a held dependency on when it is off.
void enable_held(ProfileManager& manager, const base::Uuid& profile_id, const std::string& project_id,
                 const std::pair<base::Uuid, bool>& held) {
    // The second part of the pair is the enabled flag as it was when the entry was read. Switching
    // on goes through set_mod_enabled, which writes the row at once and does not wait for a batch.
    if (held.second) {
        LOG_INFO(kLog, "Dependency {} already installed, skipping", project_id);
        return;
    }
    LOG_INFO(kLog, "Dependency {} is installed but disabled, re-enabling instead of adding a second copy", project_id);
    if (auto r = set_mod_enabled(manager, profile_id, held.first, true); !r)
        LOG_ERROR(kLog, "Failed to re-enable dependency '{}': {}", project_id, r.error().message());
}

// One walk of the required dependencies below a version just added, depth first in the order
// the versions list them, so the entries are those of a walk that visits every project once.
// Every project is asked about once per seen set (keys as the dependency resolver writes
// them), a project the profile holds is switched on where needed and not walked below, and at
// most kMaxDependencyProjects projects are asked about; what cannot be added is answered. The
// entries the walk adds are saved together at its end (one write for the whole graph); when
// that write fails they leave memory again and are answered as not added.
class ModrinthDependencyWalk {
public:
    // The profile id and the seen set are kept as references, so both must outlive the walk. What
    // the walk adds to `seen` stays there for the caller's next walk.
    ModrinthDependencyWalk(ProfileManager& manager, const base::Uuid& profile_id, std::unordered_set<std::string>& seen)
        : manager_(manager), profile_id_(profile_id), seen_(seen) {}

    // Meant for a single call on each object: the budget count, the added entries and the answers
    // are not reset. `profile` is read for its loader and game version; which mods are held is
    // read live from the map.
    mod_dependencies::MissingDependencies run(const Profile& profile, const mr::ModrinthVersion& top,
                                              const std::string& top_name) {
        loader_name_ = std::string(as_str(profile.loader));
        game_version_ = profile.game_version;
        // The top project counts as met from the start, so a dependency that points back to it is
        // not added a second time and a cycle ends there.
        seen_.insert(mod_dependencies::seen_key(um::ModPlatform::Modrinth, top.project_id));
        // The walk keeps its own stack in place of recursion. If the top version requires B and C,
        // and B requires D, the order is B, D, C: a new frame is worked off before its parent goes
        // on to the next entry.
        stack_.push_back({top, top_name, 0});
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.next == frame.version.dependencies.size()) {
                stack_.pop_back();
                continue;
            }
            // Copied, because a visit can push a frame, and growing the stack would leave a
            // reference into it dangling. `next` moves on first, so the parent continues with its
            // following dependency when it is on top again.
            const mr::ModrinthDependency dep = frame.version.dependencies[frame.next++];
            // Dependencies of any other type are passed over without a word in the answer.
            if (dep.dependency_type != mr::ModrinthDependencyType::Required) continue;
            LOG_INFO(kLog, "Processing required dependency: Project={}, Version={}", optional_debug(dep.project_id),
                     optional_debug(dep.version_id));
            // A visit reads its parent only before it pushes a frame (which may move `frame`).
            if (dep.project_id) visit_project(dep, frame.version, frame.name);
            else if (dep.version_id) visit_pinned_version(*dep.version_id);
            else if (!unnamed_met_) {
                // Answered once: every such dependency is the same nothing.
                unnamed_met_ = true;
                LOG_ERROR(kLog, "Required dependency is missing project_id and version_id. Cannot resolve. File: {}",
                          optional_debug(dep.file_name));
                missing(std::nullopt, std::nullopt, mod_dependencies::UnresolvedReason::NoProjectId);
            }
        }
        // Runs once the stack is empty, whether or not something was left out on the way, so the
        // dependencies that did work are kept.
        save_added();
        // The list is moved out, which leaves the walk without its answers.
        return std::move(missing_);
    }

private:
    // One version whose dependencies are being gone through. It holds its own copy, because the
    // listing it was picked from is gone once the visit returns.
    struct Frame {
        mr::ModrinthVersion version;
        std::string name;
        // The dependency to look at next; the frame is finished when this equals the number of
        // dependencies.
        std::size_t next = 0;
    };
    // Names an added entry for the answer, in case the common save fails and the entry has to be
    // reported as not added.
    struct Added {
        std::string project;
        std::string version;
    };

    // Saves all new entries with one call. On failure each is taken out of the list again and
    // answered as missing with the store's message, so the result matches what the profile holds.
    void save_added() {
        if (unsaved_.empty()) return;
        auto saved = manager_.save_mods(profile_id_, unsaved_);
        if (saved) {
            LOG_INFO(kLog, "Profile {} saved after adding {} dependencies", profile_id_.to_string(), unsaved_.size());
            return;
        }
        LOG_ERROR(kLog, "Failed to save {} dependencies of profile {}: {}", unsaved_.size(), profile_id_.to_string(),
                  saved.error().message());
        // Memory keeps only what the store holds.
        const std::unordered_set<base::Uuid> drop(unsaved_.begin(), unsaved_.end());
        {
            std::unique_lock lk(manager_.profiles()->mutex);
            if (auto it = manager_.profiles()->map.find(profile_id_); it != manager_.profiles()->map.end())
                std::erase_if(it->second.mods, [&](const Mod& m) { return drop.contains(m.id); });
        }
        // Gives one answer for each entry that was dropped, all with the same error, as the save
        // covered them together.
        for (const auto& a : added_) missing(a.project, a.version, std::string("not added"), saved.error().message());
    }

    // For reasons the dependency resolver also knows; missing_of turns them into the stored form,
    // so both ways of installing report them alike.
    void missing(std::optional<std::string> project, std::optional<std::string> version,
                 mod_dependencies::UnresolvedReason reason, std::optional<std::string> error = std::nullopt) {
        missing_.push_back(mod_dependencies::missing_of({std::move(project), std::move(version), reason, std::move(error)}));
    }
    // For reasons that exist only as text, such as "no file" and "not added"; they are stored as
    // given.
    void missing(std::optional<std::string> project, std::optional<std::string> version, std::string reason,
                 std::optional<std::string> error = std::nullopt) {
        missing_.push_back({std::move(project), std::move(version), std::move(reason), std::move(error)});
    }

    // False (and the project handled) when it was met before or is held.
    bool claim(const std::string& project) {
        // The key is entered before the held check, so a project the profile holds is also marked
        // as met. A later mention ends here and does not read the map again.
        if (!seen_.insert(mod_dependencies::seen_key(um::ModPlatform::Modrinth, project)).second) {
            LOG_INFO(kLog, "Skipping already processed mod/dependency: {}", project);
            return false;
        }
        // Read live and not from the profile copy given to run, so entries added since the walk
        // began count too. A held project is switched on if needed, and false keeps the caller
        // from asking for its versions.
        if (const auto held = held_now(manager_, profile_id_, project)) {
            enable_held(manager_, profile_id_, project, *held);
            return false;
        }
        return true;
    }

    // Counts one request against the walk's budget; false (and the dependency answered as
    // too many) when the walk has asked all it may.
    bool charge(const std::optional<std::string>& project, const std::optional<std::string>& pin) {
        // The count goes up by one at a time, so testing for equality is enough to stop at the
        // limit. It belongs to this walk, while the seen set may be shared: a second walk over the
        // same set starts with a full budget.
        if (asked_ == mod_dependencies::kMaxDependencyProjects) {
            LOG_WARN(kLog, "More than {} dependency projects in one walk; '{}' is left out",
                     mod_dependencies::kMaxDependencyProjects, project ? *project : "version " + pin.value_or(""));
            // The dependency is reported, and the walk goes on with the rest of the stack.
            // Projects that are held can still be switched on, since that needs no request.
            missing(project, pin, mod_dependencies::UnresolvedReason::TooMany);
            return false;
        }
        ++asked_;
        return true;
    }

    bool first_visit(const std::string& project, const std::optional<std::string>& pin) {
        // The order matters: claim comes first, so a project met before or already held costs
        // nothing. One that goes over the budget has been entered in `seen` by then, and is
        // answered once however often it is named.
        return claim(project) && charge(project, pin);
    }

    // Adds the chosen version's primary file and walks below it next.
    void add_and_descend(const mr::ModrinthVersion& chosen, const std::string& project) {
        const auto* file = primary_file(chosen);
        // A version without a primary file cannot become an entry. It is answered as "no file" and
        // nothing below it is walked.
        if (!file) {
            LOG_ERROR(kLog, "Could not find primary file for dependency version {} ({})", chosen.name, chosen.id);
            missing(project, chosen.id, "no file");
            return;
        }
        // A successful add does not tell whether an entry was made, since a version already
        // present also succeeds. The size before and after shows it.
        const std::size_t before = unsaved_.size();
        if (auto r = add_modrinth_entry(manager_, profile_id_, spec_of(chosen, *file), true, &unsaved_); !r) {
            LOG_ERROR(kLog, "Failed processing dependency '{}': {}", project, r.error().message());
            missing(project, chosen.id, "not added", r.error().message());
            return;
        }
        // Recorded just when an id was added too, which keeps both lists the same length and in
        // the same order.
        if (unsaved_.size() != before) added_.push_back({project, chosen.id});
        LOG_INFO(kLog, "Successfully processed dependency '{}'", project);
        // Comes last, as the push may move the frames. The version is copied into its frame, and
        // it is walked below also when its entry turned out to exist already.
        stack_.push_back({chosen, chosen.name, 0});
    }

    void visit_project(const mr::ModrinthDependency& dep, const mr::ModrinthVersion& parent, const std::string& parent_name) {
        // Taken as a copy of its own, so it does not depend on the dependency or on the frames.
        const std::string p = *dep.project_id;
        if (!first_visit(p, dep.version_id)) return;
        LOG_INFO(kLog, "Attempting to find compatible version for dependency project '{}'", p);
        // Asks for the profile's loader but sets no game version. The choice below gets the whole
        // list together with the game version and the pin, so a pinned version is not filtered out
        // beforehand.
        auto candidates = mr::get_mod_versions(p, std::vector<std::string>{loader_name_}, std::nullopt);
        if (!candidates) {
            LOG_ERROR(kLog, "Failed to fetch versions for dependency project '{}': {}", p, candidates.error().message());
            // The pin, if there is one, is passed on, so the answer names the version that was
            // asked for and not just the project.
            missing(p, dep.version_id, mod_dependencies::UnresolvedReason::ListingFailed, candidates.error().message());
            return;
        }
        const std::string label = parent.version_number;
        const profile_utils::DependencyChoiceContext context{parent_name, label, p, game_version_};
        // The result points into `candidates`, which lives until the end of this function;
        // add_and_descend copies what it keeps. `parent` is still valid here because no frame has
        // been pushed yet.
        const auto* chosen = profile_utils::choose_modrinth_dependency_version(*candidates, dep.version_id, parent, context);
        if (!chosen) {
            LOG_WARN(kLog,
                     "Could not find a compatible version for dependency project '{}' matching loader '{}' and game "
                     "version '{}'. Dependency may be missing.",
                     p, loader_name_, game_version_);
            missing(p, dep.version_id, mod_dependencies::UnresolvedReason::NoCompatibleVersion);
            return;
        }
        LOG_INFO(kLog, "Selected version '{}' ({}) for dependency '{}'", chosen->name, chosen->id, p);
        add_and_descend(*chosen, p);
    }

    // A version named without its project is fetched once per seen set, and the fetch counts
    // against the walk's budget as a project's listing does.
    void visit_pinned_version(const std::string& version_id) {
        // The key is one for versions, apart from those for projects, because the project is not
        // known until the details are fetched.
        if (!seen_.insert(mod_dependencies::seen_version_key(um::ModPlatform::Modrinth, version_id)).second) return;
        if (!charge(std::nullopt, version_id)) return;
        LOG_WARN(kLog, "Dependency has only version_id ('{}'). Attempting to fetch details directly.", version_id);
        auto details = mr::get_version_details(version_id);
        if (!details) {
            LOG_ERROR(kLog, "Failed to fetch details for dependency version_id '{}': {}. Cannot add dependency.",
                      version_id, details.error().message());
            missing(std::nullopt, version_id, mod_dependencies::UnresolvedReason::ListingFailed, details.error().message());
            return;
        }
        LOG_INFO(kLog, "Successfully fetched details for version '{}': Project='{}'", version_id, details->project_id);
        // The project is claimed after the fetch and not charged again, so one version costs one
        // request. If two pinned versions belong to the same project, both are fetched, and the
        // second ends here.
        if (!claim(details->project_id)) return;
        add_and_descend(*details, details->project_id);
    }

    ProfileManager& manager_;
    // A reference to the caller's id, not a copy.
    const base::Uuid& profile_id_;
    // Owned by the caller and shared between walks, which is how a project below two versions is
    // handled once.
    std::unordered_set<std::string>& seen_;
    std::string loader_name_;
    std::string game_version_;
    // The path from the top version down to the one being worked on; the last frame is the current
    // one.
    std::vector<Frame> stack_;
    std::vector<base::Uuid> unsaved_;  // entries added, to be saved at the end
    std::vector<Added> added_;         // what they are, in the same order
    // Requests charged so far, for project listings and for single versions together.
    std::size_t asked_ = 0;
    bool unnamed_met_ = false;  // a dependency naming neither project nor version was answered
    mod_dependencies::MissingDependencies missing_;
};

// The add of one version and, with `add_dependencies`, the walk below it under `seen`.
Result<mod_dependencies::MissingDependencies> add_modrinth_mod_seen(ProfileManager& manager, const base::Uuid& profile_id,
                                                                    const ModrinthModSpec& spec, bool add_dependencies,
                                                                    std::unordered_set<std::string>& seen) {
    const std::string& name = spec.mod_name ? *spec.mod_name : spec.project_id;
    const std::string& label = spec.version_number ? *spec.version_number : spec.version_id;
    LOG_INFO(kLog, "Processing Modrinth mod {} (Version {}) for profile {}. Add dependencies: {}", name, label,
             profile_id.to_string(), add_dependencies);
    // The mod is stored before its dependencies are looked at. When they cannot be read below, the
    // mod stays and the trouble is returned in the list and not as an error.
    TRY(add_modrinth_entry(manager, profile_id, spec, false));
    if (!add_dependencies) {
        LOG_INFO(kLog, "Skipping dependency check for {} ({}) as requested.", name, label);
        return mod_dependencies::MissingDependencies{};
    }
    LOG_INFO(kLog, "Fetching dependencies for {} ({})", name, label);
    // Read after the add and used by the walk for the loader and game version. Failure to read the
    // profile is an error, not an entry in the list.
    const Profile profile = TRY(manager.get_profile(profile_id));
    // No loader and no game version are set, since the version wanted is known by its id and may
    // be meant for others than the profile's.
    auto versions = mr::get_mod_versions(spec.project_id, std::nullopt, std::nullopt);
    if (!versions) {
        LOG_ERROR(kLog, "Failed to fetch versions for project '{}' to resolve dependencies: {}", spec.project_id,
                  versions.error().message());
        // The single entry names the mod itself, not a dependency: it says that what lies below
        // this mod is unknown.
        return mod_dependencies::MissingDependencies{
            {spec.project_id, spec.version_id, "dependencies not read", versions.error().message()}};
    }
    const auto parent = std::find_if(versions->begin(), versions->end(),
                                     [&](const mr::ModrinthVersion& v) { return v.id == spec.version_id; });
    if (parent == versions->end()) {
        LOG_WARN(kLog, "Could not find details for version ID '{}' of project '{}' on Modrinth after fetching versions.",
                 spec.version_id, spec.project_id);
        return mod_dependencies::MissingDependencies{
            {spec.project_id, spec.version_id, "dependencies not read", "the version is not listed"}};
    }
    LOG_INFO(kLog, "Found {} dependencies for {} ({})", parent->dependencies.size(), name, label);
    // The walk lives for this one call. `parent` points into `versions`, which stays alive
    // throughout, and the walk copies it into its first frame.
    auto missing = ModrinthDependencyWalk(manager, profile_id, seen).run(profile, *parent, name);
    mod_dependencies::log_missing(missing, name);
    return missing;
}

}  // namespace

Result<mod_dependencies::MissingDependencies> add_modrinth_mod(ProfileManager& manager, const base::Uuid& profile_id,
                                                               const ModrinthModSpec& spec, bool add_dependencies) {
    // A new set for each call, so nothing met in an earlier call is skipped here.
    std::unordered_set<std::string> seen;
    return add_modrinth_mod_seen(manager, profile_id, spec, add_dependencies, seen);
}

// ---------------------------------------------------------------------------------------
// Content payloads and version switches

namespace {

// What the dependency pass of an installed version answers when the version cannot be read.
mod_dependencies::MissingDependencies unread_dependencies(const std::string& project, const std::string& version,
                                                          const AppError& error) {
    // One entry that names the installed mod itself, which a caller can tell from a dependency by
    // its "dependencies not read" reason.
    return {{project, version, "dependencies not read", error.message()}};
}

}  // namespace

// Puts the payload's mod into the list and saves it, then, if asked, reads the version's details
// from its platform and installs what it requires. Once the mod is saved, a version whose details
// cannot be read is reported in the returned list, so the install itself still counts as done.
Result<mod_dependencies::MissingDependencies> add_mod_from_payload(ProfileManager& manager,
                                                                   const InstallContentPayload& payload,
                                                                   bool install_dependencies) {
    const std::string& name = payload.content_name ? *payload.content_name : payload.project_id;
    const std::string_view platform = um::platform_name(payload.source);
    const std::string pid = payload.profile_id.to_string();
    LOG_INFO(kLog, "Adding {} mod {} to profile {} (dependencies: {})", platform, name, pid, install_dependencies);

    // Stays empty when the mod was already there unchanged, and the save is then skipped.
    std::optional<base::Uuid> saved;
    {
        std::unique_lock lk(manager.profiles()->mutex);
        auto it = manager.profiles()->map.find(payload.profile_id);
        if (it == manager.profiles()->map.end()) return Err(AppError::profile_not_found(payload.profile_id));
        auto& profile = it->second;
        const auto force = force_include_for(payload.game_versions, profile.game_version);
        // The outcome tells what is to happen and carries the entry for it. The list receives that
        // entry in the switch below, after the source check, which returns early on a refused name
        // or address.
        auto outcome = profile_utils::upsert_mod_from_payload(profile.mods, payload, force);
        // A new or changed source is one the game will run: checked before it is stored.
        if (outcome.kind != ModUpsertOutcome::Kind::Unchanged)
            TRY(profile_utils::check_mod_source(payload.file_name, payload.download_url));
        switch (outcome.kind) {
            case ModUpsertOutcome::Kind::Added:
                LOG_INFO(kLog, "Adding mod {} to profile {}", name, pid);
                // The id is read first, as the entry is moved away on the next line.
                saved = outcome.mod->id;
                profile.mods.push_back(std::move(*outcome.mod));
                break;
            case ModUpsertOutcome::Kind::Replaced: {
                LOG_INFO(kLog,
                         "{} mod {} already present in profile {} in a different version. Replacing it instead of "
                         "adding a duplicate.",
                         platform, name, pid);
                // Taken before the loop because the entry is moved out of the outcome there, and
                // the search needs the id until then. The replacement keeps its place in the list.
                saved = outcome.mod->id;
                for (auto& m : profile.mods)
                    if (m.id == *saved) {
                        m = std::move(*outcome.mod);
                        break;
                    }
                break;
            }
            case ModUpsertOutcome::Kind::Unchanged:
                LOG_INFO(kLog, "{} mod {} already exists in profile {}. Skipping addition.", platform, name, pid);
                break;
        }
    }
    if (saved) {
        // The lock was released with the block above, so saving does not run while it is held.
        TRY(manager.save_mods(payload.profile_id, {*saved}));
        LOG_INFO(kLog, "Successfully added {} mod {} to profile {}", platform, name, pid);
    }
    // An unchanged mod does not end the call earlier: installing it again with dependencies still
    // brings in those the profile lacks.
    if (!install_dependencies) return mod_dependencies::MissingDependencies{};

    LOG_INFO(kLog, "Installing dependencies for {} mod {} (version: {})", platform, name,
             payload.version_number ? *payload.version_number : std::string("unknown"));
    um::UnifiedVersion version;
    if (payload.source == um::ModPlatform::Modrinth) {
        auto details = mr::get_version_details(payload.version_id);
        if (!details) {
            LOG_WARN(kLog, "Failed to get Modrinth version {} for dependency resolution: {}", payload.version_id,
                     details.error().message());
            return unread_dependencies(payload.project_id, payload.version_id, details.error());
        }
        LOG_INFO(kLog, "[cache-warm] single install warming modrinth version {} for {}", payload.version_id, name);
        // The details just fetched are offered to the cache if the application state is there.
        // This must come before the conversion below, which moves them away.
        if (auto state = State::try_get(); state && state->content_cache_manager)
            state->content_cache_manager->cache_modrinth_version(*details);
        version = um::UnifiedVersion::from(std::move(*details));
    } else {
        // The payload carries ids as text for both platforms, but CurseForge asks for numbers. A
        // text that is not one is answered as unread dependencies, with the reason from the
        // parser.
        const auto project = parse_curseforge_id(payload.project_id);
        if (!project) {
            LOG_WARN(kLog, "Invalid CurseForge project ID '{}' for dependency resolution: {}", payload.project_id,
                     project.error());
            return unread_dependencies(payload.project_id, payload.version_id, AppError::invalid_input(project.error()));
        }
        // For CurseForge the version id of a payload is the id of a file.
        const auto file = parse_curseforge_id(payload.version_id);
        if (!file) {
            LOG_WARN(kLog, "Invalid CurseForge file ID '{}' for dependency resolution: {}", payload.version_id,
                     file.error());
            return unread_dependencies(payload.project_id, payload.version_id, AppError::invalid_input(file.error()));
        }
        auto details = integrations::curseforge::get_file_details(*project, *file);
        if (!details) {
            LOG_WARN(kLog, "Failed to get CurseForge file {} for dependency resolution: {}", *file,
                     details.error().message());
            return unread_dependencies(payload.project_id, payload.version_id, details.error());
        }
        version = um::UnifiedVersion::from(std::move(*details));
    }
    LOG_INFO(kLog, "Found {} dependencies for {} mod {}", version.dependencies.size(), platform, name);
    // By now the mod is saved. An error from this call is passed on all the same, for instance
    // when the profile was deleted in the meantime.
    auto missing = TRY(install_missing_dependencies(manager, payload.profile_id, version.dependencies, payload.source,
                                                    version.date_published));
    mod_dependencies::log_missing(missing, name);
    return missing;
}

// Starts with an empty seen set; a caller with several versions to handle uses the form that takes
// the set.
Result<mod_dependencies::MissingDependencies> install_missing_dependencies(ProfileManager& manager, const base::Uuid& profile_id,
                                                          const std::vector<um::UnifiedDependency>& deps,
                                                          um::ModPlatform platform, const std::string& parent_date) {
    std::unordered_set<std::string> seen;
    return install_missing_dependencies_seen(manager, profile_id, deps, platform, parent_date, seen);
}

// Resolves the whole set of required dependencies first and then goes through the result: held
// ones are switched on, new ones are added one by one. What could not be resolved or added is
// returned, so an error is left for a profile that cannot be read.
Result<mod_dependencies::MissingDependencies> install_missing_dependencies_seen(ProfileManager& manager, const base::Uuid& profile_id,
                                                               const std::vector<um::UnifiedDependency>& deps,
                                                               um::ModPlatform platform, const std::string& parent_date,
                                                               std::unordered_set<std::string>& seen) {
    // A snapshot for the resolver. The loops below read the map again, because resolving takes
    // requests and time in which the list can change.
    const Profile profile = TRY(manager.get_profile(profile_id));
    const std::string loader_name(as_str(profile.loader));
    // A project the profile holds is neither asked about nor walked below; it is switched on
    // where it is off.
    const auto held = [&](const std::string& project) { return installed_dependency(profile.mods, project).has_value(); };
    const auto resolution = mod_dependencies::resolve_required_dependencies_seen(
        deps, parent_date, platform, loader_name, profile.game_version, mod_dependencies::kDependencyDepthBudget, seen,
        held);
    mod_dependencies::MissingDependencies missing;
    for (const auto& unresolved : resolution.unresolved) missing.push_back(mod_dependencies::missing_of(unresolved));
    // Held at the time of the snapshot, so each is looked up afresh: one that has been removed
    // since is passed over, and the enabled flag is the current one.
    for (const auto& project : resolution.held)
        if (const auto entry = held_now(manager, profile_id, project)) enable_held(manager, profile_id, project, *entry);
    for (const auto& dep : resolution.resolved) {
        // Catches a project that came into the profile after the snapshot, perhaps through an
        // earlier round of this loop. Without it a second jar of the same mod could be added.
        if (const auto entry = held_now(manager, profile_id, dep.project_id)) {
            enable_held(manager, profile_id, dep.project_id, *entry);
            continue;
        }
        const auto& files = dep.version.files;
        if (files.empty()) {
            // An entry without a file would never install.
            LOG_WARN(kLog, "Dependency '{}' ({}) has no file to install; skipping it", dep.display_name(),
                     dep.project_id);
            missing.push_back({dep.project_id, dep.version.id, "no file", std::nullopt});
            continue;
        }
        // The primary file is preferred and the first one is taken when none is marked.
        // primary_file, used for plain Modrinth versions, gives null in that case.
        const auto primary = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.primary; });
        const um::UnifiedVersionFile& file = primary != files.end() ? *primary : files.front();
        InstallContentPayload payload;
        payload.profile_id = profile_id;
        payload.project_id = dep.project_id;
        payload.version_id = dep.version.id;
        payload.file_name = file.filename;
        payload.download_url = file.url;
        // Set just when the platform gave a SHA-1; there is no entry for it otherwise.
        if (auto it = file.hashes.find("sha1"); it != file.hashes.end()) payload.file_hash_sha1 = it->second;
        payload.file_fingerprint = file.fingerprint;
        payload.content_name = dep.display_name();
        payload.version_number = dep.version.version_number;
        payload.content_type = profile_utils::ContentType::Mod;
        payload.loaders = dep.version.loaders;
        payload.game_versions = dep.version.game_versions;
        payload.source = platform;
        // With `false` the add starts no dependency pass of its own, which would lead back into
        // this function with a new seen set. Each dependency is saved on its own, so one that
        // fails does not affect those already installed.
        if (auto r = add_mod_from_payload(manager, payload, false); !r) {
            LOG_ERROR(kLog, "Failed to install dependency '{}': {}", dep.project_id, r.error().message());
            missing.push_back({dep.project_id, dep.version.id, "not added", r.error().message()});
        } else {
            LOG_INFO(kLog, "Successfully installed dependency '{}'", dep.project_id);
        }
    }
    return missing;
}

// Answers with the id and the enabled flag as copies, so the result can be used after the caller
// has released the lock on the list. A mod that is switched off counts as installed, and the flag
// lets the caller switch it on.
std::optional<std::pair<base::Uuid, bool>> installed_dependency(const std::vector<Mod>& mods,
                                                                                std::string_view project_id) {
    const auto at = profile_state::find_mod_by_project_id(mods, project_id);
    if (!at) return std::nullopt;
    return std::pair{mods[*at].id, mods[*at].enabled};
}

// Switches one entry, named by its id, and saves it. Dependencies of the new version are not
// looked at here. If the save fails, the old entry is put back and the error returned.
Result<void> update_mod_to_unified_version(ProfileManager& manager, const base::Uuid& profile_id, const base::Uuid& mod_id,
                                                           const um::UnifiedVersion& version) {
    Mod before;
    Mod after;
    {
        std::unique_lock lk(manager.profiles()->mutex);
        auto it = manager.profiles()->map.find(profile_id);
        if (it == manager.profiles()->map.end()) return Err(AppError::profile_not_found(profile_id));
        const std::string game_version = it->second.game_version;
        auto& mods = it->second.mods;
        const auto entry = std::find_if(mods.begin(), mods.end(), [&](const Mod& m) { return m.id == mod_id; });
        if (entry == mods.end()) return Err(AppError::mod_not_found_in_profile(profile_id, mod_id));
        before = *entry;
        // The version is applied to a copy, so the two checks below can return early and leave the
        // entry in the list as it was.
        Mod changed = *entry;
        TRY(profile_utils::apply_unified_version_to_mod(changed, version, game_version));
        // The views point into `changed`, so the check has to come before it is moved into
        // `after`.
        const auto [file_name, url] = source_file_and_url(changed.source);
        TRY(profile_utils::check_mod_source(file_name, url));
        *entry = changed;
        // Kept to recognise the entry after a failed save: it is restored only while it still
        // equals this value.
        after = std::move(changed);
    }
    if (auto saved = manager.save_mods(profile_id, {mod_id}); !saved) {
        // Memory keeps only what the store holds: the entry goes back unless another task
        // changed it since.
        std::unique_lock lk(manager.profiles()->mutex);
        if (auto it = manager.profiles()->map.find(profile_id); it != manager.profiles()->map.end())
            for (auto& m : it->second.mods)
                if (m.id == mod_id && m == after) m = before;
        return Err(std::move(saved).error());
    }
    LOG_INFO(kLog, "Switched mod {} to unified version {} ({}) in profile {}", mod_id.to_string(),
             version.version_number, um::platform_name(version.source), profile_id.to_string());
    return {};
}

// Notes under the lock which required projects the profile lacks, changes and saves the entry, and
// then installs those projects one after another. The returned list has the ones that could not be
// added as well as what was left out below the ones that were.
Result<mod_dependencies::MissingDependencies> update_profile_modrinth_mod_version(ProfileManager& manager, const base::Uuid& profile_id,
                                                                 const base::Uuid& mod_id,
                                                                 const mr::ModrinthVersion& v) {
    const std::string pid = profile_id.to_string();
    const std::string mid = mod_id.to_string();
    LOG_INFO(kLog, "Attempting to update Modrinth mod instance {} in profile {} to version '{}' ({})", mid, pid, v.name,
             v.id);
    // Project id and, where the new version names one, the pinned version id. It is filled under
    // the lock and used after its release, so the requests are made without it.
    std::vector<std::pair<std::string, std::optional<std::string>>> missing;
    {
        std::unique_lock lk(manager.profiles()->mutex);
        auto it = manager.profiles()->map.find(profile_id);
        if (it == manager.profiles()->map.end()) {
            LOG_ERROR(kLog, "Profile {} not found during mod update attempt.", pid);
            return Err(AppError::profile_not_found(profile_id));
        }
        const std::string game_version = it->second.game_version;
        auto& mods = it->second.mods;
        LOG_INFO(kLog, "Checking required dependencies for new version {}...", v.id);
        // Holds the projects of the Modrinth entries, whether switched on or off; entries from
        // other sources have no part in it.
        std::unordered_set<std::string> present;
        for (const auto& m : mods)
            if (const auto* s = std::get_if<ModSource::Modrinth>(&m.source.value)) present.insert(s->project_id);
        for (const auto& dep : v.dependencies) {
            if (dep.dependency_type != mr::ModrinthDependencyType::Required) continue;
            if (!dep.project_id) {
                LOG_WARN(kLog, "Required dependency found without a project_id in version {}: {}", v.id,
                         utils::debug_form::of(dep));
                continue;
            }
            if (present.contains(*dep.project_id)) {
                LOG_INFO(kLog, "Required dependency project '{}' found in profile.", *dep.project_id);
            } else {
                LOG_INFO(kLog, "Required dependency project '{}' is missing in profile {}. Will install it automatically.",
                         *dep.project_id, pid);
                // Only noted here. If one of the checks below fails, the function returns and none
                // of these is installed.
                missing.emplace_back(*dep.project_id, dep.version_id);
            }
        }
        const auto entry = std::find_if(mods.begin(), mods.end(), [&](const Mod& m) { return m.id == mod_id; });
        if (entry == mods.end()) {
            LOG_ERROR(kLog, "Mod instance with ID {} not found in profile {} during update.", mid, pid);
            return Err(AppError::mod_not_found_in_profile(profile_id, mod_id));
        }
        // Points into the entry's source, so it is used before that source is replaced further
        // down.
        const auto* current = std::get_if<ModSource::Modrinth>(&entry->source.value);
        if (!current) {
            LOG_ERROR(kLog, "Mod instance {} in profile {} is not a Modrinth mod.", mid, pid);
            return Err(AppError::other(fmt::format("Mod {} is not a Modrinth mod", mid)));
        }
        // The entry keeps its id through the update, so a version of another project is refused:
        // it would turn the entry into a different mod.
        if (current->project_id != v.project_id) {
            LOG_ERROR(kLog, "Project ID mismatch when updating mod {}! Expected '{}', got '{}'. Aborting update.", mid,
                      current->project_id, v.project_id);
            return Err(AppError::other(fmt::format("Project ID mismatch for mod {}", mid)));
        }
        const auto* file = primary_file(v);
        if (!file) {
            LOG_ERROR(kLog, "No primary file found for Modrinth version {} (ID: {})", v.name, v.id);
            return Err(AppError::modrinth_primary_file_not_found(v.id));
        }
        // The new file is one the game will run: checked before anything changes.
        TRY(profile_utils::check_mod_source(file->filename, file->url));
        LOG_INFO(kLog, "Updating mod instance {} from version {} to {} using file '{}'", mid,
                 entry->version ? *entry->version : std::string("?"), v.version_number, file->filename);
        // The entry is changed in place. Its id, display name, enabled state and update flag stay;
        // the source, version, game versions and loader come from the new version.
        entry->source = ModSource{ModSource::Modrinth{v.project_id, v.id, file->filename, file->url, file->hashes.sha1}};
        entry->version = v.version_number;
        entry->game_versions = v.game_versions;
        // Adds to the list and does not replace it. With a profile on "1.20.1" and a version that
        // lists just "1.20", "1.20.1" is appended once, and values already there are kept.
        auto& force = entry->force_include_versions;
        if (std::find(v.game_versions.begin(), v.game_versions.end(), game_version) == v.game_versions.end() &&
            std::find(force.begin(), force.end(), game_version) == force.end())
            force.push_back(game_version);
        entry->associated_loader = first_loader(v.loaders);
        LOG_INFO(kLog, "Mod instance {} updated successfully in memory.", mid);
    }
    TRY(manager.save_mods(profile_id, {mod_id}));
    LOG_INFO(kLog, "Profile {} saved after updating mod {}.", pid, mid);

    // These two counts serve the log line at the end; the caller learns of failures from
    // `left_out`.
    std::uint32_t installed = 0;
    std::uint32_t failed = 0;
    mod_dependencies::MissingDependencies left_out;
    // One seen set for every missing dependency: a project shared below two is walked once.
    std::unordered_set<std::string> seen;
    for (const auto& [project, pinned] : missing) {
        LOG_INFO(kLog, "Installing missing dependency: {}", project);
        // Read again for every dependency, since installing takes time and the profile may change
        // in between. If it cannot be read any more, the loop ends with an error.
        const Profile profile = TRY(manager.get_profile(profile_id));
        const std::string loader_name(as_str(profile.loader));
        std::optional<ModrinthModSpec> chosen;
        // A pinned version is taken without a look at its loaders or game versions. When it cannot
        // be fetched or has no primary file, `chosen` stays empty and the listing below is tried.
        if (pinned) {
            auto details = mr::get_version_details(*pinned);
            if (!details) {
                LOG_WARN(kLog, "Failed to fetch version details for dependency {} ({}): {}. Trying to find compatible version.",
                         project, *pinned, details.error().message());
            } else if (const auto* file = primary_file(*details)) {
                chosen = spec_of(*details, *file);
            }
        }
        if (!chosen) {
            // Here the listing is limited to the profile's loader and game version, so what comes
            // back already fits; the dependency walk limits it by loader alone.
            auto versions = mr::get_mod_versions(project, std::vector<std::string>{loader_name},
                                                 std::vector<std::string>{profile.game_version});
            if (!versions) {
                LOG_ERROR(kLog, "Failed to fetch versions for dependency {}: {}", project, versions.error().message());
                left_out.push_back(mod_dependencies::missing_of(
                    {project, pinned, mod_dependencies::UnresolvedReason::ListingFailed, versions.error().message()}));
                // The next dependency is tried all the same: a failure concerns this project
                // alone, and the switched mod is already saved.
                ++failed;
                continue;
            }
            const auto* newest = profile_utils::newest_published_not_after(*versions, v.date_published);
            if (!newest) {
                LOG_ERROR(kLog, "No compatible version found for dependency {}", project);
                left_out.push_back(mod_dependencies::missing_of(
                    {project, pinned, mod_dependencies::UnresolvedReason::NoCompatibleVersion, std::nullopt}));
                ++failed;
                continue;
            }
            const auto* file = primary_file(*newest);
            if (!file) {
                LOG_ERROR(kLog, "No primary file found for dependency version");
                left_out.push_back({project, newest->id, "no file", std::nullopt});
                ++failed;
                continue;
            }
            // The spec holds copies of the names and addresses, so it stays valid when the listing
            // goes out of scope.
            chosen = spec_of(*newest, *file);
        }
        // Adds the dependency together with everything it requires in turn. An error here means
        // that the entry itself was not stored or the profile could not be read; gaps further down
        // come back in the list.
        auto added = add_modrinth_mod_seen(manager, profile_id, *chosen, true, seen);
        if (!added) {
            LOG_ERROR(kLog, "Failed to add dependency {}: {}", project, added.error().message());
            left_out.push_back({project, chosen->version_id, "not added", added.error().message()});
            ++failed;
        } else {
            LOG_INFO(kLog, "Successfully added dependency: {}", project);
            // The dependency counts as installed even when some of its own dependencies are
            // missing; those are passed on to the caller here.
            left_out.insert(left_out.end(), added->begin(), added->end());
            ++installed;
        }
    }
    LOG_INFO(kLog, "Dependency installation complete: {} installed, {} failed", installed, failed);
    return left_out;
}

}  // namespace state::profile_mods
