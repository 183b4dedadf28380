/*
 * Starts child processes with a controlled environment, captures their output within a size bound
 * and an optional time limit, and finds programs in a search path. run_captured() calls
 * start_piped(), which builds the child's environment, descriptors and signal state, then drains
 * both pipes and reaps the child. Each child leads its own process group, and the kill paths rely
 * on that to reach its descendants as well. Variables given to withhold_variable() are remembered
 * in one process-wide table under a mutex and left out of the environments built afterwards,
 * except where a caller sets them explicitly, as relaunch_environment() does.
 */
#include "utils/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "error/try.hpp"

extern char** environ;

namespace utils::subprocess {

namespace {

using Steady = std::chrono::steady_clock;

// Owns one descriptor and closes it on destruction; -1 means it holds none. Writing -1 through
// out() gives the descriptor up without closing it.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int* out() { return &fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The "=" must follow the name directly, so "PATH" matches "PATH=/bin" but not "PATHS=/bin".
bool variable_named(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// The variables withheld from every child, with the values read at start.
struct Withheld {
    std::mutex mu;
    // An empty optional records that the variable was not set when it was withheld.
    std::map<std::string, std::optional<std::string>> values;
};

Withheld& withheld() {
    static Withheld w;
    return w;
}

// Where the environment the process was started with lies: the bytes the kernel serves as
// /proc/<pid>/environ to every process of the user, whatever unsetenv does to the list of
// variables. Fields 50 and 51 of /proc/self/stat; none when they cannot be read.
std::optional<std::pair<std::uintptr_t, std::uintptr_t>> initial_environment() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name (field 2) may hold blanks: the fields are counted after its ")".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    // The first field after the ")" is field 3, hence the start of the count. If the file ends
    // early, the bounds stay 0 and the check below gives none.
    for (int number = 3; number <= 51 && fields >> field; ++number) {
        if (number == 50) start = std::strtoull(field.c_str(), nullptr, 10);
        if (number == 51) end = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (start == 0 || end <= start) return std::nullopt;
    return std::pair{start, end};
}

// Overwrites in place the values of `name` that lie in the environment the process was
// started with, so that its /proc/<pid>/environ no longer holds them. Entries set later live
// in the process's own memory, which no other process reads, and are left to unsetenv.
void wipe_initial_values(const std::string& name) {
    const auto block = initial_environment();
    if (!block) return;
    // The loop goes on after a match, since the block may hold the same name more than once.
    for (char** e = environ; e && *e; ++e) {
        const auto at = reinterpret_cast<std::uintptr_t>(*e);
        if (at < block->first || at >= block->second || !variable_named(*e, name)) continue;
        // Skips the name and its "=": for "KEY=abc" the value starts at offset 4. Only the value
        // is zeroed, so the entry keeps its name.
        char* value = *e + name.size() + 1;
        ::explicit_bzero(value, std::strlen(value));
    }
}

// A negative pid addresses the whole group. That works because start_piped() makes the child the
// leader of a group whose number is its pid.
void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case the child left its group
}

// A signal can interrupt the wait, and giving up then would leave a zombie. Any other failure ends
// the loop with *status untouched.
void reap(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Adds what was read to a captured stream: the first kMaxCapturedBytes, or with `tail` the
// last ones. The tail is let grow to twice the bound before its front is cut, so cutting
// costs little per byte.
void keep(std::string& sink, std::size_t& dropped, std::string_view got, bool tail) {
    if (!tail) {
        // The inner min keeps the unsigned subtraction from wrapping. With a bound of 100, 90
        // bytes held and 30 read, room is 10, so 10 are kept and 20 counted as dropped.
        const std::size_t room = kMaxCapturedBytes - std::min(kMaxCapturedBytes, sink.size());
        const std::size_t taken = std::min(room, got.size());
        sink.append(got.substr(0, taken));
        dropped += got.size() - taken;
        return;
    }
    sink.append(got);
    if (sink.size() > 2 * kMaxCapturedBytes) {
        // With a bound of 100, 190 bytes held and 20 read make 210, which is over 200; 110 are cut
        // and the newest 100 stay.
        const std::size_t cut = sink.size() - kMaxCapturedBytes;
        sink.erase(0, cut);
        dropped += cut;
    }
}

// The final cut for a tail, which keep() may leave at up to twice the bound. A stream kept from
// its front never exceeds the bound and passes unchanged.
void trim_tail(std::string& sink, std::size_t& dropped) {
    if (sink.size() <= kMaxCapturedBytes) return;
    const std::size_t cut = sink.size() - kMaxCapturedBytes;
    sink.erase(0, cut);
    dropped += cut;
}

// The result suits poll(): -1 waits without limit and 0 means the deadline has passed, as does
// less than a full millisecond left. Long waits are capped to fit an int, and the caller's loop
// simply waits again.
int remaining_ms(std::optional<Steady::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Steady::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 1'000'000));
}

}  // namespace

