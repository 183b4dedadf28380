#pragma once
// The Modrinth pack writer (".mrpack"): mods Modrinth knows by their SHA-1 become index
// downloads, every other enabled mod travels as a jar under "overrides/mods/", and the chosen
// profile files go under "overrides/".

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "integrations/mrpack.hpp"
#include "state/profiles/profile_state.hpp"

namespace state {
class State;
}

namespace commands::mrpack_export {

// "minecraft" with the game version, and the loader's key ("forge", "fabric-loader",
// "quilt-loader", "neoforge") with its exact version; fails when that cannot be resolved.
Result<std::map<std::string, std::string>> build_dependencies(const state::State& state,
                                                             const state::profile_state::Profile& profile);

struct IndexFiles {
    std::vector<integrations::mrpack::ModrinthIndexFile> files;
    std::vector<std::string> overrides;  // file names of the jars that travel in the archive
};

// The enabled mods as index downloads (one batched hash lookup) or override jars. A failed
// lookup, a jar that is not found or cannot be hashed sends the mod to the overrides.
IndexFiles build_index_files(const state::profile_state::Profile& profile, const std::filesystem::path& instance_dir);

// Writes the ".mrpack" at `path` and answers `path`.
Result<std::filesystem::path> export_profile_to_mrpack(const base::Uuid& profile_id, const std::filesystem::path& path,
                                                       const std::optional<std::vector<std::filesystem::path>>& include_files);

}  // namespace commands::mrpack_export
