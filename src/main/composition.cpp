/*
 * Binds the callback tables of the start-up and setup steps to the real subsystems. Building a
 * table runs none of its steps: the lambdas look up State, the configuration or the database path
 * only when called, so a table can be built before State exists. State is reached through its
 * global accessors, so the steps share it without passing it along.
 */
#include "main/composition.hpp"

#include "cli/actions.hpp"
#include "commands/updater_utils.hpp"
#include "config/config.hpp"
#include "main/startup.hpp"
#include "state/db.hpp"
#include "sync/engine.hpp"
#include "utils/runtime.hpp"

namespace app {

state::InitOptions state_init_options() {
    state::InitOptions options;
    options.sync_hooks = sync_packs::engine::state_hooks();
    return options;
}

std::vector<std::filesystem::path> asset_deny_list() {
    // Nothing removes duplicates: if meta_dir() equals standard_meta_dir(), the same "auth" path
    // is listed twice.
    return {config::root_dir() / "accounts.json", config::standard_meta_dir() / "auth", config::meta_dir() / "auth"};
}

namespace startup {

Env default_env() {
    Env env;
    // The shell's handle becomes the State's event channel.
    env.init_state = [](const state::AppHandle& app) -> Result<void> {
        auto state = state::State::init(app, state_init_options());
        // Only the error is passed on; later steps fetch the State themselves.
        if (!state) return Err(std::move(state).error());
        return {};
    };
    env.reset_can_help = [](const AppError& e) { return state::reset_can_help(e); };
    env.reset_database = []() {
        auto state = state::State::try_get();
        // Without a State, as after a failed init, the reset receives a null database pointer.
        return state::db::reset_database(state ? state->db.get() : nullptr);
    };
    env.disk_trouble = [] { return state::db::disk_trouble_of(state::db::db_path()); };
    env.launcher_config = []() -> Result<state::LauncherConfig> {
        // get() is used unchecked here, unlike try_get() elsewhere, so init_state must have
        // succeeded first.
        return state::State::get()->config_manager->get_config();
    };
    env.is_flatpak = [] { return commands::updater_utils::is_flatpak(); };
    env.check_for_updates = [](const state::AppHandle& app, bool beta, std::optional<std::string> updater) {
        commands::updater_utils::check_for_updates(*app, beta, std::move(updater));
    };
    env.emit_status = [](desktop::AppHandle& app, std::string_view status, const std::string& message) {
        commands::updater_utils::emit_status(app, status, message);
    };
    env.spawn_background_jobs = [] { spawn_background_jobs(); };
    env.show_dialog = [](desktop::AppHandle& app, const desktop::MessageDialog& d) { return app.message_dialog(d); };
    env.takeover_notice = []() -> std::optional<std::string> {
        auto state = state::State::try_get();
        return state && state->profile_manager ? state->profile_manager->takeover_notice() : std::nullopt;
    };
    // Env keeps only a pointer, so the clock must outlive it.
    env.clock = &utils::real_clock();
    return env;
}

}  // namespace startup

SetupEnv default_setup_env() {
    SetupEnv env;
    env.spawn_startup_task = [](const state::AppHandle& app) { startup::spawn_startup_task(app); };
    env.spawn_cold_action = [](const state::AppHandle& app, cli::DispatchAction action) {
        cli::spawn_dispatch_after_state_init(app, std::move(action));
    };
    return env;
}

}  // namespace app
