#include "minecraft/downloads/forge_installer_download.hpp"

#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/file_utils.hpp"
#include "utils/http_client.hpp"

namespace minecraft::downloads::forge_installer_download {

namespace fs = std::filesystem;

Result<void> ForgeInstallerFlavor::fetch(const std::string& relative_path, const fs::path& target) {
    std::error_code ec;
    const bool exists = fs::exists(target, ec);
    if (ec) return Err(AppError::io(ec, target.string()));
    if (exists) {
        if (utils::download_utils::DownloadUtils::is_zip_file_complete(target)) {
            LOG_INFO(log_target, "Forge installer already exists at: {}", target.string());
            return {};
        }
        LOG_INFO(log_target, "Forge installer at {} is incomplete, downloading it again", target.string());
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Err(AppError::io(ec, target.parent_path().string()));

    const std::string url = utils::Endpoints::get("forge_maven") + "/" + relative_path;
    LOG_TRACE(log_target, "Downloading from: {}", url);
    utils::http_client::Request request;
    request.url = url;
    request.https_only = true;  // the archive carries programs that are run
    auto response = utils::http_client::HttpClient::shared().send(request);
    if (!response) return Err(AppError::download(fmt::format("Failed to download Forge installer: {}", response.error().message)));
    if (!response->is_success())
        return Err(AppError::download(
            fmt::format("Failed to download Forge installer: Status {}", utils::http_client::status_text(response->status))));
    auto body = response->text();
    if (!body) return Err(AppError::download(fmt::format("Failed to download Forge installer: {}", body.error())));
    // A temporary file, synced and renamed: a cut-off write never looks like an installer.
    if (auto r = utils::file_utils::write_atomic_sync(target, *body); !r)
        return Err(AppError::download(fmt::format("Failed to sync forge installer: {}", r.error().message())));
    return {};
}

}  // namespace minecraft::downloads::forge_installer_download

template class minecraft::downloads::forge_installer_download::InstallerDownloadService<
    minecraft::downloads::forge_installer_download::ForgeInstallerFlavor>;
