/*
 * Swaps one installed pack of a profile for the primary file of a Modrinth version. Both file
 * names are checked before the disk is looked at, then the pack folder is made if it is missing
 * and the old entry is searched under its plain and its disabled name. Up to there only the folder
 * can have changed; the removal and the download are left to one closing call.
 */
#include "state/content/content_packs.hpp"

#include <filesystem>

#include <fmt/ranges.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/import_safety.hpp"
#include "utils/json_record.hpp"
#include "utils/path_utils.hpp"

namespace state::content_packs {

namespace fs = std::filesystem;
namespace {
constexpr std::string_view kTarget = "state::content_packs";
}

Result<void> update_pack(const state::profile_state::Profile& profile, const std::string& filename, bool is_disabled,
                         const integrations::modrinth::ModrinthVersion& version, const PackWords& words) {
    const std::string pid = profile.id.to_string();
    LOG_INFO(kTarget, "Updating {} '{}' to version {} in profile {}", words.noun, filename, version.version_number, pid);
    // Both names are joined to the pack folder: a name such as "../../.." would reach (and
    // replace) whatever lies above it.
    TRY(utils::import_safety::safe_file_component(filename));
    if (words.folder_word == "datapacks")
        LOG_DEBUG(kTarget, "Files in new_version for datapack update: {}", jr::to_value(version.files).dump());
    // The first file flagged as primary is taken. There is no fallback to another file, so a
    // version with three files and no flag is refused below.
    const auto primary =
        std::find_if(version.files.begin(), version.files.end(), [](const auto& f) { return f.primary; });
    if (primary == version.files.end())
        return Err(AppError::other(
            fmt::format("No primary file found for Modrinth version {} (ID: {})", version.name, version.id)));
    TRY(utils::import_safety::safe_file_component(primary->filename));

    const fs::path folder =
        TRY(state::ProfileManager::calculate_instance_path_for_profile(profile)) / std::string(words.folder_word);
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        LOG_DEBUG(kTarget, "Creating {} directory for profile: {}", words.folder_word, pid);
        fs::create_directories(folder, ec);
        if (ec)
            return Err(AppError::other(fmt::format("Failed to create {} directory: {}", words.folder_word, ec.message())));
    }

    const fs::path old = folder / filename;
    const fs::path old_disabled = folder / (filename + ".disabled");
    std::vector<fs::path> olds;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as the
    // old pack.
    if (fs::exists(fs::symlink_status(old, ec))) {
        LOG_DEBUG(kTarget, "Removing old {}: {}", words.old_noun, old.string());
        olds.push_back(old);
    } else if (fs::exists(fs::symlink_status(old_disabled, ec))) {
        LOG_DEBUG(kTarget, "Removing old disabled {}: {}", words.old_noun, old_disabled.string());
        olds.push_back(old_disabled);
    } else {
        // A missing old pack is no failure: the list stays empty and the new file is still
        // installed.
        LOG_WARN(kTarget, "Old {} not found: {}", words.old_noun, filename);
    }
    // The empty test must come first, since front() needs an element. A link to a folder does not
    // count as a directory here.
    const bool old_is_folder = !olds.empty() && fs::is_directory(fs::symlink_status(olds.front(), ec));
    if (is_disabled) LOG_DEBUG(kTarget, "Old pack was disabled, disabling new pack as well");
    // Whether the new pack is disabled follows the caller's flag, not the name the old one was
    // found under.
    TRY(utils::path_utils::replace_with_download(folder, olds, primary->filename, is_disabled, primary->url,
                                                 primary->hashes.sha1, old_is_folder ? "directories" : "files"));
    LOG_INFO(kTarget, "Successfully updated {} from '{}' to '{}'", words.noun, filename, primary->filename);
    return {};
}

}  // namespace state::content_packs
