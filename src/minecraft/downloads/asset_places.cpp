/*
 * Puts stored objects under their names in folders that are entered by descriptor. Places::reach
 * turns a relative path into an open folder and a file name; place_copy then opens the object,
 * links or copies it to a temporary in that folder, checks the temporary when asked and renames
 * it. The temporary's name is shared knowledge: what place_copy composes, temp_stem_of must
 * recognise for remove_left_temporaries, so a change to one needs the other.
 */
#include "minecraft/downloads/asset_places.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/uuid.hpp"
#include "error/try.hpp"
#include "utils/hash_utils.hpp"

namespace minecraft::downloads::asset_places {

namespace fs = std::filesystem;
namespace rd = utils::rooted_dir;

namespace {

// A temporary of place_copy is ".<the name's first 200 bytes>.<12 lower-case hex digits>.tmp".
constexpr std::size_t kTempTag = 12;
// The cut keeps a temporary within the usual 255-byte limit for file names: a 250-byte leaf gives
// 1 + 200 + 1 + 12 + 4 = 218 bytes. Names that agree in their first 200 bytes share a stem.
std::string_view temp_stem(std::string_view leaf) { return leaf.substr(0, 200); }

// The stem of `name` when it is a temporary of place_copy.
std::optional<std::string_view> temp_stem_of(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    // The shortest match has 19 bytes: two dots, a one-byte stem, the tag and the suffix. The size
    // test also keeps the index arithmetic below from wrapping.
    if (!name.starts_with('.') || !name.ends_with(suffix) || name.size() < 1 + 1 + 1 + kTempTag + suffix.size())
        return std::nullopt;
    const std::string_view rest = name.substr(1, name.size() - 1 - suffix.size());
    const std::string_view tag = rest.substr(rest.size() - kTempTag);
    // For ".a.0123456789ab.tmp", `rest` is "a.0123456789ab": the tag is its last 12 bytes, the dot
    // stands at index 1 and the stem is "a".
    if (rest[rest.size() - kTempTag - 1] != '.') return std::nullopt;
    for (const char c : tag)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return rest.substr(0, rest.size() - kTempTag - 1);
}

// The SHA-1 of a file opened just now (read from its start), the error naming `shown`.
Result<std::string> sha1_of(int fd, const fs::path& shown) {
    auto digest = utils::hash_utils::hash_open_file(fd, utils::hash_utils::Algorithm::Sha1);
    if (!digest) return Err(AppError::io_message(fmt::format("{}: {}", shown.string(), digest.error().message())));
    return digest;
}

// A hard link at `temp` of `dir` to the open regular file `in` (through its descriptor, so the
// link names the very file opened); false when the file systems allow none.
Result<bool> link_object(int in, int dir, const std::string& temp, const fs::path& shown) {
    const std::string self = fmt::format("/proc/self/fd/{}", in);
    // AT_SYMLINK_FOLLOW takes linkat through the /proc entry to the open file; without it the
    // /proc link itself would be the source.
    if (::linkat(AT_FDCWD, self.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    const int err = errno;
    // With these errors, such as EXDEV across file systems or EMLINK at the object's link limit,
    // the caller falls back to a copy; other errors end the placing.
    if (err == EXDEV || err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == ENOENT || err == EACCES) return false;
    return Err(AppError::io_errno(err, shown.string()));
}

// The made file against what `how` expects.
Result<void> check_made(int dir, const std::string& temp, const fs::path& shown, const Placing& how) {
    struct stat st {};
    const UniqueFd made = TRY(utils::file_utils::open_regular_file_at(dir, temp, shown.native(), &st));
    // The size is already at hand from the open, so it is compared before the whole file is read
    // for its hash.
    if (how.size && static_cast<std::uint64_t>(st.st_size) != *how.size)
        return Err(AppError::io_message(
            fmt::format("{}: {} bytes where {} were expected", shown.string(), st.st_size, *how.size)));
    if (how.sha1) {
        const std::string got = TRY(sha1_of(made.get(), shown));
        if (got != *how.sha1)
            return Err(AppError::io_message(
                fmt::format("{}: the copy's SHA-1 is {} where {} was expected", shown.string(), got, *how.sha1)));
    }
    return {};
}

}  // namespace

AppError link_refused(const fs::path& link, std::string_view refusal) {
    return AppError::io_message(fmt::format("{} is a symbolic link: {}", link.string(), refusal));
}

Result<std::optional<UniqueFd>> reach_below(const fs::path& root, std::span<const std::string> parts,
                                            rd::Missing missing, std::string_view refusal) {
    auto walk = TRY(rd::open_below(root, parts, missing));
    // Tested before the missing case, so that a link is reported as an error and not as an absent
    // folder.
    if (walk.link) return Err(link_refused(*walk.link, refusal));
    if (!walk) return std::optional<UniqueFd>();
    return std::optional<UniqueFd>(std::move(walk.dir));
}

// The descriptor in the answer is borrowed from this object: a later call for another folder
// replaces dir_ and closes it, so place the file before reaching on.
Result<Places::Place> Places::reach(const fs::path& relative) {
    auto parts = rd::segments(relative.generic_string());
    if (!parts || parts->empty())
        return Err(AppError::io_message(fmt::format("{}: not a path below {}", relative.string(), shown_.string())));
    Place place{-1, std::move(parts->back()), std::nullopt};
    parts->pop_back();
    const std::string key = relative.parent_path().generic_string();
    // "a/b/x" followed by "a/b/y" gives the key "a/b" twice and reuses the folder. A file directly
    // in the root has an empty key, so `open_`, not the key, tells whether a folder is held.
    if (!open_ || key != key_) {
        auto walk = TRY(rd::open_below_at(root_, shown_, *parts, rd::Missing::Create));
        if (walk.link) {
            // A link is an answer here, not an error: `dir` stays -1 and the caller decides. The
            // folder held from before stays valid under its old key.
            place.link = std::move(walk.link);
            return place;
        }
        dir_ = std::move(walk.dir);
        key_ = key;
        open_ = true;
    }
    place.dir = dir_.get();
    return place;
}

Result<bool> place_copy(const fs::path& object, int dir, const std::string& leaf, const fs::path& shown,
                        const Placing& how) {
    const std::string temp = fmt::format(".{}.{}.tmp", temp_stem(leaf), base::Uuid::new_v4().to_simple_string().substr(0, kTempTag));
    const UniqueFd in = TRY(utils::file_utils::open_regular_file(object, how.object_link));
    const bool linked = how.hard_link && TRY(link_object(in.get(), dir, temp, shown));
    if (!linked)
        TRY(utils::file_utils::copy_open_file_at(in.get(), object.native(), dir, temp, shown.native(),
                                                 utils::file_utils::ExistingTarget::Refuse));
    if (how.size || how.sha1) {
        if (auto checked = check_made(dir, temp, shown, how); !checked) {
            ::unlinkat(dir, temp.c_str(), 0);
            return Err(std::move(checked).error());
        }
    }
    // RENAME_NOREPLACE tests and renames in one step, so an entry that appears at the last moment
    // is not overwritten.
    if (::renameat2(dir, temp.c_str(), dir, leaf.c_str(), how.keep_existing ? RENAME_NOREPLACE : 0) != 0) {
        // Saved first, because unlinkat may change errno.
        const int err = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        if (how.keep_existing && err == EEXIST) return false;
        return Err(AppError::io_errno(err, shown.string()));
    }
    return true;
}

std::size_t remove_left_temporaries(int dir, const std::set<std::string>& leaves) {
    // The stems are views into the strings of `leaves`.
    std::set<std::string_view> stems;
    for (const auto& leaf : leaves) stems.insert(temp_stem(leaf));
    // A separate descriptor is opened because fdopendir takes it over and closedir closes it;
    // `dir` stays open for the caller.
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return 0;
    DIR* d = ::fdopendir(listed);
    if (!d) {
        ::close(listed);
        return 0;
    }
    // Names are gathered before any removal, since changing a folder while readdir walks it leaves
    // open which entries still come.
    std::vector<std::string> left;
    while (const dirent* e = ::readdir(d)) {
        const auto stem = temp_stem_of(e->d_name);
        if (stem && stems.contains(*stem)) left.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::size_t removed = 0;
    for (const auto& name : left) {
        const auto st = rd::stat_at(dir, name);
        if (!st || !S_ISREG(st->st_mode)) continue;
        // A failed removal is not reported; it only leaves the count lower.
        if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

Result<std::string> sha1_at(int dir, const std::string& name, const fs::path& shown) {
    const UniqueFd fd = TRY(utils::file_utils::open_regular_file_at(dir, name, shown.native()));
    return sha1_of(fd.get(), shown);
}

}  // namespace minecraft::downloads::asset_places
