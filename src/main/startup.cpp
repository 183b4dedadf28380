#include "main/startup.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "commands/modpack_switch.hpp"
#include "commands/skin_render_command.hpp"
#include "state/state_manager.hpp"
#include "state/profiles/temp_profiles.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/log_archive.hpp"
#include "utils/path_utils.hpp"
#include "state/content/mod_cache_cleanup.hpp"
#include "utils/trash_utils.hpp"

namespace app::startup {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "main";
constexpr std::string_view kUpdaterTarget = "utils::updater_utils";  // the updater window's lines

// Tells the updater window to go away, waits 200 ms and closes it.
void close_updater(desktop::AppHandle& app, Env& env, const std::string& message, std::string_view failure_prefix) {
    env.emit_status(app, "close", message);
    env.clock->sleep_for(200ms);
    if (auto r = app.close(kUpdaterLabel); !r) LOG_ERROR(kTarget, "{}{}", failure_prefix, r.error().message());
}

// The failure path: the dialog, then exit 1 or the database reset and a restart.
void handle_init_failure(desktop::AppHandle& app, Env& env, bool have_updater, const AppError& error) {
    LOG_ERROR(kTarget, "CRITICAL: Failed to initialize state: {}", error.message());
    if (have_updater)
        close_updater(app, env, "Closing due to state init error.", "Failed to close updater window after state init error: ");

    const bool offer_reset = env.reset_can_help(error);
    // The database's own text says already what its folder is short of.
    const auto trouble = error.kind() == ErrorKind::DatabaseUnavailable || !env.disk_trouble ? std::nullopt : env.disk_trouble();
    auto answer = env.show_dialog(app, failure_dialog(error, offer_reset, trouble));
    if (!answer) LOG_ERROR(kTarget, "Could not show the start-up failure dialog: {}", answer.error().message());
    const bool reset = offer_reset && answer && *answer && **answer == 0;
    if (!reset) {
        app.exit(1);
        return;
    }
    auto done = env.reset_database();
    if (done) {
        if (done->aside)
            LOG_INFO(kTarget, "Database moved aside to {}, restarting", base::debug_quoted(*done->aside));
        else
            LOG_INFO(kTarget, "Database kept where it is, restarting");
        if (auto restarted = app.restart(); !restarted) {
            // Without a State this process cannot go on.
            LOG_ERROR(kTarget, "Could not restart after the database reset: {}", restarted.error().message());
            app.exit(1);
        }
        return;
    }
    LOG_ERROR(kTarget, "Could not move the database aside: {}", done.error().message());
    if (auto shown = env.show_dialog(app, reset_failure_dialog(done.error())); !shown)
        LOG_ERROR(kTarget, "Could not show the reset failure dialog: {}", shown.error().message());
    app.exit(1);
}

// After the start-up check: it has sent its "close", but a page that was not listening yet
// (a check that failed at once, before the page loaded) never heard it, and the hidden window
// with its web process would stay for the whole session. So the task closes a window that is
// still hidden itself. One the check showed (an update whose installation failed) stays for
// the player to read and close; one its page already closed is gone.
void close_hidden_updater(desktop::AppHandle& app) {
    const auto window = app.window_state(kUpdaterLabel);
    if (!window || window->visible) return;
    LOG_DEBUG(kTarget, "Update check over: closing the hidden updater window");
    if (auto r = app.close(kUpdaterLabel); !r && app.has_window(kUpdaterLabel))
        LOG_ERROR(kTarget, "Failed to close updater window after the update check: {}", r.error().message());
}

// True when the updater window is there and shown: the check showed it for an update whose
// installation failed, and it holds the error and its Close.
bool updater_shown(desktop::AppHandle& app) {
    const auto window = app.window_state(kUpdaterLabel);
    return window && window->visible;
}

// The updater window with the error stays in front of the main window, shown beneath it, until
// the player closes it: kept above that window (not above other programs and the game), and
// focused.
void keep_updater_in_front(desktop::AppHandle& app) {
    LOG_INFO(kTarget, "The updater window shows the update's failure: it stays in front of the main window.");
    if (auto r = app.set_transient_for(kUpdaterLabel, "main"); !r)
        LOG_ERROR(kTarget, "Failed to keep the updater window in front: {}", r.error().message());
    if (auto r = app.set_focus(kUpdaterLabel); !r)
        LOG_ERROR(kTarget, "Failed to focus the updater window: {}", r.error().message());
}

}  // namespace

