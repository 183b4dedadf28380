/*
 * Reads, writes, copies and deletes files through raw descriptors, and reports failures as error
 * results with the errno text. Atomic writes share one path: the target's folder is opened, the
 * bytes go into a randomly named temporary file there, and a rename puts it in the target's place;
 * the clean-up functions recognise left-overs by that same name pattern. Opens meant for regular
 * files go through one check on the descriptor already open, and the size-limited reads, log reads
 * and copies build on it. Functions that take a plain descriptor differ in ownership: some read it
 * to the end and close it, others leave it open for the caller.
 */
#include "utils/file_utils.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "tandel_logging/redact.hpp"
#include "utils/hash_utils.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/runtime.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace utils::file_utils {

namespace {

constexpr const char* kTarget = "utils::file_utils";
// Bounds the search for a free name in create_temp_at; a try is used up when the drawn name is
// already taken, while other errors end the search at once.
constexpr int kTempNameTries = 65536;
// Shared by the code that makes temporary names and the code that recognises them, so a new value
// also means that files left under the old length are no longer matched.
constexpr std::size_t kTempRandomChars = 6;

// An I/O error naming the file it happened at.
AppError io_error_at(int err, const std::filesystem::path& path) {
    return AppError::io_message(fmt::format("{} at path {}", os_error_text(err), base::debug_quoted(path)));
}
// The same for a path given as text: the path is formed only for the message.
AppError io_error_at(int err, std::string_view path) { return io_error_at(err, std::filesystem::path(path)); }

constexpr std::string_view kTempMarker = ".tmp";
// The longest file name the file systems in use take.
constexpr std::size_t kMaxNameBytes = 255;

// Has to accept exactly the characters random_temp_name draws from; a character added there but
// not here would leave files that the clean-up does not recognise.
bool is_temp_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The part of the target's name a temporary name holds: cut so the whole stays a valid name.
std::string_view temp_stem(std::string_view target_name) {
    // The room for the stem is 255 - 1 - 4 - 6 = 244 bytes, so a 250-byte target name is cut to
    // 244 and the temporary name comes to exactly 255. The cut counts bytes and may fall inside a
    // multi-byte character. Targets that agree in their first 244 bytes share a stem.
    return target_name.substr(0, std::min(target_name.size(), kMaxNameBytes - 1 - kTempMarker.size() - kTempRandomChars));
}

// "." + the target's name (cut so the whole stays a valid file name) + ".tmp" + 6 random
// letters or digits: hidden, and recognisable as the left-over of a write to that target.
std::string random_temp_name(const std::filesystem::path& target) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded at its first use there, so concurrent writers need no lock.
    // Two threads may still draw the same name; the exclusive create in create_temp_at settles
    // that.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // The bounds are inclusive: the array holds 62 characters and the closing NUL, 63 in all, so
    // the last index to draw is 63 - 2 = 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string name = "." + std::string(temp_stem(target.filename().native())) + std::string(kTempMarker);
    for (std::size_t i = 0; i < kTempRandomChars; ++i) name.push_back(kChars[pick(rng)]);
    return name;
}

// The folder the temporary file goes into: the target's own, so the rename never
// crosses file systems.
Result<std::filesystem::path> temp_folder_of(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    // A bare name such as "a.json" has no parent path, which means the current folder. It is then
    // made absolute, so with /srv/x as the current folder the result is "/srv/x/.".
    if (folder.empty()) folder = ".";
    if (folder.is_relative()) {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec) return Err(AppError::io(ec));
        folder = cwd / folder;
    }
    return folder;
}

// 0 or the errno of the failed write.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // A write may take fewer bytes than asked, so the pointer and the count move on by what
        // was taken and the loop offers the rest. An interrupted call is repeated with the same
        // bytes, and a size of 0 returns success without writing.
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// A new temporary file for the entry `name` of the open folder `dir`, made exclusively with
// mode 0600, and its name; `folder` names that folder in messages.
Result<std::pair<std::string, UniqueFd>> create_temp_at(int dir, const std::string& name,
                                                        const std::filesystem::path& folder) {
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        std::string temp = random_temp_name(name);
        // O_EXCL makes the kernel refuse a name that exists, even as a dangling link, so the
        // descriptor belongs to a file created by this very call.
        UniqueFd fd(::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd) return std::pair{std::move(temp), std::move(fd)};
        // EEXIST means the name was taken and a new one is drawn. Another error, such as a missing
        // permission, would meet the next name as well, so it is returned right away.
        if (errno != EEXIST) return Err(io_error_at(errno, folder / temp));
    }
    return Err(AppError::io_message(fmt::format("too many temporary files exist at path {}", base::debug_quoted(folder))));
}

