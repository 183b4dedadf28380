#include "sync/whole_copy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "error/try.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/path_utils.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::whole_copy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "sync::whole_copy";

std::optional<struct stat> lstat_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

void drop(const fs::path& temp) {
    if (auto removed = utils::file_utils::remove_tree(temp); !removed)
        LOG_WARN(kTarget, "Could not remove the unfinished copy {}: {}", utils::path_text(temp), removed.error().message());
}

bool is_empty_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec)) && fs::is_empty(path, ec) && !ec;
}

// ---- comparing ----

// One entry of a tree as compared: its place in the tree, kind, size and link text.
struct Shape {
    std::string rel;
    mode_t kind = 0;
    off_t size = 0;
    std::string link;
    bool operator==(const Shape&) const = default;
};

bool shape_of(const fs::path& path, const std::string& rel, std::vector<Shape>& out) {
    const auto st = lstat_of(path);
    if (!st) return false;
    Shape shape{rel, static_cast<mode_t>(st->st_mode & S_IFMT), S_ISREG(st->st_mode) ? st->st_size : 0, {}};
    if (S_ISLNK(st->st_mode)) {
        std::error_code ec;
        shape.link = fs::read_symlink(path, ec).native();
        if (ec) return false;
    }
    out.push_back(shape);
    if (!S_ISDIR(st->st_mode)) return true;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().native());
    if (ec) return false;
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        if (!shape_of(path / name, rel + "/" + name, out)) return false;
    return true;
}

// Whether `a` holds the first `length` bytes of `b` (both regular files, no link followed).
bool same_bytes(const fs::path& a, const fs::path& b, off_t length) {
    using utils::file_utils::FinalLink;
    auto fa = utils::file_utils::open_regular_file(a, FinalLink::Refuse);
    auto fb = utils::file_utils::open_regular_file(b, FinalLink::Refuse);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 18), bb(1 << 18);
    off_t left = length;
    while (left > 0) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(ba.size())));
        auto read_full = [want](int fd, char* into) {
            std::size_t got = 0;
            while (got < want) {
                const ssize_t n = ::read(fd, into + got, want - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            return got;
        };
        if (read_full(fa->get(), ba.data()) != want || read_full(fb->get(), bb.data()) != want) return false;
        if (std::memcmp(ba.data(), bb.data(), want) != 0) return false;
        left -= static_cast<off_t>(want);
    }
    return true;
}

// A copy cut short: a regular file shorter than the master's that holds its beginning.
bool is_beginning_of(const fs::path& file, const struct stat& st, const fs::path& master, const struct stat& mst) {
    return S_ISREG(st.st_mode) && S_ISREG(mst.st_mode) && st.st_size < mst.st_size && same_bytes(file, master, st.st_size);
}

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

Result<void> complete_folder(const fs::path& master, const fs::path& folder, utils::Semaphore& io, Completion& out) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(master, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().native());
    if (ec) return Err(AppError::io(ec, master.native()));
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (paths::is_temp_sibling_name(name)) continue;
        const fs::path from = master / name;
        const fs::path to = folder / name;
        const auto mst = lstat_of(from);
        if (!mst) continue;  // gone meanwhile
        const auto st = lstat_of(to);
        if (!st) {
            if (TRY(copy_into_place(from, to, false, io))) ++out.copied;
            continue;
        }
        if (S_ISDIR(mst->st_mode) && S_ISDIR(st->st_mode)) {
            TRY(complete_folder(from, to, io, out));
            continue;
        }
        if (same_content(from, to)) continue;
        if (is_beginning_of(to, *st, from, *mst)) {
            // The rest of a copy cut short: the whole copy replaces it in one step.
            const fs::path temp = TRY(copy_beside(from, to, io));
            if (::rename(temp.c_str(), to.c_str()) != 0) {
                const int err = errno;
                drop(temp);
                return Err(AppError::io_errno(err, to.native()));
            }
            ++out.copied;
            continue;
        }
        if (mtime_ns(*st) > mtime_ns(*mst)) {
            ++out.kept;
            continue;
        }
        // The profile's older, differing entry is kept in the trash; the master's takes its place.
        TRY(utils::trash_utils::move_path_to_trash(to, "sync"));
        if (TRY(copy_into_place(from, to, false, io))) ++out.copied;
    }
    return {};
}

}  // namespace

