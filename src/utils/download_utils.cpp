#include "utils/download_utils.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/debug_text.hpp"
#include "base/hex.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "tandel_logging/redact.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/run_bounded.hpp"
#include "utils/runtime.hpp"
#include "utils/saturating.hpp"
#include "utils/text_case.hpp"
#include "utils/url_policy.hpp"
#include "utils/string_utils.hpp"
#include "base/uuid.hpp"

namespace fs = std::filesystem;
namespace hc = utils::http_client;

namespace utils::download_utils {
namespace {

constexpr const char* kTarget = "utils::download_utils";
constexpr std::uint64_t kDefaultRequiredBytes = 104'857'600;  // 100 MiB when the size is unknown
constexpr std::uint64_t kTraceEveryBytes = 10'485'760;
constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;  // only the start of an error body is logged

std::string q(const fs::path& p) { return base::debug_quoted(p); }

bool is_jar(const fs::path& p) { return p.extension() == ".jar"; }  // letter case counts

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

AppError logged_download_error(std::string text) {
    LOG_ERROR(kTarget, "{}", text);
    return AppError::download(std::move(text));
}

// A streaming digest over OpenSSL's EVP interface.
class Digest {
public:
    explicit Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, md, nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx_); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    void update(std::string_view data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }
    std::string hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, out, &len);
        return utils::hash_utils::hex_lower(std::span<const std::uint8_t>(out, len));
    }

private:
    EVP_MD_CTX* ctx_;
};

// The part files that downloads of this process are writing: the sweep of leftovers
// beside a target never takes one of them.
std::mutex g_active_parts_mutex;
std::set<std::string> g_active_parts;

constexpr std::size_t kPartIdLength = 12;

// The target's name as its part files begin: cut (on a character boundary) so that the whole
// part name stays within the 255 bytes a file name may have.
std::string_view part_stem(std::string_view target_name) {
    constexpr std::size_t kNameMax = 255;
    return utils::safe_truncate(target_name, kNameMax - (1 + 1 + kPartIdLength + kPartSuffix.size()));
}

// ".<name>.<12 hex digits>.part" for the target's file name (its stem, part_stem).
bool is_part_file_of(std::string_view entry, std::string_view target_name) {
    constexpr std::size_t kIdLength = kPartIdLength;
    target_name = part_stem(target_name);
    if (entry.size() != 1 + target_name.size() + 1 + kIdLength + kPartSuffix.size()) return false;
    if (entry[0] != '.' || entry.substr(1, target_name.size()) != target_name) return false;
    entry.remove_prefix(1 + target_name.size());
    if (entry[0] != '.' || !entry.ends_with(kPartSuffix)) return false;
    const std::string_view id = entry.substr(1, kIdLength);
    return base::is_hex_text(id);
}

