/*
 * Describes NeoForge to a shared downloader template through a struct of record types and
 * constants, and keeps including files from instantiating that template themselves.
 */
#pragma once
// The NeoForge library layer: the downloader of forge_libraries_download.hpp with NeoForge's
// records; "-universal" is added for net.neoforged:neoforge.

#include "minecraft/downloads/forge_libraries_download.hpp"

namespace minecraft::downloads::neo_forge_libraries_download {

struct NeoForgeFlavor {
    using Version = dto::neo_forge_meta::NeoForgeVersion;
    using Profile = dto::neo_forge_install_profile::NeoForgeInstallProfile;
    using Library = dto::neo_forge_meta::NeoForgeLibrary;
    using DownloadInfo = dto::neo_forge_meta::NeoForgeDownloadInfo;
    static constexpr const char* name = "NeoForge";
    static constexpr const char* log_target = "minecraft::downloads::neo_forge_libraries_download";
    // Written with slashes, as a group appears in a repository path, not with the dots of a
    // coordinate.
    static constexpr std::string_view universal_group = "net/neoforged";
    static constexpr std::string_view universal_artifact = "neoforge";
};

using NeoForgeLibrariesDownload = forge_libraries_download::LibrariesDownload<NeoForgeFlavor>;

}  // namespace minecraft::downloads::neo_forge_libraries_download

// Must match the explicit instantiation in the source file, or the linker finds no definition.
extern template class minecraft::downloads::forge_libraries_download::LibrariesDownload<
    minecraft::downloads::neo_forge_libraries_download::NeoForgeFlavor>;
