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

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "utils/file_utils.hpp"

namespace utils::rooted_dir {

using file_utils::UniqueFd;

// What the walk does with a segment that does not exist.
enum class Missing { Fail, Create };

// Asked at a link met on the way (its full path): the folder the walk goes on in, opened by the
// caller, or nothing to stop there. Without one, every link stops the walk.
using LinkPass = std::function<std::optional<UniqueFd>(const std::filesystem::path& link)>;

// Where a walk ended: the open folder it reached, or the link that stopped it.
struct Reached {
    UniqueFd dir;                               // open when the whole path was reached
    std::optional<std::filesystem::path> link;  // the link that stopped the walk
    explicit operator bool() const { return static_cast<bool>(dir); }
};

// The segments of a relative path written with "/" (empty segments dropped; a "." segment is
// kept, and names the folder it stands in). Nothing for an absolute path or one holding a ".."
// segment: such a path does not stay below a root.
std::optional<std::vector<std::string>> segments(std::string_view relative);

// Opens `root` (a link at the root itself is followed: the caller chose the root), then each
// of `parts` below it. A missing segment is created (mode 0755) with Missing::Create, else Io
// ENOENT naming the path. A segment that is a link stops the walk with `link` set unless `pass`
// gives the folder to go on in; a segment that is neither a folder nor a link is Io ENOTDIR.
Result<Reached> open_below(const std::filesystem::path& root, std::span<const std::string> parts,
                           Missing missing = Missing::Fail, const LinkPass& pass = {});

// The same for the folder that holds the relative path's last segment, whose name is given
// beside it. Io EINVAL for a path with no segment or one that leaves the root.
struct ReachedEntry {
    Reached parent;
    std::string name;
};
Result<ReachedEntry> open_parent_below(const std::filesystem::path& root, std::string_view relative,
                                       Missing missing = Missing::Fail, const LinkPass& pass = {});

// The entry `name` of the open folder, as lstat sees it: nothing when it does not exist.
std::optional<struct stat> stat_at(int dir, const std::string& name);
bool is_link_at(int dir, const std::string& name);

// The path the kernel gives an open descriptor ("/proc/self/fd/N"): where the folder really is.
std::optional<std::filesystem::path> real_path_of(int fd);

}  // namespace utils::rooted_dir
