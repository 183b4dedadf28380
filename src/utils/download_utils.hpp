#pragma once
// The one place where a file is fetched from the network onto disk.
//
// A download reuses a target that already passes verification; otherwise, after a
// disk-space check, it makes up to max_retries + 1 attempts. Each attempt streams the body
// into a temporary file beside the target, hashing the very bytes it wrote as they arrive
// (no second copy of the body exists), checks size (against the expected size, else
// against Content-Length), SHA-1, SHA-256 and, for ".jar" files, the zip end record there,
// and only then renames it over the target. So a failed download leaves nothing at the
// target, and a cut-off or mismatching file is never picked up by a later reuse check.
// Temporary files that a killed launcher left beside the target are removed by the next
// download of it.
//
// Only transport failures, 5xx (and 408, 429) answers are retried: a 4xx answer or a body
// received whole that fails its checks would fail the same way again.
//
// A body of unknown size is bounded: its Content-Length goes through the disk-space check
// before a byte is written, and without one it stops at `max_body_bytes`.
//
// Downloads marked executable (jars, natives, runtimes) go over https only (plain http is
// allowed to loopback hosts, where the test fakes live).
//
// Durability: a download on its own flushes its file before the rename. The downloads of an
// install step instead share a DownloadBatch: they write and rename without a flush each, and
// the step flushes them once at its end (see DownloadBatch).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace utils::download_utils {

// The counters of one download category of a launch, shared by every download of it.
struct DownloadStats {
    std::atomic<std::uint64_t> reused{0};      // existing files kept by the reuse check
    std::atomic<std::uint64_t> downloaded{0};  // files downloaded successfully
    std::atomic<std::uint64_t> failed{0};      // downloads that failed after all attempts
    std::atomic<std::uint64_t> bytes{0};       // total size of the downloaded files

    bool is_empty() const { return reused == 0 && downloaded == 0 && failed == 0; }
};

// (bytes so far, total when known)
using ProgressCallback = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

// The largest body of unknown length a download accepts unless the caller gives a limit.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 2ull << 30;  // 2 GiB

class DownloadBatch;

struct DownloadConfig {
    std::optional<std::uint64_t> expected_size;
    std::optional<std::string> expected_sha1;    // hex, any letter case
    std::optional<std::string> expected_sha256;  // hex, any letter case
    std::optional<std::string> expected_sha512;  // hex, any letter case
    std::optional<std::string> user_agent;       // replaces the shared client's
    ProgressCallback progress;
    double disk_space_buffer = 0.25;
    std::shared_ptr<DownloadStats> stats;
    std::uint32_t max_retries = 3;  // attempts = max_retries + 1
    // true: progress after every piece and the jar check; false: one progress report at the end.
    bool streaming = true;
    bool force = false;  // skip the reuse check
    bool check_disk_space = true;
    bool verify_existing_hashes = true;
    bool executable = false;  // code the game runs: refused unless https (or loopback)
    // A body without expected size and without Content-Length stops past this many bytes.
    std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
    // The step this download belongs to: no flush of its own, and the step's space check.
    std::shared_ptr<DownloadBatch> batch;

    DownloadConfig with_sha1(std::string sha1) && {
        expected_sha1 = std::move(sha1);
        return std::move(*this);
    }
    DownloadConfig with_sha256(std::string sha256) && {
        expected_sha256 = std::move(sha256);
        return std::move(*this);
    }
};

