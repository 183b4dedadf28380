/*
 * Supplies the download step that the installer service template calls for its Forge flavor. The
 * fetch first asks whether the file already at the target can stay, and only otherwise creates the
 * folder and sends the request. The body is held in memory, hashed there and compared with the
 * published digest. Writing comes last, so a failure in any earlier step leaves the target file as
 * it was. The two helpers take the loader name as an argument and are not tied to Forge.
 */
#include "minecraft/downloads/forge_installer_download.hpp"

#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"
#include "error/try.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/text_case.hpp"

namespace minecraft::downloads::forge_installer_download {

namespace fs = std::filesystem;

Result<bool> keep_present_installer(const fs::path& target, std::string_view name, const char* log_target) {
    std::error_code ec;
    const bool exists = fs::exists(target, ec);
    // A file that is merely missing leaves ec clear; this catches a path that could not be
    // examined, such as one below a folder that denies access.
    if (ec) return Err(AppError::io(ec, target.string()));
    if (!exists) return false;
    if (utils::download_utils::DownloadUtils::is_zip_file_complete(target)) {
        LOG_INFO(log_target, "{} installer already exists at: {}", name, target.string());
        return true;
    }
    LOG_INFO(log_target, "{} installer at {} is incomplete, downloading it again", name, target.string());
    return false;
}

Result<std::string> published_sha1(const std::string& url, std::string_view name) {
    auto sha1 = utils::download_utils::DownloadUtils::try_fetch_sha1_sidecar(url);
    if (!sha1)
        return Err(AppError::download(fmt::format("Failed to download {} installer: no SHA-1 published at {}.sha1", name, url)));
    // fetch compares digests as plain text, so a published "AB12..." has to become "ab12..." to
    // match.
    return utils::to_lowercase(*sha1);
}

Result<void> ForgeInstallerFlavor::fetch(const std::string& relative_path, const fs::path& target) {
    if (TRY(keep_present_installer(target, name, log_target))) return {};
    std::error_code ec;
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
    // The digest is looked up under the same URL as the jar, and a missing one ends the fetch
    // before anything is written.
    const std::string expected = TRY(published_sha1(url, name));
    const std::string got = utils::hash_utils::calculate_sha1_from_bytes(std::string_view(*body));
    if (got != expected)
        return Err(AppError::download(
            fmt::format("Failed to download Forge installer: SHA-1 mismatch: expected {}, got {}", expected, got)));
    // A temporary file, synced and renamed: a cut-off write never looks like an installer.
    if (auto r = utils::file_utils::write_atomic_sync(target, *body); !r)
        return Err(AppError::download(fmt::format("Failed to sync forge installer: {}", r.error().message())));
    return {};
}

}  // namespace minecraft::downloads::forge_installer_download

// Compiles every member of the template for Forge here, so a mistake in a method nobody calls yet
// still breaks the build.
template class minecraft::downloads::forge_installer_download::InstallerDownloadService<
    minecraft::downloads::forge_installer_download::ForgeInstallerFlavor>;
