// Watching running games: crash-report folders, the periodic table check, the metrics
// collector, the stop command and the table queries.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/processes/process_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/utf8_utils.hpp"

namespace state {

namespace fs = std::filesystem;

namespace {

// Three lines of work meet on two locked tables, one of processes and one of crash-report
// watchers. A check every ten seconds compares the recorded games with the system's own processes,
// restarts lost watchers, and passes ended games to the same exit handling that threads waiting on
// taken-back games use. A second job samples CPU and memory every two seconds. Callers can also
// stop a game, read metadata copies or fetch a report. Table locks are dropped before watchers are
// joined or state is saved, and a pid counts as a game only after is_same_game has matched it to
// its record.
constexpr std::string_view kTarget = "state::process_state";

// Used for log lines: two ids come out as "[a, b]", and an empty list as "[]".
std::string debug_ids(const std::vector<base::Uuid>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += ids[i].to_string();
    }
    return out + "]";
}

// Gives nullopt when the file cannot be opened; a file that opens but is empty gives an empty
// string. Binary mode keeps the bytes as they are, so callers decide what to do about invalid
// UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The newest crash report of a crash-report folder, leaving out those last written before `since`.
Result<std::optional<fs::path>> newest_crash_report(const fs::path& folder, const std::optional<utils::Instant>& since) {
    std::error_code ec;
    // The error_code overloads are used throughout this scan, so an unreadable folder comes back
    // as an Err instead of an exception.
    fs::directory_iterator it(folder, ec);
    if (ec) return Err(AppError::io(ec, folder.string()));
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return Err(AppError::io(ec, folder.string()));
        const fs::path path = it->path();
        std::error_code type_ec;
        // Separate error codes are used inside the loop so that a problem with one entry does not
        // look like a failure of the directory walk held in ec.
        if (!is_crash_report_name(path) || !fs::is_regular_file(path, type_ec)) continue;
        std::error_code time_ec;
        const auto mtime = fs::last_write_time(path, time_ec);
        // A file whose time cannot be read, for instance because it was deleted during the scan,
        // is passed over rather than failing the whole search.
        if (time_ec) continue;
        if (since) {
            // The file clock may count from a different epoch than the system clock, so the time
            // is converted before it is compared with `since`.
            const auto written = std::chrono::file_clock::to_sys(mtime);
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
            // The sum is done in 128 bits because seconds times a billion can overflow 64 bits for
            // far-off instants. With since at 100 s and 500 ns the limit is 100000000500: a file
            // written at 100000000499 is skipped, one written at exactly the limit is kept.
            const __int128 since_nanos = static_cast<__int128>(since->seconds) * 1'000'000'000 + since->nanos;
            if (static_cast<__int128>(nanos) < since_nanos) {
                LOG_DEBUG(kTarget, "Skipping crash report {} - created before process start time", base::debug_quoted(path));
                continue;
            }
        }
        // The comparison is strict, so of two reports with the same time the one met first stays,
        // and directory order is unspecified.
        if (!newest || mtime > newest_time) {
            newest = path;
            newest_time = mtime;
        }
    }
    // A failed increment turns the iterator into the end iterator, which ends the loop before the
    // check inside it can run. Without this test a walk cut short would pass for a complete one.
    if (ec) return Err(AppError::io(ec, folder.string()));
    return newest;
}

// stop_process treats both Sent and NotTheGame as a finished stop; Refused alone makes it return
// an error.
enum class Kill { Sent, Refused, NotTheGame };

