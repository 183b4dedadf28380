/*
 * Builds the values that describe the program to the shell: its identity and main window, the
 * content security policy, the plug-in settings and the table of what each window may call.
 * application_config pulls in the policy and the plug-in settings, while window_access_table is
 * built on its own. Both halves of that table pick windows by label pattern. The command names
 * listed here must be spelled as they are in command_table() and register_command_handlers,
 * because they are plain strings the compiler cannot check.
 */
#include "main/app_config.hpp"

#include <initializer_list>

#include "cli/command_line.hpp"
#include "main/command_table.hpp"
#include "package_info.hpp"
#include "utils/endpoints.hpp"
#include "utils/self_updater.hpp"

namespace app {
namespace {

using shell::AccessScope;
using shell::CommandGrant;
using Json = nlohmann::json;

// The product's API host, where the pages read the changelog and the server list and may frame
// the product's pages: the origin of the launcher API in the endpoint table. The update key every
// downloaded package is verified against is utils::self_updater::kBuiltInPublicKey.
std::string product_api_origin() {
    // The argument of value_or is evaluated first, so Endpoints::get runs even when origin finds a
    // value. The fallback goes into the policy exactly as get returns it.
    return utils::Endpoints::origin("rivedovuzod_launcher_api").value_or(utils::Endpoints::get("rivedovuzod_launcher_api"));
}

// The program's own commands each window may call; every other name is refused (and the
// refusal logged). The main window calls every command; the secondary windows only what their
// pages call.
std::set<std::string> all_commands() {
    // Built from command_table() on each call, so a command added to the table becomes callable
    // from the main window with no edit here. The lists below are kept by hand and do need one.
    std::set<std::string> out;
    for (const auto& spec : command_table()) out.emplace(spec.name);
    return out;
}
const std::set<std::string> kUpdaterWindowCommands = {"get_app_version", "log_message_command"};
// The log windows, the launch control they start games through, and the accounts that start
// needs: the window reads them, and its sign-in prompt signs in when nobody is.
const std::set<std::string> kLogWindowCommands = {
    "get_app_version", "log_message_command",
    "get_processes", "get_process", "get_process_log_cursor", "stop_process", "abort_profile_launch",
    "open_profile_folder", "open_single_log_window", "focus_main_window", "upload_log_to_mclogs_command",
    "get_face_avatar", "launch_profile",
    "get_launcher_config", "has_permission", "get_profile", "preview_profile_sync",
    "check_for_group_migration_command", "launch_profile_with_overrides", "is_profile_launching",
    "get_accounts", "get_active_account", "refresh_permissions", "begin_login",
};
// More clip_* commands than these are bound in register_command_handlers. clip_rename and
// clip_export_gif, for instance, are not granted to the editor window until they are added here.
const std::set<std::string> kClipEditorCommands = {
    "get_app_version", "log_message_command",
    "clip_editor_current", "clip_details", "clip_trim", "clip_export_vertical", "clip_prepare_preview",
    "clip_reveal", "clip_editor_close",
};

std::vector<std::uint8_t> default_icon() {
    // A plain accent-coloured rounded square, 32 x 32 RGBA.
    std::vector<std::uint8_t> rgba(32 * 32 * 4, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // x < 3 covers columns 0 to 2 and x > 28 covers 29 to 31, and rows work alike, so a 3
            // x 3 block is cut from each corner: (2, 2) stays empty while (3, 2) is coloured.
            const bool corner = (x < 3 || x > 28) && (y < 3 || y > 28);
            // Rows follow one another at four bytes a pixel: (5, 2) starts at (2 * 32 + 5) * 4 =
            // 276. The last pixel starts at 4092 and ends on byte 4095, the last of the buffer.
            std::uint8_t* px = &rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
            // The buffer starts as zeros, so a skipped pixel keeps alpha 0 and is transparent.
            if (corner) continue;
            px[0] = 232, px[1] = 49, px[2] = 74, px[3] = 255;
        }
    return rgba;
}

}  // namespace

// The static vector is built on the first call and lives until the program ends, so a caller may
// keep the reference. log_window_* and chat_* get plug-in operations through this set but have no
// row in own_commands.
const std::vector<std::string>& launcher_window_patterns() {
    static const std::vector<std::string> patterns = {"main",           "updater",        "minecraft_log_window",
                                                      "single_log_window_*", "log_window_*", "chat_*"};
    return patterns;
}

shell::CspPolicy content_security_policy() {
    const std::string api = product_api_origin();
    const std::string asset(shell::kAssetOrigin);
    // Keywords such as 'self' need the inner single quotes, or a browser reads them as host names.
    // A directive listed here does not inherit from default-src, so a source has to be repeated in
    // each directive that needs it; one not listed, such as script-src, falls back to default-src.
    return {
        {"connect-src",
         {"'self'", "asset:", asset, "data:", "https://api.iconify.design", "https://*.modrinth.com",
          "https://sessionserver.mojang.com", api}},
        {"img-src",
         {"'self'", "asset:", asset, "https://*.modrinth.com", "https://cdn.modrinth.com", api,
          "https://textures.minecraft.net", "http://textures.minecraft.net", "https://crafatar.com",
          "https://media.forgecdn.net", "data:", "https://api.qrserver.com", "https://i.ytimg.com",
          "https://img.youtube.com", "https://*.githubusercontent.com", "https://raw.github.com", "https://i.imgur.com",
          "https://*.imgur.com", "https://discord.com", "https://cdn.discordapp.com", "https://*.gitlab.io",
          "https://gitlab.com", "https://mc-heads.net", "https://*.mc-heads.net", "https://wsrv.nl", "https://i.ibb.co",
          "https://github.com", "https://avatars.githubusercontent.com", "https://reforged.gg",
          "https://minotar.net"}},
        {"frame-src",
         {"'self'", "https://www.youtube.com", "https://www.youtube-nocookie.com", "https://player.vimeo.com", api}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"default-src", {"'self'", "ipc:", std::string(shell::kIpcOrigin)}},
        {"media-src", {"'self'", "asset:", asset, "blob:", "data:"}},
    };
}

shell::WindowAccessTable window_access_table() {
    shell::WindowAccessTable table;
    const auto& launcher = launcher_window_patterns();
    auto grant = [&](const std::vector<std::string>& windows, std::string_view plugin,
                     std::initializer_list<std::string_view> ops, std::optional<std::uint64_t> scope = std::nullopt) {
        // Grants are appended, so a later call for the same operation adds windows instead of
        // replacing them: "plugin:window|minimize" ends up with one grant for the launcher set and
        // one for the clip editor.
        for (auto op : ops)
            table.allowed[fmt::format("plugin:{}|{}", plugin, op)].push_back(CommandGrant{windows, scope});
    };
    // Granted to all three sets.
    for (const auto* windows : {&launcher, &kClipEditorPatterns, &kClipOverlayPatterns}) {
        grant(*windows, "app",
              {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"});
        grant(*windows, "event", {"emit", "emit_to", "listen", "unlisten"});
        grant(*windows, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
        grant(*windows, "menu",
              {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
               "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
               "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
               "set_text", "text"});
        grant(*windows, "path",
              {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
        grant(*windows, "resources", {"close"});
        grant(*windows, "tray",
              {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
               "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
        grant(*windows, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
        grant(*windows, "window",
              {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
               "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
               "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
               "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
               "primary_monitor", "scale_factor", "show", "theme", "title"});
    }
    grant(launcher, "window",
          {"close", "minimize", "set_focus", "start_dragging", "start_resize_dragging", "toggle_maximize",
           "unminimize"});
    // close is not granted here; the editor has the program's own clip_editor_close in
    // kClipEditorCommands.
    grant(kClipEditorPatterns, "window", {"minimize", "start_dragging", "toggle_maximize"});
    grant(kClipOverlayPatterns, "window", {"hide"});

    // The launcher-window set only. No file-system operation is granted: no page uses them,
    // and the broad home-folder grants would let any page rewrite the user's files.
    grant(launcher, "clipboard-manager", {"write_image", "write_text"});
    grant(launcher, "deep-link", {"get_current"});
    grant(launcher, "dialog", {"ask", "confirm", "message", "open", "save"});
    grant(launcher, "opener", {"open_url"});
    // The trailing 1, and the 2 in the next call, are keys into command_scopes below and must stay
    // in step with it. The two scopes hold the same pattern but can be changed separately.
    grant(launcher, "opener", {"open_path"}, 1);
    grant(launcher, "opener", {"reveal_item_in_dir"}, 2);
    grant(launcher, "process", {"exit", "restart"});
    grant(launcher, "updater", {"check", "download", "download_and_install", "install"});

    table.command_scopes[1] = AccessScope{{Json{{"path", "**/*"}}}, {}};
    table.command_scopes[2] = AccessScope{{Json{{"path", "**/*"}}}, {}};
    // Keyed by plug-in name, not by number: open_url is granted above without a scope key.
    table.global_scopes["opener"] =
        AccessScope{{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
                     Json{{"url", "https://*"}}},
                    {}};

    // The updater window belongs to the launcher set for plug-in operations, yet its own commands
    // are just the two listed. The clip overlay has no row here at all.
    table.own_commands.push_back({{"main"}, all_commands()});
    table.own_commands.push_back({{"updater"}, kUpdaterWindowCommands});
    table.own_commands.push_back({kLogWindowPatterns, kLogWindowCommands});
    table.own_commands.push_back({kClipEditorPatterns, kClipEditorCommands});
    return table;
}

shell::AppConfig application_config() {
    shell::AppConfig config;
    config.product_name = std::string(kProductName);
    config.version = TDX_APP_VERSION;
    config.authors = std::string(package_info::kAuthors);
    config.description = std::string(package_info::kDescription);
    config.package_name = std::string(package_info::kPackageName);
    config.identifier = std::string(kIdentifier);
    desktop::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = std::string(kProductName);
    main.width = 1280;
    main.height = 800;
    main.min_width = 1080;
    main.min_height = 690;
    main.center = true;
    // The window is created hidden, so something has to show it later; its page may do so, as
    // "show" is among the window operations granted to it.
    main.visible = false;
    // Without a system frame the page has to offer moving, resizing and closing itself, which is
    // what the launcher set's start_dragging, start_resize_dragging and close grants allow.
    main.decorations = false;
    main.transparent = true;
    main.resizable = true;
    main.focus = true;
    main.file_drop = true;
    config.windows.push_back(main);
    config.csp = content_security_policy();
    // Nested braces whose elements are all string-and-value pairs become JSON objects, while a
    // lone string in braces becomes an array, so schemes is a list of one. The empty endpoints
    // list is spelled Json::array() because empty braces would not give an array.
    config.plugins = Json{
        {"deep-link", {{"desktop", {{"schemes", {"rivedovuzod"}}}}}},
        {"updater", {{"endpoints", Json::array()}, {"pubkey", std::string(utils::self_updater::kBuiltInPublicKey)}}},
        {"cli", Json(cli::definition())},
    };
    config.default_icon_rgba = default_icon();
    config.installer_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                              "icons/icon.ico"};
    return config;
}

}  // namespace app
