// Ending the event loop and starting the program anew.

#include <chrono>
#include <thread>

#include "shell/gtk_app.hpp"
#include "utils/folder_lock.hpp"

namespace shell::gtk {

void GtkApp::exit(int code) {
    exit_code_ = code;
    exit_requested_ = true;
    // Through the loop: an exit asked for before the loop runs (by the setup step, which
    // runs as the loop starts) must still end it. Before any other work waiting there: at the
    // idle priority the loop ran the exit only once no other work was ready, and work that kept
    // coming (events for the pages, their frames) held the exit off for as long as it came.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) -> gboolean {
            if (gtk_main_level() > 0) gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

Result<void> GtkApp::restart() {
    const std::filesystem::path& exe = utils::self_updater::running_executable();
    if (exe.empty()) return Err(AppError::shell("cannot restart: the program's own path is unknown"));
    std::vector<std::string> args = args_.empty() ? std::vector<std::string>{exe.string()} : args_;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The new process asks for the single-instance name while this one still runs: let go
    // of it first, or the new one would hand its start over to this one and end.
    for (auto& plugin : plugins_) plugin->before_restart(*this);
    // This process holds the launcher folder's lock until it has ended: the new one waits for it.
    const int spawned = spawn_detached(exe, argv, {std::string(utils::kRestartVariable) + "=1"});
    if (spawned != 0) {
        for (auto& plugin : plugins_) plugin->restart_failed(*this);
        return Err(AppError::shell(fmt::format("cannot start {}: {}", exe.string(), std::strerror(spawned))));
    }
    LOG_INFO(kTarget, "Restarted: {} runs in a new process", exe.string());
    exit(0);
    // The new process is the program now and this one ends with its loop: the caller's task
    // does not go on (the start-up would show and focus this process's main window while the
    // loop ends). Only the main thread comes back, as it must run the loop to its end.
    if (!on_main_thread())
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    return {};
}

}  // namespace shell::gtk
