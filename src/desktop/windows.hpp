#pragma once
// The launcher's own windows over the shell's handle: raising a window, the game log windows
// and the main window's focus.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app_handle.hpp"
#include "error/app_error.hpp"

namespace desktop::windows {

inline constexpr std::string_view kMinecraftLogWindow = "minecraft_log_window";

// Show, unminimize, always on top on and off, focus. Show and unminimize failures come back
// at once (the later steps are not tried); the always-on-top results are ignored.
Result<void> bring_to_front(AppHandle& app, std::string_view label);

// The windows as created: label, page address, title, size, no decorations, hidden.
WindowConfig minecraft_log_window_config(const std::optional<std::string>& crashed_process);
WindowConfig single_log_window_config(const std::string& instance_id, const std::string& instance_name,
                                      const std::string& profile_id, const std::optional<std::string>& account_name,
                                      std::optional<std::int64_t> start_time);

// Opens the one game log window, or brings it to the front when it is open.
Result<void> open_minecraft_log_window(AppHandle& app, const std::optional<std::string>& crashed_process);
Result<void> open_single_log_window(AppHandle& app, const std::string& instance_id, const std::string& instance_name,
                                    const std::string& profile_id, const std::optional<std::string>& account_name,
                                    std::optional<std::int64_t> start_time);
Result<void> focus_main_window(AppHandle& app);

// A text as a URL query value: unreserved characters kept, every other byte as %XX.
std::string percent_encode(std::string_view text);

}  // namespace desktop::windows