// The temporary file of one attempt, beside the target; removed unless it was moved into place.
class PartFile {
public:
    explicit PartFile(const fs::path& target)
        : path_(target.parent_path() /
                fmt::format(".{}.{}{}", part_stem(target.filename().native()),
                            base::Uuid::new_v4().to_simple_string().substr(0, kPartIdLength), kPartSuffix)) {}
    ~PartFile() {
        close();
        if (!committed_ && created_) ::unlink(path_.c_str());
        if (created_) {
            std::lock_guard lock(g_active_parts_mutex);
            g_active_parts.erase(path_.native());
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    Result<void> create(const fs::path& target) {
        {
            std::lock_guard lock(g_active_parts_mutex);
            g_active_parts.insert(path_.native());
        }
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            const int err = errno;
            std::lock_guard lock(g_active_parts_mutex);
            g_active_parts.erase(path_.native());
            return Err(logged_download_error(fmt::format("Failed to create file {}: {}", q(target), os_error(err))));
        }
        created_ = true;
        return {};
    }
    bool is_open() const { return fd_ >= 0; }
    bool write_all(std::string_view data, int& err) {
        written_ += data.size();
        // Start write-back of a large file early, so its flush does not wait for the whole file.
        if (written_ - flushed_ >= kWriteBackBytes) {
            ::sync_file_range(fd_, static_cast<off_t>(flushed_), 0, SYNC_FILE_RANGE_WRITE);
            flushed_ = written_ - data.size();
        }
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                err = errno;
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Closes the file; with `sync` it is flushed to stable storage first. Without, its write-back
    // starts now (not waited for): the step's flush at its end then finds it mostly done.
    Result<void> finish(const fs::path& target, bool sync) {
        if (sync && ::fsync(fd_) != 0)
            return Err(AppError::download(fmt::format("Failed to sync file {}: {}", q(target), os_error(errno))));
        if (!sync) ::sync_file_range(fd_, static_cast<off_t>(flushed_), 0, SYNC_FILE_RANGE_WRITE);
        close();
        return {};
    }
    Result<void> commit(const fs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return Err(AppError::download(fmt::format("Failed to move {} into place: {}", q(target), os_error(errno))));
        committed_ = true;
        return {};
    }
    const fs::path& path() const { return path_; }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    static constexpr std::uint64_t kWriteBackBytes = 8 * 1024 * 1024;
    fs::path path_;
    int fd_ = -1;
    std::uint64_t written_ = 0;
    std::uint64_t flushed_ = 0;
    bool created_ = false;
    bool committed_ = false;
};

// Why an attempt failed, and whether another attempt could succeed.
struct AttemptFailure {
    AppError error;
    bool retry = true;
};
using AttemptResult = std::expected<std::uint64_t, AttemptFailure>;  // the bytes put in place

std::unexpected<AttemptFailure> retryable(AppError e) { return std::unexpected(AttemptFailure{std::move(e), true}); }
std::unexpected<AttemptFailure> final_failure(AppError e) { return std::unexpected(AttemptFailure{std::move(e), false}); }

// Answers that may differ on the next request: server errors, a request time-out, a rate limit.
bool status_may_change(int status) { return status >= 500 || status == 408 || status == 429; }

// Receives one attempt's response: an error body is kept for the log, a success body is
// written to the part file piece by piece, each piece hashed after it was written, so the
// digests describe exactly the bytes on disk.
class AttemptSink : public hc::BodySink {
public:
    AttemptSink(std::string_view url, const fs::path& target, const DownloadConfig& config, PartFile& part)
        : url_(url), target_(target), config_(config), part_(part) {
        if (config.expected_sha1) sha1_.emplace(EVP_sha1());
        if (config.expected_sha256) sha256_.emplace(EVP_sha256());
        if (config.expected_sha512) sha512_.emplace(EVP_sha512());
    }

    bool on_head(const hc::Response& head) override {
        status_ = head.status;
        if (!head.is_success()) return true;  // the body is read for the log
        content_length_ = head.content_length();
        // A body of unknown size is measured by what the server announces, before any byte
        // is written.
        if (!config_.expected_size && content_length_ && config_.check_disk_space) {
            auto space = config_.batch ? config_.batch->reserve(*content_length_, config_.disk_space_buffer)
                                       : utils::disk_space_utils::DiskSpaceUtils::ensure_space_for_download(
                                             target_, *content_length_, config_.disk_space_buffer);
            if (!space) {
                LOG_ERROR(kTarget, "Disk space check failed for {}: {}", url_, space.error().message());
                return fail(space.error());
            }
        }
        LOG_TRACE(kTarget, "Creating file for streaming download: {}", q(target_));
        if (auto created = part_.create(target_); !created) return fail(created.error(), true);
        LOG_TRACE(kTarget, "Starting streaming download (content_length: {})",
                  content_length_ ? fmt::format("Some({})", *content_length_) : std::string("None"));
        return true;
    }

    bool on_data(std::string_view chunk) override {
        if (status_ < 200 || status_ > 299) {
            if (error_body_.size() < kMaxErrorBodyBytes)
                error_body_.append(chunk.substr(0, kMaxErrorBodyBytes - error_body_.size()));
            return true;
        }
        total_ += chunk.size();
        ++chunks_;
        // More than the expected size can never verify: stop instead of filling the disk.
        if (config_.expected_size && total_ > *config_.expected_size)
            return fail(AppError::download(fmt::format("Size mismatch after download for {}: expected {}, got more than {}",
                                                       q(target_), *config_.expected_size, total_ - chunk.size())));
        if (!config_.expected_size && !content_length_ && total_ > config_.max_body_bytes)
            return fail(logged_download_error(fmt::format("Download of {} stopped: the body is larger than {} bytes", url_,
                                                          config_.max_body_bytes)));
        int err = 0;
        if (!part_.write_all(chunk, err))
            return fail(logged_download_error(fmt::format("Write error for {}: {}", q(target_), os_error(err))), true);
        // Hashed after the write: if these bytes changed in between, the digest would no
        // longer match and the file would be refused, never kept.
        if (sha1_) sha1_->update(chunk);
        if (sha256_) sha256_->update(chunk);
        if (sha512_) sha512_->update(chunk);
        if (total_ % kTraceEveryBytes == 0 || chunks_ % 1000 == 0)
            LOG_TRACE(kTarget, "Downloaded {} bytes in {} chunks", total_, chunks_);
        if (config_.streaming && config_.progress) config_.progress(total_, content_length_);
        return true;
    }

    int status_ = 0;
    std::optional<std::uint64_t> content_length_;
    std::string error_body_;
    std::uint64_t total_ = 0;
    std::uint64_t chunks_ = 0;
    std::optional<Digest> sha1_;
    std::optional<Digest> sha256_;
    std::optional<Digest> sha512_;
    std::optional<AttemptFailure> error_;

private:
    bool fail(AppError e, bool retry = false) {
        error_ = AttemptFailure{std::move(e), retry};
        return false;
    }
    std::string_view url_;
    const fs::path& target_;
    const DownloadConfig& config_;
    PartFile& part_;
};

Result<void> check_hash(const std::optional<std::string>& expected, std::optional<Digest>& digest, std::string_view name,
                        std::string_view mismatch_format, std::string_view subject) {
    if (!expected || !digest) return {};
    const std::string got = digest->hex();
    if (!iequals_ascii(got, *expected))
        return Err(logged_download_error(fmt::format(fmt::runtime(mismatch_format), name, subject, *expected, got)));
    return {};
}

// Size, hashes (computed while writing) and the zip end record of a part file whose body
// arrived whole.
Result<void> verify_downloaded_file(AttemptSink& sink, const PartFile& part, std::string_view url, const fs::path& target,
                                    const DownloadConfig& config) {
    LOG_TRACE(kTarget, "Verifying downloaded file: {}", q(target));
    if (config.expected_size && sink.total_ != *config.expected_size)
        return Err(AppError::download(fmt::format("Size mismatch after download for {}: expected {}, got {}", q(target),
                                                  *config.expected_size, sink.total_)));
    // Without an expected size the server's own length is the measure of a complete body.
    if (!config.expected_size && sink.content_length_ && sink.total_ != *sink.content_length_)
        return Err(AppError::download(fmt::format("Size mismatch after download for {}: Content-Length {}, got {}",
                                                  q(target), *sink.content_length_, sink.total_)));
    if (config.streaming) {
        TRY(check_hash(config.expected_sha1, sink.sha1_, "SHA1", "{} mismatch after download for {}: expected {}, got {}",
                       q(target)));
        TRY(check_hash(config.expected_sha256, sink.sha256_, "SHA256",
                       "{} mismatch after download for {}: expected {}, got {}", q(target)));
        TRY(check_hash(config.expected_sha512, sink.sha512_, "SHA512",
                       "{} mismatch after download for {}: expected {}, got {}", q(target)));
        if (is_jar(target) && !DownloadUtils::is_zip_file_complete(part.path()))
            return Err(logged_download_error(
                fmt::format("Downloaded JAR file failed ZIP integrity check (incomplete/corrupt): {}", q(target))));
    } else {
        TRY(check_hash(config.expected_sha1, sink.sha1_, "SHA1", "{} hash mismatch (pre-write) for {}: expected {}, got {}",
                       url));
        TRY(check_hash(config.expected_sha256, sink.sha256_, "SHA256",
                       "{} hash mismatch (pre-write) for {}: expected {}, got {}", url));
        TRY(check_hash(config.expected_sha512, sink.sha512_, "SHA512",
                       "{} hash mismatch (pre-write) for {}: expected {}, got {}", url));
    }
    LOG_TRACE(kTarget, "Downloaded file passed all verifications: {}", q(target));
    return {};
}

bool allowed_scheme(std::string_view url, const DownloadConfig& config) {
    return !config.executable || utils::url_policy::is_secure_or_loopback_url(url);
}

AttemptResult run_attempt(std::string_view url, const fs::path& path, const DownloadConfig& config) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return retryable(AppError::download(
                fmt::format("Failed to create parent directory for {}: {} (os error {})", q(path), ec.message(), ec.value())));
    }

