/*
 * Keeps a captured log within a byte cap by turning the full log into numbered gzip archives and
 * starting a fresh one. A pipe reader hands each chunk to a writer shared under a lock; the writer
 * counts bytes and, when a chunk would pass the cap, closes its file, has the roller shift and
 * compress, then reopens the path. The descriptor must be closed before a roll and reopened after
 * it. When a roll fails, logging goes on by appending to the old file, and when a write fails, the
 * pipe is still drained but its data is dropped for a while.
 */
#include "utils/bounded_log_writer.hpp"

#include <cerrno>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/saturating.hpp"

namespace utils::bounded_log_writer {

namespace {

constexpr const char* kTarget = "utils::bounded_log_writer";
constexpr mode_t kFileMode = 0600;

// The I/O error's own text ("Is a directory (os error 21)"), as log lines quote it.
std::string io_text(const AppError& e) {
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

// Opens the log for writing, created 0600; a regular file that existed keeps no wider bits.
Result<int> open_log(const std::filesystem::path& path, bool append) {
    // Append mode keeps the old content, which is needed after a failed roll; otherwise the file
    // is emptied.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, kFileMode);
    if (fd < 0) return Err(AppError::io_errno(errno, path.string()));
    struct stat st {};
    // The mode given to open counts only when the file is created, so an existing file is narrowed
    // here. Devices and pipes are left alone.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != kFileMode) ::fchmod(fd, kFileMode);
    return fd;
}

Result<void> write_fully(int fd, std::string_view bytes, const std::filesystem::path& path) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    // One write may take only part of the bytes, so the loop moves on by what was accepted and
    // repeats a call that a signal interrupted.
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(AppError::io_errno(errno, path.string()));
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

// Compresses `from` into a new gzip file `to` (0600).
Result<void> gzip_file(const std::filesystem::path& from, const std::filesystem::path& to, bool& source_missing) {
    // A missing source is reported through this flag together with success, so the caller can tell
    // "nothing to archive" from "archived".
    source_missing = false;
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (errno == ENOENT) {
            source_missing = true;
            return {};
        }
        return Err(AppError::io_errno(errno, from.string()));
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (out < 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(in);
        return Err(AppError::io_errno(err, to.string()));
    }
    // From here on the stream owns `out`, and gzclose closes it; only when gzdopen fails must it
    // be closed by hand.
    gzFile gz = ::gzdopen(out, "wb");
    if (!gz) {
        ::close(in);
        ::close(out);
        return Err(AppError::io_message("gzip: cannot start the stream for " + to.string()));
    }
    ::gzbuffer(gz, 256 * 1024);
    std::vector<char> buf(256 * 1024);
    Result<void> result;
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            result = Err(AppError::io_errno(errno, from.string()));
            break;
        }
        if (n == 0) break;
        // The casts are in range, since a read gives at most 262144 bytes.
        if (::gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
            int zerr = 0;
            const char* text = ::gzerror(gz, &zerr);
            result = Err(zerr == Z_ERRNO ? AppError::io_errno(errno, to.string())
                                         : AppError::io_message(std::string("gzip: ") + (text ? text : "write failed")));
            break;
        }
    }
    ::close(in);
    int closed = ::gzclose(gz);
    // gzclose writes out the last compressed data, so it can fail even when each write succeeded.
    // An earlier error is kept in preference to this one.
    if (result && closed != Z_OK) result = Err(AppError::io_message("gzip: cannot finish " + to.string()));
    if (!result) ::unlink(to.c_str());  // no half archive
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------

Roller::Roller(std::filesystem::path log_path, std::uint32_t max_archives)
    : log_path_(std::move(log_path)), max_archives_(max_archives) {}

// Appends to the file name rather than adding a path component: number 1 of "a.log" is
// "a.log.1.gz".
std::filesystem::path Roller::archive_path(std::uint32_t number) const {
    std::filesystem::path p = log_path_;
    p += "." + std::to_string(number) + ".gz";
    return p;
}

Result<void> Roller::roll() const {
    // Without archives the log is simply deleted. Returning here also keeps the unsigned
    // `max_archives_ - 1` below from wrapping around.
    if (max_archives_ == 0) {
        if (::unlink(log_path_.c_str()) != 0 && errno != ENOENT) return Err(AppError::io_errno(errno, log_path_.string()));
        return {};
    }
    // Goes from the highest number down so that no archive overwrites one not yet moved. With a
    // maximum of 3, .2 replaces .3, then .1 becomes .2, which leaves .1 free for the new archive.
    for (std::uint32_t n = max_archives_ - 1; n >= 1; --n) {
        const auto from = archive_path(n);
        struct stat st {};
        // Gaps in the numbering are normal, for example before the first archives exist.
        if (::lstat(from.c_str(), &st) != 0) continue;
        const auto to = archive_path(n + 1);
        if (::rename(from.c_str(), to.c_str()) != 0) return Err(AppError::io_errno(errno, to.string()));
    }
    bool missing = false;
    if (auto zipped = gzip_file(log_path_, archive_path(1), missing); !zipped) return zipped;
    // The log is deleted only after its archive is complete, so a failed compression leaves the
    // text in place.
    if (!missing && ::unlink(log_path_.c_str()) != 0) return Err(AppError::io_errno(errno, log_path_.string()));
    return {};
}

// ---------------------------------------------------------------------------------------

BoundedLogWriter::BoundedLogWriter(std::filesystem::path path, std::shared_ptr<const Roller> roller, int fd,
                                   std::uint64_t max_bytes)
    : path_(std::move(path)), roller_(std::move(roller)), fd_(fd), max_bytes_(max_bytes) {}

BoundedLogWriter::BoundedLogWriter(BoundedLogWriter&& other) noexcept
    : path_(std::move(other.path_)),
      roller_(std::move(other.roller_)),
      fd_(std::exchange(other.fd_, -1)),
      bytes_written_(other.bytes_written_),
      max_bytes_(other.max_bytes_) {}

BoundedLogWriter& BoundedLogWriter::operator=(BoundedLogWriter&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far would leak if it were overwritten; the self-assignment check
        // keeps this from closing the one to be kept.
        close_file();
        path_ = std::move(other.path_);
        roller_ = std::move(other.roller_);
        fd_ = std::exchange(other.fd_, -1);
        bytes_written_ = other.bytes_written_;
        max_bytes_ = other.max_bytes_;
    }
    return *this;
}

BoundedLogWriter::~BoundedLogWriter() { close_file(); }

void BoundedLogWriter::close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<BoundedLogWriter> BoundedLogWriter::create(const std::filesystem::path& path) {
    return create_with_limit(path, kDefaultMaxBytes);
}

// Starts with an empty log: content already at `path` is truncated, not archived.
Result<BoundedLogWriter> BoundedLogWriter::create_with_limit(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto roller = std::make_shared<const Roller>(path);
    int fd = TRY(open_log(path, false));
    return BoundedLogWriter(path, std::move(roller), fd, max_bytes);
}

Result<void> BoundedLogWriter::write_to_file(std::string_view bytes) {
    if (fd_ >= 0) TRY(write_fully(fd_, bytes, path_));
    bytes_written_ = saturating_add(bytes_written_, bytes.size());
    return {};
}

Result<void> BoundedLogWriter::write_all(std::string_view bytes) {
    if (bytes.empty()) return {};
    // A chunk is never split. With a cap of 100 and 90 bytes written, 10 more still fit, while 11
    // cause a roll first; a chunk larger than the cap goes whole into the fresh file.
    if (saturating_add(bytes_written_, bytes.size()) <= max_bytes_) return write_to_file(bytes);

    // Roll over; the file is closed first so the compression reads it whole.
    close_file();
    // The task holds its own reference to the roller, and the join below makes this call wait
    // until the roll is over.
    auto task = utils::Runtime::global().spawn_blocking([roller = roller_]() { return roller->roll(); });
    Result<void> rolled = task.join();
    if (!rolled && rolled.error().kind() == ErrorKind::Task)
        return Err(AppError::io_message(utils::join_failure_text(rolled.error())));
    if (!rolled) {
        LOG_WARN(kTarget, "[Log Archive] could not rotate {}, appending past the size cap until the next attempt: {}",
                 base::debug_quoted(path_), io_text(rolled.error()));
        fd_ = TRY(open_log(path_, true));
        // Counting restarts although the old bytes are still in the file, so the next roll is
        // tried only after about another cap's worth of output, not at each write.
        bytes_written_ = 0;
    } else {
        fd_ = TRY(open_log(path_, false));
        if (auto noted = write_fully(fd_, kRotationNotice, path_); !noted) {
            close_file();
            return noted;
        }
        // The notice counts towards the cap like other content.
        bytes_written_ = kRotationNotice.size();
    }
    return write_to_file(bytes);
}

// ---------------------------------------------------------------------------------------

void forward_pipe(int pipe_fd, std::shared_ptr<SharedLogWriter> writer, std::string name, utils::Clock& clock) {
    std::vector<char> buf(kPipeReadBytes);
    std::optional<std::chrono::steady_clock::time_point> paused_until;
    for (;;) {
        ssize_t n = ::read(pipe_fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            LOG_WARN(kTarget, "[Log Archive] {} pipe read failed: {}", name, io_text(AppError::io_errno(errno)));
            break;
        }
        if (n == 0) break;
        // Reading goes on during the pause so that the process at the other end does not block on
        // a full pipe.
        if (paused_until && clock.monotonic() < *paused_until) continue;  // dropped while paused

        Result<void> written;
        {
            // Held for the write alone, not for the blocking read, so threads sharing the writer
            // take turns chunk by chunk.
            std::lock_guard guard(writer->lock);
            written = writer->writer.write_all(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        }
        if (!written) {
            LOG_WARN(kTarget, "[Log Archive] {} write failed, pausing capture for {}s: {}", name,
                     kWriteErrorPause.count(), io_text(written.error()));
            // Each failed attempt starts a new full pause; the first chunk read after it ends is
            // the next try.
            paused_until = clock.monotonic() + kWriteErrorPause;
        } else if (paused_until) {
            paused_until.reset();
            LOG_INFO(kTarget, "[Log Archive] {} writes recovered", name);
        }
    }
    ::close(pipe_fd);
}

}  // namespace utils::bounded_log_writer
