#pragma once
// What imports cut short (a killed or crashed launcher) leave in the profiles folder, swept into
// the trash at start-up, before any import of this run can begin: ".import-*" staging folders,
// and instance folders an import put in place but never saved as a profile (they still carry
// the unsaved marker, staging.hpp). A marked folder whose profile was saved only loses its
// marker. The folders of imports running in this process are never touched.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace state {
class ProfileManager;
}

namespace state::launcher_import {

inline constexpr std::string_view kLeftoverTrashCategory = "imports";

struct SweptLeftovers {
    std::vector<std::string> trashed;   // folder names moved to the trash
    std::vector<std::string> unmarked;  // saved profiles' folders whose marker was removed
};

// Sweeps `profiles` (its direct entries; links are never followed) with `saved` the folder
// names of the saved profiles. Logs one line naming what it moved, and a warning per failure.
SweptLeftovers sweep_import_leftovers(const std::filesystem::path& profiles, const std::set<std::string>& saved);
// The same for the launcher's profiles folder and the manager's profiles; when the profiles
// cannot be listed nothing is swept (a saved profile's folder must never go).
SweptLeftovers sweep_import_leftovers(ProfileManager& profiles);

}  // namespace state::launcher_import
