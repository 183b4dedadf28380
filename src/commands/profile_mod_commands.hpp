#pragma once
// The mod commands of a profile: its mod list (switch, remove, curated pack mods, Modrinth
// adds and version updates), content files, the import of picked jars and "custom_mods". Each
// takes the call's JSON arguments and answers JSON; the manager they act on is the State's.

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "error/app_error.hpp"

namespace commands::profile_command {

// {"profileId", "modId", "enabled"} -> null.
Result<nlohmann::json> set_profile_mod_enabled(const nlohmann::json& args);
// {"profileId", "modId"} -> null.
Result<nlohmann::json> delete_mod_from_profile(const nlohmann::json& args);
// {"profileId", "packId", "modId", "gameVersion", "loaderStr", "disabled"} -> null.
Result<nlohmann::json> set_tandel_mod_status(const nlohmann::json& args);
// {"profileId", "projectId", "versionId", "fileName", "downloadUrl", "fileHashSha1"?, "modName"?,
// "versionNumber"?, "loaders"?, "gameVersions"?} -> null; the version with its dependencies.
Result<nlohmann::json> add_modrinth_mod_to_profile(const nlohmann::json& args);
// {"profileId", "projectId", "versionId", "fileName", "downloadUrl", "fileHashSha1", "contentName",
// "versionNumber", "projectType"} -> null; a resource pack, shader pack or data pack file.
Result<nlohmann::json> add_modrinth_content_to_profile(const nlohmann::json& args);
// {"profileId", "modInstanceId", "newVersionDetails"} -> null.
Result<nlohmann::json> update_modrinth_mod_version(const nlohmann::json& args);
// {"profileId"} -> null; the jars the user picks in the shell's file dialog are imported and
// the page told to refresh the profile. Null, with nothing read, when nothing is picked.
Result<nlohmann::json> import_local_mods(const nlohmann::json& args, const CommandContext& context);
// {"profileId"} -> [CustomModInfo].
Result<nlohmann::json> get_custom_mods(const nlohmann::json& args);
// {"profileId", "filename", "enabled"} -> null.
Result<nlohmann::json> set_custom_mod_enabled(const nlohmann::json& args);
// {"profileId", "filename"} -> null.
Result<nlohmann::json> delete_custom_mod(const nlohmann::json& args);

}  // namespace commands::profile_command