// The atomic write into the entry `name` of the open folder `dir`, the file given the
// permission bits `mode`; `folder` names that folder in messages.
Result<void> write_atomic_bytes_at(int dir, const std::string& name, const std::filesystem::path& folder,
                                   const std::uint8_t* data, std::size_t size, unsigned mode = kAtomicFileMode) {
    auto made = TRY(create_temp_at(dir, name, folder));
    const std::string temp = std::move(made.first);
    // From here the descriptor is a plain int that nothing closes by itself: each later exit goes
    // through discard or reaches the close at the end. A new early return has to do the same, or
    // it leaks the descriptor and leaves the temporary file behind.
    const int fd = made.second.release();

    // Takes an error that is already built, so errno has been read before the close and the unlink
    // here can overwrite it.
    auto discard = [&](AppError e) {
        ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        return Err(std::move(e));
    };
    if (int err = write_all(fd, data, size); err != 0) return discard(io_error_at(err, folder / temp));
    // The file was made the owner's alone; the bits asked for are its own before it takes the
    // target's place.
    if ((mode & 0777) != kAtomicFileMode && ::fchmod(fd, static_cast<mode_t>(mode & 0777)) != 0)
        return discard(io_error_at(errno, folder / temp));
    // The data is forced to disk before the rename. In the other order, a crash could leave the
    // target's name on a file whose contents had not been written yet.
    if (::fsync(fd) != 0) return discard(AppError::io_errno(errno));
    // Both names are in the same open folder, so the target is replaced in one step and a reader
    // sees the whole old file or the whole new one. If the target is a symbolic link, the link
    // itself is replaced and not the file it points to.
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return discard(AppError::io_errno(errno));
    ::close(fd);
    return {};
}

// The folder a temporary file for `target` goes into, opened; an error names the temporary
// file that could not be made there.
Result<std::pair<std::filesystem::path, UniqueFd>> open_temp_folder(const std::filesystem::path& target) {
    std::filesystem::path folder = TRY(temp_folder_of(target));
    // The folder is held open so that creating, renaming and unlinking all act on the same folder,
    // even if its path is renamed or replaced in the meantime.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return Err(io_error_at(errno, folder / random_temp_name(target)));
    return std::pair{std::move(folder), std::move(dir)};
}

Result<void> write_atomic_bytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size,
                                unsigned mode = kAtomicFileMode) {
    // The pair owns the folder's descriptor and keeps it open until the write below has returned;
    // write_atomic_bytes_at borrows it and does not close it.
    const auto [folder, dir] = TRY(open_temp_folder(path));
    return write_atomic_bytes_at(dir.get(), path.filename().native(), folder, data, size, mode);
}

Result<void> write_atomic_on_pool(std::filesystem::path path, std::string contents, unsigned mode = kAtomicFileMode) {
    // The path and the bytes are moved into the task, so it works on data of its own and does not
    // depend on the caller's views.
    auto task = Runtime::global().spawn_blocking([path = std::move(path), contents = std::move(contents), mode]() {
        return write_atomic_sync(path, std::string_view(contents), mode);
    });
    auto result = task.join();
    if (!result) return Err(prefix_error("Atomic write task failed: ")(std::move(result).error()));
    return result;
}

// ---------------------------------------------------------------------------------------
// PNG in archive

struct ZipCloser {
    // Discarding closes the archive without writing anything back, which suits one opened for
    // reading, and also closes the descriptor that zip_fdopen took over.
    void operator()(zip_t* za) const { zip_discard(za); }
};
// An entry reader has to be closed while its archive is still open. read_entry_capped keeps the
// reader local, so it is gone before the caller lets go of the archive.
struct ZipFileCloser {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

// Lower-casing cannot turn a non-ASCII character into one of ".png", so comparing the
// last four bytes without letter case is the same as lower-casing the whole name.
bool ends_with_png(std::string_view name) {
    // The length is tested first because size() - 4 would wrap around for a shorter name. "a.PNG"
    // and a bare ".png" both match.
    return name.size() >= 4 && utils::iequals_ascii(name.substr(name.size() - 4), ".png");
}

// The index opens the entry, and the name serves messages only. Names may repeat within an
// archive, so looking the entry up by name again could find another one.
struct Candidate {
    zip_uint64_t index;
    std::string name;
};

// Reads the whole entry, but never more than the cap, whatever its header declares.
Result<std::string> read_entry_capped(zip_t* za, const Candidate& entry) {
    auto too_large = [&] {
        return Err(AppError::archive_read(
            fmt::format("Failed to read content of {}: entry is larger than 8 MiB", entry.name)));
    };
    zip_stat_t st;
    zip_stat_init(&st);
    // A shortcut that refuses an entry by its declared size before unpacking anything. If the size
    // is absent or too small, the count in the loop below still enforces the cap.
    if (zip_stat_index(za, entry.index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > kMaxPngEntryBytes)
        return too_large();

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za, entry.index, 0));
    if (!file)
        return Err(AppError::archive_read(
            fmt::format("Failed to create reader for entry {}: {}", entry.name, zip_strerror(za))));

    std::string content;
    char buf[65536];
    for (;;) {
        // Ask for one byte beyond the cap so an entry that unpacks to more shows itself.
        const std::uint64_t room = kMaxPngEntryBytes + 1 - content.size();
        // The room is at least 1 here, because content beyond the cap has already returned. With
        // content exactly at the cap one byte is asked for: 0 bytes back means the entry fits, 1
        // byte means it is too large.
        zip_int64_t n = zip_fread(file.get(), buf, std::min<std::uint64_t>(sizeof buf, room));
        if (n < 0)
            return Err(AppError::archive_read(
                fmt::format("Failed to read content of {}: {}", entry.name, zip_file_strerror(file.get()))));
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
        if (content.size() > kMaxPngEntryBytes) return too_large();
    }
    return content;
}

}  // namespace

