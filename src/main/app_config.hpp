#pragma once
// The generated application configuration: identity, the main window, the security policy,
// the plug-in settings and the window access table, all fixed when the program is built.

#include "shell/access_table.hpp"
#include "shell/app_context.hpp"
#include "shell/security_policy.hpp"

namespace app {

inline constexpr std::string_view kProductName = "RivedOvuzod Launcher";
inline constexpr std::string_view kIdentifier = "com.rivedovuzod.launcher";

shell::AppConfig application_config();
shell::CspPolicy content_security_policy();
shell::WindowAccessTable window_access_table();

// The window patterns of the three permission sets.
const std::vector<std::string>& launcher_window_patterns();
inline const std::vector<std::string> kClipEditorPatterns = {"clip_editor"};
// The two log windows: the game log window and each single-instance log window.
inline const std::vector<std::string> kLogWindowPatterns = {"minecraft_log_window", "single_log_window_*"};
inline const std::vector<std::string> kClipOverlayPatterns = {"clip-overlay"};

}  // namespace app
