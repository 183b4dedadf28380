#pragma once
// The setup step: runs once on the main thread when the shell's event loop is ready and the
// configured windows exist. It reads a cold start's command line, makes the tray, registers
// the URL scheme and wires the deep links, hands a link that started the process to the
// deep-link handler, starts the start-up task and attaches the main window's handlers.

#include <functional>

#include "error/app_error.hpp"
#include "shell/app_handle.hpp"
#include "state/post_init.hpp"

namespace app {

struct SetupEnv {
    // Starts the start-up task (spawned, not awaited).
    std::function<void(const state::AppHandle&)> spawn_startup_task;
};
SetupEnv default_setup_env();

// Fails only when the tray cannot be made.
Result<void> setup_step(shell::AppHandle& app, const SetupEnv& env = default_setup_env());

// A shared handle that does not own the shell (the shell lives until the process ends).
state::AppHandle shared_handle(shell::AppHandle& app);

}  // namespace app
