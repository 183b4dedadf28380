#include "sync/whole_copy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error/try.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::whole_copy {

namespace fs = std::filesystem;
namespace rooted = utils::rooted_dir;

namespace {

constexpr std::string_view kTarget = "sync::whole_copy";

void drop(const Entry& temp) {
    if (auto removed = rooted::remove_tree_at(temp); !removed)
        LOG_WARN(kTarget, "Could not remove the unfinished copy {}: {}", utils::path_text(temp.shown),
                 removed.error().message());
}

bool is_empty_folder(const Entry& entry) {
    auto folder = rooted::open_folder_at(entry);
    if (!folder) return false;
    auto listed = rooted::list_at(folder->get(), entry.shown);
    return listed && listed->empty();
}

// The hidden temporary sibling of `to`, beside it or in the folder `in`.
Entry temp_of(const Entry& to, const TempFolder& in = {}) {
    std::string name = paths::temp_sibling_name(to.name);
    if (in.dir < 0) return rooted::beside(to, std::move(name));
    std::string shown = rooted::shown_in(in.shown.native(), name);
    return Entry{in.dir, std::move(name), std::move(shown)};
}

struct Seams {
    std::mutex mu;
    std::function<void(const std::string&)> before_swap;
    std::atomic<bool> no_exchange{false};
};
Seams& seams() {
    static Seams s;
    return s;
}

void before_swap(const Entry& link) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(seams().mu);
        hook = seams().before_swap;
    }
    if (hook) hook(link.shown);
}

AppError not_the_checked_link(const Entry& link, std::string_view what) {
    return AppError::other(
        fmt::format("{} is no longer the link that was checked: {}", utils::path_text(link.shown), what));
}

// Whether `entry` is the link `checked`: a link, that very one, with the same text.
bool is_checked_link(const Entry& entry, const CheckedLink& checked) {
    const auto st = rooted::stat_at(entry.dir, entry.name);
    if (!st || !S_ISLNK(st->st_mode) || st->st_dev != checked.dev || st->st_ino != checked.ino) return false;
    const auto text = rooted::link_text_at(entry.dir, entry.name, entry.shown);
    return text && *text == checked.text;
}

// Removes the copy `temp` when it still is the copy that was made (`copy` its lstat then).
void drop_if_copy(const Entry& temp, const struct stat& copy) {
    const auto st = rooted::stat_at(temp.dir, temp.name);
    if (!st || st->st_dev != copy.st_dev || st->st_ino != copy.st_ino) {
        LOG_ERROR(kTarget, "Left {} in place: it is not the copy that was made there", utils::path_text(temp.shown));
        return;
    }
    drop(temp);
}

// Removes the checked link from the hidden name it was moved to.
void remove_replaced(const Entry& link) {
    if (::unlinkat(link.dir, link.name.c_str(), 0) != 0)
        LOG_WARN(kTarget, "Could not remove the link {} that a copy replaced: {}", utils::path_text(link.shown),
                 utils::file_utils::os_error_text(errno));
}

// Puts the entry moved `aside` back under its name `to`, over nothing that came there meanwhile
// where the file system can tell.
void move_back(const Entry& aside, const Entry& to) {
    int done = ::renameat2(aside.dir, aside.name.c_str(), to.dir, to.name.c_str(), RENAME_NOREPLACE);
    if (done != 0 && (errno == EINVAL || errno == ENOSYS))
        done = ::renameat(aside.dir, aside.name.c_str(), to.dir, to.name.c_str());
    if (done != 0)
        LOG_ERROR(kTarget, "Could not put {} back at {}: {}", utils::path_text(aside.shown), utils::path_text(to.shown),
                  utils::file_utils::os_error_text(errno));
}

