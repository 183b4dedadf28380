#include "main/setup_step.hpp"

#include "main/startup.hpp"
#include "main/window_handlers.hpp"
#include "tandel_logging/log.hpp"
#include "commands/deep_link_utils.hpp"
#include "utils/pending_deep_links.hpp"
#include "utils/runtime.hpp"

namespace app {

namespace {
constexpr std::string_view kTarget = "main";
}  // namespace

state::AppHandle shared_handle(desktop::AppHandle& app) {
    return state::AppHandle(std::shared_ptr<void>(), &app);
}

Result<void> setup_step(desktop::AppHandle& app, const SetupEnv& env) {
    const state::AppHandle shared = shared_handle(app);

    // 1. The cold start's command-line action.
    if (env.cold_action) env.spawn_cold_action(shared, *env.cold_action);

    // 2, 3. The tray.
    desktop::TrayConfig tray;
    tray.menu = {{"show", "RivedOvuzod Launcher öffnen", true}, {"quit", "Beenden", true}};
    tray.menu_on_left_click = false;
    tray.tooltip = "RivedOvuzod Launcher";
    tray.on_menu = [&app](const std::string& id) { on_tray_menu(app, id); };
    tray.on_icon = [&app](const desktop::TrayEvent& event) { on_tray_icon(app, event); };
    if (auto r = app.create_tray(tray); !r) return r;

    // 4. The URL scheme.
    bool registered = true;
    for (const auto& scheme : app.deep_link_schemes()) {
        if (auto r = app.register_deep_link_scheme(scheme); !r) {
            LOG_ERROR(kTarget, "Failed to register deep link schemes: {}", r.error().message());
            registered = false;
            break;
        }
    }
    if (registered) LOG_INFO(kTarget, "Deep link schemes registered successfully.");

    // 5, 6. The queue of held-back link events and the listener of new links.
    app.managed().manage(std::make_shared<commands::deep_link_utils::PendingDeepLinks>());
    // A reload of the main window's page drops its listeners: hold events again until the
    // reloaded page takes them.
    app.on_page_load_started([&app](const std::string& label, const std::string&) {
        if (label != "main") return;
        if (auto pending = app.managed().try_get<commands::deep_link_utils::PendingDeepLinks>()) pending->mark_not_ready();
    });
    app.on_deep_link([shared](const std::string& payload) { on_deep_link_payload(shared, payload); });

    // 7. The link that started this process.
    if (auto current = app.deep_link_current(); current && !current->empty()) {
        LOG_INFO(kTarget, "Cold-start deep link detected ({} URL(s))", current->size());
        utils::Runtime::global()
            .spawn([shared, urls = std::move(*current)] { commands::deep_link_utils::handle_deep_link(shared, urls); })
            .detach();
    }

    // 8. The start-up task.
    env.spawn_startup_task(shared);

    // 9. The main window's focus and close handlers.
    if (app.has_window("main")) {
        auto close = std::make_shared<MainWindowClose>(app);
        close->attach();
        (void)app.on_window_event("main", [close](desktop::WindowEvent& event) {
            if (event.kind == desktop::WindowEvent::Kind::Focused) on_main_window_focus();
            else if (event.kind == desktop::WindowEvent::Kind::CloseRequested) close->requested(event);
        });
    } else {
        LOG_ERROR(kTarget, "Could not get main window handle to attach focus listener!");
    }
    return {};
}

}  // namespace app
