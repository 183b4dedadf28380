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
//
// The indexes of the versions before 1.7.3 carry a flag that asks for the objects under their
// names as well: "virtual" under "assets/virtual/<index id>", "map_to_resources" under the game
// folder's "resources" (the latter winning when both are set, as the official launcher reads
// them). The step then lays each object out there from the store, a name confined below its
// folder (no link followed on the way), each file made whole before it shows (a hard link to
// the stored object where the file system allows one in the launcher's own "virtual" folder, a
// copy in the game folder; either checked by size and SHA-1), and what is already whole is
// left as it is. The game folder is the player's: a file of other bytes at a name of the index
// stays there, whatever its length, except one that a run of the layout cut short was placing
// (that run named its files in its marker before placing them; the marker lies in a folder of
// the launcher's own, never in the game folder, which the game lists). The step answers the
// folder "${game_assets}" names.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "minecraft/dto/asset_index.hpp"
#include "state/event_state.hpp"
#include "utils/download_utils.hpp"
#include "base/uuid.hpp"

namespace minecraft::downloads::mc_assets_download {

// Where an index wants its objects laid out by name besides the hashed store.
enum class NamedLayout { None, Virtual, Resources };
NamedLayout named_layout(const dto::AssetIndexContent& index);
// The folder "${game_assets}" names for the layout: the game folder's "resources",
// "<assets>/virtual/<index id>", or the assets folder itself.
std::filesystem::path game_assets_folder(NamedLayout layout, const std::filesystem::path& assets_dir,
                                         std::string_view index_id, const std::filesystem::path& game_directory);

// Where the named layout into `folder` keeps the markers of its writes (DownloadBatch): the
// folder itself when it is the launcher's own ("virtual"); for the game folder's "resources",
// which is the player's and which the game lists, a folder of the launcher's own below
// `assets_dir`, one for each game folder.
std::filesystem::path layout_marker_folder(NamedLayout layout, const std::filesystem::path& assets_dir,
                                           const std::filesystem::path& folder);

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
    // The game folder of the launch, whose "resources" an index with "map_to_resources" fills.
    std::filesystem::path game_directory;

    // The store filled, the named layout made; answers the folder for "${game_assets}".
    Result<std::filesystem::path> download_assets_with_progress(const dto::AssetIndex& asset_index,
                                                                const base::Uuid& profile_id) const;
    // Copies the index and objects from the official launcher's folder; true when it copied.
    Result<bool> try_reuse_minecraft_assets_with_progress(const dto::AssetIndex& asset_index,
                                                          const base::Uuid& profile_id) const;

private:
    // The named layout the index asks for, then the step's last event; the "${game_assets}" folder.
    Result<std::filesystem::path> lay_out_then_finish(const dto::AssetIndexContent& index, const std::string& index_id,
                                                      const base::Uuid& profile_id, std::string done_message) const;
    // Lays the objects of `index` out by name in `folder` (reached from `root` through `parts`).
    Result<void> lay_out_by_name(const dto::AssetIndexContent& index, NamedLayout layout, const std::filesystem::path& root,
                                 const std::vector<std::string>& parts, const std::filesystem::path& folder,
                                 const base::Uuid& profile_id) const;
    Result<void> emit(const base::Uuid& profile_id, state::EventType type, std::string message, double progress,
                      std::optional<std::string> error = std::nullopt) const;
};

}  // namespace minecraft::downloads::mc_assets_download
