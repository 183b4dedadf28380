#pragma once
// The start-up read of a JSON state file that the launcher rewrites whole: a missing file and
// content that does not read both leave the manager empty; unreadable content (invalid UTF-8
// included) is first moved aside as "<file>.corrupted.<UTC time>", so nothing the user had is
// lost to the empty file that replaces it. A state file is read only as a regular file of at
// most kMaxStateFileBytes. A link in its place (as dotfile managers keep settings) is read
// through when it leads to a regular file, and written through (written_at), so it stays a
// link; a link that leads nowhere or to anything else, a FIFO (never waited on), a socket, a
// device or a larger file is a damaged file and takes the same way as unreadable content, so no
// such thing can hold up or exhaust a start. A folder in its place or a file without read
// permission is an Io error and nothing is moved.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "error/app_error.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/json_record.hpp"

namespace state::state_file {

// The log lines of one state file.
struct Messages {
    std::string_view target;
    std::string_view missing;       // info, no file
    std::string_view parse_failed;  // error, "{}" = the reader's message
    std::string_view start_empty;   // warning, after the content was moved aside
};

// The most a state file may hold: far above what the launcher writes (the skin library with
// hundreds of pictures stays below a few MiB), far below what could strain the memory.
inline constexpr std::uint64_t kMaxStateFileBytes = 64ull * 1024 * 1024;

// What a start finds at a state file's name.
struct Found {
    enum class Kind { Missing, Content, Damaged };
    Kind kind = Kind::Missing;
    std::string bytes;  // Content: the whole file
    std::string why;    // Damaged: what it is instead of a state file
};
// The file as a state file is read: see above. Io when it cannot be read (a folder in its
// place: "<path>: Is a directory (os error 21)").
Result<Found> read_state_file(const std::filesystem::path& path, std::uint64_t limit = kMaxStateFileBytes);
// Moves the unreadable content aside and logs where it went; Io when the move fails.
Result<void> set_aside(const std::filesystem::path& path, std::string_view target);
// Keeps the content as it stands under a second name beside the file it is written in (through a
// link at `path`, as written_at says), and logs where: the file stays in place until a save
// replaces it, so a save that fails too loses nothing of it to the next start. Io when neither a
// second name nor a copy can be made (a copy where the file system has no links).
Result<void> keep_whole_aside(const std::filesystem::path& path, std::string_view target);
// The reader's error for text that is not UTF-8.
AppError not_utf8();
bool is_utf8(std::string_view text);

// The document, or none when the caller starts empty and saves (file missing or set aside).
template <class Doc>
Result<std::optional<Doc>> read_document(const std::filesystem::path& path, const Messages& m) {
    const Found found = TRY(read_state_file(path));
    if (found.kind == Found::Kind::Missing) {
        LOG_INFO(m.target, "{}", m.missing);
        return std::optional<Doc>();
    }
    if (found.kind == Found::Kind::Content) {
        auto doc = is_utf8(found.bytes) ? jr::from_text<Doc>(found.bytes) : Result<Doc>(Err(not_utf8()));
        if (doc) return std::optional<Doc>(std::move(*doc));
        LOG_ERROR(m.target, fmt::runtime(m.parse_failed), jr::reader_message(doc.error()));
    } else {
        LOG_ERROR(m.target, fmt::runtime(m.parse_failed), found.why);
    }
    TRY(set_aside(path, m.target));
    LOG_WARN(m.target, "{}", m.start_empty);
    return std::optional<Doc>();
}

// Set once a load has succeeded: the first caller loads, callers at the same time wait for it,
// and after a failed load the next caller tries again.
class LoadCell {
public:
    Result<void> ensure(const std::function<Result<void>()>& load);
    bool loaded() const { return loaded_.load(); }

private:
    std::mutex mu_;
    std::atomic<bool> loaded_{false};
};

// What a state file holds: a secret (the accounts' tokens) is never readable by others.
enum class Content { Plain, Secret };

// Where the bytes of a state file are written, and the permission bits the new file takes.
struct WritePlace {
    std::filesystem::path file;
    unsigned mode = utils::file_utils::kAtomicFileMode;
};
// Where the state file at `path` is written: the regular file that a link there leads to
// (replaced atomically beside itself, so the link stays a link and goes on leading to the new
// content), with that file's permission bits kept (of a Secret only the owner's: a target that
// others may read is narrowed to the owner's read and write); else `path` itself, written 0600.
WritePlace written_at(const std::filesystem::path& path, Content content = Content::Plain);

// Replaces the state file at `path` atomically (the old content stays whole when the write
// fails), through a link as written_at says: on the runtime's blocking pool (the caller waits),
// or on the calling thread.
Result<void> write_through(const std::filesystem::path& path, std::string_view text, Content content = Content::Plain);
Result<void> write_through_sync(const std::filesystem::path& path, std::string_view text,
                                Content content = Content::Plain);

// Creates the folder when missing, then replaces the file atomically (the old content stays
// whole when the write fails), through a link as written_at says. Gives whether the folder had
// to be created.
Result<bool> write_document(const std::filesystem::path& path, std::string_view text);

// Removes what a write through the link at `path` left when it was killed before its rename:
// the atomic writer's temporary files named after the link's target, in the target's folder
// (nothing else there; of an account's file they hold its tokens in the clear). Nothing when
// `path` is no link to a regular file. Under the launcher folder's lock (`held`): no writer of
// this launcher folder's state files runs meanwhile. Gives the number removed.
std::size_t remove_write_leftovers(const utils::FolderLock& held, const std::filesystem::path& path);

}  // namespace state::state_file
