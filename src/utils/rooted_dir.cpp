#include "utils/rooted_dir.hpp"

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

Result<Reached> open_below(const fs::path& root, std::span<const std::string> parts, Missing missing,
                           const LinkPass& pass) {
    Reached walk{UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), std::nullopt};
    if (!walk.dir) return Err(AppError::io_errno(errno, root.string()));
    fs::path here = root;
    for (const auto& part : parts) {
        here /= part;
        if (missing == Missing::Create && ::mkdirat(walk.dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
            return Err(AppError::io_errno(errno, here.string()));
        UniqueFd next(::openat(walk.dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            const int err = errno;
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

Result<ReachedEntry> open_parent_below(const fs::path& root, std::string_view relative, Missing missing,
                                       const LinkPass& pass) {
    auto parts = segments(relative);
    if (!parts || parts->empty())
        return Err(AppError::io_message(fmt::format("{}: not a path below {}", relative, root.string())));
    std::string name = std::move(parts->back());
    parts->pop_back();
    return ReachedEntry{TRY(open_below(root, *parts, missing, pass)), std::move(name)};
}

std::optional<fs::path> real_path_of(int fd) {
    std::error_code ec;
    fs::path p = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
    if (ec) return std::nullopt;
    return p;
}

}  // namespace utils::rooted_dir
