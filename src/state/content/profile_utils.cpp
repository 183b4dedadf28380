/*
 * Turns install payloads and version records into mod entries or downloaded files, copies a
 * profile's folder to or from its group's folder, lists the content a profile has, and answers
 * whether given content is installed. A listing runs through LocalContentLoader::load_items in a
 * fixed order: entries known to the profile or its pack, files found in the type's folders,
 * removal of repeated paths, SHA-1 hashing, then platform data looked up by those hashes. The
 * install checks compare the identifiers of a request with the profile's mod list, its curated
 * pack and such listings. The entry helpers work on values handed to them and store nothing
 * themselves, so saving a changed entry is the caller's part.
 */
#include "state/content/profile_utils.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "integrations/unified_content.hpp"
#include "utils/decimal.hpp"
#include "state/content/content_packs.hpp"
#include "state/content/datapack_utils.hpp"
#include "state/content/resourcepack_utils.hpp"
#include "state/content/shaderpack_utils.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
#include "utils/download_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/import_safety.hpp"
#include "utils/mod_cache.hpp"
#include "utils/path_utils.hpp"
#include "utils/runtime.hpp"
#include "utils/url_policy.hpp"
#include "utils/utf8_utils.hpp"

namespace state::profile_utils {

namespace {

using state::profile_state::Mod;
using state::profile_state::ModSource;
namespace um = integrations::unified_mod;

constexpr std::string_view kContentTarget = "utils::profile_utils";

}  // namespace

// Looks at the front element alone: a list whose first word is not a known loader gives none, even
// when a later word is known. An absent list and an empty list give none as well, so callers can't
// tell these cases apart.
std::optional<state::profile_state::ModLoader> first_loader(const std::optional<std::vector<std::string>>& loaders) {
    if (!loaders || loaders->empty()) return std::nullopt;
    auto loader = state::profile_state::mod_loader_from_str(loaders->front());
    return loader ? std::optional(*loader) : std::nullopt;
}

// These are the words for log lines about kinds of content; content_type_debug_name gives the
// names used for enumerators instead. The switch has no default, which lets a compiler warn when
// an enumerator is added without a case; the last return serves a value outside the enumeration.
std::string_view content_type_to_string(ContentType type) {
    switch (type) {
        case ContentType::ResourcePack: return "Resource Pack";
        case ContentType::ShaderPack: return "Shader Pack";
        case ContentType::DataPack: return "Data Pack";
        case ContentType::Mod: return "Mod";
        case ContentType::TandelMod: return "Tandel Mod";
    }
    return "Mod";
}

// Whatever is not Modrinth becomes a CurseForge source. The payload's version id then takes the
// place of the CurseForge file id, and the fingerprint is carried along, which a Modrinth source
// has no field for here.
ModSource mod_source_from_payload(const InstallContentPayload& p) {
    if (p.source == um::ModPlatform::Modrinth)
        return ModSource{ModSource::Modrinth{p.project_id, p.version_id, p.file_name, p.download_url, p.file_hash_sha1}};
    return ModSource{
        ModSource::CurseForge{p.project_id, p.version_id, p.file_name, p.download_url, p.file_hash_sha1, p.file_fingerprint}};
}

// Works out what should happen to the list without touching it: the outcome holds a complete entry
// to add or to put in place of the old one, and no entry when nothing changes. The caller has to
// store it, finding the old entry of a replacement by the id, which is kept.
ModUpsertOutcome upsert_mod_from_payload(const std::vector<Mod>& mods, const InstallContentPayload& payload,
                                         const std::vector<std::string>& force_include) {
    ModSource source = mod_source_from_payload(payload);
    const std::string_view platform = payload.source == um::ModPlatform::Modrinth ? "modrinth" : "curseforge";
    // An entry matches on platform and project together, so a Modrinth project and a CurseForge
    // project with the same id text stay separate entries. If several entries match, the first one
    // is taken and the others are left as they are.
    const auto match = std::find_if(mods.begin(), mods.end(), [&](const Mod& m) {
        const auto key = state::profile_state::mod_project_key(m);
        return key && key->first == platform && key->second == payload.project_id;
    });
    if (match == mods.end()) {
        Mod m;
        m.id = base::Uuid::new_v4();
        m.source = std::move(source);
        m.enabled = true;
        m.display_name = payload.content_name;
        m.version = payload.version_number;
        m.game_versions = payload.game_versions;
        m.associated_loader = first_loader(payload.loaders);
        m.updates_enabled = true;
        // The forced game versions are given to a new entry only. A replaced entry keeps the list
        // it already had, because it starts as a copy and this argument is not applied to it.
        m.force_include_versions = force_include;
        return {ModUpsertOutcome::Kind::Added, std::move(m)};
    }
    // With an equal source there is nothing to install, so the entry is left exactly as it stands.
    // An entry that was switched off therefore stays off here, whereas a replacement below
    // switches it on.
    if (match->source == source) return {ModUpsertOutcome::Kind::Unchanged, std::nullopt};
    // Starting from a copy keeps what the payload says nothing about: the entry id, the updates
    // flag, the forced game versions and the modpack origin. Building a fresh entry here would
    // lose them and break references by id.
    Mod m = *match;
    m.source = std::move(source);
    m.display_name = payload.content_name;
    m.version = payload.version_number;
    m.game_versions = payload.game_versions;
    // named_file reads the override before the source's own file name, so a leftover override
    // would make the listing go on naming the old file after the source has changed.
    m.file_name_override.reset();
    // The loader is assigned even when the payload names none or an unknown one, which clears the
    // old value. apply_unified_version_to_mod behaves differently and keeps the old loader in that
    // case.
    m.associated_loader = first_loader(payload.loaders);
    m.enabled = true;
    return {ModUpsertOutcome::Kind::Replaced, std::move(m)};
}

// Changes the entry in place to name the given version. The one failure, a version without files,
// is reported before the first assignment, so an error leaves the entry as it was. The enabled
// flag is not touched, so a switched-off entry stays off through a version switch.
Result<void> apply_unified_version_to_mod(Mod& mod, const um::UnifiedVersion& version, const std::string& game_version) {
    if (version.files.empty()) return Err(AppError::other(fmt::format("Unified version {} has no file", version.id)));
    // The first file marked primary is used, else the first in the list: for files a and b with b
    // primary the entry names b, and with neither marked it names a. The check above guarantees
    // that front() has an element.
    const auto primary = std::find_if(version.files.begin(), version.files.end(),
                                      [](const um::UnifiedVersionFile& f) { return f.primary; });
    const um::UnifiedVersionFile& file = primary != version.files.end() ? *primary : version.files.front();
    std::optional<std::string> sha1;
    // A version without a "sha1" hash leaves the entry without one. hash_items then treats the mod
    // as a candidate for hashing, while an entry with a recorded SHA-1 is skipped there.
    if (auto it = file.hashes.find("sha1"); it != file.hashes.end()) sha1 = it->second;
    if (version.source == um::ModPlatform::Modrinth)
        mod.source = ModSource{ModSource::Modrinth{version.project_id, version.id, file.filename, file.url, sha1}};
    else
        mod.source = ModSource{
            ModSource::CurseForge{version.project_id, version.id, file.filename, file.url, sha1, file.fingerprint}};
    mod.version = version.version_number;
    mod.game_versions = version.game_versions;
    auto& force = mod.force_include_versions;
    // The profile's game version is forced in when the new version does not list it. With the
    // profile on 1.20.1 and a version listing just 1.20, "1.20.1" is appended; the second search
    // keeps a repeated switch from appending it twice. Versions forced earlier stay in the list.
    if (std::find(version.game_versions.begin(), version.game_versions.end(), game_version) == version.game_versions.end() &&
        std::find(force.begin(), force.end(), game_version) == force.end())
        force.push_back(game_version);
    // A version whose first loader is missing or unknown says nothing useful about the loader, so
    // the value the entry had is kept instead of being cleared.
    if (auto loader = first_loader(version.loaders)) mod.associated_loader = *loader;
    // An existing display name wins over the version's title, so the name shown for an entry does
    // not change with each switch.
    if (!mod.display_name) mod.display_name = version.name;
    return {};
}

// Finds the last version published up to the cutoff, or the newest of the list when none is that
// old. The result points into `versions`, so it is valid only while that vector lives unchanged,
// and it is null only for an empty list. Dates are compared as text, which gives the order in time
// as long as they share one format with fixed-width fields.
const integrations::modrinth::ModrinthVersion* newest_published_not_after(
    const std::vector<integrations::modrinth::ModrinthVersion>& versions, std::string_view cutoff) {
    const integrations::modrinth::ModrinthVersion* before = nullptr;
    const integrations::modrinth::ModrinthVersion* newest = nullptr;
    for (const auto& v : versions) {
        // Using >= lets the later element of the list win when two versions carry the same date;
        // the choice below breaks ties the same way.
        if (!newest || v.date_published >= newest->date_published) newest = &v;
        if (v.date_published <= cutoff && (!before || v.date_published >= before->date_published)) before = &v;
    }
    // For versions published on days 1, 4 and 9, a cutoff of day 6 gives day 4. A cutoff of day 0
    // has nothing before it and gives day 9, the newest.
    return before ? before : newest;
}

// Chooses in falling order of certainty: the pinned version, then a version sharing a game version
// with the parent and published near it, then a version near the parent's date whatever its game
// versions. The list is expected to be narrowed to the loader already, since loaders are not
// looked at here. Null is returned only for an empty list; otherwise the result points into
// `versions`.
const integrations::modrinth::ModrinthVersion* choose_modrinth_dependency_version(
    const std::vector<integrations::modrinth::ModrinthVersion>& versions, const std::optional<std::string>& pinned,
    const integrations::modrinth::ModrinthVersion& parent, const DependencyChoiceContext& c) {
    using V = integrations::modrinth::ModrinthVersion;
    // A pinned id is taken whatever its date and game versions are. A pin that is not in the list
    // does not end the search; it is logged and the rules below decide as if nothing had been
    // pinned.
    if (pinned) {
        for (const auto& v : versions)
            if (v.id == *pinned) return &v;
        LOG_WARN(kContentTarget,
                 "Requested dependency version '{}' not found or not compatible with profile's loader for project "
                 "'{}'. Trying to find best alternative.",
                 *pinned, c.project);
    }
    std::vector<std::string> targets = parent.game_versions;
    if (targets.empty()) {
        LOG_WARN(kContentTarget,
                 "Parent mod {} ({}) did not provide specific game versions in its fetched data (version_info) or list "
                 "was empty. Falling back to profile game version '{}' for dependency '{}' lookup.",
                 c.parent_name, c.parent_label, c.profile_game_version, c.project);
        targets.emplace_back(c.profile_game_version);
    }
    std::vector<const V*> candidates;
    // One shared game version is enough, and the texts must be equal: a parent for 1.20 and 1.20.1
    // accepts a dependency listing 1.20.1 and 1.21, but a dependency listing just 1.20.2 is not a
    // candidate.
    for (const auto& v : versions)
        if (std::any_of(v.game_versions.begin(), v.game_versions.end(), [&](const std::string& g) {
                return std::find(targets.begin(), targets.end(), g) != targets.end();
            }))
            candidates.push_back(&v);
    if (!candidates.empty()) {
        const V* before = nullptr;
        const V* oldest = nullptr;
        // Looks for the last candidate published no later than the parent, and keeps the oldest
        // candidate in case there is none. With the parent on day 6, candidates from days 2, 5 and
        // 8 give day 5.
        for (const V* v : candidates) {
            if (v->date_published <= parent.date_published && (!before || v->date_published >= before->date_published))
                before = v;
            if (!oldest || v->date_published < oldest->date_published) oldest = v;
        }
        // When nothing precedes the parent, every candidate is younger than it, so the oldest is
        // the one closest in time: for a parent on day 6 and candidates from days 8 and 11 this
        // gives day 8.
        return before ? before : oldest;
    }
    LOG_WARN(kContentTarget,
             "Could not find dependency version matching target game versions {} for project '{}'. Falling back to "
             "loader-compatible version near parent date '{}'.",
             utils::debug_form::of(targets), c.project, parent.date_published);
    // This last resort differs from the choice above when nothing is as old as the parent: it
    // gives the newest version of the list, not the one closest after the parent.
    return newest_published_not_after(versions, parent.date_published);
}

// Custom mod operations take the base name and deal with the ".disabled" form themselves.
// Accepting "a.jar.disabled" here would have them work with "a.jar.disabled.disabled", so such a
// name is refused with the operation's name in the log.
Result<void> check_custom_mod_name(std::string_view filename, std::string_view operation) {
    if (filename.ends_with(".disabled")) {
        LOG_WARN(kContentTarget, "{} called with filename ending in .disabled: '{}'. Please provide the base filename.",
                 operation, filename);
        return Err(AppError::other(fmt::format("Invalid filename provided to {}: {}", operation, filename)));
    }
    // The name is going to be joined to a folder, so it has to be one plain path component. Only
    // the verdict matters; the value the check gives back is dropped.
    TRY(utils::import_safety::safe_file_component(filename));
    return {};
}

// Shared by the paths that take a mod's file name and address from outside. The name is checked
// first, so a source that fails on both counts is reported for its name.
Result<void> check_mod_source(std::string_view file_name, std::string_view url) {
    TRY(utils::import_safety::safe_file_component(file_name));
    if (!utils::url_policy::is_secure_or_loopback_url(url))
        return Err(AppError::invalid_input(
            fmt::format("Refusing mod download address '{}': only https (or http to this machine) is accepted", url)));
    return {};
}

// Downloads one file into the folder belonging to its content type. It writes no mod entry, so a
// caller that wants the file in the profile's mod list has to add that itself. The `source`
// platform appears in the log lines alone and has no influence on where or how the file is
// fetched.
Result<void> add_content_to_profile(const ContentFileRequest& r, um::ModPlatform source) {
    const std::string_view source_word = um::platform_name(source);
    const std::string& label = r.content_name ? *r.content_name : r.file_name;
    const std::string_view kind = content_type_to_string(r.content_type);
    LOG_INFO(kContentTarget, "Adding {} content to profile {}: {} ({})", source_word, r.profile_id.to_string(), label,
             kind);
    // The name and, for code the game runs, the address are checked before anything is made
    // or asked for.
    const bool runs_code = r.content_type == ContentType::Mod || r.content_type == ContentType::TandelMod;
    if (runs_code) TRY(check_mod_source(r.file_name, r.download_url));
    else TRY(utils::import_safety::safe_file_component(r.file_name));

    const auto state = State::get();
    const auto profile = TRY(state->profile_manager->get_profile(r.profile_id));
    std::filesystem::path folder;
    // Packs go to the folders their own helpers name, which the listing also scans for those
    // types. A mod goes to "mods" below the instance folder, a curated mod straight into the
    // instance folder.
    switch (r.content_type) {
        case ContentType::ResourcePack: folder = TRY(resourcepack_utils::get_resourcepacks_dir(profile)); break;
        case ContentType::ShaderPack: folder = TRY(shaderpack_utils::get_shaderpacks_dir(profile)); break;
        case ContentType::DataPack: folder = TRY(datapack_utils::get_datapacks_dir(profile)); break;
        case ContentType::Mod:
            folder = TRY(ProfileManager::calculate_instance_path_for_profile(profile)) / "mods";
            break;
        case ContentType::TandelMod: folder = TRY(ProfileManager::calculate_instance_path_for_profile(profile)); break;
    }
    std::error_code ec;
    // An error from exists() reads as "not there" and leads to create_directories, which accepts a
    // folder that is already present and sets `ec` anew. So only a failure to make the folder is
    // reported, not one from the first question.
    if (!std::filesystem::exists(folder, ec)) {
        LOG_DEBUG(kContentTarget, "Creating directory: {}", base::debug_quoted(folder));
        std::filesystem::create_directories(folder, ec);
        if (ec) return Err(AppError::io(ec, folder.native()));
    }
    const std::filesystem::path target = folder / r.file_name;
    LOG_DEBUG(kContentTarget, "Target file path: {}", base::debug_quoted(target));
    LOG_INFO(kContentTarget, "Downloading content from {} to {}", r.download_url, base::debug_quoted(target));
    utils::download_utils::DownloadConfig config;
    // The hash is passed on as the request gave it, including when it is absent. The executable
    // mark follows the same test that chose the address check above, so the two stay in step when
    // a content type is added.
    config.expected_sha1 = r.file_hash_sha1;
    config.executable = runs_code;
    TRY(utils::download_utils::DownloadUtils::download_file(r.download_url, target, std::move(config)));
    LOG_INFO(kContentTarget, "Successfully added {} {} '{}' to profile {}", source_word, kind, label,
             r.profile_id.to_string());
    return {};
}

Result<void> add_modrinth_content_to_profile(const ContentFileRequest& request) {
    return add_content_to_profile(request, um::ModPlatform::Modrinth);
}

// Maps entry ids to positions for lookups by find_mod_for_version_switch. try_emplace keeps the
// first position of a repeated id, the same one the linear search there would find. The positions
// hold only as long as entries are not inserted, removed or reordered.
ModPositions mod_positions(const std::vector<state::profile_state::Mod>& mods) {
    ModPositions out;
    out.reserve(mods.size());
    for (std::size_t i = 0; i < mods.size(); ++i) out.try_emplace(mods[i].id, i);
    return out;
}

// Finds the entry an item of the listing stands for. `positions`, when given, must have been built
// from this same `mods`; it replaces the linear search and changes nothing about the result.
// Without an entry id the project id decides, Modrinth before CurseForge.
std::optional<std::size_t> find_mod_for_version_switch(const std::vector<state::profile_state::Mod>& mods,
                                                       const LocalContentItem& item, const ModPositions* positions) {
    // An id settles the question: if it is malformed or belongs to no entry the answer is none,
    // without falling back to the project. Otherwise a stale item could switch a different entry
    // of the same project.
    if (item.id) {
        // Only an id in the entries' own text form can match; parsed once, it is compared as a
        // value rather than by writing out every entry's id (a batch of switches made that
        // quadratic in allocations).
        const auto wanted = base::Uuid::parse(*item.id);
        // Parsing may accept spellings that to_string would not produce, such as other letter
        // case. Writing the parsed value out again and comparing keeps the lookup as strict as a
        // comparison of texts.
        if (!wanted || wanted->to_string() != *item.id) return std::nullopt;
        if (positions) {
            const auto at = positions->find(*wanted);
            return at != positions->end() ? std::optional(at->second) : std::nullopt;
        }
        for (std::size_t i = 0; i < mods.size(); ++i)
            if (mods[i].id == *wanted) return i;
        return std::nullopt;
    }
    if (item.modrinth_info) return state::profile_state::find_mod_by_project_id(mods, item.modrinth_info->project_id);
    if (item.curseforge_info)
        return state::profile_state::find_mod_by_project_id(mods, item.curseforge_info->project_id);
    return std::nullopt;
}

// Tells whether a folder holds something worth keeping. A missing folder and one that can't be
// opened as a directory both count as empty, so a true answer does not prove that the folder can
// be read. The look is one level deep: a subfolder that is itself empty still makes its parent
// count as not empty.
bool is_directory_effectively_empty(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    constexpr std::string_view kTarget = "utils::profile_utils";
    std::error_code ec;
    // status() follows links, so a dangling link reads as nothing there.
    if (!fs::exists(fs::status(path, ec))) {
        LOG_DEBUG(kTarget, "Directory doesn't exist, considering empty: {}", base::debug_quoted(path));
        return true;
    }
    fs::directory_iterator it(path, ec);
    if (ec) {
        LOG_DEBUG(kTarget, "Error reading directory {}: {}", base::debug_quoted(path), ec.message());
        return true;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = utils::utf8_lossy(it->path().filename().native());
        // Names starting with a dot and the "mods" folder don't count. A folder with ".cache" and
        // "mods" is effectively empty; adding "options.txt" makes it not empty, and the walk stops
        // there.
        if (name.starts_with('.') || name == "mods") {
            LOG_DEBUG(kTarget, "Ignoring hidden file or mods folder in directory check: {}",
                      base::debug_quoted(it->path()));
            continue;
        }
        LOG_DEBUG(kTarget, "Directory NOT empty - found non-hidden entry: {}", base::debug_quoted(it->path()));
        return false;
    }
    LOG_DEBUG(kTarget, "Directory is effectively empty (only hidden files or no files): {}", base::debug_quoted(path));
    return true;
}

// Copies between a profile's own folder and its group's folder. Nothing here removes the source,
// so after a success both hold the files. Progress is 0.1 while preparing and 0.2 once the files
// are counted; copy_dir_with_progress covers the rest up to 1.0.
Result<void> execute_group_migration(const MigrationInfo& info,
                                     const state::profile_state::Profile& profile, const state::EventState& events,
                                     utils::Semaphore& semaphore) {
    namespace fs = std::filesystem;
    using state::ProfileManager;
    constexpr std::string_view kTarget = "utils::profile_utils";
    LOG_INFO(kTarget, "Executing group migration: {}", utils::debug_form::of(info));
    // Answered before the paths are looked at, since a record that asks for no migration may well
    // carry none.
    if (info.direction == MigrationDirection::None) {
        LOG_INFO(kTarget, "No migration needed");
        return {};
    }
    if (!info.source_path) return Err(AppError::other("Missing source path"));
    if (!info.target_path) return Err(AppError::other("Missing target path"));

    // The record comes from the page: only the copy between this profile's own folder and its
    // group's folder, in the record's direction, is carried out.
    const fs::path own = TRY(ProfileManager::build_path_from_profile_path(profile.path));
    const fs::path group = TRY(ProfileManager::calculate_group_directory(profile));
    const bool to_group = info.direction == MigrationDirection::FromInstanceToGroup;
    // Both names refer to the two local paths above, and the direction swaps them. Any direction
    // other than instance to group is treated as group to instance, None having returned already.
    const fs::path& source = to_group ? own : group;
    const fs::path& target = to_group ? group : own;
    // The comparison is by text after normalising: "a/./b" equals "a/b", but links are not
    // resolved and a trailing slash makes a difference. A profile without a group is refused, and
    // so are equal folders, which would be copied onto themselves.
    if (!profile.group || fs::path(*info.source_path).lexically_normal() != source.lexically_normal() ||
        fs::path(*info.target_path).lexically_normal() != target.lexically_normal() || source == target)
        return Err(AppError::other(fmt::format("Migration paths {} -> {} are not the folders of profile '{}'",
                                               base::debug_quoted(*info.source_path),
                                               base::debug_quoted(*info.target_path), profile.name)));

    auto event = [&](std::string message, double progress) {
        return events.emit(state::EventPayload::about(state::EventType::CopyingInitialData, profile.id, std::move(message), progress));
    };
    // Events are sent through TRY, so a failed emit ends the migration at that point. Up to the
    // start of the copy this means that no file has been written.
    TRY(event("Preparing migration...", 0.1));
    // The count has to come before the copy, because it is the divisor of the progress fraction
    // and the second number in the "(copied/total)" text.
    const std::uint64_t total = TRY(utils::path_utils::count_files_recursively(source));
    TRY(event(fmt::format("Copying {} files...", total), 0.2));
    TRY(copy_dir_with_progress(source, target, semaphore, events, profile.id, total));
    TRY(event("Migration completed!", 1.0));
    LOG_INFO(kTarget, "Successfully migrated from {} to {}", base::debug_quoted(source), base::debug_quoted(target));
    return {};
}

// Builds the payload field by field so that an error text can travel with it. Each call gets a
// fresh event id, so events of one copy are tied together by the profile id in `target_id`, not by
// the event id.
Result<void> emit_copy_progress(const EventState& events, const base::Uuid& profile_id, std::string message,
                                double progress, std::optional<std::string> error) {
    EventPayload payload;
    payload.event_id = base::Uuid::new_v4();
    payload.event_type = EventType::CopyingInitialData;
    payload.target_id = profile_id;
    payload.message = std::move(message);
    payload.progress = progress;
    payload.error = std::move(error);
    return events.emit(std::move(payload));
}

// `total_files` affects the reported numbers only; the copy itself takes in whatever it finds
// below `source`. A count that is out of date therefore gives odd progress texts but leaves no
// file out.
Result<void> copy_dir_with_progress(const std::filesystem::path& source, const std::filesystem::path& target,
                                    utils::Semaphore& semaphore, const EventState& events,
                                    const base::Uuid& profile_id, std::uint64_t total_files) {
    return utils::path_utils::copy_dir_reporting(
        source, target, semaphore, [&](std::uint64_t copied, const std::filesystem::path& name) {
            // Copying takes up the range from 0.2 to 1.0: with 25 of 50 files done this gives 0.2
            // + 0.8 * 0.5 = 0.6. The cap holds the value at 1.0 if files were added after the
            // count, and an empty folder avoids the division by zero.
            const double progress = total_files == 0 ? 1.0
                                                     : std::min(1.0, 0.2 + 0.8 * (static_cast<double>(copied) /
                                                                                  static_cast<double>(total_files)));
            return emit_copy_progress(
                events, profile_id, fmt::format("({}/{}) {}", copied, total_files, utils::utf8_lossy(name.native())),
                progress);
        });
}

}  // namespace state::profile_utils