    hc::Request request;
    request.url = std::string(url);
    request.https_only = config.executable;
    if (config.user_agent) request.headers.emplace_back("User-Agent", *config.user_agent);

    PartFile part(path);
    AttemptSink sink(url, path, config, part);
    auto response = hc::HttpClient::shared().send_streaming(request, sink);
    if (!response) {
        const auto& e = response.error();
        if (e.phase == hc::TransferError::Phase::Aborted && sink.error_) return std::unexpected(std::move(*sink.error_));
        if (e.phase == hc::TransferError::Phase::Send)
            return retryable(logged_download_error(fmt::format("HTTP request failed for {}: {}", url, e.message)));
        if (sink.status_ >= 200 && sink.status_ <= 299)
            return retryable(logged_download_error(fmt::format("Stream error during download: {}", e.message)));
        // An error answer whose body broke off: the status is what matters.
    }

    if (sink.status_ < 200 || sink.status_ > 299) {
        const std::string text = fmt::format("Download failed: {} returned status {} ({})", url, sink.status_,
                                             hc::canonical_reason(sink.status_).value_or("Unknown"));
        LOG_ERROR(kTarget, "{}", text);
        const std::string masked = tandel_logging::redact::mask_sensitive_data(sink.error_body_);
        const std::string_view cut = utils::safe_truncate(masked, 200);
        LOG_ERROR(kTarget, "Response body: {}{}", cut, cut.size() < masked.size() ? "..." : "");
        if (status_may_change(sink.status_)) return retryable(AppError::download(text));
        return final_failure(AppError::download(text));
    }
    // An empty body never calls the sink's data hook: the part file is made here.
    if (!part.is_open())
        if (auto created = part.create(path); !created) return retryable(created.error());

