#pragma once
// The UI's CurseForge content commands: mod records by id and a mod's description through the
// content cache, a file's changelog straight from the platform. Descriptions and changelogs are
// answered cleaned by the HTML allow-list (utils::sanitize_html): the page that shows them can
// call every command.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::curseforge_commands {

// "modIds" (u32 list), "filterPcOnly" (bool, optional), "cacheBehaviour" (optional,
// stale_while_revalidate when absent). Answers {"data": [CurseForgeMod...]}.
Result<nlohmann::json> get_curseforge_mods_by_ids(const nlohmann::json& args);
// "modId", "fileId" (u32). Answers the changelog HTML as a JSON string ("" on a failed status).
Result<nlohmann::json> get_curseforge_file_changelog_command(const nlohmann::json& args);
// "modId" (u32), "cacheBehaviour" (optional). Answers the description HTML as a JSON string.
Result<nlohmann::json> get_curseforge_mod_description_command(const nlohmann::json& args);
// "projectId", "fileId" (u32), "fileName", "downloadUrl" (text), "iconUrl" (optional text),
// "fileSize" (optional u64: 3.3 times it must be free below the profiles folder first),
// "eventId" (optional; progress events only when it is a UUID). Installs the pack as a new
// profile and answers its id as text.
Result<nlohmann::json> download_and_install_curseforge_modpack_command(const nlohmann::json& args);

}  // namespace commands::curseforge_commands
