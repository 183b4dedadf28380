#pragma once
// The command line's actions: "launch" (a profile with one-off overrides), "temp" (a throw-away
// instance) and "modpack" (install a pack and start it). A cold start's action waits until the
// State holds profiles; a second start's action waits until the running launcher's State has
// finished its start (at most kHotStateWait). No action ends the process: the outcome goes to
// the log and, for a modpack, to standard output.

#include <chrono>
#include <cstdio>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line.hpp"
#include "commands/modpack_command.hpp"
#include "commands/profile_launch_command.hpp"
#include "error/app_error.hpp"
#include "state/post_init.hpp"

namespace cli {

using commands::modpack_command::ModpackArgs;
using commands::profile_command::TempLaunchArgs;

// A world or a server to enter right after the game starts; never both.
struct QuickPlay {
    std::optional<std::string> world;
    std::optional<std::string> server;

    // "--world and --server are mutually exclusive" when both are given.
    static std::expected<QuickPlay, std::string> from_matches(const SubcommandMatches& matches);
};

struct LaunchArgs {
    std::string profile;  // UUID or exact name
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
    std::optional<std::string> loader_version;
    std::optional<std::string> pack;
    QuickPlay quick_play;
    std::vector<std::string> local_mods;
    std::optional<std::string> account;
    std::vector<std::string> jvm_args;

    // "--profile is required", or the quick-play error.
    static std::expected<LaunchArgs, std::string> from_matches(const SubcommandMatches& matches);
};

// Reads the "temp" subcommand; an error is the text the caller logs.
std::expected<TempLaunchArgs, std::string> read_temp_launch_args(const SubcommandMatches& matches);
// Reads the "modpack" subcommand; an error is the text the caller logs.
std::expected<ModpackArgs, std::string> read_modpack_args(const SubcommandMatches& matches);

// One action: launch, temp or modpack, in that order.
using DispatchAction = std::variant<LaunchArgs, TempLaunchArgs, ModpackArgs>;

// The action a subcommand asks for: none when the subcommand is no action ("version"), else
// the action or its reader's error text.
std::optional<std::expected<DispatchAction, std::string>> read_action(const SubcommandMatches& matches);

// The command line of a cold start, read before the window shell starts (the version line and
// the help were answered even earlier, see terminal_answer): the action to run once the State
// exists, if any. An unknown subcommand is logged ("[CLI cold] unknown subcommand ...") and the
// program starts as usual; an argument error of a known subcommand is logged as
// "[CLI cold] <name>: <error>" and also written to `err` for the person at the terminal. A
// command line that does not parse at all (a lone link, a stray option) is passed over quietly.
std::optional<DispatchAction> read_cold_start(const std::vector<std::string>& args, std::FILE* err = stderr);

// What run_action calls; tests record them.
struct ActionOps {
    std::function<Result<void>(const LaunchArgs&)> launch;
    std::function<Result<void>(const TempLaunchArgs&)> launch_temp;
    std::function<std::expected<base::Uuid, std::string>(const ModpackArgs&)> install_modpack;
    // One line (without its line feed) to standard output.
    std::function<void(const std::string&)> print_line;
};
ActionOps default_action_ops();

// Carries the action out, labelled "cold" or "hot" in its log lines.
void run_action(const DispatchAction& action, std::string_view label, const ActionOps& ops = default_action_ops());

// The wait of a cold-start action: at most `tries` times, ask whether the State holds a
// profile (this waits for the State itself), else pause.
struct ColdWait {
    int tries = 600;
    std::chrono::milliseconds pause{100};
    // Waits for the State, then lists the profiles: true when at least one exists; a failed
    // listing counts as none.
    std::function<bool()> has_profiles;
    std::function<void(std::chrono::milliseconds)> sleep;
    ActionOps ops;
};
ColdWait default_cold_wait();

// The waiting task's body: waits as above, then runs the action labelled "cold".
void run_after_state_init(const DispatchAction& action, const ColdWait& wait = default_cold_wait());

// A cold start's action: spawned on the runtime, returns at once. The handle is not kept.
void spawn_dispatch_after_state_init(const state::AppHandle& app, DispatchAction action,
                                     ColdWait wait = default_cold_wait());
// How long a second start's action waits for the running launcher's State: a shortcut clicked
// twice hands its action to a launcher that is still starting.
inline constexpr std::chrono::seconds kHotStateWait{60};

// The wait of a second start's action for the running launcher's State.
struct HotWait {
    std::chrono::milliseconds limit = kHotStateWait;
    // Waits at most the given time for the State's start to end: whether it ended (ready, or
    // failed, when the action meets the failure's own error).
    std::function<bool(std::chrono::milliseconds)> state_ready;
    ActionOps ops;
};
HotWait default_hot_wait();

// The waiting task's body: when the State's start has not ended yet, says in the log that the
// action waits for it, waits at most `wait.limit`, then runs the action labelled "hot"; after
// the limit it logs that the action failed and why, and runs nothing.
void run_handed_over(const DispatchAction& action, const HotWait& wait = default_hot_wait());

// A second start's action: runs as above as its own task, returns at once.
void dispatch_hot_start(const state::AppHandle& app, DispatchAction action, HotWait wait = default_hot_wait());

}  // namespace cli