Result<void> write_atomic_sync(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
    return write_atomic_bytes(path, reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size(), mode);
}

// Has no mode parameter, so the file gets the default kAtomicFileMode.
Result<void> write_atomic_sync(const std::filesystem::path& path, std::span<const std::uint8_t> contents) {
    return write_atomic_bytes(path, contents.data(), contents.size());
}

// The folder descriptor stays the caller's and is not closed. The write goes to the entry in that
// folder, while the shown path only supplies the folder named in messages.
Result<void> write_atomic_at(int dir, const std::string& name, const std::filesystem::path& shown,
                             std::string_view contents) {
    return write_atomic_bytes_at(dir, name, shown.parent_path(), reinterpret_cast<const std::uint8_t*>(contents.data()),
                                 contents.size());
}

// Copies the contents into a string of its own before handing them to the pool, then waits for the
// task's result, so the calling thread is held up until the write has ended.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
    return write_atomic_on_pool(path, std::string(contents), mode);
}

Result<void> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> contents) {
    return write_atomic_on_pool(path, std::string(contents.begin(), contents.end()));
}

// Returns true when the file was written and false when it already held these bytes. A failed read
// for whatever reason, such as a missing file, counts as a difference. With "abc" stored and "ab"
// new, the limit is 2, the read refuses 3 bytes and the file is written.
Result<bool> write_atomic_if_changed(const std::filesystem::path& path, std::string_view contents) {
    // Read no further than the new bytes: a longer file differs anyway.
    if (auto stored = read_regular_file(path, contents.size()); stored && *stored == contents) return false;
    TRY(write_atomic(path, contents));
    return true;
}

// Goes through the entries once, remembering the first match of each of four kinds, and then reads
// the best kind found. The image comes back as base64 text; an archive without a PNG gives an
// error of its own, apart from the read errors.
Result<std::string> find_first_png_in_archive_as_base64(const std::filesystem::path& archive_path) {
    const std::string shown = archive_path.string();
    std::error_code ec;
    // The error_code form does not throw and answers false when the check itself fails, so a path
    // that cannot be examined is reported as not found too.
    if (!std::filesystem::exists(archive_path, ec)) {
        LOG_DEBUG(kTarget, "Archive not found at path: {}", shown);
        return Err(AppError::file_not_found(archive_path));
    }
    LOG_DEBUG(kTarget, "Attempting to find PNG in archive: {}", shown);

    // A regular file only: a FIFO under an archive's name must not block the caller.
    int fd = TRY(open_regular_file(archive_path, FinalLink::Follow)).release();
    int zip_err = 0;
    std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd, ZIP_RDONLY, &zip_err));
    if (!za) {
        ::close(fd);  // left to us when the archive could not be opened
        zip_error_t err;
        zip_error_init_with_code(&err, zip_err);
        // The text belongs to the zip_error_t, so it is copied into a string before zip_error_fini
        // frees it.
        std::string text = zip_error_strerror(&err);
        zip_error_fini(&err);
        return Err(AppError::archive_read(fmt::format("Failed to read archive {}: {}", shown, text)));
    }

    std::optional<Candidate> subfolder, pack, icon, other_root;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // The raw flag returns the name's bytes as stored. Without it libzip may convert the name
        // from a guessed encoding, and the UTF-8 check would judge the converted text.
        const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
        if (!raw || !utils::is_valid_utf8(raw)) {
            LOG_DEBUG(kTarget, "Skipping entry with non-UTF8 filename at index {}", index);
            continue;
        }
        std::string name = raw;
        // This also passes over folder entries, whose names end in a slash: "x.png/" does not end
        // in ".png".
        if (!ends_with_png(name)) continue;
        // A slash at whatever depth makes it a subfolder entry, so "assets/pack.png" competes as a
        // subfolder PNG and gets no preference for its name.
        if (name.find('/') != std::string::npos) {
            LOG_DEBUG(kTarget, "Found potential subdirectory PNG: {}", name);
            if (!subfolder) subfolder = Candidate{index, name};
        } else if (utils::iequals_ascii(name, "pack.png")) {
            LOG_DEBUG(kTarget, "Found potential root 'pack.png': {}", name);
            if (!pack) pack = Candidate{index, name};
        } else if (utils::iequals_ascii(name, "icon.png")) {
            LOG_DEBUG(kTarget, "Found potential root 'icon.png': {}", name);
            if (!icon) icon = Candidate{index, name};
        } else {
            LOG_DEBUG(kTarget, "Found potential other root PNG: {}", name);
            if (!other_root) other_root = Candidate{index, name};
        }
    }

    // Order of preference: pack.png, icon.png, another root PNG, then one in a subfolder. With
    // "a/x.png", "icon.png" and "Pack.PNG" stored in that order, "Pack.PNG" is chosen although it
    // comes last, which is why the scan does not stop at the first hit. With no match this refers
    // to the empty subfolder.
    const std::optional<Candidate>& chosen = pack ? pack : icon ? icon : other_root ? other_root : subfolder;
    if (!chosen) {
        LOG_DEBUG(kTarget, "No PNG found in archive: {}", shown);
        return Err(AppError::png_not_found_in_archive(archive_path));
    }
    LOG_DEBUG(kTarget, "Selected PNG to read: {} (index {})", chosen->name, chosen->index);
    std::string content = TRY(read_entry_capped(za.get(), *chosen));
    return utils::hash_utils::base64_encode(content);
}

