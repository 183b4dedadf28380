/*
 * Turns dropped files and folders, jars and platform payloads into stored targets and mods of a
 * sync pack. A dropped path that no pack holds goes either to add_jar or, as a new target, through
 * store_target, which releases the profile copies a change displaces before it writes. Payloads
 * and identified jars end in the pack manager's add_mods followed by add_dependencies, whose
 * failures do not undo the mod just added; an unidentified jar becomes a plain file in the pack's
 * folder. The functions share the global State and its pack manager, and read the pack before
 * comparing against it. Path, name and URL checks stand ahead of the writes they guard, and that
 * order must be kept.
 */
#include "sync/ingest.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "integrations/modrinth/api.hpp"
#include "state/profiles/linked_folders.hpp"
#include "state/content/mod_dependencies.hpp"
#include "state/content/mod_lookup.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "sync/release.hpp"
#include "sync/resolution.hpp"
#include "sync/shortcuts.hpp"
#include "sync/subscribers.hpp"
#include "sync/target_place.hpp"
#include "sync/whole_copy.hpp"
#include "tandel_logging/log.hpp"
#include "utils/decimal.hpp"
#include "utils/file_utils.hpp"
#include "utils/import_safety.hpp"
#include "utils/path_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::ingest {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
namespace pu = state::profile_utils;
namespace um = integrations::unified_mod;

