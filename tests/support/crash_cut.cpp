/*
 * Kills a child process just before a chosen file write, then reruns the same operation on what is
 * left and checks the result. The parent, in run_cuts, starts its own program again with a test
 * filter; there child_main arms a seccomp filter and hands its listener to the parent over a
 * socket. From then on the listed system calls wait while run_child finds their targets, counts
 * those that change watched folders, and either lets the call go on or kills the child. An uncut
 * run must come first, because it gives the number of writes to spread cuts over and the outcome
 * later runs are compared with.
 */
#include "support/crash_cut.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "utils/hash_utils.hpp"

extern char** environ;

namespace crash_cut {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEnvRoot = "TDX_CRASH_CUT_ROOT";      // the folder the child works in
constexpr const char* kEnvSocket = "TDX_CRASH_CUT_SOCKET";  // the child's end of the socket to the parent
constexpr const char* kEnvPoints = "TDX_CRASH_CUT_POINTS";  // chosen cut points, "3,17"
// The spawn action puts the child's socket end on this number, and the child learns it from
// kEnvSocket.
constexpr int kSocketFd = 101;

// ---- the child's filter ----

// The system calls that may write, and where their target is.
enum class Where { Fd0, Fd2, Path0, Path1, At01, At12, At23, Rename, RenameAt };

// One row of the table: a system call number and how targets_of finds the path it acts on. Digits
// in the Where names are argument positions, so At12 means a folder descriptor in argument 1 and a
// path in argument 2, as in symlinkat; Rename and RenameAt stand for two paths.
struct WriteCall {
    long nr;
    Where where;
};

// Both sides use this table: write_filter builds the tests from it and targets_of looks the call
// up in it. A new row therefore needs a Where that targets_of handles, and one row per number, as
// a repeated number would add its targets twice. For link and symlink only the new name is a
// target, since the old one is not altered.
constexpr WriteCall kWriteCalls[] = {
    {SYS_write, Where::Fd0},        {SYS_pwrite64, Where::Fd0},   {SYS_writev, Where::Fd0},
    {SYS_pwritev, Where::Fd0},      {SYS_pwritev2, Where::Fd0},   {SYS_ftruncate, Where::Fd0},
    {SYS_fallocate, Where::Fd0},    {SYS_fchmod, Where::Fd0},     {SYS_sendfile, Where::Fd0},
    {SYS_copy_file_range, Where::Fd2},
    {SYS_open, Where::Path0},       {SYS_creat, Where::Path0},    {SYS_mkdir, Where::Path0},
    {SYS_rmdir, Where::Path0},      {SYS_unlink, Where::Path0},   {SYS_truncate, Where::Path0},
    {SYS_chmod, Where::Path0},      {SYS_link, Where::Path1},     {SYS_symlink, Where::Path1},
    {SYS_rename, Where::Rename},
    {SYS_openat, Where::At01},      {SYS_mkdirat, Where::At01},   {SYS_unlinkat, Where::At01},
    {SYS_fchmodat, Where::At01},    {SYS_symlinkat, Where::At12}, {SYS_linkat, Where::At23},
    {SYS_renameat, Where::RenameAt}, {SYS_renameat2, Where::RenameAt},
};

// Calls on a descriptor that only count past the standard streams.
bool writes_data(long nr) {
    // The other descriptor calls, such as ftruncate and fchmod, reach the parent whatever their
    // descriptor is.
    return nr == SYS_write || nr == SYS_pwrite64 || nr == SYS_writev || nr == SYS_pwritev || nr == SYS_pwritev2;
}

// Tested as a mask where one common bit is enough. O_RDONLY is 0, so a plain open for reading
// shares no bit with it and passes without notice.
constexpr std::uint32_t kOpenForWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

// Arguments are 64 bits wide but the filter loads 32 at a time; on little-endian x86-64 this
// offset gives the low half. The args follow 16 bytes of other fields, so argument 2 is at 16 + 8
// * 2 = 32.
std::uint32_t arg_offset(int i) { return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * i); }