desktop::WindowConfig updater_window_config() {
    desktop::WindowConfig c;
    c.label = std::string(kUpdaterLabel);
    c.url = "updater.html";
    c.title = "RivedOvuzod Launcher Update";
    c.width = 325;
    c.height = 400;
    c.resizable = false;
    c.center = true;
    c.decorations = false;
    c.skip_taskbar = false;
    c.always_on_top = false;
    c.visible = false;
    return c;
}

desktop::MessageDialog failure_dialog(const AppError& error, bool offer_reset, const std::optional<std::string>& trouble) {
    desktop::MessageDialog d;
    d.title = std::string(kFailureTitle);
    d.kind = desktop::MessageKind::Error;
    // The invitation to the maker's chat is a deployment value (README "Deploying").
    const std::string support = fmt::format("Support: {}", utils::Endpoints::get("maker_chat"));
    const std::string said = trouble ? fmt::format("{}\n\n{}", error.message(), *trouble) : error.message();
    if (offer_reset) {
        d.message = fmt::format(
            "The RivedOvuzod Launcher could not start.\n\n{}\n\nIf that does not help:\n"
            "\"{}\" first checks the database: one that is not damaged stays as it is, and the launcher only starts "
            "again. A damaged one is kept as app.db.broken.<time>, and your profiles come back from the newest "
            "snapshot of the database (without one, from profiles.json.migrated). A snapshot is taken at most 30 "
            "seconds after each change and when the launcher closes: changes made in the last 30 seconds before the "
            "launcher stopped unexpectedly can be missing.\n\n{}",
            said, kResetButton, support);
        d.buttons = {std::string(kResetButton), std::string(kQuitButton)};
    } else {
        // Moving the database aside cannot mend this failure, so it is not offered.
        d.message = fmt::format("The RivedOvuzod Launcher could not start.\n\n{}\n\n{}", said, support);
        d.buttons = {std::string(kQuitButton)};
    }
    return d;
}

desktop::MessageDialog profiles_not_read_dialog(const std::string& words) {
    desktop::MessageDialog d;
    d.title = std::string(kProfilesNotReadTitle);
    d.kind = desktop::MessageKind::Warning;
    d.message = words;
    d.buttons = {"OK"};
    return d;
}

desktop::MessageDialog reset_failure_dialog(const AppError& error) {
    desktop::MessageDialog d;
    d.title = std::string(kResetFailedTitle);
    d.kind = desktop::MessageKind::Error;
    d.message = error.message();
    return d;
}