// The downloads of one install step. Their files are written and renamed without a flush
// each and made durable together by commit(). A step that wrote nothing (every file passed its
// check) flushes nothing and leaves no trace; a step that wrote a few files flushes those files
// and their folders; one that wrote many flushes their file system once (syncfs). The free
// space is checked once, for the total the step declared, by the first download that needs it.
//
// While a batch writes, a marker file in its folder, locked by this process, says so (made
// by the first download that writes, before its first byte). A marker that nobody holds is
// left by a run that ended between its writes and its flush: the next batch of that folder
// reports `recovering()`, and the step then checks the files in place by hash instead of by
// size, and removes that marker once it has flushed.
//
// A step that writes into someone else's folder (the player's game folder, where the game lists
// every entry) keeps its markers in a folder of the launcher's own instead, and names in its
// marker the files it is about to write before it writes them: the next run then knows which
// files a cut run may have left unflushed, and leaves every other file alone.
class DownloadBatch {
public:
    // Creates the folder when needed and looks for markers of runs that never flushed.
    static Result<std::shared_ptr<DownloadBatch>> open(const std::filesystem::path& folder);
    // The same with the markers in `marker_folder` (created when needed). A marker an earlier
    // version left in `folder` itself counts as it did there: one held is another run writing;
    // one nobody holds is moved into `marker_folder` at once (so it no longer lies in `folder`)
    // and counts as a stale marker with the names it holds (that version's hold none).
    static Result<std::shared_ptr<DownloadBatch>> open(const std::filesystem::path& folder,
                                                       const std::filesystem::path& marker_folder);
    ~DownloadBatch();
    DownloadBatch(const DownloadBatch&) = delete;
    DownloadBatch& operator=(const DownloadBatch&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    bool recovering() const { return !stale_markers_.empty(); }
    // The files (relative to the folder, as given to begin_writing) that the runs which left
    // stale markers named before writing them.
    const std::set<std::string>& unflushed_names() const { return unflushed_names_; }
    // Whether another run (of this process or another) was writing in the folder when it was
    // opened: its marker was there and held.
    bool others_writing() const { return others_writing_; }

    // Adds to the bytes the step will write at most (the sum of its expected sizes).
    void expect_bytes(std::uint64_t bytes) { expected_bytes_ += bytes; }
    std::uint64_t expected_bytes() const { return expected_bytes_; }
    // The disk-space check of the declared total, made once per total: later calls give its
    // outcome until the step declares more.
    Result<void> ensure_space(double margin);
    // A file of unknown size that announced `bytes` (its Content-Length): counted against the
    // free space the step found at its first check, with no new look at the disk.
    Result<void> reserve(std::uint64_t bytes, double margin);

    // Puts this run's marker in the folder (durable at once) unless it is there: called
    // before the step writes its first file. Safe from many threads.
    Result<void> begin_writing();
    // The same, the marker naming `names` (relative to the folder, no NUL in them) before it is
    // durable; a marker made already gets them added, durable before this returns.
    Result<void> begin_writing(const std::vector<std::string>& names);
    // A file this step put in place (renamed into its final path).
    void wrote(const std::filesystem::path& file);
    std::size_t files_written() const;

    // Makes what the step wrote durable, then removes this run's marker and the stale ones it
    // found. Nothing to do when the step wrote nothing and found no stale marker. Safe to call
    // more than once.
    Result<void> commit();

    // Commits on the runtime instead of the caller's thread, so that no one waits for the
    // disk: the step's files are in place and readable at once and become durable shortly
    // after. A run that ends first leaves its marker, and the next run of the folder checks
    // those files by hash; a flush that fails is logged and leaves the marker the same way.
    // A batch with nothing to flush is done at once.
    static void commit_in_background(std::shared_ptr<DownloadBatch> batch);
    // Waits at most `limit` for this process's background commits; false when some still run.
    // The program waits before it exits, so that a clean exit leaves no marker behind.
    static bool wait_for_background_commits(std::chrono::milliseconds limit);

    // The marker files' name prefix (".unflushed.<id>").
    static constexpr std::string_view kMarkerPrefix = ".unflushed.";
    // Up to this many files a commit flushes each file and its folder; past it, syncfs.
    static constexpr std::size_t kFlushEachFileUpTo = 256;

    // The flushes made by every batch of this process (for tests and benchmarks).
    struct FlushCounts {
        std::uint64_t files = 0;       // fsync of a written file or its folder
        std::uint64_t filesystems = 0; // syncfs
        std::uint64_t markers = 0;     // markers made
    };
    static FlushCounts flush_counts();

private:
    DownloadBatch(std::filesystem::path folder, std::filesystem::path marker_folder)
        : folder_(std::move(folder)), marker_folder_(std::move(marker_folder)) {}
    // The markers found in `dir`: stale ones kept (with the names they hold), others' noted.
    // `adopt`: stale ones are moved into the marker folder first.
    Result<void> find_markers(const std::filesystem::path& dir, bool adopt);
    std::filesystem::path folder_;
    std::filesystem::path marker_folder_;
    std::filesystem::path marker_;
    int marker_fd_ = -1;
    std::vector<std::filesystem::path> stale_markers_;
    std::set<std::string> unflushed_names_;
    bool others_writing_ = false;
    std::atomic<std::uint64_t> expected_bytes_{0};
    std::mutex space_mutex_;
    std::optional<Result<void>> space_;
    std::uint64_t space_checked_for_ = 0;
    std::optional<std::uint64_t> available_;  // free bytes at the first reservation
    std::uint64_t reserved_ = 0;
    mutable std::mutex write_mutex_;
    std::vector<std::filesystem::path> written_;
    bool committed_ = false;
};

class DownloadUtils {
public:
    static Result<void> download_file(std::string_view url, const std::filesystem::path& target, DownloadConfig config);
    static Result<void> download_simple(std::string_view url, const std::filesystem::path& target);
    static Result<void> download_with_sha1(std::string_view url, const std::filesystem::path& target, std::string sha1);

    // True when the file starts with "PK" and holds an end-of-central-directory signature in
    // its last 65,557 bytes. Never fails.
    static bool is_zip_file_complete(const std::filesystem::path& path);
    // The SHA-1 published beside a file ("<url>.sha1"): its first word when it is 40 hex digits.
    static std::optional<std::string> try_fetch_sha1_sidecar(std::string_view url);

    // Steps of download_file.
    static Result<bool> verify_existing_file(const std::filesystem::path& path, const DownloadConfig& config);
    static Result<void> download_attempt(std::string_view url, const std::filesystem::path& path,
                                         const DownloadConfig& config);
    // Removes the temporary files beside `target` that no download of this process is
    // writing (left by a launcher that was killed mid-download).
    static void remove_stale_part_files(const std::filesystem::path& target);
};

// The suffix of the temporary files beside a target (".<name>.<random>.part").
inline constexpr std::string_view kPartSuffix = ".part";

namespace testing {
// While held, background commits wait before they flush, as a slow disk makes them wait: what
// a step leaves in its folders until its flush ends is what a game started at once finds.
void hold_background_commits(bool held);
}  // namespace testing

}  // namespace utils::download_utils