// ---- local content listing ----

namespace state::profile_utils {

namespace {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
namespace tp = integrations::tandel_packs;
namespace um = integrations::unified_mod;


// Counters of the running HashSpy, if any.
std::atomic<testing::HashSpy*> g_hash_spy{nullptr};

// Whether a name fits the content type; `is_dir` after following links.
bool name_fits(ContentType type, std::string_view name, bool is_dir) {
    // Endings are compared exactly, so "pack.ZIP" does not fit. Shader packs may also be unpacked
    // folders, and for them a folder of any name is accepted. Curated mods fit no file because
    // their items come from the pack definition, not from a folder.
    switch (type) {
        case ContentType::ResourcePack:
        case ContentType::DataPack:
            return !is_dir && (name.ends_with(".zip") || name.ends_with(".zip.disabled"));
        case ContentType::ShaderPack:
            return is_dir || name.ends_with(".zip") || name.ends_with(".zip.disabled");
        case ContentType::Mod:
            return !is_dir && (name.ends_with(".jar") || name.ends_with(".jar.disabled"));
        case ContentType::TandelMod:
            return false;
    }
    return false;
}

// Modification time in whole ms since the epoch; 0 for an earlier instant.
std::uint64_t mtime_ms_of(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    // Seconds and the nanosecond part are joined and cut to whole milliseconds: 12 s and
    // 345,678,901 ns give 12,345. Cached hashes are compared with this value, so changing the unit
    // or the rounding would make existing rows miss.
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

AppError errno_error(int err) { return AppError::io(std::error_code(err, std::generic_category())); }

// ---- gathering ----

Result<std::vector<fs::path>> scan_folders(const ps::Profile& profile, ContentType type) {
    // The order of the folders matters for mods: mod_list_item takes the first folder that holds
    // the file, and uses the first of the list when the file is nowhere. Curated mods have no
    // folder to scan.
    switch (type) {
        case ContentType::ResourcePack: return std::vector<fs::path>{TRY(resourcepack_utils::get_resourcepacks_dir(profile))};
        case ContentType::ShaderPack: return std::vector<fs::path>{TRY(shaderpack_utils::get_shaderpacks_dir(profile))};
        case ContentType::DataPack: return std::vector<fs::path>{TRY(datapack_utils::get_datapacks_dir(profile))};
        case ContentType::Mod: return ProfileManager::mod_scan_dirs(profile);
        case ContentType::TandelMod: return std::vector<fs::path>{};
    }
    return std::vector<fs::path>{};
}

// The file name a mod entry names as it stands, or none.
std::optional<std::string> named_file(const ps::Mod& mod) {
    // The override comes before the source, whatever kind the source is. Url sources may lack a
    // name, and the kinds not tested below have none to give; such entries drop out of the listing
    // unless an override names their file.
    if (mod.file_name_override) return *mod.file_name_override;
    const auto& v = mod.source.value;
    if (const auto* s = std::get_if<ps::ModSource::Local>(&v)) return s->file_name;
    if (const auto* s = std::get_if<ps::ModSource::Modrinth>(&v)) return s->file_name;
    if (const auto* s = std::get_if<ps::ModSource::CurseForge>(&v)) return s->file_name;
    if (const auto* s = std::get_if<ps::ModSource::Url>(&v)) {
        if (s->file_name) return *s->file_name;
        LOG_WARN(kContentTarget, "Mod {} could not determine a filename even after checks. Skipping.", mod.id.to_string());
        return std::nullopt;
    }
    LOG_WARN(kContentTarget, "Mod {} has no derivable filename. Skipping.", mod.id.to_string());
    return std::nullopt;
}

// The file name a mod entry names, or none after its warning. The name is joined to the
// profile's folders and hashed: a stored name that is not one plain component (a record
// from a pack or an older launcher) is left out rather than followed out of them.
std::optional<std::string> mod_entry_file_name(const ps::Mod& mod) {
    auto name = named_file(mod);
    if (!name) return std::nullopt;
    if (auto safe = utils::import_safety::safe_file_component(*name); !safe) {
        LOG_WARN(kContentTarget, "Mod {} names an unsafe file; skipping it in the listing: {}", mod.id.to_string(),
                 safe.error().message());
        return std::nullopt;
    }
    return name;
}

// An error, such as a folder that may not be searched, counts as not there. This lets the caller
// go on to the next place instead of failing the listing.
bool exists_following(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Builds the listing item for an entry of the mod list, whether or not its file is present. The
// path is chosen in three steps: an existing file in a scan folder, the mod cache path for the
// entry's key, and last a place where the file would be expected. That path matters later, since
// drop_duplicates recognises the same file found by the folder scan by it.
LocalContentItem mod_list_item(const ps::Mod& mod, std::string name, const std::vector<fs::path>& folders) {
    LocalContentItem item;
    const auto& v = mod.source.value;
    std::optional<fs::path> path;
    for (const auto& folder : folders)
        if (exists_following(folder / name)) {
            path = folder / name;
            break;
        }
    if (!path) {
        // A downloaded mod lies in the mod cache under its key (a Maven one has none).
        if (auto key = ps::get_profile_mod_cache_key(mod.source)) {
            if (auto cached = utils::mod_cache::cache_path(*key)) path = *cached;
        }
        if (!path) {
            // Nothing was found, so the path is a guess and need not exist. Local and embedded
            // entries are placed in the first scan folder, the others in the mod cache: a Local
            // "a.jar" without a cache path becomes the first folder plus "a.jar".
            const bool from_platform = !std::holds_alternative<ps::ModSource::Local>(v) &&
                                       !std::holds_alternative<ps::ModSource::Embedded>(v);
            if (from_platform || folders.empty()) path = utils::mod_cache::cache_dir() / name;
            else path = folders.front() / name;
        }
    }
    item.path_str = utils::path_text(*path);
    item.filename = utils::utf8_lossy(name);
    item.is_disabled = !mod.enabled;
    item.content_type = ContentType::Mod;
    if (const auto* s = std::get_if<ps::ModSource::Modrinth>(&v)) {
        // The hash recorded with the entry is taken over as it is. hash_items skips mods that have
        // one, so their files are not read.
        item.sha1_hash = s->file_hash_sha1;
        // The entry's own record gives this much without a request, with ids standing in for a
        // missing name or version number. Icon and title can be filled in later by
        // attach_project_details.
        item.modrinth_info = GenericModrinthInfo{s->project_id, s->version_id, mod.display_name.value_or(s->project_id),
                                                 mod.version.value_or(s->version_id), std::nullopt, std::nullopt};
        item.platform = um::ModPlatform::Modrinth;
    } else if (const auto* s = std::get_if<ps::ModSource::CurseForge>(&v)) {
        item.sha1_hash = s->file_hash_sha1;
        item.curseforge_info = GenericCurseForgeInfo{s->project_id, s->file_id, mod.display_name.value_or(s->project_id),
                                                     mod.version.value_or(s->file_id), std::nullopt, std::nullopt,
                                                     s->file_fingerprint};
        item.platform = um::ModPlatform::CurseForge;
    }
    item.fallback_version = mod.version;
    // The entry id sets these items apart from files found by the scan, which get none.
    // find_mod_for_version_switch uses it to find the exact entry again.
    item.id = mod.id.to_string();
    item.associated_loader = mod.associated_loader;
    item.modpack_origin = mod.modpack_origin;
    item.updates_enabled = mod.updates_enabled;
    return item;
}

// Lists the mods the pack defines for this game version and loader, whether they have been
// downloaded or not. A profile without a pack adds nothing, and a definition that can't be
// resolved is logged and adds nothing, so the listing itself still succeeds.
void add_curated_items(const State& state, const ps::Profile& profile, std::vector<LocalContentItem>& items) {
    const auto pack_id = profile.effective_tandel_pack_id();
    if (!pack_id) return;
    auto definition = state.tandel_pack_manager->get_config().get_resolved_pack_definition(*pack_id);
    if (!definition) {
        LOG_WARN(kContentTarget, "Failed to get Tandel pack definition: {}", definition.error().message());
        return;
    }
    const std::string loader(ps::as_str(profile.loader));
    for (const auto& mod : definition->mods) {
        const auto* target = mod.target_for(profile.game_version, loader);
        if (!target) continue;
        LocalContentItem item;
        item.filename = mod.id;
        item.content_type = ContentType::TandelMod;
        // The switched-off set is keyed by pack, mod, game version and loader together. A mod
        // switched off for one game version is therefore listed as enabled after the profile moves
        // to another, unless it is switched off for that one too.
        ps::TandelModIdentifier identifier{*pack_id, mod.id, profile.game_version, profile.loader};
        item.is_disabled = profile.disabled_tandel_mods_detailed.contains(identifier);
        item.tandel_info = std::move(identifier);
        if (const auto* m = std::get_if<tp::TandelModSourceDefinition::Modrinth>(&mod.source.kind))
            item.modrinth_info = GenericModrinthInfo{m->project_id, target->identifier,
                                                     mod.display_name.value_or(mod.id), "", std::nullopt, std::nullopt};
        else if (std::holds_alternative<tp::TandelModSourceDefinition::Maven>(mod.source.kind)) item.source_type = "maven";
        else item.source_type = "url";
        // Without a cache path the item is still listed, with its path left unset. drop_duplicates
        // passes over such items, so several of them don't swallow each other.
        if (auto path = tp::get_tandel_mod_cache_path(mod, profile.game_version, loader)) {
            item.path_str = utils::path_text(*path);
        } else {
            LOG_WARN(kContentTarget, "Could not get cache path for Tandel mod {}: {}", mod.id, path.error().message());
        }
        item.fallback_version = target->identifier;
        items.push_back(std::move(item));
    }
}

// The file items of one folder, with their modification times. Only an error reading the
// open folder fails. The folder is read through one descriptor: each entry is stat'ed relative
// to it (links followed) and named by its text alone, the folder's part written once.
Result<void> scan_folder(const fs::path& folder, ContentType type, const fs::path& mods_dir,
                         std::vector<LocalContentItem>& items, std::unordered_map<std::string, std::uint64_t>& mtimes) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        LOG_DEBUG(kContentTarget, "Content directory {} does not exist. Skipping.", utils::path_text(folder));
        return {};
    }
    DIR* dir = nullptr;
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        dir = ::fdopendir(fd);
        if (!dir) {
            // close() may change errno, and the warning below reads it to say why the folder could
            // not be opened. The descriptor has to be closed by hand here because fdopendir takes
            // it over only when it succeeds.
            const int err = errno;
            ::close(fd);
            errno = err;
        }
    }
    if (!dir) {
        LOG_WARN(kContentTarget, "Failed to read directory {}: {}. Skipping.", utils::path_text(folder),
                 errno_error(errno).message());
        return {};
    }
    // Closes the stream on every way out, including the early return on a read error. closedir
    // also closes the descriptor beneath it, so `fd` must not be closed separately.
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};
    // An entry's path is the folder's joined to its name by one separator, as `folder / name`
    // joins them; the folder's text ends in that separator, so it is made valid UTF-8 once.
    std::string prefix = folder.native();
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    const std::string prefix_text = utils::utf8_lossy(prefix);