// ---------------------------------------------------------------------------------------
// Whole-file reads

namespace {

// Reads to the end and closes the descriptor; an error carries `context` (none when empty).
Result<std::string> read_to_end(int fd, std::string_view context = {}) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because the close that follows may change errno.
            const int err = errno;
            ::close(fd);
            return Err(AppError::io_errno(err, context));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// The same, for text that must be UTF-8.
Result<std::string> read_all_and_close(int fd) {
    // read_to_end has closed the descriptor whether it succeeded or not, so neither this early
    // return nor the UTF-8 error below may close it again.
    std::string out = TRY(read_to_end(fd));
    if (!utils::is_valid_utf8(out)) return Err(AppError::io_message("stream did not contain valid UTF-8"));
    return out;
}

}  // namespace

// Sets no size limit and makes no check of the file's kind, unlike read_regular_file. Its open
// error carries no path, unlike that of read_file_bytes.
Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(AppError::io_errno(errno));
    return read_all_and_close(fd);
}

// Truncates and rewrites the existing file, so its inode, permission bits and hard links stay, and
// a symbolic link is followed. A reader may meet half-written contents, and a failed write leaves
// what was written so far; use the atomic writes where that matters. The mode 0644 applies, less
// the umask, when the file is created.
Result<void> write_in_place(const std::filesystem::path& path, std::string_view contents) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Err(AppError::io_errno(errno, path.string()));
    const int err = write_all(fd, reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size());
    // Some file systems report a failed write only at close, so its result counts as well. The
    // descriptor is closed even after a failed write, and the write's error is then the one
    // returned.
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (err != 0) return Err(AppError::io_errno(err, path.string()));
    if (closed != 0) return Err(AppError::io_errno(closed, path.string()));
    return {};
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(AppError::io_errno(errno, path.string()));
    return read_to_end(fd, path.string());
}

// ---------------------------------------------------------------------------------------
// Left-overs of killed writers

Result<std::pair<std::filesystem::path, UniqueFd>> create_temp_for(const std::filesystem::path& target) {
    // The folder's descriptor closes on return, while the file's own goes to the caller. Nothing
    // here removes or renames the file later: UniqueFd closes the descriptor and leaves the file,
    // so the caller must do one or the other. The name has the usual form, so the clean-up finds
    // it if the caller dies first.
    const auto [folder, dir] = TRY(open_temp_folder(target));
    auto made = TRY(create_temp_at(dir.get(), target.filename().native(), folder));
    return std::pair{folder / made.first, std::move(made.second)};
}

bool is_atomic_temp_name(std::string_view name) {
    // Earlier versions named the file ".tmp" + 6 characters, without the target; their
    // left-overs in the launcher's folder can hold account tokens, so they count too.
    const std::size_t tail = kTempMarker.size() + kTempRandomChars;
    // The tail is 4 + 6 = 10 bytes, so ".tmpAb12Cd" and ".a.json.tmpAb12Cd" pass while
    // "a.tmpAb12Cd" lacks the leading dot. The length test comes first because front() and the
    // subtraction below need a name that long.
    if (name.size() < tail || name.front() != '.') return false;
    const std::string_view end = name.substr(name.size() - tail);
    if (!end.starts_with(kTempMarker)) return false;
    for (char c : end.substr(kTempMarker.size()))
        if (!is_temp_char(c)) return false;
    return true;
}

bool is_atomic_temp_of(std::string_view name, std::string_view target_name) {
    if (target_name.empty() || !is_atomic_temp_name(name)) return false;
    const std::string_view stem = temp_stem(target_name);
    // The exact length keeps one target's files apart from another's. For the target "a" a match
    // has 1 + 1 + 4 + 6 = 12 bytes, so ".a.json.tmpAb12Cd" with 17 is not taken for it although it
    // also starts with ".a".
    return name.size() == 1 + stem.size() + kTempMarker.size() + kTempRandomChars && name.substr(1, stem.size()) == stem;
}

