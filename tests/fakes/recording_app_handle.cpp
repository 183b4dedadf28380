#include "fakes/recording_app_handle.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "error/try.hpp"

namespace fakes {

Result<void> RecordingOpener::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    calls_.push_back("url " + url);
    return {};
}
Result<void> RecordingOpener::open_path(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    calls_.push_back("path " + path.string());
    // The attempt is logged before this check, so a failing open still shows in calls(). The error
    // stays set after use and fails each later open_path until fail_paths_with replaces or clears
    // it; the other two methods ignore it.
    if (path_failure_) return Err(*path_failure_);
    return {};
}
void RecordingOpener::fail_paths_with(std::optional<AppError> error) {
    std::lock_guard lock(mutex_);
    path_failure_ = std::move(error);
}
Result<void> RecordingOpener::reveal_item_in_dir(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    calls_.push_back("reveal " + path.string());
    return {};
}
std::vector<std::string> RecordingOpener::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Common path for operations on one window. The order matters: the call is logged even when it
// fails, and a scripted failure wins over the missing-window error. After fail_next("show",
// "main"), show("main") logs "show main" and returns "show main failed"; the next show("main")
// goes through. A null change means log and check only. The change runs with the mutex held, so it
// must touch nothing but the state it is given.
Result<void> RecordingAppHandle::record(std::string_view op, std::string_view label,
                                        void (*change)(desktop::WindowState&)) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("{} {}", op, label));
    for (auto f = failures_.begin(); f != failures_.end(); ++f)
        if (f->first == op && f->second == label) {
            // Uses up one entry, so two identical fail_next calls fail two calls. Erasing
            // invalidates the iterator, which is fine only because the function returns straight
            // away.
            failures_.erase(f);
            return Err(AppError::shell(fmt::format("{} {} failed", op, label)));
        }
    auto it = windows_.find(label);
    if (it == windows_.end()) return Err(AppError::shell(fmt::format("window not found: {}", label)));
    if (change) change(it->second);
    return {};
}

