/*
 * Starts a child process that takes a lock on a file and keeps it until the LockHolder object goes
 * away. Both factories pass a program and its arguments to the private constructor, which forks,
 * runs the program with its stdout on a pipe and blocks until a line arrives, the pipe closes or
 * the time runs out. Failures don't throw there: they leave a text in failure_ and ready_ false,
 * so holding() must be checked first. Finding a tool or compiling the Java class does throw.
 */
#include "fakes/lock_holder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "fakes/install_fixture.hpp"
#include "test_paths.hpp"
#include "utils/subprocess.hpp"

namespace fs = std::filesystem;

namespace fakes {

namespace {

fs::path tool(const char* name) {
    const char* path = std::getenv("PATH");
    auto found = utils::subprocess::find_in_path(name, path ? path : "/usr/bin:/bin");
    if (!found) throw std::runtime_error(std::string("lock holder: tool not found: ") + name);
    return *found;
}

// The compiled holder class, built once per build tree.
fs::path java_class_dir() {
    // The mutex covers threads of this process only; between processes, the separate work folders
    // and the rename below keep builds apart.
    static std::mutex mu;
    std::lock_guard lock(mu);
    const fs::path dir = fs::path(TDX_TEST_BINARY_DIR) / "session-lock-holder-v1";
    if (fs::exists(dir / "SessionLockHolder.class")) return dir;
    std::random_device rd;
    const fs::path work = dir.string() + fmt::format(".tmp.{}.{}", ::getpid(), rd());
    fs::create_directories(work);
    utils::subprocess::Command c;
    c.program = tool("javac");
    c.args = {"-d", work.string(), (fs::path(TDX_TEST_FIXTURES) / "worlds" / "SessionLockHolder.java").string()};
    auto out = utils::subprocess::run_captured(c, std::chrono::minutes(3));
    if (!out || !*out || !(*out)->success())
        throw std::runtime_error("lock holder: javac failed: " + (out && *out ? (*out)->err : std::string()));
    std::error_code ec;
    // Renaming the finished folder makes the class appear in one step, so the exists check above
    // can't find a half-written one.
    fs::rename(work, dir, ec);
    if (ec) fs::remove_all(work, ec);  // another process built it first
    return dir;
}

}  // namespace

LockHolder LockHolder::java(const fs::path& file) {
    return LockHolder(install_fixture::machine_java17(), {"-cp", java_class_dir().string(), "SessionLockHolder", file.string()});
}

LockHolder LockHolder::flock(const fs::path& file) {
    // --close: the lock stays with flock itself, not with its command, so it is let go once the
    // process the destructor waits for has ended.
    return LockHolder(tool("flock"), {"-x", "-n", "--close", file.string(), "sh", "-c", "echo locked; exec sleep 100000"});
}

LockHolder::LockHolder(const fs::path& program, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return;
    }
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Parent and child both call setpgid, so the group exists whichever runs first. The parent
    // closes its write end, so a child that dies or fails to exec ends the read loop with 0 bytes.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], STDOUT_FILENO);
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid_ < 0) {
        ::close(out[0]);
        failure_ = "fork failed";
        return;
    }
    ::setpgid(pid_, pid_);
    // A cold Java start on a loaded machine can take a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string seen;
    while (seen.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{out[0], POLLIN, 0};
        // The check on left comes first because a negative timeout would make poll wait forever.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof(buf));
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // With flock's -n, a file locked elsewhere makes it exit without running echo: seen stays
    // empty and ready_ false.
    ready_ = seen.starts_with("locked");
    if (!ready_) failure_ = "the holder did not report its lock: '" + seen + "'";
}

LockHolder::LockHolder(LockHolder&& other) noexcept
    : pid_(other.pid_), ready_(other.ready_), failure_(std::move(other.failure_)) {
    // Keeps the moved-from object's destructor from killing the group.
    other.pid_ = -1;
}

LockHolder::~LockHolder() {
    // With pid_ at -1, the negated value would name process 1.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

bool LockHolder::holding() const {
    if (!ready_ || pid_ <= 0) return false;
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
}

}  // namespace fakes
