/*
 * Turns desktop events (tray, focus, close, deep link, second start) into actions on the main
 * window or the whole program. The tray and second-start paths share one helper to bring the
 * window forward, while focus and deep-link work is handed to the global runtime so the event
 * callback can return. Closing spans several events: MainWindowClose sets a mutex-guarded waiting
 * flag, asks the clip editor to close, and exits or stays depending on which answer arrives. Its
 * attach() has to run before a close request, or the editor's "stays open" answer is missed and
 * the flag remains set.
 */
#include "main/window_handlers.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/debug_text.hpp"
#include "cli/actions.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "commands/clip_commands.hpp"
#include "commands/deep_link_utils.hpp"

namespace app {

namespace {

constexpr std::string_view kTarget = "main";
constexpr std::string_view kCliTarget = "cli";
constexpr std::string_view kMain = "main";
// The clip editor's answer to a close request when the user keeps editing.
constexpr std::string_view kEditorStayedEvent = "clip_editor_stayed";

// Show, unminimize and focus, each failure logged with the caller's texts; every step runs.
void raise_logged(desktop::AppHandle& app, std::string_view label, std::string_view show_fail,
                  std::string_view unminimize_fail, std::string_view focus_fail) {
    if (auto r = app.show(label); !r) LOG_ERROR(kTarget, "{}{}", show_fail, r.error().message());
    if (auto r = app.unminimize(label); !r) LOG_ERROR(kTarget, "{}{}", unminimize_fail, r.error().message());
    if (auto r = app.set_focus(label); !r) LOG_ERROR(kTarget, "{}{}", focus_fail, r.error().message());
}

// An argument that doesn't parse as a link, or has another scheme, counts as an ordinary argument.
bool is_own_link(const std::string& arg) {
    auto link = commands::deep_link_utils::parse_link(arg);
    return link && link->scheme == commands::deep_link_utils::kScheme;
}

}  // namespace

void on_tray_menu(desktop::AppHandle& app, const std::string& item_id) {
    if (item_id == "show") {
        if (!app.has_window(kMain)) {
            LOG_ERROR(kTarget, "Tray menu: Main window not found - application in inconsistent state");
            return;
        }
        raise_logged(app, kMain, "Tray menu: Failed to show window: ", "Tray menu: Failed to unminimize window: ",
                     "Tray menu: Failed to focus window: ");
    } else if (item_id == "quit") {
        app.exit(0);
    }
}

void on_tray_icon(desktop::AppHandle& app, const desktop::TrayEvent& event) {
    using E = desktop::TrayEvent;
    if (event.button != E::Button::Left) return;
    // Acting on the release alone makes one press and release toggle the window once, not twice.
    if (event.kind == E::Kind::Click && event.state == E::ButtonState::Up) {
        if (!app.has_window(kMain)) {
            LOG_ERROR(kTarget, "Tray click: Main window not found - application in inconsistent state");
            return;
        }
        const auto state = app.window_state(kMain);
        // When the state can't be read both flags are false, so the click shows the window instead
        // of hiding it. A minimized window is also raised, even if it is reported as visible.
        const bool visible = state && state->visible;
        const bool minimized = state && state->minimized;
        if (visible && !minimized) {
            if (auto r = app.hide(kMain); !r) LOG_ERROR(kTarget, "Tray click: Failed to hide window: {}", r.error().message());
        } else {
            raise_logged(app, kMain, "Tray click: Failed to show window: ", "Tray click: Failed to unminimize window: ",
                         "Tray click: Failed to focus window: ");
        }
    } else if (event.kind == E::Kind::DoubleClick) {
        // Unlike a single click, this branch raises the window whatever its state and never hides
        // it.
        if (!app.has_window(kMain)) {
            LOG_ERROR(kTarget, "Tray double-click: Main window not found - application in inconsistent state");
            return;
        }
        raise_logged(app, kMain, "Tray double-click: Failed to show window: ",
                     "Tray double-click: Failed to unminimize window: ", "Tray double-click: Failed to focus window: ");
    }
}

// The task runs on the runtime because waiting for the global state could block the event
// callback. It keeps a reference to clock after this function returns, so clock must outlive it.
void on_main_window_focus(utils::Clock& clock) {
    utils::Runtime::global().spawn([&clock] { focus_task(clock); }).detach();
}

void focus_task(utils::Clock& clock) {
    LOG_TRACE(kTarget, "Main window focus event received. Triggering DiscordManager handler.");
    // State::get waits without a limit; it cannot fail.
    auto state = state::State::get(clock);
    if (!state) {
        LOG_ERROR(kTarget, "Focus event listener: Failed to get global state using State::get(): {}", "no state");
        return;
    }
    if (auto r = state->discord_manager->handle_focus(); !r)
        LOG_ERROR(kTarget, "Error during DiscordManager focus handling: {}", r.error().message());
}

// The handler owns a shared_ptr to this object, which keeps it alive while registered. The object
// must therefore already be held by a shared_ptr when attach() is called; calling it from the
// constructor would throw.
void MainWindowClose::attach() {
    app_.on_event(kEditorStayedEvent, [self = shared_from_this()](const std::string&) { self->editor_stayed(); });
}

// Without a clip editor the program exits at once. With one, this only starts the exchange; the
// exit happens later in editor_destroyed(), or not at all after editor_stayed().
void MainWindowClose::requested(desktop::WindowEvent& event) {
    event.prevent_close = true;  // the process ends (or goes on whole); nothing is torn down first
    const auto editor = commands::clip_commands::kEditorLabel;
    if (!app_.has_window(editor)) {
        LOG_INFO(kTarget, "Window close requested via system (taskbar, etc.). Exiting application.");
        app_.exit(0);
        return;
    }
    bool already = false;
    {
        // Reading and setting the flag under one lock lets just one of two simultaneous requests
        // register the watcher; the other merely asks the editor again. The lock ends before the
        // calls into app_, since the callbacks take the same mutex.
        std::lock_guard lock(mutex_);
        already = waiting_;
        waiting_ = true;
    }
    LOG_INFO(kTarget, "Window close requested while the clip editor is open. Closing the editor first.");
    if (!already) {
        // The watch is registered before the editor is asked to close, so its destruction can't be
        // missed. If watching fails, nothing would report the editor's end, so the program quits
        // right away.
        auto watched = app_.on_window_event(editor, [self = shared_from_this()](desktop::WindowEvent& e) {
            if (e.kind == desktop::WindowEvent::Kind::Destroyed) self->editor_destroyed();
        });
        if (!watched) {
            LOG_WARN(kTarget, "Could not watch the clip editor before exiting: {}", watched.error().message());
            quit();
            return;
        }
    }
    // The editor's page decides: it closes its window, or answers that it stays.
    if (auto r = app_.close(editor); !r) {
        LOG_WARN(kTarget, "Could not close the clip editor before exiting: {}", r.error().message());
        quit();
    }
}

// Clearing the flag cancels the pending exit: closing the editor later leaves the program running,
// and the next close request starts afresh. An answer with no request pending is ignored.
void MainWindowClose::editor_stayed() {
    {
        std::lock_guard lock(mutex_);
        if (!waiting_) return;
        waiting_ = false;
    }
    LOG_INFO(kTarget, "The clip editor stays open. Not exiting.");
}

void MainWindowClose::editor_destroyed() {
    {
        std::lock_guard lock(mutex_);
        // quit() clears the flag too, so a further notification after it also ends here.
        if (!waiting_) return;  // closed by the user alone: the program goes on
    }
    LOG_INFO(kTarget, "The clip editor is closed. Exiting application.");
    quit();
}

// Reached when the editor is gone or couldn't be watched or asked to close. The lock is released
// before exit, so nothing that runs during shutdown finds the mutex held.
void MainWindowClose::quit() {
    {
        std::lock_guard lock(mutex_);
        waiting_ = false;
    }
    app_.exit(0);
}

// Expects a JSON array of strings. Parsing is told not to throw, so malformed text comes back as
// discarded and is ignored. A single item of another type drops the whole payload: ["a", 1] opens
// nothing, not even "a".
void on_deep_link_payload(const state::AppHandle& app, const std::string& payload) {
    const auto json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return;
    std::vector<std::string> urls;
    for (const auto& item : json) {
        if (!item.is_string()) return;
        urls.push_back(item.get<std::string>());
    }
    LOG_INFO(kTarget, "Deep link received ({} URL(s))", urls.size());
    // The task owns its copy of the handle and the list, as both parameters are references that
    // may be gone when it runs.
    utils::Runtime::global()
        .spawn([app, urls = std::move(urls)] { commands::deep_link_utils::handle_deep_link(app, urls); })
        .detach();
}

// Links of the program's own scheme are logged with host and path but without their query; other
// arguments are quoted as they came.
std::string second_start_args_for_log(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        std::string shown = args[i];
        if (auto link = commands::deep_link_utils::parse_link(args[i]);
            link && link->scheme == commands::deep_link_utils::kScheme)
            shown = fmt::format("{}://{}{} (query hidden)", commands::deep_link_utils::kScheme, link->host, link->path);
        out += base::debug_quoted(shown);
    }
    return out + "]";
}