std::vector<std::string> RecordingAppHandle::window_labels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Labels come out in the map's sorted order, not in the order the windows were created.
    for (const auto& [label, state] : windows_) out.push_back(label);
    return out;
}
bool RecordingAppHandle::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}
Result<void> RecordingAppHandle::create_window(const desktop::WindowConfig& config) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("create {} {}", config.label, config.url));
    // A duplicate label is logged but leaves the existing window's state untouched.
    if (windows_.contains(config.label))
        return Err(AppError::shell(fmt::format("a window with label `{}` already exists", config.label)));
    // Fields not copied from the config, such as focused and minimized, keep the defaults of
    // WindowState.
    desktop::WindowState s;
    s.visible = config.visible;
    s.always_on_top = config.always_on_top;
    s.decorated = config.decorations;
    s.width = config.width;
    s.height = config.height;
    windows_[config.label] = s;
    return {};
}
Result<void> RecordingAppHandle::show(std::string_view l) { return record("show", l, [](auto& s) { s.visible = true; }); }
Result<void> RecordingAppHandle::hide(std::string_view l) {
    return record("hide", l, [](auto& s) {
        s.visible = false;
        // A hidden window also loses focus; show does not give it back.
        s.focused = false;
    });
}
// Closing takes two steps: handlers first get CloseRequested, and the window is removed and
// Destroyed sent only if none of them left prevent_close set. An unknown label or a scripted
// failure returns before any handler runs.
Result<void> RecordingAppHandle::close(std::string_view label) {
    TRY(record("close", label, nullptr));
    std::vector<desktop::WindowEventHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        // Copied, not moved: the handlers must stay registered for the Destroyed event, or for a
        // later close if this one is prevented.
        if (auto it = handlers_.find(label); it != handlers_.end()) handlers = it->second;
    }
    desktop::WindowEvent event{desktop::WindowEvent::Kind::CloseRequested, std::string(label)};
    // The handlers share one event object, and prevent_close is read only after the last of them
    // has run.
    for (auto& h : handlers) h(event);
    if (!event.prevent_close) {
        {
            std::lock_guard lock(mutex_);
            // A handler may already have destroyed the window while the lock was free. Then
            // nothing is left to erase, and returning here avoids a second round of Destroyed
            // handling.
            if (windows_.erase(std::string(label)) == 0) return {};
        }
        destroyed(label);
    }
    return {};
}
// Unlike close, this sends no CloseRequested, so a handler cannot prevent it. The window is gone
// from the map before its handlers hear Destroyed.
Result<void> RecordingAppHandle::destroy(std::string_view label) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(fmt::format("destroy {}", label));
        if (windows_.erase(std::string(label)) == 0)
            return Err(AppError::shell(fmt::format("window not found: {}", label)));
    }
    destroyed(label);
    return {};
}
Result<void> RecordingAppHandle::minimize(std::string_view l) { return record("minimize", l, [](auto& s) { s.minimized = true; }); }
Result<void> RecordingAppHandle::unminimize(std::string_view l) { return record("unminimize", l, [](auto& s) { s.minimized = false; }); }
Result<void> RecordingAppHandle::set_focus(std::string_view l) { return record("set_focus", l, [](auto& s) { s.focused = true; }); }
Result<void> RecordingAppHandle::set_always_on_top(std::string_view label, bool on) {
    // record takes a plain function pointer, which cannot capture `on`, hence one lambda per
    // value. The unary plus turns both into the same pointer type, which the conditional operator
    // needs. The log reads "always_on_top_on main" or "always_on_top_off main", and fail_next must
    // use those same op names.
    return record(on ? "always_on_top_on" : "always_on_top_off", label,
                  on ? +[](desktop::WindowState& s) { s.always_on_top = true; }
                     : +[](desktop::WindowState& s) { s.always_on_top = false; });
}
// Only logs and checks; the parent link is not stored. If both windows are missing, the error
// names label rather than parent.
Result<void> RecordingAppHandle::set_transient_for(std::string_view label, std::string_view parent) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("transient_for {} {}", label, parent));
    if (!windows_.contains(label) || !windows_.contains(parent))
        return Err(AppError::shell(fmt::format("window not found: {}", windows_.contains(label) ? parent : label)));
    return {};
}
Result<desktop::WindowState> RecordingAppHandle::window_state(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Err(AppError::shell(fmt::format("window not found: {}", label)));
    return it->second;
}
Result<std::optional<desktop::Monitor>> RecordingAppHandle::primary_monitor(std::string_view label) {
    // record takes the mutex itself, so it must finish before the lock below; the other order
    // would lock the same mutex twice on one thread.
    TRY(record("primary_monitor", label, nullptr));
    std::lock_guard lock(mutex_);
    return monitor_;
}
Result<void> RecordingAppHandle::set_position(std::string_view label, double x, double y) {
    std::lock_guard lock(mutex_);
    // {:g} keeps six significant digits: 10.0 is logged as "10" and 1234567.0 as "1.23457e+06".
    // The map below keeps the exact values, so position() is the one to use for precise
    // comparisons.
    calls_.push_back(fmt::format("move {} {:g} {:g}", label, x, y));
    if (!windows_.contains(label)) return Err(AppError::shell(fmt::format("window not found: {}", label)));
    positions_[std::string(label)] = {x, y};
    return {};
}
void RecordingAppHandle::set_monitor(std::optional<desktop::Monitor> monitor) {
    std::lock_guard lock(mutex_);
    monitor_ = monitor;
}
std::optional<std::pair<double, double>> RecordingAppHandle::position(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = positions_.find(label);
    if (it == positions_.end()) return std::nullopt;
    return it->second;
}
// The window must exist before handlers are added. Several handlers may share a label and run in
// the order they were added.
Result<void> RecordingAppHandle::on_window_event(std::string_view label, desktop::WindowEventHandler handler) {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label)) return Err(AppError::shell(fmt::format("window not found: {}", label)));
    handlers_[std::string(label)].push_back(std::move(handler));
    return {};
}
void RecordingAppHandle::on_page_load_started(std::function<void(const std::string&, const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    load_handlers_.push_back(std::move(handler));
}
Result<void> RecordingAppHandle::emit_all(std::string_view event, const std::string& json) {
    {
        std::lock_guard lock(mutex_);
        emitted_.push_back({"*", std::string(event), json});
    }
    // The event is stored first, so a listener that reads emitted() already finds it there. The
    // lock must be released by now, since hear takes it again.
    hear(event, json);
    return {};
}
Result<void> RecordingAppHandle::emit_to(std::string_view label, std::string_view event, const std::string& json) {
    {
        std::lock_guard lock(mutex_);
        emitted_.push_back({std::string(label), std::string(event), json});
    }
    // Listeners are matched by event name alone, so they also hear events aimed at a single
    // window. The label is not checked against the existing windows.
    hear(event, json);
    return {};
}
void RecordingAppHandle::on_event(std::string_view event, std::function<void(const std::string&)> listener) {
    std::lock_guard lock(mutex_);
    event_listeners_.emplace_back(std::string(event), std::move(listener));
}
// Works on a copy of the matching listeners, so one that is added while an event is being
// delivered first hears the next event.
void RecordingAppHandle::hear(std::string_view event, const std::string& json) {
    std::vector<std::function<void(const std::string&)>> listeners;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, listener] : event_listeners_)
            if (name == event) listeners.push_back(listener);
    }
    for (auto& l : listeners) l(json);
}
void RecordingAppHandle::destroyed(std::string_view label) {
    std::vector<desktop::WindowEventHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        if (auto it = handlers_.find(label); it != handlers_.end()) {
            // Taking the handlers out of the map before calling them is what makes Destroyed
            // arrive once, and a new window with the same label starts without the old handlers.
            handlers = std::move(it->second);
            handlers_.erase(it);
        }
    }
    desktop::WindowEvent event{desktop::WindowEvent::Kind::Destroyed, std::string(label)};
    for (auto& h : handlers) h(event);
}
Result<std::optional<std::size_t>> RecordingAppHandle::message_dialog(const desktop::MessageDialog& dialog) {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(dialog);
    // With no answer queued the result is a success holding no value, the same as a queued
    // nullopt, except that a queued one uses up its turn. Answers are used first in, first out.
    if (dialog_answers_.empty()) return std::optional<std::size_t>{};
    auto answer = dialog_answers_.front();
    dialog_answers_.pop_front();
    return answer;
}
Result<std::vector<std::filesystem::path>> RecordingAppHandle::file_dialog(const desktop::FileDialog& dialog) {
    std::lock_guard lock(mutex_);
    calls_.push_back("file_dialog");
    file_dialogs_.push_back(dialog);
    // No queued answer gives a successful, empty list of paths.
    if (file_answers_.empty()) return std::vector<std::filesystem::path>{};
    auto answer = file_answers_.front();
    file_answers_.pop_front();
    return answer;
}
Result<void> RecordingAppHandle::clipboard_write_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    clipboard_.push_back("text " + text);
    return {};
}
Result<void> RecordingAppHandle::clipboard_write_png(const std::string& png) {
    std::lock_guard lock(mutex_);
    // Only the size is kept: 1024 bytes of data are logged as "png 1024 bytes".
    clipboard_.push_back(fmt::format("png {} bytes", png.size()));
    return {};
}
std::optional<std::string> RecordingAppHandle::page_file(std::string_view path) {
    std::lock_guard lock(mutex_);
    const auto it = page_files_.find(path);
    if (it == page_files_.end()) return std::nullopt;
    return it->second;
}
void RecordingAppHandle::set_page_file(std::string path, std::string bytes) {
    std::lock_guard lock(mutex_);
    page_files_[std::move(path)] = std::move(bytes);
}
// The process keeps running; the code is only stored, and a later exit or restart overwrites it.
void RecordingAppHandle::exit(int code) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("exit {}", code));
    exit_code_ = code;
}
Result<void> RecordingAppHandle::restart() {
    std::lock_guard lock(mutex_);
    calls_.push_back("restart");
    for (auto f = failures_.begin(); f != failures_.end(); ++f)
        if (f->first == "restart") {
            failures_.erase(f);
            return Err(AppError::shell("restart failed"));
        }
    exit_code_ = 0;
    return {};
}