// Every write call goes to the parent; opens only for writing, data writes only past fd 2.
std::vector<sock_filter> write_filter() {
    // The program is a chain of tests on the call number held in the accumulator. Jump distances
    // count the instructions skipped after the jump, so adding or removing a statement in a block
    // means changing that block's distances too.
    std::vector<sock_filter> p;
    auto stmt = [&](std::uint16_t code, std::uint32_t k) { p.push_back(BPF_STMT(code, k)); };
    auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
        p.push_back(BPF_JUMP(code, k, jt, jf));
    };
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    // The numbers in the table hold for x86-64 only. A match skips the one ALLOW below; a call
    // made under another architecture falls into it and is not looked at.
    jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    for (const auto& call : kWriteCalls) {
        const auto nr = static_cast<std::uint32_t>(call.nr);
        if (writes_data(call.nr)) {
            // nr? then: A = fd; fd > 2 ? notify : allow.
            jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 4);
            // This load overwrites the call number in the accumulator. That is harmless to the
            // chain because both ways out of the block return; a number that did not match jumped
            // over all four statements with the accumulator untouched.
            stmt(BPF_LD | BPF_W | BPF_ABS, arg_offset(0));
            // Descriptor 3 falls through to the notification, while 2 skips it and is allowed.
            jump(BPF_JMP | BPF_JGT | BPF_K, 2, 0, 1);
            stmt(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
            stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        } else if (call.nr == SYS_open || call.nr == SYS_openat) {
            jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 4);
            // The flags are argument 1 of open but argument 2 of openat, whose argument 0 is the
            // folder descriptor.
            stmt(BPF_LD | BPF_W | BPF_ABS, arg_offset(call.nr == SYS_open ? 1 : 2));
            jump(BPF_JMP | BPF_JSET | BPF_K, kOpenForWriting, 0, 1);
            stmt(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
            stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        } else {
            jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1);
            stmt(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
        }
    }
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    return p;
}

// Installs the filter on every thread of the process; the listener's descriptor, or -1.
int arm_filter(std::string& why) {
    // Without this bit the kernel refuses a filter from a process that lacks CAP_SYS_ADMIN. It
    // cannot be taken back and is inherited by what the process starts.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        why = std::string("no_new_privs: ") + std::strerror(errno);
        return -1;
    }
    auto program = write_filter();
    sock_fprog prog{static_cast<unsigned short>(program.size()), program.data()};
    // TSYNC extends the filter to threads that already run, such as those begun by op.start. A
    // failed TSYNC would normally return a thread id, which could be mistaken for the listener's
    // descriptor; TSYNC_ESRCH turns that into -1 with ESRCH, so a negative result covers every
    // failure.
    const long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                              SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_TSYNC |
                                  SECCOMP_FILTER_FLAG_TSYNC_ESRCH,
                              &prog);
    if (fd < 0) why = std::string("seccomp: ") + std::strerror(errno);
    return static_cast<int>(fd);
}

// Passes a descriptor as ancillary data; the receiver gets its own descriptor for the same open
// object. A stream socket needs at least one byte of ordinary data to carry it, and the 'L' also
// tells run_child that a listener has come, as reports begin with 'o' or 'e'.
bool send_fd(int socket, int fd) {
    char byte = 'L';
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    // The filter is already active here. sendmsg is not in kWriteCalls, so it goes through; a
    // write to the socket would wait for an answer from a parent that does not have the listener
    // yet.
    return ::sendmsg(socket, &msg, MSG_NOSIGNAL) == 1;
}

// Counterpart of send_fd. It takes exactly one byte, so report text queued behind the marker stays
// in the stream for read_report. Returns -1 when the message carries no descriptor; otherwise the
// caller owns the result and must close it.
int receive_fd(int socket) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    if (::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC) != 1) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    return fd;
}

// Uses send, which the filter does not stop. MSG_NOSIGNAL turns a closed parent end into an error,
// ignored here, instead of a SIGPIPE.
void send_text(int socket, const std::string& text) { (void)::send(socket, text.data(), text.size(), MSG_NOSIGNAL); }

// ---- the parent's count ----

// The error that opening a child's memory is made to fail with (testing::make_memory_unreadable).
std::atomic<int> g_memory_error{0};

