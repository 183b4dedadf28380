/*
 * Turns a zip pack into files below a game folder, in three steps that share libzip handles.
 * open_zip refuses an archive with too many entries, once from its tail and once after libzip has
 * parsed it. plan_overrides then reduces the entries to one EntryJob per target, and
 * extract_overrides writes those jobs. A job refers to its entry by index, so jobs belong with the
 * archive they were planned from. Up to eight blocking tasks draw jobs from one counter and share
 * the locked reader, the byte budget, the failure list and the log limiter. A failed job does not
 * stop the others.
 */
#include "utils/pack_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

#include "base/uuid.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/saturating.hpp"
#include "utils/utf8_utils.hpp"

namespace utils::pack_extract {

namespace {

namespace fs = std::filesystem;

std::string zip_code_text(int code) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    // The text belongs to `err` and is released by zip_error_fini, so it is copied into a string
    // first.
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return text;
}

using file_utils::UniqueFd;
using rooted_dir::is_link_at;

// Opens root/parts..., creating missing folders, never following a link below root.
Result<rooted_dir::Reached> open_folders(const fs::path& root, const std::vector<std::string>& parts) {
    return rooted_dir::open_below(root, parts, rooted_dir::Missing::Create);
}

// The parts of a "/"-separated relative path (the planner has refused "." and ".." already).
std::vector<std::string> components(std::string_view rel) {
    // A path that segments() refuses becomes an empty list, which run_file_job and prepare_target
    // turn into an error before they take the last part as the file name.
    return rooted_dir::segments(rel).value_or(std::vector<std::string>{});
}

void warn_link(std::string_view target_log, const fs::path& target, const fs::path& link) {
    LOG_WARN(target_log, "Not writing {} through symbolic link {}", target.string(), link.string());
}

// The lines one pass over a pack writes about single entries it skips or fails: the first few
// in full, the rest only counted and named in one line at the end, so that a pack of a hundred
// thousand such entries writes a handful of lines, not one each. Workers share one.
class EntryNotes {
public:
    // Whether the next such line is written.
    bool take() { return seen_.fetch_add(1, std::memory_order_relaxed) < kInFull; }
    // One line for those that were not written, if any.
    void summarise(std::string_view log, std::string_view what) const {
        // The count is final only once the workers are joined, which is why extract_overrides
        // calls this after its join loop. With 25 entries seen it reports 5 more, 25 in all.
        const std::size_t seen = seen_.load(std::memory_order_relaxed);
        if (seen > kInFull) LOG_WARN(log, "{} more {} without a line each ({} in all)", seen - kInFull, what, seen);
    }

private:
    // take() compares the count before its own increment, so the values 0 to 19 pass and exactly
    // 20 lines are written. Each call counts, so call it once per skipped or failed entry, and
    // only when there is something to report.
    static constexpr std::size_t kInFull = 20;
    std::atomic<std::size_t> seen_{0};
};

Result<void> run_directory_job(const EntryJob& job, const fs::path& game_dir, std::string_view log,
                               const ExtractTexts& texts, EntryNotes& notes) {
    const fs::path target = game_dir / job.relative;
    std::error_code ec;
    // symlink_status does not follow the last part, so a link that points to a folder does not
    // pass as an existing folder and goes on to the walk below. An error in `ec` also just leads
    // there, where it is reported properly.
    if (fs::is_directory(fs::symlink_status(target, ec))) return {};
    LOG_TRACE(log, fmt::runtime(texts.creating_dir), target.string());
    auto walk = open_folders(game_dir, components(job.relative));
    if (!walk) {
        if (notes.take()) LOG_ERROR(log, fmt::runtime(texts.create_dir_failed), target.string(), walk.error().message());
        return Err(walk.error());
    }
    // A link in the way is a skip, not a failure: the job still returns success after the warning.
    if (walk->link && notes.take()) warn_link(log, target, *walk->link);
    return {};
}

// The archive's one reader, shared by the workers of an extraction: libzip reads several open
// entries of one archive, one call at a time.
struct SharedReader {
    // Guards `z` and every entry opened from it. It is held for one libzip call and the copy of
    // its error text, never during a disk write, so workers decompress in turn but write in
    // parallel.
    std::mutex mu;
    zip_t* z = nullptr;
};

// One entry opened on the shared reader; closed under its lock.
class SharedEntry {
public:
    SharedEntry(SharedReader& reader, zip_uint64_t index) : reader_(reader) {
        std::lock_guard lock(reader_.mu);
        file_ = zip_fopen_index(reader_.z, index, 0);
        // The error state belongs to the whole archive and another worker's call may replace it,
        // so the text is copied while the lock is still held.
        if (!file_) why_ = zip_error_strerror(zip_get_error(reader_.z));
    }
    ~SharedEntry() {
        if (!file_) return;
        // The mutex is not recursive, so a SharedEntry must never be destroyed by a thread that
        // already holds it.
        std::lock_guard lock(reader_.mu);
        zip_fclose(file_);
    }
    SharedEntry(const SharedEntry&) = delete;
    SharedEntry& operator=(const SharedEntry&) = delete;
    explicit operator bool() const { return file_ != nullptr; }
    const std::string& open_error() const { return why_; }
    // Up to `n` bytes; the entry's error text when the read fails.
    std::expected<std::size_t, std::string> read(char* into, std::size_t n) {
        std::lock_guard lock(reader_.mu);
        const zip_int64_t got = zip_fread(file_, into, n);
        if (got < 0) return std::unexpected(std::string(zip_file_strerror(file_)));
        return static_cast<std::size_t>(got);
    }

private:
    SharedReader& reader_;
    zip_file_t* file_ = nullptr;
    std::string why_;
};

// The bytes all workers of one extraction may still write: the room found before it started.
struct WriteBudget {
    // Grows only: a refused amount is not given back, so once the room has been passed the other
    // workers are refused as well and stop soon after.
    std::atomic<std::uint64_t> written{0};
    std::uint64_t room = 0;
    std::filesystem::path folder;
    // Counts `n` more bytes; the refusal when they would pass the room.
    Result<void> take(std::uint64_t n) {
        // fetch_add returns the sum before this call, so adding `n` again gives each worker its
        // own running total without a lock. With room 100 and 90 written, taking 20 gives 110 and
        // is refused, while taking 10 gives 100 and still fits.
        const std::uint64_t total = saturating_add(written.fetch_add(n), n);
        if (total <= room) return {};
        constexpr std::uint64_t kMiB = 1024 * 1024;
        return Err(AppError::insufficient_disk_space(folder, total / kMiB, room / kMiB, (total - room) / kMiB));
    }
};

Result<void> run_file_job(SharedReader& reader, const EntryJob& job, const fs::path& game_dir, std::string_view log,
                          const ExtractTexts& texts, WriteBudget& budget, std::vector<char>& buffer, EntryNotes& notes) {
    const fs::path target = game_dir / job.relative;
    auto parts = components(job.relative);
    if (parts.empty()) return Err(AppError::other(fmt::format("Entry {} has no file name", job.name)));
    const std::string leaf = parts.back();
    parts.pop_back();
    // Each file creates its own parent folders, so file jobs do not depend on folder jobs having
    // run first; the workers give no such order.
    auto walk = open_folders(game_dir, parts);
    if (!walk) {
        if (notes.take())
            LOG_ERROR(log, fmt::runtime(texts.parent_failed), job.name, target.parent_path().string(),
                      walk.error().message());
        return Err(walk.error());
    }
    if (walk->link) {
        if (notes.take()) warn_link(log, target, *walk->link);
        // Counts as success, so extract_overrides records no failure for a skipped target.
        return {};
    }
    const int dirfd = walk->dir.get();
    // A link that is already there is kept. Without this check the rename at the end would replace
    // it with the file.
    if (is_link_at(dirfd, leaf)) {
        if (notes.take()) warn_link(log, target, target);
        return {};
    }

    SharedEntry entry(reader, job.index);
    if (!entry) {
        if (notes.take()) LOG_ERROR(log, fmt::runtime(texts.entry_reader_failed), job.name, job.index, entry.open_error());
        return Err(AppError::other(fmt::format("Task: Entry reader error for {}: {}", job.name, entry.open_error())));
    }

    // Written under a temporary name and renamed into place: a link put at the name meanwhile
    // is replaced, never followed.
    const std::string temp = fmt::format(".{}.{}.tmp", leaf.substr(0, 200), base::Uuid::new_v4().to_simple_string());
    // Created through `dirfd`, so the file lands in the folder that was checked even if the path
    // to it changes meanwhile, and the later rename stays within one folder. O_EXCL fails on any
    // existing name instead of reusing it. The name's 200-byte cut leaves room for the id and
    // suffix within the usual 255-byte limit.
    UniqueFd out(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) {
        const auto e = AppError::io_errno(errno, target.string());
        if (notes.take()) LOG_ERROR(log, fmt::runtime(texts.create_file_failed), target.string(), e.message());
        return Err(e);
    }
    // For every failure between creating the temporary file and renaming it, so that no partial
    // file stays behind. The caller builds `e` from errno before this runs, so unlinkat cannot
    // disturb it.
    auto fail_stream = [&](AppError e) -> Result<void> {
        ::unlinkat(dirfd, temp.c_str(), 0);
        if (notes.take()) LOG_ERROR(log, fmt::runtime(texts.stream_failed), job.name, target.string(), e.message());
        return Err(std::move(e));
    };
    std::uint64_t written = 0;
    for (;;) {
        // Never more than the declared size plus one byte is read, so a bomb is noticed at once.
        const std::uint64_t room = job.declared_size - std::min(written, job.declared_size) + 1;
        // The extra byte in `room` matters at the end: a request for 0 bytes would return 0 and
        // look like the end of the entry. For a declared size of 100,000 and the 64 KiB buffer,
        // the first request is for 65,536 bytes and, if filled, the second for 34,465. Once
        // 100,000 are written, 1 byte is asked for: 0 ends the loop, 1 makes 100,001 and fails.
        const auto got = entry.read(buffer.data(), std::min<std::uint64_t>(buffer.size(), room));
        if (!got) return fail_stream(AppError::io_message(got.error()));
        const std::size_t n = *got;
        if (n == 0) break;
        // The archive's declared size is what the space check counted: nothing writes past it.
        if (written + n > job.declared_size)
            return fail_stream(AppError::other(fmt::format("Entry {} is larger than it declares", job.name)));
        // Counted before the write, so bytes beyond the room never reach the disk.
        if (auto taken = budget.take(n); !taken) return fail_stream(std::move(taken).error());
        written += n;
        // write may accept only a part. If it takes 40,000 of 65,536 bytes, the next call starts
        // at 40,000 with 25,536 left; an interrupted call is repeated from the same offset.
        for (std::size_t off = 0; off < n;) {
            const ssize_t w = ::write(out.get(), buffer.data() + off, n - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail_stream(AppError::io_errno(errno, target.string()));
            }
            off += static_cast<std::size_t>(w);
        }
    }
    // Some file systems report a failed write only on close, so the result is checked before the
    // file gets its real name. release() gives up ownership first, so the descriptor is not closed
    // twice.
    if (::close(out.release()) != 0) return fail_stream(AppError::io_errno(errno, target.string()));
    if (::renameat(dirfd, temp.c_str(), dirfd, leaf.c_str()) != 0) {
        // Saved at once, because unlinkat below may overwrite errno.
        const int err = errno;
        ::unlinkat(dirfd, temp.c_str(), 0);
        // A folder in the file's place.
        const auto e = AppError::io_errno(err, target.string());
        if (notes.take()) LOG_ERROR(log, fmt::runtime(texts.create_file_failed), target.string(), e.message());
        return Err(e);
    }
    LOG_TRACE(log, fmt::runtime(texts.streamed), written, job.name);
    return {};
}

std::uint32_t le(std::string_view b, std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    // Reads little-endian by starting at the highest byte, whatever the host's byte order: the
    // bytes 34 12 (hex) give 0x12, then 0x1234. The cast to unsigned char prevents sign extension
    // of bytes from 0x80 up. The caller must make sure that `at + width` lies within `b`.
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

std::uint64_t le64(std::string_view b, std::size_t at) {
    return (static_cast<std::uint64_t>(le(b, at + 4, 4)) << 32) | le(b, at, 4);
}

}  // namespace

std::string too_many_entries_text(std::uint64_t count, std::uint64_t limit) {
    return fmt::format("The archive holds {} entries, more than the {} a pack may hold", count, limit);
}

std::optional<std::uint64_t> declared_entry_count(std::uint64_t size, const ReadAt& read_at) {
    constexpr std::size_t kEndRecord = 22;
    constexpr std::size_t kLocator = 20;
    constexpr std::size_t kZip64Record = 56;
    // Smaller than an end record without a comment, so none can be present; this also keeps the
    // subtraction in the scan below from wrapping.
    if (size < kEndRecord) return std::nullopt;
    // The end record with its comment (at most 65,535 bytes) and the zip64 locator before it.
    const std::uint64_t span = std::min<std::uint64_t>(size, kEndRecord + 0xFFFF + kLocator);
    const auto tail = read_at(size - span, static_cast<std::size_t>(span));
    // A short answer counts as unreadable, since the offsets below assume the whole span.
    if (!tail || tail->size() != span) return std::nullopt;
    const std::string_view t = *tail;
    std::optional<std::uint64_t> most;
    // Starts at the last position where a full 22-byte record fits and goes down to 0, so the
    // fixed fields read below are always in range. It does not stop at the first match, because
    // the signature may also occur inside a comment.
    for (std::size_t at = t.size() - kEndRecord + 1; at-- > 0;) {
        if (t.compare(at, 4, std::string_view("PK\x05\x06", 4)) != 0) continue;
        if (at + kEndRecord + le(t, at + 20, 2) > t.size()) continue;  // its comment runs past the end
        // The record holds two entry counts, for this disk and for the whole archive; the larger
        // one is used.
        std::uint64_t count = std::max(le(t, at + 8, 2), le(t, at + 10, 2));
        // The locator is looked for directly before the end record. If its target cannot be read
        // or lacks the expected signature, the 16-bit count stands.
        if (at >= kLocator && t.compare(at - kLocator, 4, std::string_view("PK\x06\x07", 4)) == 0) {
            const std::uint64_t record_at = le64(t, at - kLocator + 8);
            if (const auto record = read_at(record_at, kZip64Record);
                record && record->size() == kZip64Record && record->compare(0, 4, std::string_view("PK\x06\x06", 4)) == 0)
                count = std::max(le64(*record, 24), le64(*record, 32));  // in place of the 16-bit marks
        }
        // Stays empty until a record fits, so "no record found" differs from a record that
        // declares 0 entries.
        most = std::max(most.value_or(0), count);
    }
    return most;
}

namespace {
std::atomic<std::uint64_t> g_directory_reads{0};
}  // namespace

std::uint64_t directory_reads() { return g_directory_reads.load(); }

// Takes the steps in order of cost: open and stat, the count from the tail, libzip's full parse,
// then the count libzip found. The last check also covers an archive whose tail gave no count or
// too low a one.
std::expected<ZipHandle, ZipOpenFailure> open_zip(const fs::path& path, std::uint64_t max_entries) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ZipOpenFailure{true, errno, utils::file_utils::os_error_text(errno)});
    UniqueFd owned(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected(ZipOpenFailure{true, errno, utils::file_utils::os_error_text(errno)});
    // The count is checked before libzip reads the central directory, whose entries it holds
    // in memory all at once.
    const auto read_at = [fd](std::uint64_t offset, std::size_t length) -> std::optional<std::string> {
        std::string out(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            // End of file (0) counts as a failure too, so a caller gets the full length or
            // nothing. This covers a zip64 offset beyond the file, and one that turns negative as
            // off_t makes pread fail.
            if (n <= 0) return std::nullopt;
            got += static_cast<std::size_t>(n);
        }
        return out;
    };
    if (const auto declared = declared_entry_count(static_cast<std::uint64_t>(st.st_size), read_at);
        declared && *declared > max_entries)
        return std::unexpected(ZipOpenFailure{false, 0, too_many_entries_text(*declared, max_entries)});
    int code = 0;
    zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!z) return std::unexpected(ZipOpenFailure{false, 0, zip_code_text(code)});
    // Must come after a successful zip_fdopen only: on failure the descriptor is still ours, and
    // `owned` closes it.
    owned.release();  // libzip closes it with the archive
    // Counts each successful parse, including an archive that the next check refuses.
    ++g_directory_reads;
    // Takes ownership before the second count check, so a refusal there discards the archive and
    // closes its descriptor.
    ZipHandle handle(z);
    if (const std::uint64_t count = entry_count(z); count > max_entries)
        return std::unexpected(ZipOpenFailure{false, 0, too_many_entries_text(count, max_entries)});
    return handle;
}

