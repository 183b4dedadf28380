#include "minecraft/launch/neo_forge_patcher.hpp"

#include "minecraft/launch/forge_patcher.hpp"

namespace minecraft::launch {

Result<std::filesystem::path> NeoForgePatcher::get_library_path(std::string_view coordinate) const {
    return detail::maven_library_path(base_, coordinate, "minecraft::launch::neo_forge_patcher", &AppError::neoforge);
}

}  // namespace minecraft::launch