// Why a call's target could not be found out, so the call could not be counted: filled by the
// readers below; empty while every target was found (or the call cannot write: a bad address,
// a descriptor that is not open).
struct Why {
    std::string text;
    void operator()(std::string what) {
        // The first reason is kept, so a later failure on the same call does not hide where the
        // trouble began.
        if (text.empty()) text = std::move(what);
    }
};

// The link's text; none when there is no such link (a descriptor not open: the call fails).
std::optional<fs::path> link_text(const fs::path& link, Why& why) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (!ec) return target;
    // A missing link leaves `why` empty and the call merely has no target. Any other error fills
    // it, and run_child then gives up the whole run.
    if (ec != std::errc::no_such_file_or_directory)
        why(link.string() + " cannot be read (" + ec.message() + "): the call's target is unknown");
    return std::nullopt;
}

// The text at `address` in the thread's memory (a path argument), read up to its end; none for
// an address that cannot be read (the call fails with EFAULT) or a thread already gone.
std::optional<std::string> child_string(pid_t tid, std::uint64_t address, Why& why) {
    const std::string mem = "/proc/" + std::to_string(tid) + "/mem";
    const int fd = g_memory_error ? (errno = g_memory_error, -1) : ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ESRCH)
            why(mem + " cannot be opened (" + std::strerror(errno) +
                "): the path arguments of opens for writing, mkdir, rename, unlink and link cannot be read, so such "
                "calls cannot be counted (is ptrace restricted here?)");
        return std::nullopt;
    }
    std::string out;
    char block[256];
    // Reads in blocks of 256 bytes until a zero byte turns up. A path of 300 characters fills the
    // first block, and the second finds the end at position 44. Text with no end within 4096 bytes
    // gives none, in line with the kernel's own limit on path length.
    while (out.size() < 4096) {
        const ssize_t n = ::pread(fd, block, sizeof(block), static_cast<off_t>(address + out.size()));
        if (n < 0 && errno != EIO && errno != EFAULT && errno != ESRCH)
            why(mem + " cannot be read (" + std::strerror(errno) + "): the call's path is unknown");
        // A short read near the end of a mapping is not the end of the text: the loop goes on from
        // the new offset, and only zero bytes or an error stops it.
        if (n <= 0) break;
        const auto end = std::find(block, block + n, '\0');
        out.append(block, end);
        if (end != block + n) {
            ::close(fd);
            return out;
        }
    }
    ::close(fd);
    return std::nullopt;
}

// Where a path argument points: absolute, or joined to the folder `dirfd` stands for.
std::optional<fs::path> child_path(pid_t tid, std::int64_t dirfd, std::uint64_t address, Why& why) {
    auto text = child_string(tid, address, why);
    if (!text) return std::nullopt;
    fs::path path(*text);
    // Normalising works on the text alone and does not follow links, so the result may name a
    // folder by a link. watched_paths keeps the real names beside the given ones for that reason.
    if (path.is_absolute()) return path.lexically_normal();
    const std::string proc = "/proc/" + std::to_string(tid);
    // The cast to int matters: AT_FDCWD is -100, and a register may hold it as 0xffffff9c with the
    // upper half zero, which only equals -100 once cut to 32 bits.
    const auto base = static_cast<int>(dirfd) == AT_FDCWD
                          ? link_text(proc + "/cwd", why)
                          : link_text(proc + "/fd/" + std::to_string(static_cast<int>(dirfd)), why);
    if (!base || !base->is_absolute()) return std::nullopt;
    return (*base / path).lexically_normal();
}

std::optional<fs::path> child_fd_path(pid_t tid, std::uint64_t fd, Why& why) {
    auto target = link_text("/proc/" + std::to_string(tid) + "/fd/" + std::to_string(static_cast<int>(fd)), why);
    if (!target || !target->is_absolute()) return std::nullopt;  // a pipe, socket or event counter
    std::string text = target->string();
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux adds this suffix to the link of a file that was unlinked while open. With it removed,
    // a write to such a file is matched under its former name.
    if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
    return fs::path(text);
}

