#include "utils/pack_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "base/uuid.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"

namespace utils::pack_extract {

namespace {

namespace fs = std::filesystem;

std::string zip_code_text(int code) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return text;
}

struct FdCloser {
    int fd = -1;
    explicit FdCloser(int f) : fd(f) {}
    FdCloser(FdCloser&& o) noexcept : fd(o.fd) { o.fd = -1; }
    FdCloser& operator=(FdCloser&& o) noexcept {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// The opened folder, or the link met on the way there.
struct FolderWalk {
    FdCloser dir{-1};
    std::optional<fs::path> link;
};

bool is_link_at(int dirfd, const std::string& name) {
    struct stat st{};
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens root/parts..., creating missing folders, never following a link below root.
Result<FolderWalk> open_folders(const fs::path& root, const std::vector<std::string>& parts) {
    FolderWalk walk{FdCloser(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), std::nullopt};
    if (walk.dir.fd < 0) return Err(AppError::io_errno(errno, root.string()));
    fs::path here = root;
    for (const auto& part : parts) {
        here /= part;
        if (::mkdirat(walk.dir.fd, part.c_str(), 0755) != 0 && errno != EEXIST)
            return Err(AppError::io_errno(errno, here.string()));
        const int next = ::openat(walk.dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int err = errno;
            if (is_link_at(walk.dir.fd, part)) {
                walk.link = here;
                return walk;
            }
            return Err(AppError::io_errno(err, here.string()));
        }
        walk.dir = FdCloser(next);
    }
    return walk;
}

std::vector<std::string> components(const fs::path& rel) {
    std::vector<std::string> out;
    for (const auto& p : rel) out.push_back(p.string());
    return out;
}

void warn_link(std::string_view target_log, const fs::path& target, const fs::path& link) {
    LOG_WARN(target_log, "Not writing {} through symbolic link {}", target.string(), link.string());
}

Result<void> run_directory_job(const EntryJob& job, const fs::path& game_dir, std::string_view log) {
    const fs::path target = game_dir / job.relative;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(target, ec))) return {};
    LOG_DEBUG(log, "Creating directory (from override task): {}", target.string());
    auto walk = open_folders(game_dir, components(job.relative));
    if (!walk) {
        LOG_ERROR(log, "Failed to create directory {} in task: {}", target.string(), walk.error().message());
        return Err(walk.error());
    }
    if (walk->link) warn_link(log, target, *walk->link);
    return {};
}

Result<void> run_file_job(zip_t* z, const EntryJob& job, const fs::path& game_dir, std::string_view log) {
    const fs::path target = game_dir / job.relative;
    auto parts = components(job.relative);
    const std::string leaf = parts.back();
    parts.pop_back();
    auto walk = open_folders(game_dir, parts);
    if (!walk) {
        LOG_ERROR(log, "Task: Failed to create parent directory {} for override: {}", target.parent_path().string(),
                  walk.error().message());
        return Err(walk.error());
    }
    if (walk->link) {
        warn_link(log, target, *walk->link);
        return {};
    }
    const int dirfd = walk->dir.fd;
    if (is_link_at(dirfd, leaf)) {
        warn_link(log, target, target);
        return {};
    }

    ZipFileHandle entry(zip_fopen_index(z, job.index, 0));
    if (!entry) {
        const std::string why = zip_error_strerror(zip_get_error(z));
        LOG_ERROR(log, "Task: Failed to get entry reader for '{}' (index {}): {}", job.name, job.index, why);
        return Err(AppError::other(fmt::format("Task: Entry reader error for {}: {}", job.name, why)));
    }

    // Written under a temporary name and renamed into place: a link put at the name meanwhile
    // is replaced, never followed.
    const std::string temp = fmt::format(".{}.{}.tmp", leaf.substr(0, 200), base::Uuid::new_v4().to_simple_string());
    FdCloser out(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) {
        const auto e = AppError::io_errno(errno, target.string());
        LOG_ERROR(log, "Task: Failed to create destination file {} for override: {}", target.string(), e.message());
        return Err(e);
    }
    auto fail_stream = [&](AppError e) -> Result<void> {
        ::unlinkat(dirfd, temp.c_str(), 0);
        LOG_ERROR(log, "Task: Failed to stream content for '{}' to {}: {}", job.name, target.string(), e.message());
        return Err(std::move(e));
    };
    std::uint64_t written = 0;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        // Never more than the declared size plus one byte is read, so a bomb is noticed at once.
        const std::uint64_t room = job.declared_size - std::min(written, job.declared_size) + 1;
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), std::min<std::uint64_t>(buffer.size(), room));
        if (n < 0) return fail_stream(AppError::io_message(zip_file_strerror(entry.get())));
        if (n == 0) break;
        // The archive's declared size is what the space check counted: nothing writes past it.
        if (written + static_cast<std::uint64_t>(n) > job.declared_size)
            return fail_stream(AppError::other(fmt::format("Entry {} is larger than it declares", job.name)));
        written += static_cast<std::uint64_t>(n);
        for (zip_int64_t off = 0; off < n;) {
            const ssize_t w = ::write(out.fd, buffer.data() + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail_stream(AppError::io_errno(errno, target.string()));
            }
            off += w;
        }
    }
    if (::close(out.fd) != 0) {
        out.fd = -1;
        return fail_stream(AppError::io_errno(errno, target.string()));
    }
    out.fd = -1;
    if (::renameat(dirfd, temp.c_str(), dirfd, leaf.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dirfd, temp.c_str(), 0);
        // A folder in the file's place.
        const auto e = AppError::io_errno(err, target.string());
        LOG_ERROR(log, "Task: Failed to create destination file {} for override: {}", target.string(), e.message());
        return Err(e);
    }
    LOG_DEBUG(log, "Task: Successfully streamed {} bytes for override: {}", written, job.name);
    return {};
}

}  // namespace

