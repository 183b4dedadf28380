#pragma once
// What imports cut short (a killed or crashed launcher) leave in the profiles folder, swept into
// the trash at start-up, before any import of this run can begin. They are told by the import's
// marker (staging.hpp) and the saved profiles, never by a name a player may choose: a folder
// that holds the unsaved marker and is no saved profile's (an instance an import put in place
// but never saved, or its staging folder), and a ".import-<uuid>" staging folder cut short
// before its marker. A saved profile's folder stays whatever its name; a marker in it
// goes. The folders of imports running in this process are never touched, and the sweep runs
// only under the launcher folder's lock, so no import of another launcher runs.
//
// A custom game folder may be shared by several launcher folders, each with its own profiles:
// a marked folder goes only when its marker shows it to be this launcher folder's import
// (launcher_identity.hpp). One that another's import left, and one whose marker an earlier
// version wrote (naming no launcher folder) in a custom game folder, stays, named in the log.
// A staging folder cut short before its marker holds nothing of anyone's and goes whoever made
// it: empty, or with only the marker's unfinished write in it.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "state/launcher_identity.hpp"

namespace state {
class ProfileManager;
}

namespace utils {
class FolderLock;
}

namespace state::launcher_import {

inline constexpr std::string_view kLeftoverTrashCategory = "imports";

struct SweptLeftovers {
    std::vector<std::string> trashed;   // folder names moved to the trash
    std::vector<std::string> unmarked;  // saved profiles' folders whose marker was removed
    std::vector<std::string> left;      // leftovers left as they are: another's, or not to be told
};

// Sweeps `profiles` (its direct entries; links are never followed) with `saved` the folder
// names of the saved profiles and `owner` the launcher folder's. Logs one line naming what it
// moved, a warning per leftover it leaves as it is (with the reason), and one per failure.
SweptLeftovers sweep_import_leftovers(const utils::FolderLock& held, const std::filesystem::path& profiles,
                                      const std::set<std::string>& saved, const launcher_identity::Ownership& owner);
// The same for the launcher's profiles folder and the manager's profiles; when the profiles
// cannot be listed nothing is swept (a saved profile's folder must never go).
SweptLeftovers sweep_import_leftovers(const utils::FolderLock& held, ProfileManager& profiles,
                                      const launcher_identity::Ownership& owner);

}  // namespace state::launcher_import
