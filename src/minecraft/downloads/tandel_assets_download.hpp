#pragma once
// The maker's client assets of a curated pack: the files of the pack's asset groups, kept once
// per machine in a store named by content hash and copied from there into the instance.
//
//   <base>/tandelclient/<group>/manifest_prod.json (manifest_exp.json)   the last manifest fetched
//   <base>/tandelclient/<group>/objects/<first two>/<hash>                one stored object
//   <instance>/TandelClient/assets/<key>                                  a group's regular file
//   <instance>/<rest>                                                     an "overrides/<rest>" file
//
// Group names, manifest keys and hashes come from the maker's service and become paths and
// addresses only after their checks: a group name is one safe file-name component, a key a
// relative path that stays below its folder, a hash 40 lower-case hex digits. A refused key or
// hash fails its object, never fetched or copied. A downloaded object is streamed into a
// temporary file beside its place and renamed there only when its SHA-1 is its name, so
// nothing half-written or foreign ever counts as present.
//
// The instance may hold links that are not ours (a sync pack links folders, so may the
// player). "TandelClient/assets" is reached from the instance folder by a walk that opens one
// segment at a time without following a link: a link anywhere on that way fails the group, and
// the cleanup, with an error naming it, before anything is written or removed. Below it every
// file is placed (through a hidden temporary name, then a rename) and every folder cleaned
// through the descriptors of that walk, so nothing outside the instance is ever touched.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "minecraft/dto/asset_index.hpp"
#include "state/event_state.hpp"
#include "state/accounts/minecraft_accounts.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/download_utils.hpp"
#include "utils/runtime.hpp"

namespace state { class TandelPackManager; }

namespace minecraft::downloads::tandel_assets_download {

// True for the five packs whose assets the game client manages (exact, case-sensitive ids).
bool client_managed_assets(std::string_view pack_id);

// A group's manifest entries: key -> object.
using Entries = std::map<std::string, dto::AssetObject>;
using PathSet = std::set<std::filesystem::path>;

// One manifest entry fit to name files.
struct CheckedEntry {
    std::string key;
    std::string hash;
    bool is_override = false;
    std::filesystem::path relative;     // the key as a path (below the target folder)
    std::filesystem::path destination;  // below the target folder, or below the instance for an override
};

// The entry when its key is a relative path that stays below its folder (an "overrides/" key
// with a non-empty such rest) and its hash 40 lower-case hex digits; else Download
// "Refused asset '<key>' of group '<group>': <why>".
Result<CheckedEntry> check_entry(std::string_view group, std::string_view key, const dto::AssetObject& object);

// Every entry's path below `target` (refused keys left out), each folder between it and
// `target`, and `target` itself.
PathSet expected_paths(const std::filesystem::path& target, std::string_view group, const Entries& entries);

// The instance's target folder of the regular asset files: <instance>/TandelClient/assets.
std::filesystem::path target_folder(const std::filesystem::path& instance);

// The manifest cache file of a group: <base>/tandelclient/<group>/manifest_prod.json, or
// manifest_exp.json in experimental mode.
std::filesystem::path manifest_cache_path(const std::filesystem::path& base_path, std::string_view group,
                                          bool experimental);

// What process_asset_group needs of the run besides the service.
struct GroupRequest {
    std::string group;
    std::string token;
    std::string request_uuid;
    base::Uuid profile_id;
    double start = 0.0;
    double end = 1.0;
    std::filesystem::path instance;
    bool experimental = false;
    bool keep_local_assets = false;
    bool client_managed = false;
};

class TandelClientAssetsDownloadService {
public:
    // `base_path`: the game-data folder's "assets".
    TandelClientAssetsDownloadService(std::filesystem::path base_path, std::size_t concurrent_downloads,
                                      std::shared_ptr<utils::download_utils::DownloadStats> stats);

    std::filesystem::path base_path;
    std::size_t concurrent_downloads;
    std::shared_ptr<utils::download_utils::DownloadStats> stats;
    // Where events go; none sends none.
    std::shared_ptr<const state::EventState> events;
    // The install step's batch: objects are renamed into place without a flush each and made
    // durable by the step; after a run that ended before its flush, stored objects are checked
    // by hash. None: each object is flushed before its rename.
    std::shared_ptr<utils::download_utils::DownloadBatch> batch;
    // The clock of the progress throttles.
    utils::Clock* clock = &utils::real_clock();

