#pragma once
// The fixed table of the program's IPC commands: each name once, with how it runs and the
// subsystem whose logic it carries. Nine commands are plain synchronous functions answered on
// the event-loop thread (inline); every other one runs as a task on the shared runtime.

#include <span>
#include <string_view>

namespace app {

enum class CommandMode { Task, Inline };

struct CommandSpec {
    std::string_view name;
    CommandMode mode;
    int subsystem;
};

inline constexpr std::size_t kCommandCount = 269;

// Every command, grouped by subsystem, in dispatch order.
std::span<const CommandSpec> command_table();
// The entry whose name has exactly these bytes; none for any other name.
const CommandSpec* find_command(std::string_view name);

}  // namespace app
