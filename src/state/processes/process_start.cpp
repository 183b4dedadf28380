// Starting a game process and handling its end: the log session, the spawn in a process
// group of its own, the output pumps, the record, the exit watcher and the post-exit hook.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "desktop/app_handle.hpp"
#include "state/processes/process_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/bounded_log_writer.hpp"
#include "utils/log_archive.hpp"
#include "utils/string_utils.hpp"
#include "utils/subprocess.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"


namespace state {

namespace fs = std::filesystem;
namespace blw = utils::bounded_log_writer;
namespace la = utils::log_archive;
using tandel_logging::Level;

namespace {

constexpr std::string_view kTarget = "state::process_state";
constexpr std::string_view kArchiveTarget = "utils::log_archive";
// Limit counted over session folders, running games included. A running game among the older ones
// is skipped and nothing newer is removed in its place, so more than ten folders can remain.
constexpr std::size_t kKeptSessions = 10;
// Ends found at a start are handled this many at a time, each batch one write of the process file.
constexpr std::size_t kLateEndBatch = 1000;

// Logs a failed step at `level` (the error's message fills the text's last field) and tells
// whether the step failed.
template <typename T, typename... Args>
bool log_failure(tandel_logging::Level level, std::string_view target, const Result<T>& result,
                 fmt::format_string<Args..., std::string> text, Args&&... args) {
    // True means the step failed, so call sites read `!log_failure(...)` as "it worked" and can go
    // on to use the result inside that branch.
    if (result) return false;
    TDX_LOG(level, target, text, std::forward<Args>(args)..., result.error().message());
    return true;
}

std::string os_error(int err) {
    // Takes the error number as an argument so that the caller reads errno right after the failing
    // call, before anything else can overwrite it. Error 2 becomes "No such file or directory (os
    // error 2)".
    return fmt::format("{} (os error {})", std::error_code(err, std::generic_category()).message(), err);
}

// A pipe whose two ends close on exec; the child gets its end through dup2.
struct Pipe {
    // -1 marks an end that is closed or handed on, which makes the close functions harmless to
    // repeat. Each open end has one owner: whoever takes a descriptor out must put -1 in its
    // place, or the destructor closes it a second time.
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        // The close-on-exec flag is set in the same call that creates the pipe. Set afterwards, it
        // would leave a gap in which another thread's spawn could inherit the write end, and the
        // reader would then miss the end of the output for as long as that child lived.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    ~Pipe() {
        // Lets start_process return early from a failure without closing anything by hand.
        close_read();
        close_write();
    }
};

struct SpawnStreams {
    int stdin_fd = -1;   // child's standard input, or -1 to inherit
    int stdout_fd = -1;  // or -1 to inherit
    int stderr_fd = -1;
};

// Starts `program` directly (looked up in PATH only when it has no slash, as a bare command
// name), in `dir`, as leader of a new process group, with default signal handling and no
// descriptor of the launcher's but the standard streams given. The error is the errno of the
// failure.
std::expected<pid_t, int> spawn_child(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir,
                                      const SpawnStreams& streams,
                                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // File actions run in the child in the order they are added here, then the program is
    // executed. The order is therefore part of the behaviour: streams first, then the closing of
    // other descriptors, then the change of directory.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    // These must come before the other descriptors are closed, as the pipe ends they copy from are
    // among those. The copy made by dup2 does not carry the close-on-exec flag, so it stays open
    // in the started program.
    if (streams.stdin_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, streams.stdin_fd, 0);
    if (streams.stdout_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, streams.stdout_fd, 1);
    if (streams.stderr_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, streams.stderr_fd, 2);
    if (const int err = utils::subprocess::close_other_descriptors(&actions); err != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
        return std::unexpected(err);
    }
    // An empty `dir` keeps the launcher's own working directory. The change happens before the
    // program is executed, so a relative program path with a slash, such as "./run.sh", is looked
    // up in `dir`.
    if (!dir.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // Blocked and ignored signals are inherited across exec. The empty mask and the reset of
    // SIGPIPE keep the launcher's own signal setup out of the child. Process group 0 means a new
    // group whose id is the child's pid, which is what lets kill_group_and_reap reach the whole
    // group through that pid.
    sigset_t none;
    sigset_t defaults;
    ::sigemptyset(&none);
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The strings must be complete before their addresses are taken: adding one afterwards could
    // move the others and leave `argv` with dangling pointers. `argv_text` also has to outlive the
    // spawn call. By convention the first argument is the program itself.
    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    // The argument list has no length of its own; the null pointer marks its end.
    argv.push_back(nullptr);

    // The children's environment, with the command's variables set over it.
    utils::subprocess::EnvironmentBlock child_env(utils::subprocess::environment(env));
    pid_t pid = 0;
    // "java" is searched for in PATH, while "/usr/bin/java" and "./java" are taken as paths.
    const bool bare = program.string().find('/') == std::string::npos;
    const int rc = bare ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), child_env.get())
                        : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), child_env.get());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    // The spawn functions return the error number instead of setting errno, so `rc` is passed on
    // as it is and the cleanup calls above cannot disturb it.
    if (rc != 0) return std::unexpected(rc);
    return pid;
}

