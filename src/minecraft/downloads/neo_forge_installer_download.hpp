#pragma once
// The NeoForge installer jar ("net/neoforged/neoforge/<v>/neoforge-<v>-installer.jar" in the
// NeoForge Maven repository's "releases"): the service of forge_installer_download.hpp with
// NeoForge's records, fetched through the shared downloader.

#include "minecraft/downloads/forge_installer_download.hpp"

namespace minecraft::downloads::neo_forge_installer_download {

struct NeoForgeInstallerFlavor {
    using Version = dto::neo_forge_meta::NeoForgeVersion;
    using Profile = dto::neo_forge_install_profile::NeoForgeInstallProfile;
    static constexpr const char* name = "NeoForge";
    static constexpr const char* log_target = "minecraft::downloads::neo_forge_installer_download";
    static constexpr std::string_view maven_dir = "net/neoforged/neoforge";
    static constexpr std::string_view artifact = "neoforge";
    static Result<void> fetch(const std::string& relative_path, const std::filesystem::path& target);
};

using NeoForgeInstallerDownloadService = forge_installer_download::InstallerDownloadService<NeoForgeInstallerFlavor>;

}  // namespace minecraft::downloads::neo_forge_installer_download
