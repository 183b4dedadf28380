#pragma once
// The window shell as the rest of the program sees it. Every call may come from any thread;
// the shell runs the GTK work on the main thread and waits for it. Tests use the recording
// fake in tests/fakes/recording_app_handle.hpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/event_sink.hpp"
#include "error/app_error.hpp"
#include "desktop/managed_state.hpp"

namespace desktop {

// A window made at start from the configuration or at run time. `url` is an entry page of the
// embedded UI ("index.html", "single-log-window.html?instanceId=...") or a remote address
// ("https://..."); a window showing a remote page gets no bridge.
struct WindowConfig {
    std::string label;
    std::string url = "index.html";
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width, min_height;
    bool center = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool resizable = true;
    bool always_on_top = false;
    bool focus = true;
    bool skip_taskbar = false;
    // Files dragged from the desktop onto the window are reported to its page
    // (shell/file_drop.hpp) instead of being opened by the web view.
    bool file_drop = false;
};

struct WindowState {
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool always_on_top = false;
    bool decorated = true;
    int width = 0, height = 0;
};

struct WindowEvent {
    enum class Kind { CloseRequested, Focused, Unfocused, Destroyed };
    Kind kind;
    std::string label;
    bool prevent_close = false;  // a CloseRequested handler may keep the window
};
using WindowEventHandler = std::function<void(WindowEvent&)>;

// A monitor: its top-left corner in physical pixels and its scale factor (physical pixels per
// logical pixel).
struct Monitor {
    int x = 0;
    int y = 0;
    double scale_factor = 1.0;
};

enum class MessageKind { Info, Warning, Error };

// A native message dialog; `buttons` empty means one "OK" button. The answer is the index of
// the chosen button, none when the dialog was dismissed.
struct MessageDialog {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    std::vector<std::string> buttons;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    std::string title;
    bool directory = false;
    bool multiple = false;
    std::vector<FileFilter> filters;
    std::optional<std::filesystem::path> default_path;
};

// Opens URLs and paths with the system's handlers. The rules (schemes, folders only) are
// checked by the caller through shell/opener.hpp; native code and the pages share one opener.
class Opener {
public:
    virtual ~Opener() = default;
    virtual Result<void> open_url(const std::string& url) = 0;
    virtual Result<void> open_path(const std::filesystem::path& path) = 0;
    virtual Result<void> reveal_item_in_dir(const std::filesystem::path& path) = 0;
};

// The tray icon: a menu of plain items and the icon's pointer events. On this desktop the
// icon is an application indicator, which reports menu choices but no pointer events.
struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Up, Down };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    ButtonState state = ButtonState::Up;
};

struct TrayConfig {
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = false;
    std::string tooltip;
    std::function<void(const std::string& item_id)> on_menu;  // on the main thread
    std::function<void(const TrayEvent&)> on_icon;           // on the main thread
};

// Called with the payload (JSON text) of each "deep-link://new-url" event.
using DeepLinkListener = std::function<void(const std::string& payload)>;

class AppHandle : public EventSink {
public:
    virtual ~AppHandle() = default;

    // The process's own argument list (program path first), as the command line gave it.
    virtual std::vector<std::string> process_args() = 0;

    // Tray icon with the application's default icon; it stays for the life of the process.
    // Where the desktop offers no indicator library the shell logs one warning and succeeds
    // without a tray.
    virtual Result<void> create_tray(const TrayConfig& config) = 0;

    // Deep links. The schemes of the configuration, in order; registering one makes this
    // program the user's handler of its links.
    virtual std::vector<std::string> deep_link_schemes() = 0;
    virtual Result<void> register_deep_link_scheme(std::string_view scheme) = 0;
    // The links that started this process: its single argument when that is a URL of a
    // configured scheme; later replaced by a link a second start forwards.
    virtual Result<std::vector<std::string>> deep_link_current() = 0;
    virtual void on_deep_link(DeepLinkListener listener) = 0;
    // Makes `urls` the current links and raises "deep-link://new-url" with them.
    virtual void deliver_deep_links(const std::vector<std::string>& urls) = 0;

    // Windows by label.
    virtual std::vector<std::string> window_labels() = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual Result<void> create_window(const WindowConfig& config) = 0;
    virtual Result<void> show(std::string_view label) = 0;
    virtual Result<void> hide(std::string_view label) = 0;
    // As the user's close: handlers may keep it, and a page that listens to "close-requested"
    // gets that event instead and closes its window itself (shell/bridge.hpp).
    virtual Result<void> close(std::string_view label) = 0;
    virtual Result<void> destroy(std::string_view label) = 0;  // no close-requested handlers
    virtual Result<void> minimize(std::string_view label) = 0;
    virtual Result<void> unminimize(std::string_view label) = 0;
    virtual Result<void> set_focus(std::string_view label) = 0;
    virtual Result<void> set_always_on_top(std::string_view label, bool on) = 0;
    // Keeps the window above the window `parent` (a dialog of it): above that window only, not
    // above other programs' windows; the window manager minimises and moves it with its parent.
    virtual Result<void> set_transient_for(std::string_view label, std::string_view parent) = 0;
    virtual Result<WindowState> window_state(std::string_view label) = 0;
    // The primary monitor of the window's display; none when the display names none.
    virtual Result<std::optional<Monitor>> primary_monitor(std::string_view label) = 0;
    // Moves the window's top-left corner to a position in logical pixels.
    virtual Result<void> set_position(std::string_view label, double x, double y) = 0;
    virtual Result<void> on_window_event(std::string_view label, WindowEventHandler handler) = 0;
    // Called on the main thread each time a new page takes a window's place (label, URL): a
    // load refused before its page arrives leaves the old page and calls nothing.
    virtual void on_page_load_started(std::function<void(const std::string&, const std::string&)> handler) = 0;

    // Events to the pages: `json` is the payload as JSON text.
    Result<void> emit_all(std::string_view event, const std::string& json) override = 0;
    Result<void> emit_to(std::string_view label, std::string_view event, const std::string& json) override = 0;
    Result<void> emit(std::string_view event, const std::string& json) { return emit_all(event, json); }
    // The program's own ear for an event: called on the main thread with the payload of each
    // later raise of `event`, by a page (emit, emit_to) or by the program, whichever window it
    // goes to, for the life of the process.
    virtual void on_event(std::string_view event, std::function<void(const std::string& json)> listener) = 0;

    // Dialogs block the calling thread (never the main thread's caller) until answered.
    virtual Result<std::optional<std::size_t>> message_dialog(const MessageDialog& dialog) = 0;
    virtual Result<std::vector<std::filesystem::path>> file_dialog(const FileDialog& dialog) = 0;

    virtual Opener& opener() = 0;

    // A file of the window's own pages (the UI the program carries) by its "/"-rooted path
    // ("/blocks/stone.png"), decoded; none when the pages hold no such file.
    virtual std::optional<std::string> page_file(std::string_view path) = 0;

    virtual Result<void> clipboard_write_text(const std::string& text) = 0;
    virtual Result<void> clipboard_write_png(const std::string& png_bytes) = 0;

    // Ends the event loop and the process with this code; running tasks are not awaited.
    virtual void exit(int code) = 0;
    // Starts the program anew from the executable it was started from (its path as it was at
    // start, so a file renamed over it since is what runs) with the same arguments, then exits
    // with code 0; the new process takes over the single-instance name. When the new process
    // cannot be started nothing ends: the error comes back and this process runs on.
    virtual Result<void> restart() = 0;

    // Shared objects registered with the shell (one per type).
    ManagedState& managed() { return managed_; }

private:
    ManagedState managed_;
};

}  // namespace desktop
