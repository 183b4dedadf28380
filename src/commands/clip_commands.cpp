#include "commands/clip_commands.hpp"

#include <fmt/format.h>

#include "desktop/app_handle.hpp"

namespace commands::clip_commands {

EditorClipSlot& EDITOR_CLIP() {
    static EditorClipSlot slot;
    return slot;
}

Result<nlohmann::json> clip_editor_current(const nlohmann::json&) {
    std::optional<EditorClip> clip;
    {
        auto& slot = EDITOR_CLIP();
        std::lock_guard lock(slot.mutex);
        clip = slot.clip;
    }
    if (!clip) return nlohmann::json(nullptr);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = clip->path;
    out["name"] = clip->name;
    return ordered_answer(out);
}

Result<nlohmann::json> clip_editor_close(const nlohmann::json&, const CommandContext& context) {
    if (context.window_label != "clip_editor") return Err(AppError::other("only the clip editor can close itself here"));
    if (!context.app) return Err(AppError::other("current webview is not a WebviewWindow"));
    if (auto r = context.app->destroy(context.window_label); !r)
        return Err(AppError::other(fmt::format("could not close the clip editor: {}", r.error().message())));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> clip_list_screens(const nlohmann::json&) { return nlohmann::json::array(); }

}  // namespace commands::clip_commands