    // The pipeline's step for the profile in use: gated on a pack, credentials and a maker token
    // of the mode (each skip is success); every group of the pack once, in first-occurrence
    // order; then the orphan cleanup of the target folder, only when every group succeeded and
    // the pack is neither client-managed nor the profile keeping its local assets.
    Result<void> download_tdx_assets_for_profile(const state::TandelPackManager& packs,
                                                 const state::profile_state::Profile& profile,
                                                 const std::optional<state::Credentials>& credentials,
                                                 bool experimental, const std::filesystem::path& instance) const;

    // One group: its manifest (fetched, else the cached one), the objects the store lacks, the
    // copy into the instance; answers the group's expected paths.
    Result<PathSet> process_asset_group(const GroupRequest& request) const;

    // The manifest from the maker API, cached on success; when the request fails, the cached
    // one ("Backend unreachable" warning) or the request's error.
    Result<dto::TandelAssets> fetch_manifest(std::string_view group, const std::string& request_uuid,
                                             std::string_view token, bool experimental) const;
    // Writes the cache file only when its bytes differ from the stored ones: an unchanged
    // manifest costs no write and no flush.
    static Result<void> cache_manifest(const std::filesystem::path& cache_path, const dto::TandelAssets& manifest);
    // The cached manifest when the file reads and parses; a corrupt one counts as missing.
    static std::optional<dto::TandelAssets> read_manifest(const std::filesystem::path& cache_path);

    // Removes whatever below the instance's target folder (and that folder itself) the expected
    // set does not hold: files and links outright, folders after their content and only when
    // empty. The folder is reached from the instance without following a link and entered only
    // by descriptor; a link on the way refuses the whole cleanup (Io naming the link, logged)
    // before anything is removed. Other problems are logged and the cleanup goes on.
    static Result<void> cleanup_orphan_assets(const std::filesystem::path& instance, const PathSet& expected);

    // File name -> size of the regular files one level below the objects folder.
    static std::map<std::string, std::uint64_t> scan_objects_dir(const std::filesystem::path& objects_dir);

    // What the group's store holds: file name -> size (as scan_objects_dir answers).
    using StoreMap = std::map<std::string, std::uint64_t>;

    // Fetches from the maker's CDN the objects of `entries` that the group's store lacks, at
    // most `concurrent_downloads` at once; answers the first failure after all ran. With
    // `store`, it receives the scan of the store plus the objects written by this run, so the
    // copy that follows need not list the store again.
    Result<void> download_tdx_assets(std::string_view group, const Entries& entries,
                                     std::optional<base::Uuid> profile_id, StoreMap* store = nullptr) const;
    // Copies the group's stored objects to their places: regular entries below `target` (a
    // folder below `instance`, reached without following a link: a link on the way is an Io
    // error naming it), override entries below `instance` (an existing override is never
    // replaced); existing files of the stored size, or any existing file with
    // `keep_local_assets`, are skipped, and so is a file whose own folder is behind a link.
    // `store`: what the store holds as the download step left it; none scans the store.
    Result<void> copy_assets_to_game_dir(std::string_view group, const Entries& entries,
                                         const std::filesystem::path& target, const std::filesystem::path& instance,
                                         bool keep_local_assets, std::optional<base::Uuid> profile_id,
                                         const StoreMap* store = nullptr) const;

    // "downloading_tandel_client_assets" / "copying_tandel_client_assets" for the profile, the
    // progress clamped to 0..1; nothing without `events`.
    Result<void> emit_progress_event(const base::Uuid& profile_id, std::string message, double progress,
                                     std::optional<std::string> error = std::nullopt) const;
    Result<void> emit_copy_event(const base::Uuid& profile_id, std::string message, double progress,
                                 std::optional<std::string> error = std::nullopt) const;

    // The detached download progress events of this service (tests wait for them).
    const utils::TaskGroup& progress_tasks() const { return progress_tasks_; }

private:
    std::filesystem::path group_dir(std::string_view group) const;
    mutable utils::TaskGroup progress_tasks_;
};

}  // namespace minecraft::downloads::tandel_assets_download