// Returns how many files were removed; a folder that cannot be listed gives 0, and a failed delete
// is logged and skipped. A temporary file of a running write looks just like a left-over, so no
// write to this target may be under way, or its rename would find the file gone.
std::size_t remove_atomic_temps_of(int dir, std::string_view target_name, const std::filesystem::path& shown) {
    auto entries = rooted_dir::list_at(dir, shown);
    if (!entries) return 0;
    std::size_t removed = 0;
    for (const auto& entry : *entries) {
        if (!is_atomic_temp_of(entry.name, target_name)) continue;
        // The writer makes its file as this user, a regular file: anything else of that name
        // is no left-over of it.
        struct stat st {};
        // The link itself is examined and not what it points to, so a symbolic link with a
        // matching name fails the regular-file test and stays.
        if (::fstatat(dir, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (::unlinkat(dir, entry.name.c_str(), 0) == 0) {
            ++removed;
        } else {
            LOG_WARN(kTarget, "Could not remove the left-over temporary file {}: {}", base::debug_quoted(shown / entry.name),
                     os_error_text(errno));
        }
    }
    if (removed > 0)
        LOG_INFO(kTarget, "Removed {} left-over temporary file(s) of interrupted writes of {} in {}", removed,
                 base::debug_quoted(std::string(target_name)), base::debug_quoted(shown));
    return removed;
}

// The lock argument is not used in the body; it makes the caller have a FolderLock in hand to call
// this. Unlike remove_atomic_temps_of, it takes the temporary files of all targets and also the
// short form without a target name. Subfolders are not entered.
std::size_t remove_stale_temp_files(const FolderLock&, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!is_atomic_temp_name(it->path().filename().native())) continue;
        std::error_code sec;
        // symlink_status does not follow links, so a link to a regular file is passed over. An
        // entry whose status cannot be read is left alone.
        if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;
        if (::unlink(it->path().c_str()) == 0) {
            ++removed;
        } else {
            LOG_WARN(kTarget, "Could not remove the left-over temporary file {}: {}", base::debug_quoted(it->path()),
                     os_error_text(errno));
        }
    }
    if (removed > 0)
        LOG_INFO(kTarget, "Removed {} left-over temporary file(s) of interrupted writes in {}", removed,
                 base::debug_quoted(folder));
    return removed;
}

// A relative path is looked up from the folder dir_fd, while an absolute one ignores it.
// O_NOFOLLOW refuses a link as the last component only; links in the folders before it are still
// followed.
Result<std::string> read_owned_utf8_file_at(int dir_fd, const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const int fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return Err(AppError::io_errno(errno));
    struct stat st {};
    // The kind and the owner are read from the open descriptor and not from the path, so the file
    // that was checked is the file that is read, even if the name is replaced in between.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Err(AppError::io_errno(err));
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return Err(AppError::io_message(fmt::format("not a regular file of this user at path {}", base::debug_quoted(path))));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return read_all_and_close(fd);
}

std::string os_error_text(int err) {
    // For ENOENT, which is 2 on Linux, this gives "No such file or directory (os error 2)".
    return fmt::format("{} (os error {})", std::error_code(err, std::generic_category()).message(), err);
}

// Creates the missing parent folders and the lock file, then waits without a time limit until
// another holder lets go. The lock is advisory: it holds back those who also call flock on this
// file, not ordinary reads and writes.
Result<FileLock> FileLock::take(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Err(AppError::io(ec, path.parent_path().string()));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Err(AppError::io_errno(errno, path.string()));
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return Err(AppError::io_errno(err, path.string()));
    }
    return FileLock(fd);
}