Result<fs::path> copy_beside(const fs::path& from, const fs::path& to, utils::Semaphore& io, const fs::path& folder) {
    const auto st = lstat_of(from);
    if (!st) return Err(AppError::io_errno(errno, from.native()));
    const fs::path temp = (folder.empty() ? to.parent_path() : folder) / paths::temp_sibling_name(to.filename().native());
    Result<void> copied;
    if (S_ISDIR(st->st_mode)) {
        copied = utils::path_utils::copy_dir_recursively(from, temp, io);
    } else if (auto ec = utils::path_utils::copy_entry(from, temp)) {
        copied = Err(AppError::io(ec, from.native()));
    }
    if (!copied) {
        drop(temp);
        return Err(std::move(copied).error());
    }
    if (!lstat_of(temp)) return Err(AppError::io_errno(ENOENT, from.native()));  // nothing it could copy
    return temp;
}

Result<bool> put_in_place(const fs::path& temp, const fs::path& to, bool over_empty_folder) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    if (err == EINVAL && !lstat_of(to)) {
        // A file system without the no-replace rename: nothing is there, a plain rename does.
        if (::rename(temp.c_str(), to.c_str()) == 0) return true;
        err = errno;
    }
    if ((err == EEXIST || err == EINVAL) && over_empty_folder && is_empty_folder(to)) {
        // A folder replaces an empty one in one step; one that filled meanwhile stays.
        if (::rename(temp.c_str(), to.c_str()) == 0) return true;
        err = errno;
    }
    drop(temp);
    if (err == EEXIST || err == ENOTEMPTY || err == EISDIR || err == ENOTDIR || err == EINVAL) return false;
    return Err(AppError::io_errno(err, to.native()));
}

Result<bool> copy_into_place(const fs::path& from, const fs::path& to, bool over_empty_folder, utils::Semaphore& io,
                             const fs::path& folder) {
    const fs::path temp = TRY(copy_beside(from, to, io, folder));
    return put_in_place(temp, to, over_empty_folder);
}

Result<void> swap_for_link(const fs::path& temp, const fs::path& link) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) {
        if (::unlink(temp.c_str()) != 0)
            LOG_WARN(kTarget, "Could not remove the link {} that a copy replaced: {}", utils::path_text(temp),
                     utils::file_utils::os_error_text(errno));
        return {};
    }
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) {
        drop(temp);
        return Err(AppError::io_errno(err, link.native()));
    }
    // No exchange on this file system: the link goes, the copy follows it at once, and the link
    // comes back when the copy cannot.
    std::error_code ec;
    const fs::path text = fs::read_symlink(link, ec);
    if (ec || ::unlink(link.c_str()) != 0) {
        const int unlink_err = ec ? ec.value() : errno;
        drop(temp);
        return Err(AppError::io_errno(unlink_err, link.native()));
    }
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        const int rename_err = errno;
        if (::symlink(text.c_str(), link.c_str()) != 0)
            LOG_ERROR(kTarget, "Could not put the link {} back: {}", utils::path_text(link),
                      utils::file_utils::os_error_text(errno));
        drop(temp);
        return Err(AppError::io_errno(rename_err, link.native()));
    }
    return {};
}

Result<void> remove_whole(const fs::path& path) {
    if (!lstat_of(path)) return {};
    const fs::path hidden = path.parent_path() / paths::temp_sibling_name(path.filename().native());
    if (::rename(path.c_str(), hidden.c_str()) != 0) return Err(AppError::io_errno(errno, path.native()));
    return utils::file_utils::remove_tree(hidden);
}

bool same_content(const fs::path& a, const fs::path& b) {
    std::vector<Shape> sa, sb;
    if (!shape_of(a, "", sa) || !shape_of(b, "", sb) || sa != sb) return false;
    for (const auto& shape : sa)
        if (shape.kind == S_IFREG && !same_bytes(a.native() + shape.rel, b.native() + shape.rel, shape.size)) return false;
    return true;
}

Result<Completion> complete_from(const fs::path& master, const fs::path& folder, utils::Semaphore& io) {
    Completion out;
    TRY(complete_folder(master, folder, io, out));
    return out;
}

}  // namespace sync_packs::whole_copy
