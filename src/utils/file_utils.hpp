#pragma once
// Atomic file writes, whole-file UTF-8 reads, and the picture of a pack or mod archive.
//
// An atomic write puts the new content into a fresh temporary file in the target's own
// folder ("." + the target's name + ".tmp" + 6 random letters or digits, created exclusively
// with mode 0600), gives it the permission bits asked for (0600 unless the caller names others),
// forces it to disk and renames it over the target: a reader never sees a half-written file, and
// a crash leaves the old or the new content. After a failure the
// target is unchanged and the temporary file is gone; a process killed between the creation
// and the rename leaves the temporary file, which its name makes recognisable.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"

struct stat;

namespace utils {
class FolderLock;
}

namespace utils::file_utils {

// The permission bits of what an atomic write writes, unless the caller names others: the
// owner's read and write alone.
inline constexpr unsigned kAtomicFileMode = 0600;

// Blocking; for blocking code such as profile migration. `mode`: the file's permission bits
// (of 0777).
Result<void> write_atomic_sync(const std::filesystem::path& path, std::string_view contents,
                               unsigned mode = kAtomicFileMode);
Result<void> write_atomic_sync(const std::filesystem::path& path, std::span<const std::uint8_t> contents);

// The same on the runtime's blocking pool; the caller waits. The path and the content are
// copied for the job. A job that ends without a result becomes AppError::Other
// "Atomic write task failed: <why>".
Result<void> write_atomic(const std::filesystem::path& path, std::string_view contents,
                          unsigned mode = kAtomicFileMode);
Result<void> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> contents);

// The same into the entry `name` of the open folder `dir` (blocking; `shown` names the file in
// messages): the temporary file and the rename go from that folder, never through its path.
Result<void> write_atomic_at(int dir, const std::string& name, const std::filesystem::path& shown,
                             std::string_view contents);

// write_atomic, unless the file already holds exactly these bytes: then nothing is written or
// flushed (a cache refreshed on every start stays as it is). True when it wrote.
Result<bool> write_atomic_if_changed(const std::filesystem::path& path, std::string_view contents);

// Writes the file in place (created with mode 0644 when missing, else truncated): for files
// another program reads and may hold open, whose inode must stay. Io naming the path.
Result<void> write_in_place(const std::filesystem::path& path, std::string_view contents);

// The whole file as text; a file whose bytes are not UTF-8 does not read (Io "stream did not
// contain valid UTF-8"). Other failures are the Io error of the open or the read.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// The whole file as bytes, whatever they are; every error names the path (a folder in the
// file's place is "<path>: Is a directory (os error 21)").
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// ---- files another hand may have placed ----

// An owned file descriptor, closed with the object.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const noexcept { return fd_; }
    int release() noexcept;
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_;
};

// Whether a link in the last component of a path is followed.
enum class FinalLink { Refuse, Follow };

// What an entry of file mode `mode` (st_mode) is, for a message that refuses what is no regular
// file: "a symbolic link", "a folder", "a FIFO", "a socket", "a device" or "something else".
std::string_view kind_text(unsigned mode);

// Opens `path` read-only as a regular file. The open never waits on a FIFO (the descriptor is
// made blocking again once it is known to be a regular file); a link in the last component is
// refused (Io "... os error 40") unless `final_link` follows it; a folder, FIFO, socket or
// device is Io "<path>: not a regular file". `st` receives the file's status. Other failures
// are the open's Io error naming the path (ENOENT for a missing file).
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, FinalLink final_link = FinalLink::Refuse,
                                   struct stat* st = nullptr);

// The same for the entry `name` of the open folder `dir` (a link there is refused), `shown`
// naming it in messages.
Result<UniqueFd> open_regular_file_at(int dir, const std::string& name, std::string_view shown,
                                      struct stat* st = nullptr);

// The whole content of such a file when it holds at most `limit` bytes; otherwise Io
// "<path>: file is larger than <limit> bytes" (also for a file that grows past it while read).
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                                      FinalLink final_link = FinalLink::Refuse);

// The rest of an open file when it holds at most `limit` more bytes; otherwise Io
// "<path>: file is larger than <limit> bytes" (`path` names the file in messages).
Result<std::string> read_open_file(int fd, const std::filesystem::path& path, std::uint64_t limit);

// What copy_regular_file does with an entry already at the target.
enum class ExistingTarget { Refuse, Replace };

// Copies the regular file at `from` (opened as open_regular_file does: a final link refused,
// a FIFO refused without waiting) to `to`, which gets the source's permission bits without
// set-id and sticky bits. A link at `to` is never written through. `observe`, when given,
// sees every block in order (the bytes then pass through a buffer; otherwise the kernel copies
// them). A failed copy removes what it wrote at `to`. Answers the bytes copied.
Result<std::uint64_t> copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                        ExistingTarget existing,
                                        const std::function<void(std::string_view)>& observe = {});
