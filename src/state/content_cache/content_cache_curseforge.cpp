// CurseForge mods and descriptions through the content cache.
#include <string>
#include <vector>

#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/html_sanitizer.hpp"

namespace state {

namespace {

namespace cf = integrations::curseforge;
using cf::CurseForgeMod;

constexpr std::string_view kTarget = "state::content_cache_state";
constexpr std::string_view kModType = "curseforge_mod";
constexpr std::string_view kDescriptionType = "curseforge_description";
// Given to mod rows and description rows alike.
constexpr std::uint64_t kTtlMs = 1'800'000;  // 30 minutes

// The prefix keeps these names apart from the "versions:" and "members:" names that the Modrinth
// lookups pass to the same project_fetch_lock. Id 42 gives "cf-description:42".
std::string lock_key(std::uint32_t mod_id) { return "cf-description:" + std::to_string(mod_id); }

}  // namespace

// Rows are keyed by the decimal id, the same form get_curseforge_mods looks up; a change to one
// needs the other.
void ContentCacheManager::put_curseforge_mods(const std::vector<CurseForgeMod>& mods) const {
    std::vector<Row2Write<CurseForgeMod>> rows;
    rows.reserve(mods.size());
    for (const auto& mod : mods) rows.push_back(Row2Write<CurseForgeMod>{std::to_string(mod.id), std::nullopt, mod, kTtlMs});
    put_entries(kModType, rows);
}

// Cached mods come first in request order, then the fetched ones in the order of the API's answer,
// so callers must match by id and not by position. An id that the API leaves out is simply absent.
Result<std::vector<CurseForgeMod>> ContentCacheManager::get_curseforge_mods(const std::vector<std::uint32_t>& mod_ids,
                                                                            std::optional<bool> filter_pc_only,
                                                                            CacheBehaviour behaviour) const {
    if (mod_ids.empty()) return std::vector<CurseForgeMod>{};
    // The filter is tested for presence, not for its value: an explicit false also goes straight
    // to the API.
    if (behaviour == CacheBehaviour::Bypass || filter_pc_only) {
        auto fetched = TRY(cf::get_mods_by_ids(mod_ids, filter_pc_only));
        // Records fetched under a filter never enter the cache.
        if (!filter_pc_only) put_curseforge_mods(fetched);
        return fetched;
    }

    std::vector<std::string> keys;
    keys.reserve(mod_ids.size());
    for (auto id : mod_ids) keys.push_back(std::to_string(id));
    const auto entries = get_entries<CurseForgeMod>(kModType, keys);
    // Read once, so that the whole batch is judged against the same instant.
    const std::uint64_t now = now_ms();

    std::vector<CurseForgeMod> answer;
    std::vector<std::uint32_t> misses;
    std::vector<std::uint32_t> refresh;
    for (std::size_t i = 0; i < mod_ids.size(); ++i) {
        auto it = entries.find(keys[i]);
        // A row without a value counts as a miss here and is asked for again.
        if (it == entries.end() || !it->second.value) {
            misses.push_back(mod_ids[i]);
        } else if (is_fresh(it->second.expires, now)) {
            answer.push_back(*it->second.value);
        } else if (behaviour == CacheBehaviour::StaleWhileRevalidate) {
            // Expired but usable: answered now and renewed after the loop.
            answer.push_back(*it->second.value);
            refresh.push_back(mod_ids[i]);
        } else {
            misses.push_back(mod_ids[i]);
        }
    }

    if (!misses.empty()) {
        // One request covers all misses; ids answered from the cache are not part of it.
        auto fetched = cf::get_mods_by_ids(misses, std::nullopt);
        if (fetched) {
            // The rows must be written before the loop below moves the mods out of `fetched`.
            put_curseforge_mods(*fetched);
            for (auto& mod : *fetched) answer.push_back(std::move(mod));
        } else if (behaviour == CacheBehaviour::StaleWhileRevalidate) {
            // The caller gets a success that may lack the missed ids, and may even be empty.
            LOG_WARN(kTarget, "CurseForge mod lookup failed, serving cached subset: {}", fetched.error().message());
        } else {
            // Outside StaleWhileRevalidate one failed request fails the whole call, even if some
            // mods were found in the cache.
            return Err(std::move(fetched).error());
        }
    }

    if (!refresh.empty()) {
        std::vector<std::string> rows;
        // The row keys are built while `refresh` still holds the ids; the call below moves it
        // away.
        for (auto id : refresh) rows.push_back(std::to_string(id));
        refresh_in_background(kModType, rows, std::move(refresh),
                              [](const ContentCacheManager& self, const std::vector<std::uint32_t>& ids) {
                                  auto fetched = cf::get_mods_by_ids(ids, std::nullopt);
                                  // Only a successful answer is written, so a failed refresh
                                  // leaves the stale rows to be served again.
                                  if (fetched) self.put_curseforge_mods(*fetched);
                                  else LOG_WARN(kTarget, "Background refresh of CurseForge mods failed: {}",
                                                fetched.error().message());
                              });
    }
    return answer;
}

Result<std::string> ContentCacheManager::get_curseforge_description(std::uint32_t mod_id, CacheBehaviour behaviour) const {
    if (behaviour != CacheBehaviour::Bypass) {
        if (auto entry = get_entry<CurseForgeDescription>(kDescriptionType, std::to_string(mod_id)); entry && entry->value) {
            if (is_fresh(entry->expires, now_ms())) return std::move(entry->value->cleaned);
            if (behaviour == CacheBehaviour::StaleWhileRevalidate) {
                refresh_in_background(kDescriptionType, {std::to_string(mod_id)}, std::vector<std::uint32_t>{mod_id},
                                      [](const ContentCacheManager& self, const std::vector<std::uint32_t>& ids) {
                                          // Runs through the locked fetch, which reads the row
                                          // again and skips the request if someone else has
                                          // renewed it.
                                          auto r = self.fetch_curseforge_description(ids.front());
                                          if (!r)
                                              LOG_WARN(kTarget, "Background refresh of CurseForge description failed: {}",
                                                       r.error().message());
                                      });
                return std::move(entry->value->cleaned);
            }
        }
    }
    return fetch_curseforge_description(mod_id);
}

// The guard lives until the return, so it covers the second read, the request and the write. A
// caller that waited for it finds the row just written and sends no request of its own.
Result<std::string> ContentCacheManager::fetch_curseforge_description(std::uint32_t mod_id) const {
    const auto guard = project_fetch_lock(lock_key(mod_id));
    const std::string id = std::to_string(mod_id);
    if (auto entry = get_entry<CurseForgeDescription>(kDescriptionType, id);
        entry && entry->value && is_fresh(entry->expires, now_ms()))
        return std::move(entry->value->cleaned);
    // A request error returns here, before anything is written.
    auto fetched = TRY(cf::fetch_mod_description(mod_id));
    // A failed status answers "" without keeping it: the next lookup asks again, and a good
    // row already stored stays as it was.
    if (fetched.failed_status) return std::string();
    return put_curseforge_description(mod_id, std::move(fetched.text));
}

// The row keeps both the text as received and its sanitized form; callers only get the sanitized
// one, so a cache hit needs no second pass through the sanitizer.
std::string ContentCacheManager::put_curseforge_description(std::uint32_t mod_id, std::string text) const {
    CurseForgeDescription description{std::move(text), {}};
    description.cleaned = utils::sanitize_html(description.text);
    put_entry<CurseForgeDescription>(kDescriptionType, std::to_string(mod_id), std::nullopt, description, kTtlMs);
    // Moved out only after the row has been written from `description`. The explicit move is
    // needed to avoid a copy, as a member is not moved implicitly on return.
    return std::move(description.cleaned);
}

}  // namespace state
