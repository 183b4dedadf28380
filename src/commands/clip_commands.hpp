#pragma once
// The clip editor window's slot and the clip queries answered without a capture back end.

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "error/app_error.hpp"

namespace commands::clip_commands {

// The clip that the clip editor window shows; written as {"path", "name"} in this order.
struct EditorClip {
    std::string path;
    std::string name;
};

// The process-wide editor slot: filled when a clip is opened in the editor, never cleared.
struct EditorClipSlot {
    std::mutex mutex;
    std::optional<EditorClip> clip;
};
EditorClipSlot& EDITOR_CLIP();

// The editor's clip, or null before any clip was opened.
Result<nlohmann::json> clip_editor_current(const nlohmann::json& args);
// Closes the calling window when it is the clip editor; other windows are refused with
// "only the clip editor can close itself here".
Result<nlohmann::json> clip_editor_close(const nlohmann::json& args, const CommandContext& context);
// No screens are offered for capture on this platform: [].
Result<nlohmann::json> clip_list_screens(const nlohmann::json& args);

}  // namespace commands::clip_commands