// Writes everything, with SIGPIPE held back on this thread so a closed input is an EPIPE
// error and not the end of the launcher. 0 or the errno.
int write_all_no_sigpipe(int fd, std::string_view data) {
    // A write to a pipe without a reader raises SIGPIPE on the writing thread, so blocking it on
    // this thread is enough and other threads keep their handling. The previous mask is kept in
    // `old` and put back on the way out.
    sigset_t pipe_set;
    sigset_t old;
    ::sigemptyset(&pipe_set);
    ::sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    int err = 0;
    std::size_t done = 0;
    // One write may take just part of the data, so the loop goes on from `done`. With empty data
    // it does not run, and the result is 0.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing sets no errno; it is reported as EIO, so the loop ends with
        // an error and does not spin.
        err = n == 0 ? EIO : errno;
        break;
    }
    // EPIPE is the error that comes with the signal. Left pending, the signal would be delivered
    // as soon as the old mask is restored and could end the launcher after all. The zero timeout
    // makes the call return at once when nothing is pending.
    if (err == EPIPE) {
        // Take the pending SIGPIPE off this thread before unblocking it.
        const timespec zero{0, 0};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
}

// For a child of spawn_child, whose pid is also its group id: the negative pid sends the signal to
// the whole group. It must not be used once watch_exit waits for the same pid, since just one of
// two waits can collect the status.
void kill_group_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    // The wait removes the killed child from the process table; a signal arriving meanwhile merely
    // restarts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The exit status as Rust's ExitStatus debug text: "ExitStatus(unix_wait_status(256))".
std::string status_debug(int status) { return fmt::format("ExitStatus(unix_wait_status({}))", status); }

}  // namespace

std::string make_session_id(std::chrono::system_clock::time_point start, const std::optional<std::string>& profile_name,
                            const base::Uuid& process_id) {
    // The id starts with a local time stamp of fixed width, from year down to second, so sorting
    // ids as text sorts them by start. prune_old_sessions relies on this; a change to the format
    // changes which folders count as old. The first 8 characters of the process id tell apart two
    // starts within one second.
    const std::time_t t = std::chrono::system_clock::to_time_t(start);
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    std::string name = profile_name ? profile_state::sanitize_file_name(*profile_name) : std::string();
    // Covers both a missing profile name and one of which sanitizing leaves nothing.
    if (name.empty()) name = "session";
    return fmt::format("{}_{}_{}", stamp, name, process_id.to_string().substr(0, 8));
}

void finalize_game_session(const fs::path& session_dir, const utils::Instant& end, std::optional<std::int32_t> exit_code,
                           bool success) {
    // The record written at the start is read back and completed, so the fields set then are kept.
    // A session whose record cannot be read is left as it is.
    auto record = la::read_session_record(session_dir);
    if (!record) return;
    // Seconds and nanoseconds add up to a nanosecond count, which has to be cast because the
    // system clock's tick may be coarser.
    record->end_time = la::rfc3339_utc(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(end.seconds) +
                                                                         std::chrono::nanoseconds(end.nanos))));
    record->exit_code = exit_code;
    record->success = success;
    const fs::path file = session_dir / la::kSessionFileName;
    log_failure(Level::Warn, kArchiveTarget, la::write_session_record(session_dir, *record),
                "[Log Archive] Could not update {}: {}", file.string());
}

// Keeps the newest sessions by name order and moves older ones to the trash, apart from those in
// `keep`. A folder that cannot be moved is logged and the rest are still handled. If the archive
// folder cannot be opened, nothing is done.
void prune_old_sessions(const fs::path& archive_root, const std::vector<std::string>& keep) {
    std::error_code ec;
    fs::directory_iterator it(archive_root, ec);
    if (ec) return;
    std::vector<std::string> names;
    for (const auto& entry : it) {
        std::error_code type_ec;
        // Plain files, and entries whose type cannot be read, are neither counted nor moved.
        if (!entry.is_directory(type_ec) || type_ec) continue;
        names.push_back(utils::utf8_lossy(entry.path().filename().native()));
    }
    if (names.size() <= kKeptSessions) return;
    std::sort(names.begin(), names.end());
    // The bound is written as a sum because the sizes are unsigned and a subtraction could wrap.
    // With 13 folders, i runs over 0, 1 and 2, the three oldest, and the ten newest are not looked
    // at.
    for (std::size_t i = 0; i + kKeptSessions < names.size(); ++i) {
        // A running game's session keeps its folder whatever its age.
        if (std::find(keep.begin(), keep.end(), names[i]) != keep.end()) continue;
        const fs::path path = archive_root / names[i];
        log_failure(Level::Warn, kArchiveTarget, utils::trash_utils::move_path_to_trash(path, "game-logs"),
                    "[Log Archive] Could not move old session {} to trash: {}", path.string());
    }
}

std::shared_ptr<ProcessManager> ProcessManager::self() {
    // Background tasks hold this pointer, so a manager owned by a shared_ptr stays alive until
    // they are done.
    if (auto owned = weak_from_this().lock()) return owned;
    // For a manager no shared_ptr owns: the result points to it but owns nothing, so that manager
    // must itself outlive the tasks that use it.
    return std::shared_ptr<ProcessManager>(std::shared_ptr<void>(), this);
}

