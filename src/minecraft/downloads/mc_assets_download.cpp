/*
 * Brings the objects an asset index names into a store keyed by SHA-1 and, for indexes that ask
 * for it, places them by name in a second folder. A run first tries to copy the index and objects
 * of an existing Minecraft installation, then fetches the index, takes the size of each object in
 * the store and downloads those absent or of another size. The layout by name comes last because
 * it takes its files from the store. Parsed indexes are shared across the process behind a mutex,
 * and an optional batch tells whether an earlier run was cut short, which turns size checks into
 * hash checks.
 */
#include "minecraft/downloads/mc_assets_download.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>
#include <cstring>
#include <map>
#include <set>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "error/try.hpp"
#include "minecraft/downloads/asset_places.hpp"
#include "minecraft/downloads/concurrent.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "state/content/data_import.hpp"
#include "tandel_logging/log.hpp"
#include "utils/backup_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/utf8_utils.hpp"

namespace fs = std::filesystem;
using state::EventType;

namespace minecraft::downloads::mc_assets_download {
namespace {

constexpr const char* kTarget = "minecraft::downloads::mc_assets_download";
constexpr std::string_view kLayoutRefusal = "the game's assets are not laid out through it";
// The reuse step logs under a target of its own, so its lines can be filtered apart from those of
// the download.
constexpr const char* kReuseTarget = "utils::mc_utils";
// Shortest gap between two progress events, shared by the download loop and the reuse loop; with
// thousands of small objects an event for each would flood the listeners.
constexpr std::chrono::milliseconds kThrottle{100};

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// One object to fetch. The hash has passed the SHA-1 form check before a Job is made, so its first
// two digits can name the folder, and size is already clamped to zero or more.
struct Job {
    std::string asset_path;
    std::string hash;
    fs::path target;
    std::uint64_t size = 0;
};

// The parsed indexes of this process by path, each with the file identity it was read from:
// a launch whose index file is unchanged parses nothing.
struct ParsedIndex {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::shared_ptr<const dto::AssetIndexContent> content;
};
// Guards g_parsed. It is held for the lookup and for the insert but not while a file is read and
// parsed, so two threads may parse the same index at once; the later insert then replaces the
// earlier one.
std::mutex g_parsed_mutex;
std::map<std::string, ParsedIndex> g_parsed;
constexpr std::size_t kParsedKept = 8;

// The identity is taken before the text is read. If the file is replaced in between, the new
// content is stored under the old identity, the next call sees a mismatch and parses again; taking
// it afterwards could tie old content to the new file for good.
Result<std::shared_ptr<const dto::AssetIndexContent>> read_index(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Err(AppError::io_errno(errno, path.string()));
    // Seconds and nanoseconds are joined into one number so that two writes within a second still
    // differ: 5 s and 250 ns become 5,000,000,250.
    const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard lock(g_parsed_mutex);
        if (const auto it = g_parsed.find(path.native()); it != g_parsed.end()) {
            const ParsedIndex& p = it->second;
            // All four values must match. A file replaced by rename gets another inode even when
            // its size and time are the same, and one rewritten in place normally shows in its
            // time or size.
            if (p.dev == st.st_dev && p.ino == st.st_ino && p.size == st.st_size && p.mtime_ns == mtime_ns) return p.content;
        }
    }
    const std::string text = TRY(utils::file_utils::read_file_bytes(path));
    auto content = std::make_shared<const dto::AssetIndexContent>(TRY(jr::from_text<dto::AssetIndexContent>(text)));
    std::lock_guard lock(g_parsed_mutex);
    // A full map is emptied as a whole rather than by age, so the ninth path starts it afresh.
    // Callers that still use an index are not affected, because each holds its own shared_ptr to
    // the content.
    if (g_parsed.size() >= kParsedKept) g_parsed.clear();
    g_parsed[path.native()] = ParsedIndex{st.st_dev, st.st_ino, st.st_size, mtime_ns, content};
    return content;
}

constexpr std::size_t kStatChunk = 1024;  // objects per stat task
constexpr std::size_t kStatTasks = 4;     // stat tasks at once

// The size of each object in the store ("<first two digits>/<hash>" below `objects_dir`, a
// regular file, links followed), -1 when there is none: one stat per object, in parallel
// tasks for a large index.
std::vector<std::int64_t> sizes_in_store(const fs::path& objects_dir, const std::vector<const std::string*>& hashes) {
    // Each slot starts as absent, so a store folder that cannot be opened, a missing object and a
    // failed stat all need no handling of their own. Results keep the order of `hashes`.
    std::vector<std::int64_t> sizes(hashes.size(), -1);
    const int dir = ::open(objects_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return sizes;
    // Rounds up so that a partial chunk gets its task: 2500 hashes give (2500 + 1023) / 1024 = 3
    // chunks, the last covering 2048 to 2499. No hashes give no chunks.
    const std::size_t chunks = (hashes.size() + kStatChunk - 1) / kStatChunk;
    run_bounded(chunks, kStatTasks, [&](std::size_t chunk) -> Result<void> {
        // Holds two digits, a slash, 40 digits and the closing zero: 44 bytes, with the zero at
        // index 43. A fixed buffer on the task's stack spares one path allocation per object.
        char name[2 + 1 + 40 + 1];
        const std::size_t end = std::min(hashes.size(), (chunk + 1) * kStatChunk);
        for (std::size_t i = chunk * kStatChunk; i < end; ++i) {
            const std::string& hash = *hashes[i];  // 40 hex digits, checked by the caller
            std::memcpy(name, hash.data(), 2);
            name[2] = '/';
            std::memcpy(name + 3, hash.data(), 40);
            name[43] = '\0';
            struct stat st {};
            // The name is resolved relative to the open store folder, so the path to the store is
            // not walked again for each object. Tasks write to separate slots of `sizes`, which is
            // why no lock is needed.
            if (::fstatat(dir, name, &st, 0) == 0 && S_ISREG(st.st_mode)) sizes[i] = static_cast<std::int64_t>(st.st_size);
        }
        return {};
    });
    ::close(dir);
    return sizes;
}

}  // namespace

// Walks the store's two folder levels and maps file name to size, without the folder in the key.
// Unreadable subfolders and files are passed over, and a store that cannot be opened gives an
// empty map, so an absent entry means no more than that the file was not seen.
std::map<std::string, std::uint64_t> scan_existing_assets(const fs::path& objects_dir) {
    std::map<std::string, std::uint64_t> out;
    std::error_code ec;
    fs::directory_iterator top(objects_dir, ec);
    if (ec) return out;
    for (; top != fs::directory_iterator(); top.increment(ec)) {
        if (ec) break;
        std::error_code dec;
        if (!top->is_directory(dec)) continue;
        fs::directory_iterator sub(top->path(), dec);
        if (dec) continue;
        for (; sub != fs::directory_iterator(); sub.increment(dec)) {
            if (dec) break;
            // The listing's own file type decides without a call of its own (only a link is
            // followed), so each object costs the one stat() of its size.
            std::error_code fec;
            if (!sub->is_regular_file(fec) || fec) continue;
            const auto size = sub->file_size(fec);
            if (fec) continue;
            out[utils::utf8_lossy(sub->path().filename().string())] = size;
        }
    }
    return out;
}

// An index that sets both flags is treated as Resources, since that one is tested first; a flag
// that is not given counts as false.
NamedLayout named_layout(const dto::AssetIndexContent& index) {
    if (index.map_to_resources.value_or(false)) return NamedLayout::Resources;
    if (index.is_virtual.value_or(false)) return NamedLayout::Virtual;
    return NamedLayout::None;
}

// The folder the game reads its assets from. For Virtual and an index id of "legacy" this is
// "virtual/legacy" below the assets folder; the id is joined as it is, so the caller must have
// checked that it is a single path component.
fs::path game_assets_folder(NamedLayout layout, const fs::path& assets_dir, std::string_view index_id,
                            const fs::path& game_directory) {
    switch (layout) {
        case NamedLayout::Resources: return game_directory / "resources";
        case NamedLayout::Virtual: return assets_dir / "virtual" / std::string(index_id);
        case NamedLayout::None: break;
    }
    return assets_dir;
}

namespace {

// Where the layout keeps its markers (the launcher's own folder "resources-markers" and the
// game folder's folder in it), a regular file at one of the two names is moved aside (to the
// name with ".file.<unix seconds>", never over another file) and named in the log: it is no
// player's data, and the layout could not go on with it there.
Result<void> make_room_for_markers(const fs::path& assets_dir, const fs::path& markers) {
    // The outer folder comes first, because the second name may lie inside it: once a file at the
    // outer name is moved away, the second lstat finds nothing and is passed over.
    for (const fs::path& place : {assets_dir / "resources-markers", markers}) {
        struct stat st {};
        // lstat does not follow links, so a symbolic link stays where it is even when it leads to
        // a file. Missing names and folders are passed over too; nothing is created here.
        if (::lstat(place.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        const fs::path aside = TRY(utils::backup_utils::keep_aside(place, place.string() + fmt::format(".file.{}", seconds),
                                                                   utils::backup_utils::AsideMode::Move));
        LOG_WARN(kTarget, "[Assets Layout] {} was a file where the layout keeps its markers in a folder: moved it aside to {}",
                 place.string(), aside.string());
    }
    return {};
}

}  // namespace

// For the other layouts the markers sit in the laid-out folder itself. For Resources they are kept
// with the launcher's assets, so that no marker appears in the player's game folder.
fs::path layout_marker_folder(NamedLayout layout, const fs::path& assets_dir, const fs::path& folder) {
    if (layout != NamedLayout::Resources) return folder;
    // Keyed by the folder as the file system resolves it, so that two ways of naming one game
    // folder share its markers.
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists and keeps the rest, so it also
    // works before the folder is made. When it fails, a purely textual cleanup of the path stands
    // in, which no longer sees through links.
    fs::path resolved = fs::weakly_canonical(folder, ec);
    if (ec) resolved = folder.lexically_normal();
    return assets_dir / "resources-markers" / utils::hash_utils::calculate_sha1_from_bytes(resolved.native()).substr(0, 16);
}

MinecraftAssetsDownloadService MinecraftAssetsDownloadService::create(
    std::size_t concurrent_downloads, std::shared_ptr<utils::download_utils::DownloadStats> stats,
    std::shared_ptr<const state::EventState> events) {
    return MinecraftAssetsDownloadService(config::meta_dir() / "assets", state::data_import::get_default_minecraft_dir(), concurrent_downloads,
                                          std::move(stats), std::move(events));
}

MinecraftAssetsDownloadService::MinecraftAssetsDownloadService(
    fs::path base_path_, fs::path default_minecraft_dir_, std::size_t concurrent_downloads_,
    std::shared_ptr<utils::download_utils::DownloadStats> stats_, std::shared_ptr<const state::EventState> events_)
    : base_path(std::move(base_path_)),
      minecraft_dir(std::move(default_minecraft_dir_)),
      concurrent_downloads(concurrent_downloads_),
      stats(std::move(stats_)),
      events(std::move(events_)) {
    LOG_TRACE(kTarget, "[Assets Service] Initialized. Assets Path: {}", base_path.string());
}

Result<void> MinecraftAssetsDownloadService::emit(const base::Uuid& profile_id, EventType type, std::string message,
                                                  double progress, std::optional<std::string> error) const {
    // Without an event sink this succeeds, so callers can wrap each emit in TRY without asking
    // first. With one, a failed emit becomes the caller's error.
    if (!events) return {};
    return events->emit(state::EventPayload::about(type, profile_id, std::move(message), progress, std::move(error)));
}

// Runs reuse, index, store and layout in that order and returns the folder from
// game_assets_folder. Single object failures do not stop the others; they are gathered and the
// first is returned, and the layout starts only when there is none. The progress values stand for
// phases and are not strictly rising: a reused installation reports 0.2 before the index reports
// 0.15.
Result<fs::path> MinecraftAssetsDownloadService::download_assets_with_progress(const dto::AssetIndex& asset_index,
                                                                               const base::Uuid& profile_id) const {
    LOG_TRACE(kTarget, "[Assets Download] Starting download process for asset index: {}", asset_index.id);
    TRY(emit(profile_id, EventType::DownloadingAssets,
             fmt::format("Starting download for asset index: {}", asset_index.id), 0.05));
    // The id ends up in the index file name and, for the Virtual layout, in a folder name, so only
    // the checked form is used for paths; messages show the id as given.
    const std::string index_id = TRY(safe_paths::safe_component(asset_index.id, "asset index id"));

    LOG_INFO(kTarget, "[Assets Download] Checking if we can reuse existing Minecraft assets");
    // A true result only changes the messages. The index and the objects are still checked below,
    // since the other installation may lack some of them. An error from the reuse step ends the
    // whole download.
    if (TRY(try_reuse_minecraft_assets_with_progress(asset_index, profile_id))) {
        LOG_INFO(kTarget, "[Assets Download] Successfully reused existing Minecraft assets");
        LOG_DEBUG(kTarget, "[Assets Download] Checking for any missing assets that need to be downloaded");
        TRY(emit(profile_id, EventType::DownloadingAssets, "Reused existing Minecraft assets. Checking for missing files...", 0.2));
    } else {
        LOG_INFO(kTarget, "[Assets Download] No existing assets found or could not be reused, proceeding with download");
        TRY(emit(profile_id, EventType::DownloadingAssets, "Downloading Minecraft assets index...", 0.1));
    }

    // The index.
    const fs::path index_path = base_path / "indexes" / fmt::format("{}.json", index_id);
    LOG_INFO(kTarget, "[Assets Download] Downloading asset index: {}", asset_index.id);
    {
        utils::download_utils::DownloadConfig cfg;
        // A negative size is raised to 0 before the cast; cast directly, -1 would turn into
        // 18446744073709551615 expected bytes.
        cfg.expected_size = static_cast<std::uint64_t>(std::max<std::int64_t>(asset_index.size, 0));
        cfg.max_retries = 3;
        cfg.streaming = false;
        cfg.batch = batch;
        if (batch) {
            batch->expect_bytes(*cfg.expected_size);
            // After a run that ended before its flush, the index in place must match its hash.
            if (batch->recovering() && !asset_index.sha1.empty()) cfg.expected_sha1 = asset_index.sha1;
        }
        if (auto r = utils::download_utils::DownloadUtils::download_file(asset_index.url, index_path, std::move(cfg)); !r)
            return Err(AppError::download(
                fmt::format("Failed to download asset index {}: {}", asset_index.id, r.error().message())));
    }
    LOG_INFO(kTarget, "[Assets Download] Successfully downloaded asset index: {}", asset_index.id);
    const auto content_ptr = TRY(read_index(index_path));
    // content_ptr must stay in scope to the end: `content` and the pointers gathered in `objects`
    // and `hashes` all lead into it. The shared_ptr keeps them valid even if another call empties
    // the map of parsed indexes.
    const dto::AssetIndexContent& content = *content_ptr;
    TRY(emit(profile_id, EventType::DownloadingAssets,
             fmt::format("Asset index downloaded. Found {} assets to process", content.objects.size()), 0.15));
    LOG_TRACE(kTarget, "[Assets Download] Preparing {} potential jobs...", content.objects.size());

    std::vector<std::string> bad_hashes;  // objects whose hash cannot name a file: failed
    std::vector<std::pair<const std::string*, const dto::AssetObject*>> objects;
    objects.reserve(content.objects.size());
    for (const auto& [asset_path, object] : content.objects) {
        // This has to come before the stat step, which copies exactly 40 characters of each hash,
        // and before the hash is used in a path. A bad entry is noted and the rest of the index
        // still gets downloaded.
        if (!safe_paths::is_sha1_hex(object.hash))
            bad_hashes.push_back(fmt::format("Failed to download asset {}: invalid hash '{}'", asset_path, object.hash));
        else
            objects.emplace_back(&asset_path, &object);
    }

    // Presence by one stat of each object the index names.
    const auto scan_start = std::chrono::steady_clock::now();
    std::vector<const std::string*> hashes;
    hashes.reserve(objects.size());
    // The three lists run in step: hashes[i] and sizes[i] belong to objects[i], which the loop
    // over the sizes relies on.
    for (const auto& [asset_path, object] : objects) hashes.push_back(&object->hash);
    const std::vector<std::int64_t> sizes = sizes_in_store(base_path / "objects", hashes);
    LOG_INFO(kTarget, "[Timing] Assets cache scan took {}ms", ms_since(scan_start));
    LOG_INFO(kTarget, "[Assets Download] Found {} cached assets on disk",
             std::count_if(sizes.begin(), sizes.end(), [](std::int64_t s) { return s >= 0; }));

    // After a run that ended before its flush, an object of the right size may still hold
    // other bytes: every object in place is then checked by its hash (by the downloader,
    // which keeps it when it matches).
    const bool recheck = batch && batch->recovering();
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& [asset_path, object] = objects[i];
        // With 1200 in the index, 1200 bytes on disk are the right size, while 800 bytes are
        // queued again. A negative size in the index never matches, so such an object is queued on
        // every run and left to its hash.
        const bool right_size = sizes[i] >= 0 && object->size >= 0 && sizes[i] == object->size;
        if (right_size && !recheck) {
            LOG_TRACE(kTarget, "[Assets Download] Skipping asset {} (already exists with correct size)", *asset_path);
            if (stats) ++stats->reused;
            continue;
        }
        // An object of the right size that is queued only for its hash check gets no warning, as
        // nothing about it is known to be wrong yet.
        if (sizes[i] >= 0 && !right_size)
            LOG_WARN(kTarget, "[Assets Download] Asset {} exists but size mismatch (expected {}, got {}), redownloading.",
                     *asset_path, object->size, sizes[i]);
        jobs.push_back(Job{*asset_path, object->hash, base_path / "objects" / object->hash.substr(0, 2) / object->hash,
                           static_cast<std::uint64_t>(std::max<std::int64_t>(object->size, 0))});
    }
    LOG_INFO(kTarget, "[Assets Download] Queued {} actual download tasks.", jobs.size());
    // Bad hashes also rule out this short way: with nothing to download they must still reach the
    // failure report below.
    if (jobs.empty() && bad_hashes.empty()) {
        LOG_INFO(kTarget, "[Assets Download] No downloads needed, all assets already exist with correct sizes");
        return lay_out_then_finish(content, index_id, profile_id, "All Minecraft assets already up to date!");
    }

    std::vector<AppError> failures;
    if (!jobs.empty()) {
        LOG_INFO(kTarget, "[Assets Download] Processing tasks with {} concurrent downloads...", concurrent_downloads);
        TRY(emit(profile_id, EventType::DownloadingAssets, fmt::format("Downloading {} Minecraft assets...", jobs.size()), 0.2));
        const std::string base_url = utils::Endpoints::get("mojang_resources");
        // Task numbers start at 1 and are handed out as tasks start, so in the log they can differ
        // from the place in `jobs`. Both counters are atomic because tasks run at the same time.
        std::atomic<std::uint64_t> next_task{1};
        std::atomic<std::uint64_t> completed{0};
        const std::uint64_t total = jobs.size();
        state::ProgressThrottle throttle(kThrottle);
        // The bytes of all jobs are announced before the first task starts, so the expected total
        // does not grow while objects arrive.
        if (batch)
            for (const auto& job : jobs) batch->expect_bytes(job.size);

        // The first lambda does one download and returns its error as the outcome of that job; the
        // second is handed a result and reports progress. Both capture locals by reference, so
        // these must outlive the whole call.
        auto outcomes = run_bounded(
            jobs.size(), concurrent_downloads,
            [&](std::size_t i) -> Result<void> {
                const Job& job = jobs[i];
                const std::uint64_t task = next_task++;
                LOG_TRACE(kTarget, "[Assets Download Task {}] Starting download for: {}", task, job.asset_path);
                const std::string url = fmt::format("{}/{}/{}", base_url, job.hash.substr(0, 2), job.hash);
                utils::download_utils::DownloadConfig cfg;
                cfg.expected_size = job.size;
                cfg.expected_sha1 = job.hash;  // checked before the object is put in place
                // In a recheck the object in place usually has the right size already, so size
                // alone would not tell a damaged one from a whole one.
                cfg.verify_existing_hashes = recheck;
                cfg.max_retries = 2;
                cfg.streaming = false;
                cfg.stats = stats;
                cfg.batch = batch;
                if (auto r = utils::download_utils::DownloadUtils::download_file(url, job.target, std::move(cfg)); !r) {
                    LOG_ERROR(kTarget, "[Assets Download Task {}] Failed to download asset {}: {}", task, job.asset_path,
                              r.error().message());
                    return Err(AppError::download(
                        fmt::format("Failed to download asset {}: {}", job.asset_path, r.error().message())));
                }
                // Counts successes only, so with failed objects the reported count ends below the
                // total.
                const std::uint64_t done = ++completed;
                LOG_TRACE(kTarget, "[Assets Download Task {}] Finished download for: {} ({}/{})", task, job.asset_path,
                          done, total);
                return {};
            },
            [&](const Result<void>&) {
                const std::uint64_t done = completed.load();
                if (total > 0 && throttle.should_emit()) {
                    // Maps the share of finished jobs onto the range 0.2 to 0.9: 500 of 1000 give
                    // 0.5 * 0.7 + 0.2 = 0.55. The rest of the scale is left for the layout and the
                    // end.
                    const double progress = static_cast<double>(done) / static_cast<double>(total) * 0.7 + 0.2;
                    // Unlike the emits between the phases, a failure here is only logged, so that
                    // a lost progress event does not fail a running download.
                    if (auto r = emit(profile_id, EventType::DownloadingAssets,
                                      fmt::format("Downloading Minecraft assets: {}/{}", done, total), progress);
                        !r)
                        LOG_ERROR(kTarget, "[Assets Download] Failed to emit progress event: {}", r.error().message());
                }
            });
        for (auto& [index, result] : outcomes)
            if (!result) failures.push_back(result.error());
    }
    // These objects never reached the downloader, which is given `stats` for the others, so they
    // are counted as failed here. They follow the download failures in the list; the returned
    // error is therefore a download failure when there is one.
    for (auto& b : bad_hashes) {
        if (stats) ++stats->failed;
        failures.push_back(AppError::download(b));
    }

    if (!failures.empty()) {
        LOG_ERROR(kTarget, "[Assets Download] Finished with {} errors:", failures.size());
        for (const auto& f : failures) LOG_ERROR(kTarget, "  - {}", f.message());
        TRY(emit(profile_id, EventType::DownloadingAssets, fmt::format("Asset download completed with {} errors", failures.size()),
                 0.9, failures.front().message()));
        return Err(failures.front());
    }
    LOG_INFO(kTarget, "[Assets Download] All asset downloads completed successfully.");
    return lay_out_then_finish(content, index_id, profile_id, "Minecraft assets download completed successfully!");
}

// Expects each object of the index to be in the store already. The final event with 1.0 is sent
// only after the layout has succeeded, so a listener can take it as the end of the work.
Result<fs::path> MinecraftAssetsDownloadService::lay_out_then_finish(const dto::AssetIndexContent& content,
                                                                     const std::string& index_id,
                                                                     const base::Uuid& profile_id,
                                                                     std::string done_message) const {
    const NamedLayout layout = named_layout(content);
    const fs::path game_assets = game_assets_folder(layout, base_path, index_id, game_directory);
    if (layout == NamedLayout::Resources) {
        // An empty game directory would make the target a bare relative "resources" below whatever
        // the working directory is, so this is refused before anything is created.
        if (game_directory.empty())
            return Err(AppError::other(
                fmt::format("The asset index {} lays its assets out in the game folder, and none is given", index_id)));
        // Root and parts are passed separately so that each part below the root can be reached
        // step by step. Joined, they must name the same folder as `game_assets`, which is used for
        // messages, markers and the batch.
        TRY(lay_out_by_name(content, layout, game_directory, {"resources"}, game_assets, profile_id));
    } else if (layout == NamedLayout::Virtual) {
        TRY(lay_out_by_name(content, layout, base_path, {"virtual", index_id}, game_assets, profile_id));
    }
    TRY(emit(profile_id, EventType::DownloadingAssets, std::move(done_message), 1.0));
    return game_assets;
}

// Works in two passes. The first compares what is in the folder with the index and gathers the
// names to place; the second places them after the batch has recorded those names. A problem with
// one name is counted or gathered and the others go on; the first failure is returned at the end.
Result<void> MinecraftAssetsDownloadService::lay_out_by_name(const dto::AssetIndexContent& index, NamedLayout layout,
                                                             const fs::path& root, const std::vector<std::string>& parts,
                                                             const fs::path& folder, const base::Uuid& profile_id) const {
    namespace rd = utils::rooted_dir;
    using utils::download_utils::DownloadBatch;
    // The game folder is the player's: a file of other bytes there (a sound they replaced) stays,
    // whatever its length, unless it is one a cut run of this layout was placing; a symbolic link
    // of theirs at a name (a sound kept in their music folder) stays, and what it leads to too.
    const bool players_folder = layout == NamedLayout::Resources;
    LOG_INFO(kTarget, "[Assets Layout] Laying out {} assets by name in {}", index.objects.size(), folder.string());
    TRY(emit(profile_id, EventType::DownloadingAssets, fmt::format("Placing {} assets by name...", index.objects.size()),
             0.95));
    const auto started = std::chrono::steady_clock::now();
    const auto top = TRY(asset_places::reach_below(root, parts, rd::Missing::Create, kLayoutRefusal));
    const fs::path markers = layout_marker_folder(layout, base_path, folder);
    // This must come before the batch is opened, which is given the same folder for its markers.
    if (players_folder) TRY(make_room_for_markers(base_path, markers));
    const auto layout_batch = TRY(DownloadBatch::open(folder, markers));
    // After a run that ended before its flush, a file of the right size may hold other bytes. In
    // the launcher's own folder every file is then checked by its bytes (also after a cut of the
    // store, whose files the links here share); in the player's folder only the files the cut
    // run named before placing them (the copies there are files of their own).
    const bool recheck_all = !players_folder && (layout_batch->recovering() || (batch && batch->recovering()));
    // These are names below `folder` in generic form with forward slashes, the same form that is
    // handed to begin_writing further down; contains() would miss them in another form.
    const std::set<std::string>& cut_names = layout_batch->unflushed_names();
    if (players_folder && !cut_names.empty())
        LOG_INFO(kTarget, "[Assets Layout] Checking by their bytes the {} files a cut-short run was placing in {}",
                 cut_names.size(), folder.string());
    // `places` works on what `top` holds open, so `top` must stay in scope as long as `places` is
    // used.
    asset_places::Places places(top->get(), folder);
    const fs::path objects_dir = base_path / "objects";

    // A run of this folder killed mid-copy left its hidden temporaries beside the names it was
    // placing (the game folder is the player's, so nothing of ours stays there): they go, each
    // folder once, unless another run is placing files here now.
    const bool sweep = layout_batch->recovering() && !layout_batch->others_writing();
    std::map<std::string, std::set<std::string>> leaves_of;  // folder below `folder` -> names placed there
    // Filled for the whole index before the loop, because a folder is swept when its first name is
    // reached and needs all names placed there by then. "sounds/a.ogg" and "sounds/b.ogg" give the
    // key "sounds" with both leaves; a name without a folder has the empty key.
    if (sweep)
        for (const auto& [name, object] : index.objects)
            if (const auto relative = safe_paths::safe_relative(name))
                leaves_of[relative->parent_path().generic_string()].insert(relative->filename().string());
    std::size_t swept = 0;

    // What to place is decided first and named in the batch's marker before the first file
    // changes, so that the next run after a cut knows which files were this run's.
    struct ToPlace {
        fs::path relative;
        const dto::AssetObject* object;
    };
    std::vector<ToPlace> to_place;
    std::uint64_t placed = 0, whole = 0, kept = 0, skipped = 0;
    std::vector<AppError> failures;
    for (const auto& [name, object] : index.objects) {
        if (!safe_paths::is_sha1_hex(object.hash)) continue;  // the store step failed it already
        const auto relative = safe_paths::safe_relative(name);
        if (!relative) {
            LOG_WARN(kTarget, "[Assets Layout] Not placing asset '{}': its name does not stay below {}", name, folder.string());
            ++skipped;
            continue;
        }
        const fs::path shown = folder / *relative;
        auto place = places.reach(*relative);
        if (!place) {
            failures.push_back(std::move(place).error());
            continue;
        }
        // This is about a link on the way to the name. A link at the name itself shows up in the
        // stat below and is treated by other rules.
        if (place->link) {
            LOG_WARN(kTarget, "[Assets Layout] Not placing {} through symbolic link {}", shown.string(), place->link->string());
            ++skipped;
            continue;
        }
        // extract takes the entry out of the map, so the first name reached in a folder sweeps it
        // and later ones get an empty handle. When no sweep is due the map is empty and this does
        // nothing.
        if (const auto left = leaves_of.extract(relative->parent_path().generic_string()))
            swept += asset_places::remove_left_temporaries(place->dir, left.mapped());
        if (const auto st = rd::stat_at(place->dir, place->leaf)) {
            if (S_ISREG(st->st_mode)) {
                // Decides whether size is enough. In the launcher's folder it depends on the run
                // as a whole; in the player's folder only on whether this very name was recorded
                // by the cut run.
                const bool by_bytes = recheck_all || cut_names.contains(relative->generic_string());
                // Take 500 bytes in the index. A file of 500 bytes counts as whole, unless it is
                // to be checked by its bytes and its hash differs or cannot be read; then it is
                // placed again. A file of 700 bytes is kept in the player's folder and replaced in
                // the launcher's, or in both if the cut run had named it.
                if (object.size >= 0 && st->st_size == object.size) {
                    if (!by_bytes) {
                        ++whole;
                        continue;
                    }
                    if (auto got = asset_places::sha1_at(place->dir, place->leaf, shown); got && *got == object.hash) {
                        ++whole;
                        continue;
                    }
                } else if (players_folder && !by_bytes) {
                    LOG_DEBUG(kTarget, "[Assets Layout] Keeping {}: {} bytes where the index has {}", shown.string(),
                              st->st_size, object.size);
                    ++kept;
                    continue;
                }
            } else if (!S_ISLNK(st->st_mode)) {  // a link: looked at again just before the file is put there
                LOG_WARN(kTarget, "[Assets Layout] Not placing {}: something other than a file is there", shown.string());
                ++skipped;
                continue;
            }
        } else if (errno != ENOENT) {
            // Only ENOENT means that the name is free. With another error it is unknown what is
            // there, so the name counts as failed instead of being written to. errno must be read
            // before another call can change it.
            failures.push_back(AppError::io_errno(errno, shown.string()));
            continue;
        }
        // `relative` is copied, while the object is only pointed to, so `index` must stay
        // unchanged until the second pass is done.
        to_place.push_back(ToPlace{*relative, &object});
    }

    if (!to_place.empty()) {
        std::vector<std::string> names;
        names.reserve(to_place.size());
        for (const auto& p : to_place) names.push_back(p.relative.generic_string());
        // If the names cannot be recorded, nothing is placed at all: a cut during the copying
        // would otherwise leave files that the next run could not tell from the player's own.
        if (auto begun = layout_batch->begin_writing(names); !begun) {
            failures.push_back(std::move(begun).error());
            to_place.clear();
        }
    }
    for (const auto& [relative, object] : to_place) {
        const fs::path shown = folder / relative;
        // The way to the name is walked again, because a folder may have been removed or swapped
        // for a link since the first pass.
        auto place = places.reach(relative);
        if (!place) {
            failures.push_back(std::move(place).error());
            continue;
        }
        if (place->link) {  // made meanwhile
            LOG_WARN(kTarget, "[Assets Layout] Not placing {} through symbolic link {}", shown.string(), place->link->string());
            ++skipped;
            continue;
        }
        // In the player's folder a link at the name is theirs (a sound kept in their music
        // folder): it stays, and so does what it leads to. In the launcher's own folder a link
        // is replaced, never written through.
        if (const auto st = players_folder ? rd::stat_at(place->dir, place->leaf) : std::optional<struct stat>();
            st && S_ISLNK(st->st_mode)) {
            LOG_DEBUG(kTarget, "[Assets Layout] Keeping {}: a symbolic link of the player's", shown.string());
            ++kept;
            continue;
        }
        asset_places::Placing how;
        // The player's folder gets real copies: a hard link shares its bytes with the store, so
        // editing the sound in place would change the stored object as well. The launcher's own
        // folder can share them and save the space.
        how.hard_link = !players_folder;
        how.object_link = utils::file_utils::FinalLink::Follow;  // a linked object counts by its target, as in the store step
        // With a negative size in the index no size is set, and the hash alone has to settle
        // whether the object is the right one.
        if (object->size >= 0) how.size = static_cast<std::uint64_t>(object->size);
        how.sha1 = object->hash;
        const fs::path stored = objects_dir / object->hash.substr(0, 2) / object->hash;
        if (auto made = asset_places::place_copy(stored, place->dir, place->leaf, shown, how); !made) {
            failures.push_back(std::move(made).error());
            continue;
        }
        // Reported only after the file is in place, so the batch does not learn of files whose
        // copy failed.
        layout_batch->wrote(shown);
        ++placed;
    }
    // Also reached when some names failed, since the files placed so far still belong to this
    // batch. It has to follow the last wrote() call.
    DownloadBatch::commit_in_background(layout_batch);
    if (swept > 0)
        LOG_INFO(kTarget, "[Assets Layout] Removed {} temporaries a cut-short run left in {}", swept, folder.string());
    LOG_INFO(kTarget, "[Assets Layout] {}: placed {}, already whole {}, kept {}, skipped {}, failed {} ({}ms)",
             folder.string(), placed, whole, kept, skipped, failures.size(), ms_since(started));
    if (!failures.empty()) {
        for (const auto& f : failures) LOG_ERROR(kTarget, "  - {}", f.message());
        return Err(failures.front());
    }
    return {};
}

// Copies the index and the objects it names from an existing installation into the launcher's
// store. True means that the index was copied and its objects were gone through, or could not be
// read from it; false means that there was nothing to copy or no need to. The caller continues
// with the normal download after either.
Result<bool> MinecraftAssetsDownloadService::try_reuse_minecraft_assets_with_progress(const dto::AssetIndex& asset_index,
                                                                                      const base::Uuid& profile_id) const {
    // Events need both a sink and a profile to belong to; with a nil profile id the step works
    // silently.
    const bool with_events = !profile_id.is_nil() && events != nullptr;
    auto reuse_event = [&](std::string message, double progress, std::optional<std::string> error = std::nullopt) -> Result<void> {
        if (!with_events) return {};
        return emit(profile_id, EventType::ReusingMinecraftAssets, std::move(message), progress, std::move(error));
    };
    const std::string index_id = TRY(safe_paths::safe_component(asset_index.id, "asset index id"));

    TRY(reuse_event(fmt::format("Checking for existing Minecraft assets (index: {})", asset_index.id), 0.01));
    LOG_INFO(kReuseTarget, "[MC Utils] Checking for existing Minecraft assets (index: {})", asset_index.id);
    std::error_code ec;
    // Having no installation is an ordinary case and no error: the answer is false and everything
    // is downloaded.
    if (minecraft_dir.empty() || !fs::exists(minecraft_dir, ec)) {
        LOG_INFO(kReuseTarget, "[MC Utils] Default Minecraft directory not found at: {}", minecraft_dir.string());
        TRY(reuse_event("No existing Minecraft installation found, will download assets directly", 0.05));
        return false;
    }
    TRY(reuse_event(fmt::format("Found Minecraft directory at: {}", minecraft_dir.string()), 0.05));

    const fs::path source_index = minecraft_dir / "assets" / "indexes" / fmt::format("{}.json", index_id);
    if (!fs::exists(source_index, ec)) {
        LOG_INFO(kReuseTarget, "[MC Utils] Asset index file not found at: {}", source_index.string());
        TRY(reuse_event(fmt::format("Asset index {} not found in existing Minecraft installation", asset_index.id), 0.05));
        return false;
    }
    const fs::path launcher_index = base_path / "indexes" / fmt::format("{}.json", index_id);
    if (fs::exists(launcher_index, ec)) {
        LOG_DEBUG(kReuseTarget, "[MC Utils] Asset index already exists in launcher directory");
        std::error_code sec;
        // A size that cannot be read does not end the step; it is logged, and the index is copied
        // as if its size were wrong.
        const auto size = fs::file_size(launcher_index, sec);
        if (sec) {
            LOG_WARN(kReuseTarget, "[MC Utils] Failed to get metadata for existing asset index: {}", sec.message());
        } else if (size == static_cast<std::uint64_t>(asset_index.size)) {
            // An index of the right size also skips the copying of objects. Those missing from the
            // store are then found by the size check of the caller and downloaded.
            LOG_INFO(kReuseTarget, "[MC Utils] Asset index already exists with correct size, no need to copy");
            TRY(reuse_event("Asset index already exists with correct size, no need to copy", 0.1));
            return false;
        } else {
            LOG_INFO(kReuseTarget, "[MC Utils] Asset index exists but size mismatch, will copy from default MC dir");
        }
    }

    TRY(reuse_event("Found existing Minecraft assets, preparing to copy", 0.1));
    LOG_INFO(kReuseTarget, "[MC Utils] Creating asset directories if needed");
    fs::create_directories(base_path / "indexes", ec);
    if (ec) return Err(AppError::io(ec, (base_path / "indexes").string()));
    fs::create_directories(base_path / "objects", ec);
    if (ec) return Err(AppError::io(ec, (base_path / "objects").string()));

    LOG_INFO(kReuseTarget, "[MC Utils] Copying asset index from: {}", source_index.string());
    // Overwriting is needed here, because an index of another size may already be in place and the
    // copy would otherwise fail.
    fs::copy_file(source_index, launcher_index, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        LOG_ERROR(kReuseTarget, "[MC Utils] Failed to copy asset index file: {}", ec.message());
        TRY(reuse_event(fmt::format("Failed to copy asset index file: {}", ec.message()), 0.15, ec.message()));
        return Err(AppError::io(ec, launcher_index.string()));
    }
    LOG_INFO(kReuseTarget, "[MC Utils] Successfully copied asset index file");
    TRY(reuse_event("Successfully copied asset index file", 0.15));

    const fs::path source_objects = minecraft_dir / "assets" / "objects";
    // The index copied above stays in place in this case; only the objects are left to the
    // download.
    if (!fs::exists(source_objects, ec)) {
        LOG_WARN(kReuseTarget, "[MC Utils] Source objects directory not found at: {}", source_objects.string());
        TRY(reuse_event("Copied index but assets directory not found, will download assets directly", 0.2));
        return false;
    }

    std::string text;
    {
        std::ifstream in(launcher_index, std::ios::binary);
        if (!in) return Err(AppError::io_message(fmt::format("Failed to read {}", launcher_index.string())));
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    // Exceptions are turned off for the parse, so broken text gives a discarded value, which is
    // turned into a Result error like the others in this function.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return Err(AppError::json(fmt::format("Failed to parse {}", launcher_index.string())));
    if (!doc.contains("objects") || !doc["objects"].is_object()) {
        LOG_WARN(kReuseTarget, "[MC Utils] Failed to parse objects from asset index");
        TRY(reuse_event("Failed to parse objects from asset index", 0.5, "Parse error"));
        // The result is still true because the index itself was copied; the caller fetches and
        // reads the index on its own afterwards.
        return true;
    }
    const auto& objects = doc["objects"];
    const std::size_t total = objects.size();
    LOG_INFO(kReuseTarget, "[MC Utils] Found {} assets to copy", total);
    TRY(reuse_event(fmt::format("Found {} assets to reuse from existing Minecraft installation", total), 0.2));

    std::int32_t copied = 0, skipped = 0, errors = 0;
    std::size_t processed = 0;
    state::ProgressThrottle throttle(kThrottle);
    for (auto it = objects.begin(); it != objects.end(); ++it) {  // nlohmann keeps keys sorted
        const auto& obj = it.value();
        // Entries without a string hash and an unsigned size are passed over without being counted
        // anywhere, so the processed count can end below the total. A negative size is not
        // unsigned and is passed over as well.
        if (!obj.is_object() || !obj.contains("hash") || !obj["hash"].is_string() || !obj.contains("size") ||
            !obj["size"].is_number_unsigned())
            continue;
        const std::string hash = obj["hash"].get<std::string>();
        const std::uint64_t size = obj["size"].get<std::uint64_t>();
        // Checked before the hash is cut into folder and file name. A bad one adds to the errors
        // but not to the processed count.
        if (!safe_paths::is_sha1_hex(hash)) {
            ++errors;
            continue;
        }
        const fs::path target_folder = base_path / "objects" / hash.substr(0, 2);
        if (!fs::exists(target_folder, ec)) {
            fs::create_directories(target_folder, ec);
            if (ec) {
                LOG_ERROR(kReuseTarget, "[MC Utils] Failed to create hash directory {}: {}", target_folder.string(), ec.message());
                ++errors;
                continue;
            }
        }
        const fs::path target = target_folder / hash;
        // Copying is the default: an absent target, one whose size cannot be read and one of
        // another size all lead to it. Only an exact match of the size turns it off.
        bool copy = true;
        if (fs::exists(target, ec)) {
            std::error_code sec;
            const auto have = fs::file_size(target, sec);
            if (sec) LOG_WARN(kReuseTarget, "[MC Utils] Failed to get metadata for existing asset: {}", sec.message());
            else if (have == size) {
                LOG_DEBUG(kReuseTarget, "[MC Utils] Asset already exists with correct size: {}", hash);
                ++skipped;
                copy = false;
            }
        }
        if (copy) {
            const fs::path source = source_objects / hash.substr(0, 2) / hash;
            if (fs::exists(source, ec)) {
                std::error_code cec;
                // A failed copy is counted and the loop goes on. The caller looks at each object
                // in the store afterwards and downloads what is absent or of the wrong size, so a
                // gap left here costs one download.
                fs::copy_file(source, target, fs::copy_options::overwrite_existing, cec);
                if (cec) {
                    LOG_ERROR(kReuseTarget, "[MC Utils] Failed to copy asset {}: {}", hash, cec.message());
                    ++errors;
                } else {
                    LOG_DEBUG(kReuseTarget, "[MC Utils] Copied asset: {} ({})", hash, it.key());
                    ++copied;
                }
            } else {
                LOG_DEBUG(kReuseTarget, "[MC Utils] Source asset not found: {}", source.string());
                ++errors;
            }
        }
        ++processed;
        // Uses the same scale as the download loop: 300 of 1200 entries give 0.25 * 0.7 + 0.2 =
        // 0.375. Unlike there, a failed event ends the reuse step with its error.
        if (throttle.should_emit())
            TRY(reuse_event(fmt::format("Reusing Minecraft assets: {}/{} files processed", processed, total),
                            static_cast<double>(processed) / static_cast<double>(total) * 0.7 + 0.2));
    }
    LOG_INFO(kReuseTarget, "[MC Utils] Assets copy summary: copied {}, skipped {}, errors {}", copied, skipped, errors);
    TRY(reuse_event(fmt::format("Successfully reused Minecraft assets: copied {}, reused {}, errors {}", copied, skipped, errors),
                    0.95));
    // True even when some objects could not be copied; the error count appears only in the message
    // and the log.
    return true;
}

}  // namespace minecraft::downloads::mc_assets_download
