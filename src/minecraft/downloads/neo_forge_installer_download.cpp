/*
 * Fetches a NeoForge installer jar in three steps: keep a present one that passes the shared
 * check, else look up its published SHA-1, then download with that hash as the expected value.
 */
#include "minecraft/downloads/neo_forge_installer_download.hpp"

#include "error/try.hpp"
#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"

namespace minecraft::downloads::neo_forge_installer_download {

Result<void> NeoForgeInstallerFlavor::fetch(const std::string& relative_path, const std::filesystem::path& target) {
    if (TRY(forge_installer_download::keep_present_installer(target, name, log_target))) return {};
    const std::string url = utils::Endpoints::get("neoforge_maven") + "/releases/" + relative_path;
    LOG_TRACE(log_target, "Downloading from: {}", url);
    utils::download_utils::DownloadConfig config;
    // TRY leaves here when the lookup fails, so the download does not start without this step
    // having succeeded.
    config.expected_sha1 = TRY(forge_installer_download::published_sha1(url, name));
    config.executable = true;
    config.force = true;  // a present file was judged above
    return utils::download_utils::DownloadUtils::download_file(url, target, std::move(config));
}

}  // namespace minecraft::downloads::neo_forge_installer_download

// Compiles the service's template members for this flavor.
template class minecraft::downloads::forge_installer_download::InstallerDownloadService<
    minecraft::downloads::neo_forge_installer_download::NeoForgeInstallerFlavor>;
