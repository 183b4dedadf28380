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
    // The package information beside the name and version: who makes the program, what it is,
    // and its package name (the Debian package's, scripts/package-deb).
    std::string authors;
    std::string description;
    std::string package_name;
    std::string identifier;
    std::vector<desktop::WindowConfig> windows;   // created in this order when the event loop is ready
    CspPolicy csp;
    // The origin of the UI's development server ("http://127.0.0.1:<port>", shell/app_origin.hpp)
    // that a development build loads the pages from in place of the asset table; its pages are
    // then the app pages. Never set in a release build.
    std::optional<std::string> dev_url;
    nlohmann::json plugins = nlohmann::json::object();  // plug-in name -> its settings
    std::vector<std::uint8_t> default_icon_rgba;         // 32 x 32 RGBA
    // The packaging settings: the installers' icon files, in the source tree's "packaging/" (the
    // Debian package installs the PNG files; the .icns and .ico are other systems'). They have
    // no effect when the program runs.
    std::vector<std::string> installer_icons;
};

struct AppContext {
    AppConfig config;
    AssetTable assets;
    WindowAccessTable access;
};

}  // namespace shell