FileLock::~FileLock() {
    // The lock belongs to the open file, so closing its descriptor releases it. The lock file
    // stays on disk for the next taker.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace utils::file_utils

// ---------------------------------------------------------------------------------------
// Log files

namespace utils::file_utils {

namespace {

// Reads at most `limit` bytes of an open file; `more` tells whether bytes were left.
Result<std::string> read_capped(int fd, const std::filesystem::path& path, std::uint64_t limit, bool& more) {
    std::string out;
    struct stat st {};
    // The size is just a hint for reserving memory, held to the limit so that a huge file does not
    // reserve more than may be returned. The file can still grow, so the loop decides how much is
    // read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit)));
    char buf[1 << 16];
    more = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(io_error_at(errno, path));
        }
        if (n == 0) break;
        // The text is never longer than the limit, so this cannot wrap. With a limit of 100000,
        // the first read of 65536 leaves room for 34464; a second full read is cut to that and
        // sets the flag. A file of exactly the limit ends with a read of 0 and the flag stays
        // false.
        const std::size_t room = static_cast<std::size_t>(limit - out.size());
        if (static_cast<std::size_t>(n) > room) {
            out.append(buf, room);
            more = true;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Inflates a gzip file (members one after another, as gzip writes them) up to `limit` bytes
// of output; `more` tells whether the stream went on beyond it. The file is read in pieces,
// so a small file that inflates to gigabytes costs no more than the cap.
Result<std::string> inflate_capped(int fd, const std::filesystem::path& path, std::uint64_t limit, bool& more) {
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib accept the gzip format only, with its
    // header and checksum.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return Err(AppError::io_message("gzip: cannot start the decoder"));
    // Frees the decoder's memory on each of the returns below. It is set up after the
    // initialisation has succeeded, since before that there is nothing to free.
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    std::string out;
    std::vector<char> in(1 << 16);
    std::vector<char> chunk(1 << 18);
    more = false;
    bool stream_end = false;
    bool output_full = false;  // the last call filled the output: it may hold more without new input
    for (;;) {
        // When the last call filled the output, the decoder may hold more bytes without needing
        // input, so it is called again before the file is read. Reading first could meet the end
        // of the file and report a cut stream while output was still waiting.
        if (z.avail_in == 0 && !output_full) {
            const ssize_t n = ::read(fd, in.data(), in.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return Err(io_error_at(errno, path));
            }
            if (n == 0) {
                // The end of the file is valid only right after a finished member. A file cut off
                // inside a member is an error, and so is an empty file, since no member has ended
                // in it.
                if (!stream_end) return Err(AppError::io_message("unexpected end of gzip stream"));
                return out;
            }
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(n);
        }
        if (stream_end) {
            if (z.avail_in == 0) continue;
            // A further gzip member follows the one that ended.
            if (inflateReset(&z) != Z_OK) return Err(AppError::io_message("gzip: cannot restart the decoder"));
            stream_end = false;
        }
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = static_cast<uInt>(chunk.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that this call could make no progress, as when the output was
        // exactly full and nothing more was held back. The next round then reads more input.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return Err(AppError::io_message(fmt::format("gzip: {}", z.msg ? z.msg : "invalid data")));
        const std::size_t produced = chunk.size() - z.avail_out;
        output_full = z.avail_out == 0;
        const std::size_t room = static_cast<std::size_t>(limit - out.size());
        // With a limit of 300000 and chunks of 262144, the second chunk has room for 37856; if it
        // yields 50000, the surplus is dropped and the flag set. A chunk that is full and fits
        // exactly counts as cut unless the member ended with it, in which case the loop goes on to
        // see whether another member follows.
        if (produced > room || (produced == room && output_full)) {
            out.append(chunk.data(), std::min(produced, room));
            more = produced > room || rc != Z_STREAM_END;
            if (more) return out;
        } else {
            out.append(chunk.data(), produced);
        }
        if (rc == Z_STREAM_END) {
            stream_end = true;
            // A finished member holds back no output. If this stayed true when a member ended
            // exactly at a full chunk with its input used up, the read above would be skipped and
            // the loop would spin without end.
            output_full = false;
        }
    }
}

// The masked text, with the marker after it when the source went on beyond the cap.
std::string masked_log_text(const std::string& bytes, bool truncated) {
    // The cap counts bytes and may cut through a character, so the bytes go through the lossy
    // conversion before the masking sees them.
    const auto valid = utils::utf8_lossy(bytes);
    std::string text = tandel_logging::redact::mask_sensitive_data(valid);
    // The marker is added after the masking, which therefore cannot alter it, and begins on a line
    // of its own.
    if (truncated) {
        if (!text.empty() && text.back() != '\n') text.push_back('\n');
        text += kLogTruncatedMarker;
    }
    return text;
}

}  // namespace

// A missing file or an unsupported name gives empty text and a warning, not an error. A failure to
// open, read or decompress an existing file is returned as an error. The text handed out has been
// through the masking.
Result<std::string> read_log_file_content(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        LOG_WARN(kTarget, "Log file not found at {}, returning empty content.", path.string());
        return std::string();
    }
    std::string name = path.filename().string();
    // A name that is not valid UTF-8 is emptied, so it matches none of the endings below and is
    // handled as an unsupported type.
    if (!utils::is_valid_utf8(name)) name.clear();
    const bool gz = name.ends_with(".log.gz");
    if (!gz && !name.ends_with(".log") && !name.ends_with(".txt")) {
        LOG_WARN(kTarget, "Unsupported log file type at {}, returning empty content.", path.string());
        return std::string();
    }
    if (gz) LOG_DEBUG(kTarget, "Reading gzipped log file: {}", path.string());
    else LOG_DEBUG(kTarget, "Reading plain text log/crash file: {}", path.string());
    // A FIFO or device under a log's name answers at once instead of blocking the reader.
    auto opened = open_regular_file(path, FinalLink::Follow);
    if (!opened) {
        // A plain file may vanish between the first check and the open; it then counts as missing,
        // with empty text. For a gzipped file the same case is returned as an error.
        if (!gz && !std::filesystem::exists(path, ec)) {
            LOG_WARN(kTarget, "File not found at {}, returning empty content.", path.string());
            return std::string();
        }
        if (gz) LOG_ERROR(kTarget, "Failed to open gzipped log file {}: {}", path.string(), opened.error().message());
        else LOG_ERROR(kTarget, "Failed to read file content {}: {}", path.string(), opened.error().message());
        return Err(std::move(opened).error());
    }
    // Borrowed: the opened result keeps the descriptor and closes it on every return below.
    // Neither reader closes it.
    const int fd = opened->get();
    bool more = false;
    // For a gzipped log the limit applies to the decompressed text and not to the size of the file
    // on disk.
    auto bytes = gz ? inflate_capped(fd, path, kMaxLogTextBytes, more) : read_capped(fd, path, kMaxLogTextBytes, more);
    if (!bytes) {
        if (gz) LOG_ERROR(kTarget, "Failed to decompress gzipped log file {}: {}", path.string(), bytes.error().message());
        else LOG_ERROR(kTarget, "Failed to read file content {}: {}", path.string(), bytes.error().message());
        return Err(std::move(bytes).error());
    }
    if (gz)
        LOG_INFO(kTarget, "Successfully read and decompressed {} bytes from gzipped log file {}", bytes->size(),
                 path.string());
    else
        LOG_INFO(kTarget, "Successfully read {} bytes (lossy converted) from file {}", bytes->size(), path.string());
    if (more) LOG_WARN(kTarget, "Log file {} is larger than {} bytes; the text is cut there", path.string(), kMaxLogTextBytes);
    return masked_log_text(*bytes, more);
}

// Removing what is already gone counts as success, so a repeated call does no harm. If the entry
// cannot be opened but lstat still finds something, even a dangling link, the original error is
// returned.
Result<void> remove_tree(const std::filesystem::path& path) {
    auto entry = rooted_dir::open_entry(path);
    if (!entry) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};  // nothing there, nor its folder
        return Err(std::move(entry).error());
    }
    return rooted_dir::remove_tree_at(entry->at());
}

// ---------------------------------------------------------------------------------------
// Regular files only

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    // Moving an object onto itself must not close its descriptor. Otherwise the old one is closed
    // first, and release empties the source so that just one object closes the new one.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// After this the caller has to close the descriptor, since the object holds -1 and its destructor
// does nothing.
int UniqueFd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

// Keeps `fd`, opened without waiting on a FIFO, when it is a regular file, made blocking again.
Result<UniqueFd> regular_file_only(UniqueFd fd, std::string_view path, struct stat* st) {
    // Callers pass the result of open straight in, so errno still holds that call's error. Work
    // put between the open and this line could overwrite it.
    if (!fd) return Err(AppError::io_errno(errno, path));
    struct stat own {};
    // The caller's structure is filled when given, which saves a second fstat for the size. It is
    // filled even when the file is then refused for its kind.
    struct stat& status = st ? *st : own;
    if (::fstat(fd.get(), &status) != 0) return Err(AppError::io_errno(errno, path));
    if (!S_ISREG(status.st_mode)) return Err(AppError::io_message(fmt::format("{}: not a regular file", path)));
    const int now = ::fcntl(fd.get(), F_GETFL);
    if (now >= 0) ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK);
    return fd;
}

}  // namespace

