// The content cache's Modrinth lookups: version lists, versions by file hash, projects,
// team members and tags.
#include <algorithm>

#include "error/try.hpp"
#include "integrations/modrinth/api.hpp"
#include "integrations/modrinth/search.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/text_case.hpp"

namespace state {

namespace modrinth = integrations::modrinth;
using modrinth::ModrinthProject;
using modrinth::ModrinthTags;
using modrinth::ModrinthTeamMember;
using modrinth::ModrinthVersion;
using VersionsByHash = std::unordered_map<std::string, ModrinthVersion>;

namespace {

constexpr const char* kTarget = "state::content_cache_state";

// The type is part of each lookup, so the same project string can key a row under both the project
// and the members type.
constexpr std::string_view kVersionListType = "modrinth_project_versions";
constexpr std::string_view kVersionType = "modrinth_version";
constexpr std::string_view kProjectType = "modrinth_project";
constexpr std::string_view kMembersType = "modrinth_project_members";
constexpr std::string_view kTagsType = "modrinth_tags";
// Tags form a single row, but the row calls still need a key.
constexpr const char* kTagsKey = "__singleton__";

// Besides version lists, this also covers projects, team members and tags.
constexpr std::uint64_t kListTtlMs = 1'800'000;         // 30 minutes
// A file hash stands for fixed content, so a match can be kept long. 30 * 24 * 60 * 60 * 1000 =
// 2,592,000,000, which is more than a signed 32-bit integer holds.
constexpr std::uint64_t kFoundVersionTtlMs = 2'592'000'000;  // 30 days
// Shorter than for a match, because a hash without a version today may get one when its file is
// published.
constexpr std::uint64_t kNoVersionTtlMs = 1'800'000;    // 30 minutes
// Ids per bulk project request: a query of thousands of ids outgrows what servers accept.
constexpr std::size_t kProjectChunk = 200;

// Hashes are hex digits: the lower-case form is the one every row and answer uses.
std::string lower_hash(std::string_view hash) { return utils::ascii_lowercase(hash); }

// Order and duplicates are kept, so the result lines up with the input index by index.
std::vector<std::string> lower_hashes(const std::vector<std::string>& hashes) {
    std::vector<std::string> out;
    out.reserve(hashes.size());
    for (const auto& h : hashes) out.push_back(lower_hash(h));
    return out;
}

// Takes the map by value so the versions can be moved out of it. Keys that differ only in case
// fall together into one entry, and the one visited last wins.
VersionsByHash lower_keys(VersionsByHash found) {
    VersionsByHash out;
    out.reserve(found.size());
    for (auto& [hash, version] : found) out.insert_or_assign(lower_hash(hash), std::move(version));
    return out;
}

// Sorting a copy makes the cache key independent of the caller's order: {"forge", "fabric"} and
// {"fabric", "forge"} both give "fabric,forge". No list and an empty list both give an empty
// string.
std::string sorted_joined(const std::optional<std::vector<std::string>>& list) {
    if (!list) return {};
    std::vector<std::string> copy = *list;
    std::stable_sort(copy.begin(), copy.end());
    std::string out;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        if (i) out += ',';
        out += copy[i];
    }
    return out;
}

// The first read of a single-key lookup: the value to answer now, if any. A stale value
// under StaleWhileRevalidate is answered and `refresh` is started.
template <class T, class Refresh>
std::optional<T> first_read(const ContentCacheManager& cache, std::string_view type, const std::string& key,
                            CacheBehaviour behaviour, Refresh&& refresh) {
    if (behaviour == CacheBehaviour::Bypass) return std::nullopt;
    auto entry = cache.get_entry<T>(type, key);
    // A row without a value is a miss here, unlike in the lookup by hash, where it is an answer.
    if (!entry || !entry->value) return std::nullopt;
    if (is_fresh(entry->expires, cache.now_ms())) return std::move(entry->value);
    // Without StaleWhileRevalidate an expired value is treated as absent, and the caller goes on
    // to its locked fetch.
    if (behaviour != CacheBehaviour::StaleWhileRevalidate) return std::nullopt;
    refresh();
    return std::move(entry->value);
}

// The locked part of a single-key lookup, run while the caller holds the key's lock: a row
// made fresh meanwhile is answered; else the request's answer is written and answered.
template <class T, class Request>
Result<T> fetch_and_store(const ContentCacheManager& cache, std::string_view type, const std::string& key,
                          Request&& request) {
    // This second read is what the lock is for: callers that queued behind the first one find its
    // row here and skip the request.
    if (auto entry = cache.get_entry<T>(type, key); entry && entry->value && is_fresh(entry->expires, cache.now_ms()))
        return std::move(*entry->value);
    auto fetched = request();
    // Nothing is written on failure, so an expired row stays available for later stale answers.
    if (!fetched) return Err(std::move(fetched).error());
    // Passed as an lvalue, since `fetched` is still returned whole on the next line.
    cache.put_entry<T>(type, key, std::nullopt, *fetched, kListTtlMs);
    return fetched;
}

// Asks for the keys in chunks, one after another; each chunk's projects are written as it
// arrives, so a later failing chunk leaves the earlier rows in place.
Result<std::vector<ModrinthProject>> fetch_projects(const ContentCacheManager& cache, const std::vector<std::string>& keys) {
    std::vector<ModrinthProject> out;
    // With 450 keys the chunks start at 0, 200 and 400 and hold 200, 200 and 50 keys. No keys
    // means no request and an empty list.
    for (std::size_t at = 0; at < keys.size(); at += kProjectChunk) {
        // The clamp keeps the last chunk's end within `keys`: for 450 keys, at 400 it takes 450
        // and not 600.
        const auto end = keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), at + kProjectChunk));
        const std::vector<std::string> chunk(keys.begin() + static_cast<std::ptrdiff_t>(at), end);
        // An error ends the whole call and drops the projects gathered in `out`, though their rows
        // are already stored.
        auto got = TRY(modrinth::get_multiple_projects(chunk));
        // Must come before the move below, which empties the elements of `got`.
        cache.put_modrinth_projects(got);
        std::move(got.begin(), got.end(), std::back_inserter(out));
    }
    return out;
}

}  // namespace