std::vector<std::string> RecordingAppHandle::process_args() {
    std::lock_guard lock(mutex_);
    return args_;
}
Result<void> RecordingAppHandle::create_tray(const desktop::TrayConfig& config) {
    std::lock_guard lock(mutex_);
    calls_.push_back("create_tray");
    // Keeps one tray: a second call replaces the config, and with it the handlers that tray_menu
    // and tray_icon run.
    tray_ = config;
    return {};
}
std::vector<std::string> RecordingAppHandle::deep_link_schemes() {
    std::lock_guard lock(mutex_);
    return schemes_;
}
// The scheme takes the place of the label in fail_next("register_scheme", scheme). A failed
// attempt is logged but not added to registered_; repeated successes are each added.
Result<void> RecordingAppHandle::register_deep_link_scheme(std::string_view scheme) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("register_scheme {}", scheme));
    for (auto f = failures_.begin(); f != failures_.end(); ++f)
        if (f->first == "register_scheme" && f->second == scheme) {
            failures_.erase(f);
            return Err(AppError::shell(fmt::format("cannot register {}", scheme)));
        }
    registered_.emplace_back(scheme);
    return {};
}
Result<std::vector<std::string>> RecordingAppHandle::deep_link_current() {
    std::lock_guard lock(mutex_);
    return current_links_;
}
void RecordingAppHandle::on_deep_link(desktop::DeepLinkListener listener) {
    std::lock_guard lock(mutex_);
    calls_.push_back("on_deep_link");
    link_listeners_.push_back(std::move(listener));
}
void RecordingAppHandle::deliver_deep_links(const std::vector<std::string>& urls) {
    nlohmann::json payload = urls;
    {
        std::lock_guard lock(mutex_);
        current_links_ = urls;
    }
    simulate_deep_link_payload(payload.dump());
}
// The entry waits until a matching call uses it. It is looked up by the operations that go through
// record, by restart and by register_deep_link_scheme.
void RecordingAppHandle::fail_next(std::string op, std::string label) {
    std::lock_guard lock(mutex_);
    failures_.emplace_back(std::move(op), std::move(label));
}
void RecordingAppHandle::set_process_args(std::vector<std::string> args) {
    std::lock_guard lock(mutex_);
    args_ = std::move(args);
    // As the shell does: a lone argument that is a link of a configured scheme starts as the current link.
    current_links_.clear();
    if (args_.size() == 2)
        for (const auto& s : schemes_)
            if (args_[1].starts_with(s + ":")) current_links_ = {args_[1]};
}
void RecordingAppHandle::set_deep_link_schemes(std::vector<std::string> schemes) {
    std::lock_guard lock(mutex_);
    schemes_ = std::move(schemes);
}
std::optional<desktop::TrayConfig> RecordingAppHandle::tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}
void RecordingAppHandle::tray_menu(const std::string& item_id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        // Without a tray, or with an empty on_menu, the handler stays empty and the call does
        // nothing.
        if (tray_) handler = tray_->on_menu;
    }
    if (handler) handler(item_id);
}
void RecordingAppHandle::tray_icon(const desktop::TrayEvent& event) {
    std::function<void(const desktop::TrayEvent&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (tray_) handler = tray_->on_icon;
    }
    if (handler) handler(event);
}
// Passes the text on unchanged, so a test can send a payload that is not valid JSON. The current
// links are not touched; deliver_deep_links does that.
void RecordingAppHandle::simulate_deep_link_payload(const std::string& payload) {
    std::vector<desktop::DeepLinkListener> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners = link_listeners_;
    }
    for (auto& l : listeners) l(payload);
}
std::vector<std::string> RecordingAppHandle::registered_schemes() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

