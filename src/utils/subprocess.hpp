#pragma once
// Running an outside program directly (no shell) and collecting what it prints.
//
// The child gets /dev/null as standard input, pipes for standard output and standard error,
// and a process group of its own, so a time limit can take down the whole group (a wrapper
// script and whatever it started) rather than only the first process.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/types.h>

#include "error/app_error.hpp"

namespace utils::subprocess {

struct Command {
    std::filesystem::path program;  // executed as given, never looked up in PATH
    std::vector<std::string> args;  // after the program name
    // Variables taken out of the inherited environment.
    std::vector<std::string> env_remove;
    // Variables set (or replaced) in the child's environment.
    std::vector<std::pair<std::string, std::string>> env_set;
    // Keep the last kMaxCapturedBytes of each stream rather than the first (where a
    // failing program says why).
    bool keep_tail = false;
};

struct Output {
    int wait_status = 0;  // as waitpid reports it
    std::string out;      // standard output bytes
    std::string err;      // standard error bytes
    std::size_t out_dropped = 0;  // bytes of standard output read but not kept
    std::size_t err_dropped = 0;  // the same for standard error

    // Exited normally with code 0.
    bool success() const;
};

// Bytes kept per stream; the rest is read and dropped so the child never blocks on a full pipe.
// Which bytes are kept, the first or the last, is the command's choice.
inline constexpr std::size_t kMaxCapturedBytes = 4 * 1024 * 1024;

// ---- the environment of every child ----
//
// Every child the launcher starts (the game and the companion client, installers and their
// processors, Java probes, the companion's preparer, hooks, desktop helpers) gets the
// environment built here. A variable that hands the launcher a secret is read once, at start,
// by withhold_variable: its value is taken out of the process's own environment (so no child a
// library starts inherits it either) and its name is remembered, so no environment built here
// ever holds it, whatever sets it again later. The bytes of the value in the environment the
// process was started with are overwritten, so /proc/<pid>/environ, which any process of the
// user may read (the game reads its parent's), no longer shows it.

// The variable's value (none when unset), read once and taken out of the process's environment.
// Later calls for the same name give the value read the first time. Called at start, before
// other threads read the environment.
std::optional<std::string> withhold_variable(std::string_view name);
// The names withheld so far, for children started by a library from a launch context.
std::vector<std::string> withheld_names();

// The launcher's environment as "NAME=value" entries, without the withheld variables and the
// ones named in `remove` or in `set`, followed by the `set` ones in order.
std::vector<std::string> environment(std::span<const std::pair<std::string, std::string>> set = {},
                                     std::span<const std::string> remove = {});
// The environment the launcher starts itself anew with (a restart): its own, with the withheld
// variables given back, since the new process reads them at its start like this one did.
std::vector<std::string> relaunch_environment();

// Entries as the NULL-terminated array that posix_spawn and exec take; it owns the texts.
class EnvironmentBlock {
public:
    explicit EnvironmentBlock(std::vector<std::string> entries);
    EnvironmentBlock(const EnvironmentBlock&) = delete;
    EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

// ---- the descriptors of every child ----
//
// Every child the launcher starts holds its standard streams and nothing else of the launcher:
// a socket, a file or a pipe that the launcher (or a library it uses) holds open without
// close-on-exec would otherwise live on in the game, a hook or an installer step for as long as
// it runs. Added to a spawn's file actions after those that set up the standard streams: every
// descriptor from 3 up is closed in the child before the program starts. 0, or the errno.
int close_other_descriptors(posix_spawn_file_actions_t* actions);

// A child started by start_piped: its pid and the read ends of its standard output and
// standard error (close-on-exec; the caller closes them and reaps the child).
struct Started {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Starts the command with /dev/null as standard input, pipes for standard output and standard
// error and a process group of its own. Failing to start is an Io error.
Result<Started> start_piped(const Command& command);

// Kills the child's process group (and the child) and waits for it; its wait status.
int kill_and_reap(pid_t pid);

// Runs the command to its end and returns its output, whatever the exit status. With a limit,
// a child still running (or holding its pipes open) when it passes is killed with its process
// group, reaped, and the result is none. Failing to start, or to read, is an Io error.
Result<std::optional<Output>> run_captured(const Command& command,
                                           std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The first "<entry>/<name>" of a PATH-like value that is an executable file. Empty and
// relative entries are skipped: they would name files in the working directory.
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_value);

}  // namespace utils::subprocess
