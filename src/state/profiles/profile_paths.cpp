// Where a profile's folders lie: the own folder below the profiles root, the shared folder
// of its group, the mods folder inside the one in force, and the folders searched for mods.

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/profiles/profile_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
#include "utils/import_safety.hpp"
#include "utils/mc_utils.hpp"
#include "utils/text_case.hpp"

namespace state::profile_state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "state::profile_state";

// The sanitised, lower-cased group name; empty when nothing is left (then: no group).
std::string group_folder_name(const Profile& profile) {
    if (!profile.group) return {};
    return sanitize_file_name(utils::to_lowercase(*profile.group));
}

std::string optional_debug(const std::optional<std::string>& v) { return utils::debug_form::of(v); }

// The game version as it goes into a folder name.
Result<std::string> version_component(const Profile& profile) {
    return utils::import_safety::safe_file_component(profile.game_version);
}

// Builds the mods folder from loader, version and suffix: Fabric with version component "1.20.1"
// and suffix "-3f9c" gives mods/tdx-1.20.1-fabric-3f9c. An empty suffix leaves the name ending in
// the loader.
Result<fs::path> loader_mods_path(const Profile& profile, const fs::path& instance, const std::string& suffix) {
    const char* loader = nullptr;
    switch (profile.loader) {
        case ModLoader::Forge: loader = "forge"; break;
        case ModLoader::Fabric: loader = "fabric"; break;
        case ModLoader::NeoForge: loader = "neoforge"; break;
        // These two use the plain mods folder and return before the version is checked, so an
        // unusable version string is no error here and the suffix is ignored.
        case ModLoader::Quilt:
        case ModLoader::Vanilla: return instance / "mods";
    }
    const std::string version = TRY(version_component(profile));
    return instance / "mods" / fmt::format("tdx-{}-{}{}", version, loader, suffix);
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
    return utils::import_safety::sanitize_file_name(name, utils::import_safety::FileNameRules::Plain);
}

// Joins the first two and last two characters of the id's simple string: an id starting with 3f
// and ending in 9c gives "3f9c". Different ids can share the same four characters, so this tells
// folders apart but does not identify a profile.
std::string short_id(const base::Uuid& id) {
    const std::string hex = id.to_simple_string();
    return hex.substr(0, 2) + hex.substr(hex.size() - 2);
}

// Compares the whole lower-cased name, so "TDX" matches and "tdx2" does not.
bool is_client_group(std::string_view group) {
    const std::string lower = utils::to_lowercase(group);
    return lower == "tdx" || lower == "tandelclient" || lower == "tandel client";
}

Result<fs::path> ProfileManager::build_path_from_profile_path(std::string_view path) {
    // The check refuses "." and ".." pieces and a path with no piece (the root itself).
    TRY(utils::import_safety::safe_relative_path(path));
    fs::path out = default_profile_path();
    std::size_t pos = 0;
    // Appends the path piece by piece and skips empty pieces. For "a//b" the ends found are 1, 2
    // and 4: "a" is added, the empty piece is dropped, "b" is added, and pos becomes 5, past the
    // size of 4, which ends the loop.
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        if (end > pos) out /= fs::path(std::string(path.substr(pos, end - pos)));
        pos = end + 1;
    }
    return out;
}

Result<fs::path> ProfileManager::calculate_group_directory(const Profile& profile) {
    if (!profile.group) return build_path_from_profile_path(profile.path);
    // Tested before the general case, so these names get their fixed folder instead of one below
    // "groups". Legacy and newer game versions are kept in separate subfolders.
    if (is_client_group(*profile.group)) {
        const bool legacy = utils::mc_utils::is_legacy_minecraft_version(profile.game_version);
        return default_profile_path() / "tandelclient" / (legacy ? "legacy" : "new");
    }
    const std::string name = group_folder_name(profile);
    // Nothing left of the name: never the "groups" folder itself, the profile keeps its own.
    if (name.empty()) return build_path_from_profile_path(profile.path);
    return default_profile_path() / "groups" / name;
}