// ---- version lists ----

std::string ContentCacheManager::project_versions_cache_key(const std::string& project,
                                                            const std::optional<std::vector<std::string>>& loaders,
                                                            const std::optional<std::vector<std::string>>& game_versions) {
    // Project "abc" with loaders {"forge", "fabric"} and game version {"1.20"} gives
    // "abc:fabric,forge:1.20"; without filters it is "abc::". Both colons are always there, so a
    // loader list cannot be taken for a game version list.
    return project + ":" + sorted_joined(loaders) + ":" + sorted_joined(game_versions);
}

// Each combination of filters has its own row, so a fresh unfiltered list does not serve a
// filtered lookup.
Result<std::vector<ModrinthVersion>> ContentCacheManager::get_modrinth_project_versions(
    const std::string& project, const std::optional<std::vector<std::string>>& loaders,
    const std::optional<std::vector<std::string>>& game_versions, CacheBehaviour behaviour) const {
    const std::string key = project_versions_cache_key(project, loaders, game_versions);
    // The outer lambda may capture by reference because first_read calls it before returning, if
    // at all.
    auto cached = first_read<std::vector<ModrinthVersion>>(*this, kVersionListType, key, behaviour, [&] {
        // The inner lambda holds copies of the project and filters, as it may run after this call
        // has returned and its arguments are gone.
        refresh_in_background(kVersionListType, {key}, [project, loaders, game_versions](const ContentCacheManager& self,
                                                                                         const std::vector<std::string>& keys) {
            if (auto r = self.fetch_project_versions(project, keys.front(), loaders, game_versions); !r)
                LOG_WARN(kTarget, "Background refresh of project versions failed: {}", r.error().message());
        });
    });
    if (cached) return std::move(*cached);
    // Reached under Bypass, on a miss, and on an expired row when stale answers are not wanted.
    return fetch_project_versions(project, key, loaders, game_versions);
}

Result<std::vector<ModrinthVersion>> ContentCacheManager::fetch_project_versions(
    const std::string& project, const std::string& cache_key, const std::optional<std::vector<std::string>>& loaders,
    const std::optional<std::vector<std::string>>& game_versions) const {
    // The lock name leaves out the filters: lookups of one project with different filters take
    // turns, and each then checks the row under its own `cache_key`.
    const auto guard = project_fetch_lock("versions:" + project);
    return fetch_and_store<std::vector<ModrinthVersion>>(
        *this, kVersionListType, cache_key, [&] { return modrinth::get_mod_versions(project, loaders, game_versions); });
}

// ---- versions by hash ----

