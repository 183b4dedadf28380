#pragma once
// The NeoForge loader behind the installer interface: the Forge installer's steps with
// NeoForge's records, texts and rules (exact version choice, no launch kind, no patched
// client jar in the result).

#include "minecraft/modloader/forge_installer.hpp"

namespace minecraft::modloader::neoforge_installer {

class NeoForgeInstaller final : public ModloaderInstaller {
public:
    NeoForgeInstaller(std::filesystem::path java_path, std::uint64_t concurrent_downloads, EventEmitter emit = {})
        : java_path_(std::move(java_path)), concurrent_downloads_(concurrent_downloads),
          emit_(emit ? std::move(emit) : state_event_emitter()) {}

    Result<LoaderInstallResult> install(const std::string& game_version_id,
                                        const state::profile_state::Profile& profile) const override;

private:
    std::filesystem::path java_path_;
    std::uint64_t concurrent_downloads_;
    EventEmitter emit_;
};

}  // namespace minecraft::modloader::neoforge_installer