// The sharing rule of the profile alone decides between the group folder and its own. Both mods
// path methods and the scan list start from this result, so a change here moves them together.
Result<fs::path> ProfileManager::calculate_instance_path_for_profile(const Profile& profile) {
    LOG_TRACE(kTarget, "Calculating instance path for profile '{}' (Raw profile.path: '{}', Version: {}, Group: {})",
              profile.name, profile.path, profile.game_version, optional_debug(profile.group));
    fs::path out;
    if (profile.should_use_shared_minecraft_folder()) {
        LOG_TRACE(kTarget, "Profile '{}' should use shared Minecraft folder, using group directory", profile.name);
        out = TRY(calculate_group_directory(profile));
    } else {
        LOG_TRACE(kTarget, "Profile '{}' should not use shared Minecraft folder, using isolated path logic",
                  profile.name);
        out = TRY(build_path_from_profile_path(profile.path));
    }
    LOG_TRACE(kTarget, "Constructed final path for profile '{}': {}", profile.name, base::debug_quoted(out));
    return out;
}

Result<fs::path> ProfileManager::get_profile_mods_path(const Profile& profile) {
    const bool shares = profile.should_use_shared_minecraft_folder();
    LOG_DEBUG(kTarget,
              "Calculating mods path for profile '{}' (Loader: {}, Game Version: {}, Standard: {}, Uses Shared: {})",
              profile.name, debug_name(profile.loader), profile.game_version, profile.is_standard_version, shares);
    // A standard version takes the unsuffixed folder even when it shares the game folder. Other
    // sharing profiles go to the suffixed one, since two of them with the same version and loader
    // would otherwise use one mods folder.
    if (profile.is_standard_version || !shares) {
        fs::path out = TRY(get_profile_mods_path_single(profile));
        LOG_INFO(kTarget, "Calculated standard mods path for profile '{}': {}", profile.name, base::debug_quoted(out));
        return out;
    }
    fs::path out = TRY(get_profile_mods_path_shared(profile));
    LOG_INFO(kTarget, "Calculated shared mods path for profile '{}': {}", profile.name, base::debug_quoted(out));
    return out;
}

Result<fs::path> ProfileManager::get_profile_mods_path_single(const Profile& profile) {
    const fs::path instance = TRY(calculate_instance_path_for_profile(profile));
    fs::path out = TRY(loader_mods_path(profile, instance, ""));
    LOG_DEBUG(kTarget, "Calculated single mods path for profile '{}': {}", profile.name, base::debug_quoted(out));
    return out;
}

// Differs from the single form by the short id at the end of the folder name. For Quilt and
// Vanilla both forms give the same plain mods folder.
Result<fs::path> ProfileManager::get_profile_mods_path_shared(const Profile& profile) {
    const fs::path instance = TRY(calculate_instance_path_for_profile(profile));
    fs::path out = TRY(loader_mods_path(profile, instance, "-" + short_id(profile.id)));
    LOG_DEBUG(kTarget, "Calculated shared mods path for profile '{}': {}", profile.name, base::debug_quoted(out));
    return out;
}

Result<std::vector<fs::path>> ProfileManager::mod_scan_dirs(const Profile& profile) {
    const fs::path instance = TRY(calculate_instance_path_for_profile(profile));
    const fs::path mods = TRY(get_profile_mods_path(profile));
    std::vector<fs::path> out;
    // The order matters, because the duplicate check looks at the last entry alone. When the
    // profile's mods path is the plain mods folder, the first two candidates are equal and the
    // list has two entries instead of three.
    for (fs::path dir : {instance / "mods", mods, instance / "custom_mods"})
        if (out.empty() || out.back() != dir) out.push_back(std::move(dir));
    return out;
}

// Runs the checks that path building relies on without building a path. The version is checked for
// every loader, so a Vanilla profile can fail here although its mods path does not use the
// version.
Result<void> ProfileManager::check_profile_location(const Profile& profile) {
    TRY(utils::import_safety::safe_relative_path(profile.path));
    TRY(version_component(profile));
    return {};
}

Result<void> ProfileManager::check_group_name(std::string_view group) {
    // Client group names skip the sanitising because their folder is fixed. Any other name must
    // leave something after the same lower-casing and sanitising that calculate_group_directory
    // applies, which would otherwise quietly use the profile's own folder.
    if (!is_client_group(group) && sanitize_file_name(utils::to_lowercase(group)).empty())
        return Err(AppError::other(fmt::format("Unsafe group name '{}': nothing is left of it as a folder name", group)));
    return {};
}

}  // namespace state::profile_state
