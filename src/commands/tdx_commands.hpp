#pragma once
// Small commands of the application shell: the UI's log messages, the program's version, the
// Flatpak flag and the maker's crash-log check.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::tdx_commands {

// Writes "[Frontend] <message>" into the launcher log at the page's level ("debug", "info",
// "warn", "error" in any letter case; anything else is info). Arguments "level", "message".
Result<nlohmann::json> log_message_command(const nlohmann::json& args);

// The program's version in semantic-versioning text form ("0.3.1").
Result<nlohmann::json> get_app_version(const nlohmann::json& args);

// The base address of the product's launcher API as the build and the endpoint file set it
// ("https://…/mod/api/launcher"), whose host the pages' content policy allows: the start page
// reads its changelog and server list there.
Result<nlohmann::json> get_launcher_api(const nlohmann::json& args);

// Whether the program runs as a Flatpak (FLATPAK_ID is set).
Result<nlohmann::json> is_flatpak(const nlohmann::json& args);

// {"payload": CrashlogDto} (an object, or an array of exactly its three values): asks the
// maker's crash-log service what went wrong. POST <crash-log base of the mode>/api/v1/discord/
// crashlog/check?uuid=<player UUID> with the maker token as bearer and the payload as body
// ({"mcLogsUrl", "metadata", "locale"}, nulls kept). Answers the service's JSON unchanged.
// Errors: AccountError "No active account found for checking crash log.", NoCredentialsError,
// the request's error, the maker's API error, or the parse error of a non-JSON answer.
Result<nlohmann::json> check_crash_log_command(const nlohmann::json& args);

}  // namespace commands::tdx_commands