std::vector<std::string> ProcessManager::running_session_ids() const {
    std::vector<std::string> out;
    // The ids are copied out under the lock, so callers such as prune_old_sessions can do slow
    // file work without holding up the table.
    std::shared_lock read(processes_->mutex);
    for (const auto& [id, p] : processes_->map)
        if (p.metadata.log_session_id) out.push_back(*p.metadata.log_session_id);
    return out;
}

// Failure to set up the log session costs the capture but not the start. Failure to open a pipe,
// spawn the game or feed its input returns an error, with no table entry made. Once the game is in
// the table, later failures are logged and the id is still returned.
Result<base::Uuid> ProcessManager::start_process(StartProcessRequest request) {
    LOG_INFO(kTarget, "Attempting to start process for profile {}", request.profile_id.to_string());
    LOG_DEBUG(kTarget, "Starting the game in its own process group for Unix detachment.");
    const base::Uuid process_id = base::Uuid::new_v4();
    // Taken once, so the session id, the session record and the process record agree on the start.
    const auto start = std::chrono::system_clock::now();

    // Log session: folder, record, capture writer.
    std::optional<std::string> log_session_id;
    // Stays null when capture could not be set up. The game's output is then not piped, and the
    // child inherits the launcher's streams.
    std::shared_ptr<blw::SharedLogWriter> writer;
    const std::string session_id = make_session_id(start, request.profile_name, process_id);
    const fs::path session_dir = archive_root_ / session_id;
    std::error_code ec;
    fs::create_directories(session_dir, ec);
    if (ec) {
        LOG_WARN(kTarget, "Could not create log session dir: {}", AppError::io(ec).message());
    } else {
        // Game output can carry tokens: the session is the user's alone.
        ::chmod(session_dir.c_str(), 0700);
        // Holds what is known at the start; finalize_game_session adds the end time, exit code and
        // success when the game is over.
        la::SessionRecord record;
        record.session_id = session_id;
        record.process_id = process_id;
        record.profile_id = request.profile_id;
        record.profile_name = request.profile_name;
        record.minecraft_version = request.minecraft_version;
        record.modloader = request.modloader;
        record.modloader_version = request.modloader_version;
        record.tandel_pack = request.tandel_pack;
        record.account_name = request.account_name;
        record.start_time = la::rfc3339_utc(start);
        record.mods = request.mods;
        (void)la::write_session_record(session_dir, record);

        const fs::path log_path = session_dir / la::kProcessLogFileName;
        auto opened = blw::BoundedLogWriter::create(log_path);
        if (opened) {
            writer = std::make_shared<blw::SharedLogWriter>(std::move(*opened));
            // Set together with the writer, so a process record names a log session just when
            // output is being captured into it. The code at the exit uses this field to decide
            // whether there is a session to finish.
            log_session_id = session_id;
            LOG_INFO(kTarget, "Capturing game stdout/stderr to {} (capped at {} MB, rotates to .N.gz)",
                     base::debug_quoted(log_path), 10);
        } else {
            LOG_WARN(kTarget, "Could not open {} for bounded stdout/stderr capture: {}", base::debug_quoted(log_path),
                     opened.error().message());
        }
    }

    // On an early return the destructors close whatever ends are still open here.
    Pipe in;
    Pipe out;
    Pipe err;
    SpawnStreams streams;
    // A request without input lets the game inherit the launcher's standard input. Input that is
    // present but empty still gets a pipe, on which the game reads end of file at once.
    if (request.stdin_input) {
        if (!in.open()) return Err(AppError::process_spawn_failed(os_error(errno)));
        streams.stdin_fd = in.read;
    }
    if (writer) {
        if (!out.open() || !err.open()) return Err(AppError::process_spawn_failed(os_error(errno)));
        streams.stdout_fd = out.write;
        streams.stderr_fd = err.write;
    }

    auto spawned = spawn_child(request.command.program, request.command.args, request.command.working_dir, streams,
                               request.command.env);
    if (!spawned) {
        const std::string text = os_error(spawned.error());
        LOG_ERROR(kTarget, "Failed to spawn command {}: {}", base::debug_quoted(request.command.program), text);
        return Err(AppError::process_spawn_failed(text));
    }
    const pid_t pid = *spawned;
    // The launcher must drop its copies of the child's ends. With its own copy of a write end
    // open, the pumps would not see end of file when the game closes its output. With its own copy
    // of the read end open, writing to a dead child would not fail with EPIPE.
    in.close_read();
    out.close_write();
    err.close_write();

    if (request.stdin_input) {
        const int failed = write_all_no_sigpipe(in.write, *request.stdin_input);
        // Closing the write end is what tells the game that its input is complete.
        in.close_write();
        if (failed != 0) {
            // A child that cannot be fed is neither recorded nor left running.
            kill_group_and_reap(pid);
            return Err(AppError::process_spawn_failed("Could not write to the game's input: " + os_error(failed)));
        }
    }

    if (writer) {
        // The read ends pass from the pipes to the pump tasks. Without the exchange, the
        // destructors would close them when start_process returns, under the pumps' hands. Both
        // pumps share one writer, which lives until the last of them lets go of it.
        const int out_fd = std::exchange(out.read, -1);
        const int err_fd = std::exchange(err.read, -1);
        utils::Runtime::global().spawn([out_fd, writer] { blw::forward_pipe(out_fd, writer, "stdout"); }).detach();
        utils::Runtime::global().spawn([err_fd, writer] { blw::forward_pipe(err_fd, writer, "stderr"); }).detach();
    }

    ProcessMetadata metadata;
    metadata.id = process_id;
    metadata.profile_id = request.profile_id;
    // The same start that named the session. decide_exit measures a plausible end against it, and
    // store_playtime counts the play time from it.
    metadata.start_time = utils::Instant::from_system(start);
    metadata.state = ProcessState::running();
    metadata.pid = static_cast<std::uint32_t>(pid);
    metadata.account_uuid = request.account_uuid;
    metadata.account_name = request.account_name;
    metadata.minecraft_version = request.minecraft_version;
    metadata.modloader = request.modloader;
    metadata.modloader_version = request.modloader_version;
    metadata.tandel_pack = request.tandel_pack;
    metadata.profile_name = request.profile_name;
    metadata.profile_image_url = request.profile_image_url;
    metadata.post_exit_hook = request.post_exit_hook;
    metadata.memory_max_mb = request.memory_max_mb;
    metadata.log_session_id = log_session_id;
    metadata.mods = request.mods;
    metadata.modpack = request.modpack;
    // What tells this process from any that takes its pid later.
    metadata.identity = identity_of(metadata.pid, request.command.args);
    LOG_INFO(kTarget, "Process spawned successfully. ID: {}, PID: {}", process_id.to_string(), pid);
    // Its exit watcher handles its end, before the entry is in the table for the periodic check.
    claim_exit(process_id);
    {
        // The lock covers the insertion alone; the identity and the exit claim are settled before
        // it, so other threads see a finished record.
        std::unique_lock write(processes_->mutex);
        processes_->map.insert_or_assign(process_id, Process{metadata});
    }

    // Crash-report watcher.
    if (auto instance = services_.instance_path(request.profile_id);
        !log_failure(Level::Error, kTarget, instance, "Could not get instance path for new process {} to start watcher: {}",
                     process_id.to_string()))
        log_failure(Level::Error, kTarget, start_crash_report_watcher(process_id, *instance / "crash-reports"),
                    "Failed to start crash report watcher for new process {}: {}", process_id.to_string());

    LOG_DEBUG(kTarget, "Notifying Discord manager about game process {} start.", process_id.to_string());
    if (services_.discord_game_start) services_.discord_game_start(process_id, request.profile_name, request.minecraft_version);

    // Read once, so the clip and window decisions below rest on the same settings. No value means
    // the settings could not be had, and both features are left out.
    const std::optional<LauncherConfig> config = services_.config();
    if (config && config->clips.enabled) {
        LOG_DEBUG(kTarget, "Attaching the capture engine to game process {} (pid {})", process_id.to_string(), pid);
        const auto capture = services_.capture ? services_.capture() : nullptr;
        // A missing supervisor is turned into an error so both failures take the same logging
        // path. Success of `sent` therefore implies that `capture` is not null, which the call to
        // set_target depends on.
        Result<void> sent = capture ? capture->send(LauncherToCapture{LauncherToCapture::GameStarted{metadata.pid}})
                                    : Result<void>(Err(AppError::other("the capture supervisor is not running")));
        if (!log_failure(Level::Warn, kTarget, sent, "Could not attach the capture engine: {}"))
            capture->set_target("Minecraft", std::chrono::steady_clock::now());
    }

    // Comes after the insertion so the file can include the new game. A failure is logged, and the
    // running game goes on.
    log_failure(Level::Error, kTarget, save_processes(), "Failed to save processes state immediately after starting {}: {}",
                process_id.to_string());

    if (!config) {
        LOG_ERROR(kTarget, "Could not get global state to check hide_on_process_start setting");
    } else if (config->hide_on_process_start) {
        LOG_INFO(kTarget, "Hiding main window as configured (hide_on_process_start = true)");
        if (!app_ || !app_->has_window("main")) {
            LOG_WARN(kTarget, "Main window not found, could not hide it");
        } else if (!log_failure(Level::Error, kTarget, app_->hide("main"), "Failed to hide main window: {}")) {
            LOG_INFO(kTarget, "Successfully hid main window");
        }
    } else {
        LOG_DEBUG(kTarget, "Main window hiding disabled (hide_on_process_start = false)");
    }

    utils::Runtime::global().spawn([self = self(), process_id] { self->schedule_auto_open_log_window(process_id); }).detach();
    // Started last, so the exit handling finds the entry in the table and the start already
    // announced. A game that ends before this point loses nothing: its exit status is kept by the
    // system until it is waited for.
    watch_exit(pid, process_id, request.profile_id);
    return process_id;
}