Result<VersionsByHash> ContentCacheManager::get_modrinth_versions_by_hashes(const std::vector<std::string>& requested,
                                                                          CacheBehaviour behaviour) const {
    if (requested.empty()) return VersionsByHash{};
    // From here on only lower-case hashes are used, in the answer too. A caller that passed
    // upper-case digits must lower them before looking into the result.
    const std::vector<std::string> hashes = lower_hashes(requested);
    if (behaviour == CacheBehaviour::Bypass) {
        auto fetched = lower_keys(TRY(modrinth::get_versions_by_hashes(hashes, "sha1")));
        // Bypass skips reading the cache but still writes it, including empty rows for the hashes
        // that got no version.
        put_modrinth_versions(hashes, fetched);
        return fetched;
    }

    const auto rows = get_entries<ModrinthVersion>(kVersionType, hashes);
    const std::uint64_t now = now_ms();
    VersionsByHash answer;
    std::vector<std::string> misses;
    std::vector<std::string> refresh;
    for (const auto& hash : hashes) {
        const auto it = rows.find(hash);
        // Only a hash with no row at all is unknown. A row without a value records that an earlier
        // request found no version.
        if (it == rows.end()) {
            misses.push_back(hash);
        } else if (is_fresh(it->second.expires, now)) {
            // A fresh row without a value adds nothing to the answer and causes no request, which
            // spares repeated lookups of files Modrinth does not know.
            if (it->second.value) answer.insert_or_assign(hash, *it->second.value);
        } else if (behaviour == CacheBehaviour::StaleWhileRevalidate) {
            if (it->second.value) answer.insert_or_assign(hash, *it->second.value);
            // Queued with or without a value, so an expired "no version" row is also checked
            // again.
            refresh.push_back(hash);
        } else {
            misses.push_back(hash);
        }
    }

    if (!misses.empty()) {
        // All misses go out in one request; there is no chunking as there is for projects.
        auto fetched = modrinth::get_versions_by_hashes(misses, "sha1");
        if (fetched) {
            auto found = lower_keys(std::move(*fetched));
            // Written before the loop below moves the versions out of `found`. `misses` is passed,
            // not `hashes`, because each listed hash without a match gets an empty row.
            put_modrinth_versions(misses, found);
            for (auto& [hash, version] : found) answer.insert_or_assign(hash, std::move(version));
        } else if (behaviour == CacheBehaviour::StaleWhileRevalidate) {
            // The missed hashes are just left out of the answer, which looks the same to the
            // caller as having no version. No empty rows are written for them.
            LOG_WARN(kTarget, "Modrinth version lookup failed, serving cached subset: {}", fetched.error().message());
        } else {
            return Err(std::move(fetched).error());
        }
    }

    if (!refresh.empty()) {
        refresh_in_background(kVersionType, refresh, [](const ContentCacheManager& self, const std::vector<std::string>& stale) {
            auto fetched = modrinth::get_versions_by_hashes(stale, "sha1");
            if (!fetched) {
                LOG_WARN(kTarget, "Background refresh of Modrinth versions failed: {}", fetched.error().message());
                // Leaving before the write matters: storing an empty result here would turn the
                // stale versions into "no version" rows.
                return;
            }
            // A stale hash that the answer no longer contains has its old version replaced by an
            // empty row.
            self.put_modrinth_versions(stale, lower_keys(std::move(*fetched)));
        });
    }
    return answer;
}

// Writes one row for each entry of `hashes`, matched or not, so pass only hashes that a successful
// request has asked for. If {"aa", "bb"} were asked and only "aa" was found, "aa" is kept for 30
// days and "bb" as an empty row for 30 minutes.
void ContentCacheManager::put_modrinth_versions(const std::vector<std::string>& hashes, const VersionsByHash& found) const {
    // Lowered again on a copy, so callers may pass keys in either case and keep their map.
    const VersionsByHash by_lower = lower_keys(found);
    std::vector<Row2Write<ModrinthVersion>> rows;
    rows.reserve(hashes.size());
    for (const auto& requested : hashes) {
        std::string hash = lower_hash(requested);
        const auto it = by_lower.find(hash);
        // `hash` is moved into the row only after the search has used it.
        if (it != by_lower.end())
            rows.push_back(Row2Write<ModrinthVersion>{std::move(hash), std::nullopt, it->second, kFoundVersionTtlMs});
        else
            rows.push_back(Row2Write<ModrinthVersion>{std::move(hash), std::nullopt, std::nullopt, kNoVersionTtlMs});
    }
    put_entries(kVersionType, rows);
}

// Stores a version obtained elsewhere, so that a later lookup by its file's hash needs no request.
// Only one file's hash becomes a key; the other files of the version are not entered.
void ContentCacheManager::cache_modrinth_version(const ModrinthVersion& version) const {
    if (version.files.empty()) return;
    const auto primary = std::find_if(version.files.begin(), version.files.end(), [](const auto& f) { return f.primary; });
    // Falls back to the first file when none is marked primary; the check for an empty list above
    // makes front() valid.
    const auto& file = primary != version.files.end() ? *primary : version.files.front();
    // Without a SHA-1 there is no key to store the version under.
    if (!file.hashes.sha1) return;
    put_entry<ModrinthVersion>(kVersionType, lower_hash(*file.hashes.sha1), std::nullopt, version, kFoundVersionTtlMs);
}

// ---- projects ----

