/*
 * Turns command-line subcommands into actions and runs them once the launcher can take them. A
 * cold start goes from read_cold_start() through spawn_dispatch_after_state_init(), which polls
 * for profiles; an action handed to a running launcher goes through dispatch_hot_start(), which
 * waits for the state to be ready. Both end in run_action(), which picks the operation by the
 * variant's type and logs the outcome. The operations and waits are passed in as callables, with
 * the default_* functions supplying the real ones.
 */
#include "cli/actions.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/runtime.hpp"

namespace cli {

namespace {
constexpr std::string_view kTarget = "cli";
constexpr std::string_view kModpackTarget = "commands::modpack_command";

std::string command_error_debug(AppError e) { return CommandError::from(std::move(e)).debug(); }

// How the log names an action: "launch", "temp launch" or "modpack install", and as the start
// of a line.
std::string action_name(const DispatchAction& action) {
    if (std::holds_alternative<LaunchArgs>(action)) return "launch";
    if (std::holds_alternative<TempLaunchArgs>(action)) return "temp launch";
    return "modpack install";
}
std::string action_title(const DispatchAction& action) {
    std::string name = action_name(action);
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

Result<void> launch_with_overrides(const LaunchArgs& a) {
    // Filled by position, so these values must stay in the order of the struct's fields.
    commands::profile_command::LaunchOverrides overrides{a.game_version, a.loader, a.loader_version, a.pack};
    return commands::profile_command::launch_profile_with_overrides(a.profile, overrides, a.quick_play.world,
                                                                    a.quick_play.server, a.local_mods, a.account,
                                                                    a.jvm_args);
}

}  // namespace

// Both options may be absent; only giving both is an error.
std::expected<QuickPlay, std::string> QuickPlay::from_matches(const SubcommandMatches& matches) {
    QuickPlay q{arg_str(matches, "world"), arg_str(matches, "server")};
    if (q.world && q.server) return std::unexpected(std::string("--world and --server are mutually exclusive"));
    return q;
}

// Only --profile is required; the other options stay empty when not given. The first problem found
// is the one returned.
std::expected<LaunchArgs, std::string> LaunchArgs::from_matches(const SubcommandMatches& matches) {
    LaunchArgs a;
    auto profile = arg_str(matches, "profile");
    if (!profile) return std::unexpected(std::string("--profile is required"));
    a.profile = std::move(*profile);
    a.game_version = arg_str(matches, "mc");
    a.loader = arg_str(matches, "loader");
    a.loader_version = arg_str(matches, "loader-version");
    a.pack = arg_str(matches, "pack");
    auto quick = QuickPlay::from_matches(matches);
    if (!quick) return std::unexpected(quick.error());
    a.quick_play = std::move(*quick);
    a.local_mods = arg_list(matches);
    a.account = arg_str(matches, "account");
    a.jvm_args = arg_words(matches);
    return a;
}

// Unlike a profile launch, this needs both --mc and --loader. If both are missing, only --mc is
// reported.
std::expected<TempLaunchArgs, std::string> read_temp_launch_args(const SubcommandMatches& matches) {
    TempLaunchArgs a;
    auto mc = arg_str(matches, "mc");
    if (!mc) return std::unexpected(std::string("--mc is required"));
    auto loader = arg_str(matches, "loader");
    if (!loader) return std::unexpected(std::string("--loader is required"));
    auto quick = QuickPlay::from_matches(matches);
    if (!quick) return std::unexpected(quick.error());
    a.game_version = std::move(*mc);
    a.loader = std::move(*loader);
    a.quick_play_singleplayer = std::move(quick->world);
    a.quick_play_multiplayer = std::move(quick->server);
    a.loader_version = arg_str(matches, "loader-version");
    a.pack = arg_str(matches, "pack");
    a.name = arg_str(matches, "name");
    a.local_mods = arg_list(matches);
    a.account = arg_str(matches, "account");
    a.jvm_args = arg_words(matches);
    return a;
}

std::expected<ModpackArgs, std::string> read_modpack_args(const SubcommandMatches& matches) {
    return ModpackArgs::from_matches(matches.args);
}

// Has three outcomes: nullopt for a name it does not handle, an error text for bad arguments, or
// the action. Callers must check the optional before the expected inside it.
std::optional<std::expected<DispatchAction, std::string>> read_action(const SubcommandMatches& matches) {
    using Out = std::expected<DispatchAction, std::string>;
    // Generic because each reader returns its own type; the lambda brings them to the common
    // variant.
    auto wrap = [](auto parsed) -> Out {
        if (!parsed) return std::unexpected(parsed.error());
        return DispatchAction(std::move(*parsed));
    };
    if (matches.name == "launch") return wrap(LaunchArgs::from_matches(matches));
    if (matches.name == "temp") return wrap(read_temp_launch_args(matches));
    if (matches.name == "modpack") return wrap(read_modpack_args(matches));
    return std::nullopt;
}

// Returns an action only for a known subcommand with valid arguments. The other outcomes share
// nullopt, and just the log or err tells them apart. A null err means the problem is logged but
// not printed.
std::optional<DispatchAction> read_cold_start(const std::vector<std::string>& args, std::FILE* err) {
    auto tell = [err](const std::string& name, const std::string& error) {
        LOG_ERROR(kTarget, "[CLI cold] {}: {}", name, error);
        if (!err) return;
        std::fputs(fmt::format("error: {}\n\nFor more information, try 'rivedovuzod-launcher {} --help'.\n", error, name)
                       .c_str(),
                   err);
        std::fflush(err);
    };
    auto parsed = parse_args(args);
    if (!parsed) {
        // A parse failure is reported only when it belongs to a subcommand and is not a help
        // request; otherwise the function returns without a message.
        if (parsed.error().subcommand && !parsed.error().help) tell(*parsed.error().subcommand, parsed.error().message);
        return std::nullopt;
    }
    if (!parsed->subcommand) return std::nullopt;
    const auto& sub = *parsed->subcommand;
    // Tested before read_action() so that an unknown name is logged, whereas a defined subcommand
    // that read_action() does not handle passes quietly.
    if (!definition()["subcommands"].contains(sub.name)) {
        LOG_INFO(kTarget, "[CLI cold] unknown subcommand '{}', falling through to GUI", sub.name);
        return std::nullopt;
    }
    auto action = read_action(sub);
    if (!action) return std::nullopt;
    if (!*action) {
        tell(sub.name, action->error());
        return std::nullopt;
    }
    // One dereference opens the optional and the other the expected; both were checked above.
    return std::move(**action);
}

ActionOps default_action_ops() {
    ActionOps ops;
    ops.launch = &launch_with_overrides;
    // The cast selects the overload taking TempLaunchArgs; the bare name would be ambiguous for
    // the callable.
    ops.launch_temp = static_cast<Result<void> (*)(const TempLaunchArgs&)>(&commands::profile_command::launch_temp_profile);
    ops.install_modpack = [](const ModpackArgs& a) { return commands::modpack_command::install_and_launch(a); };
    ops.print_line = [](const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        // Flushed line by line, because stdout to a pipe is block-buffered and a reader would
        // otherwise see the result late.
        std::fflush(stdout);
    };
    return ops;
}

// Runs the operation on the calling thread and returns no result: failures end in the log, and for
// a modpack also on the output line. The label, "cold" or "hot", marks which path the action came
// by.
void run_action(const DispatchAction& action, std::string_view label, const ActionOps& ops) {
    if (const auto* launch = std::get_if<LaunchArgs>(&action)) {
        if (auto r = ops.launch(*launch); r) LOG_INFO(kTarget, "[CLI {}] Launch dispatched.", label);
        else LOG_ERROR(kTarget, "[CLI {}] Launch failed: {}", label, command_error_debug(r.error()));
    } else if (const auto* temp = std::get_if<TempLaunchArgs>(&action)) {
        if (auto r = ops.launch_temp(*temp); r) LOG_INFO(kTarget, "[CLI {}] Temp launch dispatched.", label);
        else LOG_ERROR(kTarget, "[CLI {}] Temp launch failed: {}", label, command_error_debug(r.error()));
    } else if (const auto* modpack = std::get_if<ModpackArgs>(&action)) {
        LOG_INFO(kTarget, "[CLI {}] Modpack install starting.", label);
        if (auto id = ops.install_modpack(*modpack); id) {
            ops.print_line("[modpack] profile " + id->to_string());
            LOG_INFO(kModpackTarget, "[modpack] done: profile {}", id->to_string());
        } else {
            ops.print_line("[modpack] FAILED: " + id.error());
            LOG_ERROR(kModpackTarget, "[modpack] {}", id.error());
        }
        // Written after success and failure alike; the line before it tells which one it was.
        LOG_INFO(kTarget, "[CLI {}] Modpack install finished.", label);
    }
}

ColdWait default_cold_wait() {
    ColdWait wait;
    // A missing state, a missing profile manager and a failed listing count as "not yet", the same
    // as an empty list, so the caller keeps polling.
    wait.has_profiles = [] {
        auto state = state::State::get();
        if (!state || !state->profile_manager) return false;
        const auto profiles = state->profile_manager->list_profiles();
        return profiles && !profiles->empty();
    };
    wait.sleep = [](std::chrono::milliseconds d) { utils::Runtime::sleep(d); };
    wait.ops = default_action_ops();
    return wait;
}

// Waits for at least one profile but runs the action regardless once the tries are used up. With 3
// tries and a pause of 100 ms it goes ahead after about 300 ms; a launch that then finds no
// profile is left to report its own error.
void run_after_state_init(const DispatchAction& action, const ColdWait& wait) {
    for (int attempt = 0; attempt < wait.tries; ++attempt) {
        if (wait.has_profiles()) break;
        wait.sleep(wait.pause);
    }
    run_action(action, "cold", wait.ops);
}

void spawn_dispatch_after_state_init(const state::AppHandle&, DispatchAction action, ColdWait wait) {
    // The task outlives this call, so it owns the action and the wait by move; detaching it lets
    // the caller go on without joining.
    utils::Runtime::global()
        .spawn([action = std::move(action), wait = std::move(wait)] { run_after_state_init(action, wait); })
        .detach();
}

HotWait default_hot_wait() {
    HotWait wait;
    // One deadline covers both stages, first the state's appearance and then its readiness. With a
    // limit of 1000 ms and a state that appears after 300, about 700 are left for
    // wait_ready_for(). A limit of zero looks once and does not sleep.
    wait.state_ready = [](std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto state = state::State::try_get();
        for (; !state; state = state::State::try_get()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            utils::Runtime::sleep(std::chrono::milliseconds(50));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The state may turn up just as the deadline passes, so a negative remainder is raised to
        // zero.
        return state->wait_ready_for(std::max(left, std::chrono::milliseconds(0))).has_value();
    };
    wait.ops = default_action_ops();
    return wait;
}

void run_handed_over(const DispatchAction& action, const HotWait& wait) {
    // Used only in the messages, and rounded down to whole seconds: 1500 ms reads as 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait.limit).count();
    // Probing with a zero limit first means the "still starting" line appears only when there is
    // really something to wait for.
    if (!wait.state_ready(std::chrono::milliseconds(0))) {
        LOG_INFO(kTarget, "[CLI hot] The launcher is still starting; the {} waits for it (at most {} s).",
                 action_name(action), seconds);
        // The second call gets the full limit. Unlike the cold path, a timeout drops the action
        // instead of running it anyway.
        if (!wait.state_ready(wait.limit)) {
            LOG_ERROR(kTarget, "[CLI hot] {} failed: the launcher did not finish starting within {} s.",
                      action_title(action), seconds);
            return;
        }
    }
    run_action(action, "hot", wait.ops);
}

// Returns at once; the wait for the state happens in the detached task, so the thread that
// received the action is not held up.
void dispatch_hot_start(const state::AppHandle&, DispatchAction action, HotWait wait) {
    utils::Runtime::global()
        .spawn([action = std::move(action), wait = std::move(wait)] { run_handed_over(action, wait); })
        .detach();
}

}  // namespace cli
