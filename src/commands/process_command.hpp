#pragma once
// The commands of the game processes: queries of the process table, stopping a game, crash
// reports, the log windows and reading a session's log.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "error/app_error.hpp"
#include "desktop/app_handle.hpp"
#include "state/process_state.hpp"

namespace commands::process_command {

inline constexpr std::string_view kMinecraftLogWindow = "minecraft_log_window";

Result<nlohmann::json> get_processes(const nlohmann::json& args);
Result<nlohmann::json> get_process(const nlohmann::json& args);
Result<nlohmann::json> get_processes_by_profile(const nlohmann::json& args);
Result<nlohmann::json> stop_process(const nlohmann::json& args);
Result<nlohmann::json> fetch_crash_report(const nlohmann::json& args);
Result<nlohmann::json> get_process_log_cursor(const nlohmann::json& args);
Result<nlohmann::json> open_minecraft_log_window(const nlohmann::json& args, const CommandContext& context);
Result<nlohmann::json> open_single_log_window(const nlohmann::json& args, const CommandContext& context);
Result<nlohmann::json> focus_main_window(const nlohmann::json& args, const CommandContext& context);

// The same with the process manager given.
Result<nlohmann::json> get_processes_with(const state::ProcessManager& manager);
Result<nlohmann::json> get_process_with(const state::ProcessManager& manager, const nlohmann::json& args);
Result<nlohmann::json> get_processes_by_profile_with(const state::ProcessManager& manager, const nlohmann::json& args);
Result<nlohmann::json> stop_process_with(state::ProcessManager& manager, const nlohmann::json& args);
Result<nlohmann::json> fetch_crash_report_with(state::ProcessManager& manager, const nlohmann::json& args);
Result<nlohmann::json> get_process_log_cursor_with(const std::filesystem::path& archive_root, const nlohmann::json& args);

namespace windows {

// The windows as created: label, page address, title, size, no decorations, hidden.
desktop::WindowConfig minecraft_log_window_config(const std::optional<std::string>& crashed_process);
desktop::WindowConfig single_log_window_config(const std::string& instance_id, const std::string& instance_name,
                                             const std::string& profile_id, const std::optional<std::string>& account_name,
                                             std::optional<std::int64_t> start_time);

// Opens the one game log window, or brings it to the front when it is open.
Result<void> open_minecraft_log_window(desktop::AppHandle& app, const std::optional<std::string>& crashed_process);
Result<void> open_single_log_window(desktop::AppHandle& app, const std::string& instance_id, const std::string& instance_name,
                                    const std::string& profile_id, const std::optional<std::string>& account_name,
                                    std::optional<std::int64_t> start_time);
Result<void> focus_main_window(desktop::AppHandle& app);

}  // namespace windows

// A text as a URL query value: unreserved characters kept, every other byte as %XX.
std::string percent_encode(std::string_view text);

}  // namespace commands::process_command
