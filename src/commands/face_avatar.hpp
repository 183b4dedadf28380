#pragma once
// Square pictures of a player's face for the account list and the log windows: the skin's
// 8x8 face with the hat layer over it, scaled up without smoothing, kept as PNG files in
// "face_cache" of the game-data folder. The active account's applied skin names its own file
// (a new picture gets a new name); other players' files are refreshed once a day old.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::minecraft_command {

// The largest edge a face avatar may have: size x size RGBA pixels are allocated.
inline constexpr std::uint32_t kMaxFaceAvatarSize = 1024;

// meta_dir()/"face_cache"; touches nothing on disk.
std::filesystem::path face_cache_dir();

// {uuid, size?: 64, overlay?: true}; the avatar file's absolute path. The UUID may have
// hyphens and capitals; anything that is not 32 hex digits without them is InvalidInput
// "Invalid player UUID: <uuid>", a size above kMaxFaceAvatarSize InvalidInput "Face avatar
// size too large: <size> (at most 1024)", both before any file or request. Sizes below 8
// count as 8. A stale file is answered at once and re-rendered in `background_tasks()`.
Result<nlohmann::json> get_face_avatar(const nlohmann::json& args);

// Renders the face of the skin (base64 PNG, at least 48x16) at size x size (8 at least) and
// writes it atomically to `path`, creating missing folders. Failures are Other: "Failed to
// decode skin base64: ", "Failed to decode skin PNG: ", "Skin image too small for face crop:
// <w>x<h>", "Failed to encode face avatar: ", "Failed to write face avatar: ".
Result<void> write_face_avatar(const std::filesystem::path& path, std::string_view skin_base64, bool overlay,
                               std::uint32_t size);

}  // namespace commands::minecraft_command