// Lists what a waiting call acts on: one path for most calls, two for a rename, so that moving a
// file into or out of a watched folder is noticed from either side. Targets that could not be
// resolved are left out, with `why` telling whether that was a failure of the counter. The paths
// are read while the thread is held in the call.
std::vector<fs::path> targets_of(const seccomp_notif& n, Why& why) {
    const auto& a = n.data.args;
    const pid_t tid = static_cast<pid_t>(n.pid);
    std::vector<std::optional<fs::path>> found;
    for (const auto& call : kWriteCalls) {
        if (call.nr != n.data.nr) continue;
        switch (call.where) {
            case Where::Fd0: found.push_back(child_fd_path(tid, a[0], why)); break;
            case Where::Fd2: found.push_back(child_fd_path(tid, a[2], why)); break;
            case Where::Path0: found.push_back(child_path(tid, AT_FDCWD, a[0], why)); break;
            case Where::Path1: found.push_back(child_path(tid, AT_FDCWD, a[1], why)); break;
            case Where::At01: found.push_back(child_path(tid, static_cast<std::int64_t>(a[0]), a[1], why)); break;
            case Where::At12: found.push_back(child_path(tid, static_cast<std::int64_t>(a[1]), a[2], why)); break;
            case Where::At23: found.push_back(child_path(tid, static_cast<std::int64_t>(a[2]), a[3], why)); break;
            case Where::Rename:
                found.push_back(child_path(tid, AT_FDCWD, a[0], why));
                found.push_back(child_path(tid, AT_FDCWD, a[1], why));
                break;
            case Where::RenameAt:
                found.push_back(child_path(tid, static_cast<std::int64_t>(a[0]), a[1], why));
                found.push_back(child_path(tid, static_cast<std::int64_t>(a[2]), a[3], why));
                break;
        }
    }
    std::vector<fs::path> out;
    for (auto& f : found)
        if (f) out.push_back(std::move(*f));
    return out;
}

// Whether the call changes what lies at `target`. An open for writing changes nothing until it
// creates or truncates the file: opening one that is there (as SQLite opens the database's
// files for each new connection, and a busy pool makes connections at times of its own) is
// not a write, and a cut before it leaves what a cut before the next write leaves. Asked while
// the call waits, so the file is as the call will find it.
bool changes(const seccomp_notif& n, const fs::path& target) {
    std::uint64_t flags = 0;
    switch (n.data.nr) {
        case SYS_open: flags = n.data.args[1]; break;
        case SYS_openat: flags = n.data.args[2]; break;
        case SYS_creat: flags = O_CREAT | O_WRONLY | O_TRUNC; break;
        // Calls other than opens and creat count even if they go on to fail, such as a mkdir of a
        // folder that exists.
        default: return true;
    }
    // Truncation counts even for a file that is already empty; its size is not looked at.
    if (flags & O_TRUNC) return true;
    if (!(flags & O_CREAT)) return false;
    // O_EXCL fails on any entry there, a link included; otherwise a link is followed.
    struct stat st {};
    // Only a missing entry counts. With plain O_CREAT a dangling link counts too, since stat fails
    // on it and the open would create the file it points to; with O_EXCL the same link makes lstat
    // succeed, and the open is not counted.
    return (flags & O_EXCL) ? ::lstat(target.c_str(), &st) != 0 : ::stat(target.c_str(), &st) != 0;
}

bool below(const fs::path& path, const std::vector<fs::path>& folders) {
    const std::string text = path.string();
    for (const auto& folder : folders) {
        const std::string base = folder.string();
        // The slash test keeps names that merely begin alike apart: for the base /r/data,
        // /r/data/x is below it and /r/database is not.
        if (text == base || (text.starts_with(base) && text.size() > base.size() && text[base.size()] == '/')) return true;
    }
    return false;
}

// The folders whose writes are counted, less those whose writes are let through uncounted.
struct Watched {
    std::vector<fs::path> counted;
    std::vector<fs::path> uncounted;
    // The uncounted list wins, so a folder can be exempted inside a counted one.
    bool counts(const fs::path& target) const { return below(target, counted) && !below(target, uncounted); }
};

