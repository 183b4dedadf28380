// Every built command handler, bound to its name in the command table. One line per command,
// grouped by module; a name of the table without a line here answers "not implemented yet".

#include "commands/assets_command.hpp"
#include "commands/capture_permissions.hpp"
#include "commands/clip_commands.hpp"
#include "commands/config_command.hpp"
#include "commands/content_command.hpp"
#include "commands/crash_fix_command.hpp"
#include "commands/cosmetic_command.hpp"
#include "commands/curseforge_commands.hpp"
#include "commands/deep_link_handler.hpp"
#include "commands/discord_command.hpp"
#include "commands/face_avatar.hpp"
#include "commands/file_command.hpp"
#include "commands/font_command.hpp"
#include "commands/icon_command.hpp"
#include "commands/java_command.hpp"
#include "commands/launcher_import_command.hpp"
#include "commands/minecraft_auth_command.hpp"
#include "commands/minecraft_command.hpp"
#include "commands/minecraft_skin_command.hpp"
#include "commands/modrinth_commands.hpp"
#include "commands/mrpack_import.hpp"
#include "commands/pack_fallback_commands.hpp"
#include "commands/pack_import.hpp"
#include "commands/pack_preview.hpp"
#include "commands/path_commands.hpp"
#include "commands/permissions_command.hpp"
#include "commands/process_command.hpp"
#include "commands/profile_command.hpp"
#include "commands/profile_export_command.hpp"
#include "commands/profile_mod_commands.hpp"
#include "commands/profile_files_command.hpp"
#include "commands/profile_launch_command.hpp"
#include "commands/profile_store_command.hpp"
#include "commands/pack_rollout_commands.hpp"
#include "commands/repair_command.hpp"
#include "commands/skin_render_command.hpp"
#include "commands/sync_pack_command.hpp"
#include "commands/sync_pack_preview.hpp"
#include "commands/tandel_pack_commands.hpp"
#include "commands/tdx_commands.hpp"
#include "main/command_dispatcher.hpp"
#include "state/content/mod_cache_cleanup.hpp"
#include "desktop/app_handle.hpp"
#include "commands/updater_utils.hpp"
#include "commands/vanilla_cape_command.hpp"
#include "commands/zarvo_store_command.hpp"
#include "commands/zarvo_shader_command.hpp"
#include "commands/zarvo_wardrobe_command.hpp"

