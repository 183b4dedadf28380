// Reading a game session's log for the log windows, and the automatic log window after a start.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/windows.hpp"
#include "state/processes/process_state.hpp"
#include "tandel_logging/log.hpp"
#include "tandel_logging/redact.hpp"
#include "utils/log_archive.hpp"
#include "utils/utf8_utils.hpp"

namespace state {

namespace fs = std::filesystem;

namespace {
// Serves session logs in chunks: the caller passes back the cursor from the previous answer and
// gets the text that follows it. A read picks a start offset from cursor and file length, reads a
// bounded block, trims it to whole lines when following, and masks sensitive data before returning
// it. Separately, the process manager opens the log window after a start if the configuration asks
// for it.
constexpr std::string_view kTarget = "state::process_state";
}  // namespace

nlohmann::ordered_json ProcessLogCursor::to_json() const {
    nlohmann::ordered_json out;
    out["cursor"] = cursor;
    out["output"] = output;
    out["new_file"] = new_file;
    return out;
}

Result<ProcessLogCursor> read_process_log_cursor(const fs::path& archive_root, const std::string& session_id,
                                                 std::uint64_t cursor, std::optional<std::uint64_t> max_bytes, bool follow) {
    // The id becomes one folder name under archive_root. Without this test an id like "../x" would
    // lead out of it.
    if (session_id.empty() || session_id.find('/') != std::string::npos || session_id.find('\\') != std::string::npos ||
        session_id.find("..") != std::string::npos)
        return Err(AppError::other("Invalid log session id: " + session_id));
    const fs::path file = archive_root / session_id / utils::log_archive::kProcessLogFileName;
    std::error_code ec;
    // A log that does not exist yet is no error: the answer is a default cursor, and the caller
    // can ask again.
    if (!fs::exists(file, ec)) return ProcessLogCursor{};

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(AppError::io_errno(errno, file.string()));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is saved first because close may overwrite it.
        const int err = errno;
        ::close(fd);
        return Err(AppError::io_errno(err, file.string()));
    }
    const auto length = static_cast<std::uint64_t>(st.st_size);
    ProcessLogCursor answer;
    // A cursor beyond the end means the file is shorter than what was already read, so it is taken
    // for a new one and the old position is dropped.
    answer.new_file = cursor > length;
    const std::uint64_t tail = follow && length >= kLogTailBytes ? length - kLogTailBytes : 0;
    // Cursor 0 means no position yet. Following then starts near the end: with a length of 1000
    // and a tail of 300 bytes, at 700. Without follow it starts at 0.
    const std::uint64_t start = cursor >= 1 && cursor <= length ? cursor : tail;
    // Only a start computed from the tail can fall inside a line; one taken from the cursor
    // continues where the last answer stopped.
    const bool skip_partial_line = start != 0 && start != cursor;
    std::uint64_t limit = max_bytes ? std::min(*max_bytes, kLogReadLimit) : kLogReadLimit;
    // A limit of 0 would read nothing and never move the cursor, so at least one byte is asked
    // for.
    if (limit == 0) limit = 1;
    const std::uint64_t wanted = std::min(length - start, limit);

    std::string bytes(wanted, '\0');
    std::size_t got = 0;
    while (got < wanted) {
        // pread may return less than asked, hence the loop. A result of 0 means the file shrank
        // after fstat, and what was read so far is used.
        const ssize_t n = ::pread(fd, bytes.data() + got, wanted - got, static_cast<off_t>(start + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return Err(AppError::io_errno(err, file.string()));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    const bool filled = got == limit;

    std::size_t begin = 0;
    std::size_t end = got;
    if (follow) {
        // Whole lines only; a line longer than the limit comes in pieces.
        bool settled = false;
        if (skip_partial_line) {
            const auto lf = bytes.find('\n');
            if (lf == std::string::npos) {
                // No line break in the tail block: a full block is skipped whole, so the cursor
                // moves past the overlong line; a shorter one is left until more arrives.
                begin = end = filled ? got : 0;
                settled = true;
            } else {
                begin = lf + 1;
            }
        }
        if (!settled) {
            const auto last = bytes.rfind('\n');
            // With "ab\ncd" end becomes 3: "ab" goes out now and "cd" waits for its line break.
            if (last != std::string::npos && last >= begin) end = last + 1;
            else if (filled) end = got;
            else begin = end = 0;
        }
    }
    // The cursor counts raw bytes of the file, not the length of output, which decoding and
    // masking can change. If nothing was consumed it stays put, or returns to 0 for a new file so
    // that the next call does not report it as new again.
    if (end > 0) answer.cursor = start + end;
    else answer.cursor = answer.new_file ? 0 : cursor;
    answer.output = tandel_logging::redact::mask_sensitive_data(
        utils::utf8_lossy(std::string_view(bytes).substr(begin, end - begin)));
    return answer;
}

// Failures here are only logged, so a missing window never affects the started game. The process
// id serves the log messages alone; the window is opened without it.
void ProcessManager::schedule_auto_open_log_window(const base::Uuid& process_id) {
    const std::optional<LauncherConfig> config = services_.config();
    if (!config) {
        LOG_ERROR(kTarget, "Failed to get global state to check for auto-opening log window for process {}: {}",
                  process_id.to_string(), "StateUnavailable");
        return;
    }
    if (!config->open_logs_after_starting) {
        LOG_DEBUG(kTarget, "Config: Auto-open log window is disabled for process {}", process_id.to_string());
        return;
    }
    LOG_INFO(kTarget, "Config: Attempting to auto-open log windows for process {}", process_id.to_string());
    if (!app_) {
        LOG_ERROR(kTarget, "Error auto-opening minecraft log window for process {}: {}", process_id.to_string(),
                  "no window shell");
        return;
    }
    if (auto opened = desktop::windows::open_minecraft_log_window(*app_, std::nullopt); !opened)
        LOG_ERROR(kTarget, "Error auto-opening minecraft log window for process {}: {}", process_id.to_string(),
                  opened.error().debug());
    else
        LOG_INFO(kTarget, "Minecraft log window successfully auto-opened for process {}.", process_id.to_string());
}

}  // namespace state