// `folders` below `root`, each also by its real path when that differs.
std::vector<fs::path> watched_paths(const fs::path& root, const std::vector<fs::path>& folders) {
    std::vector<fs::path> out;
    for (const auto& folder : folders) {
        const fs::path path = (root / folder).lexically_normal();
        out.push_back(path);
        std::error_code ec;
        // Descriptor links in /proc give real paths, while path arguments arrive as the child
        // wrote them. If the temporary folder is itself reached by a link, the two differ and both
        // must be known.
        const fs::path real = fs::weakly_canonical(path, ec);
        if (!ec && real != path) out.push_back(real);
    }
    return out;
}

// What one child did. `writes` includes the write it was killed at, although that one did not
// happen. `failure` means the run proves nothing, unlike an "error:" report, which comes from the
// operation itself.
struct ChildRun {
    std::uint64_t writes = 0;
    bool killed = false;
    std::string report;  // what the child said: "ok", "error:<why>"
    std::string failure;  // what went wrong with the run itself
};

// Starts the child on `root`; kills it just before its `cut_at`-th write that `watched` counts
// (never when 0).
ChildRun run_child(const Options& options, const fs::path& root, const Watched& watched,
                   std::uint64_t cut_at) {
    ChildRun out;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        out.failure = std::string("socketpair: ") + std::strerror(errno);
        return out;
    }
    // Lies inside root, so clear_folder removes the child's temporary files before the next run.
    const fs::path tmp = root / ".crash-cut-tmp";
    fs::create_directories(tmp);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        // The old values are dropped first, because a repeated name in the environment would leave
        // it open which one getenv finds. Other variables pass through unchanged.
        if (!v.starts_with("TMPDIR=") && !v.starts_with(kEnvRoot) && !v.starts_with(kEnvSocket)) env_text.emplace_back(v);
    }
    env_text.push_back(fmt::format("TMPDIR={}", tmp.string()));
    env_text.push_back(fmt::format("{}={}", kEnvRoot, root.string()));
    env_text.push_back(fmt::format("{}={}", kEnvSocket, kSocketFd));
    std::vector<char*> envp;
    // The pointers refer into env_text, so they are taken only after its last push_back; a later
    // one could move the strings.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + options.child_test;
    char* argv[] = {program.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both socket ends are close-on-exec, but the copy made by dup2 is not, so just this one
    // survives into the new program.
    posix_spawn_file_actions_adddup2(&actions, pair[1], kSocketFd);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    const int sock = pair[0];
    // posix_spawn returns its error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) {
        ::close(sock);
        out.failure = std::string("posix_spawn: ") + std::strerror(spawned);
        return out;
    }

    // One deadline covers the whole run, so each wait gets what is left of it. The remainder is
    // held at 0 or more because poll takes a negative timeout as no limit.
    const auto deadline = std::chrono::steady_clock::now() + options.child_timeout;
    auto wait_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, left.count()));
    };
    // With flags 0 it does a single recv, to be called once poll has shown the socket ready, as a
    // second could block. With MSG_DONTWAIT it drains all that is queued. A result of 0 means the
    // other end is closed.
    auto read_report = [&](int flags) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(sock, buffer, sizeof(buffer), flags);
            if (n <= 0) return n;
            out.report.append(buffer, static_cast<std::size_t>(n));
            if (flags == 0) return n;
        }
    };

    // The listener comes first; a child that fails before it says why on the socket.
    int listener = -1;
    {
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, wait_ms()) == 1) {
            char peek = 0;
            // Peeking leaves the byte in place: for receive_fd if it is the marker, or as the
            // first letter of an error text that is read further down.
            if (::recv(sock, &peek, 1, MSG_PEEK) == 1 && peek == 'L') listener = receive_fd(sock);
        }
    }
    seccomp_notif_sizes sizes{};
    if (listener >= 0 && ::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
        ::close(listener);
        listener = -1;
    }
    if (listener >= 0) {
        // The kernel's structures may be larger than those in the headers this was built with, so
        // each buffer takes the greater of the two sizes.
        std::vector<std::byte> request_buffer(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
        std::vector<std::byte> response_buffer(std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
        bool socket_open = true;
        // Readable once the child has ended (the listener may hang up only when it is reaped).
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        for (;;) {
            // poll skips negative descriptors. Once the socket has reached its end it is passed as
            // -1; otherwise its lasting hang-up would wake every poll and spin the loop.
            pollfd fds[3] = {{listener, POLLIN, 0}, {socket_open ? sock : -1, POLLIN, 0}, {ended, POLLIN, 0}};
            const int ready = ::poll(fds, 3, wait_ms());
            if (ready == 0) {
                out.failure = "the child took longer than " + std::to_string(options.child_timeout.count()) + " s";
                ::kill(child, SIGKILL);
                break;
            }
            if (ready < 0) {
                if (errno == EINTR) continue;
                out.failure = std::string("poll: ") + std::strerror(errno);
                ::kill(child, SIGKILL);
                break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP)) socket_open = read_report(0) > 0;
            if (fds[0].revents & POLLIN) {
                // The kernel rejects a receive buffer that is not all zero, so it is cleared
                // before each request.
                std::fill(request_buffer.begin(), request_buffer.end(), std::byte{0});
                auto* request = reinterpret_cast<seccomp_notif*>(request_buffer.data());
                if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) {
                    // ENOENT means the waiting call went away before it could be received, for
                    // instance because its thread was killed or interrupted by a signal.
                    if (errno == EINTR || errno == ENOENT) continue;
                    break;
                }
                bool counted = false;
                Why why;
                // A call is counted once however many of its targets are watched, so a rename
                // within the watched folders is one write.
                for (const auto& target : targets_of(*request, why))
                    counted = counted || (watched.counts(target) && changes(*request, target));
                if (!why.text.empty()) {
                    // Counting less would pass checks that never cut where they should.
                    out.failure = "the write counter cannot count every kind of write: " + why.text;
                    ::kill(child, SIGKILL);
                    break;
                }
                // With cut_at 3, two counted writes go through and the third brings the count to 3
                // and ends the child. With cut_at 0 there is no match, as the count is at least 1
                // when compared. Uncounted calls do not advance it.
                if (counted && ++out.writes == cut_at) {
                    // The write never happens: the child dies with the call pending.
                    ::kill(child, SIGKILL);
                    // The kill is sent before the listener is closed below. Closing it first would
                    // let the pending call return to the child with an error and the child would
                    // run on.
                    out.killed = true;
                    break;
                }
                std::fill(response_buffer.begin(), response_buffer.end(), std::byte{0});
                auto* response = reinterpret_cast<seccomp_notif_resp*>(response_buffer.data());
                response->id = request->id;
                // The kernel then carries out the call in the child as if unfiltered. This flag
                // requires the error and value fields of the response to be 0, which the clearing
                // above ensures.
                response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
                continue;
            }
            if (fds[0].revents & (POLLHUP | POLLERR)) break;  // no task of the child is left
            // Looked at last, so a request that is ready in the same round is served before the
            // loop ends.
            if (fds[2].revents & POLLIN) break;
        }
        if (ended >= 0) ::close(ended);
        ::close(listener);
    } else if (out.report.empty()) {
        read_report(MSG_DONTWAIT);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child is reaped by now, so whatever it sent is already queued and a read without waiting
    // gets all of it.
    read_report(MSG_DONTWAIT);
    ::close(sock);
    // A child killed at its cut has a signal status by design, so status and report are judged
    // only when the run was left to finish.
    if (!out.killed && out.failure.empty()) {
        // The message shows the raw wait status, in which an exit code of 1 appears as 256.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            out.failure = "the child ended with status " + std::to_string(status);
        else if (out.report.empty())
            out.failure = "the child ended without a report (is '" + options.child_test + "' its test?)";
    }
    return out;
}

