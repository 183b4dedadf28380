#pragma once
// This test program started again as a real child process that runs only the tests a filter
// names: for a test that needs a process of its own (one to kill, or one started with a given
// environment, which the launcher's own process starts would change).
//
//   const pid_t child = self_child::spawn("Child.*", {"NAME=value"}, {{pipe_end, 50}});

#include <spawn.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace self_child {

// Starts the child with the environment of this process, the entries of `set` ("NAME=value")
// in place of any of the same names, and `handed` descriptors of this process under the numbers
// given (open in the child whatever their close-on-exec flag here). The child's id; -1 (with
// errno) when it could not start.
inline pid_t spawn(const std::string& gtest_filter, const std::vector<std::string>& set,
                   const std::vector<std::pair<int, int>>& handed) {
    const auto replaced = [&](std::string_view entry) {
        return std::any_of(set.begin(), set.end(), [&](const std::string& s) {
            return entry.starts_with(std::string_view(s).substr(0, s.find('=') + 1));
        });
    };
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), set.begin(), set.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [fd, number] : handed) posix_spawn_file_actions_adddup2(&actions, fd, number);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + gtest_filter;
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        errno = spawned;
        return -1;
    }
    return child;
}

}  // namespace self_child
