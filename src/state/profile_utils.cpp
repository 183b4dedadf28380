/*
 * Chooses and updates mod entries from platform data, downloads content files into a profile's
 * folders, and copies files between a profile's own folder and its group's folder. The choosing
 * functions work only on the values passed in and return an outcome, pointer or index, or change
 * the one mod they are given; storing the result is left to the caller. Content installation
 * checks names, and for code also addresses, before it touches the disk or the network. Migration
 * rebuilds both paths from the profile, compares them with the requested ones, and then reports
 * its progress through events while copying.
 */
#include "state/profile_utils.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/datapack_utils.hpp"
#include "state/resourcepack_utils.hpp"
#include "state/shaderpack_utils.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
#include "utils/download_utils.hpp"
#include "utils/url_policy.hpp"
#include "utils/import_safety.hpp"
#include "utils/path_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state::profile_utils {

namespace {

using state::profile_state::Mod;
using state::profile_state::ModSource;
namespace um = integrations::unified_mod;

constexpr std::string_view kContentTarget = "utils::profile_utils";

}  // namespace

// Only the first entry counts. If it is not a known loader the result is nullopt, even when a
// later entry would be known.
std::optional<state::profile_state::ModLoader> first_loader(const std::optional<std::vector<std::string>>& loaders) {
    if (!loaders || loaders->empty()) return std::nullopt;
    auto loader = state::profile_state::mod_loader_from_str(loaders->front());
    return loader ? std::optional(*loader) : std::nullopt;
}