    // Entries are gathered first and turned into items in a second loop, so the room they need is
    // known before the items are built. A failed stat is kept as its errno, which lets that loop
    // name the reason.
    struct Accepted {
        std::string name;  // as listed
        bool is_dir;
        struct stat st;
        int stat_errno;  // 0 when `st` was read
    };
    std::vector<Accepted> accepted;
    for (;;) {
        // readdir returns null both at the end of the folder and on an error, and errno alone
        // tells them apart. It must be cleared before each call, or a value left by an earlier
        // failed stat would look like a read error.
        errno = 0;
        const dirent* listed = ::readdir(dir);
        if (!listed) {
            if (errno != 0) return Err(errno_error(errno));
            break;
        }
        const std::string_view name = listed->d_name;
        if (name == "." || name == "..") continue;
        Accepted entry{std::string(name), false, {}, 0};
        if (::fstatat(::dirfd(dir), listed->d_name, &entry.st, 0) != 0) entry.stat_errno = errno;
        // A link whose target is gone counts as a file here; its metadata read skips it below.
        const bool readable = entry.stat_errno == 0;
        entry.is_dir = readable && S_ISDIR(entry.st.st_mode);
        // FIFOs, sockets and devices are left out even when their name fits, such as a FIFO called
        // "a.jar". An entry whose stat failed can't be judged this way; it is let through here and
        // dropped with a warning in the loop below.
        const bool special = readable && !entry.is_dir && !S_ISREG(entry.st.st_mode);
        if (special || !name_fits(type, name, entry.is_dir)) {
            LOG_DEBUG(kContentTarget, "Skipping invalid item for {}: {}", content_type_debug_name(type),
                      prefix_text + utils::utf8_lossy(name));
            continue;
        }
        accepted.push_back(std::move(entry));
    }

