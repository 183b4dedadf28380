#pragma once
// Reaching a path below a root folder without following a link on the way.
//
// A folder of the launcher (an instance, a pack's master) may hold links that a player, a pack
// or another program planted. Joining path segments and opening the result follows every one
// of them, so a write meant for `<instance>/config/x` can land anywhere the link points. The
// walk here opens the root, then each segment with O_NOFOLLOW | O_DIRECTORY relative to the
// folder before it: a link met on the way stops the walk (and is named), unless the caller's
// `LinkPass` recognises it as one it made itself and hands over the folder to go on in.
// Everything below the root is then reached through the descriptor of its own folder, never
// through a path text again.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "utils/file_utils.hpp"

namespace utils {
class Semaphore;
}

namespace utils::rooted_dir {

using file_utils::UniqueFd;

// What the walk does with a segment that does not exist: fail (Io ENOENT), create it, or stop
// there and name it (a reader that finds nothing).
enum class Missing { Fail, Create, Stop };

// Asked at a link met on the way (its full path): the folder the walk goes on in, opened by the
// caller, or nothing to stop there. Without one, every link stops the walk.
using LinkPass = std::function<std::optional<UniqueFd>(const std::filesystem::path& link)>;

// Where a walk ended: the open folder it reached, the link that stopped it, or (Missing::Stop)
// the segment that is not there.
struct Reached {
    UniqueFd dir;                                  // open when the whole path was reached
    std::optional<std::filesystem::path> link;     // the link that stopped the walk
    std::optional<std::filesystem::path> missing;  // the first segment that does not exist
    explicit operator bool() const { return static_cast<bool>(dir); }
};

// The segments of a relative path written with "/" (empty segments dropped; a "." segment is
// kept, and names the folder it stands in). Nothing for an absolute path or one holding a ".."
// segment: such a path does not stay below a root.
std::optional<std::vector<std::string>> segments(std::string_view relative);

// Opens `root` (a link at the root itself is followed: the caller chose the root), then each
// of `parts` below it. A missing segment is created (mode 0755) with Missing::Create, ends the
// walk with `missing` set with Missing::Stop, else is Io ENOENT naming the path. A segment that is a link stops the walk with `link` set unless `pass`
// gives the folder to go on in; a segment that is neither a folder nor a link is Io ENOTDIR.
Result<Reached> open_below(const std::filesystem::path& root, std::span<const std::string> parts,
                           Missing missing = Missing::Fail, const LinkPass& pass = {});

// The same walk from a folder already reached (`from`, left open), shown as `shown` in paths
// and messages: a folder reached once is entered again below without its path being resolved.
Result<Reached> open_below_at(int from, const std::filesystem::path& shown, std::span<const std::string> parts,
                              Missing missing = Missing::Fail, const LinkPass& pass = {});

// The same for the folder that holds the relative path's last segment, whose name is given
// beside it. Io EINVAL for a path with no segment or one that leaves the root.
struct ReachedEntry {
    Reached parent;
    std::string name;
};
Result<ReachedEntry> open_parent_below(const std::filesystem::path& root, std::string_view relative,
                                       Missing missing = Missing::Fail, const LinkPass& pass = {});

// The regular file at `relative` below `root`, opened read-only with no link followed on the
// way or at the end (a FIFO refused without waiting). Io naming the path: the link that stopped
// the walk ("<link>: a link on the way (os error 40)"), ELOOP for a link at the end, "not a
// regular file" for anything else. `st` receives the file's status.
Result<UniqueFd> open_file_below(const std::filesystem::path& root, std::string_view relative, struct stat* st = nullptr);

// The entry `name` of the open folder, as lstat sees it: nothing when it does not exist.
std::optional<struct stat> stat_at(int dir, const std::string& name);
bool is_link_at(int dir, const std::string& name);

// One entry of a folder as lstat sees it.
struct DirEntry {
    enum class Kind { Folder, Link, Other };  // Other: a regular file, a FIFO, a device...
    std::string name;
    Kind kind = Kind::Other;
    bool regular = false;  // Other: a regular file
};
// The entries of the open folder `dir` ("." and ".." left out), in the order the folder gives
// them; an entry that vanished while listed is left out. Io naming `shown` when the folder or
// one of its entries cannot be read. The listing never resolves a path, so it stays in the
// folder the walk reached.
Result<std::vector<DirEntry>> list_at(int dir, const std::filesystem::path& shown);

// The path the kernel gives an open descriptor ("/proc/self/fd/N"): where the folder really is.
std::optional<std::filesystem::path> real_path_of(int fd);
// The same, or Io naming `shown` with the system's error number when the kernel cannot name it
// (a real path longer than the system names).
Result<std::filesystem::path> real_path_at(int fd, std::string_view shown = {});

// Where the link `name` of the open folder `dir` leads now, opened as the kernel follows it
// (O_PATH), never by a path: none when it leads nowhere (nothing at its end, or a loop of
// links); Io naming `shown` when it cannot be opened otherwise.
Result<std::optional<UniqueFd>> open_destination_at(int dir, const std::string& name, std::string_view shown);

// ---- trees below a folder already reached ----
//
// The tree operations below go from the descriptor of the folder that holds each entry (openat
// with O_NOFOLLOW, mkdirat, renameat, unlinkat, symlinkat, readlinkat): no path text is
// resolved again, so no path length limits a tree, and a folder swapped for a link while the
// operation runs is met as a link, never followed. They walk with a FolderWalk, so neither the
// C++ stack nor the number of open descriptors grows with the depth. An entry that cannot be
// read is the operation's error, naming it: never "nothing there".

// An entry of an open folder; `shown` names it in messages (text, not a path: a walk thousands
// of levels down forms one for each entry).
struct EntryAt {
    int dir = -1;
    std::string name;
    std::string shown;
};

// The text naming the entry `name` of the folder named `folder`.
std::string shown_in(std::string_view folder, std::string_view name);
// The entry `name` of the folder that holds `entry`.
EntryAt beside(const EntryAt& entry, std::string name);

// The entry at a path the caller chose: the folder holding it opened as the path says (links
// on the way followed), the last component left as it is. Io naming the path for one with no
// last component, else the open's error naming the folder.
struct OpenedEntry {
    UniqueFd dir;
    std::string name;
    std::string shown;
    EntryAt at() const { return {dir.get(), name, shown}; }
};
Result<OpenedEntry> open_entry(const std::filesystem::path& path);

// The folder `folder` opened without following a link (Io naming it: ELOOP for a link,
// ENOTDIR for another kind of entry).
Result<UniqueFd> open_folder_at(const EntryAt& folder);

// A walk down a tree that holds the descriptor of the one folder it stands in and, for the way
// back, the identity (device and inode) of each folder above it. `down` opens a subfolder
// without following a link; `up` opens ".." and checks that it is the folder the walk came
// from, so a folder moved elsewhere meanwhile is an error rather than a way out of the tree.
class FolderWalk {
public:
    // Stands in the folder `root` (opened as open_folder_at does).
    static Result<FolderWalk> enter(const EntryAt& root);
    int fd() const { return here_.get(); }
    const std::string& shown() const { return shown_; }
    // The text naming the entry `name` of the folder it stands in.
    std::string shown(std::string_view name) const { return shown_in(shown_, name); }
    // The entry `name` of the folder it stands in.
    EntryAt entry(std::string name) const;
    std::size_t depth() const { return above_.size(); }
    // Into the subfolder `name`: 0, or the errno of the open (the walk stays where it was).
    int down(const std::string& name);
    // Back to the folder above; answers the name of the folder it left. Io at the root, when ".."
    // cannot be opened, or when it is not the folder the walk came down from.
    Result<std::string> up();

private:
    struct Frame {
        dev_t dev = 0;
        ino_t ino = 0;
        std::string name;
    };
    UniqueFd here_;
    Frame at_;                  // the folder it stands in
    std::vector<Frame> above_;  // the folders above, the nearest last
    std::string shown_;
    std::vector<std::size_t> shown_above_;  // the length of shown_ in each folder above
};

// What a walk of a tree does (walk_tree).
struct TreeVisit {
    // Once in each folder, the walks standing in it: the subfolders to go into.
    std::function<Result<std::vector<std::string>>()> folder;
    // A subfolder the first walk could not enter, with the errno: true to try once more, false
    // to go on without it. None: the walk's error.
    std::function<Result<bool>(const std::string& name, int err)> not_entered;
    // Back in a folder from its subfolder `name`.
    std::function<Result<void>(const std::string& name)> left;
};
// Walks the tree below the folder the walks stand in, depth first with a stack of its own; the
// walks go down and up together (the same names in each: a copy, a comparison). The first error
// of a step or of `visit` ends the walk.
Result<void> walk_tree(std::span<FolderWalk* const> walks, const TreeVisit& visit);

// What a tree copy does with an entry already at its place in the target.
enum class Existing {
    Refuse,  // the copy's error (EEXIST): the target is new
    Merge,   // a folder there is copied into, a file or link there replaced (a link never written through)
};

struct TreeCopy {
    // Regular files copied side by side, at most as many at once as its permits; none: one
    // after another on the calling thread.
    utils::Semaphore* io = nullptr;
    Existing existing = Existing::Refuse;
    // After each file or link copied: how many so far and its name; its error ends the copy.
    // Called by one thread at a time.
    std::function<Result<void>(std::uint64_t copied, const std::string& name)> on_copied;
};

// Copies the entry `from` (a folder's tree, a regular file or a link) to `to`: folders made
// anew, regular files with their permission bits, links as links (their text). FIFOs, sockets
// and devices are left out. The first failure ends the copy with its error; what it wrote stays
// (the caller copies under a temporary name and removes that). Answers the files and links
// copied.
Result<std::uint64_t> copy_tree_at(const EntryAt& from, const EntryAt& to, const TreeCopy& how = {});

// Removes the entry (a folder with its tree; nothing there is no error). Each folder of this user
// in the tree, the top among them, gets the owner's read, write and search bits before it is
// listed (a read-only folder unpacked from an archive, one of mode r-- or rw-), changed through
// the descriptor the walk holds. The folder that holds the entry is not the tree's and keeps its
// bits: when it does not let the top go (no write or search permission for this user), the
// removal is refused with that reason (Io EACCES naming the entry) before anything is removed.
// A link is removed as itself.
Result<void> remove_tree_at(const EntryAt& entry);

// Whether the folder that holds the entry lets this user take it out (write and search
// permission there, a file system that is not read-only): Io naming the entry with the reason
// when it does not. Asked before work that would be lost when the entry cannot go.
Result<void> may_remove_at(const EntryAt& entry);

// The text of the link `name` in `dir`, however long (Io naming `shown`).
Result<std::string> link_text_at(int dir, const std::string& name, std::string_view shown);

// Whether the regular files `a` and `b` hold the same first `length` bytes (no link followed).
bool same_bytes_at(const EntryAt& a, const EntryAt& b, off_t length);

// Whether the two entries hold the same: regular files of the same bytes, links of the same
// text, folders with the same names holding the same. The bytes are read only once the names,
// kinds and sizes of the whole trees agree. Anything that cannot be read is not the same.
bool same_tree_at(const EntryAt& a, const EntryAt& b);

// The regular files in the tree of the folder (links not followed, not counted).
Result<std::uint64_t> count_files_at(const EntryAt& folder);

}  // namespace utils::rooted_dir