void on_second_start(const state::AppHandle& app, const std::vector<std::string>& args, const std::string&) {
    LOG_INFO(kTarget, "SingleInstance plugin: Second instance triggered with args: {}", second_start_args_for_log(args));
    // The first argument is the program itself and is skipped. The size test also keeps begin() +
    // 1 valid for an empty list. One own link is enough to bypass the command line parser and go
    // straight to raising the window.
    const bool has_link = args.size() > 1 && std::any_of(args.begin() + 1, args.end(), is_own_link);
    if (!has_link) {
        auto parsed = cli::parse_args(args);
        if (!parsed) {
            LOG_ERROR(kCliTarget, "[CLI hot] could not parse forwarded args: {}", parsed.error().message);
        } else if (!parsed->subcommand) {
            LOG_INFO(kCliTarget, "[CLI hot] forwarded args carried no subcommand");
        } else {
            const auto& sub = *parsed->subcommand;
            LOG_INFO(kCliTarget, "[CLI hot] subcommand '{}'", sub.name);
            // The result has two layers: empty when the subcommand yields no action, otherwise
            // holding an action or an error. Only a real action returns early, leaving the window
            // alone here; the other outcomes, parse failures included, fall through to raising it.
            if (auto action = cli::read_action(sub)) {
                if (*action) {
                    cli::dispatch_hot_start(app, std::move(**action));
                    return;
                }
                LOG_ERROR(kCliTarget, "[CLI hot] {}: {}", sub.name, action->error());
            }
        }
    }
    // The handle can still be null, or the window not yet created, when a second start comes
    // early; both are normal and only logged.
    if (!app || !app->has_window(kMain)) {
        LOG_INFO(kTarget, "SingleInstance: Main window not yet available, still starting up. Ignoring.");
        return;
    }
    raise_logged(*app, kMain, "SingleInstance: Failed to show main window: ",
                 "SingleInstance: Failed to unminimize main window: ", "SingleInstance: Failed to focus main window: ");
    LOG_INFO(kTarget, "SingleInstance: Brought existing window to front.");
}

}  // namespace app
