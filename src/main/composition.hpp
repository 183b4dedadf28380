#pragma once
// The program's composition: what the running launcher hands each of its parts. The builders of
// this floor are defined in composition.cpp (the shell's plug-in list below); the others are
// built on the floor of their callers, which cannot reach up here, and are named with their place:
//
//   startup::default_env()              the start-up task's steps: State::init with
//                                       state_init_options(), the database reset, the update
//                                       check, the dialogs, the background jobs
//   default_setup_env()                 the setup step's start-up task and cold-start action
//   state_init_options()                State::init's options: the sync engine's hooks. The
//                                       events go to the shell's handle State::init is given.
//   shell_plugins()                     the window shell's nine plug-ins, in their order
//   asset_deny_list()                   the stored tokens the asset scheme never serves
//   startup::spawn_background_jobs()    the start-up's background jobs (main/startup.cpp)
//   CommandDispatcher::with_launcher_commands(), application_config(), window_access_table()
//                                       the command table and the generated context (main/)
//
//   sync_packs::engine::state_hooks()                  sync/engine.cpp
//   state::state_process_services()                    state/processes/process_state.cpp
//   state::default_manifest_sources()                  state/processes/process_crash_manifest.cpp
//   minecraft::launch::launcher::state_launch_services()  minecraft/launch/launcher.cpp
//   minecraft::installer::InstallEnvironment::of()     minecraft/installer.cpp, with the wardrobe
//                                                      in commands::profile_command::launch_environment()
//   minecraft::repair_utils::default_environment()     minecraft/repair_utils.cpp
//   state::mod_cache_cleanup::default_cleanup_env()    state/content/mod_cache_cleanup.cpp
//   state::ConfigManager::default_effects()            state/config_state.cpp
//   state::game_watch_sources()                        state/processes/capture_state.cpp
//   state::migration_utils::default_migration_env()    state/profiles/migration_utils.cpp
//   state::temp_profiles::default_temp_reap_options()  state/profiles/temp_profiles.cpp
//   commands::deep_link_utils::default_bridge_env()    commands/deep_link_utils.cpp
//   commands::modpack_command::default_modpack_ops()   commands/modpack_command.cpp
//   cli::default_action_ops(), default_cold_wait(), default_hot_wait()   cli/actions.cpp
//
// tests/main/program_wiring_test.cpp goes through each of them as the program builds it, on a
// State started as the program starts it; tests/shell/composition_test.cpp takes the plug-ins
// and the deny list through the shell's parts (the command table and the generated context
// have tests of their own, tests/main/command_dispatcher_test.cpp and tests/shell/tables_test.cpp).

#include <filesystem>
#include <memory>
#include <vector>

#include "main/app_config.hpp"
#include "main/setup_step.hpp"
#include "main/window_handlers.hpp"
#include "shell/plugin.hpp"
#include "state/state_manager.hpp"

namespace app {

// The options the start-up gives State::init.
state::InitOptions state_init_options();

// The launcher root's "accounts.json" and the game-data folder's "auth" (the standard one and
// a configured custom one).
std::vector<std::filesystem::path> asset_deny_list();

// Process, file system, self-updater, command line, single instance (a second start goes to
// on_second_start), dialogs, deep links, opener, clipboard. Written here in full because the
// plug-ins live in the shell library, which only the window program and the shell's tests link.
inline std::vector<std::unique_ptr<shell::Plugin>> shell_plugins() {
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(shell::make_process_plugin());
    plugins.push_back(shell::make_fs_plugin());
    plugins.push_back(shell::make_named_plugin("updater"));
    plugins.push_back(shell::make_named_plugin("cli"));
    plugins.push_back(shell::make_single_instance_plugin(
        std::string(kIdentifier), [](desktop::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
            on_second_start(shared_handle(app), args, cwd);
        }));
    plugins.push_back(shell::make_dialog_plugin());
    plugins.push_back(shell::make_named_plugin("deep-link"));
    plugins.push_back(shell::make_opener_plugin());
    plugins.push_back(shell::make_clipboard_plugin());
    return plugins;
}

}  // namespace app