// Kills the recorded game, and the process group it leads, only once the process behind its pid
// has been checked to be the game (never one of the launcher's own pids): the check is made on
// a descriptor of the process itself, so what is signalled is what was checked, even when the
// game ends meanwhile and its pid is taken again.
Kill kill_recorded_game(const ProcessMetadata& record) {
    const std::uint32_t pid = record.pid;
    if (is_launchers_own(pid)) return Kill::NotTheGame;
    // The descriptor is opened before the process table is queried. In the other order, the pid
    // could change hands between the check and the open, and the descriptor would then name a
    // process nobody had checked.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd < 0) return Kill::NotTheGame;
    const auto live = query_os_processes({pid});
    const auto found = live.find(pid);
    if (found == live.end() || !is_same_game(pid, found->second, record)) {
        ::close(pidfd);
        return Kill::NotTheGame;
    }
    // The game leads its own process group: killing the group also ends what a wrapper started,
    // which a kill of the pid alone would leave running. The group is the game's while the game
    // has not ended (its pid, and so its group's id, stays its own until then).
    pollfd ended{pidfd, POLLIN, 0};
    // A negative pid addresses the whole process group, so this runs only if the game leads the
    // group. The zero-timeout poll returns 0 while the process is still running, because a pidfd
    // becomes readable when its process ends. The result of the group kill is ignored; the signal
    // through the descriptor below decides the outcome.
    if (found->second.group == static_cast<std::int64_t>(pid) && !is_launchers_own(pid) && ::poll(&ended, 1, 0) == 0)
        (void)::kill(-static_cast<pid_t>(pid), SIGKILL);
    // ESRCH means the game has already ended, which is what the caller wanted, so it counts as
    // sent. That is also a likely answer when the group kill just above has taken effect first.
    const bool sent = ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0 || errno == ESRCH;
    ::close(pidfd);
    return sent ? Kill::Sent : Kill::Refused;
}

}  // namespace

// Accepts a full path or a bare name, since only the last component is looked at. The match is
// case-sensitive: "crash-1-client.txt" passes, "Crash-1.txt" and "crash-1.txt.gz" do not.
bool is_crash_report_name(const fs::path& name) {
    const std::string text = utils::utf8_lossy(name.filename().native());
    return text.starts_with("crash-") && text.ends_with(".txt");
}

// ---- crash-report watchers -------------------------------------------------------------------

Result<std::unique_ptr<CrashReportWatcher>> CrashReportWatcher::start(const base::Uuid& process_id, const fs::path& folder,
                                                                      utils::Channel<CrashReportNotification> tx) {
    // Ownership is taken before anything can fail, so on each early return below the destructor
    // closes the descriptors already opened.
    std::unique_ptr<CrashReportWatcher> w(new CrashReportWatcher());
    w->process_id_ = process_id;
    w->folder_ = folder;
    w->tx_ = std::move(tx);
    w->inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->inotify_fd_ < 0)
        return Err(AppError::other(fmt::format("Failed to create file watcher: {}", AppError::io_errno(errno).message())));
    // The eventfd exists to interrupt the thread's endless poll; the destructor writes to it.
    w->stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w->stop_fd_ < 0)
        return Err(AppError::other(fmt::format("Failed to create file watcher: {}", AppError::io_errno(errno).message())));
    // Created entries only: a report moved in from elsewhere is not a new crash.
    if (::inotify_add_watch(w->inotify_fd_, folder.c_str(), IN_CREATE | IN_ONLYDIR) < 0)
        return Err(AppError::other(
            fmt::format("Failed to watch path {}: {}", base::debug_quoted(folder), AppError::io_errno(errno).message())));
    // The thread starts last, once all fields it reads are set. It may hold a raw pointer because
    // the object lives on the heap, does not move when the unique_ptr does, and joins the thread
    // in its destructor.
    w->thread_ = std::thread([raw = w.get()] { raw->run(); });
    return w;
}

// The thread is joinable only if start got to its end. It must be woken and joined before the
// descriptors are closed, or run could poll a closed or reused descriptor number. Destruction
// therefore blocks until the thread leaves, and must not happen on the watcher's own thread.
CrashReportWatcher::~CrashReportWatcher() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void CrashReportWatcher::run() {
    // The kernel hands over whole events only, so the buffer must hold at least the largest one: a
    // 16-byte header plus a name of up to 256 bytes with its terminator. The alignment is needed
    // because the bytes are read as inotify_event structures.
    alignas(inotify_event) char buf[8192];
    const std::string id = process_id_.to_string();
    for (;;) {
        // The negative timeout means no periodic wakeups: the thread sleeps until an entry is
        // created or a stop is asked for.
        pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            LOG_ERROR(kTarget, "Error in crash report watcher for process {}: {}", id, AppError::io_errno(errno).debug());
            return;
        }
        // Stop is checked before the events are read, so creations still queued at that moment are
        // dropped.
        if (fds[1].revents) return;
        const ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
        // The descriptor is non-blocking, so an empty or interrupted read simply leads back to
        // poll.
        if (n <= 0) continue;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            // Events vary in size: the header is followed by len bytes of padded name. The offset
            // moves on before any `continue`, otherwise a skipped event would be read again
            // without end.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            // Events about the watch itself, such as a queue overflow or the removal of the
            // watched folder, carry no name and so cannot point to a report.
            if (ev->len == 0) continue;
            const fs::path path = folder_ / ev->name;
            LOG_TRACE(kTarget, "Received notify event: Event {{ kind: Create, paths: [{}] }}", base::debug_quoted(path));
            if (!(ev->mask & IN_CREATE) || (ev->mask & IN_ISDIR)) continue;
            std::error_code ec;
            if (!is_crash_report_name(path) || !fs::is_regular_file(path, ec)) continue;
            LOG_INFO(kTarget, "Crash report file created: {} for process {}", base::debug_quoted(path), id);
            // A closed channel is logged and the thread keeps running; it ends through the stop
            // descriptor or a failed poll.
            if (!tx_.send(CrashReportNotification{process_id_, path}))
                LOG_ERROR(kTarget, "Failed to send crash report notification from watcher: {}", "channel closed");
        }
    }
}