    // Whether the folder's mods count as the user's own; every entry of one folder answers alike.
    std::optional<bool> custom;
    items.reserve(items.size() + accepted.size());
    for (const auto& entry : accepted) {
        std::string name = utils::utf8_lossy(entry.name);
        std::string path_str = prefix_text + name;
        if (entry.stat_errno != 0) {
            LOG_WARN(kContentTarget, "Could not read metadata of {}: {}. Skipping.", path_str,
                     errno_error(entry.stat_errno).message());
            continue;
        }
        const struct stat& st = entry.st;
        // Recorded under the path as found on disk, which is also what the item's `path_str`
        // holds. hash_items looks the time up by that text, so the two must be built alike.
        mtimes.insert_or_assign(path_str, mtime_ms_of(st));
        LocalContentItem item;
        // The suffix is taken off the shown name but not off the path: "a.jar.disabled" becomes
        // the file name "a.jar" marked disabled, while the path still ends in "a.jar.disabled" and
        // can be opened.
        if (name.ends_with(".disabled")) {
            name.resize(name.size() - std::string_view(".disabled").size());
            item.is_disabled = true;
        }
        item.filename = std::move(name);
        item.path_str = std::move(path_str);
        item.file_size = static_cast<std::uint64_t>(st.st_size);
        item.is_directory = entry.is_dir;
        item.content_type = type;
        if (type == ContentType::Mod) {
            // Worked out for the first entry that gets this far and reused for the rest of the
            // folder, which saves a path comparison per file. A folder counts as the user's own
            // when it lies below the profile's mods path or is named "custom_mods".
            if (!custom) {
                const fs::path path = folder / entry.name;
                custom = utils::path_utils::lies_below(path, mods_dir) || path.parent_path().filename() == "custom_mods";
            }
            if (*custom) item.source_type = "custom";
        }
        items.push_back(std::move(item));
    }
    return {};
}

