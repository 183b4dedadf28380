#pragma once
// The setup step: runs once on the main thread when the shell's event loop is ready and the
// configured windows exist. It hands the cold start's command-line action (read before the
// shell started, cli::read_cold_start) to its waiting task, makes the tray, registers the URL
// scheme and wires the deep links, hands a link that started the process to the deep-link
// handler, starts the start-up task and attaches the main window's handlers.

#include <functional>
#include <optional>

#include "cli/actions.hpp"
#include "error/app_error.hpp"
#include "desktop/app_handle.hpp"
#include "state/post_init.hpp"

namespace app {

struct SetupEnv {
    // Starts the start-up task (spawned, not awaited).
    std::function<void(const state::AppHandle&)> spawn_startup_task;
    // The cold start's command-line action; it waits for the State in a task of its own.
    std::optional<cli::DispatchAction> cold_action;
    std::function<void(const state::AppHandle&, cli::DispatchAction)> spawn_cold_action;
};
// The program's own (main/composition.cpp).
SetupEnv default_setup_env();

// Fails only when the tray cannot be made.
Result<void> setup_step(desktop::AppHandle& app, const SetupEnv& env = default_setup_env());

// A shared handle that does not own the shell (the shell lives until the process ends).
state::AppHandle shared_handle(desktop::AppHandle& app);

}  // namespace app
