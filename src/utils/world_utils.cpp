/*
 * Copies, imports, deletes and lock-checks Minecraft world folders, and rewrites the display name
 * inside a copied world's level.dat. Copy and import share one path: a free folder name is picked
 * in the target saves folder, that folder is made, the source tree is copied into it, and then its
 * level.dat is renamed; a failure after the folder is made removes it again. Copying between
 * profiles and deleting first probe the world's session.lock and stop when it is held. No state is
 * kept between calls: profile folders come from the lookup the caller passes in, and results and
 * errors travel back as Result values.
 */
#include "utils/world_utils.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/import_safety.hpp"
#include "utils/mc_records.hpp"
#include "utils/nbt.hpp"
#include "utils/path_utils.hpp"
#include "utils/string_utils.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace utils::world_utils {

namespace fs = std::filesystem;
namespace nbt = utils::nbt;

namespace {

constexpr std::string_view kTarget = "utils::world_utils";
// Used when a wished name sanitizes to nothing. It must itself sanitize to a non-empty name, since
// find_unique_world_folder_name calls itself with it and would otherwise not end.
constexpr std::string_view kDefaultWorldName = "New_World";
// Highest number tried as a suffix: with the bare name first, a search looks at up to 1001 names
// before it gives up.
constexpr int kMaxCounter = 1000;

using utils::path_text;

using Fd = utils::file_utils::UniqueFd;

// Whether the entry itself is a regular file: a link, even to one, is not.
bool is_regular_entry(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat looks at the entry itself, so a link to a folder answers true here, where stat would
// report the folder. A path that can't be read answers false.
bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The folder's own name for the WorldLocked error; "?" when the path has none.
std::string last_component(const fs::path& dir) {
    fs::path p = dir;
    // A trailing slash leaves an empty filename: "saves/Home/" has the parent path "saves/Home",
    // whose filename is "Home".
    if (p.filename().empty()) p = p.parent_path();
    const std::string name = p.filename().native();
    if (name.empty() || name == "." || name == "..") return "?";
    return utils::utf8_lossy(name);
}

// Whether a write lock on the whole file would conflict with a record lock another process
// holds; asks only, takes nothing. OFD locks where the system has them, else classic ones.
Result<bool> record_lock_conflicts(int fd) {
    // Zeroed on purpose: a start and length of 0 from SEEK_SET cover the whole file however long
    // it grows, and the OFD commands demand that l_pid be 0.
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    int rc = ::fcntl(fd, F_OFD_GETLK, &query);
    // EINVAL is what a kernel without OFD locks answers. The struct is then filled anew, so the
    // classic query starts from the same whole-file request.
    if (rc != 0 && errno == EINVAL) {
        query = {};
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        rc = ::fcntl(fd, F_GETLK, &query);
    }
    if (rc != 0) return Err(AppError::io_errno(errno));
    // The kernel overwrites the query with the lock that stands in the way, or sets just its type
    // to F_UNLCK when there is none. Any other type left here therefore means a conflict.
    return query.l_type != F_UNLCK;
}

// The flock errors that count as "somebody has the world open" instead of as a failure of the
// probe. A held lock gives EWOULDBLOCK; the others are read the same way, so the caller reports a
// locked world and leaves it alone.
bool is_in_use_errno(int err) {
    return err == EWOULDBLOCK || err == EAGAIN || err == ETIMEDOUT || err == EACCES || err == EPERM || err == EBUSY;
}

// Whether an entry of that name exists (a link counts as itself, whatever it points at).
Result<bool> entry_exists(const fs::path& path) {
    // Only ENOENT means the name is free. Another error, such as a folder that may not be
    // searched, is handed on, so that an unreadable name isn't taken for a free one.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return Err(AppError::io_errno(errno, path.native()));
}

// The white space is the six ASCII characters listed, independent of the locale. Text of nothing
// else gives an empty string, which sends the folder name search to its default.
std::string trim_white_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

// True when the check reports no problem with the name as a single path component. Callers test
// this before joining the name to a saves folder, so the path they build names an entry directly
// in it.
bool is_plain_name(std::string_view name) { return !utils::import_safety::plain_component_problem(name); }

// ---- copying ----

// Removes a world folder this operation made; what is left behind is only logged.
void remove_new_folder(const fs::path& dir) {
    // The error code overload doesn't throw for file system errors, so the caller can still return
    // the error that made the copy fail instead of one from the clean-up.
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) LOG_WARN(kTarget, "Could not remove '{}' after a failed world copy: {}", path_text(dir), ec.message());
}

// Creates the target world folder, copies the source into it and renames the copy.
Result<std::string> copy_pipeline(const fs::path& source, const fs::path& target_saves, const std::string& folder_name,
                                  const base::Uuid& target_profile_id, std::string_view target_name, bool import) {
    const fs::path target = target_saves / folder_name;
    LOG_INFO(kTarget, "Starting directory copy for target folder '{}'...", folder_name);
    // mkdir both makes the folder and claims the name: it fails if anything took the name since
    // prepare_target looked. From here on the folder belongs to this operation, which is why the
    // later failures may remove it, while a failure of this call must not.
    if (::mkdir(target.c_str(), 0777) != 0) {
        // Saved at once, because the logging and the existence check below may change errno.
        const int err = errno;
        LOG_ERROR(kTarget, "Failed to create target world directory '{}': {}", path_text(target), std::strerror(err));
        if (entry_exists(target).value_or(false)) return Err(AppError::world_already_exists(target_profile_id, folder_name));
        return Err(AppError::io_errno(err, target.native()));
    }
    auto copied = copy_directory_contents(source, target);
    if (!copied) {
        LOG_ERROR(kTarget, "Failed to copy world directory from {} to {}: {}", path_text(source), path_text(target),
                  copied.error().message());
        remove_new_folder(target);
        // A component error carries its bare message, which is used alone; for any other payload
        // get_if gives null and the error's full message is taken. Either way the caller sees a
        // file system operation error.
        const auto* c = std::get_if<error::ComponentError>(&copied.error().payload());
        return Err(AppError::fs_operation(c ? c->message : copied.error().message()));
    }
    LOG_INFO(kTarget, "Successfully copied world directory content ({} bytes) from {} to {}", *copied, path_text(source),
             path_text(target));
    LOG_INFO(kTarget, "Modifying level.dat in target directory: {}", path_text(target));
    // The display name is the target name as the caller gave it, not the folder name. For a wish
    // of "Home" with that folder taken, the folder may be "Home (1)" while the game still shows
    // "Home".
    if (auto renamed = modify_level_dat_name(target / "level.dat", target_name); !renamed) {
        LOG_ERROR(kTarget, "Failed to modify level.dat name in target world '{}': {}. Cleaning up.", folder_name,
                  renamed.error().message());
        remove_new_folder(target);
        return Err(std::move(renamed).error());
    }
    if (import) LOG_INFO(kTarget, "World import process completed successfully for target folder: {}", folder_name);
    else LOG_INFO(kTarget, "World copy process completed successfully for target folder: {}", folder_name);
    return folder_name;
}

// Makes the target saves folder and picks the new world's folder name in it.
Result<std::string> prepare_target(const fs::path& target_saves, std::string_view target_name, const fs::path& source) {
    LOG_INFO(kTarget, "Ensuring target saves directory exists: {}", path_text(target_saves));
    std::error_code ec;
    // Succeeds without change when the folder is already there. It has to come before the name
    // search, whose answer is about entries in this folder.
    fs::create_directories(target_saves, ec);
    if (ec) {
        LOG_ERROR(kTarget, "Failed to create target saves directory: {}", ec.message());
        return Err(AppError::io(ec, target_saves.native()));
    }
    std::string folder = TRY(find_unique_world_folder_name(target_saves, target_name));
    LOG_INFO(kTarget, "Source world path: {}", path_text(source));
    LOG_INFO(kTarget, "Target world path (generated folder): {}", path_text(target_saves / folder));
    return folder;
}

}  // namespace