    if (config.streaming)
        LOG_TRACE(kTarget, "Completed streaming download: {} bytes in {} chunks", sink.total_, sink.chunks_);
    else if (config.progress)
        config.progress(sink.total_, sink.total_);
    // The body arrived whole: a file that fails its checks now would fail the same way again.
    if (auto verified = verify_downloaded_file(sink, part, url, path, config); !verified)
        return final_failure(verified.error());
    // Within a step's batch the step flushes all its files at once.
    if (auto finished = part.finish(path, config.batch == nullptr); !finished) return retryable(finished.error());
    if (auto committed = part.commit(path); !committed) return retryable(committed.error());
    if (config.batch) config.batch->wrote(path);
    return sink.total_;
}

}  // namespace

Result<void> DownloadUtils::download_attempt(std::string_view url, const fs::path& path, const DownloadConfig& config) {
    auto r = run_attempt(url, path, config);
    if (!r) return Err(std::move(r.error().error));
    return {};
}

void DownloadUtils::remove_stale_part_files(const fs::path& target) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().string();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<fs::path> stale;
    while (const dirent* e = ::readdir(d))
        if (is_part_file_of(e->d_name, name)) stale.push_back(dir / e->d_name);
    ::closedir(d);
    for (const auto& p : stale) {
        {
            std::lock_guard lock(g_active_parts_mutex);
            if (g_active_parts.contains(p.native())) continue;
        }
        if (::unlink(p.c_str()) == 0) LOG_DEBUG(kTarget, "Removed a leftover partial download: {}", q(p));
        else if (errno != ENOENT) LOG_WARN(kTarget, "Failed to clean up partial file {}: {}", q(p), os_error(errno));
    }
}

// ---- DownloadBatch ----

namespace {
constexpr std::string_view kNewMarkerPrefix = ".unflushed-new.";
// The names a marker holds are read up to this many bytes.
constexpr std::uint64_t kMaxMarkerBytes = 64ull << 20;

// Takes the lock of a marker file without waiting; the descriptor, or -1 when another
// process holds it (or it is gone).
int try_lock_marker(const fs::path& marker) {
    const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct {
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> filesystems{0};
    std::atomic<std::uint64_t> markers{0};
} g_flush_counts;

constexpr std::size_t kFlushWorkers = 8;

Result<void> fsync_path(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) return Err(AppError::io_errno(errno, path.string()));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return Err(AppError::io_errno(err, fmt::format("Failed to flush {}", path.string())));
    g_flush_counts.files.fetch_add(1, std::memory_order_relaxed);
    return {};
}

// Adds `record` to the end of the marker open at `fd`, durable before this returns.
Result<void> write_record(int fd, std::string_view record, const fs::path& marker) {
    while (!record.empty()) {
        const ssize_t n = ::write(fd, record.data(), record.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(AppError::io_errno(errno, marker.string()));
        }
        record.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fdatasync(fd) != 0) return Err(AppError::io_errno(errno, fmt::format("Failed to flush {}", marker.string())));
    g_flush_counts.files.fetch_add(1, std::memory_order_relaxed);
    return {};
}

// Each file, then each folder between it and the step's folder (new folders' entries too),
// each folder once.
Result<void> flush_files(const fs::path& folder, const std::vector<fs::path>& files) {
    // Several at a time: their write-back already started, each mostly waits for the journal.
    for (const auto& [i, flushed] : utils::run_bounded(files.size(), kFlushWorkers, [&](std::size_t i) { return fsync_path(files[i], 0); }))
        TRY(flushed);
    std::set<fs::path> folders;
    for (const auto& file : files) {
        const bool below = file.native().starts_with(folder.native() + "/");
        for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            if (!folders.insert(dir).second || !below || dir == folder) break;
        }
    }
    for (const auto& dir : folders) TRY(fsync_path(dir, O_DIRECTORY));
    return {};
}
}  // namespace