void run_startup_task(const state::AppHandle& handle, Env env) {
    if (!env.clock) env.clock = &utils::real_clock();
    desktop::AppHandle& app = *handle;

    // Step 1: the hidden updater window.
    LOG_TRACE(kUpdaterTarget, "Creating updater window...");
    bool have_updater = false;
    if (auto r = app.create_window(updater_window_config()); r) {
        LOG_TRACE(kUpdaterTarget, "Updater window created successfully (label: 'updater').");
        LOG_TRACE(kTarget, "Updater window created successfully (initially hidden).");
        have_updater = true;
    } else {
        LOG_ERROR(kTarget, "Failed to create updater window: {}", r.error().message());
    }

    // Step 2: the State in its two phases.
    LOG_INFO(kTarget, "Initiating state initialization...");
    if (auto r = env.init_state(handle); !r) {
        handle_init_failure(app, env, have_updater, r.error());
        return;
    }

    // Step 5: success.
    LOG_INFO(kTarget, "State initialization finished successfully.");
    env.spawn_background_jobs();
    LOG_TRACE(kTarget, "Attempting to retrieve launcher configuration for update check...");
    if (auto config = env.launcher_config(); !config) {
        LOG_ERROR(kTarget, "Failed to get global state for update check: {}.", config.error().message());
        if (have_updater)
            close_updater(app, env, "Closing due to state fetch error.",
                          "Failed to close updater window after state fetch error: ");
    } else {
        bool check = config->auto_check_updates;
        if (env.is_flatpak()) {
            LOG_INFO(kTarget, "Running in Flatpak environment - disabling automatic updates (Flatpak handles updates "
                              "through its own mechanism).");
            check = false;
        }
        if (check) {
            LOG_TRACE(kTarget, "Initiating application update check (Channel determined by config: Beta={})...",
                      config->check_beta_channel);
            env.check_for_updates(handle, config->check_beta_channel,
                                  have_updater ? std::optional<std::string>(kUpdaterLabel) : std::nullopt);
            LOG_TRACE(kTarget, "Update check process has finished.");
            if (have_updater) close_hidden_updater(app);
        } else {
            LOG_INFO(kTarget, "Auto-check for updates is disabled in settings. Skipping update check.");
            if (have_updater)
                close_updater(app, env, "Auto-update disabled.", "Failed to close updater window when skipping updates: ");
        }
    }

    // Step 7: the main window.
    const bool error_in_front = have_updater && updater_shown(app);
    LOG_INFO(kTarget, "Updater process finished. Attempting to show main window...");
    if (!app.has_window("main")) {
        LOG_ERROR(kTarget, "CRITICAL: Could not get main window handle!");
        app.exit(1);
        return;
    }
    if (auto r = app.show("main"); !r) {
        LOG_ERROR(kTarget, "CRITICAL: Failed to show main window: {}", r.error().message());
        app.exit(1);
        return;
    }
    LOG_INFO(kTarget, "Main window shown successfully.");
    if (error_in_front) keep_updater_in_front(app);
    else if (auto r = app.set_focus("main"); !r)
        LOG_ERROR(kTarget, "Failed to focus main window (non-critical): {}", r.error().message());

    // Step 8: what the user must know of the start.
    if (auto words = env.takeover_notice ? env.takeover_notice() : std::nullopt) {
        LOG_WARN(kTarget, "Telling the user that the old profile list could not be read");
        if (auto shown = env.show_dialog(app, profiles_not_read_dialog(*words)); !shown)
            LOG_ERROR(kTarget, "Could not show the dialog about the old profile list: {}", shown.error().message());
    }
}

void spawn_startup_task(const state::AppHandle& app, Env env) {
    utils::Runtime::global().spawn([app, env = std::move(env)]() mutable { run_startup_task(app, std::move(env)); }).detach();
}

void spawn_background_jobs() {
    auto& rt = utils::Runtime::global();
    rt.spawn([] { state::temp_profiles::reap_temp_profiles(); }).detach();
    rt.spawn([] {
          if (auto r = commands::skin_render_command::prune_skin_renders(30); !r)
              LOG_WARN(kTarget, "Failed to prune skin renders: {}", r.error().message());
      }).detach();
    rt.spawn([] { utils::log_archive::cleanup_oversized_logs(); }).detach();
    rt.spawn([] { state::mod_cache_cleanup::run_startup_cleanup(); }).detach();
    rt.spawn([] {
          if (const auto finished = utils::path_utils::finish_interrupted_replacements(); finished > 0)
              LOG_INFO(kTarget, "Finished or undid {} interrupted file replacement(s)", finished);
          if (auto state = state::State::try_get()) commands::modpack_switch::recover_interrupted_switches(*state);
      }).detach();
}

void before_exit() {
    if (auto state = state::State::try_get(); state && state->profile_manager) state->profile_manager->snapshot_pending_changes();
}

}  // namespace app::startup