std::string_view content_type_to_string(ContentType type) {
    switch (type) {
        case ContentType::ResourcePack: return "Resource Pack";
        case ContentType::ShaderPack: return "Shader Pack";
        case ContentType::DataPack: return "Data Pack";
        case ContentType::Mod: return "Mod";
        case ContentType::TandelMod: return "Tandel Mod";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new type is added without a word here.
    return "Mod";
}

// Every platform other than Modrinth is written as CurseForge, the only one of the two that also
// carries the file fingerprint.
ModSource mod_source_from_payload(const InstallContentPayload& p) {
    if (p.source == um::ModPlatform::Modrinth)
        return ModSource{ModSource::Modrinth{p.project_id, p.version_id, p.file_name, p.download_url, p.file_hash_sha1}};
    return ModSource{
        ModSource::CurseForge{p.project_id, p.version_id, p.file_name, p.download_url, p.file_hash_sha1, p.file_fingerprint}};
}

// Leaves the list alone and returns what should happen to it: Added and Replaced carry the
// complete mod to store, Unchanged carries none. A Replaced mod keeps its id, by which the caller
// can find the entry to overwrite.
ModUpsertOutcome upsert_mod_from_payload(const std::vector<Mod>& mods, const InstallContentPayload& payload,
                                         const std::vector<std::string>& force_include) {
    ModSource source = mod_source_from_payload(payload);
    // Compared with the first half of mod_project_key, so the words must be spelled as that
    // function spells them. The storage word "curse_forge" in source_lookup is a different one and
    // would not match here.
    const std::string_view platform = payload.source == um::ModPlatform::Modrinth ? "modrinth" : "curseforge";
    const auto match = std::find_if(mods.begin(), mods.end(), [&](const Mod& m) {
        // A mod without a project key never matches. Platform and project id must both agree, so
        // equal ids on two platforms stay separate mods; among duplicates the first in the list
        // wins.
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
        m.force_include_versions = force_include;
        return {ModUpsertOutcome::Kind::Added, std::move(m)};
    }
    // An equal source ends here whatever else the payload says, so a disabled mod stays disabled
    // and its name is not refreshed.
    if (match->source == source) return {ModUpsertOutcome::Kind::Unchanged, std::nullopt};
    // Starting from a copy keeps what the payload does not know, such as the id, the
    // updates_enabled choice and the existing forced versions. The force_include argument is used
    // only for a newly added mod.
    Mod m = *match;
    m.source = std::move(source);
    m.display_name = payload.content_name;
    m.version = payload.version_number;
    m.game_versions = payload.game_versions;
    // The override was set for the previous file, so it is dropped with it.
    m.file_name_override.reset();
    m.associated_loader = first_loader(payload.loaders);
    // Installing another version of a disabled mod switches it on again.
    m.enabled = true;
    return {ModUpsertOutcome::Kind::Replaced, std::move(m)};
}

Result<void> apply_unified_version_to_mod(Mod& mod, const um::UnifiedVersion& version, const std::string& game_version) {
    // Checked before the mod is changed, so on an Err it is still as it was. It also makes the
    // front() below valid.
    if (version.files.empty()) return Err(AppError::other(fmt::format("Unified version {} has no file", version.id)));
    const auto primary = std::find_if(version.files.begin(), version.files.end(),
                                      [](const um::UnifiedVersionFile& f) { return f.primary; });
    // The first file stands in when none is marked primary; if several are marked, the first of
    // them is used.
    const um::UnifiedVersionFile& file = primary != version.files.end() ? *primary : version.files.front();
    std::optional<std::string> sha1;
    if (auto it = file.hashes.find("sha1"); it != file.hashes.end()) sha1 = it->second;
    if (version.source == um::ModPlatform::Modrinth)
        mod.source = ModSource{ModSource::Modrinth{version.project_id, version.id, file.filename, file.url, sha1}};
    else
        mod.source = ModSource{
            ModSource::CurseForge{version.project_id, version.id, file.filename, file.url, sha1, file.fingerprint}};
    mod.version = version.version_number;
    mod.game_versions = version.game_versions;
    auto& force = mod.force_include_versions;
    // A version that does not list the profile's game version is recorded as forced for it, once.
    // With a version for 1.20.1 and a profile on 1.20.4, "1.20.4" is appended; a second call finds
    // it there and adds nothing.
    if (std::find(version.game_versions.begin(), version.game_versions.end(), game_version) == version.game_versions.end() &&
        std::find(force.begin(), force.end(), game_version) == force.end())
        force.push_back(game_version);
    // A version without a known first loader leaves the mod's present loader in place, unlike
    // upsert_mod_from_payload, which clears it.
    if (auto loader = first_loader(version.loaders)) mod.associated_loader = *loader;
    if (!mod.display_name) mod.display_name = version.name;
    return {};
}

// Picks the latest version published up to the cutoff, or the newest of all when every one is
// later. Versions from January and March give January for a February cutoff, and March for a
// cutoff before both. The result points into the vector and lasts only as long as its elements
// stay put; an empty vector gives nullptr.
const integrations::modrinth::ModrinthVersion* newest_published_not_after(
    const std::vector<integrations::modrinth::ModrinthVersion>& versions, std::string_view cutoff) {
    const integrations::modrinth::ModrinthVersion* before = nullptr;
    const integrations::modrinth::ModrinthVersion* newest = nullptr;
    for (const auto& v : versions) {
        // Dates are compared as text, which matches time order only while all of them share one
        // format and time zone. With >= the later element wins a tie.
        if (!newest || v.date_published >= newest->date_published) newest = &v;
        if (v.date_published <= cutoff && (!before || v.date_published >= before->date_published)) before = &v;
    }
    return before ? before : newest;
}

// Tries three steps in turn: the pinned version, then versions sharing a game version with the
// parent, then any version near the parent's date. The result points into versions, and is nullptr
// only when that vector is empty.
const integrations::modrinth::ModrinthVersion* choose_modrinth_dependency_version(
    const std::vector<integrations::modrinth::ModrinthVersion>& versions, const std::optional<std::string>& pinned,
    const integrations::modrinth::ModrinthVersion& parent, const DependencyChoiceContext& c) {
    using V = integrations::modrinth::ModrinthVersion;
    // A pinned id wins without a look at game versions or dates. One that is not in the list is
    // only logged, and the search goes on.
    if (pinned) {
        for (const auto& v : versions)
            if (v.id == *pinned) return &v;
        LOG_WARN(kContentTarget,
                 "Requested dependency version '{}' not found or not compatible with profile's loader for project "
                 "'{}'. Trying to find best alternative.",
                 *pinned, c.project);
    }
    std::vector<std::string> targets = parent.game_versions;
    // An empty list would match no candidate at all, so the profile's own game version takes its
    // place.
    if (targets.empty()) {
        LOG_WARN(kContentTarget,
                 "Parent mod {} ({}) did not provide specific game versions in its fetched data (version_info) or list "
                 "was empty. Falling back to profile game version '{}' for dependency '{}' lookup.",
                 c.parent_name, c.parent_label, c.profile_game_version, c.project);
        targets.emplace_back(c.profile_game_version);
    }
    std::vector<const V*> candidates;
    for (const auto& v : versions)
        if (std::any_of(v.game_versions.begin(), v.game_versions.end(), [&](const std::string& g) {
                // One game version in common is enough to become a candidate.
                return std::find(targets.begin(), targets.end(), g) != targets.end();
            }))
            candidates.push_back(&v);
    if (!candidates.empty()) {
        const V* before = nullptr;
        const V* oldest = nullptr;
        for (const V* v : candidates) {
            // Prefers the latest candidate not newer than the parent. If all are newer, the oldest
            // is taken as the nearest in time: with a parent from March and candidates from May
            // and July, May is chosen. The last fallback below would take the newest instead.
            if (v->date_published <= parent.date_published && (!before || v->date_published >= before->date_published))
                before = v;
            if (!oldest || v->date_published < oldest->date_published) oldest = v;
        }
        return before ? before : oldest;
    }
    LOG_WARN(kContentTarget,
             "Could not find dependency version matching target game versions {} for project '{}'. Falling back to "
             "loader-compatible version near parent date '{}'.",
             utils::debug_form::of(targets), c.project, parent.date_published);
    return newest_published_not_after(versions, parent.date_published);
}

// Expects the base name, without the suffix of a switched-off file. The suffix test is
// case-sensitive and comes first, so such a name gets its own message; the general file name check
// follows.
Result<void> check_custom_mod_name(std::string_view filename, std::string_view operation) {
    if (filename.ends_with(".disabled")) {
        LOG_WARN(kContentTarget, "{} called with filename ending in .disabled: '{}'. Please provide the base filename.",
                 operation, filename);
        return Err(AppError::other(fmt::format("Invalid filename provided to {}: {}", operation, filename)));
    }
    TRY(utils::import_safety::safe_file_component(filename));
    return {};
}

// Both checks must pass: the name has to be a single acceptable file component, and the address
// has to be https or point to this machine.
Result<void> check_mod_source(std::string_view file_name, std::string_view url) {
    TRY(utils::import_safety::safe_file_component(file_name));
    if (!utils::url_policy::is_secure_or_loopback_url(url))
        return Err(AppError::invalid_input(
            fmt::format("Refusing mod download address '{}': only https (or http to this machine) is accepted", url)));
    return {};
}

// Only places the file; no mod entry is added to the profile here. The source argument affects
// nothing but the wording of the log lines.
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
    // Packs go to the folders their own helpers return. A Mod goes into "mods" under the instance
    // path, a TandelMod directly into the instance path.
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
    // If the existence check itself fails, the folder counts as absent and creation is tried. That
    // call sets ec anew, so only a failed creation ends the install.
    if (!std::filesystem::exists(folder, ec)) {
        LOG_DEBUG(kContentTarget, "Creating directory: {}", base::debug_quoted(folder));
        std::filesystem::create_directories(folder, ec);
        if (ec) return Err(AppError::io(ec, folder.native()));
    }
    const std::filesystem::path target = folder / r.file_name;
    LOG_DEBUG(kContentTarget, "Target file path: {}", base::debug_quoted(target));
    LOG_INFO(kContentTarget, "Downloading content from {} to {}", r.download_url, base::debug_quoted(target));
    utils::download_utils::DownloadConfig config;
    // The hash goes to the downloader with the request, as does the mark for content the game runs
    // as code, so both have to be set before the config is moved away.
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

std::optional<std::size_t> find_mod_for_version_switch(const std::vector<state::profile_state::Mod>& mods,
                                                       const LocalContentItem& item) {
    // An item with an id is matched by that id alone. If no mod has it the answer is nullopt, with
    // no second try by project, which could pick a different entry for the same project.
    if (item.id) {
        for (std::size_t i = 0; i < mods.size(); ++i)
            if (mods[i].id.to_string() == *item.id) return i;
        return std::nullopt;
    }
    // Modrinth data is preferred when an item has both; the CurseForge project is then not
    // consulted, even if the first lookup finds nothing.
    if (item.modrinth_info) return state::profile_state::find_mod_by_project_id(mods, item.modrinth_info->project_id);
    if (item.curseforge_info)
        return state::profile_state::find_mod_by_project_id(mods, item.curseforge_info->project_id);
    return std::nullopt;
}

// Tells whether a folder holds anything besides dot entries and "mods". True is also the answer
// for a path that is missing, cannot be opened or is not a directory, so it does not prove that
// the folder exists.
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
    // When reading on fails, increment(ec) turns the iterator into the end iterator, so the walk
    // stops and the answer rests on the entries seen so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = utils::utf8_lossy(it->path().filename().native());
        // A folder with only ".cache" and "mods" counts as empty; adding "saves" makes it
        // non-empty. The comparison is case-sensitive, so "Mods" counts as content.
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

Result<void> execute_group_migration(const MigrationInfo& info,
                                     const state::profile_state::Profile& profile, const state::EventState& events,
                                     utils::Semaphore& semaphore) {
    namespace fs = std::filesystem;
    using state::ProfileManager;
    constexpr std::string_view kTarget = "utils::profile_utils";
    LOG_INFO(kTarget, "Executing group migration: {}", utils::debug_form::of(info));
    // Comes before the path checks, because a record without a direction need not carry any paths.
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
    // The copy below uses these two paths, built from the profile; the record's own paths serve
    // only for comparison and messages.
    const fs::path& source = to_group ? own : group;
    const fs::path& target = to_group ? group : own;
    // lexically_normal works on the text alone: "a/./b" equals "a/b", but links are not followed
    // and a trailing slash still makes a difference. A profile without a group is refused, and so
    // are equal folders, where the copy would run onto itself.
    if (!profile.group || fs::path(*info.source_path).lexically_normal() != source.lexically_normal() ||
        fs::path(*info.target_path).lexically_normal() != target.lexically_normal() || source == target)
        return Err(AppError::other(fmt::format("Migration paths {} -> {} are not the folders of profile '{}'",
                                               base::debug_quoted(*info.source_path),
                                               base::debug_quoted(*info.target_path), profile.name)));

    auto event = [&](std::string message, double progress) {
        return events.emit(state::EventPayload::about(state::EventType::CopyingInitialData, profile.id, std::move(message), progress));
    };
    // An event that cannot be sent ends the migration through TRY, here before any file has been
    // copied.
    TRY(event("Preparing migration...", 0.1));
    // Counted before the copy because the total is the divisor for the progress values. The 0.2
    // sent next is also where copy_dir_with_progress starts its scale.
    const std::uint64_t total = TRY(utils::path_utils::count_files_recursively(source));
    TRY(event(fmt::format("Copying {} files...", total), 0.2));
    TRY(copy_dir_with_progress(source, target, semaphore, events, profile.id, total));
    TRY(event("Migration completed!", 1.0));
    LOG_INFO(kTarget, "Successfully migrated from {} to {}", base::debug_quoted(source), base::debug_quoted(target));
    return {};
}

// Each call gets a fresh event id; the profile id as target is what ties the events of one copy
// together.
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

// total_files must be counted by the caller beforehand. It only shapes the progress events and
// does not limit what is copied.
Result<void> copy_dir_with_progress(const std::filesystem::path& source, const std::filesystem::path& target,
                                    utils::Semaphore& semaphore, const EventState& events,
                                    const base::Uuid& profile_id, std::uint64_t total_files) {
    return utils::path_utils::copy_dir_reporting(
        source, target, semaphore, [&](std::uint64_t copied, const std::filesystem::path& name) {
            // Maps the copied share onto 0.2 to 1.0, the part left after the preparation steps: 50
            // of 200 files give 0.2 + 0.8 * 0.25 = 0.4. A total of zero reports 1.0 and avoids the
            // division. Files that appear after the count could push the value past the end, 210
            // of 200 giving 1.04, so it is capped at 1.0.
            const double progress = total_files == 0 ? 1.0
                                                     : std::min(1.0, 0.2 + 0.8 * (static_cast<double>(copied) /
                                                                                  static_cast<double>(total_files)));
            return emit_copy_progress(
                events, profile_id, fmt::format("({}/{}) {}", copied, total_files, utils::utf8_lossy(name.native())),
                progress);
        });
}

}  // namespace state::profile_utils