Result<std::shared_ptr<DownloadBatch>> DownloadBatch::open(const fs::path& folder) { return open(folder, folder); }

Result<std::shared_ptr<DownloadBatch>> DownloadBatch::open(const fs::path& folder, const fs::path& marker_folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err(AppError::io(ec, folder.string()));
    if (marker_folder != folder) {
        // A folder made here is durable in its parent before a marker in it is.
        std::vector<fs::path> made;
        for (fs::path p = marker_folder; p.has_relative_path() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path())
            made.push_back(p);
        fs::create_directories(marker_folder, ec);
        if (ec) return Err(AppError::io(ec, marker_folder.string()));
        for (const auto& dir : made) TRY(fsync_path(dir.parent_path(), O_DIRECTORY));
    }
    std::shared_ptr<DownloadBatch> batch(new DownloadBatch(folder, marker_folder));
    TRY(batch->find_markers(marker_folder, false));
    if (marker_folder != folder) TRY(batch->find_markers(folder, true));
    if (batch->recovering() && marker_folder == folder)
        LOG_WARN(kTarget, "A previous run ended before its files in {} were flushed: they are checked by hash", q(folder));
    else if (batch->recovering())
        LOG_WARN(kTarget, "A previous run ended before its files in {} were flushed: the {} it named are checked by hash",
                 q(folder), batch->unflushed_names_.size());
    return batch;
}

Result<void> DownloadBatch::find_markers(const fs::path& dir, bool adopt) {
    // Markers nobody holds were left by runs that ended before their flush.
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::vector<fs::path> found;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n.starts_with(kMarkerPrefix) || n.starts_with(kNewMarkerPrefix)) found.push_back(dir / e->d_name);
    }
    ::closedir(d);
    for (auto& marker : found) {
        const int fd = try_lock_marker(marker);
        if (fd < 0) {  // a run that is still going flushes its own files
            std::error_code gone;
            if (fs::exists(fs::symlink_status(marker, gone))) others_writing_ = true;
            continue;
        }
        const utils::file_utils::UniqueFd held(fd);
        if (marker.filename().native().starts_with(kNewMarkerPrefix)) {
            ::unlink(marker.c_str());  // never named: that run had not written anything yet
            continue;
        }
        auto record = utils::file_utils::read_open_file(fd, marker, kMaxMarkerBytes);
        if (!record) {
            LOG_WARN(kTarget, "Could not read {}: {}; the files it may name are not known", q(marker), record.error().message());
            record = std::string();
        }
        for (std::string_view rest = *record; !rest.empty();) {
            const auto end = rest.find('\0');
            if (end == std::string_view::npos) break;  // only whole names count
            if (end > 0) unflushed_names_.emplace(rest.substr(0, end));
            rest.remove_prefix(end + 1);
        }
        if (adopt) {
            // Into the marker folder under a new name, durable there before it leaves this one.
            const fs::path moved = marker_folder_ / fmt::format("{}{}", kMarkerPrefix, base::Uuid::new_v4().to_simple_string().substr(0, 12));
            TRY(utils::file_utils::write_atomic_sync(moved, *record, 0644));
            TRY(fsync_path(marker_folder_, O_DIRECTORY));
            if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return Err(AppError::io_errno(errno, marker.string()));
            LOG_DEBUG(kTarget, "Moved {} left by an earlier run to {}", q(marker), q(moved));
            marker = moved;
        }
        stale_markers_.push_back(std::move(marker));
    }
    return {};
}

DownloadBatch::~DownloadBatch() {
    // Without a commit the marker stays: the next run re-checks this folder.
    if (marker_fd_ >= 0) ::close(marker_fd_);
}

Result<void> DownloadBatch::reserve(std::uint64_t bytes, double margin) {
    std::lock_guard lock(space_mutex_);
    if (!available_) available_ = TRY(utils::disk_space_utils::DiskSpaceUtils::get_disk_space(folder_)).available;
    reserved_ = utils::saturating_add(reserved_, bytes);
    const auto required = utils::saturating_add(
        reserved_, static_cast<std::uint64_t>(std::min(static_cast<double>(reserved_) * margin, 1.8e19)));
    if (required <= *available_) return {};
    constexpr std::uint64_t kMiB = 1024 * 1024;
    return Err(AppError::insufficient_disk_space(folder_, required / kMiB, *available_ / kMiB,
                                                 (required - *available_) / kMiB));
}

Result<void> DownloadBatch::begin_writing() { return begin_writing(std::vector<std::string>{}); }

