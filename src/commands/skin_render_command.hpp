#pragma once
// Cached skin renders: pictures the UI rendered, stored under a key of its choosing as
// "<key>.png" or "<key>.webp" in "render_cache" under the game-data folder, and pruned at
// start-up once a month old.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "utils/runtime.hpp"

namespace commands::skin_render_command {

// meta_dir()/"render_cache"; touches nothing on disk.
std::filesystem::path cache_dir();

// The smallest file a usable render has.
inline constexpr std::uintmax_t kMinRenderBytes = 512;

// cache_dir()/"<key>.<extension>". Checked in this order: the key has 1 to 128 ASCII letters,
// digits, "-" or "_" (Other "Invalid skin render cache key: <key>"), so it names no file
// outside the folder; the extension is "png" or "webp" exactly (Other "Unsupported skin
// render format: <extension>").
Result<std::filesystem::path> cache_path(std::string_view key, std::string_view extension);
// Whether the bytes begin like a PNG (its first four signature bytes) or a WebP ("RIFF", four
// bytes, "WEBP"); nothing after that is looked at.
bool looks_like_image(std::string_view bytes);
// A usable render: a file of at least kMinRenderBytes that begins like a picture.
bool is_valid_image_file(const std::filesystem::path& path);
// The page keys its renders by the SHA-1 of what they show: 40 lower-case hexadecimal digits.
inline constexpr std::size_t kRenderKeyChars = 40;
// Whether `name` is a file name only the launcher gives a render: a key of kRenderKeyChars
// lower-case hexadecimal digits, ".png" or ".webp".
bool is_render_name(std::string_view name);

// {cacheKey, extension}; the render's path, or null when there is no usable one (an unusable
// file is deleted).
Result<nlohmann::json> get_cached_skin_render(const nlohmann::json& args);
// {cacheKey, extension, base64Data}; writes the picture (replacing the key's old one at once,
// so a reader sees the old or the new file whole) and answers its path.
Result<nlohmann::json> store_skin_render(const nlohmann::json& args);

// Removes the renders last modified more than max(max_age_days, 1) days ago (a render dated
// in the future stays); answers how many went. A missing folder answers 0. Only regular files
// named as only the launcher names its renders (is_render_name) are taken: the folder may be in
// a custom game directory that held a "render_cache" of the player's, with their pictures.
Result<std::uint64_t> prune_skin_renders(std::uint32_t max_age_days);
Result<std::uint64_t> prune_skin_renders(std::uint32_t max_age_days, const std::filesystem::path& folder,
                                         utils::Clock& clock);

}  // namespace commands::skin_render_command
