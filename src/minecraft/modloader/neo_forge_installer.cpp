/*
 * Gathers NeoForge's API, download and patcher types with its constants into one traits type and
 * instantiates the shared installer template with it, so that the template's code is compiled here
 * and other units link to it.
 */
#include "minecraft/modloader/neo_forge_installer.hpp"

#include "minecraft/modloader/forge_installer_impl.hpp"

namespace minecraft::modloader::neoforge_installer {

struct NeoForgeFamily {
    using Api = api::neo_forge_api::NeoForgeApi;
    using Service = downloads::neo_forge_installer_download::NeoForgeInstallerDownloadService;
    using Libraries = downloads::neo_forge_libraries_download::NeoForgeLibrariesDownload;
    using Patcher = launch::NeoForgePatcher;
    static constexpr bool is_forge = false;
    static constexpr const char* name = "NeoForge";
    static constexpr const char* log_target = "minecraft::modloader::neoforge_installer";
    static constexpr const char* args_log_target = "minecraft::launch::neo_forge_arguments";
    static constexpr state::EventType event_type = state::EventType::InstallingNeoForge;
};

}  // namespace minecraft::modloader::neoforge_installer

// Must come after the traits definition: the header just declares that type, and instantiation
// needs it complete.
template class minecraft::modloader::forge_installer::FamilyInstaller<
    minecraft::modloader::neoforge_installer::NeoForgeFamily>;
