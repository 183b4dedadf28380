#pragma once
// The file commands of one profile: its game logs and screenshots, reading a log or crash
// report, opening its folder and latest log, its folder tree, its symbolic links and size.

#include <string>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "commands/command_args.hpp"
#include "error/app_error.hpp"
#include "state/profiles/launcher_files.hpp"
#include "utils/json_record.hpp"

namespace commands::profile_command {

// The `params` of add_profile_symlink.
struct AddSymlinkParams {
    base::Uuid profile_id;
    std::string relative_path;
    std::string external_path;

    static constexpr std::string_view json_name = "AddSymlinkParams";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("profile_id", &AddSymlinkParams::profile_id),
                          jr::required("relative_path", &AddSymlinkParams::relative_path),
                          jr::required("external_path", &AddSymlinkParams::external_path)};
    }
};

// {profileId} -> the instance's "logs/*.log" and "*.log.gz" as full paths, in folder order.
Result<nlohmann::json> get_profile_log_files(const nlohmann::json& args);
// {profileId} -> [ScreenshotInfo], newest first.
Result<nlohmann::json> list_profile_screenshots(const nlohmann::json& args);
// {logFilePath} -> the redacted text of a launcher log, game log or crash report.
Result<nlohmann::json> get_log_file_content(const nlohmann::json& args);
Result<nlohmann::json> get_log_file_content_in(const state::launcher_files::LauncherFolders& folders,
                                               const nlohmann::json& args);
// {profileId} -> null; the instance folder opens in the desktop.
Result<nlohmann::json> open_profile_folder(const nlohmann::json& args, const CommandContext& context);
// {profileId} -> null; the instance's "logs/latest.log" opens with its default application.
Result<nlohmann::json> open_profile_latest_log(const nlohmann::json& args, const CommandContext& context);
// {profileId} -> the FileNode tree of the game folder, hidden entries left out.
Result<nlohmann::json> get_profile_directory_structure(const nlohmann::json& args);

// {params: {profile_id, relative_path, external_path}} -> null. The target must be a folder or a
// regular file of the player's (the outside-path guard), judged where it really is; the link is
// placed as state::profile_links::add_link places it: whatever lies at its place moves aside to
// the first free "<stem>.backup", "<stem>.backup.1", ..., the record saying so first, and a link
// that cannot be made puts back what it moved aside.
Result<nlohmann::json> add_profile_symlink(const nlohmann::json& args);
// {profileId, relativePath} -> {removed: relativePath, restored: whether what the link took the
// place of is back}; the link goes, also one the launcher made whose target is gone or cannot be
// reached, and what its making moved aside comes back to its place
// (state::profile_links::remove_link). When another file holds that place, the answer is an
// error naming where the player's file is kept.
Result<nlohmann::json> remove_profile_symlink(const nlohmann::json& args);
// {profileId} -> [SymlinkInfo] of every link below the game folder; "is_directory" tells
// whether the link leads to a folder.
Result<nlohmann::json> get_profile_symlinks(const nlohmann::json& args);
// {profileId} -> bytes of the regular files below the game folder (links not followed).
Result<nlohmann::json> get_profile_disk_size(const nlohmann::json& args);

}  // namespace commands::profile_command
