#pragma once
// Copies that become a master entry or a profile's folder count only once they are whole: the
// copy is made under a hidden temporary name beside its final place (paths::temp_sibling_name)
// and renamed there in one step, so a process killed at any moment leaves the old state or the
// whole copy, plus a hidden leftover that the start-up sweep (leftovers.hpp) removes. An entry
// taken away for good is first renamed to such a name, so a removal cut short never leaves a
// half-emptied folder under the entry's own name.
//
// Every entry is given by the folder that holds it, as a rooted walk reached it (a Place's
// descriptor and name): each step goes from that descriptor and the trees below by descriptor
// (rooted_dir.hpp), so no path length limits a copy and a folder swapped for a link meanwhile
// is met as a link, never followed. A link is copied as a link, compared by its text, removed
// as itself. An entry that cannot be read fails the copy.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "error/app_error.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/runtime.hpp"

namespace sync_packs::whole_copy {

using Entry = utils::rooted_dir::EntryAt;

// Where a copy is made before it takes its place: beside it (none), or in a folder on the same
// file system that the start-up sweep looks into.
struct TempFolder {
    int dir = -1;
    std::filesystem::path shown;
};

// Copies `from` (a folder's tree, a file or a link) to a hidden temporary sibling of `to` (in
// to's folder, or in `in`) and answers the copy's entry. A copy that fails is removed and its
// error answered; nothing at `from` is Io ENOENT.
Result<Entry> copy_beside(const Entry& from, const Entry& to, utils::Semaphore& io, const TempFolder& in = {});

// Renames the whole copy `temp` to `to`, never over an entry there except an empty folder when
// `over_empty_folder`: true once in place; false when `to` is taken (the copy is removed then).
// Any other failure is Io naming `to`, the copy removed.
Result<bool> put_in_place(const Entry& temp, const Entry& to, bool over_empty_folder);

// copy_beside, then put_in_place.
Result<bool> copy_into_place(const Entry& from, const Entry& to, bool over_empty_folder, utils::Semaphore& io,
                             const TempFolder& in = {});

// A link as a caller checked it: the link itself (its device and inode) and its text. A
// release takes the place of that link only: whatever took its name meanwhile is not it.
struct CheckedLink {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string text;
};

// The link `link` as `seen` (its lstat when the caller checked it) shows it, with its text: the
// refusal "<link> is no longer the link that was checked: ..." when something else stands there.
Result<CheckedLink> check_link(const Entry& link, const struct stat& seen);

// Puts the whole copy `temp` (in the link's folder) where the link `link` stands in one step
// (the two change places), then removes the link from the hidden name, once it is known to be
// the link `checked`. Whatever else came out (the player's folder or file put there while the
// copy was made) changes places back, untouched, and the refusal "<link> is no longer the link
// that was checked: something took its place during the copy" is answered. Where the file
// system cannot exchange two entries, what stands at the link's name is moved to the hidden
// name, removed only when it is the checked link (else moved back), and the copy renamed after
// it. On failure what was at the link's name is there again and the copy is removed.
Result<void> swap_for_link(const Entry& temp, const Entry& link, const CheckedLink& checked);

// Takes `entry` away for good (nothing there is no error): renamed to a hidden temporary
// sibling first, then removed.
Result<void> remove_whole(const Entry& entry);

struct Completion {
    std::uint64_t copied = 0;  // entries the folder took from the master
    std::uint64_t kept = 0;    // the folder's own newer entries left as they were
};
// Completes `folder` (a real folder) from `master`, as a release cut short needs: an entry
// missing from the folder is copied whole; a file that is the beginning of the master's (a
// copy cut short) is replaced by a whole copy; another differing entry stays when it is newer
// than the master's, else it goes to the trash category "sync" and the master's takes its
// place. Folders on both sides are completed in turn; the folder's entries the master lacks
// stay. The first failure ends the completion with its error; what was done stays.
Result<Completion> complete_from(const Entry& master, const Entry& folder, utils::Semaphore& io);

namespace testing {
// Runs in swap_for_link once the copy is whole and before it takes the link's place, shown the
// link's path (a test puts something else there meanwhile). Empty: nothing runs.
void set_before_swap(std::function<void(const std::string& link)> hook);
// Makes swap_for_link take the way of a file system that cannot exchange two entries.
void set_no_exchange(bool no_exchange);
}  // namespace testing

}  // namespace sync_packs::whole_copy
