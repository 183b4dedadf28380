#pragma once
// The generated application context the shell is built from: identity, the windows made at
// start, the security settings, the plug-in settings, the asset table and the access table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/access_table.hpp"
#include "desktop/app_handle.hpp"
#include "shell/asset_table.hpp"
#include "shell/security_policy.hpp"

namespace shell {

// The origin the shell serves the embedded UI under, and the local origins of its other schemes.
inline constexpr std::string_view kAppScheme = "tdx";
inline constexpr std::string_view kAppOrigin = "tdx://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<desktop::WindowConfig> windows;   // created in this order when the event loop is ready
    CspPolicy csp;
    // A development build may load the UI from a local dev server; its origin then counts as
    // the app origin. Empty in release builds.
    std::optional<std::string> dev_url;
    nlohmann::json plugins = nlohmann::json::object();  // plug-in name -> its settings
    std::vector<std::uint8_t> default_icon_rgba;         // 32 x 32 RGBA
};

struct AppContext {
    AppConfig config;
    AssetTable assets;
    WindowAccessTable access;
};

}  // namespace shell
