/*
 * Works on folders and the trees below them by descriptor: names are opened one at a time in a
 * folder already held, so renaming a folder above does not send the work elsewhere. The open_below
 * functions follow a list of names and answer the folder reached, or the link or missing place
 * that stopped them. FolderWalk moves one level down or up, and walk_tree drives one or more of
 * them in step, with callbacks at the folders; removing, copying, comparing and counting are built
 * as such callbacks. An EntryAt only borrows its folder's descriptor, so that folder must stay
 * open while the entry is used.
 */
#include "utils/rooted_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "error/try.hpp"
#include "utils/runtime.hpp"

namespace utils::rooted_dir {

namespace fs = std::filesystem;

// Splits at slashes and drops empty parts: "mods//a.jar" gives "mods" and "a.jar", and an empty
// text gives an empty list. An absolute text, or ".." as a part, gives nullopt, since either could
// lead out of the root.
std::optional<std::vector<std::string>> segments(std::string_view relative) {
    if (!relative.empty() && relative.front() == '/') return std::nullopt;
    std::vector<std::string> out;
    for (std::size_t at = 0; at <= relative.size();) {
        // After the last slash find gives npos, which min turns into the text's length; at then
        // becomes one more than that and the loop ends.
        const std::size_t end = std::min(relative.find('/', at), relative.size());
        const std::string_view part = relative.substr(at, end - at);
        if (part == "..") return std::nullopt;
        if (!part.empty()) out.emplace_back(part);
        at = end + 1;
    }
    return out;
}

// Looks at the entry itself, not at what a link points to. On nullopt errno still holds the
// reason, and several callers read it, so it must be read before another call can change it.
std::optional<struct stat> stat_at(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

bool is_link_at(int dir, const std::string& name) {
    const auto st = stat_at(dir, name);
    return st && S_ISLNK(st->st_mode);
}

namespace {

// Apart from an error there are three outcomes: dir holds the last folder, or dir is emptied and
// either missing or link names the place where the walk stopped. With no parts the answer is start
// itself.
Result<Reached> walk_from(UniqueFd start, const fs::path& root, std::span<const std::string> parts, Missing missing,
                          const LinkPass& pass) {
    Reached walk{std::move(start), std::nullopt, std::nullopt};
    fs::path here = root;
    for (const auto& part : parts) {
        here /= part;
        // EEXIST does not say what is there; the open that follows finds out whether it is a
        // folder.
        if (missing == Missing::Create && ::mkdirat(walk.dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
            return Err(AppError::io_errno(errno, here.string()));
        UniqueFd next(::openat(walk.dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // Saved at once, because the stat calls below overwrite errno.
            const int err = errno;
            // Answered as missing only if a second look finds nothing there either.
            if (err == ENOENT && missing == Missing::Stop && !stat_at(walk.dir.get(), part)) {
                walk.dir = UniqueFd();
                walk.missing = here;
                return walk;
            }
            if (!is_link_at(walk.dir.get(), part)) return Err(AppError::io_errno(err, here.string()));
            // The callback judges a link by its path and may give a descriptor to go on from. No
            // callback, no answer or an empty descriptor stops the walk at the link.
            std::optional<UniqueFd> passed = pass ? pass(here) : std::nullopt;
            if (!passed || !*passed) {
                walk.dir = UniqueFd();
                walk.link = here;
                return walk;
            }
            next = std::move(*passed);
        }
        walk.dir = std::move(next);
    }
    return walk;
}

}  // namespace

Result<Reached> open_below(const fs::path& root, std::span<const std::string> parts, Missing missing,
                           const LinkPass& pass) {
    // Without O_NOFOLLOW, so the root itself may be a link; the rule against links starts with the
    // names below it.
    UniqueFd start(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!start) return Err(AppError::io_errno(errno, root.string()));
    return walk_from(std::move(start), root, parts, missing, pass);
}

Result<Reached> open_below_at(int from, const fs::path& shown, std::span<const std::string> parts, Missing missing,
                              const LinkPass& pass) {
    // A duplicate, since the walk gives up each descriptor it moves on from, while this one stays
    // the caller's.
    UniqueFd start(::fcntl(from, F_DUPFD_CLOEXEC, 0));
    if (!start) return Err(AppError::io_errno(errno, shown.string()));
    return walk_from(std::move(start), shown, parts, missing, pass);
}

// Opens all but the last name and does not look at the last one, which may be missing. For
// "a/b/c.txt" the folder is a/b and the name "c.txt". The parent can still be a walk that stopped
// early, so it has to be tested before its dir is used.
Result<ReachedEntry> open_parent_below(const fs::path& root, std::string_view relative, Missing missing,
                                       const LinkPass& pass) {
    auto parts = segments(relative);
    if (!parts || parts->empty())
        return Err(AppError::io_message(fmt::format("{}: not a path below {}", relative, root.string())));
    std::string name = std::move(parts->back());
    parts->pop_back();
    return ReachedEntry{TRY(open_below(root, *parts, missing, pass)), std::move(name)};
}

Result<UniqueFd> open_file_below(const fs::path& root, std::string_view relative, struct stat* st) {
    auto entry = TRY(open_parent_below(root, relative));
    const fs::path path = root / std::string(relative);
    if (!entry.parent)
        return Err(AppError::io_message(fmt::format("{}: a link on the way (os error {})", entry.parent.link->string(), ELOOP)));
    // Opened from the folder reached and not by path again, so a folder on the way that is swapped
    // for a link after the walk makes no difference.
    return utils::file_utils::open_regular_file_at(entry.parent.dir.get(), entry.name, path.native(), st);
}

namespace {

Result<std::vector<DirEntry>> list_in(int dir, std::string_view shown) {
    // A description of its own: the listing's position is not shared with `dir`.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Err(AppError::io_errno(errno, shown));
    // On success the stream owns fd and closedir closes it; only when this fails must fd be closed
    // by hand.
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        const int err = errno;
        ::close(fd);
        return Err(AppError::io_errno(err, shown));
    }
    std::vector<DirEntry> out;
    for (;;) {
        // readdir gives null both at the end and on failure, and only errno tells the two apart,
        // so it must be zero before each call.
        errno = 0;
        const dirent* e = ::readdir(stream);
        if (!e) break;
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry{std::string(name), DirEntry::Kind::Other};
        unsigned char type = e->d_type;
        // Some file systems leave d_type unknown, and the kind then comes from a stat that follows
        // no link. An entry gone since it was read is left out; another failure ends the listing.
        if (type == DT_UNKNOWN) {
            const auto st = stat_at(::dirfd(stream), entry.name);
            if (!st && errno == ENOENT) continue;
            if (!st) {
                const int err = errno;
                ::closedir(stream);
                return Err(AppError::io_errno(err, shown_in(shown, entry.name)));
            }
            type = S_ISDIR(st->st_mode) ? DT_DIR : S_ISLNK(st->st_mode) ? DT_LNK : S_ISREG(st->st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) entry.kind = DirEntry::Kind::Folder;
        else if (type == DT_LNK) entry.kind = DirEntry::Kind::Link;
        // Files share Kind::Other with sockets, pipes and devices; this flag is what tells them
        // apart.
        entry.regular = type == DT_REG;
        out.push_back(std::move(entry));
    }
    const int err = errno;
    ::closedir(stream);
    if (err != 0) return Err(AppError::io_errno(err, shown));
    return out;
}

}  // namespace

Result<std::vector<DirEntry>> list_at(int dir, const fs::path& shown) { return list_in(dir, shown.native()); }

std::optional<fs::path> real_path_of(int fd) {
    auto real = real_path_at(fd);
    if (!real) return std::nullopt;
    return std::move(*real);
}

// The link under /proc/self/fd holds the present path of what is open, so a folder renamed after
// it was opened is found at its new place.
Result<fs::path> real_path_at(int fd, std::string_view shown) {
    std::error_code ec;
    fs::path p = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
    if (ec) return Err(AppError::io(ec, shown));
    return p;
}

// Opens what the name leads to, links followed. O_PATH needs no read permission on the
// destination. An empty optional means that the name leads nowhere: nothing is there, a non-folder
// is on the way, or links go in a circle.
Result<std::optional<UniqueFd>> open_destination_at(int dir, const std::string& name, std::string_view shown) {
    UniqueFd to(::openat(dir, name.c_str(), O_PATH | O_CLOEXEC));
    if (to) return std::optional<UniqueFd>(std::move(to));
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) return std::optional<UniqueFd>();
    return Err(AppError::io_errno(err, shown));
}

// ---- trees below a folder already reached ----

std::string shown_in(std::string_view folder, std::string_view name) {
    // Puts one slash between the two and doubles none: "/" and "a" give "/a", while an empty
    // folder text and "a" give "a".
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// Another name in the same folder, with the shown path changed to match: "mods/a.jar" with "b.jar"
// is shown as "mods/b.jar". The descriptor is the one of the given entry, not a duplicate.
EntryAt beside(const EntryAt& entry, std::string name) {
    const std::size_t slash = entry.shown.rfind('/');
    std::string shown = slash == std::string::npos ? name : shown_in(std::string_view(entry.shown).substr(0, slash), name);
    return EntryAt{entry.dir, std::move(name), std::move(shown)};
}

Result<OpenedEntry> open_entry(const fs::path& path) {
    fs::path full = path;
    if (full.has_relative_path() && !full.has_filename()) full = full.parent_path();  // "a/b/" names "b"
    std::string name = full.filename().native();
    if (name.empty() || name == "." || name == "..")
        return Err(AppError::io_message(fmt::format("{}: not a path to an entry", path.string())));
    fs::path parent = full.parent_path();
    // A bare name such as "b" lies in the current folder. Links in the parent path are followed,
    // but the entry itself is not opened, so it may be a link or missing.
    if (parent.empty()) parent = ".";
    UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return Err(AppError::io_errno(errno, parent.string()));
    return OpenedEntry{std::move(dir), std::move(name), full.native()};
}

namespace {

// The errno of an open with O_NOFOLLOW | O_DIRECTORY that met a link: ELOOP, as for a final
// link without O_DIRECTORY.
int folder_open_errno(int dir, const std::string& name) {
    // Taken before is_link_at, whose stat would overwrite it.
    const int err = errno;
    return err == ENOTDIR && is_link_at(dir, name) ? ELOOP : err;
}

// Device and inode together identify a folder whatever its path is; FolderWalk::up uses them to
// recognise the folder it came from.
std::optional<std::pair<dev_t, ino_t>> identity_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

Result<UniqueFd> open_folder_at(const EntryAt& folder) {
    UniqueFd fd(::openat(folder.dir, folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return Err(AppError::io_errno(folder_open_errno(folder.dir, folder.name), folder.shown));
    return fd;
}

Result<FolderWalk> FolderWalk::enter(const EntryAt& root) {
    FolderWalk walk;
    walk.here_ = TRY(open_folder_at(root));
    const auto id = identity_of(walk.here_.get());
    if (!id) return Err(AppError::io_errno(errno, root.shown));
    walk.at_ = Frame{id->first, id->second, root.name};
    walk.shown_ = root.shown;
    return walk;
}

// The entry borrows the descriptor of the folder the walk stands in, so it is good only until the
// next down or up. The text is built first because the name is then moved away.
EntryAt FolderWalk::entry(std::string name) const {
    std::string shown = shown_in(shown_, name);
    return EntryAt{here_.get(), std::move(name), std::move(shown)};
}

// Answers 0 or an errno. The walk changes only after the open and the stat have both succeeded, so
// a failed step leaves it where it was. It holds one descriptor however deep it goes; above_ keeps
// the identities needed to check the way back.
int FolderWalk::down(const std::string& name) {
    UniqueFd next(::openat(here_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return folder_open_errno(here_.get(), name);
    const auto id = identity_of(next.get());
    if (!id) return errno;
    above_.push_back(std::move(at_));
    at_ = Frame{id->first, id->second, name};
    here_ = std::move(next);
    // The old length is enough to restore the text: after going from "/a" to "/a/b", up cuts it
    // back to 2 characters.
    shown_above_.push_back(shown_.size());
    shown_ = shown_in(shown_, name);
    return 0;
}

Result<std::string> FolderWalk::up() {
    if (above_.empty()) return Err(AppError::io_message(fmt::format("{}: the top of the walk", shown_)));
    // A view into shown_, good only until the resize below.
    const std::string_view shown = std::string_view(shown_).substr(0, shown_above_.back());
    UniqueFd parent(::openat(here_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return Err(AppError::io_errno(errno, shown));
    const auto id = identity_of(parent.get());
    if (!id) return Err(AppError::io_errno(errno, shown));
    // If the folder was moved during the walk, ".." leads to a different parent. Going on there
    // would remove or copy entries outside the tree, so the walk ends instead.
    if (id->first != above_.back().dev || id->second != above_.back().ino)
        return Err(AppError::io_message(fmt::format("{}: moved out of {} while the launcher worked in it", shown_, shown)));
    std::string left = std::move(at_.name);
    at_ = std::move(above_.back());
    above_.pop_back();
    here_ = std::move(parent);
    shown_.resize(shown_above_.back());
    shown_above_.pop_back();
    return left;
}

// Goes depth first without recursion; pending holds one list per level, from the top to the folder
// the walks stand in. With one subfolder "a" the order is: folder() for the top, down, folder()
// for "a", up, left("a"). For the top itself left is not called.
Result<void> walk_tree(std::span<FolderWalk* const> walks, const TreeVisit& visit) {
    std::vector<std::vector<std::string>> pending;  // per level, the next subfolder last
    const auto visit_here = [&]() -> Result<void> {
        auto folders = TRY(visit.folder());
        // Names are taken from the back, so "a", "b" is stored as "b", "a" and "a" is entered
        // first.
        std::reverse(folders.begin(), folders.end());
        pending.push_back(std::move(folders));
        return {};
    };
    TRY(visit_here());
    while (!pending.empty()) {
        if (pending.back().empty()) {
            pending.pop_back();
            // That was the list of the top, and up() would fail there.
            if (pending.empty()) break;
            std::string left;
            // The walks all went down by the same name, so it does not matter whose answer is
            // kept.
            for (FolderWalk* walk : walks) left = TRY(walk->up());
            if (visit.left) TRY(visit.left(left));
            continue;
        }
        const std::string name = std::move(pending.back().back());
        pending.back().pop_back();
        int err = walks.front()->down(name);
        // The callback answers whether to try again: true gives one more try, whose failure ends
        // the walk, and false passes the name over. It is asked about the first walk only; a
        // failure of another walk ends everything.
        if (err != 0 && visit.not_entered) {
            if (!TRY(visit.not_entered(name, err))) continue;
            err = walks.front()->down(name);
        }
        if (err != 0) return Err(AppError::io_errno(err, walks.front()->shown(name)));
        for (FolderWalk* walk : walks.subspan(1))
            if (const int e = walk->down(name); e != 0) return Err(AppError::io_errno(e, walk->shown(name)));
        TRY(visit_here());
    }
    return {};
}

// ---- removing ----

namespace {

// Gives this user's folder the owner's read, write and search bits where it lacks them, acting on
// the descriptor held; false when it is not this user's or nothing needed doing (what the bits
// stood in the way of then fails with its own reason).
bool open_up(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & S_IRWXU) == S_IRWXU)
        return false;
    // Adds the owner's bits to those already there: 0555 becomes 0755. The mask 07777 carries the
    // set-id and sticky bits along.
    const mode_t mode = (st.st_mode & 07777) | S_IRWXU;
    if (::fchmod(fd, mode) == 0) return true;
    // A descriptor opened for the path only cannot be changed itself; its /proc link can.
    return ::chmod(fmt::format("/proc/self/fd/{}", fd).c_str(), mode) == 0;
}

// The subfolder `name` of `dir` opened up, reached without following a link: for a folder that
// cannot even be opened for reading.
bool open_up_at(int dir, const std::string& name) {
    // O_PATH asks for no right on the folder itself, so it works where an open for reading gives
    // EACCES.
    const UniqueFd path_only(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return path_only && open_up(path_only.get());
}

// unlinkat; a missing entry is no error.
Result<void> unlink_in(int dir, const std::string& name, int flags, std::string_view shown) {
    // An entry that is already gone counts as removed, so a tree that something else is deleting
    // too does not fail here.
    if (::unlinkat(dir, name.c_str(), flags) == 0 || errno == ENOENT) return {};
    return Err(AppError::io_errno(errno, shown));
}

}  // namespace

// Taking an entry out of a folder needs write and search rights on that folder, not on the entry.
// AT_EACCESS tests the effective user, the one unlinkat acts as.
Result<void> may_remove_at(const EntryAt& entry) {
    if (::faccessat(entry.dir, ".", W_OK | X_OK, AT_EACCESS) != 0) return Err(AppError::io_errno(errno, entry.shown));
    return {};
}

// Files and links go while their folder is listed; a subfolder goes in the last callback, once the
// walk has emptied and left it; the top goes after the walk. A missing entry counts as removed.
Result<void> remove_tree_at(const EntryAt& entry) {
    const auto st = stat_at(entry.dir, entry.name);
    if (!st) {
        if (errno == ENOENT) return {};
        return Err(AppError::io_errno(errno, entry.shown));
    }
    // The folder that holds the entry is not the tree's: its bits stay as its owner set them.
    if (!S_ISDIR(st->st_mode)) return unlink_in(entry.dir, entry.name, 0, entry.shown);
    // A folder whose top cannot be taken out of the folder that holds it is refused before any
    // of it goes, rather than emptied and left there.
    TRY(may_remove_at(entry));
    {
        auto entered = FolderWalk::enter(entry);
        // A top folder that cannot be entered is opened up and tried once more.
        if (!entered && open_up_at(entry.dir, entry.name)) entered = FolderWalk::enter(entry);
        FolderWalk walk = TRY(std::move(entered));
        FolderWalk* walks[] = {&walk};
        TRY(walk_tree(walks, TreeVisit{
                                 [&]() -> Result<std::vector<std::string>> {
                                     // Every folder of the tree is opened up before it is listed,
                                     // so it can be listed, emptied and left.
                                     open_up(walk.fd());
                                     std::vector<std::string> folders;
                                     for (auto& e : TRY(list_in(walk.fd(), walk.shown()))) {
                                         // Subfolders are only noted here; walk_tree enters them
                                         // after the whole listing is done.
                                         if (e.kind == DirEntry::Kind::Folder) folders.push_back(std::move(e.name));
                                         else TRY(unlink_in(walk.fd(), e.name, 0, walk.shown(e.name)));
                                     }
                                     return folders;
                                 },
                                 [&](const std::string& name, int err) -> Result<bool> {
                                     // Not even readable: opened up through the folder above.
                                     if (err == EACCES && open_up_at(walk.fd(), name)) return true;
                                     if (err != ENOENT && err != ELOOP && err != ENOTDIR)
                                         return Err(AppError::io_errno(err, walk.shown(name)));
                                     // Gone, or no folder any more: a link put in its place goes as itself.
                                     TRY(unlink_in(walk.fd(), name, 0, walk.shown(name)));
                                     // Makes walk_tree go on with the next name.
                                     return false;
                                 },
                                 [&](const std::string& name) {
                                     // The walk has already gone up, so fd() is the folder above.
                                     // AT_REMOVEDIR takes only an empty folder, so a file added in
                                     // the meantime makes this fail and is not lost.
                                     return unlink_in(walk.fd(), name, AT_REMOVEDIR, walk.shown(name));
                                 }}));
    }
    // The top goes from the folder that holds it, once the walk let it go.
    return unlink_in(entry.dir, entry.name, AT_REMOVEDIR, entry.shown);
}

// ---- copying ----

Result<std::string> link_text_at(int dir, const std::string& name, std::string_view shown) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir, name.c_str(), text.data(), text.size());
        if (n < 0) return Err(AppError::io_errno(errno, shown));
        // readlinkat cuts a long text without saying so, so a full buffer may hold only a part. A
        // text of 300 bytes fills the first 256; the next round has room for 512 and gets it
        // whole.
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

namespace {

// Makes way for an entry of a merge: a file or link there goes; a folder stays (the mkdir or
// open that follows meets it).
Result<void> clear_for_merge(const EntryAt& to) {
    const auto st = stat_at(to.dir, to.name);
    if (!st || S_ISDIR(st->st_mode)) return {};
    // An entry that vanished after the stat is as good as cleared.
    if (::unlinkat(to.dir, to.name.c_str(), 0) != 0 && errno != ENOENT)
        return Err(AppError::io_errno(errno, to.shown));
    return {};
}

Result<void> copy_link_at(const EntryAt& from, const EntryAt& to, Existing existing) {
    // Read before the target is cleared, so a link that cannot be read does not cost the target
    // its old entry. The text is copied unchanged, so a relative link now counts from its new
    // place.
    const std::string text = TRY(link_text_at(from.dir, from.name, from.shown));
    if (existing == Existing::Merge) TRY(clear_for_merge(to));
    if (::symlinkat(text.c_str(), to.dir, to.name.c_str()) != 0) return Err(AppError::io_errno(errno, to.shown));
    return {};
}

Result<void> copy_file_at(const EntryAt& from, const EntryAt& to, Existing existing) {
    // Opened first for the same reason: if the source cannot be opened, the old target is still
    // there.
    const UniqueFd in = TRY(file_utils::open_regular_file_at(from.dir, from.name, from.shown));
    if (existing == Existing::Merge) TRY(clear_for_merge(to));
    TRY(file_utils::copy_open_file_at(in.get(), from.shown, to.dir, to.name, to.shown,
                                      existing == Existing::Merge ? file_utils::ExistingTarget::Replace
                                                                  : file_utils::ExistingTarget::Refuse));
    return {};
}

// A new folder; in a merge also the folder already there, or one in the place of a link.
Result<void> make_folder_at(const EntryAt& to, Existing existing) {
    if (::mkdirat(to.dir, to.name.c_str(), 0777) == 0) return {};
    const int err = errno;
    // Only a merge looks at what is in the way. A folder is used as it is, a link makes way for a
    // new folder, and a file stays and is answered with EEXIST.
    const auto st = err == EEXIST && existing == Existing::Merge ? stat_at(to.dir, to.name) : std::nullopt;
    if (st && S_ISDIR(st->st_mode)) return {};
    if (!st || !S_ISLNK(st->st_mode)) return Err(AppError::io_errno(err, to.shown));
    TRY(clear_for_merge(to));
    if (::mkdirat(to.dir, to.name.c_str(), 0777) != 0) return Err(AppError::io_errno(errno, to.shown));
    return {};
}

// What the files of one copy share: the count, and the first error of a file copied beside
// the walk.
struct CopyShared {
    const TreeCopy& how;
    std::mutex mu;
    std::uint64_t copied = 0;
    std::optional<AppError> error;
    // Read without the lock by the walk and by the tasks, so that both stop early.
    std::atomic<bool> failed{false};

    // The callback runs under the lock, so reports come one at a time with rising numbers, the
    // first of them 1. Its error is handed back and ends the copy like a failed file.
    Result<void> count(const std::string& name) {
        std::lock_guard lock(mu);
        ++copied;
        if (how.on_copied) return how.on_copied(copied, name);
        return {};
    }
    void fail(AppError e) {
        std::lock_guard lock(mu);
        // Stored before the flag is raised: whoever sees the flag and gives up with a general
        // message finds the real error already in place.
        if (!error) error = std::move(e);
        failed = true;
    }
};

// Shared by the tasks of one folder and closed when the last of them lets go.
std::shared_ptr<UniqueFd> shared_dup(int fd) {
    auto dup = std::make_shared<UniqueFd>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!*dup) return nullptr;
    return dup;
}

// The entries of the folder the walks stand in: files and links copied (files beside the walk
// under the semaphore, when there is one), subfolders made; answers the subfolders.
Result<std::vector<std::string>> copy_folder(const FolderWalk& from, const FolderWalk& to, CopyShared& shared,
                                             std::vector<Task<void>>& tasks) {
    const auto entries = TRY(list_in(from.fd(), from.shown()));
    const Existing existing = shared.how.existing;
    // The walks move on while the files of this folder are copied: those copies hold folders of
    // their own.
    std::shared_ptr<UniqueFd> from_dir, to_dir;
    // Duplicated only when tasks will need them. An empty from_dir therefore also means, further
    // down, that files are copied on the walking thread.
    if (shared.how.io && std::any_of(entries.begin(), entries.end(), [](const DirEntry& e) { return e.regular; })) {
        from_dir = shared_dup(from.fd());
        to_dir = shared_dup(to.fd());
        if (!from_dir || !to_dir) return Err(AppError::io_errno(errno, from.shown()));
    }
    std::vector<std::string> folders;
    // Sockets, pipes and devices match none of the branches, so they are neither copied nor
    // counted.
    for (const auto& e : entries) {
        if (shared.failed) return Err(AppError::io_message("the copy failed"));  // the first error is answered
        const EntryAt source = from.entry(e.name);
        const EntryAt target = to.entry(e.name);
        if (e.kind == DirEntry::Kind::Folder) {
            TRY(make_folder_at(target, existing));
            folders.push_back(e.name);
        } else if (e.kind == DirEntry::Kind::Link) {
            TRY(copy_link_at(source, target, existing));
            TRY(shared.count(e.name));
        } else if (e.regular && !from_dir) {
            TRY(copy_file_at(source, target, existing));
            TRY(shared.count(e.name));
        } else if (e.regular) {
            // Acquired before the task is made, so the walk itself waits when no permit is free.
            // This limits the copies that are queued as well as those that run.
            auto permit = std::make_shared<SemaphorePermit>(TRY(shared.how.io->acquire()));
            // The two entries hold bare descriptor numbers, which stay open only through the
            // captured from_dir and to_dir. The reference to shared holds because copy_tree_at
            // joins the tasks before it returns.
            tasks.push_back(Runtime::global().spawn_blocking(
                [&shared, permit, from_dir, to_dir, file = EntryAt{from_dir->get(), e.name, source.shown},
                 copy = EntryAt{to_dir->get(), e.name, target.shown}]() mutable {
                    if (!shared.failed) {
                        auto copied = copy_file_at(file, copy, shared.how.existing);
                        if (copied) copied = shared.count(copy.name);
                        if (!copied) shared.fail(std::move(copied).error());
                    }
                    // The folders and the permit go as the copy ends, not when the task is joined.
                    from_dir.reset();
                    to_dir.reset();
                    permit.reset();
                }));
        }
    }
    return folders;
}

}  // namespace

// Answers the number of files and links copied; folders are not counted. A link at the top is
// copied as a link, and a top that is neither link, file nor folder copies nothing and gives 0.
Result<std::uint64_t> copy_tree_at(const EntryAt& from, const EntryAt& to, const TreeCopy& how) {
    const auto st = stat_at(from.dir, from.name);
    if (!st) return Err(AppError::io_errno(errno, from.shown));
    CopyShared shared{how};
    if (S_ISLNK(st->st_mode)) {
        TRY(copy_link_at(from, to, how.existing));
        TRY(shared.count(to.name));
    } else if (S_ISREG(st->st_mode)) {
        TRY(copy_file_at(from, to, how.existing));
        TRY(shared.count(to.name));
    } else if (S_ISDIR(st->st_mode)) {
        TRY(make_folder_at(to, how.existing));
        FolderWalk source = TRY(FolderWalk::enter(from));
        FolderWalk target = TRY(FolderWalk::enter(to));
        FolderWalk* walks[] = {&source, &target};
        std::vector<Task<void>> tasks;
        // The target can follow the source down because copy_folder has made each subfolder before
        // the walk enters it. With no not_entered callback, a folder that cannot be entered ends
        // the copy.
        auto walked = walk_tree(walks, TreeVisit{[&] { return copy_folder(source, target, shared, tasks); }, {}, {}});
        // Not returned at once: tasks may still be running with their reference to shared, so they
        // are joined first.
        if (!walked) shared.fail(std::move(walked).error());
        for (auto& task : tasks)
            if (auto joined = task.join(); !joined) shared.fail(std::move(joined).error());
        if (shared.error) return Err(std::move(*shared.error));
    }
    return shared.copied;
}

// ---- comparing and counting ----

bool same_bytes_at(const EntryAt& a, const EntryAt& b, off_t length) {
    const auto fa = file_utils::open_regular_file_at(a.dir, a.name, a.shown);
    const auto fb = file_utils::open_regular_file_at(b.dir, b.name, b.shown);
    if (!fa || !fb) return false;
    // Buffers no larger than the files, left unfilled: most files compared are small.
    const auto size = static_cast<std::size_t>(std::clamp<off_t>(length, 1, 1 << 18));
    const auto ba = std::make_unique_for_overwrite<char[]>(size);
    const auto bb = std::make_unique_for_overwrite<char[]>(size);
    // One read may give less than was asked for, so it is repeated until want is reached, the file
    // ends or an error other than EINTR comes.
    const auto read_full = [](int fd, char* into, std::size_t want) {
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(fd, into + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    };
    // For 600,000 bytes the rounds are 262,144, 262,144 and 75,712. A length of 0 makes no round,
    // and the files count as equal.
    for (off_t left = length; left > 0;) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(size)));
        if (read_full(fa->get(), ba.get(), want) != want || read_full(fb->get(), bb.get(), want) != want) return false;
        if (std::memcmp(ba.get(), bb.get(), want) != 0) return false;
        left -= static_cast<off_t>(want);
    }
    return true;
}

namespace {

// Whether two entries are alike as entries: the same kind, a file of the same size (and the
// same bytes, with `bytes`), a link of the same text. Two folders are alike here; the walk
// compares what they hold.
bool alike(const EntryAt& a, const EntryAt& b, bool bytes) {
    const auto sa = stat_at(a.dir, a.name);
    const auto sb = stat_at(b.dir, b.name);
    // Only the kind is taken from the mode; different permissions do not make entries unlike.
    if (!sa || !sb || (sa->st_mode & S_IFMT) != (sb->st_mode & S_IFMT)) return false;
    if (S_ISREG(sa->st_mode)) return sa->st_size == sb->st_size && (!bytes || same_bytes_at(a, b, sa->st_size));
    if (!S_ISLNK(sa->st_mode)) return true;
    const auto ta = link_text_at(a.dir, a.name, a.shown);
    const auto tb = link_text_at(b.dir, b.name, b.shown);
    return ta && tb && *ta == *tb;
}

// A folder is listed in no fixed order. Sorted by name, two matching folders have the same name at
// each index.
std::vector<DirEntry> sorted(std::vector<DirEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
    return entries;
}

// One pass of same_tree_at: the shapes, or the shapes and the bytes.
bool same_pass(const EntryAt& a, const EntryAt& b, bool bytes) {
    if (!alike(a, b, bytes)) return false;
    const auto st = stat_at(a.dir, a.name);
    // For anything but a folder alike has already decided.
    if (!st || !S_ISDIR(st->st_mode)) return true;
    auto wa = FolderWalk::enter(a);
    auto wb = FolderWalk::enter(b);
    if (!wa || !wb) return false;
    FolderWalk* walks[] = {&*wa, &*wb};
    // A difference ends the walk as an error of its own; any other error is no sameness either.
    return static_cast<bool>(walk_tree(walks, TreeVisit{[&]() -> Result<std::vector<std::string>> {
                                                            const auto la = sorted(TRY(list_in(wa->fd(), wa->shown())));
                                                            const auto lb = sorted(TRY(list_in(wb->fd(), wb->shown())));
                                                            const auto differ = [] { return Err(AppError::other("differs")); };
                                                            // Also keeps lb[i] in range in the loop below.
                                                            if (la.size() != lb.size()) return differ();
                                                            std::vector<std::string> folders;
                                                            for (std::size_t i = 0; i < la.size(); ++i) {
                                                                const EntryAt ea = wa->entry(la[i].name);
                                                                const EntryAt eb = wb->entry(lb[i].name);
                                                                if (la[i].name != lb[i].name || !alike(ea, eb, bytes)) return differ();
                                                                // By now the other side has the same name and kind,
                                                                // so one list serves both walks.
                                                                if (la[i].kind == DirEntry::Kind::Folder) folders.push_back(la[i].name);
                                                            }
                                                            return folders;
                                                        },
                                                        {}, {}}));
}

}  // namespace

// The first pass reads no file contents, so trees that differ in names, kinds, sizes or link texts
// are told apart cheaply. Bytes are read only when everything else matched.
bool same_tree_at(const EntryAt& a, const EntryAt& b) { return same_pass(a, b, false) && same_pass(a, b, true); }

// Links and special entries are not counted. A subfolder that cannot be entered or listed is an
// error, so the answer is not a count that silently left something out.
Result<std::uint64_t> count_files_at(const EntryAt& folder) {
    FolderWalk walk = TRY(FolderWalk::enter(folder));
    FolderWalk* walks[] = {&walk};
    std::uint64_t count = 0;
    TRY(walk_tree(walks, TreeVisit{[&]() -> Result<std::vector<std::string>> {
                                       std::vector<std::string> folders;
                                       for (auto& e : TRY(list_in(walk.fd(), walk.shown()))) {
                                           if (e.kind == DirEntry::Kind::Folder) folders.push_back(std::move(e.name));
                                           else if (e.regular) ++count;
                                       }
                                       return folders;
                                   },
                                   {}, {}}));
    return count;
}

}  // namespace utils::rooted_dir
