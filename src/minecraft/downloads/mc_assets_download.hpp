#pragma once
// The game's assets: the version's asset index under "assets/indexes/<id>.json" and every
// object it lists under "assets/objects/<first two hash digits>/<hash>" of the game-data
// folder. Before downloading, the index and objects of the official launcher's ".minecraft"
// are copied when present. Which objects are present is decided by one stat of each object
// the index names (in parallel tasks for a large index), never by hashing (except after a run
// that ended before its flush, when every object in place is checked by hash); a downloaded
// object is checked against its hash before it is put in place. An index file unchanged since
// this process last read it (same file, size and modification time) is not parsed again.
// Progress goes out as "downloading_assets" and "reusing_minecraft_assets" events for the
// profile.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "error/app_error.hpp"
#include "minecraft/dto/asset_index.hpp"
#include "state/event_state.hpp"
#include "utils/download_utils.hpp"
#include "base/uuid.hpp"

namespace minecraft::downloads::mc_assets_download {

// File name -> size of the regular files directly inside the sub-folders of `objects_dir`
// (a store whose index is not at hand: the maker's client assets).
std::map<std::string, std::uint64_t> scan_existing_assets(const std::filesystem::path& objects_dir);

class MinecraftAssetsDownloadService {
public:
    // meta_dir()/"assets" and state::data_import::get_default_minecraft_dir().
    static MinecraftAssetsDownloadService create(std::size_t concurrent_downloads,
                                                 std::shared_ptr<utils::download_utils::DownloadStats> stats,
                                                 std::shared_ptr<const state::EventState> events);
    MinecraftAssetsDownloadService(std::filesystem::path base_path, std::filesystem::path default_minecraft_dir,
                                   std::size_t concurrent_downloads,
                                   std::shared_ptr<utils::download_utils::DownloadStats> stats,
                                   std::shared_ptr<const state::EventState> events);

    std::filesystem::path base_path;
    std::filesystem::path minecraft_dir;  // the official launcher's folder, read only
    std::size_t concurrent_downloads;
    std::shared_ptr<utils::download_utils::DownloadStats> stats;
    std::shared_ptr<const state::EventState> events;
    // The install step's batch (flush and space check once per step); none: per file.
    std::shared_ptr<utils::download_utils::DownloadBatch> batch;

    Result<void> download_assets_with_progress(const dto::AssetIndex& asset_index, const base::Uuid& profile_id) const;
    // Copies the index and objects from the official launcher's folder; true when it copied.
    Result<bool> try_reuse_minecraft_assets_with_progress(const dto::AssetIndex& asset_index,
                                                          const base::Uuid& profile_id) const;

private:
    Result<void> emit(const base::Uuid& profile_id, state::EventType type, std::string message, double progress,
                      std::optional<std::string> error = std::nullopt) const;
};

}  // namespace minecraft::downloads::mc_assets_download
