/*
 * Answers a model URL with the path of a local file. get_or_download_asset_model maps the URL with
 * asset_model_path, which refuses a foreign origin or an unsafe segment before disk or network is
 * touched. A file already there is answered at once while refresh_in_background fetches it again
 * in the shared task group; otherwise the download runs within the call and its failure is the
 * caller's error.
 */
#include "commands/assets_command.hpp"

#include <fmt/format.h>

#include "commands/command_args.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::assets_command {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "commands::assets_command";

// Every model is downloaded anew (no reuse of the file in place), with 3 attempts.
utils::download_utils::DownloadConfig model_download_config() {
    utils::download_utils::DownloadConfig config;
    config.max_retries = 2;
    config.force = true;
    return config;
}

// The check runs on the decoded name, so %2e%2e or a%2Fb is refused although its raw text holds
// neither ".." nor a slash. The explicit length 3 keeps the NUL in the set; built from the bare
// literal, the view would end before it.
bool is_plain_segment(std::string_view encoded) {
    const std::string name = utils::http_client::percent_decode(encoded);
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

Result<void> create_parent(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (!ec) return {};
    LOG_ERROR(kTarget, "Failed to create parent directory {}: {}", utils::path_text(path), ec.message());
    return Err(AppError::io(ec));
}

// The task owns its url and path because it can outlive the call that started it. That call does
// not wait, so failures only reach the log.
void refresh_in_background(std::string url, fs::path path) {
    asset_model_refreshes().spawn([url = std::move(url), path = std::move(path)] {
        if (!create_parent(path)) return;
        const auto done = utils::download_utils::DownloadUtils::download_file(url, path, model_download_config());
        if (!done)
            LOG_ERROR(kTarget, "Failed to update asset model in background from {}: {}", url, done.error().message());
        else
            LOG_INFO(kTarget, "Successfully updated asset model in background: {}", utils::path_text(path));
    });
}

}  // namespace

fs::path asset_models_dir() { return config::meta_dir() / "assets" / "assets-models"; }

// One group for the whole process, built on the first call; the initialisation of a local static
// is thread-safe.
utils::TaskGroup& asset_model_refreshes() {
    static utils::TaskGroup group;
    return group;
}

Result<fs::path> asset_model_path(std::string_view url) {
    const auto path = utils::http_client::url_path(url);
    if (!path) {
        LOG_ERROR(kTarget, "Failed to parse URL {}: {}", url, path.error());
        return Err(AppError::invalid_input(fmt::format("Invalid URL: {}", path.error())));
    }
    const auto refused = [&] { return Err(AppError::invalid_input(fmt::format("Not an asset-model URL: {}", url))); };
    // The maker's CDN, and its asset host (where the player icons lie: the page policy admits
    // neither, so the window shows them from the local copy).
    const auto origin = utils::http_client::url_origin(url);
    const auto maker_host = [&](std::string_view name) {
        const auto base = utils::Endpoints::origin(name);
        return base && origin == utils::http_client::url_origin(*base);
    };
    if (!maker_host("maker_cdn") && !maker_host("maker_assets")) return refused();

    std::string_view rest = *path;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        const std::size_t slash = rest.find('/', start);
        // On the last segment slash is npos; npos minus start is still no less than what is left,
        // so substr stops at the end. One segment is pushed even for an empty path, which makes
        // front() below valid.
        segments.push_back(rest.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (segments.front() == "asset-models") segments.erase(segments.begin());
    // "/asset-models/a/b.glb" gives a and b.glb; "/asset-models" alone leaves nothing and is
    // refused, and a trailing or doubled slash is refused for its empty segment.
    if (segments.empty() || !std::all_of(segments.begin(), segments.end(), is_plain_segment)) return refused();

    fs::path local = asset_models_dir();
    for (const auto segment : segments) local /= std::string(segment);
    return local;
}

Result<nlohmann::json> get_or_download_asset_model(const nlohmann::json& args) {
    const auto url = TRY(args::required<std::string>(args, "url"));
    LOG_INFO(kTarget, "get_or_download_asset_model called with URL: {}", url);
    const fs::path path = TRY(asset_model_path(url));
    LOG_DEBUG(kTarget, "Resolved local path: {} from URL: {}", utils::path_text(path), url);

    std::error_code ec;
    // An error from exists counts as missing and leads to the download.
    if (fs::exists(path, ec)) {
        LOG_INFO(kTarget, "Asset model exists locally: {}, returning immediately and updating in background",
                 utils::path_text(path));
        refresh_in_background(url, path);
        return nlohmann::json(utils::path_text(path));
    }
    LOG_INFO(kTarget, "Asset model not found locally, downloading from: {}", url);
    TRY(create_parent(path));
    if (auto done = utils::download_utils::DownloadUtils::download_file(url, path, model_download_config()); !done) {
        LOG_ERROR(kTarget, "Failed to download asset model from {}: {}", url, done.error().message());
        return Err(AppError::download(fmt::format("Failed to download asset model: {}", done.error().message())));
    }
    LOG_INFO(kTarget, "Successfully downloaded asset model to: {}", utils::path_text(path));
    return nlohmann::json(utils::path_text(path));
}

}  // namespace commands::assets_command
