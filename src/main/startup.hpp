#pragma once
// The start-up task: turns a freshly started process into a running launcher. In order it
// creates the hidden updater window, builds the State in its two phases, on failure shows
// the start-up failure dialog (with the database reset when that can help), on success
// starts the background jobs, runs the update check unless it is off or the program runs as
// a Flatpak (and closes the updater window when the check left it hidden, whether or not its
// page ever heard the check's "close"), shows and focuses the main window, and then tells the
// user when the old profile list could not be read.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "desktop/app_handle.hpp"
#include "state/config_state.hpp"
#include "state/db.hpp"
#include "state/post_init.hpp"
#include "utils/runtime.hpp"

namespace app::startup {

inline constexpr std::string_view kUpdaterLabel = "updater";
inline constexpr std::string_view kFailureTitle = "RivedOvuzod Launcher - Startup Failed";
inline constexpr std::string_view kResetButton = "Reset database and restart";
inline constexpr std::string_view kQuitButton = "Quit";
inline constexpr std::string_view kResetFailedTitle = "RivedOvuzod Launcher - Reset Failed";
inline constexpr std::string_view kProfilesNotReadTitle = "RivedOvuzod Launcher - Old Profiles Not Read";

// "updater.html", 325 x 400, centred, no decorations, not resizable, hidden.
desktop::WindowConfig updater_window_config();

// The start-up failure dialog. With `offer_reset` its buttons are "Reset database and
// restart" (answer 0) and "Quit" (answer 1); without, "Quit" only and no reset lines.
// `trouble`: what the launcher's folder is short of (a full disk ...), said after the error.
desktop::MessageDialog failure_dialog(const AppError& error, bool offer_reset,
                                      const std::optional<std::string>& trouble = std::nullopt);
desktop::MessageDialog reset_failure_dialog(const AppError& error);
// The warning after a start whose first takeover could not read the old profile list: the
// profile manager's words (what happened, where the list was kept) and "OK".
desktop::MessageDialog profiles_not_read_dialog(const std::string& words);

// What the task works with; tests replace the parts they watch.
struct Env {
    // State::init with the application handle.
    std::function<Result<void>(const state::AppHandle&)> init_state;
    // Whether moving the database aside can help after this init error.
    std::function<bool(const AppError&)> reset_can_help;
    // "Reset database and restart": what the database reset did.
    std::function<Result<state::db::ResetOutcome>()> reset_database;
    // What the launcher's folder is short of for a start, in the player's words (none: nothing).
    std::function<std::optional<std::string>()> disk_trouble;
    // The configuration of the started State (State::get, then the settings).
    std::function<Result<state::LauncherConfig>()> launcher_config;
    std::function<bool()> is_flatpak;
    // The update check with the beta flag and the updater window's label when it exists.
    std::function<void(const state::AppHandle&, bool beta, std::optional<std::string> updater)> check_for_updates;
    // Sends "updater_status" with a status word and a message, without progress.
    std::function<void(desktop::AppHandle&, std::string_view status, const std::string& message)> emit_status;
    // Starts the background jobs and forgets them.
    std::function<void()> spawn_background_jobs;
    // Shows a dialog and waits for its answer (index of the button, none when dismissed).
    std::function<Result<std::optional<std::size_t>>(desktop::AppHandle&, const desktop::MessageDialog&)> show_dialog;
    // The started State's words about an old profile list it could not read, if any.
    std::function<std::optional<std::string>()> takeover_notice;
    // Time source of the 200 ms pauses before the updater window closes.
    utils::Clock* clock = nullptr;
};

// The program's own (main/composition.cpp).
Env default_env();

// Runs the whole task on the calling thread (the dialogs block it).
void run_startup_task(const state::AppHandle& app, Env env = default_env());
// Spawns the task once on the global runtime; nothing waits for it.
void spawn_startup_task(const state::AppHandle& app, Env env = default_env());

// Temp-profile reaping, skin-render pruning, oversized game-log cleanup, the shared mod-cache
// clean-up and the recovery of interrupted file replacements and modpack switches, each as
// its own task in that order.
void spawn_background_jobs();

// After the window loop ended, before the process ends: the database snapshot a profile
// change still waits for is taken.
void before_exit();

}  // namespace app::startup
