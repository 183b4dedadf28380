#pragma once
// A link the player asks for inside a profile's game folder (a shared "options.txt", a music
// folder), and its removal, so that the player's own file is never stranded: whatever lay at the
// link's place is moved aside to a backup beside it and comes back when the link goes.
//
// Each change goes in three steps, and the record (LinkedFolders) says what is about to happen
// before the disk changes: the link, its target and the backup's name are recorded as pending,
// the disk changes, then the record is settled. A process killed anywhere in between leaves a
// pending record, which the next start brings to an end (finish_record): the player's file is
// back at its place, or the link is whole. A file that cannot be put back because another one
// (the game's new "options.txt") holds its place is never put over it: both stay, the record
// keeps the backup until it is back, and the answer (or the start's log) names where the
// player's file is.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "error/app_error.hpp"
#include "state/profiles/linked_folders.hpp"

namespace state::profile_links {

// What a link is to lead to, as the caller judged it: its real path and what was there then
// (a folder or a regular file).
struct JudgedTarget {
    std::filesystem::path path;
    struct stat st {};
};

// Places the link `link` (inside a game folder, its parent folders made as needed) to `target`.
// What lies there moves aside to the first free "<stem>.backup", "<stem>.backup.1", ... (an
// earlier backup is never replaced); an older link there is replaced, and what that one moved
// aside stays its backup. Nothing changes until the link can be recorded (a target that is not
// UTF-8 is refused first). A link that cannot be made, or that leads to something other than
// what was judged, is undone: an older link comes back, or the moved file is put back.
Result<void> add_link(LinkedFolders& record, const std::filesystem::path& link, const JudgedTarget& target);

// What a removal did besides taking the link away.
struct Removed {
    bool restored = false;  // what the link took the place of is back there
};

// Removes the link `link` (`shown` names it in the answers, as the page gave it) and puts back
// what its making moved aside. A link the record names goes also when its target is gone or
// cannot be reached (the shared file deleted, its drive not mounted). When another file holds
// the place meanwhile, the link is gone but the player's file stays in its backup, and the
// answer is an error naming where it is; calling again once the place is free puts it back.
// Answers as before for a place holding no link, or only a dangling link the record does not
// name: "Symlink does not exist: {}", or "Path is not a symlink: {}".
Result<Removed> remove_link(LinkedFolders& record, const std::filesystem::path& link, std::string_view shown);

// What a start does with a record read back: none to drop it, else the record to keep.
// - A link being made or removed when the process stopped ends without it: the link the record
//   names (its text the recorded target) goes, and the backup comes back to the free place. A
//   link being replaced whose older link still stands keeps that one, as it was recorded.
// - A settled record whose link stands is kept; one whose link is gone is dropped once its
//   backup is back.
// - A backup beside another file at the link's place (or one that cannot be moved back) is kept
//   with the record marked as waiting to be put back, and the log says where both are.
// Only a backup named as add_link names it, beside the link, is ever moved.
std::optional<LinkedFolder> finish_record(const LinkedFolder& entry);

// Whether `backup` is a name add_link gives what lay at `link`: beside it, "<stem>.backup" or
// "<stem>.backup.<n>".
bool is_backup_of(const std::filesystem::path& link, const std::filesystem::path& backup);

namespace testing {
// Called at the named steps of add_link and remove_link, with the link's path: "moved aside"
// (the player's file is in its backup, no link there yet) and "unlinked" (the link is gone, its
// backup not yet back). Empty: nothing is called.
void set_step_hook(std::function<void(std::string_view step, const std::filesystem::path& link)> hook);
}  // namespace testing

}  // namespace state::profile_links
