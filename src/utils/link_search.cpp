#include "utils/link_search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "error/app_error.hpp"
#include "error/try.hpp"
#include "utils/file_utils.hpp"
#include "utils/path_utils.hpp"
#include "utils/rooted_dir.hpp"

namespace utils::link_search {

namespace fs = std::filesystem;
namespace rooted = utils::rooted_dir;

namespace {

bool leads_into(const fs::path& path, std::span<const fs::path> into) {
    for (const auto& folder : into)
        if (path == folder || utils::path_utils::lies_below(path, folder)) return true;
    return false;
}

using FolderId = std::pair<dev_t, ino_t>;

std::optional<FolderId> id_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
}

// The system's own words for an error of the file helpers; the launcher's own words (a folder
// moved away while the walk stood in it carries no error number) as they are.
std::string system_text(const AppError& failed) {
    return failed.os_error() != 0 ? file_utils::os_error_text(failed.os_error()) : failed.message();
}

// What a walk that failed was stopped by: the system, or a folder moved away while the walk
// stood in it.
Unlooked::Cause walk_cause(const AppError& failed) {
    return failed.os_error() != 0 ? Unlooked::Cause::System : Unlooked::Cause::MovedAway;
}

// Where the open folder `fd` really is (joined with `name` when one is given), as the kernel
// names its descriptor; the system's error number when it cannot (a real path longer than the
// system names, or a folder removed meanwhile, which the kernel names with a mark after it).
struct RealPlace {
    fs::path path;
    int err = 0;
};
RealPlace real_place(int fd, std::string_view name = {}) {
    auto found = rooted::real_path_at(fd);
    if (!found) return {{}, found.error().os_error() != 0 ? found.error().os_error() : EIO};
    fs::path real = std::move(*found);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {{}, errno};
    if (S_ISDIR(st.st_mode) && st.st_nlink == 0) return {{}, ENOENT};
    if (!name.empty()) real /= fs::path(std::string(name));
    return {std::move(real), 0};
}

// One look: the folders it went through, shared by the walk of the root and the walks of the
// linked folders met below it.
class Look {
public:
    Look(std::span<const fs::path> into, std::uint64_t max_entries, Search& out)
        : into_(into), max_entries_(max_entries), out_(out) {
        // The folders the links are looked for into are never walked: what lies in them goes
        // with them.
        for (const auto& folder : into_) {
            struct stat st {};
            if (::stat(folder.c_str(), &st) == 0) seen_.insert({st.st_dev, st.st_ino});
        }
    }

    // Walks the tree of the folder `top`, shown as `top.shown`. `real` is where a linked folder
    // really is, the folder a relative link's text starts from (none for the root: its path as
    // given serves). An error only when the walk stopped at the entry limit, or, at the root, on
    // the walk's own failure.
    Result<void> tree(const rooted::EntryAt& top, const std::optional<std::string>& real, int depth) {
        auto entered = rooted::FolderWalk::enter(top);
        if (!entered) {
            unlooked(top.shown, top.dir, {}, system_text(entered.error()));
            return {};
        }
        rooted::FolderWalk& walk = *entered;
        rooted::FolderWalk* walks[] = {&walk};
        auto walked = rooted::walk_tree(
            walks, rooted::TreeVisit{
                       [&]() -> Result<std::vector<std::string>> {
                           std::vector<std::string> folders;
                           const auto id = id_of(walk.fd());
                           if (!id) {
                               const int err = errno;
                               unlooked(walk.shown(), walk.fd(), {}, file_utils::os_error_text(err));
                               return folders;
                           }
                           // Reached by another way before (a link to it, or to a folder above it).
                           if (!seen_.insert(*id).second) return folders;
                           auto listed = rooted::list_at(walk.fd(), walk.shown());
                           if (!listed) {
                               unlooked(walk.shown(), walk.fd(), {}, system_text(listed.error()));
                               return folders;
                           }
                           for (auto& entry : *listed) {
                               if (++out_.entries > max_entries_) {
                                   stopped_ = fmt::format(
                                       "the look for links stopped after {} entries, the most one look takes", max_entries_);
                                   return Err(AppError::other(*stopped_));
                               }
                               if (entry.kind == rooted::DirEntry::Kind::Folder) folders.push_back(std::move(entry.name));
                               else if (entry.kind == rooted::DirEntry::Kind::Link)
                                   TRY(at_link(walk, entry.name, real ? *real + walk.shown().substr(top.shown.size())
                                                                      : walk.shown(),
                                               depth));
                           }
                           return folders;
                       },
                       [&](const std::string& name, int err) -> Result<bool> {
                           // Gone since it was listed: nothing there any more.
                           if (err != ENOENT)
                               unlooked(walk.shown(name), walk.fd(), name, file_utils::os_error_text(err));
                           return false;
                       },
                       {}});
        if (walked) return {};
        if (!stopped_) {
            // A linked folder moved away while the walk stood in it: the rest of it was not
            // looked at; the walk it was met in goes on.
            if (depth > 0) {
                unlooked(top.shown, top.dir, {}, system_text(walked.error()), walk_cause(walked.error()));
                return {};
            }
            unlooked(walk.shown(), walk.fd(), {}, system_text(walked.error()), walk_cause(walked.error()));
            out_.cut_short = true;
            return {};
        }
        // Stopped at the limit: named once, where it stopped; the walks it lies in stop too.
        if (!out_.cut_short) {
            out_.cut_short = true;
            unlooked(walk.shown(), walk.fd(), {}, *stopped_, Unlooked::Cause::EntryLimit, max_entries_);
        }
        return walked;
    }

private:
    // Names what the look did not go through, by the way the look came (`shown`) and where it
    // really is: the folder `fd` (joined with the entry `name` of it, when one is given). When
    // that cannot be named, that is why it is named.
    void unlooked(std::string shown, int fd, std::string_view name, std::string why,
                  Unlooked::Cause cause = Unlooked::Cause::System, std::uint64_t limit = 0) {
        unlooked_at(std::move(shown), real_place(fd, name), std::move(why), cause, limit);
    }
    void unlooked_at(std::string shown, RealPlace where, std::string why, Unlooked::Cause cause = Unlooked::Cause::System,
                     std::uint64_t limit = 0) {
        if (where.err != 0) {
            why = file_utils::os_error_text(where.err);
            cause = Unlooked::Cause::RealPathUnnamed;
            limit = 0;
        }
        out_.unlooked.push_back({fs::path(std::move(shown)), std::move(where.path), std::move(why), cause, limit});
    }

