/*
 * Declares one command set in two layers. The first functions take the request's JSON, and the
 * window commands also a CommandContext; they answer JSON or an error. The `_with` forms take the
 * manager or folder to work on as a parameter, which lets a caller choose the instance. The three
 * window commands have no such form.
 */
#pragma once
// The commands of the game processes: queries of the process table, stopping a game, crash
// reports, the log windows and reading a session's log.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "error/app_error.hpp"
#include "desktop/app_handle.hpp"
#include "state/processes/process_state.hpp"

namespace commands::process_command {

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
// The manager is not const here or in fetch_crash_report_with, unlike in the three queries above.
Result<nlohmann::json> stop_process_with(state::ProcessManager& manager, const nlohmann::json& args);
Result<nlohmann::json> fetch_crash_report_with(state::ProcessManager& manager, const nlohmann::json& args);
// Needs no process manager: it works from the archive folder it is given, so a path and the
// arguments are enough.
Result<nlohmann::json> get_process_log_cursor_with(const std::filesystem::path& archive_root, const nlohmann::json& args);

}  // namespace commands::process_command
