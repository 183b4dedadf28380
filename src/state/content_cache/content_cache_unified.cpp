// Unified update checks and modpack version lists through the content cache.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error/try.hpp"
#include "state/content_cache/content_cache_unified.hpp"
#include "tandel_logging/log.hpp"

namespace state {

namespace {

namespace um = integrations::unified_mod;
using profile_state::ModPackSource;

constexpr std::string_view kTarget = "state::content_cache_state";
// Data types that set these rows apart in the shared `cache` table. They are stored in the rows,
// so under a changed text the rows already written are no longer found.
constexpr std::string_view kUpdateType = "unified_update";
constexpr std::string_view kModpackType = "modpack_versions";
// Lifetime of both kinds of rows, negative update rows included. A row written at 1,000,000
// expires at 2,800,000: it is fresh at 2,799,999 and stale at 2,800,000.
constexpr std::uint64_t kTtlMs = 1'800'000;  // 30 minutes

// Takes its list by value because sorting must not reorder the caller's. {"b", "a"} and {"a", "b"}
// both give "a,b", so the order of a request's lists does not split the cache; duplicates are
// kept.
std::string sorted_joined(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return fmt::format("{}", fmt::join(list, ","));
}

// Keeps an absent map absent, which stays distinct from a present map that has none of the keys.
// Keys without an entry are passed over.
template <class V>
std::optional<std::map<std::string, V>> narrowed(const std::optional<std::map<std::string, V>>& map,
                                                 const std::vector<std::string>& keys) {
    if (!map) return std::nullopt;
    std::map<std::string, V> out;
    for (const auto& key : keys)
        if (auto it = map->find(key); it != map->end()) out.insert_or_assign(key, it->second);
    return out;
}

// Any source that is not Modrinth must hold CurseForge: `std::get` throws on another alternative,
// so a new kind of source needs a branch here and in `modpack_cache_key`.
um::InstalledModpackVersion installed_of(const ModPackSource& source) {
    if (const auto* m = std::get_if<ModPackSource::Modrinth>(&source.value))
        return um::ModrinthModpackVersion{m->project_id, m->version_id};
    const auto& c = std::get<ModPackSource::CurseForge>(source.value);
    return um::CurseForgeModpackVersion{c.project_id, c.file_id};
}

}  // namespace

// An identifier without a platform entry, or a request without the map, counts as Modrinth. The
// row key and the failed-platform test both rely on this one answer.
um::ModPlatform identifier_platform(const um::UnifiedUpdateCheckRequest& request, const std::string& identifier) {
    if (request.hash_platforms)
        if (auto it = request.hash_platforms->find(identifier); it != request.hash_platforms->end()) return it->second;
    return um::ModPlatform::Modrinth;
}

// Game versions come before loaders. For game versions {"1.21", "1.20"} and loader "fabric" the
// key ends in ":1.20,1.21:fabric", after the platform name and the identifier.
std::string update_cache_key(const um::UnifiedUpdateCheckRequest& request, const std::string& identifier) {
    return fmt::format("{}:{}:{}:{}", um::platform_name(identifier_platform(request, identifier)), identifier,
                       sorted_joined(request.game_versions), sorted_joined(request.loaders));
}

// Loaders, game versions and each identifier's platform carry over unchanged, so
// `update_cache_key` gives the same key for the subset as for the whole request. Rows written from
// a subset are therefore found by later full checks.
um::UnifiedUpdateCheckRequest subset_request(const um::UnifiedUpdateCheckRequest& request,
                                             const std::vector<std::string>& identifiers) {
    um::UnifiedUpdateCheckRequest out;
    out.hashes = identifiers;
    out.algorithm = request.algorithm;
    out.loaders = request.loaders;
    out.game_versions = request.game_versions;
    out.hash_platforms = narrowed(request.hash_platforms, identifiers);
    out.hash_fingerprints = narrowed(request.hash_fingerprints, identifiers);
    out.hash_installed_info = narrowed(request.hash_installed_info, identifiers);
    return out;
}

std::string modpack_cache_key(const ModPackSource& source) {
    if (const auto* m = std::get_if<ModPackSource::Modrinth>(&source.value))
        return fmt::format("modrinth:{}:{}", m->project_id, m->version_id);
    const auto& c = std::get<ModPackSource::CurseForge>(source.value);
    return fmt::format("curseforge:{}:{}", c.project_id, c.file_id);
}

// `identifiers` must be the ones `answer` was asked for: each one without an update in it gets a
// negative row, unless its platform failed.
void put_unified_updates(const ContentCacheManager& cache, const um::UnifiedUpdateCheckRequest& request,
                         const std::vector<std::string>& identifiers, const um::UnifiedUpdateCheckResponse& answer) {
    const auto& failed = answer.failed_platforms;
    std::vector<Row2Write<um::UnifiedVersion>> rows;
    std::size_t skipped = 0;
    for (const auto& id : identifiers) {
        // Silence from a failed platform does not mean that there is no update. A negative row
        // here would hide one for 30 minutes.
        if (std::find(failed.begin(), failed.end(), identifier_platform(request, id)) != failed.end()) {
            ++skipped;
            continue;
        }
        // The value starts empty, which makes the row negative; the next line fills it only when
        // an update was found.
        Row2Write<um::UnifiedVersion> row{update_cache_key(request, id), std::nullopt, std::nullopt, kTtlMs};
        if (auto it = answer.updates.find(id); it != answer.updates.end()) row.value = it->second;
        rows.push_back(std::move(row));
    }
    if (skipped > 0) {
        std::vector<std::string_view> names;
        for (auto p : failed) names.push_back(um::platform_name(p));
        LOG_WARN(kTarget, "Skipping negative-cache write for {} identifiers on failed platforms [{}]", skipped,
                 fmt::join(names, ", "));
    }
    cache.put_entries(kUpdateType, rows);
}

Result<um::UnifiedUpdateCheckResponse> check_mod_updates_unified(const ContentCacheManager& cache,
                                                                 const um::UnifiedUpdateCheckRequest& request,
                                                                 CacheBehaviour behaviour) {
    um::UnifiedUpdateCheckResponse answer;
    if (request.hashes.empty()) return answer;
    // Bypass reads no row but still writes the result, so later cached checks profit from it.
    if (behaviour == CacheBehaviour::Bypass) {
        answer = um::check_mod_updates_unified(request);
        put_unified_updates(cache, request, request.hashes, answer);
        return answer;
    }

    std::vector<std::string> keys;
    keys.reserve(request.hashes.size());
    // `keys[i]` belongs to `request.hashes[i]`; the loop below depends on this pairing.
    for (const auto& id : request.hashes) keys.push_back(update_cache_key(request, id));
    const auto entries = cache.get_entries<um::UnifiedVersion>(kUpdateType, keys);
    const std::uint64_t now = cache.now_ms();

    std::vector<std::string> misses;
    std::vector<std::string> refresh;
    for (std::size_t i = 0; i < request.hashes.size(); ++i) {
        const auto& id = request.hashes[i];
        auto it = entries.find(keys[i]);
        if (it == entries.end()) {
            misses.push_back(id);
        } else if (is_fresh(it->second.expires, now)) {
            // A fresh negative row adds nothing to the answer and also sends no request.
            if (it->second.value) answer.updates.insert_or_assign(id, *it->second.value);
        } else if (behaviour == CacheBehaviour::StaleWhileRevalidate) {
            if (it->second.value) answer.updates.insert_or_assign(id, *it->second.value);
            // A stale negative row is refreshed too, since an update may have appeared since it
            // was written.
            refresh.push_back(id);
        } else {
            // Only MustRevalidate gets here, Bypass having returned above: the stale row is
            // treated as if it were absent.
            misses.push_back(id);
        }
    }

    if (!misses.empty()) {
        auto narrowed_request = subset_request(request, misses);
        auto checked = um::check_mod_updates_unified(narrowed_request);
        // The rows must be written before the next line, which moves the versions out of
        // `checked`.
        put_unified_updates(cache, narrowed_request, misses, checked);
        for (auto& [id, version] : checked.updates) answer.updates.insert_or_assign(id, std::move(version));
        // Only failures of this waiting fetch reach the caller; those of a background refresh do
        // not.
        answer.failed_platforms = std::move(checked.failed_platforms);
    }
    if (!refresh.empty()) {
        std::vector<std::string> rows;
        for (const auto& id : refresh) rows.push_back(update_cache_key(request, id));
        // The closure owns its subset request because the task may outlive the caller's `request`.
        cache.refresh_in_background(kUpdateType, rows, refresh,
                                    [stale = subset_request(request, refresh)](const ContentCacheManager& self,
                                                                               const std::vector<std::string>& ids) {
                                        // `ids` can be shorter than the stale list: with "a" and
                                        // "b" stale and "a" already being refreshed, only "b" is
                                        // asked for.
                                        const auto narrowed_request = subset_request(stale, ids);
                                        auto checked = um::check_mod_updates_unified(narrowed_request);
                                        put_unified_updates(self, narrowed_request, ids, checked);
                                    });
    }
    return answer;
}

Result<um::UnifiedModpackVersionsResponse> get_modpack_versions(const ContentCacheManager& cache,
                                                                 const ModPackSource& source, CacheBehaviour behaviour) {
    if (behaviour != CacheBehaviour::Bypass) {
        auto entry = cache.get_entry<um::UnifiedModpackVersionsResponse>(kModpackType, modpack_cache_key(source));
        // A negative entry does not count as an answer here and leads to a fetch.
        if (entry && entry->value) {
            if (is_fresh(entry->expires, cache.now_ms())) return std::move(*entry->value);
            if (behaviour == CacheBehaviour::StaleWhileRevalidate) {
                cache.refresh_in_background(kModpackType, {modpack_cache_key(source)}, std::vector<ModPackSource>{source},
                                            [](const ContentCacheManager& self, const std::vector<ModPackSource>& sources) {
                                                // `front()` is valid because a refresh only starts
                                                // with at least one held key, and here there is one
                                                // source per key.
                                                auto r = fetch_modpack_versions(self, sources.front());
                                                if (!r)
                                                    LOG_WARN(kTarget, "Background refresh of modpack versions failed: {}",
                                                             r.error().message());
                                            });
                return std::move(*entry->value);
            }
        }
    }
    // Also the path for Bypass, which skips only the unlocked read above: a fresh row found under
    // the lock is still answered.
    return fetch_modpack_versions(cache, source);
}

Result<um::UnifiedModpackVersionsResponse> fetch_modpack_versions(const ContentCacheManager& cache,
                                                                   const ModPackSource& source) {
    const std::string key = modpack_cache_key(source);
    // The lock's name keeps it apart from the project fetches that share the lock map.
    const auto guard = cache.project_fetch_lock(std::string(kModpackType) + ":" + key);
    // Another caller may have stored the row while this one waited for the lock; reading again
    // spares a second request.
    if (auto entry = cache.get_entry<um::UnifiedModpackVersionsResponse>(kModpackType, key);
        entry && entry->value && is_fresh(entry->expires, cache.now_ms()))
        return std::move(*entry->value);
    // On failure the error is returned before the write, so an existing row stays as it was.
    auto fetched = TRY(um::get_modpack_versions_unified(installed_of(source)));
    // Written while the lock is still held, so the next waiter finds the row. `fetched` is copied
    // because it is also the answer.
    cache.put_entry<um::UnifiedModpackVersionsResponse>(kModpackType, key, std::nullopt, fetched, kTtlMs);
    return fetched;
}

}  // namespace state
