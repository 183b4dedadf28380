#pragma once
// A window shell for tests: records every call, keeps window state, emitted events, opened
// URLs and paths, clipboard writes and dialogs; dialog answers are scripted.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app_handle.hpp"

namespace fakes {

class RecordingOpener final : public desktop::Opener {
public:
    Result<void> open_url(const std::string& url) override;
    Result<void> open_path(const std::filesystem::path& path) override;
    Result<void> reveal_item_in_dir(const std::filesystem::path& path) override;
    // "url <url>", "path <path>", "reveal <path>" in call order.
    std::vector<std::string> calls() const;
    // Every later open_path is recorded and then fails with this error (none: succeeds again).
    void fail_paths_with(std::optional<AppError> error);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::optional<AppError> path_failure_;
};

class RecordingAppHandle final : public desktop::AppHandle {
public:
    struct Emitted {
        std::string target;  // "*" for every window
        std::string event;
        std::string json;
    };

    std::vector<std::string> window_labels() override;
    bool has_window(std::string_view label) override;
    Result<void> create_window(const desktop::WindowConfig& config) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> close(std::string_view label) override;
    Result<void> destroy(std::string_view label) override;
    Result<void> minimize(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> set_focus(std::string_view label) override;
    Result<void> set_always_on_top(std::string_view label, bool on) override;
    // Recorded as "transient_for <label> <parent>"; fails for a window that does not exist.
    Result<void> set_transient_for(std::string_view label, std::string_view parent) override;
    Result<desktop::WindowState> window_state(std::string_view label) override;
    // The monitor set by set_monitor (none at first); fails for a window that does not exist.
    Result<std::optional<desktop::Monitor>> primary_monitor(std::string_view label) override;
    // Recorded as "move <label> <x> <y>" (the numbers as %g).
    Result<void> set_position(std::string_view label, double x, double y) override;
    Result<void> on_window_event(std::string_view label, desktop::WindowEventHandler handler) override;
    void on_page_load_started(std::function<void(const std::string&, const std::string&)> handler) override;
    Result<void> emit_all(std::string_view event, const std::string& json) override;
    Result<void> emit_to(std::string_view label, std::string_view event, const std::string& json) override;
    // Emits (also the test's own) reach these listeners at once, on the emitting thread.
    void on_event(std::string_view event, std::function<void(const std::string&)> listener) override;
    Result<std::optional<std::size_t>> message_dialog(const desktop::MessageDialog& dialog) override;
    Result<std::vector<std::filesystem::path>> file_dialog(const desktop::FileDialog& dialog) override;
    desktop::Opener& opener() override { return opener_; }
    Result<void> clipboard_write_text(const std::string& text) override;
    Result<void> clipboard_write_png(const std::string& png) override;
    // The files set by set_page_file.
    std::optional<std::string> page_file(std::string_view path) override;
    void exit(int code) override;
    // Fails (and does not exit) after fail_next("restart", "").
    Result<void> restart() override;
    std::vector<std::string> process_args() override;
    Result<void> create_tray(const desktop::TrayConfig& config) override;
    std::vector<std::string> deep_link_schemes() override;
    Result<void> register_deep_link_scheme(std::string_view scheme) override;
    Result<std::vector<std::string>> deep_link_current() override;
    void on_deep_link(desktop::DeepLinkListener listener) override;
    void deliver_deep_links(const std::vector<std::string>& urls) override;

    // Test side.
    std::vector<std::string> calls() const;            // "show main", "exit 0", ...
    std::vector<Emitted> emitted() const;
    std::vector<desktop::MessageDialog> dialogs() const;
    std::vector<desktop::FileDialog> file_dialogs() const;
    void answer_next_dialog(std::optional<std::size_t> answer);
    void answer_next_file_dialog(std::vector<std::filesystem::path> paths);
    void simulate(std::string_view label, desktop::WindowEvent::Kind kind);  // runs the window's handlers
    void simulate_page_load(const std::string& label, const std::string& url);
    std::optional<int> exit_code() const;
    std::vector<std::string> clipboard() const;
    RecordingOpener& recording_opener() { return opener_; }
    // Makes the next call of `op` ("show", "unminimize", "set_focus", "hide", "close", ...) on `label` fail.
    void fail_next(std::string op, std::string label);
    void set_process_args(std::vector<std::string> args);
    void set_page_file(std::string path, std::string bytes);
    void set_monitor(std::optional<desktop::Monitor> monitor);
    // The last position set_position gave the window.
    std::optional<std::pair<double, double>> position(std::string_view label) const;
    void set_deep_link_schemes(std::vector<std::string> schemes);
    // The tray made by create_tray (none before), and its two handlers driven as the desktop would.
    std::optional<desktop::TrayConfig> tray() const;
    void tray_menu(const std::string& item_id);
    void tray_icon(const desktop::TrayEvent& event);
    // Raises "deep-link://new-url" with this payload for the listeners.
    void simulate_deep_link_payload(const std::string& payload);
    std::vector<std::string> registered_schemes() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, desktop::WindowState, std::less<>> windows_;
    std::map<std::string, std::vector<desktop::WindowEventHandler>, std::less<>> handlers_;
    std::vector<std::function<void(const std::string&, const std::string&)>> load_handlers_;
    std::vector<std::string> calls_;
    std::vector<Emitted> emitted_;
    std::vector<desktop::MessageDialog> dialogs_;
    std::vector<desktop::FileDialog> file_dialogs_;
    std::deque<std::optional<std::size_t>> dialog_answers_;
    std::deque<std::vector<std::filesystem::path>> file_answers_;
    std::vector<std::string> clipboard_;
    std::optional<int> exit_code_;
    RecordingOpener opener_;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::vector<std::string> args_ = {"rivedovuzod-launcher"};
    std::optional<desktop::Monitor> monitor_;
    std::map<std::string, std::pair<double, double>, std::less<>> positions_;
    std::map<std::string, std::string, std::less<>> page_files_;
    std::optional<desktop::TrayConfig> tray_;
    std::vector<std::string> schemes_;
    std::vector<std::string> registered_;
    std::vector<std::string> current_links_;
    std::vector<desktop::DeepLinkListener> link_listeners_;

    std::vector<std::pair<std::string, std::function<void(const std::string&)>>> event_listeners_;

    void hear(std::string_view event, const std::string& json);
    // A closed or destroyed window's handlers get Destroyed once, and are then forgotten.
    void destroyed(std::string_view label);
    Result<void> record(std::string_view op, std::string_view label, void (*change)(desktop::WindowState&));
};

}  // namespace fakes
