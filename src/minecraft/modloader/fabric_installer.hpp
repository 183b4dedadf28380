#pragma once
// The Fabric loader behind the installer interface (see loader_installer.hpp).

#include "minecraft/api/fabric_api.hpp"
#include "minecraft/downloads/fabric_libraries_download.hpp"
#include "minecraft/modloader/loader_installer.hpp"

namespace minecraft::modloader::fabric_installer {

struct FabricInstallerFlavor {
    using Api = api::fabric_api::FabricApi;
    using Service = downloads::fabric_libraries_download::FabricLibrariesDownloadService;
    using Info = dto::fabric_meta::FabricVersionInfo;
    static constexpr const char* name = "Fabric";
    static constexpr const char* log_target = "minecraft::modloader::fabric_installer";
    static constexpr state::EventType event_type = state::EventType::InstallingFabric;
    // A wanted version missing from the cached list is looked for in a fresh list first.
    static constexpr bool has_refresh = true;
};

using FabricInstaller = loader_installer::LoaderInstaller<FabricInstallerFlavor>;

}  // namespace minecraft::modloader::fabric_installer

extern template class minecraft::modloader::loader_installer::LoaderInstaller<
    minecraft::modloader::fabric_installer::FabricInstallerFlavor>;
