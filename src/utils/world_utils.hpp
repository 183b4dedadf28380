#pragma once
// The file work of the world commands: whether the game holds a world open, a free folder
// name for a new world, the world's name inside its header, and copying, importing, probing
// and trashing a world folder. Profiles are reached only through the instance-folder lookup
// the caller passes in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "base/uuid.hpp"

namespace utils::world_utils {

// The instance folder of a profile id (the profile manager's lookup, supplied by the caller).
using InstancePathLookup = std::function<Result<std::filesystem::path>(const base::Uuid&)>;

// Succeeds when nobody holds the world's "session.lock" (creating an empty one when it is
// missing); WorldLocked {nil id, the folder's last name} when another process holds a
// whole-file flock lock or a record lock (as the game's Java runtime takes) that a write lock
// would conflict with; Io when the probe itself fails, or when the lock's place holds no
// regular file (a FIFO is refused at once). No lock is kept, and no file is created through a
// link: a world folder that is a link, or a "session.lock" that is one, is only probed where
// a file already exists.
Result<void> check_world_session_lock(const std::filesystem::path& world_dir);

// A folder name free in `saves_dir` at the moment of the check: the desired name trimmed and
// made file-name safe (plain rules), "New_World" when nothing is left, numbered " (1)" to
// " (1000)" when taken; Other "Too many folders with similar names starting '<name>'" after
// that, Io when an existence test fails.
Result<std::string> find_unique_world_folder_name(const std::filesystem::path& saves_dir, std::string_view desired);

// Sets "LevelName" inside "Data" of a gzip-compressed "level.dat" (a regular file, not a link)
// and replaces the file through a temporary file beside it (a missing tag is not added; the
// file is rewritten all the same). The file is read under the world list's record limits
// (mc_records.hpp): a larger one fails and stays as it was.
Result<void> modify_level_dat_name(const std::filesystem::path& level_dat, std::string_view name);

// Copies the content of `source` into the existing folder `target`: folders are made as met,
// files copied byte for byte; an existing target entry is never overwritten (the copy fails).
// A link is never followed: one that leads to a place inside `source` is re-created as a
// relative link to the same place in the copy, any other (out of the world, dangling) is left
// out with a warning naming it. Answers the bytes copied.
Result<std::uint64_t> copy_directory_contents(const std::filesystem::path& source, const std::filesystem::path& target);

// The world commands. Folder names must be one plain name (not empty, "." or "..", without
// "/", "\" or NUL); refused names touch nothing. A source world's "level.dat" must be a
// regular file itself (a link to one is refused).

// Copies a world of one profile into another (or the same) under a new free folder name and
// writes `target_name` into the copy's header; answers the new folder name.
Result<std::string> copy_world_directory(const base::Uuid& source_profile_id, std::string_view source_world_folder,
                                         const base::Uuid& target_profile_id, std::string_view target_name,
                                         const InstancePathLookup& instance_path);

// The same from a world folder anywhere on disk (not probed for a lock).
Result<std::string> import_world_from_external_path(const std::filesystem::path& source,
                                                    const base::Uuid& target_profile_id, std::string_view target_name,
                                                    const InstancePathLookup& instance_path);

// Whether the world is in use (its session lock is held by another process).
Result<bool> is_world_locked(const base::Uuid& profile_id, std::string_view world_folder,
                             const InstancePathLookup& instance_path);

// Moves a world that is not in use to the trash category "worlds".
Result<void> delete_world_directory(const base::Uuid& profile_id, std::string_view world_folder,
                                    const InstancePathLookup& instance_path);

}  // namespace utils::world_utils
