/*
 * Keeps the game-log archive usable: it builds the text of session times, writes and reads the
 * session record of each session folder, and cuts down process logs that have grown past the size
 * limit. The cleanup walks from the archive folder to its session folders to a fixed set of log
 * names, holding a descriptor at each level, and replaces an oversized log's contents with a short
 * marker. That marker is plain text or gzip to match the log's name. The record functions turn a
 * SessionRecord into JSON text and back, and hand failures to the caller as a Result, while the
 * cleanup returns nothing and moves on to the next log when one cannot be handled.
 */
#include "utils/log_archive.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include "config/config.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/rooted_dir.hpp"

namespace utils::log_archive {

std::filesystem::path archive_root() { return config::root_dir() / "logs" / "game"; }

namespace {

constexpr std::string_view kTarget = "utils::log_archive";

// Writes all of `text` to `fd`, plainly or as one gzip member; an error text on failure.
std::optional<std::string> write_marker(int fd, const std::string& text, bool gzip) {
    // Takes over `fd`: every way out of this function has closed it, so the caller must not close
    // it again.
    if (!gzip) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                ::close(fd);
                return std::string(std::strerror(err));
            }
            // A write may take only part of the text; the next round goes on from `done`.
            done += static_cast<std::size_t>(n);
        }
        // The close counts as part of the write, since a file system may report a failed write
        // only here.
        if (::close(fd) != 0) return std::string(std::strerror(errno));
        return std::nullopt;
    }
    // On success the stream owns `fd`, and gzclose closes both; only when gzdopen fails is the
    // descriptor still ours to close.
    gzFile gz = ::gzdopen(fd, "wb");
    if (!gz) {
        ::close(fd);
        return std::string("cannot start the gzip stream");
    }
    const bool wrote = ::gzwrite(gz, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
    int zerr = Z_OK;
    // The error text has to be copied before gzclose, which frees the stream it belongs to.
    std::string error = wrote ? std::string() : std::string(::gzerror(gz, &zerr));
    // Closing flushes the compressed data and writes the gzip trailer, so a failure here means an
    // incomplete archive. An earlier write error is kept in preference to this one.
    if (::gzclose(gz) != Z_OK && error.empty()) error = "gzip close failed";
    if (!error.empty()) return error;
    return std::nullopt;
}

}  // namespace

std::string purge_marker(std::uint64_t mb) {
    return fmt::format(
        "[TDX] log was {} MB on launcher start -- contents purged to recover disk space.\n"
        "A mod spammed stdout/stderr during a previous session. Check installed mods for log spam.\n",
        mb);
}

void cleanup_oversized_logs() { cleanup_oversized_logs(archive_root()); }

void cleanup_oversized_logs(const std::filesystem::path& root) {
    namespace rd = utils::rooted_dir;
    // The archive folder as its path leads; below it the session folders and the logs are
    // reached from their folder's descriptor and never through a link: a log that is a link
    // (or a second name of another file) is not the launcher's to cut.
    const rd::UniqueFd archive(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!archive) return;
    const auto sessions = rd::list_at(archive.get(), root);
    if (!sessions) return;
    // The live log and its rotations 1 to 5; other files in a session folder are not touched.
    std::vector<std::string> names = {std::string(kProcessLogFileName)};
    for (int n = 1; n <= 5; ++n) names.push_back(fmt::format("{}.{}.gz", kProcessLogFileName, n));
    for (const auto& session : *sessions) {
        if (session.kind != rd::DirEntry::Kind::Folder) continue;
        const std::string shown = rd::shown_in(root.native(), session.name);
        const auto folder = rd::open_folder_at({archive.get(), session.name, shown});
        if (!folder) continue;
        for (const auto& name : names) {
            const std::string path = rd::shown_in(shown, name);
            const auto seen = rd::stat_at(folder->get(), name);
            if (!seen || !S_ISREG(seen->st_mode) || static_cast<std::uint64_t>(seen->st_size) <= kOversizedLogBytes)
                continue;
            int fd;
            do {
                // O_NOFOLLOW makes the open fail if the name has become a link since the stat, and
                // O_NONBLOCK keeps it from hanging if it has become a pipe with no reader.
                fd = ::openat(folder->get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) {
                LOG_WARN(kTarget, "[Log Archive] Could not open oversized log {}: {}", path, std::strerror(errno));
                continue;
            }
            struct stat st {};
            // The name may point to another file by now, so the open descriptor must match the
            // device and inode seen before. A link count other than 1 means that cutting this file
            // would also empty it under another name.
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen->st_dev || st.st_ino != seen->st_ino ||
                st.st_nlink != 1) {
                LOG_WARN(kTarget, "[Log Archive] Left {} as it is: it is not the session's own log file", path);
                ::close(fd);
                continue;
            }
            // Measured again on the open file, which may have shrunk since the first look.
            const auto size = static_cast<std::uint64_t>(st.st_size);
            if (size <= kOversizedLogBytes) {
                ::close(fd);
                continue;
            }
            // Whole MiB, rounded down: 600,000,000 bytes gives 572. A log of exactly 524,288,000
            // bytes is kept, so the smallest figure reported is 500.
            const std::uint64_t mb = size / 1'048'576;
            LOG_WARN(kTarget, "[Log Archive] {} is {} MB on startup -- purging (runaway stdout/stderr spam, issue #130)",
                     path, mb);
            // Nothing was read or written through `fd`, so its offset is still 0 and the marker
            // starts at the beginning of the emptied file.
            if (::ftruncate(fd, 0) != 0) {
                LOG_WARN(kTarget, "[Log Archive] Could not truncate oversized log {}: {}", path, std::strerror(errno));
                ::close(fd);
                continue;
            }
            if (auto error = write_marker(fd, purge_marker(mb), name.ends_with(".gz")))
                LOG_WARN(kTarget, "[Log Archive] Could not write purge marker to {}: {}", path, *error);
        }
    }
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    auto secs = ns / 1'000'000'000;
    auto frac = ns % 1'000'000'000;
    // Division rounds toward zero, so a time before 1970 leaves a negative fraction. For
    // -250,000,000 ns, `secs` 0 and `frac` -250,000,000 become -1 and 750,000,000, giving
    // 1969-12-31T23:59:59.750+00:00.
    if (frac < 0) {
        frac += 1'000'000'000;
        --secs;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (frac != 0) {
        // The shortest of the three widths that loses nothing: 250,000,000 ns gives ".250",
        // 250,500,000 gives ".250500" and 1 gives ".000000001".
        if (frac % 1'000'000 == 0) out += fmt::format(".{:03}", frac / 1'000'000);
        else if (frac % 1'000 == 0) out += fmt::format(".{:06}", frac / 1'000);
        else out += fmt::format(".{:09}", frac);
    }
    out += "+00:00";
    return out;
}

std::string session_json(const SessionRecord& record) { return jr::to_text(record, true); }

Result<SessionRecord> read_session_json(std::string_view text) { return jr::from_text<SessionRecord>(text); }

// Written atomically: a write cut short by a crash must not leave a torn record behind.
Result<void> write_session_record(const std::filesystem::path& session_dir, const SessionRecord& record) {
    return file_utils::write_atomic_sync(session_dir / kSessionFileName, session_json(record));
}

Result<SessionRecord> read_session_record(const std::filesystem::path& session_dir) {
    const std::filesystem::path path = session_dir / kSessionFileName;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(AppError::io_errno(errno, path.string()));
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return Err(AppError::io_errno(err, path.string()));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return read_session_json(text);
}

}  // namespace utils::log_archive