// A copy cut short: a regular file shorter than the master's that holds its beginning.
bool is_beginning_of(const Entry& file, const struct stat& st, const Entry& master, const struct stat& mst) {
    return S_ISREG(st.st_mode) && S_ISREG(mst.st_mode) && st.st_size < mst.st_size &&
           rooted::same_bytes_at(file, master, st.st_size);
}

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// One folder of complete_from, the walks standing in the master's folder and the profile's:
// answers the subfolders both have.
Result<std::vector<std::string>> complete_folder(const rooted::FolderWalk& master, const rooted::FolderWalk& folder,
                                                 utils::Semaphore& io, Completion& out) {
    std::vector<std::string> names;
    for (auto& e : TRY(rooted::list_at(master.fd(), master.shown()))) names.push_back(std::move(e.name));
    std::sort(names.begin(), names.end());
    std::vector<std::string> both;
    for (const auto& name : names) {
        if (paths::is_temp_sibling_name(name)) continue;
        const Entry from = master.entry(name);
        const Entry to = folder.entry(name);
        const auto mst = rooted::stat_at(from.dir, from.name);
        if (!mst) continue;  // gone meanwhile
        const auto st = rooted::stat_at(to.dir, to.name);
        if (!st) {
            if (TRY(copy_into_place(from, to, false, io))) ++out.copied;
            continue;
        }
        if (S_ISDIR(mst->st_mode) && S_ISDIR(st->st_mode)) {
            both.push_back(name);
            continue;
        }
        if (rooted::same_tree_at(from, to)) continue;
        if (is_beginning_of(to, *st, from, *mst)) {
            // The rest of a copy cut short: the whole copy replaces it in one step.
            const Entry temp = TRY(copy_beside(from, to, io));
            if (::renameat(temp.dir, temp.name.c_str(), to.dir, to.name.c_str()) != 0) {
                const int err = errno;
                drop(temp);
                return Err(AppError::io_errno(err, to.shown));
            }
            ++out.copied;
            continue;
        }
        if (mtime_ns(*st) > mtime_ns(*mst)) {
            ++out.kept;
            continue;
        }
        // The profile's older, differing entry is kept in the trash; the master's takes its place.
        TRY(utils::trash_utils::move_entry_to_trash(to, "sync"));
        if (TRY(copy_into_place(from, to, false, io))) ++out.copied;
    }
    return both;
}

}  // namespace

Result<Entry> copy_beside(const Entry& from, const Entry& to, utils::Semaphore& io, const TempFolder& in) {
    if (!rooted::stat_at(from.dir, from.name)) return Err(AppError::io_errno(errno, from.shown));
    const Entry temp = temp_of(to, in);
    auto copied = rooted::copy_tree_at(from, temp, rooted::TreeCopy{&io, rooted::Existing::Refuse, {}});
    if (!copied) {
        drop(temp);
        return Err(std::move(copied).error());
    }
    if (!rooted::stat_at(temp.dir, temp.name)) return Err(AppError::io_errno(ENOENT, from.shown));  // nothing it could copy
    return temp;
}