// ---- the checks ----

void clear_folder(const fs::path& root) {
    std::error_code ec;
    fs::remove_all(root, ec);
    // Called without an error code, so a root that cannot be created throws instead of letting a
    // run start without its folder.
    fs::create_directories(root);
}

using FileKey = std::pair<std::string, std::string>;  // name, SHA-1

std::string sha1_of(const fs::path& file) {
    // A file that cannot be hashed still gets an entry, with this word as its digest.
    return utils::hash_utils::hash_file_blocking(file, utils::hash_utils::Algorithm::Sha1).value_or("unreadable");
}

// Every regular file below the folders (links not followed), by path relative to root.
std::map<std::string, FileKey> files_below(const fs::path& root, const std::vector<fs::path>& folders) {
    std::map<std::string, FileKey> out;
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::recursive_directory_iterator it(root / folder, ec), end;
        // A folder that does not exist sets ec at once and adds nothing.
        for (; !ec && it != end; it.increment(ec)) {
            // is_regular_file follows links, so a link to a file needs the second test to be left
            // out.
            if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
            out[it->path().lexically_relative(root).string()] = {it->path().filename().string(), sha1_of(it->path())};
        }
    }
    return out;
}

std::vector<std::string> dangling_links(const fs::path& root, const std::vector<fs::path>& folders) {
    std::vector<std::string> out;
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::recursive_directory_iterator it(root / folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (!it->is_symlink(ec)) continue;
            struct stat st {};
            // stat follows the link and fails when its target is missing; the recursive walk
            // itself does not enter linked folders.
            if (::stat(it->path().c_str(), &st) != 0)
                out.push_back("the link '" + it->path().lexically_relative(root).string() + "' dangles");
        }
    }
    return out;
}

