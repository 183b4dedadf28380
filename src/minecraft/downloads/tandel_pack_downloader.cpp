/*
 * Fills the mod cache for one pack in two passes: a serial one picks each mod's compatible file,
 * then a bounded parallel one fetches what the cache lacks. Maven and Modrinth sources become an
 * address in download_maven_mod, and every address ends in download_and_verify_file, which settles
 * the digest. The parallel tasks share one download batch and the optional counters, so the batch
 * is committed only after run_bounded has returned. A mod's failure stays in its own outcome until
 * the end, while a failed cache setup, pack lookup or batch opening ends the call at once.
 */
#include "minecraft/downloads/tandel_pack_downloader.hpp"

#include <fmt/format.h>

#include "error/try.hpp"
#include "minecraft/downloads/concurrent.hpp"
#include "minecraft/downloads/loader_libraries_download.hpp"
#include "minecraft/downloads/mod_downloader.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/url_policy.hpp"
#include "utils/utf8_utils.hpp"

namespace fs = std::filesystem;
namespace tp = integrations::tandel_packs;
using utils::download_utils::DownloadStats;

namespace minecraft::downloads::tandel_pack_downloader {
namespace {

constexpr const char* kLog = "minecraft::downloads::tandel_pack_downloader";

}  // namespace

// A digest from the caller wins over the sidecar. When neither exists the download still goes
// ahead, with no digest to check against; a refused address is left for download_file to report.
Result<void> TandelPackDownloadService::download_and_verify_file(std::string_view url, const fs::path& target,
                                                                 std::optional<std::string> sha1,
                                                                 std::shared_ptr<DownloadStats> stats,
                                                                 std::shared_ptr<utils::download_utils::DownloadBatch> batch) {
    // An address the download will refuse gets no sidecar request either.
    if (!sha1 && utils::url_policy::is_secure_or_loopback_url(url))
        sha1 = utils::download_utils::DownloadUtils::try_fetch_sha1_sidecar(url);
    // sha1 is given away here, so the next step asks the config instead: a moved-from
    // std::optional still counts as holding a value.
    auto config = mod_downloader::mod_download_config(std::move(sha1), std::move(stats), std::move(batch));
    // Without a digest nothing tells whether a file already there is this one: fetched again.
    config.force = !config.expected_sha1;
    return utils::download_utils::DownloadUtils::download_file(url, target, std::move(config));
}

// file_name is not covered by the coordinate check below, so callers must pass one already
// checked; the pack download takes it from a cache key that cache_path has accepted.
Result<void> TandelPackDownloadService::download_maven_mod(std::string_view repository_url, std::string_view group_id,
                                                           std::string_view artifact_id, std::string_view version,
                                                           std::string_view file_name, const fs::path& target,
                                                           std::optional<std::string> sha1,
                                                           std::shared_ptr<DownloadStats> stats,
                                                           std::shared_ptr<utils::download_utils::DownloadBatch> batch) {
    // Called with an empty root for its verdict alone; the path it builds is dropped. This has to
    // come before the address is put together from the same pieces.
    if (!loader_libraries_download::maven_jar_path({}, group_id, artifact_id, version))
        return Err(AppError::download(fmt::format("Unsafe Maven coordinate {}:{}:{} for {}", group_id, artifact_id, version,
                                                  file_name)));
    // Only the group's dots become folders: "maven.modrinth" turns into "maven/modrinth", while a
    // version such as "1.2.0" keeps its dots.
    std::string group_path(group_id);
    for (char& c : group_path)
        if (c == '.') c = '/';
    const std::string url = fmt::format("{}/{}/{}/{}/{}", repository_url, group_path, artifact_id, version, file_name);
    LOG_TRACE(kLog, "Preparing Maven mod for cache: {} (Group: {}, Artifact: {}, Version: {}) from {}", file_name, group_id,
              artifact_id, version, repository_url);
    return download_and_verify_file(url, target, std::move(sha1), std::move(stats), std::move(batch));
}

Result<void> TandelPackDownloadService::download_pack_mods_to_cache(const tp::TandelModpacksConfig& config,
                                                                    std::string_view pack_id, std::string_view game_version,
                                                                    std::string_view loader) const {
    LOG_INFO(kLog, "Checking/Downloading Tandel Pack mods to cache. Pack ID: '{}', MC: {}, Loader: {} (Concurrency: {})",
             pack_id, game_version, loader, concurrent_downloads);
    TRY(mod_downloader::ensure_mod_cache(mod_cache));
    const tp::TandelPackDefinition pack = TRY(config.get_resolved_pack_definition(pack_id));

    // The entry pointer leads into pack.mods, so pack must stay alive and unchanged until
    // run_bounded returns.
    struct Task {
        const tp::TandelModEntryDefinition* entry;
        const tp::CompatibilityTarget* target;
    };
    std::vector<Task> tasks;
    for (const auto& entry : pack.mods) {
        const tp::CompatibilityTarget* target = entry.target_for(game_version, loader);
        if (!target) {
            // A mod without a compatible file becomes no task and so does not count as an error; a
            // pack where this holds for all mods can still succeed.
            LOG_WARN(kLog, "No compatible version found for mod '{}' (ID: {}) for MC {} / Loader {}. Skipping.",
                     entry.display_name.value_or(entry.id), entry.id, game_version, loader);
            continue;
        }
        tasks.push_back({&entry, target});
    }
    LOG_INFO(kLog, "Executing {} Tandel pack mod cache tasks for pack '{}'...", tasks.size(), pack_id);

    // One batch for the step: one flush at its end, nothing flushed when every file was there.
    const auto batch = TRY(utils::download_utils::DownloadBatch::open(mod_cache));
    auto outcomes = run_bounded(tasks.size(), concurrent_downloads, [&](std::size_t i) -> Result<void> {
        const auto& entry = *tasks[i].entry;
        const auto& target = *tasks[i].target;
        const std::string label = entry.display_name.value_or(entry.id);
        // The cache key and the choice of download branch both use this one resolved source, so
        // they cannot disagree about its kind.
        const tp::TandelModSourceDefinition& source = tp::effective_mod_source(entry.source, target);
        auto key = tp::get_tandel_pack_mod_cache_key(source, target, entry.id);
        // A key error is carried over into the path result, so the single check below covers both
        // steps and key may be dereferenced after it.
        auto cached = key ? utils::mod_cache::cache_path(mod_cache, *key) : Result<fs::path>(Err(key.error()));
        if (!cached) {
            LOG_ERROR(kLog, "Skipping download for mod '{}': {}", label, cached.error().message());
            return Err(std::move(cached).error());
        }
        const fs::path& dest = *cached;
        const std::string* file = &key->file_name;
        // The catalogue names no digest: a file already there is kept while it is as long as
        // when it came (and whole), with no request.
        if (mod_downloader::source_copy_usable(dest, *key)) {
            LOG_TRACE(kLog, "Pack mod '{}' is in the cache: {}", label, utils::path_text(dest));
            // Relaxed order is enough for a bare counter that publishes no other data.
            if (download_stats) download_stats->reused.fetch_add(1, std::memory_order_relaxed);
            return {};
        }
        // The size record goes with the batch's flush, like the file it describes.
        const auto recorded = [&](Result<void> r) -> Result<void> {
            // The size is recorded only after a successful download, since later runs judge the
            // cached file by it. Failing to write the record fails the mod too, even though its
            // file has arrived.
            if (!r) return r;
            TRY(utils::mod_cache::record_size(dest, /*sync=*/false));
            batch->wrote(utils::mod_cache::record_path(dest));
            return {};
        };
        if (std::holds_alternative<tp::TandelModSourceDefinition::Url>(source.kind)) {
            LOG_TRACE(kLog, "Downloading URL mod for cache: {} ({}) from {}", label, *file, target.identifier);
            // For a URL source the identifier is the whole address; in the Maven and Modrinth
            // branches it is the version.
            auto r = download_and_verify_file(target.identifier, dest, std::nullopt, download_stats, batch);
            if (!r) LOG_ERROR(kLog, "Failed to download URL mod '{}': {}", label, r.error().message());
            return recorded(std::move(r));
        }
        if (const auto* m = std::get_if<tp::TandelModSourceDefinition::Maven>(&source.kind)) {
            const auto repo = config.repositories.find(m->repository_ref);
            if (repo == config.repositories.end())
                return Err(AppError::download(
                    fmt::format("Repository reference '{}' not found for mod '{}'", m->repository_ref, label)));
            // Strips every trailing slash, so "/maven//" becomes "/maven" and the join adds
            // exactly one.
            std::string_view base = repo->second;
            while (base.ends_with('/')) base.remove_suffix(1);
            auto r = download_maven_mod(base, m->group_id, m->artifact_id, target.identifier, *file, dest, std::nullopt,
                                        download_stats, batch);
            if (!r) LOG_ERROR(kLog, "Failed to download Maven mod '{}': {}", label, r.error().message());
            return recorded(std::move(r));
        }
        // Modrinth is what remains after the two branches above; a further source kind would need
        // its own branch, or std::get throws std::bad_variant_access.
        const auto& mr = std::get<tp::TandelModSourceDefinition::Modrinth>(source.kind);
        auto r = download_maven_mod(utils::Endpoints::get("modrinth_api") + "/maven", "maven.modrinth", mr.project_slug,
                                    target.identifier, *file, dest, std::nullopt, download_stats, batch);
        if (!r) LOG_ERROR(kLog, "Failed to download Modrinth mod '{}': {}", label, r.error().message());
        return recorded(std::move(r));
    });

    // Runs even when some mods failed, so those that arrived are still flushed. A flush error gets
    // the index one past the last task and is counted below: two failed mods plus a failed flush
    // log 3 errors.
    if (auto flushed = batch->commit(); !flushed) outcomes.emplace_back(tasks.size(), Err(flushed.error()));

    std::size_t failed = 0;
    for (const auto& [i, r] : outcomes) failed += r ? 0 : 1;
    if (failed > 0) {
        LOG_ERROR(kLog, "Tandel pack mod cache check/download process completed with {} errors for pack: '{}'", failed,
                  pack_id);
        return mod_downloader::first_error(outcomes);
    }
    LOG_INFO(kLog, "Tandel pack mod cache check/download process completed successfully for pack: '{}'", pack_id);
    return {};
}

}  // namespace minecraft::downloads::tandel_pack_downloader
