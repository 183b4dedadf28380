#pragma once
// The one way the sync packs touch a target's copy: the folder that holds it is reached by a
// rooted walk from the instance folder (or the master's root) that never follows a link on the
// way (utils/rooted_dir.hpp); a link in a parent segment is passed only where the caller's
// LinkPass recognises it (link_policy.hpp). What lies at the place itself is looked at as it
// is (lstat), so a final link is seen as a link and never read or written through by
// accident. The path a place answers is the real path of the folder reached joined with the
// entry's name: the file-system steps after the walk go there, and messages name it.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "utils/rooted_dir.hpp"

namespace sync_packs::places {

namespace rooted = utils::rooted_dir;

struct Place {
    rooted::UniqueFd dir;         // the folder holding the entry; closed when a parent is missing
    std::string name;             // the entry's name in it
    std::filesystem::path path;   // the folder's real path joined with the name
    std::optional<struct stat> entry;  // the entry as lstat sees it; none when nothing is there

    bool exists() const { return entry.has_value(); }
    bool is_link() const { return entry && S_ISLNK(entry->st_mode); }
    bool is_folder() const { return entry && S_ISDIR(entry->st_mode); }
    bool is_file() const { return entry && S_ISREG(entry->st_mode); }
    // Whether the folder holding the entry exists (every parent segment was there).
    bool reached() const { return static_cast<bool>(dir); }
    // The entry as the tree steps take it: from the folder the walk holds.
    rooted::EntryAt entry_at() const { return {dir.get(), name, path}; }
};

// The entry `relative` (a normalised target path) below `root`. With Missing::Create the parent
// segments are made as the walk goes; with Missing::Stop a missing parent gives a place that is
// not reached and holds nothing (its path the root joined with `relative`). A link that stops
// the walk is the error "'<target>' lies behind the link '<link>', which the launcher did not
// make for a sync pack of this profile; it was left alone" (AppError Other).
Result<Place> reach(const std::filesystem::path& root, std::string_view relative, rooted::Missing missing,
                    const rooted::LinkPass& pass = {});

// The place of a path that was checked as a whole before (an external master): its parent is
// opened as it is, its last component looked at without following it.
Result<Place> at(const std::filesystem::path& path);

// The master and a profile's copy of a target never hold each other: the refusal "'<target>':
// the shared folder <master> and <copy> lie inside each other; nothing was moved" when one lies
// strictly inside the other, compared as real paths (equal is the profile whose own folder is
// the master, and fine).
Result<void> keep_apart(const std::filesystem::path& master, const std::filesystem::path& copy,
                        std::string_view target_path);

}  // namespace sync_packs::places