// Ensures the folder exists, then makes the new watcher the one registered for this process. A
// path that exists but is not a directory is refused, while a missing one is created, since
// inotify can only watch a folder that is there.
Result<void> ProcessManager::start_crash_report_watcher(const base::Uuid& process_id, const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) {
        LOG_ERROR(kTarget, "Path {} is not a directory. Watcher not started for process {}.", base::debug_quoted(folder),
                  process_id.to_string());
        return Err(AppError::other(fmt::format("Path {} is not a directory", base::debug_quoted(folder))));
    }
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) {
            LOG_ERROR(kTarget, "Failed to create directory {} for watcher: {}. Watcher not started.",
                      base::debug_quoted(folder), AppError::io(ec).message());
            return Err(AppError::io(ec, folder.string()));
        }
        LOG_INFO(kTarget, "Created directory {} for crash report watcher.", base::debug_quoted(folder));
    }
    // The new watcher is running before the table is touched, so if it cannot start, a watcher
    // already registered for the process stays in place.
    auto watcher = TRY(CrashReportWatcher::start(process_id, folder, crash_report_tx_));
    LOG_INFO(kTarget, "Started crash report watcher for process {} on path {}", process_id.to_string(),
             base::debug_quoted(folder));
    std::unique_ptr<CrashReportWatcher> replaced;
    {
        std::unique_lock write(watchers_->mutex);
        // For a process without a watcher this inserts an empty pointer, so `replaced` ends up
        // null and nothing is stopped.
        auto& slot = watchers_->map[process_id];
        replaced = std::move(slot);
        slot = std::move(watcher);
    }
    return {};  // `replaced` stops outside the lock
}

void ProcessManager::stop_crash_report_watcher(const base::Uuid& process_id) {
    // Declared outside the locked block so that the watcher is destroyed, and its thread joined,
    // after the lock is released. Joining under the lock would hold up everyone else who needs the
    // table.
    std::unique_ptr<CrashReportWatcher> removed;
    {
        std::unique_lock write(watchers_->mutex);
        if (auto it = watchers_->map.find(process_id); it != watchers_->map.end()) {
            removed = std::move(it->second);
            watchers_->map.erase(it);
        }
    }
    if (removed) LOG_INFO(kTarget, "Stopped and removed crash report watcher for process {}", process_id.to_string());
    else LOG_WARN(kTarget, "No active crash report watcher found to stop for process {}", process_id.to_string());
}

bool ProcessManager::has_crash_report_watcher(const base::Uuid& process_id) const {
    std::shared_lock read(watchers_->mutex);
    return watchers_->map.contains(process_id);
}

std::optional<std::string> ProcessManager::crash_report_content(const base::Uuid& process_id) const {
    std::lock_guard lock(contents_mutex_);
    if (auto it = crash_report_contents_.find(process_id); it != crash_report_contents_.end()) return it->second;
    return std::nullopt;
}

// A best-effort lookup: a missing instance path, folder, report or readable file all give nullopt,
// with no reason passed on. Unlike fetch_latest_crash_report it does not reject invalid UTF-8, and
// it neither stores the text nor emits events.
std::optional<std::string> ProcessManager::crash_report_since(const base::Uuid& profile_id, const utils::Instant& since) {
    auto instance = services_.instance_path(profile_id);
    if (!instance) return std::nullopt;
    const fs::path folder = *instance / "crash-reports";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    auto newest = newest_crash_report(folder, since);
    if (!newest || !*newest) return std::nullopt;
    auto text = read_text(**newest);
    if (!text) return std::nullopt;
    return utils::utf8_lossy(*text);
}