// The same into the entry `to_name` of the open folder `to_dir` (`shown` names it in messages),
// so the target's folders are never resolved by path again.
Result<std::uint64_t> copy_regular_file_at(const std::filesystem::path& from, int to_dir, const std::string& to_name,
                                           const std::filesystem::path& shown, ExistingTarget existing,
                                           const std::function<void(std::string_view)>& observe = {});

// The same from a file already open for reading (`from` names it in messages), from where its
// offset stands.
Result<std::uint64_t> copy_open_file(int from_fd, const std::filesystem::path& from, const std::filesystem::path& to,
                                     ExistingTarget existing, const std::function<void(std::string_view)>& observe = {});
// The same into the entry `to_name` of the open folder `to_dir` (`from` and `shown` name the
// two in messages).
Result<std::uint64_t> copy_open_file_at(int from_fd, std::string_view from, int to_dir, const std::string& to_name,
                                        std::string_view shown, ExistingTarget existing);

// ---- log files ----

// The most text a log read hands out: a larger file, or a gzip stream inflating past it, is
// cut there and ends with kLogTruncatedMarker on a line of its own.
inline constexpr std::uint64_t kMaxLogTextBytes = 64ull * 1024 * 1024;
inline constexpr std::string_view kLogTruncatedMarker = "[log truncated at 64 MiB]";

// The redacted text of a log or crash report for the log viewer. The name decides the kind
// (case-sensitive): "*.log.gz" is inflated, "*.log" and "*.txt" are read as they are, any other
// name and a missing path give "". Invalid UTF-8 becomes U+FFFD; the text then goes through
// the launcher log's redaction. Open, read and inflate failures are Io. Where the file may
// lie is the caller's business.
Result<std::string> read_log_file_content(const std::filesystem::path& path);

// The same for a file another process may have put there, `name` taken relative to the open
// folder `dir_fd`: a final symlink is not followed, and only a regular file owned by this
// process's user is read; anything else is an Io error.
Result<std::string> read_owned_utf8_file_at(int dir_fd, const std::filesystem::path& name);

// A new empty file for `target` in its folder, named and made as an atomic write makes its
// temporary file (exclusively, mode 0600), with its open descriptor: for a writer that fills
// it in its own way before renaming it over the target. Io when it cannot be made.
Result<std::pair<std::filesystem::path, UniqueFd>> create_temp_for(const std::filesystem::path& target);
// Whether `name` is the temporary name of an atomic write (to any target).
bool is_atomic_temp_name(std::string_view name);
// Whether `name` is the temporary name of an atomic write to a file named `target_name` (cut
// as the writer cuts a long name).
bool is_atomic_temp_of(std::string_view name, std::string_view target_name);
// Removes from the open folder `dir` (`shown` in messages) the regular files of this process's
// user named like the temporary file of an atomic write to `target_name`: what a writer of that
// file killed between creation and rename left. Nothing else there is touched. Gives the number
// removed. Only where no writer of that file can be running.
std::size_t remove_atomic_temps_of(int dir, std::string_view target_name, const std::filesystem::path& shown);
// Removes from `folder` (not its sub-folders) the regular files named like the temporary file
// of an atomic write, today's or an earlier version's (".tmp" + 6 characters): what writers
// killed between creation and rename left behind. Other files stay. Gives the number removed; a folder that cannot be read removes nothing.
// Only under the folder's lock (`held`): a writer of another launcher would lose its file.
std::size_t remove_stale_temp_files(const FolderLock& held, const std::filesystem::path& folder);

// Entries larger than this are not read: an archive may declare or unpack to any size.
inline constexpr std::uint64_t kMaxPngEntryBytes = 8 * 1024 * 1024;

// The base64 text (standard alphabet, padded, one line) of the archive's picture: the
// root "pack.png", else the root "icon.png" (letter case ignored), else the first other
// ".png" at the root, else the first ".png" in a subfolder. Errors: FileNotFound,
// Io (open, or not a regular file), ArchiveReadError (not a zip, unreadable or oversized entry),
// PngNotFoundInArchive.
Result<std::string> find_first_png_in_archive_as_base64(const std::filesystem::path& archive_path);

// An exclusive lock (flock) on a file, created with its folders when missing, held for the
// object's life; closing the file releases it.
class FileLock {
public:
    static Result<FileLock> take(const std::filesystem::path& path);
    FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

// The system's text of an errno value with its number: "<text> (os error <n>)".
std::string os_error_text(int err);

// Removes the tree at `path` (nothing there is no error; a link goes as itself), as
// rooted_dir::remove_tree_at does from the folder that holds it: by descriptor, at any depth,
// never following a link met on the way. Where a folder's own permission bits stand in the way
// (a read-only folder unpacked from an archive), a folder of this user gets the owner's read,
// write and search bits. The error is an Io error naming the entry.
Result<void> remove_tree(const std::filesystem::path& path);

}  // namespace utils::file_utils