std::vector<std::string> withheld_names() {
    Withheld& w = withheld();
    std::lock_guard lock(w.mu);
    std::vector<std::string> names;
    for (const auto& [name, value] : w.values) names.push_back(name);
    return names;
}

// A child ended by a signal has no exit code and does not count as success.
bool Output::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::optional<std::string> withhold_variable(std::string_view name) {
    Withheld& w = withheld();
    const std::string key(name);
    std::lock_guard lock(w.mu);
    // After the first call the variable is gone from the environment, so later calls answer from
    // the table.
    if (const auto it = w.values.find(key); it != w.values.end()) return it->second;
    std::optional<std::string> value;
    // The value is copied before the wipe, which may zero the very bytes getenv() points to. The
    // wipe in turn must precede unsetenv(), because it finds the entry through the list that
    // unsetenv() shortens.
    if (const char* text = std::getenv(key.c_str())) value = text;
    wipe_initial_values(key);
    ::unsetenv(key.c_str());
    w.values.emplace(key, value);
    return value;
}

std::vector<std::string> environment(std::span<const std::pair<std::string, std::string>> set,
                                     std::span<const std::string> remove) {
    const std::vector<std::string> secret = withheld_names();
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool drop = false;
        for (const auto& name : secret) drop = drop || variable_named(entry, name);
        for (const auto& name : remove) drop = drop || variable_named(entry, name);
        // Inherited entries that are about to be set are dropped too, so each such name does not
        // appear twice.
        for (const auto& [name, value] : set) drop = drop || variable_named(entry, name);
        if (!drop) env.emplace_back(entry);
    }
    // Added after the filtering, so a variable in `set` gets through even if it is also removed or
    // withheld; relaunch_environment() depends on this.
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    return env;
}

std::vector<std::string> relaunch_environment() {
    std::vector<std::pair<std::string, std::string>> back;
    {
        // The lock must end with this block: environment() takes the same non-recursive mutex
        // through withheld_names() and would deadlock.
        Withheld& w = withheld();
        std::lock_guard lock(w.mu);
        for (const auto& [name, value] : w.values)
            if (value) back.emplace_back(name, *value);
    }
    return environment(back);
}