// A regular file falls under the default and reads "something else": the names cover the kinds
// that are not ordinary files.
std::string_view kind_text(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFLNK: return "a symbolic link";
        case S_IFDIR: return "a folder";
        case S_IFIFO: return "a FIFO";
        case S_IFSOCK: return "a socket";
        case S_IFCHR:
        case S_IFBLK: return "a device";
        default: return "something else";
    }
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, FinalLink final_link, struct stat* st) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (final_link == FinalLink::Refuse ? O_NOFOLLOW : 0);
    return regular_file_only(UniqueFd(::open(path.c_str(), flags)), path.native(), st);
}

// A link under this name is refused without a choice, unlike in open_regular_file. The folder
// descriptor stays the caller's, and the shown text is used in messages.
Result<UniqueFd> open_regular_file_at(int dir, const std::string& name, std::string_view shown, struct stat* st) {
    return regular_file_only(UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)), shown,
                             st);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit, FinalLink final_link) {
    struct stat st {};
    const UniqueFd fd = TRY(open_regular_file(path, final_link, &st));
    // Refuses a file that is too large before reading it; one of exactly the limit is accepted.
    // read_open_file counts again, because a file can grow after this check and some special file
    // systems report a size of 0.
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return Err(AppError::io_message(fmt::format("{}: file is larger than {} bytes", path.string(), limit)));
    return read_open_file(fd.get(), path, limit);
}

// Reads from the descriptor's current position and leaves it open. Text beyond the limit is an
// error here, where the log reader returns the cut text.
Result<std::string> read_open_file(int fd, const std::filesystem::path& path, std::uint64_t limit) {
    bool more = false;
    std::string out = TRY(read_capped(fd, path, limit, more));
    if (more) return Err(AppError::io_message(fmt::format("{}: file is larger than {} bytes", path.string(), limit)));
    return out;
}

namespace {

// Writes the whole block; the errno of a failed write, else 0.
int write_block(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += w;
        size -= static_cast<std::size_t>(w);
    }
    return 0;
}

// Copies through a buffer, showing each block to `observe` when given.
Result<std::uint64_t> copy_through_buffer(int in, int out, std::string_view from, std::string_view to, std::uint64_t done,
                                          const std::function<void(std::string_view)>& observe) {
    std::vector<char> buffer(1 << 17);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return done;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(io_error_at(errno, from));
        }
        // The observer sees a block before it is written, so after a failed write it may have seen
        // bytes that did not reach the target.
        if (observe) observe(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (const int err = write_block(out, buffer.data(), static_cast<std::size_t>(n)); err != 0)
            return Err(io_error_at(err, to));
        done += static_cast<std::uint64_t>(n);
    }
}

