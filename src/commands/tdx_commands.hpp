#pragma once
// Small commands of the application shell: the UI's log messages, the program's version and
// the Flatpak flag.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::tdx_commands {

// Writes "[Frontend] <message>" into the launcher log at the page's level ("debug", "info",
// "warn", "error" in any letter case; anything else is info). Arguments "level", "message".
Result<nlohmann::json> log_message_command(const nlohmann::json& args);

// The program's version in semantic-versioning text form ("0.3.1").
Result<nlohmann::json> get_app_version(const nlohmann::json& args);

// Whether the program runs as a Flatpak (FLATPAK_ID is set).
Result<nlohmann::json> is_flatpak(const nlohmann::json& args);

}  // namespace commands::tdx_commands