std::optional<std::string> raw_name(zip_t* z, zip_uint64_t index) {
    // The raw flag keeps libzip from converting the name, so that plan_overrides can test the
    // stored bytes for valid UTF-8.
    const char* raw = zip_get_name(z, index, ZIP_FL_ENC_RAW);
    if (!raw) return std::nullopt;
    return std::string(raw);
}

std::size_t entry_count(zip_t* z) {
    // libzip answers -1 for no archive; clamped to 0 before the cast, which would otherwise make
    // it a huge count.
    return static_cast<std::size_t>(std::max<zip_int64_t>(zip_get_num_entries(z, 0), 0));
}

std::uint64_t declared_size(zip_t* z, zip_uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The size field holds a value only when its valid bit is set. A file whose size is unknown is
    // treated as 0 bytes, so run_file_job fails it at its first byte.
    if (zip_stat_index(z, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) return st.size;
    return 0;
}

bool is_symlink_entry(zip_t* z, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, index, 0, &system, &attributes) != 0) return false;
    // The upper 16 bits are a Unix mode only when the entry was made on Unix; for other systems
    // they mean something else. For example 0xA1FF0000 shifted by 16 is 0xA1FF, octal 120777, a
    // symbolic link.
    if (system != ZIP_OPSYS_UNIX) return false;
    return S_ISLNK(static_cast<mode_t>(attributes >> 16));
}