// Finds the newest report, written no earlier than start_time if one is given, and returns its
// text. A missing folder or no matching report is a success with an empty optional; an unreadable
// file or invalid UTF-8 is an error. Given a process_id, it also stores the text and emits two
// events.
Result<std::optional<std::string>> ProcessManager::fetch_latest_crash_report(const base::Uuid& profile_id,
                                                                            std::optional<base::Uuid> process_id,
                                                                            std::optional<utils::Instant> start_time) {
    LOG_INFO(kTarget, "Manually fetching latest crash report for profile {} (process {}, start_time {})",
             profile_id.to_string(), process_id ? fmt::format("Some({})", process_id->to_string()) : "None",
             start_time ? fmt::format("Some({})", utils::to_rfc3339(*start_time)) : "None");
    const fs::path instance = TRY(services_.instance_path(profile_id));
    const fs::path folder = instance / "crash-reports";
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        LOG_INFO(kTarget, "Crash reports directory does not exist for profile {}", profile_id.to_string());
        return std::optional<std::string>{};
    }
    const std::optional<fs::path> newest = TRY(newest_crash_report(folder, start_time));
    if (!newest) {
        LOG_INFO(kTarget, "No crash report files found in {} for profile {}", base::debug_quoted(folder), profile_id.to_string());
        return std::optional<std::string>{};
    }
    LOG_INFO(kTarget, "Found latest crash report: {}", base::debug_quoted(*newest));
    auto text = read_text(*newest);
    if (!text || !utils::is_valid_utf8(*text)) {
        const AppError e = text ? AppError::io_message("stream did not contain valid UTF-8")
                                : AppError::io_errno(errno ? errno : EIO, newest->string());
        LOG_ERROR(kTarget, "Failed to read crash report file {}: {}", base::debug_quoted(*newest), e.message());
        return Err(e);
    }
    if (!process_id) {
        LOG_INFO(kTarget, "Fetched crash report without process_id, skipping event emission");
        return std::optional<std::string>(*text);
    }
    {
        // The text is stored before the events go out, so a listener that reacts by calling
        // crash_report_content already finds it. The lock covers just the store, not the emits.
        std::lock_guard lock(contents_mutex_);
        crash_report_contents_[*process_id] = *text;
    }
    LOG_INFO(kTarget, "Stored crash report content for process {}", process_id->to_string());
    nlohmann::ordered_json available;
    available["process_id"] = process_id->to_string();
    available["content"] = *text;
    EventPayload first{base::Uuid::new_v4(), EventType::CrashReportContentAvailable, *process_id, available.dump(), {}, {}};
    // Neither failed emit stops the call: the text has been read and stored, so the caller still
    // gets it.
    if (auto sent = services_.emit(std::move(first)); !sent)
        LOG_ERROR(kTarget, "Failed to emit CrashReportContentAvailable: {}", sent.error().message());
    EventPayload second{base::Uuid::new_v4(), EventType::MinecraftOutput, *process_id,
                        fmt::format("[CRASH REPORT - {}]:\n{}", utils::utf8_lossy(newest->filename().native()), *text),
                        {}, {}};
    if (auto sent = services_.emit(std::move(second)); !sent)
        LOG_ERROR(kTarget, "Failed to emit crash report as MinecraftOutput: {}", sent.error().message());
    else
        LOG_INFO(kTarget, "Emitted crash report as MinecraftOutput for log window");
    LOG_INFO(kTarget, "Successfully fetched and emitted crash report for process {}", process_id->to_string());
    return std::optional<std::string>(*text);
}

// ---- queries -----------------------------------------------------------------------------------

std::vector<ProcessMetadata> ProcessManager::list_processes() const {
    std::shared_lock read(processes_->mutex);
    std::vector<ProcessMetadata> out;
    for (const auto& [id, p] : processes_->map) out.push_back(p.metadata);
    return out;
}