// Keeps the first item of each named path; items without a path are all kept.
void drop_duplicates(std::vector<LocalContentItem>& items, ContentType type, const base::Uuid& profile_id) {
    // The paths are looked at in place; the items move only when one is dropped.
    std::vector<bool> duplicate(items.size(), false);
    // The first item wins, and load_items puts the mod list's entries ahead of scanned files. So
    // when a jar is known both ways, the item with the entry id and the platform data stays and
    // the bare file goes.
    bool any = false;
    {
        // The set holds views into the items' own path texts, so no item may be moved or changed
        // while it lives. That is why this pass only marks the repeats and the moving is done
        // after the block.
        std::unordered_set<std::string_view> seen;
        seen.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!items[i].path_str.empty() && !seen.insert(items[i].path_str).second) any = duplicate[i] = true;
    }
    if (!any) return;
    std::vector<std::string> dropped;
    std::size_t kept = 0;
    // Closes the gaps in place and keeps the order. For A, B, a repeat of A, and C, the first two
    // stay, the repeat gives its name to the log list, C moves from position 3 to 2, and the erase
    // cuts the list to three.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (duplicate[i]) dropped.push_back(std::move(items[i].filename));
        else if (kept++ != i) items[kept - 1] = std::move(items[i]);
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
    std::string names = "[";
    // At most ten names are written out, to keep the log line short; the count in the message
    // covers the whole number dropped.
    for (std::size_t i = 0; i < dropped.size() && i < 10; ++i) {
        if (i) names += ", ";
        names += "\"" + dropped[i] + "\"";
    }
    names += "]";
    LOG_WARN(kContentTarget, "[{}] Dropped {} duplicate entries (same path) for profile {}. First offenders: {}",
             content_type_debug_name(type), dropped.size(), profile_id.to_string(), names);
}

// ---- hashing ----

// The SHA-1 of a regular file, opened without blocking so that a FIFO or device under a
// content name cannot stall the job.
Result<std::string> hash_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Err(errno_error(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // The kind is checked on the open descriptor, not on the path, so the file that was checked is
    // the very file that is read, even if the name is pointed elsewhere in between.
    if (::fstat(fd, &st) != 0) return Err(errno_error(errno));
    if (!S_ISREG(st.st_mode)) return Err(AppError::io_message(fmt::format("{} is not a regular file", path)));
    utils::hash_utils::StreamingDigest digest(utils::hash_utils::Algorithm::Sha1);
    // One buffer of 256 KiB is reused for the whole file, so the memory needed per job does not
    // grow with the size of a jar.
    std::string buffer(256 * 1024, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            // A signal can interrupt a read before it has delivered data. The read is then
            // repeated; treating it as an error would leave the item without its hash for no
            // lasting reason.
            if (errno == EINTR) continue;
            return Err(errno_error(errno));
        }
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return digest.finish();
}

// What a hashing task needs, held by value, because the task runs on another thread and must not
// look into the list of items.
struct HashJob {
    std::string path_str;
    std::string filename;
    // Index into the list of items, used to bring the result back to its item. The list must not
    // be reordered or shortened between making the jobs and joining them.
    std::size_t position = 0;
    std::uint64_t file_size = 0;
    // None when the folder scan did not meet this path, as for a mod lying in the mod cache.
    // Without a time a cached hash could not be checked later, so the result is then not stored.
    std::optional<std::uint64_t> mtime_ms;
};

// One job's work, under its permit: "0" for a path that is gone.
Result<std::string> run_hash_job(const HashJob& job) {
    std::error_code ec;
    if (!fs::exists(fs::path(job.path_str), ec)) {
        LOG_WARN(kContentTarget, "Path doesn't exist for {}: {}", job.filename, job.path_str);
        return std::string("0");
    }
    // The pointer is read once so that enter and leave reach the same spy even if another is
    // registered meanwhile. The spy has to outlive the jobs that picked it up.
    auto* spy = g_hash_spy.load();
    if (spy) spy->enter();
    auto hash = hash_regular_file(job.path_str);
    if (spy) spy->leave();
    return hash;
}

// Gives the items their SHA-1 in four steps: pick the candidates, take what the cache can answer,
// hash the rest in tasks, and store the new hashes in one go. A file that can't be hashed is
// logged and left without a hash; the listing does not fail because of it.
void hash_items(const State& state, std::vector<LocalContentItem>& items, ContentType type, CacheBehaviour behaviour,
                const std::unordered_map<std::string, std::uint64_t>& mtimes) {
    // Folders have no hash, and a mod whose entry records a SHA-1 keeps that one. The positions
    // are stored instead of copies, so the steps below write straight into `items`.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!items[i].is_directory && !(type == ContentType::Mod && items[i].sha1_hash)) candidates.push_back(i);

    std::unordered_map<std::string, CacheEntry<FileHashEntry>> rows;
    // Bypass skips reading the cache, so each candidate is hashed anew. The results are still
    // written at the end, which refreshes the stored rows.
    if (behaviour != CacheBehaviour::Bypass) {
        std::vector<std::string> keys;
        for (auto i : candidates)
            if (mtimes.contains(items[i].path_str)) keys.push_back(items[i].path_str);
        if (!keys.empty()) rows = state.content_cache_manager->get_file_hashes(keys);
    }

    std::vector<HashJob> jobs;
    for (auto i : candidates) {
        auto& item = items[i];
        const auto mtime = mtimes.find(item.path_str);
        if (mtime != mtimes.end()) {
            // A row serves the file only while its size and modification time are unchanged.
            const auto row = rows.find(item.path_str);
            // Both values must agree. A row saying 100 bytes and time 5000 serves a file of 100
            // bytes with time 5000; if the file is written again at 5001 it gets hashed, even
            // though its size is the same.
            if (row != rows.end() && row->second.value && row->second.value->size == item.file_size &&
                row->second.value->mtime_ms == mtime->second) {
                item.sha1_hash = row->second.value->sha1;
                continue;
            }
        }
        HashJob job{item.path_str, item.filename, i, item.file_size, std::nullopt};
        if (mtime != mtimes.end()) job.mtime_ms = mtime->second;
        jobs.push_back(std::move(job));
    }
    LOG_DEBUG(kContentTarget, "Hashing {} of {} items ({} served from cache)", jobs.size(), candidates.size(),
              candidates.size() - jobs.size());

    // Each job starts only once it holds its permit, so a large folder never parks a thread
    // per file on the semaphore.
    std::vector<utils::Task<std::string>> tasks;
    // Runs parallel to `jobs` and `tasks`: index j means the same file in the three lists.
    std::vector<std::optional<AppError>> refused(jobs.size());
    tasks.reserve(jobs.size());
    auto& semaphore = *state.io_semaphore;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        auto permit = semaphore.acquire();
        if (!permit) {
            LOG_ERROR(kContentTarget, "Failed to acquire semaphore permit for hashing.");
            refused[j] = AppError::other("Semaphore acquisition failed");
            // An empty task stands in for the job that got no permit, so later tasks keep the
            // index of their job. The loop below tests `refused` first and does not join this one.
            tasks.emplace_back();
            continue;
        }
        // The job is copied into the task, so the task owns the texts it works with. The acquire
        // above waits on the calling thread, which holds back the starting of tasks until an
        // earlier one has given its permit back.
        tasks.push_back(utils::Runtime::global().spawn_blocking(
            [job = jobs[j], permit = std::make_shared<utils::SemaphorePermit>(std::move(*permit))]() mutable {
                auto hash = run_hash_job(job);
                permit.reset();  // the permit goes back as soon as the file is read
                return hash;
            }));
    }

    std::vector<std::pair<std::string, FileHashEntry>> to_write;
    // Joined in job order on the calling thread. The tasks just return a text and don't touch the
    // items, so the writes below need no lock.
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const auto& job = jobs[j];
        auto& item = items[job.position];
        if (refused[j]) {
            LOG_WARN(kContentTarget, "Failed to calculate SHA1 for {}: {}", item.filename, refused[j]->message());
            continue;
        }
        auto result = tasks[j].join();
        if (!result) {
            // Tells a task that broke down from one that ran and could not read its file; the
            // first is logged as an error, the second as a warning. In both cases the item stays
            // without a hash.
            if (result.error().kind() == ErrorKind::Task) {
                LOG_ERROR(kContentTarget, "Hash calculation task panicked: {}", utils::join_failure_text(result.error()));
            } else {
                LOG_WARN(kContentTarget, "Failed to calculate SHA1 for {}: {}", item.filename, result.error().message());
            }
            continue;
        }
        // "0" stands for a file that vanished after the scan. It is kept out of the cache but is
        // set on the item, where attach_versions_by_hash recognises it and asks nothing for it.
        // The pair for the cache must be copied here, before the text is moved into the item
        // below.
        if (*result != "0" && job.mtime_ms)
            to_write.emplace_back(job.path_str, FileHashEntry{job.file_size, *job.mtime_ms, *result});
        item.sha1_hash = std::move(*result);
    }
    if (!to_write.empty()) state.content_cache_manager->put_file_hashes(to_write);
}

// ---- platform data ----

