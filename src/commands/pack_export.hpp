#pragma once
// The writer of the launcher's own pack format (".tandelpack"): the chosen profile files under
// "overrides/" and a cleaned copy of the profile as "profile.json". The stored profile is
// never changed.

#include <filesystem>
#include <optional>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"

namespace commands::pack_export {

// The profile as a pack carries it: a new id, fresh `created`, no play history, account, Java
// path, JVM or game arguments, quick play or sync packs, and the group "CUSTOM" in place of
// "TANDEL CLIENT" (any ASCII letter case); everything else as stored.
state::profile_state::Profile exported_profile_copy(const state::profile_state::Profile& profile);

// Writes the ".tandelpack" at `path` and answers `path`.
Result<std::filesystem::path> export_profile_to_tandelpack(const base::Uuid& profile_id, const std::filesystem::path& path,
                                                           const std::optional<std::vector<std::filesystem::path>>& include_files);

}  // namespace commands::pack_export
