#pragma once
// The game's console log: "tdx-process.log" with a size cap per segment. A write that would
// overflow the cap first rolls the file over into gzip archives ".1.gz" (newest) to ".5.gz",
// on the runtime's blocking pool. `forward_pipe` copies one output pipe of the game into the
// shared writer and never fails the game: write errors pause capture for 30 seconds, read
// errors end it.
//
// The log and its archives are created 0600: game output can hold the access token. The
// stored text is not masked (the log upload masks it).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "utils/runtime.hpp"

namespace utils::bounded_log_writer {

inline constexpr std::uint64_t kDefaultMaxBytes = 10'485'760;  // 10 MiB
inline constexpr std::uint32_t kMaxArchives = 5;
inline constexpr std::size_t kPipeReadBytes = 8192;
inline constexpr std::chrono::seconds kWriteErrorPause{30};
// Starts every segment after a rollover (106 bytes with its line feed).
inline constexpr std::string_view kRotationNotice =
    "[TDX] log rotated -- previous chunk gzipped to tdx-process.log.N.gz; cap is 10 MB per segment, 5 backups.\n";

// The rollover rule: "<log>.{n}.gz", gzip, at most kMaxArchives archives.
class Roller {
public:
    explicit Roller(std::filesystem::path log_path, std::uint32_t max_archives = kMaxArchives);
    std::filesystem::path archive_path(std::uint32_t number) const;
    // Archive 4 -> 5 (replacing the oldest) ... 1 -> 2, missing ones skipped; then the log
    // is compressed into archive 1 and removed (a missing log leaves nothing to compress).
    Result<void> roll() const;

private:
    std::filesystem::path log_path_;
    std::uint32_t max_archives_;
};

class BoundedLogWriter {
public:
    static Result<BoundedLogWriter> create(const std::filesystem::path& path);
    static Result<BoundedLogWriter> create_with_limit(const std::filesystem::path& path, std::uint64_t max_bytes);

    BoundedLogWriter(BoundedLogWriter&& other) noexcept;
    BoundedLogWriter& operator=(BoundedLogWriter&& other) noexcept;
    BoundedLogWriter(const BoundedLogWriter&) = delete;
    BoundedLogWriter& operator=(const BoundedLogWriter&) = delete;
    ~BoundedLogWriter();

    // Appends the bytes, rolling the file over first when they would overflow the cap.
    Result<void> write_all(std::string_view bytes);

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t bytes_written() const { return bytes_written_; }
    std::uint64_t max_bytes() const { return max_bytes_; }
    bool has_file() const { return fd_ >= 0; }

private:
    BoundedLogWriter(std::filesystem::path path, std::shared_ptr<const Roller> roller, int fd, std::uint64_t max_bytes);
    Result<void> write_to_file(std::string_view bytes);
    void close_file();

    std::filesystem::path path_;
    std::shared_ptr<const Roller> roller_;
    int fd_ = -1;
    std::uint64_t bytes_written_ = 0;
    std::uint64_t max_bytes_ = kDefaultMaxBytes;
};

// One writer shared by the standard-output and standard-error tasks of a game; each
// write_all runs whole under the lock, a rollover included.
struct SharedLogWriter {
    explicit SharedLogWriter(BoundedLogWriter w) : writer(std::move(w)) {}
    std::mutex lock;
    BoundedLogWriter writer;
};

// Reads the pipe (taking ownership of the descriptor, closed at the end) in chunks of
// 8 KiB until it ends, writing each chunk through the shared writer. `name` is the stream
// ("stdout", "stderr") in the log lines; the pause is measured on `clock`.
void forward_pipe(int pipe_fd, std::shared_ptr<SharedLogWriter> writer, std::string name,
                  utils::Clock& clock = utils::real_clock());

}  // namespace utils::bounded_log_writer