void attach_versions_by_hash(const ContentCacheManager& cache, std::vector<LocalContentItem>& items,
                             CacheBehaviour behaviour) {
    // Groups the items by hash so that equal files are asked about once and share the answer:
    // three items with two different hashes make a request for two.
    std::map<std::string, std::vector<std::size_t>> by_hash;
    std::size_t positions = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (!item.sha1_hash || item.is_directory || *item.sha1_hash == "0") continue;
        // The cache answers under lower-case hashes, whatever case an entry recorded.
        std::string hash = *item.sha1_hash;
        // The lowering is done on a copy, so the item keeps its hash as recorded. The character
        // goes through unsigned char because tolower is undefined for negative values other than
        // EOF.
        std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return std::tolower(c); });
        by_hash[hash].push_back(i);
        ++positions;
    }
    if (by_hash.empty()) return;
    LOG_DEBUG(kContentTarget, "Fetching Modrinth info for {} unique hashes (affecting {} items)", by_hash.size(), positions);
    std::vector<std::string> hashes;
    hashes.reserve(by_hash.size());
    for (const auto& [hash, _] : by_hash) hashes.push_back(hash);
    // One question for the whole listing. If it fails, the items keep the platform data they
    // already had, such as what the mod list recorded.
    auto versions = cache.get_modrinth_versions_by_hashes(hashes, behaviour);
    if (!versions) {
        LOG_WARN(kContentTarget, "Failed to fetch Modrinth versions by hashes: {}", versions.error().message());
        return;
    }
    for (const auto& [hash, version] : *versions) {
        const auto positions_of = by_hash.find(hash);
        if (positions_of == by_hash.end()) continue;
        const integrations::modrinth::ModrinthFile* file = nullptr;
        for (const auto& f : version.files)
            if (f.primary) {
                file = &f;
                break;
            }
        if (!file && !version.files.empty()) {
            LOG_WARN(kContentTarget, "No primary file for Modrinth version {} (project {}). Using first available file for Modrinth info.",
                     version.id, version.project_id);
            file = &version.files.front();
        }
        // A version without files gives no address to record, so its items are left as they were
        // instead of getting half-filled data.
        if (!file) {
            LOG_DEBUG(kContentTarget, "No files found for Modrinth version {} (project {}) to determine download URL.", version.id,
                      version.project_id);
            continue;
        }
        // Replaces platform data that came from the mod list, since the hash says what the file
        // really is. The name is the version's title for now; attach_project_details, which runs
        // next, puts the project's title in its place when it can.
        for (auto i : positions_of->second)
            items[i].modrinth_info = GenericModrinthInfo{version.project_id, version.id, version.name, version.version_number,
                                                         file->url, std::nullopt};
    }
}

}  // namespace

namespace testing {

// Registers itself in one global slot, so one spy counts at a time: a second would take the place
// of the first, and the end of either clears the slot.
HashSpy::HashSpy() { g_hash_spy.store(this); }
HashSpy::~HashSpy() { g_hash_spy.store(nullptr); }

void HashSpy::enter() {
    hashed_.fetch_add(1);
    // fetch_add returns the value before the addition, so one is added to count this job as well.
    const auto now = running_.fetch_add(1) + 1;
    auto peak = peak_.load();
    // Raises the peak without a lock. A failed exchange reloads `peak`, and the loop ends once the
    // stored peak is at least `now`: with 3 running and a peak of 1, another thread storing 4 in
    // between ends it without a write.
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
    // Called on the hashing thread after the counters are raised, so a callback that waits keeps
    // this job counted as running.
    if (on_enter) on_enter();
}

void HashSpy::leave() { running_.fetch_sub(1); }

}  // namespace testing

std::string_view content_type_debug_name(ContentType type) {
    // The enumerator's value serves as the index, so the name table must list the names in the
    // order of the enumerators, counted from zero without gaps.
    return jr::EnumNames<ContentType>::values[static_cast<std::size_t>(type)].second;
}

// Fills in titles and icons from the projects, for Modrinth first and CurseForge second. It relies
// on project ids being there already, from the mod list or from the lookup by hash. A failed
// lookup is only logged, and the items then keep the names they had.
void LocalContentLoader::attach_project_details(const ContentCacheManager& cache, std::vector<LocalContentItem>& items) {
    std::vector<std::string> project_ids;
    // Several items can belong to one project; the set keeps each id from being asked about twice,
    // while the vector keeps the order in which they were met.
    std::unordered_set<std::string> seen;
    for (const auto& item : items)
        if (item.modrinth_info && seen.insert(item.modrinth_info->project_id).second)
            project_ids.push_back(item.modrinth_info->project_id);
    if (!project_ids.empty()) {
        std::unordered_map<std::string, integrations::modrinth::ModrinthProject> projects;
        // The cache behaviour is fixed here and does not follow the one the listing was asked for,
        // unlike the lookup by hash.
        if (auto found = cache.get_modrinth_projects(project_ids, CacheBehaviour::StaleWhileRevalidate)) {
            for (auto& p : *found) projects.insert_or_assign(p.id, std::move(p));
        } else {
            LOG_DEBUG(kContentTarget, "Could not load Modrinth project details: {}", found.error().message());
        }
        for (auto& item : items) {
            if (!item.modrinth_info) continue;
            const auto p = projects.find(item.modrinth_info->project_id);
            if (p == projects.end()) continue;
            item.modrinth_info->icon_url = p->second.icon_url;
            item.modrinth_info->name = p->second.title;
        }
    }

    std::vector<std::uint32_t> mod_ids;
    std::unordered_set<std::uint32_t> seen_ids;
    // CurseForge ids are numbers but are stored as text. One that does not parse as a 32-bit
    // number is passed over here and again below, so that item keeps its recorded name.
    for (const auto& item : items)
        if (item.curseforge_info)
            if (auto id = utils::parse_u32(item.curseforge_info->project_id); id && seen_ids.insert(*id).second)
                mod_ids.push_back(*id);
    // Leaves the whole function, which is fine while the CurseForge part comes last. A step added
    // after it would not run for listings without CurseForge items.
    if (mod_ids.empty()) return;
    std::unordered_map<std::uint32_t, integrations::curseforge::CurseForgeMod> mods;
    if (auto found = cache.get_curseforge_mods(mod_ids, std::nullopt, CacheBehaviour::StaleWhileRevalidate)) {
        for (auto& m : *found) mods.insert_or_assign(m.id, std::move(m));
    } else {
        LOG_DEBUG(kContentTarget, "Could not load CurseForge project details: {}", found.error().message());
    }
    for (auto& item : items) {
        if (!item.curseforge_info) continue;
        const auto id = utils::parse_u32(item.curseforge_info->project_id);
        if (!id) continue;
        const auto m = mods.find(*id);
        if (m == mods.end()) continue;
        // The icon is set even when the project has no logo, which clears an icon the item had
        // before.
        item.curseforge_info->icon_url =
            m->second.logo ? std::optional<std::string>(m->second.logo->url) : std::nullopt;
        item.curseforge_info->name = m->second.name;
    }
}

// Runs the steps of a listing in the order they depend on. Only reading the profile, finding its
// folders and reading an opened folder can fail the call; trouble with hashes or platform data
// leaves gaps in the items instead.
Result<std::vector<LocalContentItem>> LocalContentLoader::load_items(const LoadItemsParams& params) {
    const auto state = State::get();
    const auto profile = TRY(state->profile_manager->get_profile(params.profile_id));
    const auto mods_dir = TRY(ProfileManager::get_profile_mods_path(profile));
    LOG_DEBUG(kContentTarget,
              "Loading items for profile: {} ({}), content_type: {}, calculate_hashes: {}, fetch_modrinth_data: {}",
              profile.name, profile.id.to_string(), content_type_debug_name(params.content_type), params.calculate_hashes,
              params.fetch_modrinth_data);
    const auto folders = TRY(scan_folders(profile, params.content_type));
    std::vector<LocalContentItem> items;
    std::unordered_map<std::string, std::uint64_t> mtimes;

    // These entries have to come before the scanned files, because drop_duplicates keeps the first
    // item of a path. With the order reversed, the items would lose their entry ids.
    if (params.content_type == ContentType::Mod)
        for (const auto& mod : profile.mods)
            if (auto name = mod_entry_file_name(mod)) items.push_back(mod_list_item(mod, std::move(*name), folders));
    if (params.content_type == ContentType::TandelMod) add_curated_items(*state, profile, items);
    for (const auto& folder : folders) TRY(scan_folder(folder, params.content_type, mods_dir, items, mtimes));

    // Done before hashing, so that a file known both from the mod list and from the scan is not
    // read twice.
    drop_duplicates(items, params.content_type, profile.id);
    // Curated items are ordered by their file name, which holds the mod's id. The other types keep
    // the order of the mod list and the folder scan.
    if (params.content_type == ContentType::TandelMod)
        std::stable_sort(items.begin(), items.end(),
                         [](const LocalContentItem& a, const LocalContentItem& b) { return a.filename < b.filename; });
    if (params.calculate_hashes) hash_items(*state, items, params.content_type, params.cache_behaviour, mtimes);
    // Comes after hashing because versions are found by SHA-1. If hashes were not asked for, this
    // reaches just the items that brought a hash from the mod list, and scanned files get no
    // platform data.
    if (params.fetch_modrinth_data) {
        attach_versions_by_hash(*state->content_cache_manager, items, params.cache_behaviour);
        attach_project_details(*state->content_cache_manager, items);
    }
    LOG_INFO(kContentTarget, "Successfully loaded {} items of type {} for profile {}", items.size(),
             content_type_debug_name(params.content_type), profile.id.to_string());
    return items;
}

}  // namespace state::profile_utils

// ---- installed checks ----

namespace state::profile_utils {

namespace {

namespace ps = state::profile_state;
namespace tp = integrations::tandel_packs;
namespace cp = state::content_packs;

constexpr std::string_view kNoIdentifier =
    "At least one identifier (project_id, version_id, file_hash_sha1, file_name) must be provided to check "
    "installation status.";

// The identifiers a request names.
struct Identifiers {
    // These refer to the request's own fields and copy nothing, so the request or parameter record
    // must outlive this value.
    const std::optional<std::string>& project_id;
    const std::optional<std::string>& version_id;
    const std::optional<std::string>& sha1;
    const std::optional<std::string>& file_name;