Result<bool> put_in_place(const Entry& temp, const Entry& to, bool over_empty_folder) {
    if (::renameat2(temp.dir, temp.name.c_str(), to.dir, to.name.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    if (err == EINVAL && !rooted::stat_at(to.dir, to.name)) {
        // A file system without the no-replace rename: nothing is there, a plain rename does.
        if (::renameat(temp.dir, temp.name.c_str(), to.dir, to.name.c_str()) == 0) return true;
        err = errno;
    }
    if ((err == EEXIST || err == EINVAL) && over_empty_folder && is_empty_folder(to)) {
        // A folder replaces an empty one in one step; one that filled meanwhile stays.
        if (::renameat(temp.dir, temp.name.c_str(), to.dir, to.name.c_str()) == 0) return true;
        err = errno;
    }
    drop(temp);
    if (err == EEXIST || err == ENOTEMPTY || err == EISDIR || err == ENOTDIR || err == EINVAL) return false;
    return Err(AppError::io_errno(err, to.shown));
}

Result<bool> copy_into_place(const Entry& from, const Entry& to, bool over_empty_folder, utils::Semaphore& io,
                             const TempFolder& in) {
    const Entry temp = TRY(copy_beside(from, to, io, in));
    return put_in_place(temp, to, over_empty_folder);
}

Result<CheckedLink> check_link(const Entry& link, const struct stat& seen) {
    if (S_ISLNK(seen.st_mode)) {
        auto text = rooted::link_text_at(link.dir, link.name, link.shown);
        if (text) {
            CheckedLink checked{seen.st_dev, seen.st_ino, std::move(*text)};
            if (is_checked_link(link, checked)) return checked;
        }
    }
    return Err(not_the_checked_link(link, "something took its place"));
}

Result<void> swap_for_link(const Entry& temp, const Entry& link, const CheckedLink& checked) {
    before_swap(link);
    // The copy as it was made: only that is ever removed when the swap is undone.
    const auto copy = rooted::stat_at(temp.dir, temp.name);
    if (!copy) return Err(AppError::io_errno(errno, temp.shown));
    const bool exchange = !seams().no_exchange.load();
    if (exchange && ::renameat2(temp.dir, temp.name.c_str(), link.dir, link.name.c_str(), RENAME_EXCHANGE) == 0) {
        if (!is_checked_link(temp, checked)) {
            // Not the link: the player's entry goes back under its name as it came out.
            if (::renameat2(temp.dir, temp.name.c_str(), link.dir, link.name.c_str(), RENAME_EXCHANGE) != 0) {
                const int err = errno;
                LOG_ERROR(kTarget, "Could not put back {}, which took the place of a link, from {}: {}",
                          utils::path_text(link.shown), utils::path_text(temp.shown),
                          utils::file_utils::os_error_text(err));
                return Err(AppError::io_errno(err, link.shown));
            }
            drop_if_copy(temp, *copy);
            return Err(not_the_checked_link(link, "something took its place during the copy"));
        }
        remove_replaced(temp);
        return {};
    }
    const int err = exchange ? errno : EINVAL;
    if (err != EINVAL && err != ENOSYS) {
        drop(temp);
        return Err(AppError::io_errno(err, link.shown));
    }
    // No exchange on this file system: what stands at the link's name is moved aside and goes
    // only when it is the link; the copy follows it at once, and the link comes back when the
    // copy cannot.
    const Entry aside = temp_of(link);
    if (::renameat(link.dir, link.name.c_str(), aside.dir, aside.name.c_str()) != 0) {
        const int aside_err = errno;
        drop(temp);
        return Err(AppError::io_errno(aside_err, link.shown));
    }
    if (!is_checked_link(aside, checked)) {
        move_back(aside, link);
        drop_if_copy(temp, *copy);
        return Err(not_the_checked_link(link, "something took its place during the copy"));
    }
    if (::renameat(temp.dir, temp.name.c_str(), link.dir, link.name.c_str()) != 0) {
        const int rename_err = errno;
        move_back(aside, link);
        drop(temp);
        return Err(AppError::io_errno(rename_err, link.shown));
    }
    remove_replaced(aside);
    return {};
}

Result<void> remove_whole(const Entry& entry) {
    if (!rooted::stat_at(entry.dir, entry.name)) return {};
    const Entry hidden = temp_of(entry);
    if (::renameat(entry.dir, entry.name.c_str(), hidden.dir, hidden.name.c_str()) != 0)
        return Err(AppError::io_errno(errno, entry.shown));
    return rooted::remove_tree_at(hidden);
}

Result<Completion> complete_from(const Entry& master, const Entry& folder, utils::Semaphore& io) {
    Completion out;
    rooted::FolderWalk from = TRY(rooted::FolderWalk::enter(master));
    rooted::FolderWalk to = TRY(rooted::FolderWalk::enter(folder));
    rooted::FolderWalk* walks[] = {&from, &to};
    TRY(rooted::walk_tree(walks, rooted::TreeVisit{[&] { return complete_folder(from, to, io, out); }, {}, {}}));
    return out;
}

namespace testing {
void set_before_swap(std::function<void(const std::string& link)> hook) {
    std::lock_guard lock(seams().mu);
    seams().before_swap = std::move(hook);
}
void set_no_exchange(bool no_exchange) { seams().no_exchange = no_exchange; }
}  // namespace testing

}  // namespace sync_packs::whole_copy