std::vector<std::string> RecordingAppHandle::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}
std::vector<RecordingAppHandle::Emitted> RecordingAppHandle::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}
std::vector<desktop::MessageDialog> RecordingAppHandle::dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}
std::vector<desktop::FileDialog> RecordingAppHandle::file_dialogs() const {
    std::lock_guard lock(mutex_);
    return file_dialogs_;
}
void RecordingAppHandle::answer_next_dialog(std::optional<std::size_t> answer) {
    std::lock_guard lock(mutex_);
    dialog_answers_.push_back(answer);
}
void RecordingAppHandle::answer_next_file_dialog(std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(mutex_);
    file_answers_.push_back(std::move(paths));
}
void RecordingAppHandle::simulate(std::string_view label, desktop::WindowEvent::Kind kind) {
    // A close request takes the full close path, so it is logged as "close <label>", can use up a
    // scripted failure and may remove the window. Other kinds only run the handlers and change
    // neither the window's state nor the log.
    if (kind == desktop::WindowEvent::Kind::CloseRequested) {
        (void)close(label);
        return;
    }
    std::vector<desktop::WindowEventHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        if (auto it = handlers_.find(label); it != handlers_.end()) handlers = it->second;
    }
    desktop::WindowEvent event{kind, std::string(label)};
    for (auto& h : handlers) h(event);
}
// Runs the page load handlers in the order they were added; the label need not belong to an
// existing window.
void RecordingAppHandle::simulate_page_load(const std::string& label, const std::string& url) {
    std::vector<std::function<void(const std::string&, const std::string&)>> handlers;
    {
        std::lock_guard lock(mutex_);
        handlers = load_handlers_;
    }
    for (auto& h : handlers) h(label, url);
}
std::optional<int> RecordingAppHandle::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}
std::vector<std::string> RecordingAppHandle::clipboard() const {
    std::lock_guard lock(mutex_);
    return clipboard_;
}

}  // namespace fakes