// The one copy: from an open file into the entry `to_name` of the folder `to_dir` (AT_FDCWD
// for a path), `to` naming the target in messages.
Result<std::uint64_t> copy_open_file_into(int in_fd, std::string_view from, int to_dir, const std::string& to_name,
                                          std::string_view to, ExistingTarget existing,
                                          const std::function<void(std::string_view)>& observe) {
    // The source is examined before the target is opened, so a failure here leaves an existing
    // target untouched. Its permission bits are needed at the end.
    struct stat st {};
    if (::fstat(in_fd, &st) != 0) return Err(io_error_at(errno, from));
    // Replace empties an existing file as it is opened. Otherwise O_EXCL makes the open fail with
    // EEXIST and the existing file stays as it was.
    const int create = existing == ExistingTarget::Replace ? O_CREAT | O_TRUNC : O_CREAT | O_EXCL;
    // A link as the target is refused, and a FIFO without a reader fails at once instead of
    // waiting. A newly created file is readable by its owner alone until the copy is complete.
    UniqueFd out(::openat(to_dir, to_name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | create, 0600));
    if (!out) return Err(io_error_at(errno, to));
    // Deletes the target so that no half-written copy stays behind. With Replace this also removes
    // a file that was there before; its old contents were gone once it was opened.
    auto fail = [&](AppError e) -> Result<std::uint64_t> {
        ::unlinkat(to_dir, to_name.c_str(), 0);
        return Err(std::move(e));
    };
    struct stat target {};
    if (::fstat(out.get(), &target) != 0) return fail(io_error_at(errno, to));
    // Returns without the unlink on purpose: an entry that is not a regular file was there before
    // and was not made by this copy.
    if (!S_ISREG(target.st_mode)) return Err(AppError::io_message(fmt::format("{}: not a regular file", to)));
    std::uint64_t done = 0;
    // An observer needs the bytes in this process's memory, which the kernel copy does not
    // provide, so it is used only when nobody is watching.
    if (!observe) {
        // The kernel copies (and may share blocks); a file system that cannot falls back below.
        for (;;) {
            // With null offsets the call uses and advances the positions of both descriptors, so
            // each round goes on where the last one stopped. The copy starts at the source's
            // current position, and one call moves at most 1 GiB.
            const ssize_t n = ::copy_file_range(in_fd, nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
            if (n > 0) {
                done += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0) break;
            if (errno == EINTR) continue;
            // These errors mean the kernel copy is not possible for this pair of files, and they
            // switch to the buffer only while nothing has been copied. Once bytes have moved, the
            // same error is treated as a failure.
            if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                auto copied = copy_through_buffer(in_fd, out.get(), from, to, done, observe);
                if (!copied) return fail(std::move(copied).error());
                done = *copied;
                break;
            }
            return fail(io_error_at(errno, from));
        }
    } else {
        auto copied = copy_through_buffer(in_fd, out.get(), from, to, done, observe);
        if (!copied) return fail(std::move(copied).error());
        done = *copied;
    }
    // Only the nine permission bits are carried over; set-user-ID, set-group-ID and the sticky bit
    // are not. fchmod ignores the umask, so the bits match the source's exactly, also on a
    // replaced file.
    if (::fchmod(out.get(), st.st_mode & 0777) != 0) return fail(io_error_at(errno, to));
    return done;
}

}  // namespace

Result<std::uint64_t> copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                        ExistingTarget existing, const std::function<void(std::string_view)>& observe) {
    const UniqueFd in = TRY(open_regular_file(from, FinalLink::Refuse));
    // AT_FDCWD makes a relative target path start from the current folder, as a plain open would.
    return copy_open_file_into(in.get(), from.native(), AT_FDCWD, to.string(), to.native(), existing, observe);
}

// The source is given by path and may not be a symbolic link, while the target is an entry of an
// open folder that the caller keeps. The shown path is used in messages only.
Result<std::uint64_t> copy_regular_file_at(const std::filesystem::path& from, int to_dir, const std::string& to_name,
                                           const std::filesystem::path& shown, ExistingTarget existing,
                                           const std::function<void(std::string_view)>& observe) {
    const UniqueFd in = TRY(open_regular_file(from, FinalLink::Refuse));
    return copy_open_file_into(in.get(), from.native(), to_dir, to_name, shown.native(), existing, observe);
}

// The source descriptor stays open and belongs to the caller. Its position moves with the copy, so
// a second copy from it needs a seek back to the start first.
Result<std::uint64_t> copy_open_file(int in_fd, const std::filesystem::path& from, const std::filesystem::path& to,
                                     ExistingTarget existing, const std::function<void(std::string_view)>& observe) {
    return copy_open_file_into(in_fd, from.native(), AT_FDCWD, to.string(), to.native(), existing, observe);
}

Result<std::uint64_t> copy_open_file_at(int from_fd, std::string_view from, int to_dir, const std::string& to_name,
                                        std::string_view shown, ExistingTarget existing) {
    // The empty observer lets the copy use the kernel path.
    return copy_open_file_into(from_fd, from, to_dir, to_name, shown, existing, {});
}

}  // namespace utils::file_utils
