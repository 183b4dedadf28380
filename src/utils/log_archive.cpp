#include "utils/log_archive.hpp"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/config.hpp"
#include "utils/file_utils.hpp"

namespace utils::log_archive {

std::filesystem::path archive_root() { return config::root_dir() / "logs" / "game"; }

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    auto secs = ns / 1'000'000'000;
    auto frac = ns % 1'000'000'000;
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
