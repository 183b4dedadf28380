#pragma once
// Cached skin renders: PNG files in "render_cache" under the game-data folder. This build
// has the folder and the start-up pruning; the render commands come with the skins.

#include <cstdint>
#include <filesystem>

#include "error/app_error.hpp"
#include "utils/runtime.hpp"

namespace commands::skin_render_command {

// meta_dir()/"render_cache"; touches nothing on disk.
std::filesystem::path cache_dir();

// Removes the renders last modified more than max(max_age_days, 1) days ago (a render dated
// in the future stays); answers how many went. A missing folder answers 0.
Result<std::uint64_t> prune_skin_renders(std::uint32_t max_age_days);
Result<std::uint64_t> prune_skin_renders(std::uint32_t max_age_days, const std::filesystem::path& folder,
                                         utils::Clock& clock);

}  // namespace commands::skin_render_command
