#include "minecraft/downloads/neo_forge_installer_download.hpp"

#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"

namespace minecraft::downloads::neo_forge_installer_download {

Result<void> NeoForgeInstallerFlavor::fetch(const std::string& relative_path, const std::filesystem::path& target) {
    const std::string url = utils::Endpoints::get("neoforge_maven") + "/releases/" + relative_path;
    LOG_TRACE(log_target, "Downloading from: {}", url);
    // The downloader keeps a present complete archive and replaces anything else.
    return utils::download_utils::DownloadUtils::download_simple(url, target);
}

}  // namespace minecraft::downloads::neo_forge_installer_download

template class minecraft::downloads::forge_installer_download::InstallerDownloadService<
    minecraft::downloads::neo_forge_installer_download::NeoForgeInstallerFlavor>;