std::vector<ProcessMetadata> ProcessManager::get_process_metadata_by_profile(const base::Uuid& profile_id) const {
    std::shared_lock read(processes_->mutex);
    std::vector<ProcessMetadata> out;
    for (const auto& [id, p] : processes_->map)
        if (p.metadata.profile_id == profile_id) out.push_back(p.metadata);
    return out;
}

std::optional<ProcessMetadata> ProcessManager::get_process_metadata(const base::Uuid& process_id) const {
    std::shared_lock read(processes_->mutex);
    if (auto it = processes_->map.find(process_id); it != processes_->map.end()) return it->second.metadata;
    return std::nullopt;
}

// ---- stopping ----------------------------------------------------------------------------------

Result<void> ProcessManager::stop_process(const base::Uuid& process_id) {
    const std::string id = process_id.to_string();
    LOG_INFO(kTarget, "Attempting to stop process {}", id);
    bool done = false;
    std::uint32_t pid = 0;
    {
        // The exclusive lock is held across the kill, so the entry cannot be removed or changed
        // between marking it and signalling the process it records.
        std::unique_lock write(processes_->mutex);
        auto it = processes_->map.find(process_id);
        if (it == processes_->map.end()) {
            LOG_WARN(kTarget, "Process {} not found in manager for stopping.", id);
            return Err(AppError::process_not_found(process_id));
        }
        it->second.metadata.state = ProcessState::stopping();
        pid = it->second.metadata.pid;
        LOG_INFO(kTarget, "Attempting to kill process {} via PID {}", id, pid);
        switch (kill_recorded_game(it->second.metadata)) {
            case Kill::Sent:
                LOG_INFO(kTarget, "Kill signal sent successfully to PID {}.", pid);
                done = true;
                break;
            case Kill::Refused:
                LOG_ERROR(kTarget, "Failed to send kill signal to PID {}.", pid);
                break;
            case Kill::NotTheGame:
                LOG_WARN(kTarget,
                         "Process with PID {} not found in system process table during stop attempt, or now belongs to "
                         "another program. Assuming already stopped.",
                         pid);
                done = true;
                break;
        }
    }
    // This comes after the locked block because stopping a watcher joins its thread, which should
    // not be waited for while the process table is locked.
    stop_crash_report_watcher(process_id);
    if (auto saved = save_processes(); !saved)
        LOG_ERROR(kTarget, "Failed to save processes state after initiating stop for {}: {}", id, saved.error().message());
    if (!done) return Err(AppError::process_kill_failed(pid));
    return {};
}

// ---- games taken back from the process file ---------------------------------------------------

struct ProcessManager::TakenBackWake {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    TakenBackWake() = default;
    TakenBackWake(const TakenBackWake&) = delete;
    TakenBackWake& operator=(const TakenBackWake&) = delete;
    ~TakenBackWake() {
        if (fd >= 0) ::close(fd);
    }
    void wake() const {
        // Nobody reads the counter back, so the descriptor stays readable after one write. That
        // wakes all the waiters, including one that reaches its poll later.
        const std::uint64_t one = 1;
        if (fd >= 0) (void)!::write(fd, &one, sizeof one);
    }
};

ProcessManager::~ProcessManager() {
    // The periodic jobs capture a raw `this`, so they are stopped here, while the members they use
    // still exist. The detached waiters hold only a weak pointer and need just the wake.
    for (auto& job : periodic_) job.stop();
    if (taken_back_wake_) taken_back_wake_->wake();
}