std::expected<ZipHandle, ZipOpenFailure> open_zip(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ZipOpenFailure{true, errno, utils::file_utils::os_error_text(errno)});
    int code = 0;
    zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!z) {
        ::close(fd);
        return std::unexpected(ZipOpenFailure{false, 0, zip_code_text(code)});
    }
    return ZipHandle(z);
}

std::optional<std::string> raw_name(zip_t* z, zip_uint64_t index) {
    const char* raw = zip_get_name(z, index, ZIP_FL_ENC_RAW);
    if (!raw) return std::nullopt;
    return std::string(raw);
}

std::size_t entry_count(zip_t* z) {
    return static_cast<std::size_t>(std::max<zip_int64_t>(zip_get_num_entries(z, 0), 0));
}

std::uint64_t declared_size(zip_t* z, zip_uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) return st.size;
    return 0;
}

bool is_symlink_entry(zip_t* z, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, index, 0, &system, &attributes) != 0) return false;
    if (system != ZIP_OPSYS_UNIX) return false;
    return S_ISLNK(static_cast<mode_t>(attributes >> 16));
}

std::expected<std::string, EntryReadFailure> read_entry(zip_t* z, zip_uint64_t index, std::uint64_t limit) {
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
    for (const auto& j : jobs) total += j.directory ? 0 : j.declared_size;
    return total;
}

Result<bool> prepare_target(const fs::path& game_dir, const fs::path& relative, std::string_view log_target) {
    auto parts = components(relative);
    const std::string leaf = parts.back();
    parts.pop_back();
    const fs::path target = game_dir / relative;
    auto walk = TRY(open_folders(game_dir, parts));
    if (walk.link) {
        warn_link(log_target, target, *walk.link);
        return false;
    }
    if (is_link_at(walk.dir.fd, leaf)) {
        warn_link(log_target, target, target);
        return false;
    }
    return true;
}

Result<void> extract_jobs(const fs::path& archive, ZipHandle opened, const std::vector<EntryJob>& jobs,
                          const fs::path& game_dir, const ExtractHooks& hooks) {
    const std::string_view log = hooks.log_target;
    std::vector<std::optional<Result<void>>> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    const std::size_t workers = std::min<std::size_t>(jobs.size(), 8);
    std::vector<utils::Task<void>> tasks;
    tasks.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        auto first = std::make_shared<ZipHandle>(w == 0 ? std::move(opened) : ZipHandle());
        tasks.push_back(utils::Runtime::global().spawn_blocking([&, first]() -> Result<void> {
            ZipHandle reader = std::move(*first);
            for (std::size_t i = next++; i < jobs.size(); i = next++) {
                const EntryJob& job = jobs[i];
                std::optional<utils::SemaphorePermit> permit;
                if (hooks.semaphore) {
                    auto p = hooks.semaphore->acquire();
                    if (!p) {
                        const auto target = (game_dir / job.relative).string();
                        if (job.directory) {
                            LOG_ERROR(log, "Failed to acquire semaphore permit for creating dir {}: {}", target,
                                      p.error().message());
                            results[i] = Err(AppError::other(
                                fmt::format("Semaphore error for dir {}: {}", target, p.error().message())));
                        } else {
                            LOG_ERROR(log, "Failed to acquire semaphore permit for '{}': {}", job.name,
                                      p.error().message());
                            results[i] = Err(AppError::other(
                                fmt::format("Semaphore error for '{}': {}", job.name, p.error().message())));
                        }
                        continue;
                    }
                    permit.emplace(std::move(*p));
                }
                if (job.directory) {
                    results[i] = run_directory_job(job, game_dir, log);
                    continue;
                }
                if (!reader) {
                    auto z = open_zip(archive);
                    if (!z) {
                        if (z.error().io) {
                            LOG_ERROR(log, "Task: Failed to open pack file {}: {}", archive.string(), z.error().text);
                            results[i] = Err(AppError::io_errno(z.error().err, archive.string()));
                        } else {
                            LOG_ERROR(log, "Task: Failed to read pack as ZIP for '{}': {}", job.name, z.error().text);
                            results[i] =
                                Err(AppError::other(fmt::format("Task: ZIP read error for {}: {}", job.name, z.error().text)));
                        }
                        continue;
                    }
                    reader = std::move(*z);
                }
                results[i] = run_file_job(reader.get(), job, game_dir, log);
                if (!*results[i]) continue;
                const std::size_t n = ++done;
                if (hooks.on_file_done) hooks.on_file_done(n);
            }
            return {};
        }));
    }
    std::optional<AppError> join_error;
    for (auto& t : tasks)
        if (auto r = t.join(); !r && !join_error) join_error = r.error();
    if (join_error) {
        LOG_ERROR(log, "Error joining override extraction tasks: {}", join_error->message());
        return Err(AppError::other(fmt::format("One or more override extraction tasks panicked: {}", join_error->message())));
    }
    for (auto& r : results)
        if (r && !*r) return Err(r->error());
    return {};
}

}  // namespace utils::pack_extract