    // The link `name` of the folder the walk stands in, whose real place is `base` (for the
    // link's text): read by its text and by what the kernel opens from the folder the walk
    // holds; a folder it leads to (not the one looked for) is looked through there.
    Result<void> at_link(const rooted::FolderWalk& walk, const std::string& name, const std::string& base, int depth) {
        const std::string shown = walk.shown(name);
        auto text = rooted::link_text_at(walk.fd(), name, shown);
        if (!text) {
            unlooked(shown, walk.fd(), name, system_text(text.error()));
            return {};
        }
        const fs::path written(*text);
        const fs::path lexical = (written.is_absolute() ? written : fs::path(base) / written).lexically_normal();
        auto destination = rooted::open_destination_at(walk.fd(), name, shown);
        if (!destination) {
            unlooked(shown, walk.fd(), name, system_text(destination.error()));
            return {};
        }
        // Nothing at its end, now or after the folder goes.
        if (!*destination) return {};
        const rooted::UniqueFd& to = **destination;
        auto found_real = rooted::real_path_at(to.get());
        if (!found_real) {
            unlooked(shown, walk.fd(), name, system_text(found_real.error()), Unlooked::Cause::RealPathUnnamed);
            return {};
        }
        const fs::path& real = *found_real;
        if (leads_into(lexical, into_) || leads_into(real, into_)) {
            RealPlace where = real_place(walk.fd(), name);
            // Where it really is cannot be named: whose it is cannot be told.
            if (where.err != 0) unlooked_at(shown, std::move(where), {});
            else out_.links.push_back({fs::path(shown), std::move(where.path), real});
            return {};
        }
        struct stat st {};
        if (::fstat(to.get(), &st) != 0) {
            const int err = errno;
            unlooked(shown, walk.fd(), name, file_utils::os_error_text(err));
            return {};
        }
        if (!S_ISDIR(st.st_mode) || seen_.contains({st.st_dev, st.st_ino})) return {};
        if (depth >= kMostLinkedFolders) {
            unlooked(shown, walk.fd(), name,
                     fmt::format("a link to a folder behind {} linked folders, more than one look goes through",
                                 kMostLinkedFolders),
                     Unlooked::Cause::TooDeep, kMostLinkedFolders);
            return {};
        }
        return tree(rooted::EntryAt{to.get(), ".", shown}, real.native(), depth + 1);
    }

    std::span<const fs::path> into_;
    std::uint64_t max_entries_;
    Search& out_;
    std::set<FolderId> seen_;
    std::optional<std::string> stopped_;
};

}  // namespace

Search links_into(const fs::path& root, std::span<const fs::path> into, std::uint64_t max_entries) {
    Search out;
    const rooted::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) {
        if (errno != ENOENT) out.unlooked.push_back({root, {}, file_utils::os_error_text(errno)});
        return out;
    }
    Look look(into, max_entries, out);
    (void)look.tree({top.get(), ".", root.native()}, std::nullopt, 0);
    return out;
}

}  // namespace utils::link_search