    bool any() const { return project_id || version_id || sha1 || file_name; }
};

// What a candidate offers; none for what it lacks.
struct Offered {
    // The pointers lead into the candidate being compared and hold as long as it does. Null means
    // that the candidate lacks the value, which is different from having another one.
    const std::string* project_id = nullptr;
    const std::string* version_id = nullptr;
    const std::string* sha1 = nullptr;
    const std::string* file_name = nullptr;
};

// Something not asked for passes by itself; something asked for must be there and equal. Asking
// for nothing accepts a candidate that offers nothing, while asking for "abc" refuses it.
bool offers(const std::optional<std::string>& asked, const std::string* offered) {
    return !asked || (offered && *offered == *asked);
}

// Every identifier the request gives is offered, byte for byte.
bool passes(const Identifiers& ids, const Offered& c) {
    // The tests are joined by "and": a request for project A with version 2 does not match a
    // candidate offering project A with version 1. A request naming nothing would pass everywhere,
    // so callers test any() beforehand.
    return offers(ids.project_id, c.project_id) && offers(ids.version_id, c.version_id) && offers(ids.sha1, c.sha1) &&
           offers(ids.file_name, c.file_name);
}

const std::string* opt_ptr(const std::optional<std::string>& v) { return v ? &*v : nullptr; }

// A Modrinth source offers all four identifiers; a CurseForge one its file name and SHA-1
// (its ids are not Modrinth's); other sources offer none.
Offered mod_offers(const ps::Mod& mod) {
    if (const auto* s = std::get_if<ps::ModSource::Modrinth>(&mod.source.value))
        return {&s->project_id, &s->version_id, opt_ptr(s->file_hash_sha1), &s->file_name};
    if (const auto* s = std::get_if<ps::ModSource::CurseForge>(&mod.source.value))
        return {nullptr, nullptr, opt_ptr(s->file_hash_sha1), &s->file_name};
    return {};
}

struct Context {
    std::string game_version;
    std::string loader;
};

Context context_of(const ps::Profile& profile, const std::optional<std::string>& game_version,
                   const std::optional<std::string>& loader) {
    // The request's game version and loader come first and the profile's fill the gaps, each on
    // its own: a request naming only a game version is checked with the profile's loader.
    return {game_version.value_or(profile.game_version), loader.value_or(std::string(ps::as_str(profile.loader)))};
}

// The curated pack part: whether the pack lists the project for the context.
void check_pack(const State& state, const ps::Profile& profile, const Identifiers& ids, const Context& ctx,
                const std::optional<std::string>& pack_version_number, bool log, ContentInstallStatus& status) {
    // This answers for the pack alone and leaves is_installed untouched; the local checks decide
    // that one. A pack that can't be resolved leaves the status as it was.
    const auto pack_id = profile.effective_tandel_pack_id();
    if (!pack_id) return;
    if (log)
        LOG_DEBUG(kContentTarget, "Profile {} has selected Tandel Pack: {}. Checking pack definition...", profile.id.to_string(),
                  *pack_id);
    auto definition = state.tandel_pack_manager->get_config().get_resolved_pack_definition(*pack_id);
    if (!definition) {
        if (log)
            LOG_WARN(kContentTarget, "Could not resolve Tandel Pack definition for pack ID '{}': {}. Skipping pack check.", *pack_id,
                     definition.error().message());
        return;
    }
    for (const auto& mod : definition->mods) {
        // The pack is compared by project id alone, so a request with just a hash or a file name
        // does not find its content here. Testing inside the loop lets the closing log line still
        // be written.
        if (!ids.project_id) break;
        const auto* source = std::get_if<tp::TandelModSourceDefinition::Modrinth>(&mod.source.kind);
        if (!source || source->project_id != *ids.project_id) continue;
        const auto* target = mod.target_for(ctx.game_version, ctx.loader);
        if (!target) continue;
        status.is_included_in_tandel_pack = true;
        // The version number counts as specific when it equals the identifier the pack gives for
        // this game version and loader.
        const bool specific = pack_version_number && *pack_version_number == target->identifier;
        if (specific) {
            if (log)
                LOG_DEBUG(kContentTarget, "Specific version number {} IS the one defined in the pack (identifier: {}).",
                          *pack_version_number, target->identifier);
            status.is_specific_version_in_pack = true;
        }
        // An unknown loader word can't be turned into an identifier, so the profile's own loader
        // is used for the switched-off lookup. The target above was looked up with the word as
        // given.
        const auto loader = ps::mod_loader_from_str(ctx.loader);
        ps::TandelModIdentifier identifier{*pack_id, mod.id, ctx.game_version, loader ? *loader : profile.loader};
        const bool enabled = !profile.disabled_tandel_mods_detailed.contains(identifier);
        status.tandel_pack_item_details = TandelPackItemDetails{enabled, std::move(identifier)};
        // The exact version ends the search. After a match on the project alone the loop goes on,
        // and a later match overwrites the details, so these describe the exact version or else
        // the last mod that matched.
        if (specific) break;
    }
    if (!log) return;
    if (status.is_included_in_tandel_pack)
        LOG_DEBUG(kContentTarget, "Found content (some version) in Tandel Pack definition.");
    else
        LOG_DEBUG(kContentTarget, "Content not found in the definition of Tandel Pack '{}' for MC {} / {}", *pack_id,
                  ctx.game_version, ctx.loader);
}

// The first mod entry that offers the identifiers and fits the game version and loader.
const ps::Mod* match_mod_list(const ps::Profile& profile, const Identifiers& ids, const Context& ctx) {
    // An entry without a loader fits whatever loader is asked for. Switched-off entries match too,
    // since the state is reported separately by record_mod_match. The result points into the
    // profile's list and must not outlive the profile.
    for (const auto& mod : profile.mods) {
        if (!passes(ids, mod_offers(mod))) continue;
        if (!mod.targets_game_version(ctx.game_version)) continue;
        if (mod.associated_loader && ps::as_str(*mod.associated_loader) != ctx.loader) continue;
        return &mod;
    }
    return nullptr;
}

void record_mod_match(const ps::Mod& mod, ContentInstallStatus& status) {
    status.is_installed = true;
    status.is_enabled = mod.enabled;
    const auto offered = mod_offers(mod);
    status.found_item_details =
        FoundItemDetails{ContentType::Mod, mod.id.to_string(),
                         offered.file_name ? std::optional<std::string>(*offered.file_name) : std::nullopt, mod.display_name};
}

template <class Kind>
const cp::PackInfo<Kind>* match_packs(const std::vector<cp::PackInfo<Kind>>& packs, const Identifiers& ids) {
    for (const auto& pack : packs) {
        // File name and hash are known for local files, but the project and version ids depend on
        // the platform lookup. A pack that the lookup did not recognise can't match a request that
        // gives a project id, even if its file name fits.
        Offered offered{nullptr, nullptr, opt_ptr(pack.sha1_hash), &pack.filename};
        if (pack.modrinth_info) {
            offered.project_id = &pack.modrinth_info->project_id;
            offered.version_id = &pack.modrinth_info->version_id;
        }
        if (passes(ids, offered)) return &pack;
    }
    return nullptr;
}

template <class Kind>
void record_pack_match(const cp::PackInfo<Kind>& pack, ContentInstallStatus& status) {
    status.is_installed = true;
    status.is_enabled = !pack.is_disabled;
    // A pack has no entry in the mod list, hence no id. Its file name also serves as the display
    // name.
    status.found_item_details = FoundItemDetails{Kind::content_type, std::nullopt, pack.filename, pack.filename};
}

// The words of one pack kind in the check's log lines.
struct PackWords {
    std::string_view plural;  // "resource packs"
    std::string_view singular;  // "resource pack"
    // Whether a find gets its own log line; check_content_installed turns this off for data packs.
    // A miss is logged for the three kinds.
    bool log_found;
};

template <class Kind>
Result<std::vector<cp::PackInfo<Kind>>> list_packs(const ps::Profile& profile) {
    return cp::list_packs_for_profile<Kind>(profile, true, true);
}

template <class Kind>
void check_local_packs(const ps::Profile& profile, const Identifiers& ids, const PackWords& words,
                       ContentInstallStatus& status) {
    LOG_DEBUG(kContentTarget, "Checking locally installed {} in profile {}...", words.plural, profile.id.to_string());
    auto packs = list_packs<Kind>(profile);
    if (!packs) {
        LOG_WARN(kContentTarget, "Failed to list {} for profile {}: {}. Assuming not installed.", words.plural,
                 profile.id.to_string(), packs.error().message());
        return;
    }
    if (const auto* pack = match_packs(*packs, ids)) {
        if (words.log_found) LOG_INFO(kContentTarget, "Found matching locally installed {}: {}", words.singular, pack->filename);
        record_pack_match(*pack, status);
    } else {
        LOG_INFO(kContentTarget, "No matching {} found locally installed in profile {}", words.singular, profile.id.to_string());
    }
}

Identifiers identifiers_of(const ContentCheckRequest& r) {
    return {r.project_id, r.version_id, r.file_hash_sha1, r.file_name};
}

ContentCheckResult result_of(const ContentCheckRequest& r, ContentInstallStatus status) {
    // Repeats the identifying fields of the request beside the status, so that a reader can pair
    // an answer with its question without relying on the order.
    return {r.request_id, std::move(status), r.project_id, r.version_id, r.file_name, r.project_type};
}

using Slots = std::vector<std::optional<ContentCheckResult>>;
using Group = std::vector<std::size_t>;  // positions in the request list

void process_mod_requests(const State& state, const ps::Profile& profile, const std::vector<ContentCheckRequest>& requests,
                          const Group& group, Slots& slots) {
    LOG_DEBUG(kContentTarget, "Processing {} mod requests", group.size());
    // One listing serves the whole group. Hashes and platform data are both needed, because a jar
    // without an entry in the mod list can be matched by project or version only through a lookup
    // of its hash.
    LoadItemsParams params;
    params.profile_id = profile.id;
    params.content_type = ContentType::Mod;
    params.calculate_hashes = true;
    params.fetch_modrinth_data = true;
    params.cache_behaviour = CacheBehaviour::StaleWhileRevalidate;
    auto listed = LocalContentLoader::load_items(params);
    if (!listed) LOG_WARN(kContentTarget, "Failed to list local mods: {}. Assuming none installed.", listed.error().message());
    // A failed listing becomes an empty one and does not end the group. The mod list is part of
    // the profile at hand, so its entries can still be found below.
    const std::vector<LocalContentItem> items = listed ? std::move(*listed) : std::vector<LocalContentItem>{};

    for (auto position : group) {
        const auto& request = requests[position];
        const auto ids = identifiers_of(request);
        ContentInstallStatus status;
        // A request without identifiers would match anything: it stays not installed.
        if (ids.any()) {
            const auto ctx = context_of(profile, request.game_version, request.loader);
            check_pack(state, profile, ids, ctx, request.pack_version_number, false, status);
            // The mod list is asked first, since its entries know their game version and loader.
            // Files come second and cover jars that have no entry, such as those in "custom_mods".
            if (const auto* mod = match_mod_list(profile, ids, ctx)) {
                record_mod_match(*mod, status);
            } else {
                for (const auto& item : items) {
                    Offered offered{nullptr, nullptr, opt_ptr(item.sha1_hash), &item.filename};
                    if (item.modrinth_info) {
                        offered.project_id = &item.modrinth_info->project_id;
                        offered.version_id = &item.modrinth_info->version_id;
                    }
                    if (!passes(ids, offered)) continue;
                    status.is_installed = true;
                    status.is_enabled = !item.is_disabled;
                    status.found_item_details =
                        FoundItemDetails{ContentType::Mod, item.id, item.filename,
                                         item.modrinth_info ? std::optional<std::string>(item.modrinth_info->name)
                                                            : std::nullopt};
                    break;
                }
            }
        }
        slots[position] = result_of(request, std::move(status));
    }
}

template <class Kind>
void process_pack_requests(const ps::Profile& profile, const std::vector<ContentCheckRequest>& requests,
                           const Group& group, std::string_view plural, Slots& slots) {
    // Dropping the last letter turns "resource packs" into "resource pack" for the message, so the
    // word passed in has to be a plural ending in a single "s".
    LOG_DEBUG(kContentTarget, "Processing {} {} requests", group.size(), plural.substr(0, plural.size() - 1));
    auto packs = list_packs<Kind>(profile);
    if (!packs) LOG_WARN(kContentTarget, "Failed to list {}: {}. Assuming none installed.", plural, packs.error().message());
    for (auto position : group) {
        const auto& request = requests[position];
        const auto ids = identifiers_of(request);
        ContentInstallStatus status;
        // When the listing failed or the request names nothing, the status keeps its defaults and
        // is still put in its slot, so each request of the group gets an answer.
        if (packs && ids.any())
            if (const auto* pack = match_packs(*packs, ids)) record_pack_match(*pack, status);
        slots[position] = result_of(request, std::move(status));
    }
}

}  // namespace

Result<ContentInstallStatus> check_content_installed(const CheckContentParams& params) {
    namespace df = utils::debug_form;
    LOG_INFO(kContentTarget,
             "Checking installation status for content in profile {} (MC: {}, Loader: {}): project_id={}, version_id={}, "
             "hash={}, filename={}, type={}",
             params.profile_id.to_string(), df::of(params.game_version), df::of(params.loader), df::of(params.project_id),
             df::of(params.version_id), params.file_hash_sha1.has_value(), df::of(params.file_name),
             df::of(params.project_type));
    const Identifiers ids{params.project_id, params.version_id, params.file_hash_sha1, params.file_name};
    // Refused here with an error, because a request without identifiers would match the first
    // candidate met. The grouped paths of the batch check answer "not installed" for the same
    // request instead.
    if (!ids.any()) return Err(AppError::other(std::string(kNoIdentifier)));

    ContentInstallStatus status;
    const auto state = State::get();
    const auto profile = TRY(state->profile_manager->get_profile(params.profile_id));
    const auto ctx = context_of(profile, params.game_version, params.loader);
    LOG_INFO(kContentTarget, "Using context: MC={}, Loader={}", ctx.game_version, ctx.loader);
    // The pack answer and the local answer are independent: content can be part of the pack
    // without being installed locally, and the other way round.
    check_pack(*state, profile, ids, ctx, params.pack_version_number, true, status);

    // A request without a type is treated as a mod, here as well as in the batch check.
    const std::string type = params.project_type.value_or("mod");
    LOG_DEBUG(kContentTarget, "Checking local installation for type: {}", type);
    // For mods just the profile's mod list is searched, with no folder scan and no hashing. The
    // batch check goes further and also looks at the files.
    if (type == "mod") {
        LOG_DEBUG(kContentTarget, "Checking locally installed mods in profile {}...", profile.id.to_string());
        if (const auto* mod = match_mod_list(profile, ids, ctx)) {
            LOG_INFO(kContentTarget, "Found matching locally installed mod for context ({} {}): {}", ctx.game_version, ctx.loader,
                     mod->display_name.value_or("[Unknown Name]"));
            record_mod_match(*mod, status);
        } else {
            LOG_INFO(kContentTarget, "No matching mod found locally installed in profile {} for context ({} {})",
                     profile.id.to_string(), ctx.game_version, ctx.loader);
        }
    } else if (type == "resourcepack") {
        check_local_packs<cp::ResourcePackKind>(profile, ids, {"resource packs", "resource pack", true}, status);
    } else if (type == "shaderpack") {
        check_local_packs<cp::ShaderPackKind>(profile, ids, {"shader packs", "shader pack", true}, status);
    } else if (type == "datapack") {
        check_local_packs<cp::DataPackKind>(profile, ids, {"data packs", "data pack", false}, status);
    } else {
        LOG_WARN(kContentTarget, "Checking installation for content type '{}' is not yet implemented.", type);
    }

    if (status.is_installed)
        LOG_DEBUG(kContentTarget, "Final status: Found content installed locally. Enabled: {}. Details: {}",
                  df::of(status.is_enabled), df::of(status.found_item_details));
    else
        LOG_DEBUG(kContentTarget, "Final status: Content not found locally.");
    return status;
}

// Answers many requests with at most one listing per grouped kind. The groups hold positions, and
// each answer goes into the slot of its request, so the results come out in the order of the
// requests whatever the kinds.
Result<BatchContentInstallStatus> check_content_installed_batch(const base::Uuid& profile_id,
                                                                const std::vector<ContentCheckRequest>& requests) {
    LOG_INFO(kContentTarget, "Batch checking installation status for {} items in profile {}", requests.size(),
             profile_id.to_string());
    BatchContentInstallStatus out;
    if (requests.empty()) return out;
    const auto state = State::get();
    const auto profile = TRY(state->profile_manager->get_profile(profile_id));

    Group mods, resourcepacks, shaderpacks, datapacks, individual;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::string type = requests[i].project_type.value_or("mod");
        // The words are compared exactly. "shader" joins the group for shader packs, while
        // "shaderpack" and anything else not named here go to the individual checks below.
        if (type == "mod") mods.push_back(i);
        else if (type == "resourcepack") resourcepacks.push_back(i);
        else if (type == "shader") shaderpacks.push_back(i);
        else if (type == "datapack") datapacks.push_back(i);
        else individual.push_back(i);
    }
    Slots slots(requests.size());
    if (!mods.empty()) process_mod_requests(*state, profile, requests, mods, slots);
    if (!resourcepacks.empty())
        process_pack_requests<cp::ResourcePackKind>(profile, requests, resourcepacks, "resource packs", slots);
    if (!shaderpacks.empty())
        process_pack_requests<cp::ShaderPackKind>(profile, requests, shaderpacks, "shader packs", slots);
    if (!datapacks.empty()) process_pack_requests<cp::DataPackKind>(profile, requests, datapacks, "data packs", slots);
    for (auto position : individual) {
        const auto& r = requests[position];
        LOG_DEBUG(kContentTarget, "Processing individual request for content type: {}", utils::debug_form::of(r.project_type));
        // The fields are filled by position, so this list must follow the order of the fields in
        // CheckContentParams; most of them are optional strings, and two swapped ones would still
        // compile.
        CheckContentParams params{profile_id,     r.project_id, r.version_id, r.file_hash_sha1, r.file_name,
                                  r.project_type, r.game_version, r.loader,   r.pack_version_number};
        // An error from a single check ends the whole batch through TRY, including the case of a
        // request that names no identifier.
        slots[position] = result_of(r, TRY(check_content_installed(params)));
    }