namespace app {
namespace {

// Picks the IPC form of a command whose name also has a typed form.
using JsonHandler = Result<nlohmann::json> (*)(const nlohmann::json&);

// begin_login opens the sign-in page in the system's browser through the shell's opener.
Result<nlohmann::json> begin_login(const nlohmann::json& args, const commands::CommandContext& context) {
    namespace auth = commands::minecraft_auth_command;
    // The lambda copies this pointer instead of capturing context, which is a local of
    // CommandDispatcher::run and is gone once that call ends. The callback can therefore be kept
    // longer than the call without reading a dead object, as long as the AppHandle itself still
    // exists.
    desktop::AppHandle* app = context.app;
    // auth::begin_login gets the arguments and a function that opens a page. The Result<void>
    // which that function returns lets a failure to open the browser travel back to the sign-in
    // code.
    return auth::begin_login(args, [app](const std::string& url) -> Result<void> {
        // A call without a window shell is not refused up front: the pointer is tested only when
        // the sign-in code asks for a page. Without this test the next line would go through a
        // null pointer.
        if (!app) return Err(AppError::shell("no window shell to open the sign-in page with"));
        return app->opener().open_url(url);
    });
}

}  // namespace

// Fills the empty entries the dispatcher's constructor made from the command table. The signature
// of each function picks the overload of handle: one JSON parameter goes through the
// function-pointer forms, and a second CommandContext parameter goes through Handler. A misspelt
// name does not stop the program; it is logged and kept in rejected_registrations(). A name bound
// twice silently keeps the later function. with_launcher_commands calls this before it hands the
// dispatcher out, so no command can be dispatched halfway through.
void register_command_handlers(CommandDispatcher& d) {
    // commands (settings)
    d.handle("get_launcher_config", &commands::get_launcher_config);
    // The log windows' list holds get_launcher_config but not this one, so only the main window,
    // which is granted the whole table, can change the settings.
    d.handle("set_launcher_config", &commands::set_launcher_config);

    // commands::font_command, tdx_commands, deep_link_handler, commands::updater_utils
    d.handle("list_system_fonts", &commands::font_command::list_system_fonts);
    // handle also accepts functions that return Result<nlohmann::ordered_json>. The return type
    // alone makes the choice, so a handler that moves from json to ordered_json needs no change in
    // its line here; the wrapper then passes its answer through commands::ordered_answer.
    d.handle("is_flatpak", &commands::tdx_commands::is_flatpak);
    // This name and log_message_command are on the updater, log window and clip editor lists in
    // app_config.cpp. Renaming either means changing the command table, this binding and all three
    // lists together.
    d.handle("get_app_version", &commands::tdx_commands::get_app_version);
    d.handle("get_launcher_api", &commands::tdx_commands::get_launcher_api);
    d.handle("log_message_command", &commands::tdx_commands::log_message_command);
    d.handle("check_crash_log_command", &commands::tdx_commands::check_crash_log_command);
    d.handle("take_pending_deep_links", &commands::deep_link_handler::take_pending_deep_links);
    d.handle("confirm_auth_bridge", &commands::deep_link_handler::confirm_auth_bridge);
    // Neither this command nor the one below is on the updater window's own list. That window has
    // the updater plug-in's check, download and install operations instead, through the launcher
    // set.
    d.handle("check_update_available_command", &commands::updater_utils::check_update_available_command);
    d.handle("download_and_install_update_command", &commands::updater_utils::download_and_install_update_command);

    // commands::minecraft_command: skins
    {
        namespace skin = commands::minecraft_command;
        // The braces limit the short aliases skin and cape to this block. Here skin stands for
        // commands::minecraft_command, so functions from other modules are still written with
        // their full path.
        d.handle("get_user_skin_data", &skin::get_user_skin_data);
        // The explicit Handler picks the std::function overload, so upload_skin is called with the
        // command context as well as the arguments. The context holds the command name, the label
        // of the calling window and the app pointer.
        d.handle("upload_skin", CommandDispatcher::Handler(&skin::upload_skin));
        d.handle("reset_skin", &skin::reset_skin);
        d.handle("apply_skin_from_base64", &skin::apply_skin_from_base64);
        d.handle("get_active_skin", &skin::get_active_skin);
        d.handle("get_all_skins", &skin::get_all_skins);
        d.handle("get_skin_by_id", &skin::get_skin_by_id);
        d.handle("add_skin", &skin::add_skin);
        d.handle("remove_skin", &skin::remove_skin);
        d.handle("update_skin_properties", &skin::update_skin_properties);
        d.handle("get_profile_by_name_or_uuid", &skin::get_profile_by_name_or_uuid);
        d.handle("add_skin_locally", &skin::add_skin_locally);
        d.handle("get_base64_from_skin_source_command", &skin::get_base64_from_skin_source_command);
        // Also on the log windows' list, unlike the other skin and cape commands in this block.
        d.handle("get_face_avatar", &skin::get_face_avatar);
        d.handle("get_cached_skin_render", &commands::skin_render_command::get_cached_skin_render);
        d.handle("store_skin_render", &commands::skin_render_command::store_skin_render);
        namespace cape = commands::vanilla_cape_command;
        d.handle("get_owned_vanilla_capes", &cape::get_owned_vanilla_capes);
        d.handle("get_currently_equipped_vanilla_cape", &cape::get_currently_equipped_vanilla_cape);
        d.handle("equip_vanilla_cape", &cape::equip_vanilla_cape);
        d.handle("get_vanilla_cape_info", &cape::get_vanilla_cape_info);
        d.handle("refresh_vanilla_cape_data", &cape::refresh_vanilla_cape_data);
    }

    // commands::cosmetic_command and commands::assets_command: the maker's cosmetics
    d.handle("get_equipped_cosmetics", &commands::cosmetic_command::get_equipped_cosmetics);
    // The dispatcher matches whole names, so this and get_equipped_cosmetics are two unrelated
    // entries. Nothing here falls back from one to the other; a page that wants both answers has
    // to call both.
    d.handle("get_equipped_cosmetics_cached", &commands::cosmetic_command::get_equipped_cosmetics_cached);
    d.handle("get_random_local_emote", &commands::cosmetic_command::get_random_local_emote);
    d.handle("get_or_download_asset_model", &commands::assets_command::get_or_download_asset_model);

    // commands::icon_command, zarvo_store_command, zarvo_wardrobe_command
    d.handle("get_active_creator_code", &commands::icon_command::get_active_creator_code);
    d.handle("get_selected_player_icon", &commands::icon_command::get_selected_player_icon);
    d.handle("get_selected_player_icon_cached", &commands::icon_command::get_selected_player_icon_cached);
    d.handle("zarvo_store_request", &commands::zarvo_store_command::zarvo_store_request);
    d.handle("zarvo_wardrobe_get", &commands::zarvo_wardrobe_command::zarvo_wardrobe_get);
    d.handle("zarvo_wardrobe_wear", &commands::zarvo_wardrobe_command::zarvo_wardrobe_wear);
    d.handle("zarvo_wardrobe_import_java", &commands::zarvo_wardrobe_command::zarvo_wardrobe_import_java);

    // commands::tandel_pack_commands, pack_rollout_commands, pack_fallback_commands: curated packs
    d.handle("get_tandel_packs", &commands::tandel_pack_commands::get_tandel_packs);
    d.handle("get_tandel_packs_resolved", &commands::tandel_pack_commands::get_tandel_packs_resolved);
    d.handle("refresh_tandel_packs", &commands::tandel_pack_commands::refresh_tandel_packs);
    d.handle("set_pack_rollout_config", &commands::pack_rollout_commands::set_pack_rollout_config);
    d.handle("get_pack_rollout_config", &commands::pack_rollout_commands::get_pack_rollout_config);
    d.handle("get_pack_rollout_status", &commands::pack_rollout_commands::get_pack_rollout_status);
    d.handle("get_effective_pack_id", &commands::pack_rollout_commands::get_effective_pack_id);
    d.handle("is_pack_rollout_active", &commands::pack_rollout_commands::is_pack_rollout_active);
    d.handle("is_pack_aliased", &commands::pack_rollout_commands::is_pack_aliased);
    d.handle("set_pack_fallback_config", &commands::pack_fallback_commands::set_pack_fallback_config);
    d.handle("get_pack_fallback_config", &commands::pack_fallback_commands::get_pack_fallback_config);

    // commands::sync_pack_command: the read-only sync pack views
    d.handle("preview_profile_sync", &commands::sync_pack_command::preview_profile_sync);
    // preview_profile_sync, bound just above, is on the log windows' list because their launch
    // control uses it. This one is not, so a log window page that needs the conflicts would first
    // need the name added to kLogWindowCommands.
    d.handle("get_profile_sync_conflicts", &commands::sync_pack_command::get_profile_sync_conflicts);

    // commands::zarvo_shader_command: the companion client's Photon settings
    d.handle("zarvo_shader_get", &commands::zarvo_shader_command::zarvo_shader_get);
    d.handle("zarvo_shader_set", &commands::zarvo_shader_command::zarvo_shader_set);
    d.handle("zarvo_shader_toggle", &commands::zarvo_shader_command::zarvo_shader_toggle);
    d.handle("zarvo_shader_import_java", &commands::zarvo_shader_command::zarvo_shader_import_java);

    // commands::minecraft_auth_command
    d.handle("begin_login", &begin_login);
    // In the line above, the unqualified &begin_login is the wrapper at the top of this file, not
    // the function of the same name in minecraft_auth_command. Binding that one directly would
    // leave it without the callback that opens the browser page.
    d.handle("cancel_login", &commands::minecraft_auth_command::cancel_login);
    d.handle("remove_account", &commands::minecraft_auth_command::remove_account);
    d.handle("get_active_account", &commands::minecraft_auth_command::get_active_account);
    // The log windows may list accounts, read the active one and begin a sign-in. Switching
    // accounts, removing one and cancelling a sign-in are not on their list and stay with the main
    // window.
    d.handle("set_active_account", &commands::minecraft_auth_command::set_active_account);
    d.handle("get_accounts", &commands::minecraft_auth_command::get_accounts);

    // commands::process_command
    d.handle("get_processes", &commands::process_command::get_processes);
    d.handle("get_process", &commands::process_command::get_process);
    // Of the process commands, this one, fetch_crash_report and open_minecraft_log_window are
    // missing from the log windows' list; the others in this group are on it.
    d.handle("get_processes_by_profile", &commands::process_command::get_processes_by_profile);
    d.handle("stop_process", &commands::process_command::stop_process);
    d.handle("fetch_crash_report", &commands::process_command::fetch_crash_report);
    d.handle("get_process_log_cursor", &commands::process_command::get_process_log_cursor);
    d.handle("open_minecraft_log_window", &commands::process_command::open_minecraft_log_window);
    // Grants go by window label. A window opened by this command or by the one above gets the log
    // window commands only if its label is minecraft_log_window or starts with single_log_window_,
    // the two patterns in kLogWindowPatterns.
    d.handle("open_single_log_window", &commands::process_command::open_single_log_window);
    d.handle("focus_main_window", &commands::process_command::focus_main_window);

    // commands::permissions_command
    d.handle("refresh_permissions", &commands::permissions_command::refresh_permissions);
    // refresh_permissions and has_permission are also granted to the log windows. This command and
    // get_granted_permissions are not, so a log window page has to ask about one permission at a
    // time or refresh.
    d.handle("get_cached_permissions", &commands::permissions_command::get_cached_permissions);
    d.handle("has_permission", &commands::permissions_command::has_permission);
    d.handle("get_granted_permissions", &commands::permissions_command::get_granted_permissions);

    // commands (game metadata)
    d.handle("get_minecraft_versions", &commands::get_minecraft_versions);
    d.handle("get_standard_profiles", &commands::get_standard_profiles);
    d.handle("get_fabric_loader_versions", &commands::get_fabric_loader_versions);
    d.handle("get_quilt_loader_versions", &commands::get_quilt_loader_versions);
    d.handle("get_forge_versions", &commands::get_forge_versions);
    d.handle("get_neoforge_versions", &commands::get_neoforge_versions);
    // The thread a handler runs on is not chosen here but by the mode of its CommandSpec. Inline
    // runs it on the event-loop thread, which is held until the handler returns, so a handler that
    // waits for a network answer belongs in Task mode, where dispatch returns at once.
    d.handle("ping_minecraft_server", &commands::ping_minecraft_server);

    // commands::profile_command
    d.handle("create_profile", &commands::profile_command::create_profile);
    d.handle("get_profile", &commands::profile_command::get_profile);
    d.handle("list_profiles", &commands::profile_command::list_profiles);
    d.handle("search_profiles", &commands::profile_command::search_profiles);
    d.handle("get_profile_instance_path", &commands::profile_command::get_profile_instance_path);
    d.handle("get_default_profile_path", &commands::profile_command::get_default_profile_path);
    d.handle("update_profile", &commands::profile_command::update_profile);
    // On the log windows' list together with get_profile, as part of what a launch from those
    // windows needs. The _command ending is part of the name pages call, so it has to be kept in
    // the string.
    d.handle("check_for_group_migration_command", &commands::profile_command::check_for_group_migration_command);
    d.handle("delete_profile", &commands::profile_command::delete_profile);
    d.handle("copy_profile", &commands::profile_command::copy_profile);
    d.handle("refresh_standard_versions", &commands::profile_command::refresh_standard_versions);
    d.handle("resolve_loader_version", &commands::profile_command::resolve_loader_version);
    d.handle("get_all_profiles_and_last_played", &commands::profile_command::get_all_profiles_and_last_played);
    d.handle("get_system_ram_mb", &commands::profile_command::get_system_ram_mb);
    d.handle("get_default_memory_max_mb", &commands::profile_command::get_default_memory_max_mb);
    d.handle("get_local_content", &commands::profile_command::get_local_content);
    d.handle("is_content_installed", &commands::profile_command::is_content_installed);
    d.handle("batch_check_content_installed", &commands::profile_command::batch_check_content_installed);
    d.handle("launch_profile", &commands::profile_command::launch_profile);
    // The log windows may call this, launch_profile, is_profile_launching and
    // launch_profile_with_overrides, so a launch started from the main window can also be aborted
    // from a log window. The handler cannot assume that the caller is the window that started it.
    d.handle("abort_profile_launch", &commands::profile_command::abort_profile_launch);
    d.handle("is_profile_launching", &commands::profile_command::is_profile_launching);
    // The cast names the exact one-parameter JSON form, so the typed overload of the same name can
    // never be bound by mistake. If the JSON form changes its signature, this line stops compiling
    // instead of picking something else.
    d.handle("launch_profile_with_overrides", static_cast<JsonHandler>(&commands::profile_command::launch_profile_with_overrides));
    // Unlike launch_profile_with_overrides, this launch is not on the log windows' list, so those
    // windows cannot start a temporary profile.
    d.handle("launch_temp_profile", static_cast<JsonHandler>(&commands::profile_command::launch_temp_profile));
    d.handle("set_profile_mod_enabled", &commands::profile_command::set_profile_mod_enabled);
    d.handle("delete_mod_from_profile", &commands::profile_command::delete_mod_from_profile);
    d.handle("set_tandel_mod_status", &commands::profile_command::set_tandel_mod_status);
    d.handle("add_modrinth_mod_to_profile", &commands::profile_command::add_modrinth_mod_to_profile);
    d.handle("add_modrinth_content_to_profile", &commands::profile_command::add_modrinth_content_to_profile);
    d.handle("update_modrinth_mod_version", &commands::profile_command::update_modrinth_mod_version);
    d.handle("import_local_mods", &commands::profile_command::import_local_mods);
    d.handle("get_custom_mods", &commands::profile_command::get_custom_mods);
    d.handle("set_custom_mod_enabled", &commands::profile_command::set_custom_mod_enabled);
    d.handle("delete_custom_mod", &commands::profile_command::delete_custom_mod);
    d.handle("get_worlds_for_profile", &commands::profile_command::get_worlds_for_profile);
    d.handle("get_servers_for_profile", &commands::profile_command::get_servers_for_profile);
    d.handle("copy_world", &commands::profile_command::copy_world);
    d.handle("import_world", &commands::profile_command::import_world);
    d.handle("check_world_lock_status", &commands::profile_command::check_world_lock_status);
    d.handle("delete_world", &commands::profile_command::delete_world);
    d.handle("get_profile_log_files", &commands::profile_command::get_profile_log_files);
    d.handle("list_profile_screenshots", &commands::profile_command::list_profile_screenshots);
    d.handle("get_log_file_content", &commands::profile_command::get_log_file_content);
    // The log windows may open the profile folder, but open_profile_latest_log in the next line is
    // not on their list.
    d.handle("open_profile_folder", &commands::profile_command::open_profile_folder);
    d.handle("open_profile_latest_log", &commands::profile_command::open_profile_latest_log);
    d.handle("get_profile_directory_structure", &commands::profile_command::get_profile_directory_structure);
    d.handle("add_profile_symlink", &commands::profile_command::add_profile_symlink);
    d.handle("remove_profile_symlink", &commands::profile_command::remove_profile_symlink);
    d.handle("get_profile_symlinks", &commands::profile_command::get_profile_symlinks);
    d.handle("get_profile_disk_size", &commands::profile_command::get_profile_disk_size);
    d.handle("export_profile", &commands::profile_command::export_profile);
    // This function sits directly in namespace commands, not in profile_command like its
    // neighbours. It is also granted to the log windows.
    d.handle("upload_log_to_mclogs_command", &commands::upload_log_to_mclogs_command);

    // commands::profile_command (packs)
    d.handle("get_local_resourcepacks", &commands::profile_command::get_local_resourcepacks);
    d.handle("get_local_shaderpacks", &commands::profile_command::get_local_shaderpacks);
    d.handle("get_local_datapacks", &commands::profile_command::get_local_datapacks);
    d.handle("update_resourcepack_from_modrinth", &commands::profile_command::update_resourcepack_from_modrinth);
    d.handle("update_shaderpack_from_modrinth", &commands::profile_command::update_shaderpack_from_modrinth);
    d.handle("update_datapack_from_modrinth", &commands::profile_command::update_datapack_from_modrinth);

    // commands::content_command
    {
        namespace content = commands::content_command;
        // In this block the function names end in _command and the bound strings do not. The
        // string is what the command table and the pages know, so copying a function name into it
        // would produce an unknown name and a rejected registration.
        d.handle("install_content_to_profile", &content::install_content_to_profile_command);
        d.handle("install_local_content_to_profile", &content::install_local_content_to_profile_command);
        d.handle("switch_content_version", &content::switch_content_version_command);
        d.handle("update_contents_from_profile", &content::update_contents_from_profile_command);
        d.handle("toggle_content_from_profile", &content::toggle_content_from_profile_command);
        // One letter separates this name from the one above. If the two functions were swapped,
        // the code would still compile when their signatures agree, and nothing would be rejected,
        // because both names are in the table. The same care is needed for
        // set_sync_pack_mod_enabled and set_sync_pack_mods_enabled below.
        d.handle("toggle_contents_from_profile", &content::toggle_contents_from_profile_command);
        d.handle("uninstall_content_from_profile", &content::uninstall_content_from_profile_command);
        d.handle("uninstall_contents_from_profile", &content::uninstall_contents_from_profile_command);
        d.handle("toggle_mod_updates", &content::toggle_mod_updates_command);
        d.handle("bulk_toggle_mod_updates", &content::bulk_toggle_mod_updates_command);
    }

    // commands::sync_pack_command
    {
        namespace sp = commands::sync_pack_command;
        // Two commands of this module, preview_profile_sync and get_profile_sync_conflicts, are
        // bound further up with the read-only views. Check both places before adding a line: a
        // name bound in both would keep the function given here, since this block runs later.
        d.handle("get_or_create_default_sync_pack", &sp::get_or_create_default_sync_pack);
        d.handle("get_sync_packs", &sp::get_sync_packs);
        d.handle("get_sync_pack", &sp::get_sync_pack);
        d.handle("create_sync_pack", &sp::create_sync_pack);
        d.handle("update_sync_pack", &sp::update_sync_pack);
        d.handle("import_sync_pack_icon", &sp::import_sync_pack_icon);
        d.handle("get_sync_pack_subscribers", &sp::get_sync_pack_subscribers);
        d.handle("open_sync_pack_folder", &sp::open_sync_pack_folder);
        d.handle("delete_sync_pack", &sp::delete_sync_pack);
        d.handle("add_sync_pack_target", &sp::add_sync_pack_target);
        d.handle("count_sync_pack_target_users", &sp::count_sync_pack_target_users);
        d.handle("remove_sync_pack_target", &sp::remove_sync_pack_target);
        d.handle("add_dropped_sync_target", &sp::add_dropped_sync_target);
        d.handle("list_sync_seed_candidates", &sp::list_sync_seed_candidates);
        d.handle("set_profile_sync_packs", &sp::set_profile_sync_packs);
        d.handle("sync_profile_now", &sp::sync_profile_now);
        d.handle("add_content_to_sync_pack", &sp::add_content_to_sync_pack);
        d.handle("remove_content_from_sync_pack", &sp::remove_content_from_sync_pack);
        d.handle("remove_mod_from_sync_pack", &sp::remove_mod_from_sync_pack);
        d.handle("get_sync_pack_local_jars", &sp::get_sync_pack_local_jars);
        // remove_sync_pack_local_jar has a typed overload too, and the cast selects the form that
        // takes the page's JSON arguments.
        d.handle("remove_sync_pack_local_jar", static_cast<JsonHandler>(&sp::remove_sync_pack_local_jar));
        d.handle("set_profile_sync_mods_excluded", &sp::set_profile_sync_mods_excluded);
        d.handle("set_sync_pack_mod_enabled", &sp::set_sync_pack_mod_enabled);
        d.handle("remove_sync_pack_entries", &sp::remove_sync_pack_entries);
        d.handle("set_sync_pack_mods_enabled", &sp::set_sync_pack_mods_enabled);
        d.handle("set_sync_pack_mod_version_override", &sp::set_sync_pack_mod_version_override);
        d.handle("get_profile_sync_pack_mods", &sp::get_profile_sync_pack_mods);
        d.handle("get_sync_pack_mod_matrix", &sp::get_sync_pack_mod_matrix);
        d.handle("resolve_sync_pack_mod", &sp::resolve_sync_pack_mod);
    }

    // commands::crash_fix_command
    d.handle("apply_crash_fix", &commands::crash_fix_command::apply_crash_fix_command);
    // For both crash fix commands the function name has a _command ending that the bound string
    // leaves out.
    d.handle("revert_crash_fix", &commands::crash_fix_command::revert_crash_fix_command);

    // utils::mod_cache_cleanup
    d.handle("debug_list_expected_cache_filenames", &state::mod_cache_cleanup::debug_list_expected_cache_filenames);
    // A handler does not have to live under commands; this one comes from
    // state::mod_cache_cleanup, and only its signature matters to handle. Here the _command ending
    // does belong to the bound name.
    d.handle("clean_mod_cache_command", &state::mod_cache_cleanup::clean_mod_cache_command);

    // commands::file_command
    d.handle("list_launcher_logs", &commands::file_command::list_launcher_logs);
    d.handle("list_crash_reports", &commands::file_command::list_crash_reports);
    d.handle("list_all_mc_logs", &commands::file_command::list_all_mc_logs);
    d.handle("list_process_logs", &commands::file_command::list_process_logs);
    d.handle("open_file_directory", &commands::file_command::open_file_directory);
    d.handle("open_file", &commands::file_command::open_file);
    // None of the file_command names is on a secondary window's list, so they reach the main
    // window alone. The access table grants no file-system operation of a plug-in either, so
    // commands like this one are the page's way to file contents.
    d.handle("read_file_bytes", &commands::file_command::read_file_bytes);
    // This and delete_file are bound to functions with a _command ending; the other names in this
    // group match their functions exactly.
    d.handle("set_file_enabled", &commands::file_command::set_file_enabled_command);
    d.handle("delete_file", &commands::file_command::delete_file_command);
    d.handle("get_image_preview", &commands::file_command::get_image_preview);
    d.handle("get_icons_for_archives", &commands::file_command::get_icons_for_archives);
    d.handle("get_icons_for_tandel_mods", &commands::file_command::get_icons_for_tandel_mods);

    // commands::path_commands
    d.handle("get_launcher_directory", &commands::path_commands::get_launcher_directory);
    // Cast for the same reason as the other JsonHandler lines: the name has more than one form,
    // and the page's call needs the one that reads JSON arguments.
    d.handle("resolve_image_path", static_cast<JsonHandler>(&commands::path_commands::resolve_image_path));
    // JsonHandler does not fit here because the wanted form also takes the CommandContext. The
    // cast spells out that two-parameter signature, and the resulting pointer is converted to a
    // Handler, so the function receives the context that run builds for the call.
    d.handle("upload_profile_images",
             static_cast<Result<nlohmann::json> (*)(const nlohmann::json&, const commands::CommandContext&)>(
                 &commands::path_commands::upload_profile_images));

    // commands (profile store)
    d.handle("list_profile_backups", &commands::list_profile_backups);
    d.handle("restore_profile_backup", &commands::restore_profile_backup);
    d.handle("get_profile_store_status", &commands::get_profile_store_status);
    d.handle("reimport_profiles_from_legacy_json", &commands::reimport_profiles_from_legacy_json);

    // commands (Java)
    d.handle("detect_java_installations_command", &commands::detect_java_installations_command);
    d.handle("get_java_info_command", &commands::get_java_info_command);
    d.handle("find_best_java_for_minecraft_command", &commands::find_best_java_for_minecraft_command);
    d.handle("invalidate_java_cache_command", &commands::invalidate_java_cache_command);
    d.handle("validate_java_path_command", &commands::validate_java_path_command);

    // commands::repair_command
    d.handle("repair_profile", &commands::repair_command::repair_profile);

    // commands::discord_command
    d.handle("set_discord_state", &commands::discord_command::set_discord_state);

    // commands::capture_permissions
    d.handle("capture_supported", &commands::capture_permissions::capture_supported);
    d.handle("capture_open_permission_settings", &commands::capture_permissions::capture_open_permission_settings);
    // The namespace and the function share one name, so the last part of this path is the function
    // inside commands::capture_permissions. Dropping it would name the namespace, which has no
    // address to take.
    d.handle("capture_permissions", &commands::capture_permissions::capture_permissions);
    d.handle("capture_release_hotkeys", &commands::capture_permissions::capture_release_hotkeys);

    // commands::modrinth_commands
    d.handle("clear_content_cache_command", &commands::modrinth_commands::clear_content_cache_command);
    d.handle("search_modrinth_mods", &commands::modrinth_commands::search_modrinth_mods);
    d.handle("search_modrinth_projects", &commands::modrinth_commands::search_modrinth_projects);
    d.handle("get_modrinth_project_details", &commands::modrinth_commands::get_modrinth_project_details);
    d.handle("get_modrinth_project_members", &commands::modrinth_commands::get_modrinth_project_members);
    d.handle("get_modrinth_mod_versions", &commands::modrinth_commands::get_modrinth_mod_versions);
    d.handle("get_modrinth_versions_by_hashes", &commands::modrinth_commands::get_modrinth_versions_by_hashes);
    d.handle("check_modrinth_updates", &commands::modrinth_commands::check_modrinth_updates);
    d.handle("get_all_modrinth_versions_for_contexts",
             &commands::modrinth_commands::get_all_modrinth_versions_for_contexts);
    d.handle("get_modrinth_tags_command", &commands::modrinth_commands::get_modrinth_tags_command);
    d.handle("search_mods_unified_command", &commands::modrinth_commands::search_mods_unified_command);
    d.handle("get_mod_versions_unified_command", &commands::modrinth_commands::get_mod_versions_unified_command);
    d.handle("get_modpack_versions_unified_command", &commands::modrinth_commands::get_modpack_versions_unified_command);
    d.handle("check_mod_updates_unified_command", &commands::modrinth_commands::check_mod_updates_unified_command);
    d.handle("switch_modpack_version_command", &commands::modrinth_commands::switch_modpack_version_command);
    d.handle("get_modpack_switch_blockers_command", &commands::modrinth_commands::get_modpack_switch_blockers_command);

    // commands::pack_import, commands::mrpack_import
    d.handle("import_profile", &commands::pack_import::import_profile_command);
    // Import and preview come from two modules, pack_import and pack_preview, so a change to what
    // an import accepts may have to be made in both for the preview to stay true.
    d.handle("preview_import_pack", &commands::pack_preview::preview_import_pack_command);
    // The bound name has no _command ending, while the CurseForge counterpart below,
    // download_and_install_curseforge_modpack_command, keeps it. Pages must use each name as it is
    // written here.
    d.handle("download_and_install_modrinth_modpack",
             &commands::mrpack_import::download_and_install_modrinth_modpack_command);

    // commands::curseforge_commands
    d.handle("get_curseforge_mods_by_ids", &commands::curseforge_commands::get_curseforge_mods_by_ids);
    d.handle("get_curseforge_file_changelog_command", &commands::curseforge_commands::get_curseforge_file_changelog_command);
    d.handle("get_curseforge_mod_description_command",
             &commands::curseforge_commands::get_curseforge_mod_description_command);
    d.handle("download_and_install_curseforge_modpack_command",
             &commands::curseforge_commands::download_and_install_curseforge_modpack_command);

    // commands::launcher_import_command: the import from other launchers
    {
        namespace li = commands::launcher_import_command;
        // The alias li ends with this block. None of these names is on a secondary window's list,
        // so importing from another launcher is left to the main window.
        d.handle("scan_external_launchers", &li::scan_external_launchers);
        d.handle("add_external_launcher_root", &li::add_external_launcher_root);
        d.handle("list_external_instances", &li::list_external_instances);
        d.handle("preview_external_instance", &li::preview_external_instance);
        d.handle("import_external_instance", &li::import_external_instance);
        // A cancel can arrive during an import only if import_external_instance is a Task in the
        // command table. An Inline import would hold the event-loop thread until it had answered,
        // and this command would be dispatched after there was nothing left to cancel. The same
        // holds for cancel_login and abort_profile_launch.
        d.handle("cancel_external_import", &li::cancel_external_import);
    }

    // commands::clip_commands
    d.handle("capture_apply_settings", &commands::clip_commands::capture_apply_settings);
    // The capture_ prefix does not tell the module: settings, status, encoder and overlay commands
    // are bound here from clip_commands, while capture_supported, capture_permissions and their
    // neighbours come from the capture_permissions module above.
    d.handle("capture_status", &commands::clip_commands::capture_status);
    d.handle("capture_encoder_capabilities", &commands::clip_commands::capture_encoder_capabilities);
    d.handle("capture_show_overlay", &commands::clip_commands::capture_show_overlay);
    // The overlay window itself cannot call this, as it has no own commands in the access table.
    // What its page may do is hide its window through the window plug-in.
    d.handle("capture_hide_overlay", &commands::clip_commands::capture_hide_overlay);
    d.handle("clip_list", &commands::clip_commands::clip_list);
    d.handle("clip_storage_usage", &commands::clip_commands::clip_storage_usage);
    d.handle("clip_delete", &commands::clip_commands::clip_delete);
    d.handle("clip_reveal", &commands::clip_commands::clip_reveal);
    d.handle("clip_details", &commands::clip_commands::clip_details);
    d.handle("clip_set_favourite", &commands::clip_commands::clip_set_favourite);
    d.handle("clip_open_apps", &commands::clip_commands::clip_open_apps);
    d.handle("clip_list_screens", &commands::clip_commands::clip_list_screens);
    d.handle("clip_save_thumbnail", &commands::clip_commands::clip_save_thumbnail);
    d.handle("clip_rename", &commands::clip_commands::clip_rename);
    d.handle("clip_open_folder", &commands::clip_commands::clip_open_folder);
    d.handle("clip_open_editor", &commands::clip_commands::clip_open_editor);
    // Together with clip_editor_close, clip_details, clip_reveal, clip_trim, clip_export_vertical
    // and clip_prepare_preview, this is granted to the clip editor window. Those handlers can
    // therefore be called from the main window and from the editor, and the window label in the
    // context tells the two apart.
    d.handle("clip_editor_current", &commands::clip_commands::clip_editor_current);
    d.handle("clip_editor_close", &commands::clip_commands::clip_editor_close);
    d.handle("clip_trim", &commands::clip_commands::clip_trim);
    d.handle("clip_export_vertical", &commands::clip_commands::clip_export_vertical);
    // Not on the clip editor's list, although the vertical export above is, so it is callable from
    // the main window only.
    d.handle("clip_export_gif", &commands::clip_commands::clip_export_gif);
    // Once this last line has run, a table name that still has no handler is answered by dispatch
    // as not implemented yet. For such a name knows returns true and has_handler returns false, so
    // comparing the two over command_table() finds an entry that was forgotten here.
    d.handle("clip_prepare_preview", &commands::clip_commands::clip_prepare_preview);
}

}  // namespace app