// The pointers lead into the strings of entries_, so they are taken only after the move, and the
// strings must not change or relocate afterwards. The closing null pointer marks the end of the
// list for exec.
EnvironmentBlock::EnvironmentBlock(std::vector<std::string> entries) : entries_(std::move(entries)) {
    pointers_.reserve(entries_.size() + 1);
    for (auto& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
}

// Closes every descriptor from 3 up in the child. File actions run in the order they were added,
// so this must come after the ones that still use a higher descriptor. The result is an error
// number and errno is not used.
int close_other_descriptors(posix_spawn_file_actions_t* actions) {
    return posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
}

Result<Started> start_piped(const Command& command) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps a child started at the same time by another thread from inheriting the
    // write end, which would hold back the end of the stream.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Err(AppError::io_errno(errno));
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Err(AppError::io_errno(errno));
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads end of file at once and cannot take input meant for this process.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
    if (const int err = close_other_descriptors(&actions); err != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return Err(AppError::io_errno(err));
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals survive exec. The empty mask and the default actions below keep
    // the child from inheriting this process's choices.
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &empty_mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means a new group numbered after the child's own pid, which kill_group() needs.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_text;
    argv_text.push_back(command.program.string());
    for (const auto& a : command.args) argv_text.push_back(a);
    std::vector<char*> argv;
    // Pointers are taken only once argv_text is complete, since growing the vector could move its
    // strings.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    EnvironmentBlock envp(environment(command.env_set, command.env_remove));

    pid_t pid = 0;
    // The program path is used as given, with no search through PATH. A failure comes back as the
    // return value, not in errno.
    const int rc = ::posix_spawn(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.get());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Err(AppError::io_errno(rc));
    // The caller now owns both read ends, so they are released from their guards below. The write
    // ends close on return; if this process kept them open, the reader would never see the end of
    // the stream.
    Started started{pid, out_read.get(), err_read.get()};
    *out_read.out() = -1;
    *err_read.out() = -1;
    return started;
}

// The pid must belong to a child not yet reaped, because a reaped number may already name another
// process.
int kill_and_reap(pid_t pid) {
    kill_group(pid);
    int status = 0;
    reap(pid, &status);
    return status;
}

Result<std::optional<Output>> run_captured(const Command& command, std::optional<std::chrono::milliseconds> limit) {
    const Started started = TRY(start_piped(command));
    const pid_t pid = started.pid;
    Fd out_read(started.out), err_read(started.err);

    std::optional<Steady::time_point> deadline;
    // One deadline covers both reading the output and waiting for the exit.
    if (limit) deadline = Steady::now() + *limit;

    Output output;
    Fd* fds[2] = {&out_read, &err_read};
    std::string* sinks[2] = {&output.out, &output.err};
    std::size_t* dropped[2] = {&output.out_dropped, &output.err_dropped};
    char buffer[16384];
    // Both streams are drained together; reading one to its end first could leave the child
    // blocked on the other's full pipe. A descendant that holds a pipe open keeps this loop going
    // until the deadline.
    while (out_read.get() >= 0 || err_read.get() >= 0) {
        pollfd pfds[2];
        nfds_t n = 0;
        // Maps a poll slot back to its stream: once standard output is closed, slot 0 is standard
        // error and which[0] is 1.
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (fds[i]->get() < 0) continue;
            pfds[n] = pollfd{fds[i]->get(), POLLIN, 0};
            which[n++] = i;
        }
        const int wait_ms = remaining_ms(deadline);
        if (deadline && wait_ms == 0) {
            kill_group(pid);
            int status = 0;
            reap(pid, &status);
            // An empty optional reports the time-out; what was captured so far is discarded.
            return std::optional<Output>{};
        }
        const int ready = ::poll(pfds, n, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Saved first, because the kill and wait calls below may overwrite errno.
            const int err = errno;
            kill_group(pid);
            int status = 0;
            reap(pid, &status);
            return Err(AppError::io_errno(err));
        }
        for (nfds_t k = 0; k < n; ++k) {
            // A hang-up without data also lands here: read() then returns 0 and the stream is
            // closed below.
            if (pfds[k].revents == 0) continue;
            const int i = which[k];
            const ssize_t got = ::read(fds[i]->get(), buffer, sizeof buffer);
            if (got > 0) {
                keep(*sinks[i], *dropped[i], std::string_view(buffer, static_cast<std::size_t>(got)), command.keep_tail);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i]->reset();
            }
        }
    }

    // Both pipes are closed; the child is ending (or closed its streams and lives on).
    int status = 0;
    // With a deadline the exit is polled, pausing 1, 2, 4, 8, 16 and then 20 ms, so a quick exit
    // is noticed early without spinning. The exit is checked before the deadline, so a child that
    // has already ended still yields its output.
    for (std::chrono::milliseconds pause{1};; pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return Err(AppError::io_errno(errno));
        if (deadline && remaining_ms(deadline) == 0) {
            kill_group(pid);
            reap(pid, &status);
            return std::optional<Output>{};
        }
        // Without a limit nothing can expire, so a blocking wait replaces the polling.
        if (!deadline) {
            reap(pid, &status);
            break;
        }
        // The pause is cut to the time left, but to no less than 1 ms.
        std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(std::max(1, remaining_ms(deadline)))));
    }
    output.wait_status = status;
    for (int i = 0; i < 2; ++i) trim_tail(*sinks[i], *dropped[i]);
    return std::optional<Output>{std::move(output)};
}

std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_value) {
    std::size_t start = 0;
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(':', start);
        if (end == std::string_view::npos) end = path_value.size();
        std::string_view entry = path_value.substr(start, end - start);
        start = end + 1;
        // Empty and relative entries are skipped, since they would depend on the current
        // directory: "/a:bin:/b" searches only /a and /b.
        if (entry.empty() || entry.front() != '/') continue;
        std::filesystem::path candidate = std::filesystem::path(entry) / name;
        struct stat st {};
        // The regular-file test is needed because directories usually carry execute permission
        // too.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace utils::subprocess