namespace {

constexpr std::string_view kIngestTarget = "sync::ingest";

// The source check of a mod record about to be stored; none for sources other than the two
// platforms (a jar identification only gives those).
Result<void> check_platform_source(const ps::Mod& mod) {
    // Both platforms are judged by the same two values, file name and download URL. A source of
    // any other kind falls through to success, so a success here says nothing about such a source.
    if (const auto* m = std::get_if<ps::ModSource::Modrinth>(&mod.source.value))
        return pu::check_mod_source(m->file_name, m->download_url);
    if (const auto* c = std::get_if<ps::ModSource::CurseForge>(&mod.source.value))
        return pu::check_mod_source(c->file_name, c->download_url);
    return {};
}

// The pack entry a dependency's version becomes: its primary file (else its first).
std::optional<ps::Mod> dependency_entry(const state::mod_dependencies::ResolvedDependency& dep) {
    const um::UnifiedVersion& v = dep.version;
    // A version without files gives no entry, and add_dependencies then skips that dependency
    // without a warning. It also makes the front() below valid.
    if (v.files.empty()) return std::nullopt;
    const um::UnifiedVersionFile* file = &v.files.front();
    for (const auto& f : v.files)
        if (f.primary) {
            file = &f;
            break;
        }
    std::optional<std::string> sha1;
    // The hash is optional: a file listed without "sha1" still becomes an entry, only with an
    // empty hash field.
    if (auto it = file->hashes.find("sha1"); it != file->hashes.end()) sha1 = it->second;
    ps::Mod mod;
    mod.id = base::Uuid::new_v4();
    if (v.source == um::ModPlatform::CurseForge)
        mod.source.value = ps::ModSource::CurseForge{v.project_id, v.id, file->filename, file->url, sha1, file->fingerprint};
    else
        mod.source.value = ps::ModSource::Modrinth{v.project_id, v.id, file->filename, file->url, sha1};
    mod.enabled = true;
    mod.display_name = dep.display_name();
    mod.version = v.version_number;
    mod.game_versions = v.game_versions;
    // The first loader name that mod_loader_from_str recognises wins; names it does not know are
    // passed over. If it knows none of them, associated_loader stays unset and the entry is still
    // made.
    for (const auto& l : v.loaders)
        if (auto loader = ps::mod_loader_from_str(l)) {
            mod.associated_loader = *loader;
            break;
        }
    mod.updates_enabled = true;
    return mod;
}

// The pack mod an identified jar becomes: a new entry, none when an entry of its project has
// the same source, or that entry with the jar's source, name, version, game versions and
// loader (id, origin, update flag and forced versions kept).
std::optional<ps::Mod> upsert_identified(const std::vector<ps::Mod>& mods, const ps::Mod& found) {
    // Without a project key there is nothing to match an existing entry by, so the jar counts as
    // new.
    const auto key = ps::mod_project_key(found);
    if (!key) return found;
    const auto match = ps::find_mod_by_project_id(mods, key->second);
    if (!match) return found;
    const ps::Mod& existing = mods[*match];
    // Equality of the source alone decides: an entry with the same source is left as it is, even
    // if its name or enabled flag differs from the jar's. The caller reads the empty answer as
    // "nothing to store".
    if (existing.source == found.source) return std::nullopt;
    // Starts from a copy of the existing entry, so a field not assigned below survives the
    // replacement. A field that describes the file rather than the player's choices has to be
    // added to the assignments, or it would keep the old file's value.
    ps::Mod m = existing;
    m.source = found.source;
    m.display_name = found.display_name;
    m.version = found.version;
    m.game_versions = found.game_versions;
    // An override set for the earlier file would otherwise be applied to the new one.
    m.file_name_override.reset();
    m.associated_loader = found.associated_loader;
    // A disabled entry is switched on again when a jar with a different source replaces it.
    m.enabled = true;
    return m;
}

// Copies the jar under its own name into the pack's mods folder, replacing a file of that name
// already there. A bad name, a folder that cannot be made and a failed copy all come back as the
// same "Could not import" error with their own reason.
Result<void> copy_jar(const fs::path& path, const std::string& file_name, const base::Uuid& pack_id) {
    // The name is checked before it is joined to the folder: with operator/, a name holding ".."
    // or a separator could lead out of the folder, and an absolute one would replace the folder
    // altogether.
    auto checked = utils::import_safety::safe_file_component(file_name);
    if (!checked) return Err(AppError::other(fmt::format("Could not import '{}': {}", file_name, checked.error().message())));
    const fs::path dir = paths::pack_mods_dir(pack_id);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The copy runs only if the folder step left no error; copy_file resets ec when it succeeds,
    // which would otherwise hide the earlier failure.
    if (!ec) fs::copy_file(path, dir / file_name, fs::copy_options::overwrite_existing, ec);
    if (ec) return Err(AppError::other(fmt::format("Could not import '{}': {}", file_name, ec.message())));
    return {};
}

// The pin step of add_content: the payload's file pinned for each game version of the
// subscribers that the payload lists, with one cached resolution per (version, loader).
Result<void> pin_for_matching_versions(state::State& state, const base::Uuid& pack_id, const base::Uuid& mod_id,
                                       const pu::InstallContentPayload& payload) {
    // A payload that lists no game versions matches no subscriber, so nothing is pinned and that
    // counts as success.
    if (!payload.game_versions || payload.game_versions->empty()) return {};
    // project_key_of takes a mod, so an otherwise empty one carrying just the payload's source is
    // enough to get the key.
    ps::Mod probe;
    probe.source = pu::mod_source_from_payload(payload);
    const auto project_key = resolution::project_key_of(probe);
    const auto resolved = resolution::make_resolved(payload.version_id, payload.version_number, payload.file_name,
                                                    payload.download_url, payload.file_hash_sha1, std::nullopt);
    const auto contexts = subscribers::contexts(subscribers::of_pack(*state.profile_manager, pack_id));
    std::vector<std::string> pinned;
    for (const auto& c : contexts) {
        const auto& listed = *payload.game_versions;
        if (std::find(listed.begin(), listed.end(), c.game_version) == listed.end()) continue;
        // Pins are kept per game version, resolutions per version and loader. With a payload
        // listing 1.20.1 and subscribers on 1.20.1 Fabric, 1.20.1 Forge and 1.21 Fabric, the first
        // round stores a pin and a resolution, the second only a resolution, and the third is
        // skipped above.
        if (std::find(pinned.begin(), pinned.end(), c.game_version) == pinned.end()) {
            TRY(state.sync_pack_manager->set_mod_version_override(pack_id, mod_id, c.game_version,
                                                                  model::VersionOverride{model::VersionOverride::Pin{payload.version_id}}));
            pinned.push_back(c.game_version);
        }
        // A source without a project key still gets its pins; there is just no key to file a
        // resolution under.
        if (project_key)
            TRY(state.sync_pack_manager->set_mod_resolution(pack_id, *project_key, c.game_version,
                                                            std::string(ps::as_str(c.loader)), resolved));
    }
    if (!pinned.empty())
        LOG_INFO(kIngestTarget, "Pinned {} for {} in sync pack {}", payload.version_id, fmt::join(pinned, ", "),
                 pack_id.to_string());
    return {};
}

}  // namespace

