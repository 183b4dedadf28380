// Capturing a game's output: 200 MB written by a child through forward_pipe into the
// bounded writer (10 MiB segments, gzip rollovers), beside `gzip -c` of the same 200 MB.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utils/bounded_log_writer.hpp"
#include "utils/runtime.hpp"

// Handed to posix_spawnp, so the shell and the programs it starts inherit this process's
// environment, PATH among it.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The steady clock does not follow changes of the system time, so a clock adjustment during a long
// run cannot distort a span.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Game-like console lines: repeated shapes with changing numbers and names.
void make_input(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    // The fixed seed gives the same number sequence on each run, so separate runs measure the same
    // load.
    std::mt19937 rng(42);
    const char* sources[] = {"main/INFO", "Render thread/WARN", "Server thread/INFO", "Worker-Main-3/DEBUG"};
    const char* texts[] = {"Loaded chunk", "Preparing spawn area", "Reloading ResourceManager", "Sound engine started",
                           "Can't keep up! Is the server overloaded?", "Saving chunks for level"};
    const auto r = [&](unsigned bound) { return static_cast<unsigned>(rng() % bound); };
    std::size_t written = 0;
    char line[256];
    // The size is tested before a line and not within it, so the file ends on a whole line and may
    // pass `bytes` by less than one line.
    while (written < bytes) {
        // snprintf returns the length without the closing NUL, which is what the write below
        // needs. The longest line these tables can give is about 100 characters, well inside the
        // 256; a longer text must still fit, because the return value counts cut characters too.
        int n = std::snprintf(line, sizeof line, "[%02u:%02u:%02u] [%s]: %s %u/%u (%u ms) mod-%u\n", r(24), r(60),
                              r(60), sources[r(4)], texts[r(6)], r(10000), r(10000), r(500), r(300));
        out.write(line, n);
        written += static_cast<std::size_t>(n);
    }
}

// Starts `sh -c command` and returns its pid without waiting, so the caller has to reap it with
// waitpid. A negative stdout_fd leaves the child on this process's standard output.
pid_t spawn_shell(const std::string& command, int stdout_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made on descriptor 1 does not carry the close-on-exec flag, so it survives the exec
    // although the pipe's own descriptors are closed there.
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    posix_spawnp(&pid, "sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

int main() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable string and
    // not a temporary.
    std::string tmpl = (fs::temp_directory_path() / "tdx-logbench-XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());
    const fs::path input = dir / "input.txt";
    const std::size_t total = 200u * 1024 * 1024;
    make_input(input, total);

    // Reference: gzip -c of the same bytes.
    auto start = std::chrono::steady_clock::now();
    // The output goes to a file through the shell's redirection, so no pipe is involved in the
    // reference time. The single quotes keep a path with spaces in one piece.
    pid_t gz = spawn_shell("gzip -c '" + input.string() + "' > '" + (dir / "reference.gz").string() + "'", -1);
    int status = 0;
    ::waitpid(gz, &status, 0);
    double reference = seconds_since(start);

    // Capture: the child writes to a pipe, forward_pipe writes segments and gzips them.
    auto writer = utils::bounded_log_writer::BoundedLogWriter::create(dir / "tdx-process.log");
    if (!writer) {
        std::fprintf(stderr, "cannot create the writer: %s\n", writer.error().message().c_str());
        return 1;
    }
    auto shared = std::make_shared<utils::bounded_log_writer::SharedLogWriter>(std::move(*writer));
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return 1;
    start = std::chrono::steady_clock::now();
    // The child's only way to the pipe is its standard output. This process must close its own
    // p[1] straight after: a pipe reports its end only once the last write end is closed, and the
    // reader's join depends on that.
    pid_t child = spawn_shell("cat '" + input.string() + "'", p[1]);
    ::close(p[1]);
    // The task captures the shared pointer by value, which keeps the writer alive for as long as
    // the task runs.
    auto task = utils::Runtime::global().spawn([fd = p[0], shared] {
        utils::bounded_log_writer::forward_pipe(fd, shared, "stdout");
    });
    (void)task.join();
    ::waitpid(child, &status, 0);
    // Taken after the join as well as the wait, so the span includes draining what was still in
    // the pipe when the child ended.
    double capture = seconds_since(start);

    std::size_t archives = 0;
    // Each existing archive adds 1, a missing one 0; only the suffixes .1.gz to .5.gz are looked
    // for.
    for (int k = 1; k <= 5; ++k) archives += fs::exists(dir / ("tdx-process.log." + std::to_string(k) + ".gz"));
    std::printf("200 MB through forward_pipe (10 MiB segments, %zu archives kept): %.2f s\n", archives, capture);
    std::printf("gzip -c of the same 200 MB:                                 %.2f s\n", reference);
    std::printf("ratio: %.2fx\n", capture / reference);
    fs::remove_all(dir);
    return 0;
}