// Probes whether another process has the world open, and gives three answers: success for free, a
// WorldLocked error for held, another error when it couldn't tell. Callers must look at the
// error's kind to separate the last two. The lock taken here ends with the call, so success speaks
// of that moment and reserves nothing.
Result<void> check_world_session_lock(const fs::path& world_dir) {
    const fs::path lock_path = world_dir / "session.lock";
    const std::string where = path_text(lock_path);
    LOG_INFO(kTarget, "Checking session lock for world at: {}", where);
    auto open_failed = [&](int err) {
        LOG_ERROR(kTarget, "Failed to open session.lock file at '{}': {}", where, std::strerror(err));
        return Err(AppError::io_errno(err, lock_path.native()));
    };
    // The lock file is created only in a world folder that is no link, and never through a
    // link of its own name: the probe makes no file anywhere a link leads.
    Fd dir(::open(world_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // With O_NOFOLLOW and O_DIRECTORY together a link may be refused with ELOOP or ENOTDIR, and
    // ENOTDIR also stands for a plain file. is_link tells them apart, so the second open, which
    // follows links, is tried for a link alone.
    const bool linked_world = dir.get() < 0 && (errno == ELOOP || errno == ENOTDIR) && is_link(world_dir);
    if (linked_world) dir = Fd(::open(world_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return open_failed(errno);
    // O_NONBLOCK: a FIFO in the lock's place is refused at once instead of waiting for a reader.
    constexpr int kOpen = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
    // Opened relative to the folder's descriptor, so the file belongs to the folder opened above
    // even if the path is changed meanwhile. Behind a linked world O_CREAT is left out, and a
    // missing lock file then ends as ENOENT below.
    Fd fd(::openat(dir.get(), "session.lock", kOpen | O_NOFOLLOW | (linked_world ? 0 : O_CREAT), 0666));
    if (fd.get() < 0 && errno == ELOOP) {
        // A link in the lock's place: probed only when it leads to a regular file, read-only
        // (the probe asks and tries a lock; it writes nothing).
        struct stat led {};
        // Flags of 0 make fstatat follow the link. When it leads nowhere, errno stays ENOENT and
        // the branch below reports the world as free.
        if (::fstatat(dir.get(), "session.lock", &led, 0) == 0 && S_ISREG(led.st_mode))
            fd = Fd(::openat(dir.get(), "session.lock", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        else if (errno != ENOENT)
            errno = EINVAL;  // a link to something else: refused below as no regular file
    }
    if (fd.get() < 0) {
        // Nothing to lock where a link leads to no file: nobody holds it.
        if (errno == ENOENT) {
            LOG_INFO(kTarget, "No session lock at '{}'; it is not created through a link.", where);
            return {};
        }
        if (errno == EINVAL || errno == ENXIO) {  // ENXIO: a FIFO without a reader
            LOG_ERROR(kTarget, "session.lock at '{}' is not a regular file", where);
            return Err(AppError::io_message(fmt::format("{}: not a regular file", where)));
        }
        return open_failed(errno);
    }
    struct stat st {};
    // The type is asked of the open descriptor, not of the path, so it is the type of the very
    // file about to be locked. This catches what can be opened but is no regular file, such as a
    // FIFO that has a reader.
    if (::fstat(fd.get(), &st) != 0) return open_failed(errno);
    if (!S_ISREG(st.st_mode)) {
        LOG_ERROR(kTarget, "session.lock at '{}' is not a regular file", where);
        return Err(AppError::io_message(fmt::format("{}: not a regular file", where)));
    }
    auto locked = [&](int err) {
        LOG_ERROR(kTarget, "Failed to acquire session lock for '{}' (likely in use): {}", where, std::strerror(err));
        // The profile is not known here, so the error carries an empty id. copy_world_directory
        // and delete_world_directory build the error again with the real profile and folder.
        return Err(AppError::world_locked(base::Uuid(), last_component(world_dir)));
    };
    // The game's runtime locks the file with a record lock, which a flock probe cannot see.
    auto conflict = record_lock_conflicts(fd.get());
    if (!conflict) {
        LOG_ERROR(kTarget, "Unexpected error trying to lock session.lock file '{}': {}", where,
                  conflict.error().message());
        return Err(std::move(conflict).error());
    }
    if (*conflict) return locked(EAGAIN);
    // A second probe for holders that use flock. LOCK_NB returns at once instead of waiting for
    // the holder to let go.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (is_in_use_errno(err)) return locked(err);
        LOG_ERROR(kTarget, "Unexpected error trying to lock session.lock file '{}': {}", where, std::strerror(err));
        return Err(AppError::io_errno(err, lock_path.native()));
    }
    LOG_INFO(kTarget, "Session lock acquired for '{}'. World is likely not in use.", where);
    return {};  // closing the file releases the lock
}

// Returns a name that was free when looked at and creates nothing; copy_pipeline claims it with
// mkdir. With "Home" and "Home (1)" present, the bare name fails, counter 1 fails, and "Home (2)"
// is returned. Gaps are filled: if "Home (1)" is missing, it is taken even when "Home (2)" exists.
Result<std::string> find_unique_world_folder_name(const fs::path& saves_dir, std::string_view desired) {
    LOG_INFO(kTarget, "Finding unique world folder name for '{}' in directory '{}'", desired, path_text(saves_dir));
    // Trimmed before sanitizing, so that a name of spaces alone arrives empty and can fall back to
    // the default below.
    const std::string name = utils::import_safety::sanitize_file_name(trim_white_space(desired),
                                                                      utils::import_safety::FileNameRules::Plain);
    if (name.empty()) {
        LOG_ERROR(kTarget, "Desired world name resulted in an empty sanitized folder name.");
        LOG_WARN(kTarget, "Falling back to default base folder name: {}", kDefaultWorldName);
        return find_unique_world_folder_name(saves_dir, kDefaultWorldName);
    }
    const fs::path first = saves_dir / name;
    // The check doesn't follow links, so a link that leads nowhere also counts as taken; mkdir
    // would fail on that name too.
    auto taken = entry_exists(first);
    if (!taken) {
        LOG_ERROR(kTarget, "Error checking path existence for '{}': {}", path_text(first), taken.error().message());
        return Err(std::move(taken).error());
    }
    if (!*taken) {
        LOG_INFO(kTarget, "Sanitized folder name '{}' is unique.", name);
        return name;
    }
    LOG_INFO(kTarget, "Path '{}' already exists, starting counter.", path_text(first));
    for (int counter = 1; counter <= kMaxCounter; ++counter) {
        std::string candidate = fmt::format("{} ({})", name, counter);
        const fs::path path = saves_dir / candidate;
        auto exists = entry_exists(path);
        if (!exists) {
            LOG_ERROR(kTarget, "Error checking candidate path '{}': {}", path_text(path), exists.error().message());
            return Err(std::move(exists).error());
        }
        if (!*exists) {
            LOG_INFO(kTarget, "Found unique folder name: '{}'", candidate);
            return candidate;
        }
    }
    // The count adds the bare name to the 1000 numbered candidates.
    LOG_ERROR(kTarget, "Could not find unique folder name for '{}' after {} attempts.", name, kMaxCounter + 1);
    return Err(AppError::other(fmt::format("Too many folders with similar names starting '{}'", name)));
}

// Runs level.dat through read, gunzip, parse, edit, serialize, gzip and write back. Each stage
// hands its error on, and the file isn't touched before the last one. A missing Data or LevelName
// is just logged: the document is still written back and the call succeeds, so success doesn't
// prove that the name changed.
Result<void> modify_level_dat_name(const fs::path& level_dat, std::string_view name) {
    const std::string where = path_text(level_dat);
    // The header of a copied world: only a regular file is read, never through a link, and
    // under the limits of the world list's reader (a header is a few kilobytes; every element
    // is kept here, since the document is written back).
    namespace mc = utils::mc_utils;
    auto raw = utils::file_utils::read_regular_file(level_dat, mc::kMaxRecordFileBytes);
    if (!raw) {
        LOG_ERROR(kTarget, "Failed to read target level.dat at '{}': {}", where, raw.error().message());
        return Err(std::move(raw).error());
    }
    // The compressed size, the unpacked size and the decoded size each have their own limit,
    // because a small gzip file can unpack to a very large one.
    auto unpacked = nbt::gunzip(*raw, mc::kMaxRecordInflatedBytes);
    if (!unpacked) {
        LOG_ERROR(kTarget, "Failed to decompress level.dat from '{}': {}", where, unpacked.error().message());
        return Err(std::move(unpacked).error());
    }
    auto doc = nbt::read(*unpacked, nbt::ReadLimits{.max_decoded_bytes = mc::kMaxRecordDecodedBytes});
    if (!doc) {
        LOG_ERROR(kTarget, "Failed to parse NBT from decompressed level.dat '{}': {}", where, doc.error().message());
        return Err(std::move(doc).error());
    }
    auto& root = std::get<nbt::Compound>(doc->root.data);
    // The pointers lead into the document itself, so setting the value through them changes what
    // is serialized below. A Data entry of another type gives null from get_if and is treated like
    // a missing one.
    nbt::Value* data = root.find("Data");
    auto* data_compound = data ? std::get_if<nbt::Compound>(&data->data) : nullptr;
    nbt::Value* level_name = data_compound ? data_compound->find("LevelName") : nullptr;
    if (level_name) {
        // Replaces the value whole: whatever type the tag held before, it is a string afterwards.
        level_name->data = std::string(name);
        LOG_INFO(kTarget, "Set LevelName to '{}' in {}", name, where);
    } else {
        if (!data_compound) LOG_WARN(kTarget, "'Data' compound not found in {}", where);
        else LOG_WARN(kTarget, "'LevelName' tag not found within 'Data' compound in {}", where);
        LOG_WARN(kTarget, "Could not modify LevelName in {}. Proceeding without change.", where);
    }
    // The root tag's own name is dropped, so the file is written with an unnamed root whatever the
    // source had.
    doc->root_name.clear();
    auto bytes = nbt::write(*doc);
    if (!bytes) {
        LOG_ERROR(kTarget, "Failed to serialize modified NBT for '{}': {}", where, bytes.error().message());
        return Err(std::move(bytes).error());
    }
    auto packed = nbt::gzip(*bytes);
    if (!packed) {
        LOG_ERROR(kTarget, "Failed to compress modified level.dat bytes for '{}': {}", where, packed.error().message());
        return Err(std::move(packed).error());
    }
    // Written beside the file and renamed over it: a link in its place is replaced, never
    // written through, and a failed write leaves the old header whole.
    auto write_back = [&]() { return utils::file_utils::write_atomic_sync(level_dat, std::string_view(*packed)); };
    if (auto written = write_back(); !written) {
        LOG_ERROR(kTarget, "Failed to write modified level.dat back to '{}': {}", where, written.error().message());
        return written;
    }
    LOG_INFO(kTarget, "Successfully modified and saved level.dat: {}", where);
    return {};
}

// Copies the tree below the source into a target that must already exist, and returns the bytes of
// the regular files copied. Folders wait on a list instead of in recursive calls, so deep nesting
// doesn't use up the call stack. It stops at the first error and leaves what it has copied so far;
// copy_pipeline does the removing.
Result<std::uint64_t> copy_directory_contents(const fs::path& source, const fs::path& target) {
    struct Pending {
        fs::path from;
        fs::path to;
    };
    std::vector<Pending> folders{{source, target}};
    std::uint64_t total = 0;
    // A target inside the source (a world imported from a folder holding the saves) is not
    // copied into itself.
    struct stat target_st {};
    // Kept for its device and inode numbers, which name the folder whatever path leads to it.
    if (::stat(target.c_str(), &target_st) != 0) return Err(AppError::io_errno(errno, target.native()));
    std::error_code real_ec;
    // Resolved once so that link destinations, which are resolved too, can be compared with it; a
    // source reached through a link would otherwise seem to contain none of them.
    const fs::path real_source = fs::canonical(source, real_ec);
    if (real_ec) return Err(AppError::io(real_ec, source.native()));
    while (!folders.empty()) {
        // Moved out before pop_back, as a reference into the list would no longer be valid once
        // the entry is gone or new folders are pushed.
        const Pending folder = std::move(folders.back());
        folders.pop_back();
        DIR* dir = ::opendir(folder.from.c_str());
        if (!dir) return Err(AppError::io_errno(errno, folder.from.native()));
        // Closes the folder on each way out of this round, the early returns hidden in TRY
        // included.
        struct Closer {
            DIR* d;
            ~Closer() { ::closedir(d); }
        } closer{dir};
        for (;;) {
            // readdir returns null both at the end and on an error, and leaves errno alone at the
            // end. Cleared before each call, a nonzero value afterwards can only come from this
            // one.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) return Err(AppError::io_errno(errno, folder.from.native()));
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            const fs::path from = folder.from / name;
            const fs::path to = folder.to / name;
            struct stat st {};
            if (::lstat(from.c_str(), &st) != 0) return Err(AppError::io_errno(errno, from.native()));
            if (S_ISDIR(st.st_mode)) {
                // The walk passes over the target and all below it. Importing "/w" into
                // "/w/saves/New" copies "saves" but not "New", which would otherwise keep
                // receiving copies of itself.
                if (st.st_dev == target_st.st_dev && st.st_ino == target_st.st_ino) continue;
                // Made writable for the copy whatever the source folder's mode.
                if (::mkdir(to.c_str(), 0777) != 0) return Err(AppError::io_errno(errno, to.native()));
                // The copy's folder is made before the pair is queued, so each queued entry has a
                // place to copy into.
                folders.push_back({from, to});
            } else if (S_ISREG(st.st_mode)) {
                // The target tree is new, so a file already under this name isn't expected, and
                // Refuse makes it an error instead of overwriting it.
                total += TRY(utils::file_utils::copy_regular_file(from, to, utils::file_utils::ExistingTarget::Refuse));
            } else if (S_ISLNK(st.st_mode)) {
                // A world is outside content: a link stays only when it leads to a place inside
                // the world itself, and then it leads to the same place inside the copy.
                std::error_code ec;
                // canonical resolves the whole chain of links and fails when the end is missing,
                // so a dangling link is skipped here as well.
                const fs::path led = fs::canonical(from, ec);
                if (ec || !(led == real_source || utils::path_utils::lies_below(led, real_source))) {
                    LOG_WARN(kTarget, "Skipping link in world copy that leads out of the world: {}", path_text(from));
                    continue;
                }
                // Rebuilt as a relative path, since an absolute one would lead from the copy back
                // into the source. For a link in "/w/region" that ends at "/w/data/b" the result
                // is "../data/b", which from the copy's "region" reaches the copy's own "data/b".
                const fs::path link = led.lexically_relative(fs::canonical(folder.from, ec));
                if (ec || link.empty()) {
                    LOG_WARN(kTarget, "Skipping link in world copy that cannot be followed: {}", path_text(from));
                    continue;
                }
                if (::symlink(link.c_str(), to.c_str()) != 0) return Err(AppError::io_errno(errno, to.native()));
            } else {
                // Sockets, pipes and devices are no part of a world; reading a pipe could block forever.
                LOG_WARN(kTarget, "Skipping special file in world copy: {}", path_text(from));
            }
        }
    }
    return total;
}

// Both worlds are reached through instance_path, so source and target may be the same profile; the
// name search then gives the copy another folder. Returns the new folder's name. The target saves
// folder is prepared before the source is examined, so it may be created even when the source
// turns out to be missing.
Result<std::string> copy_world_directory(const base::Uuid& source_profile_id, std::string_view source_world_folder,
                                         const base::Uuid& target_profile_id, std::string_view target_name,
                                         const InstancePathLookup& instance_path) {
    LOG_INFO(kTarget, "Attempting to copy world '{}' from profile {} to profile {} with desired name '{}'",
             source_world_folder, source_profile_id.to_string(), target_profile_id.to_string(), target_name);
    if (!is_plain_name(source_world_folder) || target_name.empty()) {
        LOG_ERROR(kTarget, "Invalid source world folder name or empty target name provided.");
        return Err(AppError::invalid_input("Source folder name invalid or target name empty."));
    }
    const fs::path source = TRY(instance_path(source_profile_id)) / "saves" / std::string(source_world_folder);
    const fs::path target_saves = TRY(instance_path(target_profile_id)) / "saves";
    const std::string folder = TRY(prepare_target(target_saves, target_name, source));
    std::error_code ec;
    const std::string world(source_world_folder);
    // The error code overload answers false instead of throwing, so a missing or unreadable path
    // ends as world_not_found too.
    if (!fs::is_directory(source, ec)) {
        LOG_ERROR(kTarget, "Source world directory not found: {}", path_text(source));
        return Err(AppError::world_not_found(source_profile_id, world));
    }
    if (!is_regular_entry(source / "level.dat")) {
        LOG_ERROR(kTarget, "Source world level.dat not found: {}", path_text(source));
        return Err(AppError::world_not_found(source_profile_id, world));
    }
    // Probed before the copy starts, since a running game may be writing the files. A held lock is
    // reported again with the profile and folder the caller named.
    if (auto free = check_world_session_lock(source); free) {
        LOG_INFO(kTarget, "Source world '{}' is not locked, proceeding with copy.", world);
    } else if (free.error().kind() == ErrorKind::WorldLocked) {
        LOG_ERROR(kTarget, "Source world '{}' in profile {} is currently locked.", world,
                  source_profile_id.to_string());
        return Err(AppError::world_locked(source_profile_id, world));
    } else {
        LOG_ERROR(kTarget, "Error checking session lock for source world '{}': {}", world, free.error().message());
        return Err(std::move(free).error());
    }
    return copy_pipeline(source, target_saves, folder, target_profile_id, target_name, false);
}

// The source is a path of the user's choosing, not a world of a profile, so its problems are
// reported as invalid input with that path instead of as world_not_found. The source is checked
// first, and nothing is created for the target until it has passed.
Result<std::string> import_world_from_external_path(const fs::path& source, const base::Uuid& target_profile_id,
                                                    std::string_view target_name,
                                                    const InstancePathLookup& instance_path) {
    const std::string where = path_text(source);
    LOG_INFO(kTarget, "Attempting to import world from external path '{}' to profile {} with desired name '{}'", where,
             target_profile_id.to_string(), target_name);
    if (target_name.empty()) {
        LOG_ERROR(kTarget, "Empty target world name provided.");
        return Err(AppError::invalid_input("Target world name cannot be empty."));
    }
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
        LOG_ERROR(kTarget, "Source world directory not found: {}", where);
        return Err(AppError::invalid_input(fmt::format("Source path is not a directory: {}", where)));
    }
    if (!is_regular_entry(source / "level.dat")) {
        LOG_ERROR(kTarget, "Source world level.dat not found: {}", path_text(source / "level.dat"));
        return Err(AppError::invalid_input(
            fmt::format("Source path does not contain a valid Minecraft world (missing level.dat): {}", where)));
    }
    const fs::path target_saves = TRY(instance_path(target_profile_id)) / "saves";
    const std::string folder = TRY(prepare_target(target_saves, target_name, source));
    return copy_pipeline(source, target_saves, folder, target_profile_id, target_name, true);
}

// Turns the probe's answers into a value: success becomes false, WorldLocked becomes true, and
// other failures stay errors, so a probe that failed isn't mistaken for a free world.
Result<bool> is_world_locked(const base::Uuid& profile_id, std::string_view world_folder,
                             const InstancePathLookup& instance_path) {
    if (!is_plain_name(world_folder)) {
        LOG_ERROR(kTarget, "Invalid world folder name provided for the lock check: '{}'", world_folder);
        return Err(AppError::invalid_input("Invalid world folder name provided."));
    }
    const std::string world(world_folder);
    const fs::path dir = TRY(instance_path(profile_id)) / "saves" / world;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return Err(AppError::world_not_found(profile_id, world));
    auto free = check_world_session_lock(dir);
    if (free) {
        LOG_INFO(kTarget, "World '{}' in profile {} is not locked.", world, profile_id.to_string());
        return false;
    }
    if (free.error().kind() == ErrorKind::WorldLocked) {
        LOG_INFO(kTarget, "World '{}' in profile {} is locked.", world, profile_id.to_string());
        return true;
    }
    LOG_ERROR(kTarget, "Error checking lock status for world '{}' in profile {}: {}", world, profile_id.to_string(),
              free.error().message());
    return Err(std::move(free).error());
}

// Moves the world to the trash under "worlds" instead of erasing it. The order matters: the name
// is checked before it becomes part of a path, and the lock is probed before the folder moves, so
// a world found open stays where it is.
Result<void> delete_world_directory(const base::Uuid& profile_id, std::string_view world_folder,
                                    const InstancePathLookup& instance_path) {
    LOG_INFO(kTarget, "Attempting to delete world '{}' from profile {}", world_folder, profile_id.to_string());
    if (!is_plain_name(world_folder)) {
        LOG_ERROR(kTarget, "Invalid world folder name provided for deletion: '{}'", world_folder);
        return Err(AppError::invalid_input("Invalid world folder name provided."));
    }
    const std::string world(world_folder);
    const fs::path dir = TRY(instance_path(profile_id)) / "saves" / world;
    LOG_INFO(kTarget, "Target world path for deletion: {}", path_text(dir));
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        LOG_ERROR(kTarget, "World directory not found for deletion: {}", path_text(dir));
        return Err(AppError::world_not_found(profile_id, world));
    }
    if (auto free = check_world_session_lock(dir); free) {
        LOG_INFO(kTarget, "World '{}' is not locked, proceeding with deletion.", world);
    } else if (free.error().kind() == ErrorKind::WorldLocked) {
        LOG_ERROR(kTarget, "World '{}' in profile {} is locked and cannot be deleted.", world, profile_id.to_string());
        return Err(AppError::world_locked(profile_id, world));
    } else {
        LOG_ERROR(kTarget, "Error checking session lock for world '{}' before deletion: {}", world,
                  free.error().message());
        return Err(std::move(free).error());
    }
    LOG_INFO(kTarget, "Moving world directory to trash: {}", path_text(dir));
    TRY(utils::trash_utils::move_path_to_trash(dir, "worlds"));
    LOG_INFO(kTarget, "World directory '{}' moved to trash for profile {}", world, profile_id.to_string());
    return {};
}

}  // namespace utils::world_utils