// ---- targets ----

namespace {

// An external master and the target's folder in each profile the pack is set up in never hold
// each other, judged by their real paths.
Result<void> keep_apart_from_holders(state::State& state, const base::Uuid& pack_id, const model::SyncTarget& target,
                                     const fs::path& master) {
    for (const auto& profile : release::holders_of(state, pack_id)) {
        auto instance = ps::ProfileManager::calculate_instance_path_for_profile(profile);
        // A profile whose instance path, or whose place for this target, cannot be worked out is
        // passed over instead of blocking the target.
        if (!instance) continue;
        auto copy = paths::instance_path_for(*instance, target.path);
        if (!copy) continue;
        // The copy may be a link or lie behind one, so its place on disk is compared, not the path
        // as spelled.
        const fs::path real = paths::resolve_on_disk(*copy);
        if (!places::keep_apart(master, real, target.path))
            return Err(paths::reject_external_master(
                utils::path_text(master), fmt::format("it and the folder '{}' of profile '{}' ({}) lie inside each other",
                                                      target.path, profile.name, utils::path_text(real))));
    }
    return {};
}

}  // namespace

// A relative path is turned down first, since its meaning would depend on the working directory.
// The pack id then comes from where the path really lies, and the store has the last word: a
// folder whose pack cannot be looked up, or is not stored, answers none.
std::optional<PackRef> pack_holding(const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    const auto id = paths::pack_folder_of(paths::resolve_on_disk(path));
    if (!id) return std::nullopt;
    auto pack = state::State::get()->sync_pack_manager->get_pack(*id);
    if (!pack || !*pack) return std::nullopt;
    return PackRef{*id, (*pack)->name};
}

// The prefix is stripped only for the lookup; the message repeats the path exactly as the caller
// gave it.
Result<void> refuse_held_by_pack(std::string_view path, std::string_view use) {
    const auto held = pack_holding(fs::path(paths::strip_unc_prefix(path)));
    if (!held) return {};
    return Err(AppError::other(fmt::format("'{}' cannot be used as {}: it belongs to the sync pack '{}' ({})", path, use,
                                           held->name, held->id.to_string())));
}

// Works in three stages: check the external master, find which stored targets the change
// displaces, then store, either directly or after those targets are released from the profiles.
// Nothing in the store or the shortcuts is touched until the checks have passed.
Result<model::SyncTarget> store_target(const base::Uuid& pack_id, model::SyncTarget target) {
    const auto state = state::State::get();
    // An empty external path counts as none and skips the checks.
    if (target.external_path && !target.external_path->empty()) {
        TRY(refuse_held_by_pack(*target.external_path, "a shared folder"));
        const fs::path checked = TRY(paths::validate_external_master(*target.external_path));
        TRY(keep_apart_from_holders(*state, pack_id, target, checked));
        target.external_path = utils::path_text(checked);
    }
    // Serves the comparisons in this function; the target itself goes to upsert_target with its
    // path as given. A path that cannot be normalised is compared as it stands.
    const std::string normalised = paths::normalize_target_path(target.path).value_or(target.path);
    std::optional<model::SyncTarget> before;
    std::vector<model::SyncTarget> replaced;  // other targets at its path: the store replaces them
    if (auto pack = state->sync_pack_manager->get_pack(pack_id); pack && *pack)
        for (const auto& old : (*pack)->targets) {
            // The id is tested first, so a target saved again at its own path never counts as
            // replaced by itself. Example: with A at "config" and B at "saves", storing A at
            // "saves" gives before = A and replaced = {B}, and both ids end up in leaving_ids.
            if (old.id == target.id) before = old;
            else if (old.path == normalised) replaced.push_back(old);
        }

    // Captures by reference, so it must run while this function's locals live; both uses below do.
    // Shortcuts of the old places go before the upsert, while refresh works from the target the
    // store answers with.
    auto store = [&]() -> Result<model::SyncTarget> {
        // A shortcut of the target as stored before goes when its place or its master changes.
        if (before && shortcuts::has_shortcut(*before) && (normalised != before->path || !shortcuts::has_shortcut(target)))
            shortcuts::remove(pack_id, *before);
        for (const auto& old : replaced) shortcuts::remove(pack_id, old);
        auto stored = TRY(state->sync_pack_manager->upsert_target(pack_id, target));
        shortcuts::refresh(pack_id, stored);
        return stored;
    };
    // The copies at the old place of a target that moves, and those of a target stored at this
    // path before, are released first, as a removal releases them: a link left there would
    // dangle, and the new target would meet it.
    std::vector<base::Uuid> leaving_ids;
    // Only a new path or another kind makes the target leave its old copies. Kinds are compared by
    // their discriminant, not as whole values, and a new external master alone releases nothing.
    if (before && (normalised != before->path || before->kind.discriminant() != target.kind.discriminant()))
        leaving_ids.push_back(before->id);
    for (const auto& old : replaced) leaving_ids.push_back(old.id);
    // A new target at a free path, or an edit that keeps path and kind, needs no release and is
    // stored at once.
    if (leaving_ids.empty()) return store();
    // The callback can only answer success or failure, so the stored target travels out through
    // this variable. It is filled once release_then_store succeeds, which is what the dereference
    // at the end relies on.
    std::optional<model::SyncTarget> stored;
    release::Leaving leaving{pack_id, std::move(leaving_ids), release::holders_of(*state, pack_id), false};
    TRY(release::release_then_store(*state, leaving, model::DetachMode::KeepCopy,
                                    fmt::format("Target '{}' of sync pack {} was not changed",
                                                before ? before->path : normalised, pack_id.to_string()),
                                    [&]() -> Result<void> {
                                        stored = TRY(store());
                                        return {};
                                    }));
    return std::move(*stored);
}