std::expected<std::string, EntryReadFailure> read_entry(zip_t* z, zip_uint64_t index, std::uint64_t limit) {
    // Refuses early, without decompressing anything. An entry of exactly `limit` bytes is
    // accepted, here and in the loop.
    if (declared_size(z, index) > limit) return std::unexpected(EntryReadFailure{true, false, {}});
    ZipFileHandle entry(zip_fopen_index(z, index, 0));
    if (!entry) return std::unexpected(EntryReadFailure{false, true, zip_error_strerror(zip_get_error(z))});
    std::string text;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(EntryReadFailure{false, false, zip_file_strerror(entry.get())});
        if (n == 0) break;
        // The declared size is not trusted: the read stops past the limit too.
        if (text.size() + static_cast<std::size_t>(n) > limit) return std::unexpected(EntryReadFailure{true, false, {}});
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
}

Result<void> ensure_game_folder(const fs::path& game_dir, std::string_view log_target) {
    LOG_INFO(log_target, "Target profile directory calculated as: {}", game_dir.string());
    std::error_code ec;
    // An error while checking is not reported here: it falls through to create_directories, which
    // sets `ec` anew.
    if (fs::exists(game_dir, ec)) return {};
    LOG_INFO(log_target, "Target profile directory does not exist, creating: {}", game_dir.string());
    fs::create_directories(game_dir, ec);
    if (ec) {
        LOG_ERROR(log_target, "Failed to create target profile directory {}: {}", game_dir.string(), ec.message());
        return Err(AppError::io(ec, game_dir.string()));
    }
    return {};
}