Result<void> DownloadBatch::begin_writing(const std::vector<std::string>& names) {
    std::string record;
    for (const auto& name : names) {
        record += name;
        record.push_back('\0');
    }
    std::lock_guard lock(write_mutex_);
    if (committed_) return {};
    if (marker_fd_ >= 0) {
        if (record.empty()) return {};
        TRY(write_record(marker_fd_, record, marker_));
        return {};
    }
    // Locked under a name no scan takes for a marker, then renamed: a marker is never seen
    // unlocked while its run lives, nor without the names it was made with.
    const std::string id = base::Uuid::new_v4().to_simple_string().substr(0, 12);
    const fs::path fresh = marker_folder_ / fmt::format("{}{}", kNewMarkerPrefix, id);
    const fs::path marker = marker_folder_ / fmt::format("{}{}", kMarkerPrefix, id);
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Err(AppError::io_errno(errno, fresh.string()));
    if (::flock(fd, LOCK_EX) != 0) {
        const int err = errno;
        ::unlink(fresh.c_str());
        ::close(fd);
        return Err(AppError::io_errno(err, marker.string()));
    }
    if (!record.empty()) {
        if (auto written = write_record(fd, record, fresh); !written) {
            ::unlink(fresh.c_str());
            ::close(fd);
            return written;
        }
    }
    if (::rename(fresh.c_str(), marker.c_str()) != 0) {
        const int err = errno;
        ::unlink(fresh.c_str());
        ::close(fd);
        return Err(AppError::io_errno(err, marker.string()));
    }
    // The marker must be on disk before any file of the step is.
    if (auto synced = fsync_path(marker_folder_, O_DIRECTORY); !synced) {
        ::unlink(marker.c_str());
        ::close(fd);
        return synced;
    }
    g_flush_counts.markers.fetch_add(1, std::memory_order_relaxed);
    marker_ = marker;
    marker_fd_ = fd;
    return {};
}

void DownloadBatch::wrote(const fs::path& file) {
    std::lock_guard lock(write_mutex_);
    written_.push_back(file);
}

std::size_t DownloadBatch::files_written() const {
    std::lock_guard lock(write_mutex_);
    return written_.size();
}

DownloadBatch::FlushCounts DownloadBatch::flush_counts() {
    return FlushCounts{g_flush_counts.files.load(), g_flush_counts.filesystems.load(), g_flush_counts.markers.load()};
}

Result<void> DownloadBatch::ensure_space(double margin) {
    std::lock_guard lock(space_mutex_);
    // Checked again only when the step declared more since (an index, then its objects).
    const std::uint64_t total = expected_bytes_;
    if (!space_ || space_checked_for_ != total) {
        space_ = utils::disk_space_utils::DiskSpaceUtils::ensure_space_for_download(folder_, total, margin);
        space_checked_for_ = total;
    }
    return *space_;
}

Result<void> DownloadBatch::commit() {
    std::vector<fs::path> written;
    {
        std::lock_guard lock(write_mutex_);
        if (committed_) return {};
        committed_ = true;  // no marker is made after this
        written.swap(written_);
    }
    // Nothing written and nothing left unflushed by an earlier run: every file was already
    // in place and durable.
    if (marker_fd_ < 0 && stale_markers_.empty()) return {};
    const auto started = std::chrono::steady_clock::now();
    Result<void> flushed;
    if (!stale_markers_.empty() || written.size() > kFlushEachFileUpTo) {
        // An earlier run's files (kept after their hash check) may still wait in memory, and
        // many files flush faster together: the file system once.
        // The file system of the files, which the markers' may not be.
        const int fd = marker_fd_ >= 0 && marker_folder_ == folder_ ? marker_fd_ : ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0)
            flushed = Err(AppError::io_errno(errno, fmt::format("Failed to flush {}", folder_.string())));
        else
            g_flush_counts.filesystems.fetch_add(1, std::memory_order_relaxed);
        if (fd >= 0 && fd != marker_fd_) ::close(fd);
    } else {
        flushed = flush_files(folder_, written);
    }
    if (!flushed) {
        std::lock_guard lock(write_mutex_);
        committed_ = false;
        written.insert(written.end(), written_.begin(), written_.end());
        written_.swap(written);
        return flushed;
    }
    LOG_DEBUG(kTarget, "Flushed the files in {} ({}ms)", q(folder_),
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    if (marker_fd_ >= 0) {
        ::unlink(marker_.c_str());
        ::close(marker_fd_);
        marker_fd_ = -1;
    }
    for (const auto& stale : stale_markers_) ::unlink(stale.c_str());
    stale_markers_.clear();
    return {};
}

