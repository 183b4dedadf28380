/*
 * Finds where a file or folder lives and returns it as an open parent folder plus a name, so later
 * work need not walk the path again. reach starts from a root and a relative path, at from a
 * complete path, and both finish in place_in. A missing parent can yield a Place without an open
 * folder instead of an error. keep_apart is a separate check on two paths.
 */
#include "sync/target_place.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "error/try.hpp"
#include "utils/path_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::places {

namespace fs = std::filesystem;

namespace {

// Without an open folder only the name and the fallback path are set, and no entry is looked up.
Place place_in(rooted::UniqueFd dir, std::string name, const fs::path& fallback) {
    Place place;
    place.name = std::move(name);
    if (!dir) {
        place.path = fallback;
        return place;
    }
    const auto real = rooted::real_path_of(dir.get());
    // The folder's real path replaces the one asked for: if /inst/config leads to /data/cfg, the
    // entry a.txt is reported as /data/cfg/a.txt.
    place.path = real ? *real / place.name : fallback;
    place.entry = rooted::stat_at(dir.get(), place.name);
    // Moved last, since the two lookups above still need the descriptor.
    place.dir = std::move(dir);
    return place;
}

}  // namespace

Result<Place> reach(const fs::path& root, std::string_view relative, rooted::Missing missing,
                    const rooted::LinkPass& pass) {
    const fs::path joined = root / fs::path(std::string(relative));
    // The root is the caller's (an instance, a master folder): made, or missing like a parent.
    if (missing == rooted::Missing::Create) {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) return Err(AppError::io(ec, root.native()));
    } else if (missing == rooted::Missing::Stop) {
        // Only ENOENT means not reached; other stat failures fall through to the opening below,
        // which reports its own result.
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0 && errno == ENOENT)
            return place_in(rooted::UniqueFd(), joined.filename().native(), joined);
    }
    auto reached = TRY(rooted::open_parent_below(root, relative, missing, pass));
    if (reached.parent.link)
        return Err(AppError::other(fmt::format(
            "'{}' lies behind the link '{}', which the launcher did not make for a sync pack of this profile; it was "
            "left alone",
            relative, utils::path_text(*reached.parent.link))));
    return place_in(std::move(reached.parent.dir), std::move(reached.name), joined);
}

Result<Place> at(const fs::path& path) {
    auto opened = rooted::open_entry(path);
    if (!opened) {
        // A missing folder holds nothing: the place is not reached.
        struct stat st {};
        // A bare name such as "mods" has an empty parent, so its opening error is returned as it
        // is.
        const fs::path parent = path.parent_path();
        if (path.has_filename() && !parent.empty() && ::stat(parent.c_str(), &st) != 0 && errno == ENOENT)
            return place_in(rooted::UniqueFd(), path.filename().native(), path);
        return Err(std::move(opened).error());
    }
    return place_in(std::move(opened->dir), std::move(opened->name), path);
}

Result<void> keep_apart(const fs::path& master, const fs::path& copy, std::string_view target_path) {
    // Normalising is purely textual: /p/x/../mods becomes /p/mods without reading the disk.
    const fs::path m = master.lexically_normal();
    const fs::path c = copy.lexically_normal();
    if (utils::path_utils::lies_below(c, m) || utils::path_utils::lies_below(m, c))
        return Err(AppError::other(fmt::format("'{}': the shared folder {} and {} lie inside each other; nothing was moved",
                                               target_path, utils::path_text(m), utils::path_text(c))));
    return {};
}

}  // namespace sync_packs::places