std::vector<std::uint64_t> chosen_points() {
    std::vector<std::uint64_t> out;
    const char* text = std::getenv(kEnvPoints);
    if (!text) return out;
    std::stringstream in(text);
    std::string item;
    // "3,17" gives 3 and 17 in the order written, and empty items are skipped. Without the
    // variable the list is empty and run_cuts falls back to spread.
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(std::strtoull(item.c_str(), nullptr, 10));
    return out;
}

}  // namespace

namespace testing {
// Takes an errno value for child_string to fail with. It stays in force for the whole process
// until it is set back to 0.
void make_memory_unreadable(int error) { g_memory_error = error; }
}  // namespace testing

std::size_t Report::faults() const {
    std::size_t n = 0;
    for (const auto& run : runs) n += run.faults.size();
    return n;
}

// Picks cut points from 1 to `writes`, evenly spaced with both ends included. For 11 writes and 4
// cuts the points are 1, 1 + 10 / 3 = 4, 1 + 20 / 3 = 7 and 11. Multiplying before dividing is
// what makes the last one land on the final write. With at least as many cuts as writes, every
// write is chosen.
std::vector<std::uint64_t> spread(std::uint64_t writes, std::size_t cuts) {
    std::vector<std::uint64_t> out;
    if (writes == 0 || cuts == 0) return out;
    if (cuts >= writes) {
        for (std::uint64_t n = 1; n <= writes; ++n) out.push_back(n);
        return out;
    }
    if (cuts == 1) return {writes};
    for (std::size_t i = 0; i < cuts; ++i) out.push_back(1 + i * (writes - 1) / (cuts - 1));
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Returns false in a process that run_child did not start, so the test calling it can go on with
// something else. In the child it does not return: it ends with _Exit, and the parent learns of
// success or failure from the text on the socket, not from the exit code.
bool child_main(const Operation& op) {
    const char* root = std::getenv(kEnvRoot);
    const char* socket_text = std::getenv(kEnvSocket);
    if (!root || !socket_text) return false;
    const int sock = std::atoi(socket_text);
    // Runs before the filter is armed, so writes made while starting are not counted and cannot be
    // cut.
    Started started = op.start(root);
    std::string why;
    const int listener = arm_filter(why);
    if (listener < 0 || !send_fd(sock, listener)) {
        send_text(sock, "error:the write counter could not be armed: " + why);
        std::_Exit(0);
    }
    ::close(listener);
    // From here each notified call blocks its thread until the parent answers.
    const auto failed = started.run();
    send_text(sock, failed ? "error:" + *failed : "ok");
    // Ended as a crash would end it: nothing of the State's shutdown runs.
    std::_Exit(0);
}

// Does the uncut run, then one run per cut point, each from a freshly prepared root. Faults are
// gathered per run and also raised as test failures, so a caller need not examine the report for
// the test to fail.
Report run_cuts(const Operation& op, const Options& options) {
    Report report;
    // The process id keeps test programs running side by side out of each other's folders.
    const fs::path root = fs::temp_directory_path() /
                          ("tdx-crash-cut-" + std::to_string(::getpid()) + "-" + op.name);
    for (const auto& folder : op.launcher_folders) {
        std::error_code ec;
        fs::create_directories(root / folder, ec);
    }
    const Watched watched{watched_paths(root, op.launcher_folders), watched_paths(root, op.uncounted)};

    std::optional<std::string> reference;
    auto one_run = [&](std::uint64_t cut_at) -> CutResult {
        CutResult result;
        result.cut_at = cut_at;
        clear_folder(root);
        op.prepare(root);
        // Taken before the child runs, as the record of what must survive.
        const auto player = files_below(root, op.player_files);
        const ChildRun child = run_child(options, root, watched, cut_at);
        result.killed = child.killed;
        if (cut_at == 0) report.writes = child.writes;
        // Without a valid run there is nothing to retry, so the remaining checks are skipped.
        if (!child.failure.empty()) {
            result.faults.push_back(child.failure);
            return result;
        }
        if (!child.killed && child.report != "ok") result.faults.push_back("the child's run failed: " + child.report);
        if (child.killed && op.lose_unflushed) op.lose_unflushed(root);

        // The retry runs in the parent, without a filter, and follows the uncut run too. The
        // reference is thus the outcome of a complete run plus a retry, the same steps a cut run
        // ends with.
        Started retry = op.start(root);
        if (auto failed = retry.run()) result.faults.push_back("the retry failed: " + *failed);
        // Matching by name and digest, not by path, accepts a file that was moved elsewhere below
        // the launcher's folders, but not one that was renamed or altered.
        std::set<FileKey> kept;
        for (const auto& [path, key] : files_below(root, op.launcher_folders)) kept.insert(key);
        for (const auto& [path, key] : player)
            if (!kept.contains(key))
                result.faults.push_back("the player's file '" + path + "' is nowhere whole below the launcher's folders");
        for (auto& fault : dangling_links(root, op.launcher_folders)) result.faults.push_back(std::move(fault));
        if (op.check)
            for (auto& fault : op.check(root)) result.faults.push_back(std::move(fault));
        const std::string outcome = op.outcome ? op.outcome(root) : std::string();
        // The uncut run sets this, as it goes first and cut runs follow only if it had no faults.
        // Without an outcome function both sides are empty and compare equal.
        if (!reference) reference = outcome;
        else if (outcome != *reference)
            result.faults.push_back("the retry ended otherwise than the uncut run:\n--- uncut run\n" + *reference +
                                    "\n--- retried run\n" + outcome);
        retry.run = nullptr;  // what it holds of the State goes first
        if (retry.stop) retry.stop();
        return result;
    };

    report.runs.push_back(one_run(0));
    // With no writes there would be no points to cut at, and the test would pass without having
    // checked anything.
    if (report.writes == 0 && report.runs.back().faults.empty())
        report.runs.back().faults.push_back("the uncut run made no write below the launcher's folders");
    if (report.runs.back().faults.empty()) {
        auto points = chosen_points();
        // Points from the environment replace the spread and are not held to the number of writes.
        // One beyond the last write leaves the child unkilled, and its run is checked like the
        // others.
        if (points.empty()) points = spread(report.writes, options.cuts);
        for (const auto n : points) report.runs.push_back(one_run(n));
    }

    std::size_t killed = 0;
    for (const auto& run : report.runs) {
        killed += run.killed;
        for (const auto& fault : run.faults)
            ADD_FAILURE() << op.name << (run.cut_at == 0 ? std::string(", uncut run") : ", cut at write " + std::to_string(run.cut_at))
                          << ": " << fault;
    }
    std::cout << "crash_cut: " << op.name << ": " << report.writes << " writes in the uncut run, "
              << report.runs.size() - 1 << " cut points, " << killed << " children killed, " << report.faults()
              << " faults" << std::endl;
    std::error_code ec;
    fs::remove_all(root, ec);
    return report;
}

}  // namespace crash_cut