namespace {
struct {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
    bool held = false;  // testing::hold_background_commits
    std::condition_variable released;
} g_background_commits;
}  // namespace

void testing::hold_background_commits(bool held) {
    std::lock_guard lock(g_background_commits.mutex);
    g_background_commits.held = held;
    if (!held) g_background_commits.released.notify_all();
}

void DownloadBatch::commit_in_background(std::shared_ptr<DownloadBatch> batch) {
    bool unflushed = false;
    {
        std::lock_guard lock(batch->write_mutex_);
        unflushed = batch->marker_fd_ >= 0 || !batch->stale_markers_.empty();
    }
    if (!unflushed) {
        (void)batch->commit();
        return;
    }
    {
        std::lock_guard lock(g_background_commits.mutex);
        ++g_background_commits.running;
    }
    utils::Runtime::global()
        .spawn_blocking([batch = std::move(batch)]() mutable {
            {
                std::unique_lock lock(g_background_commits.mutex);
                g_background_commits.released.wait(lock, [] { return !g_background_commits.held; });
            }
            if (auto flushed = batch->commit(); !flushed)
                LOG_WARN(kTarget, "Could not flush the files in {}: {}; the next run checks them by hash", q(batch->folder()),
                         flushed.error().message());
            batch.reset();  // a marker left by a failed flush is unlocked before anyone is told
            std::lock_guard lock(g_background_commits.mutex);
            --g_background_commits.running;
            g_background_commits.idle.notify_all();
        })
        .detach();
}

bool DownloadBatch::wait_for_background_commits(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_background_commits.mutex);
    return g_background_commits.idle.wait_for(lock, limit, [] { return g_background_commits.running == 0; });
}

Result<bool> DownloadUtils::verify_existing_file(const fs::path& path, const DownloadConfig& config) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    // A link whose target is gone holds nothing to keep: it is replaced like a wrong file.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        LOG_DEBUG(kTarget, "Existing file is a dangling link: {}", q(path));
        return false;
    }
    LOG_TRACE(kTarget, "Verifying existing file: {}", q(path));
    if (is_jar(path) && !is_zip_file_complete(path)) {
        LOG_DEBUG(kTarget, "Existing JAR file failed ZIP integrity check (corrupt): {}", q(path));
        return false;
    }
    if (config.expected_size) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) return Err(AppError::io(ec, path.native()));
        if (size != *config.expected_size) {
            LOG_DEBUG(kTarget, "Size mismatch for existing file {}: expected {}, got {}", q(path), *config.expected_size, size);
            return false;
        }
    }
    if (config.verify_existing_hashes) {
        // No stored-file check of this digest: the file is fetched again and checked while it streams.
        if (config.expected_sha512) return false;
        if (config.expected_sha1) {
            const std::string got = TRY(utils::hash_utils::hash_file_blocking(path, utils::hash_utils::Algorithm::Sha1));
            if (!iequals_ascii(got, *config.expected_sha1)) {
                LOG_DEBUG(kTarget, "SHA1 mismatch for existing file {}: expected {}, got {}", q(path), *config.expected_sha1, got);
                return false;
            }
        }
        if (config.expected_sha256) {
            const std::string got = TRY(utils::hash_utils::hash_file_blocking(path, utils::hash_utils::Algorithm::Sha256));
            if (!iequals_ascii(got, *config.expected_sha256)) {
                LOG_DEBUG(kTarget, "SHA256 mismatch for existing file {}: expected {}, got {}", q(path),
                          *config.expected_sha256, got);
                return false;
            }
        }
    }
    LOG_TRACE(kTarget, "Existing file passed all verifications: {}", q(path));
    return true;
}