std::uint64_t declared_total(const std::vector<EntryJob>& jobs) {
    std::uint64_t total = 0;
    // Folders add nothing, and saturation keeps a huge sum from wrapping to a small one that would
    // pass the space check.
    for (const auto& j : jobs) total = saturating_add(total, j.directory ? 0 : j.declared_size);
    return total;
}

Result<bool> prepare_target(const fs::path& game_dir, const fs::path& relative, std::string_view log_target) {
    auto parts = components(relative.generic_string());
    if (parts.empty()) return Err(AppError::io_message(fmt::format("{}: not a path below {}", relative.string(), game_dir.string())));
    const std::string leaf = parts.back();
    parts.pop_back();
    const fs::path target = game_dir / relative;
    // The parents are opened or created before the file's own name is checked, so they can exist
    // even when the answer is false. A failure to open them is returned as an error, not as false.
    auto walk = TRY(open_folders(game_dir, parts));
    if (walk.link) {
        warn_link(log_target, target, *walk.link);
        return false;
    }
    if (is_link_at(walk.dir.get(), leaf)) {
        warn_link(log_target, target, target);
        return false;
    }
    return true;
}

OverridePlan plan_overrides(zip_t* z, const OverrideRules& rules) {
    const std::string_view log = rules.log_target;
    OverridePlan plan;
    // Runs parallel to plan.jobs, one push for each, until the jobs are compacted below; after
    // that the indices no longer match.
    std::vector<std::size_t> root_of;  // per job, the index of its root
    std::size_t links = 0;
    EntryNotes skipped;
    const std::size_t count = entry_count(z);
    for (zip_uint64_t i = 0; i < count; ++i) {
        const auto name = raw_name(z, i);
        if (!name || !utils::is_valid_utf8(*name)) {
            if (skipped.take()) LOG_ERROR(log, fmt::runtime(rules.texts.non_utf8_name), i);
            continue;
        }
        std::size_t root = rules.roots.size();
        // The first matching root ends the search, and the value roots.size() stands for no match.
        // If one root is a prefix of another, the one listed first takes the entry.
        for (std::size_t r = 0; r < rules.roots.size() && root == rules.roots.size(); ++r)
            if (name->starts_with(rules.roots[r])) root = r;
        if (root == rules.roots.size()) continue;
        const bool directory = name->ends_with('/');
        const std::string_view rest = std::string_view(*name).substr(rules.roots[root].size());
        // The entry is the root folder itself, which has no target of its own.
        if (rest.empty()) continue;
        // Counted before links, empty targets and replaced entries are dropped, so this can be
        // larger than the number of file jobs.
        if (!directory) ++plan.files;
        if (is_symlink_entry(z, i)) {
            if (skipped.take()) LOG_WARN(log, "Skipping symbolic link entry in pack: {}", *name);
            ++links;
            continue;
        }
        std::string relative = rules.relative(rest);
        if (relative.empty()) {
            if (skipped.take()) LOG_WARN(log, fmt::runtime(rules.texts.empty_path), *name, rest);
            continue;
        }
        const std::uint64_t size = directory ? 0 : declared_size(z, i);
        plan.jobs.push_back(EntryJob{i, *name, std::move(relative), directory, size});
        root_of.push_back(root);
    }
    // One job per target: of the entries of one target the one under the latest root wins, and
    // among those the later entry. Found by sorting, which holds no second copy of the names.
    std::vector<std::size_t> order(plan.jobs.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Sorts indices, not jobs, so archive order is kept in plan.jobs. Being stable, it leaves
    // entries of one target in archive order, which the tie rule below relies on.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return plan.jobs[a].relative < plan.jobs[b].relative; });
    std::vector<bool> dropped(plan.jobs.size(), false);
    for (std::size_t k = 0; k < order.size();) {
        std::size_t winner = order[k];
        std::size_t next = k + 1;
        for (; next < order.size() && plan.jobs[order[next]].relative == plan.jobs[winner].relative; ++next) {
            const std::size_t other = order[next];
            // Equal roots count as a win for the later entry. With three entries of one target
            // under roots 1, 0 and 1, the first beats the second and then loses to the third.
            if (root_of[other] >= root_of[winner]) {
                dropped[winner] = true;
                winner = other;
            } else {
                dropped[other] = true;
            }
        }
        k = next;
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < plan.jobs.size(); ++k) {
        if (dropped[k]) continue;
        // Moves the survivors forward in place, keeping their order. `kept` never passes `k`, and
        // the test avoids moving a job onto itself.
        if (kept != k) plan.jobs[kept] = std::move(plan.jobs[k]);
        ++kept;
    }
    plan.jobs.resize(kept);
    plan.jobs.shrink_to_fit();

    std::size_t folders = 0;
    for (const auto& job : plan.jobs) {
        if (job.directory) {
            ++folders;
            continue;
        }
        LOG_TRACE(log, fmt::runtime(rules.texts.queueing), job.name, job.relative, job.declared_size);
    }
    skipped.summarise(log, "entries of the pack were skipped");
    LOG_INFO(log, "Queued {} override files and {} folders from {} archive entries ({} bytes declared, {} links skipped)",
             plan.jobs.size() - folders, folders, count, declared_total(plan.jobs), links);
    return plan;
}

Result<void> extract_overrides(ZipHandle archive, const std::vector<EntryJob>& jobs, const fs::path& game_dir,
                               const ExtractHooks& hooks) {
    const std::string_view log = hooks.log_target;
    if (jobs.empty()) return {};
    // What the archive declares must fit before anything is written.
    const auto space = TRY(disk_space_utils::DiskSpaceUtils::check_space_for_download(game_dir, declared_total(jobs), 0.1));
    WriteBudget budget;
    budget.room = space.available;
    budget.folder = game_dir;
    SharedReader reader;
    // A borrowed pointer: `archive` owns the handle and lives until this function returns, which
    // is after all workers are joined.
    reader.z = archive.get();

    // Only the failures are kept (by job), so a large archive costs no result per entry.
    std::mutex failures_mu;
    std::vector<std::pair<std::size_t, AppError>> failures;
    // Called by several workers at once. The lock is taken only for a failure, so successful jobs
    // do not wait for each other here.
    const auto record = [&](std::size_t i, Result<void> r) -> bool {
        if (r) return true;
        std::lock_guard lock(failures_mu);
        failures.emplace_back(i, std::move(r).error());
        return false;
    };
    // Hands out job indices: each worker's `next++` gets a different one, so no job runs twice and
    // a slow file holds up only its own worker.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    EntryNotes notes;
    // Never more workers than jobs: 3 jobs start 3 workers, 100 jobs start 8.
    const std::size_t workers = std::min<std::size_t>(jobs.size(), 8);
    std::vector<utils::Task<void>> tasks;
    tasks.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        // The task captures this function's locals by reference, so each started task must be
        // joined before the function returns.
        tasks.push_back(utils::Runtime::global().spawn_blocking([&]() -> Result<void> {
            std::vector<char> buffer(64 * 1024);
            for (std::size_t i = next++; i < jobs.size(); i = next++) {
                const EntryJob& job = jobs[i];
                // Declared inside the loop, so a permit is held for one entry and given up at the
                // end of each pass, also on `continue`.
                std::optional<utils::SemaphorePermit> permit;
                if (hooks.semaphore) {
                    auto p = hooks.semaphore->acquire();
                    if (!p) {
                        const auto target = (game_dir / job.relative).string();
                        if (job.directory) {
                            if (notes.take())
                                LOG_ERROR(log, fmt::runtime(hooks.texts.dir_permit), target, p.error().message());
                            record(i, Err(AppError::other(
                                          fmt::format("Semaphore error for dir {}: {}", target, p.error().message()))));
                        } else {
                            if (notes.take())
                                LOG_ERROR(log, fmt::runtime(hooks.texts.file_permit), job.name, p.error().message());
                            record(i, Err(AppError::other(
                                          fmt::format("Semaphore error for '{}': {}", job.name, p.error().message()))));
                        }
                        // Without a permit only this job fails; the worker goes on to the next
                        // index.
                        continue;
                    }
                    permit.emplace(std::move(*p));
                }
                if (job.directory) {
                    record(i, run_directory_job(job, game_dir, log, hooks.texts, notes));
                    continue;
                }
                if (!record(i, run_file_job(reader, job, game_dir, log, hooks.texts, budget, buffer, notes))) continue;
                // Each finished file gets its own number, but the callback runs on the worker
                // threads without a lock. Calls may overlap and 5 may arrive before 4, so the
                // callback must cope with both.
                const std::size_t n = ++done;
                if (hooks.on_file_done) hooks.on_file_done(n);
            }
            return {};
        }));
    }
    std::optional<AppError> join_error;
    // Joins every task even after an error, because the remaining ones still use the locals above;
    // only the first error is kept. The workers themselves return success, as job failures go to
    // `failures`, so an error here concerns the task itself and takes precedence.
    for (auto& t : tasks)
        if (auto r = t.join(); !r && !join_error) join_error = r.error();
    notes.summarise(log, "entries were skipped or failed");
    if (join_error) {
        LOG_ERROR(log, fmt::runtime(hooks.texts.join_failed), join_error->message());
        return Err(AppError::other(fmt::format(fmt::runtime(hooks.texts.join_error), join_error->message())));
    }
    if (failures.empty()) return {};
    // Failures are stored in the order they happened, which varies from run to run. Taking the
    // lowest job index reports the earliest job in the list among those that failed.
    return Err(std::min_element(failures.begin(), failures.end(),
                                [](const auto& a, const auto& b) { return a.first < b.first; })
                   ->second);
}

}  // namespace utils::pack_extract
