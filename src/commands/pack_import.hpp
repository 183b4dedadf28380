#pragma once
// The import command: turns a pack archive the user picked (".mrpack", the launcher's own
// ".tandelpack" or a CurseForge ".zip") into a new saved profile, then applies the name, group
// and curated pack chosen in the import dialog. Also the own-pack importer.
//
// A ".tandelpack" is a zip with "profile.json" (one Profile record, read through the screening
// of state::profile_screening) and "overrides/..." copied into the new instance folder.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "error/app_error.hpp"

namespace commands::pack_import {

struct ImportOverrides {
    std::optional<std::string> name;
    std::optional<std::string> group;
    std::optional<std::string> tandel_pack_id;
    bool clear_tandel_pack = false;
};

// Name and group trimmed (a blank name is ignored, a blank group removes the group); clearing
// the curated pack wins over a pack id. Failures are logged, never returned.
void apply_import_overrides(const base::Uuid& id, const ImportOverrides& overrides);

// The own-pack import; progress 0.05, 0.15, 0.25, per file up to 0.9, 0.9 and 1.0.
Result<base::Uuid> import_tandelpack_as_profile(const std::filesystem::path& archive, std::optional<base::Uuid> event_id);

// The whole command for a path.
Result<base::Uuid> import_profile(const std::filesystem::path& path, std::optional<base::Uuid> event_id,
                                  const ImportOverrides& overrides);

// IPC: {filePathStr, eventId?, nameOverride?, groupOverride?, tandelPackId?, clearTandelPack?}
// -> the new profile id.
Result<nlohmann::json> import_profile_command(const nlohmann::json& args);

}  // namespace commands::pack_import