// The store is changed inside the callback, which runs after the release, so a release that fails
// leaves the target and its shortcut in place.
Result<TargetRemoval> remove_target(const base::Uuid& pack_id, const base::Uuid& target_id, model::DetachMode mode) {
    const auto state = state::State::get();
    // Used for the error text alone: the target's path if the pack has it, otherwise its id.
    std::string what = target_id.to_string();
    if (auto pack = state->sync_pack_manager->get_pack(pack_id); pack && *pack)
        for (const auto& t : (*pack)->targets)
            if (t.id == target_id) what = t.path;
    TargetRemoval out;
    release::Leaving leaving{pack_id, {target_id}, release::holders_of(*state, pack_id), false};
    const auto released = TRY(release::release_then_store(
        *state, leaving, mode, fmt::format("Target '{}' of sync pack {} was not removed", what, pack_id.to_string()),
        [&]() -> Result<void> {
            // An unknown target id is no error: removed stays empty, no shortcut is touched and
            // the call still succeeds.
            out.removed = TRY(state->sync_pack_manager->remove_target(pack_id, target_id));
            if (out.removed) shortcuts::remove(pack_id, *out.removed);
            return {};
        }));
    out.changed_profiles = released.changed_profiles;
    return out;
}

// The guards run before the seed is looked for, so a seed inside a pack is refused even if nothing
// exists there. Only then are the pack's folders made and the master's place reached; all the
// tests of what already stands there come before the copy.
Result<void> seed_master_from(const base::Uuid& pack_id, std::string_view target_path,
                              const model::SyncTargetKind& kind, std::string_view seed_text) {
    if (seed_text.empty()) return {};
    constexpr std::string_view use = "the seed of a sync pack target";
    TRY(refuse_held_by_pack(seed_text, use));
    const fs::path seed = TRY(paths::validate_outside_path(seed_text, use));
    std::error_code ec;
    // With an error code passed in, exists answers false on failure too, so a seed that cannot be
    // examined is treated like a missing one.
    if (!fs::exists(seed, ec)) return {};
    // The master folder has to exist before the rooted walk starts from it, and before it is
    // opened again further down for the temporary copy.
    TRY(paths::ensure_pack_dirs(pack_id));
    const std::string normalized = TRY(paths::validate_target_path(target_path, kind));
    places::Place master = TRY(places::reach(paths::pack_master_dir(pack_id), normalized, utils::rooted_dir::Missing::Create));
    const auto status = fs::status(seed, ec);
    if (ec) return Err(AppError::io(ec, utils::path_text(seed)));
    if (master.is_link()) return {};  // a shortcut to an external master: its content is the player's
    // An empty master folder may still be filled from a folder seed, but not from a file seed.
    // With "config" already there as an empty folder, a seed folder is copied in, while a seed
    // file leaves it untouched.
    if (fs::is_directory(status)) {
        if (master.is_folder()) {
            const auto folder = TRY(utils::rooted_dir::open_folder_at(master.entry_at()));
            if (!TRY(utils::rooted_dir::list_at(folder.get(), master.path)).empty()) return {};  // a master with content stays
        } else if (master.exists()) {
            return {};
        }
    } else if (!fs::is_regular_file(status)) {
        // Something that is neither folder nor regular file, such as a pipe or socket, is refused
        // here, before the copy would open it.
        return Err(AppError::io_message(fmt::format("{}: not a regular file", utils::path_text(seed))));
    } else if (master.exists()) {
        return {};
    }
    // Made whole in the pack's master folder and renamed into place: a seed cut short never
    // counts as a master with content, and the start-up sweep finds its copy there before the
    // target is stored. One that finds the place taken meanwhile leaves it as it is.
    const fs::path masters = paths::pack_master_dir(pack_id);
    // O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor
    // out of programs the launcher starts. The holder must outlive the copy, which is handed the
    // bare descriptor.
    const utils::rooted_dir::UniqueFd masters_dir(::open(masters.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!masters_dir) return Err(AppError::io_errno(errno, utils::path_text(masters)));
    // The seed as the checks above saw it: a link in its place is followed once, here.
    const fs::path real_seed = fs::canonical(seed, ec);
    if (ec) return Err(AppError::io(ec, utils::path_text(seed)));
    const auto from = TRY(utils::rooted_dir::open_entry(real_seed));
    // A false answer means the place was taken in the meantime; that ends in success without the
    // log line, as no seed was placed.
    if (!TRY(whole_copy::copy_into_place(from.at(), master.entry_at(), true, *state::State::get()->io_semaphore,
                                         whole_copy::TempFolder{masters_dir.get(), masters})))
        return {};
    LOG_INFO(kIngestTarget, "Seeded sync target '{}' of pack {} from {}", normalized, pack_id.to_string(),
             utils::path_text(seed));
    return {};
}

// ---- drops ----

bool is_jar(std::string_view file_name) { return utils::ascii_lowercase(file_name).ends_with(".jar"); }

// Sorts the drop by type and name, in this order: a "mods" folder, a single jar, then any other
// path as a target. The guards and the name check run first, so a refused drop leaves no pack
// folders behind.
Result<DroppedSyncResult> add_dropped_path(const base::Uuid& pack_id, const fs::path& source) {
    constexpr std::string_view use = "content of a sync pack";
    TRY(refuse_held_by_pack(source.native(), use));
    TRY(paths::validate_outside_path(source.native(), use));
    std::error_code ec;
    const auto status = fs::status(source, ec);
    if (ec || !fs::exists(status))
        return Err(AppError::other(fmt::format("Could not read '{}': {}", utils::path_text(source),
                                               (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message())));
    const std::string name = utils::path_text(source.filename());
    // A path ending in a separator, such as "/data/shaders/", has an empty filename, and so has
    // the root. Without a name there is no target path, so both are refused.
    if (source.filename().empty() || name.empty())
        return Err(AppError::other(fmt::format("Could not determine a name for '{}'", utils::path_text(source))));
    TRY(paths::ensure_pack_dirs(pack_id));

    DroppedSyncResult result;
    const bool folder = fs::is_directory(status);
    if (folder && utils::iequals_ascii(name, "mods")) {
        fs::directory_iterator it(source, ec);
        if (ec) return Err(AppError::io(ec, utils::path_text(source)));
        // Only direct children are looked at. When increment fails it turns the iterator into the
        // end iterator, so the loop stops as if finished; the check after the loop is what reports
        // that failure.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return Err(AppError::io(ec, utils::path_text(source)));
            const fs::path entry = it->path();
            const std::string entry_name = utils::path_text(entry.filename());
            if (entry_name.empty() || !is_jar(entry_name)) continue;
            // A separate error code keeps this query from disturbing the one the loop watches. A
            // folder named like a jar is skipped, while an entry whose type cannot be read goes on
            // to add_jar.
            std::error_code type_ec;
            if (it->is_directory(type_ec) && !type_ec) continue;
            TRY(add_jar(entry, entry_name, pack_id, result));
        }
        if (ec) return Err(AppError::io(ec, utils::path_text(source)));
        return result;
    }
    // A folder whose name ends in ".jar" is not a jar and continues below as a folder target.
    if (!folder && is_jar(name)) {
        TRY(add_jar(source, name, pack_id, result));
        return result;
    }
    model::SyncTargetKind kind;
    // The folder test comes first, so a folder called "options.txt" is linked like other folders.
    // Among files, "Options.TXT" is merged key by key and "servers.dat" is copied.
    if (folder) kind.value = model::SyncTargetKind::DirLink{model::AdoptStrategy::BackupLocal};
    else if (utils::iequals_ascii(name, "options.txt"))
        kind.value = model::SyncTargetKind::FileMerge{model::MergeFormat::MinecraftOptions, model::default_local_keys()};
    else kind.value = model::SyncTargetKind::FileCopy{};

    // Only the last part of the source is used, so "/data/packs/shaderpacks" becomes the target
    // "shaderpacks" at the top of the instance, however deep the source lies.
    const std::string target_path = TRY(paths::validate_target_path(name, kind));
    std::string external;
    // A dropped link is stored as the place it leads to. If that cannot be resolved, the path as
    // dropped is used; store_target checks either form again.
    if (auto canonical = fs::canonical(source, ec); !ec)
        external = std::string(paths::strip_unc_prefix(utils::path_text(canonical)));
    else external = utils::path_text(source);
    LOG_INFO(kIngestTarget, "Sync target '{}' now points at {}", target_path, external);
    // The fresh id matches no stored target, so store_target treats a target already at this path
    // as replaced: dropping a second "shaderpacks" folder releases and replaces the first.
    model::SyncTarget target{base::Uuid::new_v4(), target_path, true, std::move(kind), external};
    result.target = TRY(store_target(pack_id, std::move(target)));
    return result;
}

// Failing to list the profiles is an error; trouble with a single profile only leaves it out or
// marks it as holding nothing. A profile that lacks the path is still listed, with exists false
// and entries 0.
Result<std::vector<SeedCandidate>> list_seed_candidates(std::string_view relative_path) {
    const auto state = state::State::get();
    auto profiles = TRY(state->profile_manager->list_profiles());
    std::vector<SeedCandidate> out;
    std::set<fs::path> seen;
    for (const auto& profile : profiles) {
        if (paths::is_temp_profile_path(profile.path)) continue;
        auto instance = ps::ProfileManager::calculate_instance_path_for_profile(profile);
        if (!instance) continue;
        const auto normalised = paths::normalize_target_path(relative_path);
        if (!normalised) continue;
        const fs::path candidate = *instance / fs::path(*normalised);
        // Profiles that share an instance folder give the same candidate path, and the first one
        // in the list stands for them.
        if (!seen.insert(candidate).second) continue;
        // Looked at without following a link on the way; a link in its place is looked into
        // only when the launcher made it (a sync pack's or the profile's own linked folder).
        std::uint64_t entries = 0;
        bool exists = false;
        auto place = places::reach(*instance, *normalised, utils::rooted_dir::Missing::Stop);
        if (place && place->exists()) {
            exists = true;
            const bool ours = place->is_link() && state->linked_folders && state->linked_folders->target_of(place->path);
            if (place->is_folder() || ours) {
                std::error_code ec;
                // Counts direct children, not the whole tree, and a read error ends the count at
                // what was reached. A plain file stays at 0 entries with exists true.
                for (fs::directory_iterator it(place->path, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
                    ++entries;
            }
        }
        SeedCandidate found{profile.id, profile.name,
                            std::string(paths::strip_unc_prefix(utils::path_text(candidate))), exists,
                            entries, profile.last_played};
        if (exists)
            if (auto held = pack_holding(candidate)) {
                found.linked_pack_id = held->id;
                found.linked_pack_name = std::move(held->name);
            }
        out.push_back(std::move(found));
    }
    // Never played sorts last whatever it holds: a profile played once with 2 entries comes before
    // an unplayed one with 500. The stable sort leaves candidates equal in all three keys in
    // profile order.
    std::stable_sort(out.begin(), out.end(), [](const SeedCandidate& a, const SeedCandidate& b) {
        if (a.last_played != b.last_played) {
            if (!a.last_played) return false;
            if (!b.last_played) return true;
            return *a.last_played > *b.last_played;
        }
        if (a.entries != b.entries) return a.entries > b.entries;
        return a.profile_name < b.profile_name;
    });
    return out;
}

// ---- mods ----

Result<void> add_content(const base::Uuid& pack_id, const pu::InstallContentPayload& payload, bool pin_version) {
    if (payload.content_type != pu::ContentType::Mod)
        return Err(AppError::other(
            fmt::format("Sync packs only hold mods, not {}", jr::write(payload.content_type).get<std::string>())));
    // The file becomes a mod every subscribed game runs: checked before anything is written.
    TRY(pu::check_mod_source(payload.file_name, payload.download_url));
    const auto state = state::State::get();
    auto& store = *state->sync_pack_manager;
    const auto pack = TRY(store.require_pack(pack_id));
    const std::string& name = payload.content_name ? *payload.content_name : payload.project_id;
    const auto mods = model::SyncPack::plain_mods(pack.mods);
    // Only works out what should happen against a copy of the pack's mods; the add_mods calls in
    // the switch do the writing.
    const auto outcome = pu::upsert_mod_from_payload(mods, payload, {});
    std::optional<base::Uuid> mod_id;
    switch (outcome.kind) {
        case pu::ModUpsertOutcome::Kind::Unchanged:
            LOG_INFO(kIngestTarget, "Mod {} is already part of sync pack {} in this version.", name, pack_id.to_string());
            // Nothing is stored for an unchanged mod, but its id is still needed so that a
            // requested pin can be applied to it.
            if (auto i = ps::find_mod_by_project_id(mods, payload.project_id)) mod_id = mods[*i].id;
            break;
        case pu::ModUpsertOutcome::Kind::Replaced:
            LOG_INFO(kIngestTarget, "Mod {} is already part of sync pack {} in a different version. Replacing it.", name,
                     pack_id.to_string());
            TRY(store.add_mods(pack_id, {*outcome.mod}));
            mod_id = outcome.mod->id;
            break;
        case pu::ModUpsertOutcome::Kind::Added:
            TRY(store.add_mods(pack_id, {*outcome.mod}));
            LOG_INFO(kIngestTarget, "Added mod {} to sync pack {}", name, pack_id.to_string());
            mod_id = outcome.mod->id;
            break;
    }
    if (pin_version && mod_id) TRY(pin_for_matching_versions(*state, pack_id, *mod_id, payload));
    // Dependencies are resolved for one loader and one game version, the first of each list: for
    // {"1.20.1", "1.20"} that is 1.20.1. A missing or empty list gives none, and add_dependencies
    // then returns at once.
    const auto first = [](const std::optional<std::vector<std::string>>& list) -> std::optional<std::string> {
        if (!list || list->empty()) return std::nullopt;
        return list->front();
    };
    // Runs for an unchanged mod too, so adding it again brings back required dependencies the pack
    // no longer has.
    add_dependencies(first(payload.loaders), first(payload.game_versions), payload.source, payload.project_id,
                     payload.version_id, pack_id);
    return {};
}

// Fetches the version from its platform, resolves what it requires, and adds the projects the pack
// lacks in a single write. The early returns give no sign to the caller, which has already stored
// the mod itself.
void add_dependencies(const std::optional<std::string>& loader, const std::optional<std::string>& game_version,
                      um::ModPlatform platform, const std::string& project_id, const std::string& version_id,
                      const base::Uuid& pack_id) {
    if (!loader || !game_version) return;
    um::UnifiedVersion root;
    if (platform == um::ModPlatform::Modrinth) {
        auto v = integrations::modrinth::get_version_details(version_id);
        if (!v) return;
        root = um::UnifiedVersion::from(std::move(*v));
    } else {
        // CurseForge is asked by number, so ids that do not parse as 32-bit unsigned values end
        // the work here.
        const auto mod = utils::parse_u32(project_id);
        const auto file = utils::parse_u32(version_id);
        if (!mod || !file) return;
        auto f = integrations::curseforge::get_file_details(*mod, *file);
        if (!f) return;
        root = um::UnifiedVersion::from(std::move(*f));
    }
    if (root.dependencies.empty()) return;
    std::unordered_set<std::string> seen;
    const auto deps = state::mod_dependencies::resolve_required_dependencies_seen(
        root.dependencies, root.date_published, platform, utils::ascii_lowercase(*loader), *game_version,
        state::mod_dependencies::kDependencyDepthBudget, seen);
    if (deps.resolved.empty()) return;
    const auto state = state::State::try_get();
    if (!state) return;
    // The pack is read after the platform requests, so mods added while they ran are seen and a
    // pack deleted meanwhile ends the work.
    auto pack = state->sync_pack_manager->get_pack(pack_id);
    if (!pack || !*pack) return;
    const auto mods = model::SyncPack::plain_mods((*pack)->mods);
    std::vector<ps::Mod> entries;
    for (const auto& dep : deps.resolved) {
        // An entry of the same project is enough, whatever its version; a dependency never
        // replaces a mod the pack already has.
        if (ps::find_mod_by_project_id(mods, dep.project_id)) continue;
        auto entry = dependency_entry(dep);
        if (!entry) continue;
        // One unusable dependency is dropped on its own; the others still go in.
        if (auto checked = check_platform_source(*entry); !checked) {
            LOG_WARN(kIngestTarget, "Skipping dependency {} of sync pack {}: {}", dep.display_name(),
                     pack_id.to_string(), checked.error().message());
            continue;
        }
        LOG_INFO(kIngestTarget, "Adding dependency {} to sync pack {}", dep.display_name(), pack_id.to_string());
        entries.push_back(std::move(*entry));
    }
    if (entries.empty()) return;
    if (auto added = state->sync_pack_manager->add_mods(pack_id, entries); !added)
        LOG_WARN(kIngestTarget, "Could not add dependencies to sync pack {}: {}", pack_id.to_string(),
                 added.error().message());
}

// Takes one of two routes: an identified jar is stored as a platform mod and its file is not
// copied, any other jar is copied and gets no entry in the pack's mod list. The result receives
// the name only after the chosen route's writes succeeded.
Result<void> add_jar(const fs::path& path, const std::string& file_name, const base::Uuid& pack_id,
                     DroppedSyncResult& result) {
    const auto state = state::State::get();
    auto identified = state::mod_lookup::identify_jar(*state->resolved_by_sha1, path);
    if (identified) {
        if (auto checked = check_platform_source(*identified); !checked) {
            LOG_WARN(kIngestTarget, "'{}' was identified, but its platform file cannot be used ({}); keeping a local copy",
                     file_name, checked.error().message());
            // Clearing the identification sends the jar down the local route below, so it is kept
            // instead of refused.
            identified.reset();
        }
    }
    if (identified) {
        auto& store = *state->sync_pack_manager;
        const auto pack = TRY(store.require_pack(pack_id));
        // No entry means the pack already has this exact source. The write is skipped, yet the jar
        // is still reported as identified and its dependencies are still looked at.
        if (auto entry = upsert_identified(model::SyncPack::plain_mods(pack.mods), *identified))
            TRY(store.add_mods(pack_id, {*entry}));
        result.identified_mods.push_back(identified->display_name ? *identified->display_name : file_name);
        if (auto ids = ps::mod_platform_ids(*identified)) {
            std::optional<std::string> loader;
            if (identified->associated_loader) loader = std::string(ps::as_str(*identified->associated_loader));
            std::optional<std::string> game;
            // As with payloads, the first listed game version alone is used for the dependencies;
            // without one, or without a loader, none are added.
            if (identified->game_versions && !identified->game_versions->empty())
                game = identified->game_versions->front();
            add_dependencies(loader, game, std::get<0>(*ids), std::get<1>(*ids), std::get<2>(*ids), pack_id);
        }
        return {};
    }
    LOG_INFO(kIngestTarget, "'{}' was not found on Modrinth or CurseForge, keeping a local copy", file_name);
    TRY(copy_jar(path, file_name, pack_id));
    LOG_INFO(kIngestTarget, "Imported local jar '{}' into sync pack {}", file_name, pack_id.to_string());
    result.local_jars.push_back(file_name);
    return {};
}

}  // namespace sync_packs::ingest
