#pragma once
// Importing a Modrinth modpack (".mrpack") as a new profile, and downloading one chosen in the
// UI's browser before importing it. The pack steps themselves are integrations::mrpack's; this
// module adds what needs the state: the content cache for the mod lookup, the I/O semaphore
// and progress events for the extraction, the profiles folder and the profile manager.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "integrations/mrpack.hpp"
#include "state/profiles/profile_state.hpp"

namespace commands::mrpack_import {

// The profile mod made from a pack mod, for a pack of this game version and loader.
state::profile_state::Mod to_profile_mod(const integrations::mrpack::MrpackMod& mod, const std::string& game_version,
                                         state::profile_state::ModLoader loader);

// Runs the four pack steps into a new folder under the profiles root and saves the profile.
// Progress is reported as base + fraction * span when an event id is given. A failure stores no
// profile; the folder stays with what was written.
Result<base::Uuid> import_mrpack_as_profile(const std::filesystem::path& pack_path, std::optional<base::Uuid> event_id,
                                            std::optional<std::string> project_id,
                                            std::optional<std::string> version_id, double progress_base,
                                            double progress_span);

// Downloads the pack into a temporary folder (always removed), checks it against the
// version's record on Modrinth and imports it on the scale 0.2 to 1.0.
Result<base::Uuid> download_and_process_mrpack(const std::string& url, const std::string& file_name,
                                               const std::string& project_id, const std::string& version_id,
                                               std::optional<base::Uuid> event_id);

struct ModrinthPackDownload {
    std::string project_id;
    std::string version_id;
    std::string file_name;
    std::string download_url;
    std::optional<std::string> icon_url;
    std::optional<std::uint64_t> file_size;
    std::optional<std::string> event_id;
};
// The disk check (3 x the size, when given), the download and import, then the icon.
Result<base::Uuid> download_and_install_modrinth_modpack(const ModrinthPackDownload& request);

// IPC: {projectId, versionId, fileName, downloadUrl, iconUrl?, fileSize?, eventId?} -> profile id.
Result<nlohmann::json> download_and_install_modrinth_modpack_command(const nlohmann::json& args);

}  // namespace commands::mrpack_import