// Sets up a detached wait for the end of a game this launcher did not start in this run. It
// returns true only when the wait has been launched; on false no thread waits and the descriptor
// is closed.
bool ProcessManager::watch_taken_back(const ProcessMetadata& record) {
    // weak_from_this is empty unless a shared_ptr already owns the manager, so this cannot work
    // from the constructor.
    const std::weak_ptr<ProcessManager> weak = weak_from_this();
    if (weak.expired()) return false;
    if (!taken_back_wake_) taken_back_wake_ = std::make_shared<TakenBackWake>();
    if (taken_back_wake_->fd < 0) return false;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(record.pid), 0));
    if (pidfd < 0) return false;
    // The descriptor names whatever process has the pid now: it must still be the game checked.
    const auto live = query_os_processes({record.pid});
    const auto found = live.find(record.pid);
    // claim_exit comes last in the chain on purpose: short-circuiting means the exit is claimed
    // only for a process confirmed to be the game.
    if (found == live.end() || !is_same_game(record.pid, found->second, record) || !claim_exit(record.id)) {
        ::close(pidfd);
        return false;
    }
    LOG_INFO(kTarget, "Waiting for the end of process {} (PID: {}), taken back from the process file",
             record.id.to_string(), record.pid);
    // The lambda owns pidfd from here on and closes it after the poll. It holds the manager
    // weakly, so a waiting thread does not keep the manager alive for as long as the game runs.
    utils::Runtime::global()
        .spawn([weak, wake = taken_back_wake_, pidfd, id = record.id, profile_id = record.profile_id] {
            pollfd fds[2] = {{pidfd, POLLIN, 0}, {wake->fd, POLLIN, 0}};
            int rc = 0;
            // A signal can interrupt poll without either descriptor being ready, so EINTR just
            // repeats the wait.
            while ((rc = ::poll(fds, 2, -1)) < 0 && errno == EINTR) {
            }
            ::close(pidfd);
            if (rc <= 0 || fds[1].revents != 0) return;  // the manager is going
            // The game is not a child of this launcher, so there is no exit status to collect and
            // the field stays empty.
            ExitSeen seen{id, profile_id, std::nullopt, false, false};
            seen.end = utils::Instant::now();
            // Locking the weak pointer keeps the manager alive for the whole of finish_exit; if it
            // has already been destroyed, the end goes unhandled here.
            if (const auto self = weak.lock()) self->finish_exit(seen);
        })
        .detach();
    return true;
}

// ---- the periodic check ------------------------------------------------------------------------

void ProcessManager::run_process_check_cycle() {
    LOG_TRACE(kTarget, "Running periodic process and watcher check...");
    std::vector<ProcessMetadata> entries;
    {
        std::shared_lock read(processes_->mutex);
        if (processes_->map.empty()) LOG_TRACE(kTarget, "No managed processes to check, skipping process poll.");
        for (const auto& [id, p] : processes_->map) entries.push_back(p.metadata);
    }
    // Without configuration the cycle ends before anything is changed, so the next one starts from
    // the same state.
    if (!services_.config || !services_.config()) {
        LOG_ERROR(kTarget,
                  "Periodic check: Failed to get global state. Cannot manage watchers or save state. Retrying next cycle.");
        return;
    }
    std::vector<ProcessMetadata> stale;
    std::vector<base::Uuid> seen_alive;
    if (!entries.empty()) {
        std::vector<std::uint32_t> pids;
        for (const auto& e : entries) pids.push_back(e.pid);
        const auto live = query_os_processes(pids);
        for (const auto& e : entries) {
            const auto found = live.find(e.pid);
            if (found == live.end() || !is_same_game(e.pid, found->second, e)) {
                // A game started in this run is left to its exit watcher, which waits for it.
                if (!claim_exit(e.id)) continue;
                LOG_WARN(kTarget, "Periodic check found managed process {} (PID: {}) no longer running. Marking for removal.",
                         e.id.to_string(), e.pid);
                stale.push_back(e);
                continue;
            }
            seen_alive.push_back(e.id);
            // Starting a watcher replaces the registered one, so without this test each cycle
            // would tear down and rebuild a working watcher.
            if (has_crash_report_watcher(e.id)) continue;
            LOG_WARN(kTarget, "Periodic check: Process {} is running but has no watcher. Attempting to start one.",
                     e.id.to_string());
            std::optional<base::Uuid> profile_id;
            {
                std::shared_lock read(processes_->mutex);
                // The table is read again because the entry may have been removed since the copy
                // was made; a watcher started for it then would be an orphan at once.
                if (auto it = processes_->map.find(e.id); it != processes_->map.end()) profile_id = it->second.metadata.profile_id;
            }
            if (!profile_id) {
                LOG_WARN(kTarget, "Periodic check: Could not get profile_id for running process {} to restart watcher.",
                         e.id.to_string());
                continue;
            }
            auto instance = services_.instance_path(*profile_id);
            if (!instance) {
                LOG_WARN(kTarget, "Periodic check: Could not get instance path for running process {} to restart watcher.",
                         e.id.to_string());
                continue;
            }
            if (auto started = start_crash_report_watcher(e.id, *instance / "crash-reports"); !started)
                LOG_ERROR(kTarget, "Periodic check: Failed to restart watcher for process {}: {}", e.id.to_string(),
                          started.error().message());
        }
    }
    if (!seen_alive.empty()) {
        // The last time each game was seen running: should the launcher be gone when a game
        // ends, the next start ends it no later than its last sign of life.
        const auto now = utils::Instant::now();
        {
            std::unique_lock write(processes_->mutex);
            // The entry may have gone or been given an end since the copy was made. An ended game
            // must not get a later sign of life.
            for (const auto& id : seen_alive)
                if (auto it = processes_->map.find(id); it != processes_->map.end() && !it->second.metadata.ended)
                    it->second.metadata.last_seen_alive = now;
        }
        if (auto saved = save_processes(); !saved)
            LOG_WARN(kTarget, "Periodic check: could not record when the games were last seen running: {}",
                     saved.error().message());
    }
    if (!stale.empty()) {
        std::vector<base::Uuid> ids;
        for (const auto& e : stale) ids.push_back(e.id);
        LOG_WARN(kTarget, "Periodic check removing {} stale process entries from map: {}", ids.size(), debug_ids(ids));
        // No exit watcher waits for these games (taken back from the process file, or their
        // pid now some other program's): their end is handled here, as an exit is, without the
        // exit status, which only the launcher that started them could read. The exit handling
        // removes the entry and saves the process file.
        for (const auto& e : stale) {
            ExitSeen seen{e.id, e.profile_id, std::nullopt, false, false};
            // Its end is its last sign of life, not this check that noticed it.
            seen.end = e.ended ? std::nullopt : std::optional(best_known_end(e));
            finish_exit(seen);
        }
    }
    // Ended sessions whose play time the database refused so far.
    retry_pending_playtime();
    // Orphan sweep: watcher table before process table.
    std::vector<base::Uuid> orphans;
    {
        // Both tables are locked together so that they are compared at one moment. Code that needs
        // both must take them in this same order, or two threads could each hold one and wait for
        // the other.
        std::shared_lock watchers(watchers_->mutex);
        std::shared_lock read(processes_->mutex);
        for (const auto& [id, w] : watchers_->map)
            if (!processes_->map.contains(id)) orphans.push_back(id);
    }
    if (!orphans.empty()) {
        LOG_WARN(kTarget, "Periodic check found {} orphaned watchers. Removing them: {}", orphans.size(), debug_ids(orphans));
        // The stops run after the locks are released, because stop_crash_report_watcher takes the
        // watcher lock exclusively and would deadlock inside the block above.
        for (const auto& id : orphans) stop_crash_report_watcher(id);
    }
}