Result<std::vector<ModrinthProject>> ContentCacheManager::get_modrinth_projects(const std::vector<std::string>& keys,
                                                                              CacheBehaviour behaviour) const {
    if (keys.empty()) return std::vector<ModrinthProject>{};
    // The cache is not read, but fetch_projects still writes what arrives.
    if (behaviour == CacheBehaviour::Bypass) return fetch_projects(*this, keys);

    const auto rows = get_entries<ModrinthProject>(kProjectType, keys);
    const std::uint64_t now = now_ms();
    std::vector<ModrinthProject> answer;
    std::vector<std::string> misses;
    std::vector<std::string> refresh;
    for (const auto& key : keys) {
        const auto it = rows.find(key);
        // Unlike for hashes, a row without a value does not count as an answer and the key is
        // requested again.
        if (it == rows.end() || !it->second.value) {
            misses.push_back(key);
        } else if (is_fresh(it->second.expires, now)) {
            answer.push_back(*it->second.value);
        } else if (behaviour == CacheBehaviour::StaleWhileRevalidate) {
            answer.push_back(*it->second.value);
            refresh.push_back(key);
        } else {
            misses.push_back(key);
        }
    }

    if (!misses.empty()) {
        auto fetched = fetch_projects(*this, misses);
        if (fetched) {
            // Fetched projects follow the cached ones, so the answer does not keep the order of
            // `keys`; match by id or slug.
            std::move(fetched->begin(), fetched->end(), std::back_inserter(answer));
        } else if (behaviour == CacheBehaviour::StaleWhileRevalidate) {
            // If a later chunk failed, the chunks before it are already stored but missing from
            // this answer; the next lookup can find them.
            LOG_WARN(kTarget, "Modrinth project lookup failed, serving cached subset: {}", fetched.error().message());
        } else {
            return Err(std::move(fetched).error());
        }
    }

    if (!refresh.empty()) {
        refresh_in_background(kProjectType, refresh, [](const ContentCacheManager& self, const std::vector<std::string>& stale) {
            // The returned list is not needed, since fetch_projects has written the rows itself.
            if (auto r = fetch_projects(self, stale); !r)
                LOG_WARN(kTarget, "Background refresh of Modrinth projects failed: {}", r.error().message());
        });
    }
    return answer;
}

// The slug goes into the row beside the id, which is the row's key. The other writes in the
// Modrinth lookups leave that second field empty.
void ContentCacheManager::put_modrinth_projects(const std::vector<ModrinthProject>& projects) const {
    std::vector<Row2Write<ModrinthProject>> rows;
    rows.reserve(projects.size());
    for (const auto& p : projects) rows.push_back(Row2Write<ModrinthProject>{p.id, p.slug, p, kListTtlMs});
    put_entries(kProjectType, rows);
}

// ---- team members ----

Result<std::vector<ModrinthTeamMember>> ContentCacheManager::get_modrinth_project_members(const std::string& project,
                                                                                        CacheBehaviour behaviour) const {
    // The row is keyed by the project string just as the caller gave it.
    auto cached = first_read<std::vector<ModrinthTeamMember>>(*this, kMembersType, project, behaviour, [&] {
        // Nothing needs capturing here, as the project comes back as the only entry of `keys`.
        refresh_in_background(kMembersType, {project}, [](const ContentCacheManager& self, const std::vector<std::string>& keys) {
            if (auto r = self.fetch_project_members(keys.front()); !r)
                LOG_WARN(kTarget, "Background refresh of project members failed: {}", r.error().message());
        });
    });
    if (cached) return std::move(*cached);
    return fetch_project_members(project);
}

Result<std::vector<ModrinthTeamMember>> ContentCacheManager::fetch_project_members(const std::string& project) const {
    // The prefix gives members a different lock name from the same project's version lists.
    const auto guard = project_fetch_lock("members:" + project);
    return fetch_and_store<std::vector<ModrinthTeamMember>>(*this, kMembersType, project,
                                                           [&] { return modrinth::get_project_members(project); });
}

// ---- tags ----

Result<ModrinthTags> ContentCacheManager::get_modrinth_tags(CacheBehaviour behaviour) const {
    auto cached = first_read<ModrinthTags>(*this, kTagsType, kTagsKey, behaviour, [&] {
        // The key list is ignored because there is only the one tags row.
        refresh_in_background(kTagsType, {kTagsKey}, [](const ContentCacheManager& self, const std::vector<std::string>&) {
            if (auto r = self.fetch_modrinth_tags(); !r)
                LOG_WARN(kTarget, "Background refresh of Modrinth tags failed: {}", r.error().message());
        });
    });
    if (cached) return std::move(*cached);
    return fetch_modrinth_tags();
}

Result<ModrinthTags> ContentCacheManager::fetch_modrinth_tags() const {
    // Tags belong to no project, so they have a lock of their own. It is held through the second
    // read, the request and the write.
    const auto guard = tags_fetch_lock();
    return fetch_and_store<ModrinthTags>(*this, kTagsType, kTagsKey, [] { return modrinth::get_modrinth_tags(); });
}

}  // namespace state
