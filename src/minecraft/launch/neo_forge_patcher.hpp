#pragma once
// The NeoForge twin of ForgePatcher: the same runner and coordinate rule, NeoForge's records,
// texts, event type and error variant.

#include <filesystem>

#include "minecraft/dto/neo_forge_install_profile.hpp"
#include "minecraft/launch/forge_patcher.hpp"

namespace minecraft::launch {

class NeoForgePatcher : public detail::PatcherCore {
public:
    explicit NeoForgePatcher(std::filesystem::path base) : PatcherCore(std::move(base), detail::kNeoForgeTraits) {}

    const std::filesystem::path& base() const { return libraries_dir; }

    Result<void> apply_processors(const dto::neo_forge_install_profile::NeoForgeInstallProfile& profile,
                                  const std::filesystem::path& installer_path, Side side) const {
        return run_processors(detail::processor_views(profile), detail::side_data(profile, side), installer_path, side);
    }
};

}  // namespace minecraft::launch
