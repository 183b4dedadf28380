#pragma once
// The clip and capture commands: applying the clip settings and the capture status, the clip
// overlay, the clip library (list, usage, delete, reveal, details, favourites, stills, rename,
// folder), the clip editor window and the editing and export jobs handed to the capture
// engine's queue. Every clip path from the UI passes the clip library's guard before a file is
// touched; the clip folder is read from the settings on every call.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "desktop/app_handle.hpp"
#include "error/app_error.hpp"

namespace commands::clip_commands {

inline constexpr std::string_view kEditorLabel = "clip_editor";
inline constexpr std::string_view kOverlayLabel = "clip-overlay";

// The hidden, undecorated editor window: "clip-editor-window.html", "Clip Editor", 1400 × 860,
// at least 1024 × 640.
desktop::WindowConfig clip_editor_window_config();

// ---- capture ----

// Clips off: stops the engine, []. Clips on: the engine step, which fails on this platform with
// "Clips are supported on Windows and macOS only".
Result<nlohmann::json> capture_apply_settings(const nlohmann::json& args, const CommandContext& context);
// The 18 keys of the capture status, the runtime state last.
Result<nlohmann::json> capture_status(const nlohmann::json& args);
// The engine's encoder capabilities; [] without an installed engine.
Result<nlohmann::json> capture_encoder_capabilities(const nlohmann::json& args);
// Moves the "clip-overlay" window 24, 110 logical pixels into its primary monitor and shows it;
// a missing window is only logged.
Result<nlohmann::json> capture_show_overlay(const nlohmann::json& args, const CommandContext& context);
Result<nlohmann::json> capture_hide_overlay(const nlohmann::json& args, const CommandContext& context);

// ---- the library ----

Result<nlohmann::json> clip_list(const nlohmann::json& args);
Result<nlohmann::json> clip_storage_usage(const nlohmann::json& args);
Result<nlohmann::json> clip_delete(const nlohmann::json& args);
Result<nlohmann::json> clip_reveal(const nlohmann::json& args, const CommandContext& context);
Result<nlohmann::json> clip_details(const nlohmann::json& args);
Result<nlohmann::json> clip_set_favourite(const nlohmann::json& args);
// No open programs are listed on this platform: [].
Result<nlohmann::json> clip_open_apps(const nlohmann::json& args);
// No screens are offered for capture on this platform: [].
Result<nlohmann::json> clip_list_screens(const nlohmann::json& args);
Result<nlohmann::json> clip_save_thumbnail(const nlohmann::json& args);
Result<nlohmann::json> clip_rename(const nlohmann::json& args);
Result<nlohmann::json> clip_open_folder(const nlohmann::json& args, const CommandContext& context);

// ---- the editor ----

// Makes the clip the editor's current clip, then creates the hidden editor window or hands the
// clip to the open one ("clip_editor_open") and brings it to the front.
Result<nlohmann::json> clip_open_editor(const nlohmann::json& args, const CommandContext& context);
// The editor's clip, or null before any clip was opened.
Result<nlohmann::json> clip_editor_current(const nlohmann::json& args);
// Closes the calling window when it is the clip editor; other windows are refused with
// "only the clip editor can close itself here".
Result<nlohmann::json> clip_editor_close(const nlohmann::json& args, const CommandContext& context);

// ---- jobs (answer the reserved output path; the engine writes it) ----
// Each needs the capture engine: where the platform has none they answer the capture settings'
// refusal ("Clips are supported on Windows and macOS only") after reading their arguments, and
// reserve, queue and keep nothing.

Result<nlohmann::json> clip_trim(const nlohmann::json& args);
Result<nlohmann::json> clip_export_vertical(const nlohmann::json& args);
Result<nlohmann::json> clip_export_gif(const nlohmann::json& args);
Result<nlohmann::json> clip_prepare_preview(const nlohmann::json& args);

}  // namespace commands::clip_commands