    out.results.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // Keeps the results as long as the request list and lined up with it: a slot without an
        // answer is filled with a default status before it is moved out.
        if (!slots[i]) {
            LOG_WARN(kContentTarget, "No result was generated for request index {}", i);
            slots[i] = result_of(requests[i], ContentInstallStatus{});
        }
        out.results.push_back(std::move(*slots[i]));
    }
    return out;
}

}  // namespace state::profile_utils

// ---- pack listings ----

namespace state::content_packs {

namespace {
constexpr std::string_view kTarget = "state::content_packs";
}

// Serves the listings of the pack kinds through the common loader. Only the id and the name are
// taken from `profile`; the loader reads the profile again by its id, so the listing shows the
// stored state and not changes made to this copy.
Result<std::vector<profile_utils::LocalContentItem>> load_pack_items(const state::profile_state::Profile& profile,
                                                                     profile_utils::ContentType type,
                                                                     std::string_view folder_word,
                                                                     bool calculate_hashes, bool fetch_modrinth_data) {
    LOG_DEBUG(kTarget, "Getting {} for profile: {} ({}) via LocalContentLoader. Calculate_hashes: {}, fetch_modrinth_data: {}",
              folder_word, profile.name, profile.id.to_string(), calculate_hashes, fetch_modrinth_data);
    profile_utils::LoadItemsParams params;
    params.profile_id = profile.id;
    params.content_type = type;
    params.calculate_hashes = calculate_hashes;
    params.fetch_modrinth_data = fetch_modrinth_data;
    params.cache_behaviour = state::CacheBehaviour::StaleWhileRevalidate;
    auto items = profile_utils::LocalContentLoader::load_items(params);
    // The error is logged here with the kind of pack and then handed on unchanged, so the caller
    // still decides what a failed listing means.
    if (!items)
        LOG_ERROR(kTarget, "Failed to load {} using LocalContentLoader for profile {}: {}", folder_word,
                  profile.id.to_string(), items.error().message());
    return items;
}

void log_converted(std::size_t count, std::string_view record_name, const base::Uuid& profile_id) {
    LOG_INFO(kTarget, "Successfully converted {} LocalContentItems to {} for profile {}", count, record_name,
             profile_id.to_string());
}

}  // namespace state::content_packs
