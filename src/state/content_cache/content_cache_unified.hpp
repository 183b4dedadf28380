#pragma once
// Unified update checks and modpack version lists through the content cache.
//
// Update checks: one "unified_update" row per identifier under update_cache_key, kept 30
// minutes: the newer version, or no data for "no update". Fresh rows answer; the identifiers
// without a usable row go to the platforms in one check narrowed to them; stale rows under
// StaleWhileRevalidate are answered and checked again in the background (the cache's task
// group). Identifiers of a platform the check reports as failed get no row, so they are asked
// again next time. No lock is taken.
//
// Modpack version lists: one "modpack_versions" row per installed pack version
// (modpack_cache_key), kept 30 minutes; the fetch holds the per-key lock
// "modpack_versions:<key>", reads the row again under it and writes what it fetched; a failed
// fetch is the answer and writes nothing.

#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/unified_content.hpp"
#include "integrations/unified_updates.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "state/profiles/profile_state.hpp"

namespace state {

// The platform of an identifier: its `hash_platforms` entry, else Modrinth.
integrations::unified_mod::ModPlatform identifier_platform(const integrations::unified_mod::UnifiedUpdateCheckRequest& request,
                                                           const std::string& identifier);
// "{platform}:{identifier}:{sorted game versions}:{sorted loaders}", each list joined with ",".
std::string update_cache_key(const integrations::unified_mod::UnifiedUpdateCheckRequest& request,
                             const std::string& identifier);
// The request narrowed to these identifiers; each map that is present keeps only their entries.
integrations::unified_mod::UnifiedUpdateCheckRequest subset_request(
    const integrations::unified_mod::UnifiedUpdateCheckRequest& request, const std::vector<std::string>& identifiers);
// "modrinth:{project}:{version}" or "curseforge:{project}:{file}".
std::string modpack_cache_key(const profile_state::ModPackSource& source);

Result<integrations::unified_mod::UnifiedUpdateCheckResponse> check_mod_updates_unified(
    const ContentCacheManager& cache, const integrations::unified_mod::UnifiedUpdateCheckRequest& request,
    CacheBehaviour behaviour);
void put_unified_updates(const ContentCacheManager& cache, const integrations::unified_mod::UnifiedUpdateCheckRequest& request,
                         const std::vector<std::string>& identifiers,
                         const integrations::unified_mod::UnifiedUpdateCheckResponse& answer);

Result<integrations::unified_mod::UnifiedModpackVersionsResponse> get_modpack_versions(
    const ContentCacheManager& cache, const profile_state::ModPackSource& source, CacheBehaviour behaviour);
Result<integrations::unified_mod::UnifiedModpackVersionsResponse> fetch_modpack_versions(
    const ContentCacheManager& cache, const profile_state::ModPackSource& source);

}  // namespace state
