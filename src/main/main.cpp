// Program entry: prepares the process, sets up logging, assembles the window shell with its
// nine plug-ins, builds the generated context on an 8 MiB-stack thread and runs the GTK main
// loop on the main thread. The process ends when the shell ends it.

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "main/app_config.hpp"
#include "main/command_dispatcher.hpp"
#include "main/context_thread.hpp"
#include "main/embedded_assets.hpp"
#include "shell/plugin.hpp"
#include "shell/shell.hpp"
#include "tandel_logging/log.hpp"
#include "tandel_logging/setup.hpp"

namespace {

constexpr std::string_view kTarget = "main";

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// "logs" in the launcher root, "launcher.log", 4,800,000 bytes, 10 archives, the level of
// TDX_LOG_LEVEL or debug, the quiet targets, console on. A failure prints the German line
// and the program runs on without logs.
void setup_logging() { tandel_logging::initialize_for_root(config::root_dir()); }

// The stored tokens that the asset scheme never serves: the launcher root's "accounts.json"
// and the game-data folder's "auth" (the standard one and a configured custom one).
std::vector<std::filesystem::path> asset_deny_list() {
    return {config::root_dir() / "accounts.json", config::standard_meta_dir() / "auth", config::meta_dir() / "auth"};
}

// Until the start-up task exists, the setup step shows the main window as the start-up task
// does when it ends, and a close request of the main window ends the process.
shell::SetupStep setup_step() {
    return [](shell::AppHandle& app) -> Result<void> {
        TRY(app.on_window_event("main", [&app](shell::WindowEvent& event) {
            if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
            LOG_INFO(kTarget, "Window close requested via system (taskbar, etc.). Exiting application.");
            event.prevent_close = true;
            app.exit(0);
        }));
        TRY(app.show("main"));
        TRY(app.set_focus("main"));
        return {};
    };
}

}  // namespace

int main(int, char**) {
    setenv("__NV_DISABLE_EXPLICIT_SYNC", "1", 1);
    setup_logging();
    LOG_INFO(kTarget, "Starting RivedOvuzod Launcher...");

    shell::Builder builder;
    builder.plugin(shell::make_process_plugin())
        .plugin(shell::make_fs_plugin())
        .plugin(shell::make_named_plugin("updater"))
        .plugin(shell::make_named_plugin("cli"))
        .plugin(shell::make_named_plugin("single-instance"))
        .plugin(shell::make_dialog_plugin())
        .plugin(shell::make_named_plugin("deep-link"))
        .plugin(shell::make_opener_plugin())
        .plugin(shell::make_clipboard_plugin());
    builder.setup(setup_step());
    auto dispatcher = app::CommandDispatcher::with_launcher_commands();
#ifdef TDX_TEST_BUILD
    dispatcher->add_test_commands();
#endif
    builder.dispatcher(dispatcher);
    builder.asset_deny_list(asset_deny_list);

    std::optional<Result<shell::AppContext>> context;
    const bool started = app::run_on_big_stack_thread("tdx-context", [&context] {
        context = [&]() -> Result<shell::AppContext> {
            shell::AppContext ctx;
            ctx.config = app::application_config();
            ctx.assets = TRY(shell::AssetTable::from_blob(app::embedded_asset_blob()));
            ctx.access = app::window_access_table();
#ifdef TDX_TEST_BUILD
            ctx.access.own_commands.push_back(
                {app::launcher_window_patterns(), {std::string(app::CommandDispatcher::kAlwaysFailsCommand)}});
#endif
            return ctx;
        }();
    });
    if (!started) fatal("unable to create thread with 8MiB stack");
    if (!context || !*context) fatal(fmt::format("error while building the application context: {}",
                                                 context ? (*context).error().message() : "no context"));

    auto application = builder.build(std::move(**context));
    if (!application) fatal(fmt::format("error while building the application: {}", application.error().message()));
    const int code = (*application)->run();
    if (auto logger = tandel_logging::current_logger()) logger->flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Running tasks are not awaited and nothing is torn down.
    std::_Exit(code);
}