// ---- metrics -----------------------------------------------------------------------------------

std::optional<ProcessSample> sample_process(std::uint32_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const auto stat = read_text(dir + "/stat");
    const auto statm = read_text(dir + "/statm");
    if (!stat || !statm) return std::nullopt;
    // The second field of stat is the program name in parentheses, which may itself hold spaces
    // and ')'. Splitting after the last ')' avoids miscounting: for "42 (my) game) S 1" the rest
    // is " S 1".
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat->substr(close + 1));
    std::string field;
    std::uint64_t utime = 0;
    std::uint64_t stime = 0;
    // Counting starts at 3 because the pid and name were cut off, so the first word read is field
    // 3, the state. Fields 14 and 15 are user and kernel time.
    for (int index = 3; rest >> field; ++index) {
        if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (index == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    std::istringstream pages(*statm);
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    pages >> size >> resident;
    ProcessSample s;
    // statm counts in pages: with 4096-byte pages, 5000 resident pages give 20480000 bytes.
    s.memory_bytes = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    s.cpu_ticks = utime + stime;
    return s;
}

MetricsCollector::MetricsCollector(utils::Clock& clock) : clock_(&clock) {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; falling back to one core keeps the division in run_cycle
    // valid.
    cores_ = n > 0 ? static_cast<float>(n) : 1.0F;
    LOG_INFO(kTarget, "Metrics collector: Detected {} CPU cores for normalization", cores_);
}

// Emits one metrics event for each running process that can be sampled. The pids are copied first,
// so the table is not locked while procfs is read or events are sent. previous_ has no lock here,
// so cycles on one collector must not overlap.
void MetricsCollector::run_cycle(const ProcessTable& processes, const std::function<Result<void>(EventPayload)>& emit) {
    LOG_TRACE(kTarget, "Running periodic metrics collection...");
    std::vector<std::pair<base::Uuid, std::uint32_t>> running;
    {
        std::shared_lock read(processes.mutex);
        if (processes.map.empty()) {
            LOG_TRACE(kTarget, "No processes to collect metrics for.");
            return;
        }
        for (const auto& [id, p] : processes.map)
            if (p.metadata.state.kind == ProcessState::Kind::Running) running.emplace_back(id, p.metadata.pid);
    }
    if (running.empty()) {
        LOG_TRACE(kTarget, "No running processes to collect metrics for.");
        return;
    }
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    // Intervals use the monotonic clock, so a change of the wall clock cannot distort the load.
    // The event's timestamp comes from the wall clock instead.
    const auto now = clock_->monotonic();
    std::unordered_map<std::uint32_t, std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> next;
    for (const auto& [id, pid] : running) {
        const auto sample = sample_process(pid);
        if (!sample) {
            LOG_WARN(kTarget, "Process {} (PID {}) not found in system for metrics collection", id.to_string(), pid);
            continue;
        }
        float usage = 0.0F;  // percent of one core since the previous sample
        // A pid without an earlier sample has nothing to compare with, so its first event reports
        // 0 percent.
        if (auto prev = previous_.find(pid); prev != previous_.end() && ticks_per_second > 0) {
            const double seconds = std::chrono::duration<double>(now - prev->second.second).count();
            // The counters are unsigned: if the total is lower than before, as when the pid now
            // belongs to a newer process, subtracting would wrap to a huge number, so the
            // difference is taken as 0.
            const auto delta = sample->cpu_ticks >= prev->second.first ? sample->cpu_ticks - prev->second.first : 0;
            if (seconds > 0)
                usage = static_cast<float>(static_cast<double>(delta) / static_cast<double>(ticks_per_second) / seconds * 100.0);
        }
        next[pid] = {sample->cpu_ticks, now};
        // Turns percent of one core into percent of the whole machine. With 100 ticks per second,
        // 300 ticks over 2 seconds is 150 percent of a core, and on 8 cores that becomes 18.75.
        float cpu = usage / cores_;
        // Ticks are coarse and the sampling times are not exact, so a fully loaded machine can
        // come out slightly above 100.
        if (cpu > 100.0F) cpu = 100.0F;
        nlohmann::ordered_json payload;
        payload["process_id"] = id.to_string();
        payload["memory_bytes"] = sample->memory_bytes;
        payload["cpu_percent"] = cpu;
        payload["timestamp"] = utils::to_rfc3339(utils::Instant::from_system(clock_->now()));
        EventPayload event{base::Uuid::new_v4(), EventType::ProcessMetricsUpdate, id, payload.dump(), {}, {}};
        if (auto sent = emit(std::move(event)); !sent)
            LOG_ERROR(kTarget, "Failed to emit ProcessMetricsUpdate for process {}: {}", id.to_string(), sent.error().message());
        else
            LOG_TRACE(kTarget, "Emitted metrics for process {}: memory={}MB, cpu={:.1f}%", id.to_string(),
                      sample->memory_bytes / 1048576, cpu);
    }
    previous_ = std::move(next);  // vanished processes are dropped
}

// Both jobs keep using the clock after this returns, so it must outlive them. They also capture a
// raw `this`, which is why their handles are kept in periodic_ for the destructor to stop.
void ProcessManager::start_periodic_tasks(utils::Clock& clock) {
    LOG_TRACE(kTarget, "Starting periodic process and watcher checker task.");
    periodic_.push_back(utils::Runtime::global().every(
        std::chrono::seconds(10), [this] { run_process_check_cycle(); }, clock));
    LOG_TRACE(kTarget, "Starting periodic metrics collector task.");
    // The collector is shared into the job's lambda so that it lives from one cycle to the next; a
    // new one each time would have no earlier sample and report 0 percent throughout.
    auto collector = std::make_shared<MetricsCollector>(clock);
    periodic_.push_back(utils::Runtime::global().every(
        std::chrono::seconds(2),
        [this, collector] {
            if (!services_.config || !services_.config()) {
                LOG_ERROR(kTarget, "Metrics collector failed to get global state: {}. Skipping cycle.",
                          "the shared state is not available");
                return;
            }
            collector->run_cycle(*processes_, services_.emit);
        },
        clock));
}

}  // namespace state