Result<void> DownloadUtils::download_file(std::string_view url, const fs::path& target, DownloadConfig config) {
    LOG_TRACE(kTarget, "Starting download: {} -> {}", url, q(target));
    if (!allowed_scheme(url, config))
        return Err(logged_download_error(
            fmt::format("Refusing to download executable content over an insecure connection: {}", url)));

    if (!config.force) {
        const bool keep = TRY(verify_existing_file(target, config));
        if (keep) {
            LOG_TRACE(kTarget, "File already exists and passes verification: {}", q(target));
            if (config.stats) config.stats->reused.fetch_add(1, std::memory_order_relaxed);
            return {};
        }
        // A file that failed the check must not be left for the game (or a later check) to use.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(target.c_str()) != 0)
            LOG_WARN(kTarget, "Failed to clean up partial file {}: {}", q(target), os_error(errno));
    }

    // A file of a step is covered by the step's one check of its total, or, of unknown size,
    // by its Content-Length counted against the step's free space; a file on its own is
    // checked here (and again by its Content-Length when its size is unknown).
    if (config.check_disk_space && !(config.batch && !config.expected_size)) {
        auto space = config.batch && config.expected_size && config.batch->expected_bytes() > 0
                         ? config.batch->ensure_space(config.disk_space_buffer)
                         : utils::disk_space_utils::DiskSpaceUtils::ensure_space_for_download(
                               target, config.expected_size.value_or(kDefaultRequiredBytes), config.disk_space_buffer);
        if (!space) {
            LOG_ERROR(kTarget, "Disk space check failed for {}: {}", url, space.error().message());
            return Err(space.error());
        }
    }
    if (config.batch) TRY(config.batch->begin_writing());
    remove_stale_part_files(target);

    std::optional<AppError> last_error;
    std::uint32_t attempts = 0;
    for (std::uint32_t attempt = 0;; ++attempt) {
        if (attempt != 0) LOG_WARN(kTarget, "Retry attempt {}/{} for: {}", attempt, config.max_retries, url);
        ++attempts;
        auto result = run_attempt(url, target, config);
        if (result) {
            LOG_DEBUG(kTarget, "Successfully downloaded: {} -> {}", url, q(target));
            if (config.stats) {
                config.stats->downloaded.fetch_add(1, std::memory_order_relaxed);
                config.stats->bytes.fetch_add(*result, std::memory_order_relaxed);
            }
            return {};
        }
        LOG_ERROR(kTarget, "Download attempt {} failed for {}: {}", attempt + 1, url, result.error().error.message());
        last_error = std::move(result.error().error);
        if (!result.error().retry) {
            LOG_DEBUG(kTarget, "Not retrying {}: the same request would fail the same way", url);
            break;
        }
        if (attempt + 1 > config.max_retries) break;
        if (attempt + 1 < config.max_retries) LOG_TRACE(kTarget, "Retrying download in next attempt...");
    }
    LOG_ERROR(kTarget, "Download failed after {} attempts for {}: {}", attempts, url, last_error->message());
    if (config.stats) config.stats->failed.fetch_add(1, std::memory_order_relaxed);
    return Err(*last_error);
}

Result<void> DownloadUtils::download_simple(std::string_view url, const fs::path& target) {
    return download_file(url, target, DownloadConfig{});
}

Result<void> DownloadUtils::download_with_sha1(std::string_view url, const fs::path& target, std::string sha1) {
    return download_file(url, target, DownloadConfig{}.with_sha1(std::move(sha1)));
}

bool DownloadUtils::is_zip_file_complete(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        LOG_DEBUG(kTarget, "Failed to open file for ZIP check: {}", q(path));
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    unsigned char header[4];
    if (::pread(fd, header, 4, 0) != 4) {
        LOG_DEBUG(kTarget, "Failed to read ZIP header: {}", q(path));
        return false;
    }
    if (header[0] != 0x50 || header[1] != 0x4B) {
        LOG_DEBUG(kTarget, "Invalid ZIP header detected: {}", q(path));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        LOG_DEBUG(kTarget, "Failed to get file size for ZIP check: {}", q(path));
        return false;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < 22) {
        LOG_DEBUG(kTarget, "File too small to be valid ZIP: {}", q(path));
        return false;
    }
    const std::uint64_t n = std::min<std::uint64_t>(size, 65'557);
    std::string tail(n, '\0');
    if (::pread(fd, tail.data(), n, static_cast<off_t>(size - n)) != static_cast<ssize_t>(n)) {
        LOG_DEBUG(kTarget, "Failed to read end of file for EOCD check: {}", q(path));
        return false;
    }
    for (std::uint64_t i = n - 4 + 1; i-- > 0;) {
        if (tail[i] == 0x50 && tail[i + 1] == 0x4B && tail[i + 2] == 0x05 && tail[i + 3] == 0x06) {
            LOG_TRACE(kTarget, "ZIP integrity check passed: {}", q(path));
            return true;
        }
    }
    LOG_DEBUG(kTarget, "EOCD signature not found - ZIP file incomplete: {}", q(path));
    return false;
}

std::optional<std::string> DownloadUtils::try_fetch_sha1_sidecar(std::string_view url) {
    hc::Request request;
    request.url = fmt::format("{}.sha1", url);
    auto response = hc::HttpClient::shared().send(request);
    if (!response || !response->is_success()) return std::nullopt;
    auto text = response->text();
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    const auto start = rest.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\n\f\v"));
    if (word.size() != 40 || !base::is_hex_text(word))
        return std::nullopt;
    return std::string(word);
}

}  // namespace utils::download_utils
