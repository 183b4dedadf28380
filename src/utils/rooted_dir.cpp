#include "utils/rooted_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "error/try.hpp"

namespace utils::rooted_dir {

namespace fs = std::filesystem;

std::optional<std::vector<std::string>> segments(std::string_view relative) {
    if (!relative.empty() && relative.front() == '/') return std::nullopt;
    std::vector<std::string> out;
    for (std::size_t at = 0; at <= relative.size();) {
        const std::size_t end = std::min(relative.find('/', at), relative.size());
        const std::string_view part = relative.substr(at, end - at);
        if (part == "..") return std::nullopt;
        if (!part.empty()) out.emplace_back(part);
        at = end + 1;
    }
    return out;
}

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

Result<Reached> walk_from(UniqueFd start, const fs::path& root, std::span<const std::string> parts, Missing missing,
                          const LinkPass& pass) {
    Reached walk{std::move(start), std::nullopt, std::nullopt};
    fs::path here = root;
    for (const auto& part : parts) {
        here /= part;
        if (missing == Missing::Create && ::mkdirat(walk.dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
            return Err(AppError::io_errno(errno, here.string()));
        UniqueFd next(::openat(walk.dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            const int err = errno;
            if (err == ENOENT && missing == Missing::Stop && !stat_at(walk.dir.get(), part)) {
                walk.dir = UniqueFd();
                walk.missing = here;
                return walk;
            }
            if (!is_link_at(walk.dir.get(), part)) return Err(AppError::io_errno(err, here.string()));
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
    UniqueFd start(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!start) return Err(AppError::io_errno(errno, root.string()));
    return walk_from(std::move(start), root, parts, missing, pass);
}

Result<Reached> open_below_at(int from, const fs::path& shown, std::span<const std::string> parts, Missing missing,
                              const LinkPass& pass) {
    UniqueFd start(::fcntl(from, F_DUPFD_CLOEXEC, 0));
    if (!start) return Err(AppError::io_errno(errno, shown.string()));
    return walk_from(std::move(start), shown, parts, missing, pass);
}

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
    return utils::file_utils::open_regular_file_at(entry.parent.dir.get(), entry.name, path, st);
}

Result<std::vector<DirEntry>> list_at(int dir, const fs::path& shown) {
    // A description of its own: the listing's position is not shared with `dir`.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Err(AppError::io_errno(errno, shown.string()));
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        const int err = errno;
        ::close(fd);
        return Err(AppError::io_errno(err, shown.string()));
    }
    std::vector<DirEntry> out;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(stream);
        if (!e) break;
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry{std::string(name), DirEntry::Kind::Other};
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            const auto st = stat_at(::dirfd(stream), entry.name);
            if (!st) continue;
            type = S_ISDIR(st->st_mode) ? DT_DIR : S_ISLNK(st->st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) entry.kind = DirEntry::Kind::Folder;
        else if (type == DT_LNK) entry.kind = DirEntry::Kind::Link;
        out.push_back(std::move(entry));
    }
    const int err = errno;
    ::closedir(stream);
    if (err != 0) return Err(AppError::io_errno(err, shown.string()));
    return out;
}

std::optional<fs::path> real_path_of(int fd) {
    std::error_code ec;
    fs::path p = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
    if (ec) return std::nullopt;
    return p;
}

}  // namespace utils::rooted_dir
