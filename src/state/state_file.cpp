/*
 * Reads and replaces the launcher's state files, with links in their place followed on both sides.
 * Reading sorts what it finds into missing, damaged or content, and leaves it to the caller to
 * move bad content aside. Writes first resolve the place through written_at and then hand over to
 * the atomic writer, so a link survives the replacement. The clean-up of leftovers uses the same
 * link resolution, and so looks in the folder where those writes put their temporary files.
 */
#include "state/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "base/debug_text.hpp"
#include "utils/backup_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state::state_file {

Result<Found> read_state_file(const std::filesystem::path& path, std::uint64_t limit) {
    struct stat st {};
    // lstat looks at the name itself, so ENOENT here means that nothing is there; a dangling link
    // gets past this and is judged below.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Found{};
        return Err(AppError::io_errno(errno, path.string()));
    }
    if (S_ISDIR(st.st_mode)) return Err(AppError::io_errno(EISDIR, path.string()));
    const bool link = S_ISLNK(st.st_mode);
    // For a link, this overwrites st with the target's status, which the type check below relies
    // on. Errors that mean the link leads nowhere make it damaged; others, such as EACCES, are I/O
    // errors.
    if (link && ::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) return Err(AppError::io_errno(errno, path.string()));
        return Found{Found::Kind::Damaged, {}, fmt::format("{} is a link that leads to no file", utils::path_text(path))};
    }
    if (!S_ISREG(st.st_mode))
        return Found{Found::Kind::Damaged, {},
                     fmt::format("{} is {}{}, not a regular file", utils::path_text(path), link ? "a link to " : "",
                                 utils::file_utils::kind_text(st.st_mode))};
    // Opened without waiting on a FIFO, and through no link but the one seen above: what was
    // checked may have been replaced since, and the open checks again.
    const auto fd = TRY(utils::file_utils::open_regular_file(
        path, link ? utils::file_utils::FinalLink::Follow : utils::file_utils::FinalLink::Refuse, &st));
    // Exactly the limit still passes: by default 67108864 bytes are read and 67108865 are damaged.
    // The read gets the limit too, as the file may grow after its size was taken.
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return Found{Found::Kind::Damaged, {},
                     fmt::format("{} holds {} bytes, more than a state file may ({})", utils::path_text(path),
                                 st.st_size, limit)};
    return Found{Found::Kind::Content, TRY(utils::file_utils::read_open_file(fd.get(), path, limit)), {}};
}

namespace {

// The regular file a link at `path` leads to, and its status; none when `path` is no such link.
std::optional<std::pair<std::filesystem::path, struct stat>> link_target(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    // st now describes the target and no longer the link, so the mode handed back is the one a
    // rewrite should keep.
    if (ec || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::pair{std::move(target), st};
}

}  // namespace

WritePlace written_at(const std::filesystem::path& path, Content content) {
    auto target = link_target(path);
    if (!target) return WritePlace{path};
    // The file the player (or a dotfile manager) keeps keeps its permission bits; one that
    // holds tokens never goes wider than the owner's read and write, whatever the file had.
    unsigned mode = target->second.st_mode & 0777;
    // The mask can only take bits away: with 0600, a target at 0644 becomes 0600 and one at 0400
    // stays 0400. Plain content keeps 0644.
    if (content == Content::Secret) mode &= utils::file_utils::kAtomicFileMode;
    return WritePlace{std::move(target->first), mode};
}

Result<void> write_through(const std::filesystem::path& path, std::string_view text, Content content) {
    const WritePlace place = written_at(path, content);
    return utils::file_utils::write_atomic(place.file, text, place.mode);
}

Result<void> write_through_sync(const std::filesystem::path& path, std::string_view text, Content content) {
    const WritePlace place = written_at(path, content);
    return utils::file_utils::write_atomic_sync(place.file, text, place.mode);
}

std::size_t remove_write_leftovers(const utils::FolderLock&, const std::filesystem::path& path) {
    const auto target = link_target(path);
    // Without a link, the writer's temporary files lie beside the path itself, which the sweep of
    // the launcher root covers at start-up.
    if (!target) return 0;
    const std::filesystem::path folder = target->first.parent_path();
    const utils::file_utils::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return 0;
    return utils::file_utils::remove_atomic_temps_of(dir.get(), target->first.filename().native(), folder);
}

Result<void> set_aside(const std::filesystem::path& path, std::string_view target) {
    const auto moved = TRY(utils::backup_utils::move_aside(path));
    LOG_ERROR(target, "The unreadable file was kept as {}", base::debug_quoted(moved));
    return {};
}

Result<void> keep_whole_aside(const std::filesystem::path& path, std::string_view target) {
    // Resolves the link first, so the second name is given to the real file and not to the link.
    const auto kept = TRY(utils::backup_utils::link_aside(written_at(path).file));
    LOG_ERROR(target, "The unreadable file was kept as {}", base::debug_quoted(kept));
    return {};
}

AppError not_utf8() { return AppError::json("stream did not contain valid UTF-8"); }

bool is_utf8(std::string_view text) { return utils::is_valid_utf8(text); }

// The first check spares later callers the mutex; the second catches a load that finished while
// this caller waited. The load runs with the mutex held, so it must not call ensure on the same
// cell. A failure returns before the flag is set, which lets the next caller retry.
Result<void> LoadCell::ensure(const std::function<Result<void>()>& load) {
    if (loaded_.load()) return {};
    std::lock_guard lock(mu_);
    if (loaded_.load()) return {};
    TRY(load());
    loaded_.store(true);
    return {};
}

Result<bool> write_document(const std::filesystem::path& path, std::string_view text) {
    bool created = false;
    // A bare file name has an empty parent, and creating an empty path would fail.
    if (const auto folder = path.parent_path(); !folder.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            std::filesystem::create_directories(folder, ec);
            if (ec) return Err(AppError::io(ec, folder.string()));
            created = true;
        }
    }
    // If this fails, a folder created above stays, and the caller gets the error instead of the
    // flag.
    TRY(write_through(path, text));
    return created;
}

}  // namespace state::state_file
