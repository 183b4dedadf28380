/*
 * Builds the addresses and settings of the log windows, and opens, raises or focuses windows
 * through the AppHandle. Each open function looks its label up first: a window that is already
 * there is reused, otherwise a config is built and given to create_window. The label in the lookup
 * must therefore equal the one in the config. Failures of the handle leave the open and focus
 * functions as Other errors.
 */
#include "desktop/windows.hpp"

#include <cctype>

#include <fmt/format.h>

namespace desktop::windows {

// Works byte by byte, so a UTF-8 character of several bytes becomes several escapes: a space gives
// %20, é gives %C3%A9. The loop variable is unsigned char because std::isalnum is undefined for
// negative values.
std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

Result<void> bring_to_front(AppHandle& app, std::string_view label) {
    if (auto r = app.show(label); !r) return r;
    if (auto r = app.unminimize(label); !r) return r;
    (void)app.set_always_on_top(label, true);
    (void)app.set_always_on_top(label, false);
    return app.set_focus(label);
}

WindowConfig minecraft_log_window_config(const std::optional<std::string>& crashed_process) {
    WindowConfig config;
    config.label = std::string(kMinecraftLogWindow);
    // An engaged but empty name still adds the parameter, with nothing after the equals sign; only
    // nullopt gives the bare page.
    config.url = crashed_process ? "minecraft-log-window.html?crashedProcess=" + percent_encode(*crashed_process)
                                 : "minecraft-log-window.html";
    config.title = "Minecraft Logs";
    config.width = 1200;
    config.height = 800;
    config.decorations = false;
    config.visible = false;
    return config;
}

Result<void> open_minecraft_log_window(AppHandle& app, const std::optional<std::string>& crashed_process) {
    // A window that is already open keeps the address it was created with; crashed_process is not
    // used in this branch.
    if (app.has_window(kMinecraftLogWindow)) {
        if (auto raised = bring_to_front(app, kMinecraftLogWindow); !raised)
            return Err(AppError::other("Failed to bring minecraft log window to front: " + raised.error().message()));
        return {};
    }
    if (auto made = app.create_window(minecraft_log_window_config(crashed_process)); !made)
        return Err(AppError::other(made.error().message()));
    return {};
}

WindowConfig single_log_window_config(const std::string& instance_id, const std::string& instance_name,
                                      const std::string& profile_id, const std::optional<std::string>& account_name,
                                      std::optional<std::int64_t> start_time) {
    // Only the names are encoded. The two ids go in as given, so they must already be free of
    // characters such as & or #.
    std::string url = fmt::format("single-log-window.html?instanceId={}&instanceName={}&profileId={}", instance_id,
                                  percent_encode(instance_name), profile_id);
    if (account_name) url += "&accountName=" + percent_encode(*account_name);
    if (start_time) url += fmt::format("&startTime={}", *start_time);
    WindowConfig config;
    // One window per instance. open_single_log_window builds the same label for its lookup, so
    // both must change together.
    config.label = "single_log_window_" + instance_id;
    config.url = url;
    config.title = account_name ? fmt::format("Logs - {} - {}", instance_name, *account_name) : "Logs - " + instance_name;
    config.width = 900;
    config.height = 600;
    config.decorations = false;
    config.visible = false;
    return config;
}

Result<void> open_single_log_window(AppHandle& app, const std::string& instance_id, const std::string& instance_name,
                                    const std::string& profile_id, const std::optional<std::string>& account_name,
                                    std::optional<std::int64_t> start_time) {
    const std::string label = "single_log_window_" + instance_id;
    if (app.has_window(label)) {
        if (auto focused = app.set_focus(label); !focused)
            return Err(AppError::other("Failed to focus single log window: " + focused.error().message()));
        return {};
    }
    if (auto made = app.create_window(single_log_window_config(instance_id, instance_name, profile_id, account_name, start_time));
        !made)
        return Err(AppError::other(made.error().message()));
    return {};
}

Result<void> focus_main_window(AppHandle& app) {
    // A missing main window counts as success, so the caller cannot tell it from a raised one.
    if (!app.has_window("main")) return {};
    if (auto raised = bring_to_front(app, "main"); !raised)
        return Err(AppError::other("Failed to bring main window to front: " + raised.error().message()));
    return {};
}


}  // namespace desktop::windows