void ProcessManager::watch_exit(pid_t pid, base::Uuid process_id, base::Uuid profile_id) {
    // The task blocks in waitpid for as long as the game runs, then carries the whole exit
    // handling through on the same task.
    utils::Runtime::global()
        .spawn([self = self(), pid, process_id, profile_id] {
            LOG_INFO(kTarget, "Monitor task started for process {} (PID: {})", process_id.to_string(), pid);
            int status = 0;
            int rc = 0;
            while ((rc = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            // On a failed wait `status` is still 0, which would read as a clean exit with code 0.
            // The separate flag keeps the two apart.
            const bool failed = rc < 0;
            self->handle_exit(process_id, profile_id, static_cast<std::uint32_t>(pid), status, failed,
                              failed ? os_error(errno) : std::string());
        })
        .detach();
}

void ProcessManager::handle_exit(const base::Uuid& process_id, const base::Uuid& profile_id, std::uint32_t pid,
                                 int wait_status, bool wait_failed, const std::string& wait_error) {
    const std::string id = process_id.to_string();
    // A normal exit gives a code. Death by a signal or a failed wait leaves it empty, which later
    // appears as null in the exit event.
    std::optional<std::int32_t> exit_code;
    bool success = false;
    if (wait_failed) {
        LOG_ERROR(kTarget, "Failed to wait for process {} (PID: {}): {}", id, pid, wait_error);
    } else {
        LOG_INFO(kTarget, "Process {} (PID: {}) exited with status: {}", id, pid, status_debug(wait_status));
        if (WIFEXITED(wait_status)) exit_code = WEXITSTATUS(wait_status);
        // An empty code does not compare equal to 0, so a game killed by a signal is not a success
        // here. decide_exit may still turn that into one if the stop was asked for.
        success = exit_code == 0;
    }
    // The last value marks the status as known, so decide_exit goes by this result and does not
    // judge the exit by crash reports.
    finish_exit(ExitSeen{process_id, profile_id, exit_code, success, true});
}

bool ProcessManager::claim_exit(const base::Uuid& process_id) {
    std::lock_guard lock(claims_mutex_);
    // The first caller for an id gets true and handles the end; a later one gets false while the
    // claim stands. Test and insertion happen under one lock, so two callers cannot both win.
    return exit_claims_.insert(process_id).second;
}

// Settles the end time, exit code and success, and writes them into the table entry. It saves
// nothing to disk; the caller must do so before acting on the result, or a kill in between would
// lose the decision.
ProcessManager::ExitDecided ProcessManager::decide_exit(const ExitSeen& seen) {
    const std::string id = seen.process_id.to_string();
    ExitDecided d;
    d.exit_code = seen.exit_code;
    d.success = seen.success;
    {
        std::shared_lock read(processes_->mutex);
        const auto it = processes_->map.find(seen.process_id);
        if (it != processes_->map.end()) {
            // Must be read from the table here: the Stopping state is the sole sign that the end
            // was asked for.
            if (it->second.metadata.state.kind == ProcessState::Kind::Stopping) d.intentional_stop = true;
            d.record = it->second.metadata;
        }
    }
    const auto now = utils::Instant::now();
    d.end = seen.end.value_or(now);
    // Without an entry the exit is still reported, with the values seen, but there is no play time
    // or log session to settle.
    if (!d.record) return d;
    // A reference into `d`: what is set on `record` below is what the caller receives.
    ProcessMetadata& record = *d.record;
    // An end outside the session (before its start, after now) was never seen: the game's last
    // sign of life stands for it.
    const auto within = [&](const utils::Instant& t) { return t >= record.start_time && t <= now; };
    if (record.ended) {
        // An exit handling cut short by a kill: it goes on with what was decided then.
        d.resumed = true;
        d.end = within(record.ended->end_time) ? record.ended->end_time : best_known_end(record);
        d.exit_code = record.ended->exit_code;
        d.success = record.ended->success;
        // The report is looked for again, as the earlier handling was cut short and its exit event
        // may not have gone out.
        if (!d.success) d.crash_report_written = crash_report_since(record.profile_id, record.start_time);
        LOG_INFO(kTarget, "Finishing the exit handling of process {}, cut short before: it ended at {}", id,
                 utils::to_rfc3339(d.end));
    } else {
        // A game this run did not start: no exit status can be read, so the exit counts as a
        // crash only when the game wrote a crash report while it ran; that report goes with the
        // event.
        if (!seen.status_known) {
            d.crash_report_written = crash_report_since(record.profile_id, record.start_time);
            d.success = !d.crash_report_written;
            LOG_INFO(kTarget, "Process {} ended without a readable exit status (not started by this run); {}", id,
                     d.crash_report_written ? "it wrote a crash report" : "it wrote no crash report");
        }
        // Comes after the checks above so that it overrides them: a game stopped on request may
        // die by a signal or leave a crash report and still counts as a success. The exit code
        // stays as it was.
        if (d.intentional_stop) {
            LOG_INFO(kTarget, "Process {} was intentionally stopped. Marking exit as success.", id);
            d.success = true;
        }
        if (!within(d.end)) d.end = best_known_end(record);
    }
    // The record says how the game ended before anything else is written: a kill from here on
    // leaves the next start the same end to finish with.
    record.ended = ProcessEnd{d.end, d.exit_code, d.success};
    {
        std::unique_lock write(processes_->mutex);
        // Looked up afresh, because the lock was released since the first search and the entry may
        // have gone.
        if (auto it = processes_->map.find(seen.process_id); it != processes_->map.end())
            it->second.metadata.ended = record.ended;
    }
    return d;
}

// Returns whether the time is settled, not whether any was added. On false the caller has to keep
// the record so it can be tried again.
bool ProcessManager::store_playtime(const ProcessMetadata& record, const utils::Instant& end) {
    std::int64_t played = end.seconds - record.start_time.seconds;
    // Rounds down to whole seconds by borrowing when the end's fraction is smaller. From 100.9 s
    // to 105.2 s the difference of the seconds is 5, lowered to 4 for the 4.3 s played.
    if (end.nanos < record.start_time.nanos) --played;
    // Less than a full second, or an end before the start, leaves nothing to store and counts as
    // settled.
    if (played < 1) return true;
    const auto seconds = static_cast<std::uint64_t>(played);
    auto added = services_.add_playtime(record.profile_id, record.id, seconds);
    if (!added) {
        LOG_WARN(kTarget, "Failed to persist playtime (+{}s) for profile {}: {}", seconds, record.profile_id.to_string(),
                 added.error().message());
        return false;
    }
    // A stored value of false is no failure: nothing is logged as added, yet the time counts as
    // settled and is not retried.
    if (*added) LOG_INFO(kTarget, "Added {}s of playtime to profile {}", seconds, record.profile_id.to_string());
    return true;
}

// Finishes the session record and sends the exit event. It must run before remove_entry. The crash
// report is moved out of `d`, so it cannot be read from there afterwards.
void ProcessManager::report_exit(const ExitSeen& seen, ExitDecided& d) {
    const std::string id = seen.process_id.to_string();
    if (d.record && d.record->log_session_id)
        finalize_game_session(archive_root_ / *d.record->log_session_id, d.end, d.exit_code, d.success);

    std::optional<std::string> crash_report;
    {
        std::lock_guard lock(contents_mutex_);
        // The text is taken out and erased, so it is used for one event and does not stay in
        // memory.
        if (auto it = crash_report_contents_.find(seen.process_id); it != crash_report_contents_.end()) {
            crash_report = std::move(it->second);
            crash_report_contents_.erase(it);
        }
    }
    // What the watcher collected wins; the report found by decide_exit fills in when there is
    // none.
    if (!crash_report) crash_report = std::move(d.crash_report_written);
    LOG_DEBUG(kTarget, "[EXIT-DBG] process={} exit_code={} success={} intentional_stop={} has_crash_report={}", id,
              d.exit_code ? fmt::format("Some({})", *d.exit_code) : std::string("None"), d.success, d.intentional_stop,
              crash_report.has_value());

    // The exit event goes out while the entry is still in the table, with the game's record as it ran.
    std::optional<ProcessMetadata> as_ran;
    if (d.record) {
        as_ran = page_view(*d.record);
        // The end was written into the record by decide_exit; it is cleared in this copy so the
        // event shows the game as it was while running.
        as_ran->ended.reset();
    }
    nlohmann::ordered_json payload;
    payload["profile_id"] = seen.profile_id.to_string();
    payload["process_id"] = id;
    payload["exit_code"] = d.exit_code ? nlohmann::ordered_json(*d.exit_code) : nlohmann::ordered_json(nullptr);
    payload["success"] = d.success;
    payload["process_metadata"] = as_ran ? nlohmann::ordered_json::parse(jr::to_text(*as_ran, false))
                                         : nlohmann::ordered_json(nullptr);
    payload["crash_report_content"] = crash_report ? nlohmann::ordered_json(*crash_report) : nlohmann::ordered_json(nullptr);
    EventPayload event;
    event.event_id = base::Uuid::new_v4();
    event.event_type = EventType::MinecraftProcessExited;
    event.target_id = seen.process_id;
    event.message = payload.dump();
    // A successful exit carries no error text. A failed one without an exit code, such as death by
    // a signal, is shown as -1 in this text but as null in the payload.
    if (!d.success)
        event.error = fmt::format("Process exited with code {}. Intentionally stopped: {}", d.exit_code.value_or(-1),
                                  d.intentional_stop);
    log_failure(Level::Error, kTarget, services_.emit(std::move(event)),
                "Failed to emit MinecraftProcessExited event for process {}: {}", id);
}

// Changes memory alone; callers follow it with save_processes to bring the file in line. The
// returned entry is empty if another path had already removed it.
std::optional<Process> ProcessManager::remove_entry(const base::Uuid& process_id, bool playtime_stored) {
    std::optional<Process> removed;
    {
        std::unique_lock write(processes_->mutex);
        if (auto it = processes_->map.find(process_id); it != processes_->map.end()) {
            removed = std::move(it->second);
            processes_->map.erase(it);
        }
    }
    if (!playtime_stored && removed) {
        // The record stays on disk, with its end, until its play time is stored: a later check
        // of this run, or the next start, counts it once.
        LOG_WARN(kTarget, "Process {} keeps its record until its play time is stored.", process_id.to_string());
        std::lock_guard lock(pending_mutex_);
        // Held here for retry_pending_playtime, outside the table, so the game no longer counts as
        // running.
        pending_playtime_.insert_or_assign(process_id, removed->metadata);
    } else {
        forget_once_saved(process_id);
    }
    return removed;
}

// The order guards against a kill midway: the end is saved first, then play time is stored and the
// exit reported, and the entry is removed after that. The hook and the listeners come last, once
// the removal has been saved or its failure logged.
void ProcessManager::finish_exit(ExitSeen seen) {
    const base::Uuid& process_id = seen.process_id;
    const std::string id = process_id.to_string();

    ExitDecided decided = decide_exit(seen);
    // A resumed exit came with its end already in the record, so it needs no further save at this
    // point.
    if (decided.record && !decided.resumed)
        log_failure(Level::Error, kTarget, save_processes(), "Failed to record the end of process {}: {}", id);

    // Without a record there is no play time to lose, so the removal goes ahead as if it had been
    // stored.
    bool stored = true;
    if (decided.record) {
        stored = store_playtime(*decided.record, decided.end);
        if (services_.sync_write_back) services_.sync_write_back(decided.record->profile_id);
    }
    report_exit(seen, decided);
    // The ended game is still in the table here, so its own session folder is among those kept.
    if (decided.record && decided.record->log_session_id) prune_old_sessions(archive_root_, running_session_ids());

    // Read at the exit and not carried over from the start, so settings changed during the game
    // take effect.
    const std::optional<LauncherConfig> config = services_.config();
    if (config && config->clips.enabled) {
        if (const auto capture = services_.capture ? services_.capture() : nullptr)
            (void)capture->send(LauncherToCapture{LauncherToCapture::TargetCleared{}});
    }
    if (config && config->hide_on_process_start) {
        LOG_INFO(kTarget, "Showing main window after process exit (hide_on_process_start = true)");
        if (!app_ || !app_->has_window("main")) {
            LOG_WARN(kTarget, "Main window not found, could not show it after process exit");
        } else {
            // The three steps are tried independently: a failure of one is logged and the next
            // still runs.
            log_failure(Level::Error, kTarget, app_->show("main"), "Failed to show main window after process exit: {}");
            log_failure(Level::Error, kTarget, app_->unminimize("main"),
                        "Failed to unminimize main window after process exit: {}");
            log_failure(Level::Error, kTarget, app_->set_focus("main"), "Failed to focus main window after process exit: {}");
        }
    }

    LOG_INFO(kTarget, "Removing process entry {} from processes map post-exit.", id);
    // The hook below is taken from this returned entry, so if something else removed the entry
    // first, no hook runs here.
    const std::optional<Process> removed = remove_entry(process_id, stored);
    if (!removed) LOG_WARN(kTarget, "Process entry {} was already removed before final monitor task cleanup.", id);

    stop_crash_report_watcher(process_id);
    if (!log_failure(Level::Error, kTarget, save_processes(),
                     "Monitor task for process {} failed to save processes state after removal: {}. In-memory map "
                     "updated, but persistence failed.",
                     id))
        LOG_INFO(kTarget, "Successfully saved processes state after removing {} via monitor task.", id);

    // Goes by the decided success, so a game stopped on request runs its hook too, whatever its
    // exit code.
    execute_post_exit_hook_if_needed(decided.success, removed, process_id);
    if (services_.discord_game_stop) services_.discord_game_stop(process_id);
    LOG_DEBUG(kTarget, "Monitor task finished for process {}", id);
    tell_exit_listener(process_id);
}

// Does the work of finish_exit for many ends with far fewer file writes: one save after all are
// decided, then one per batch. 2500 ends make batches of 1000, 1000 and 500, so four saves in
// place of up to two per end. The main window is left alone and no hooks are run.
void ProcessManager::finish_exits_seen_late(std::vector<ExitSeen> seen) {
    if (seen.empty()) return;
    // Each end decided and written into its record, then all of them on disk at once.
    std::vector<std::pair<ExitSeen, ExitDecided>> ends;
    ends.reserve(seen.size());
    // Each end has to be decided before the sort, as decide_exit may replace the end time that was
    // seen.
    for (auto& s : seen) {
        ExitDecided decided = decide_exit(s);
        ends.emplace_back(std::move(s), std::move(decided));
    }
    // In the order of their ends: what each game left behind (the player's settings written
    // back into the sync packs) follows as a launcher that saw every exit would have had it.
    std::stable_sort(ends.begin(), ends.end(),
                     [](const auto& a, const auto& b) { return a.second.end < b.second.end; });
    log_failure(Level::Error, kTarget, save_processes(), "Failed to record the end of {} process(es): {}", ends.size());

    const std::optional<LauncherConfig> config = services_.config();
    for (std::size_t from = 0; from < ends.size(); from += kLateEndBatch) {
        const std::size_t to = std::min(ends.size(), from + kLateEndBatch);
        // Indexed from the start of the batch, hence `i - from`. Ends without a record keep true
        // and are removed without waiting for play time.
        std::vector<bool> stored(to - from, true);
        std::vector<base::Uuid> written_back;  // each profile once, after the last of its ends here
        for (std::size_t i = from; i < to; ++i) {
            const auto& record = ends[i].second.record;
            if (!record) continue;
            stored[i - from] = store_playtime(*record, ends[i].second.end);
            // Erasing before appending moves a profile to the position of its latest end. Ends of
            // profiles A, B, A give the list B, A: one write-back each, in the order of their last
            // games.
            std::erase(written_back, record->profile_id);
            written_back.push_back(record->profile_id);
        }
        if (services_.sync_write_back)
            for (const auto& profile_id : written_back) services_.sync_write_back(profile_id);
        bool sessions = false;
        // The whole batch is reported before any of its entries is removed, since the exit event
        // is to go out while the entry is still in the table.
        for (std::size_t i = from; i < to; ++i) {
            report_exit(ends[i].first, ends[i].second);
            sessions = sessions || (ends[i].second.record && ends[i].second.record->log_session_id);
        }
        // One pruning serves the batch, and it is skipped when no game in it had a log session.
        if (sessions) prune_old_sessions(archive_root_, running_session_ids());
        if (config && config->clips.enabled)
            if (const auto capture = services_.capture ? services_.capture() : nullptr)
                (void)capture->send(LauncherToCapture{LauncherToCapture::TargetCleared{}});
        for (std::size_t i = from; i < to; ++i) {
            const auto& [s, decided] = ends[i];
            const std::string id = s.process_id.to_string();
            const auto removed = remove_entry(s.process_id, stored[i - from]);
            stop_crash_report_watcher(s.process_id);
            // It ended long before this start: its hook is not run now, out of its time.
            if (decided.success && removed && removed->metadata.post_exit_hook)
                LOG_INFO(kTarget, "Not running the post-exit hook of process {}: it ended before this start", id);
            if (services_.discord_game_stop) services_.discord_game_stop(s.process_id);
        }
        // One write per batch: these records leave the file.
        log_failure(Level::Error, kTarget, save_processes(),
                    "Failed to save processes state after ending {} process(es) that ended before this start: {}",
                    to - from);
    }
    // Listeners are told after the last batch, when every entry has left the table and the saves
    // have been attempted.
    for (const auto& [s, decided] : ends) {
        LOG_DEBUG(kTarget, "Monitor task finished for process {}", s.process_id.to_string());
        tell_exit_listener(s.process_id);
    }
}

void ProcessManager::retry_pending_playtime() {
    std::vector<ProcessMetadata> pending;
    {
        // Works on a copy so the lock is not held while play time is being stored.
        std::lock_guard lock(pending_mutex_);
        for (const auto& [id, record] : pending_playtime_) pending.push_back(record);
    }
    bool any = false;
    for (const auto& record : pending) {
        // A record without an end has no length to count. One whose storing fails again stays in
        // the pending map for the next call.
        if (!record.ended || !store_playtime(record, record.ended->end_time)) continue;
        {
            std::lock_guard lock(pending_mutex_);
            pending_playtime_.erase(record.id);
        }
        forget_once_saved(record.id);
        any = true;
    }
    // One save covers every record settled in this round, and none is made when nothing changed.
    if (any)
        log_failure(Level::Warn, kTarget, save_processes(), "Could not save the process file after storing play time: {}");
}

void ProcessManager::execute_post_exit_hook_if_needed(bool success, const std::optional<Process>& removed,
                                                      const base::Uuid& process_id) {
    // The hook needs a successful exit, an entry that this exit handling itself removed, and a
    // command in that entry.
    if (!success || !removed || !removed->metadata.post_exit_hook) return;
    const std::string id = process_id.to_string();
    const std::string hook = *removed->metadata.post_exit_hook;
    LOG_INFO(kTarget, "Executing post-exit hook for process {}: {}", id, hook);
    // The hook runs in the game directory of the profile; if that cannot be found, the hook is
    // logged as failed and not started elsewhere.
    auto dir = services_.game_directory(removed->metadata.profile_id);
    if (!dir) {
        LOG_ERROR(kTarget, "Could not get profile for post-exit hook for process {}: {}", id, dir.error().message());
        return;
    }
    // The command is split and started directly, without a shell, so pipes, redirections and
    // variables in it have no effect. "notify.sh done" runs notify.sh from PATH with one argument,
    // while "./notify.sh done" runs the one in the game directory.
    std::vector<std::string> parts = utils::split_at_spaces(hook);
    const fs::path program = parts.front();
    parts.erase(parts.begin());
    // Empty streams let the hook inherit the launcher's input and output, and no extra environment
    // variables are set. Like the game, it gets a process group of its own.
    auto spawned = spawn_child(program, parts, *dir, SpawnStreams{});
    if (!spawned) {
        LOG_ERROR(kTarget, "Failed to spawn post-exit hook for process {}: {}", id, os_error(spawned.error()));
        return;
    }
    LOG_INFO(kTarget, "Post-exit hook spawned successfully for process {}", id);
    // Never waited for by the launcher's logic, but reaped so no zombie stays.
    const pid_t hook_pid = *spawned;
    // The wait runs on a task of its own so a long hook does not delay the rest of the exit
    // handling. Its exit status is dropped.
    utils::Runtime::global()
        .spawn([hook_pid] {
            int status = 0;
            while (::waitpid(hook_pid, &status, 0) < 0 && errno == EINTR) {
            }
        })
        .detach();
}

}  // namespace state
