/*
 * Puts a version's client jar in place under the base folder. The path is derived first from the
 * version id, so an unsafe id ends the call before any folder is made. The folder is then created,
 * and the size, hash and shared batch go into one config for the common downloader, whose error is
 * passed on unchanged.
 */
#include "minecraft/downloads/mc_client_download.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "tandel_logging/log.hpp"

namespace fs = std::filesystem;

namespace minecraft::downloads::mc_client_download {
namespace {
constexpr const char* kTarget = "minecraft::downloads::mc_client_download";
}

MinecraftClientDownloadService MinecraftClientDownloadService::create() {
    return MinecraftClientDownloadService(config::meta_dir() / "versions");
}

Result<fs::path> MinecraftClientDownloadService::client_jar_path(const dto::PistonMeta& meta) const {
    // The checked id serves as both folder and file name, so it must be one plain component;
    // "1.20" gives "1.20/1.20.jar".
    const std::string id = TRY(safe_paths::safe_component(meta.id, "version id"));
    return base_path / id / fmt::format("{}.jar", id);
}

Result<void> MinecraftClientDownloadService::download_client(const dto::PistonMeta& meta) const {
    const fs::path jar = TRY(client_jar_path(meta));
    std::error_code ec;
    fs::create_directories(jar.parent_path(), ec);
    if (ec) return Err(AppError::io(ec, jar.parent_path().string()));
    LOG_DEBUG(kTarget, "Ensuring client jar for version: {}", meta.id);

    const auto& client = meta.downloads.client;
    utils::download_utils::DownloadConfig cfg;
    // A negative size counts as 0; cast directly, -1 would become 18446744073709551615.
    cfg.expected_size = static_cast<std::uint64_t>(std::max<std::int64_t>(client.size, 0));
    if (!client.sha1.empty()) cfg.expected_sha1 = client.sha1;
    cfg.max_retries = 3;
    cfg.streaming = true;
    cfg.verify_existing_hashes = verify_existing_hashes;
    cfg.stats = download_stats;
    cfg.executable = true;
    cfg.batch = batch;
    // The size is announced before the download starts, and read here because the next call moves
    // `cfg` away.
    if (batch) batch->expect_bytes(*cfg.expected_size);
    TRY(utils::download_utils::DownloadUtils::download_file(client.url, jar, std::move(cfg)));
    LOG_DEBUG(kTarget, "Client jar ready at: {}", jar.string());
    return {};
}

}  // namespace minecraft::downloads::mc_client_download
