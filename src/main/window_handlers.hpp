#pragma once
// What the program does when the shell reports something: tray menu choices and pointer
// events, the main window's focus and close request, new deep links and a second start of
// the program. None of them fails towards the shell: every error is one log line.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "desktop/app_handle.hpp"
#include "state/post_init.hpp"
#include "utils/runtime.hpp"

namespace app {

// The menu items "show" and "quit".
void on_tray_menu(desktop::AppHandle& app, const std::string& item_id);
// A left click on release toggles the main window, a left double click raises it.
void on_tray_icon(desktop::AppHandle& app, const desktop::TrayEvent& event);

// The main window gained the focus: spawns the focus task on the runtime.
void on_main_window_focus(utils::Clock& clock = utils::real_clock());
// Waits for the State, then lets the Discord manager re-apply its presence.
void focus_task(utils::Clock& clock = utils::real_clock());
// The main window's close request (the window manager's, or the page's own close button)
// ends the process with code 0. With the clip editor open it first gives the editor its own
// close request and ends once that window is destroyed; when the editor answers
// "clip_editor_stayed" (the user keeps editing) nothing ends. There is no time limit: a page
// that never answers keeps the program running, and the tray's "quit" still ends it.
class MainWindowClose : public std::enable_shared_from_this<MainWindowClose> {
public:
    explicit MainWindowClose(desktop::AppHandle& app) : app_(app) {}
    // Listens to "clip_editor_stayed"; once, before the first request.
    void attach();
    void requested(desktop::WindowEvent& event);

private:
    void editor_stayed();
    void editor_destroyed();
    void quit();

    desktop::AppHandle& app_;
    std::mutex mutex_;
    bool waiting_ = false;  // for the editor, on behalf of a close request
};

// The payload of "deep-link://new-url": a JSON array of URL strings; anything else is dropped.
// Each list is handed to the deep-link handler as its own task.
void on_deep_link_payload(const state::AppHandle& app, const std::string& payload);

// The log form of a second start's arguments: links of the launcher's scheme without their
// query, as a debug list ["a", "b"].
std::string second_start_args_for_log(const std::vector<std::string>& args);
// A second start of the program handed over its arguments (program path first) and folder.
void on_second_start(const state::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace app
