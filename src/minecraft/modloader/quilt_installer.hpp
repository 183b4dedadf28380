#pragma once
// The Quilt loader behind the installer interface (see loader_installer.hpp).

#include "minecraft/api/quilt_api.hpp"
#include "minecraft/downloads/quilt_libraries_download.hpp"
#include "minecraft/modloader/loader_installer.hpp"

namespace minecraft::modloader::quilt_installer {

struct QuiltInstallerFlavor {
    using Api = api::quilt_api::QuiltApi;
    using Service = downloads::quilt_libraries_download::QuiltLibrariesDownloadService;
    using Info = dto::quilt_meta::QuiltVersionInfo;
    static constexpr const char* name = "Quilt";
    static constexpr const char* log_target = "minecraft::modloader::quilt_installer";
    static constexpr state::EventType event_type = state::EventType::InstallingQuilt;
    // A wanted version missing from the cached list is looked for in a fresh list first.
    static constexpr bool has_refresh = false;
};

using QuiltInstaller = loader_installer::LoaderInstaller<QuiltInstallerFlavor>;

}  // namespace minecraft::modloader::quilt_installer

extern template class minecraft::modloader::loader_installer::LoaderInstaller<
    minecraft::modloader::quilt_installer::QuiltInstallerFlavor>;
