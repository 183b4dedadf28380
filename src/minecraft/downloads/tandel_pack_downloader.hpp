#pragma once
// The curated pack's mods into the shared mod cache: every mod of the resolved pack with a
// file for the launch's game version and loader, at most `concurrent_downloads` at a time,
// each run to its end, the first error to complete being the result.
//
// The catalogue carries no digests: a file lies in the cache under its source
// (utils::mod_cache) and is kept while it has the size recorded when it came; before each
// download the ".sha1" published beside the file is asked for and, when it is one, checked.
// Catalogue names are checked before they become paths or addresses: a cache file name must
// be one plain file name, Maven group, artifact and version must be plain path pieces, and
// files go over https only (plain http to loopback); a bad entry costs only its own mod.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "integrations/tandel_packs.hpp"
#include "utils/download_utils.hpp"

namespace minecraft::downloads::tandel_pack_downloader {

struct TandelPackDownloadService {
    std::size_t concurrent_downloads = 5;
    std::shared_ptr<utils::download_utils::DownloadStats> download_stats;
    std::filesystem::path mod_cache;  // the game-data folder's "mod_cache"

    Result<void> download_pack_mods_to_cache(const integrations::tandel_packs::TandelModpacksConfig& config,
                                             std::string_view pack_id, std::string_view game_version,
                                             std::string_view loader) const;
    // <repository>/<group as folders>/<artifact>/<version>/<file name>
    static Result<void> download_maven_mod(std::string_view repository_url, std::string_view group_id,
                                           std::string_view artifact_id, std::string_view version,
                                           std::string_view file_name, const std::filesystem::path& target,
                                           std::optional<std::string> sha1,
                                           std::shared_ptr<utils::download_utils::DownloadStats> stats,
                                           std::shared_ptr<utils::download_utils::DownloadBatch> batch = nullptr);
    // Without a SHA-1 the sidecar's, when there is one.
    static Result<void> download_and_verify_file(std::string_view url, const std::filesystem::path& target,
                                                 std::optional<std::string> sha1,
                                                 std::shared_ptr<utils::download_utils::DownloadStats> stats,
                                                 std::shared_ptr<utils::download_utils::DownloadBatch> batch = nullptr);
};

}  // namespace minecraft::downloads::tandel_pack_downloader
