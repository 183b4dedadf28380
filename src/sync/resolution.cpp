/*
 * Turns the mods of a sync pack into concrete files for one game version and loader. An override
 * may disable a mod or pin its version; otherwise a cached resolution is used while it is fresh,
 * and the platform is asked when it is not. Whatever the source, the answer takes one form, a
 * ResolvedVersion, which is then written into a copy of the mod, leaving the pack's own entry as
 * it was. The launch path resolves many mods at once and tolerates failures, while the refresh
 * path goes through its contexts one after another and ends in the rows of a status matrix.
 */
#include "sync/resolution.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "integrations/modrinth/api.hpp"
#include "integrations/unified_content.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "state/content/profile_utils.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/run_bounded.hpp"
#include "utils/decimal.hpp"
#include "utils/text_case.hpp"

namespace sync_packs::resolution {

namespace ps = state::profile_state;
namespace um = integrations::unified_mod;

namespace {

// A missing state becomes an ordinary error here, so the caller can use the pointer without a null
// check.
Result<std::shared_ptr<state::State>> resolution_state() {
    auto state = state::State::try_get();
    if (!state) return Err(AppError::other("The launcher state is not available"));
    return state;
}

bool override_disables(const model::SyncPackModEntry& entry, std::string_view game_version) {
    const auto o = entry.override_for(game_version);
    return o && std::holds_alternative<model::VersionOverride::Disabled>(o->value);
}

// Absent both when there is no override and when the override is Disabled. Callers that must tell
// the two apart ask override_disables first, as the code below does.
std::optional<std::string> override_pin(const model::SyncPackModEntry& entry, std::string_view game_version) {
    const auto o = entry.override_for(game_version);
    if (!o) return std::nullopt;
    if (const auto* pin = std::get_if<model::VersionOverride::Pin>(&o->value)) return pin->version_id;
    return std::nullopt;
}

// The resolution the mod record itself stands for (its own source's file), when it points at
// the pinned version; not stored.
ResolvedVersion resolved_from_record(const model::Mod& mod, const std::string& version_id, utils::Clock& clock) {
    // For a source of neither kind the name and the URL stay empty; the callers get here only
    // after current_version_id matched the pin.
    std::string file_name, url;
    std::optional<std::string> sha1;
    if (const auto* m = std::get_if<ps::ModSource::Modrinth>(&mod.source.value)) {
        file_name = m->file_name, url = m->download_url, sha1 = m->file_hash_sha1;
    } else if (const auto* c = std::get_if<ps::ModSource::CurseForge>(&mod.source.value)) {
        file_name = c->file_name, url = c->download_url, sha1 = c->file_hash_sha1;
    }
    // The record holds no file size, so that stays unset; the time is that of this call, not of
    // when the mod was added.
    return make_resolved(version_id, mod.version, std::move(file_name), std::move(url), std::move(sha1), std::nullopt,
                         clock);
}

}  // namespace

// Falls back to the id, so that a log line or warning can name a mod without a display name.
std::string label_of(const model::Mod& mod) { return mod.display_name ? *mod.display_name : mod.id.to_string(); }

std::optional<ModPlatform> platform_of(const model::Mod& mod) {
    if (auto ids = ps::mod_platform_ids(mod)) return std::get<0>(*ids);
    return std::nullopt;
}

// The third element of the platform ids is the version the record points at. It is absent for a
// mod without platform ids, and an absent value compares unequal to every pin.
std::optional<std::string> current_version_id(const model::Mod& mod) {
    if (auto ids = ps::mod_platform_ids(mod)) return std::get<2>(*ids);
    return std::nullopt;
}

// The loader is part of the key as text, so one project has separate entries per game version and
// loader. The pointer leads into `map` and holds only as long as that entry does; null means
// nothing is cached. The age of the entry is not looked at here.
const ResolvedVersion* cached_for(const Resolutions& map, const std::string& project_key,
                                  const std::string& game_version, ModLoader loader) {
    auto it = map.find(state::ResolutionKey{project_key, game_version, std::string(ps::as_str(loader))});
    return it == map.end() ? nullptr : &it->second;
}

// The same unit and clock stamp `resolved_at` and later measure its age, so the two can be
// subtracted directly.
std::int64_t now_millis(utils::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

ResolvedVersion make_resolved(std::string version_id, std::optional<std::string> version_name, std::string filename,
                              std::string download_url, std::optional<std::string> sha1,
                              std::optional<std::int64_t> file_size, utils::Clock& clock) {
    return ResolvedVersion{std::move(version_id), std::move(version_name), std::move(filename), std::move(download_url),
                           std::move(sha1),       file_size,               now_millis(clock)};
}

// Picks the file of a version that will be downloaded and checks its name and URL before a
// resolution is made of it, so a refused file reaches neither the cache nor a mod.
Result<ResolvedVersion> from_unified(const UnifiedVersion& version, utils::Clock& clock) {
    if (version.files.empty())
        return Err(AppError::other(fmt::format("Version {} carries no downloadable file", version.id)));
    // The first file marked primary wins, and without such a mark the first file: of a, b
    // (primary) and c (primary) it is b. The emptiness check above is what makes front() valid.
    const um::UnifiedVersionFile* file = &version.files.front();
    for (const auto& f : version.files)
        if (f.primary) {
            file = &f;
            break;
        }
    // The file becomes a mod the game runs: the same check as a profile's own mods.
    TRY(state::profile_utils::check_mod_source(file->filename, file->url));
    std::optional<std::string> sha1;
    // Other hash kinds are passed over; without a sha1 the resolution simply carries none.
    if (auto it = file->hashes.find("sha1"); it != file->hashes.end()) sha1 = it->second;
    std::optional<std::int64_t> size;
    // The size is unsigned in the listing and signed in the resolution. One beyond the signed
    // range is left unset, as the cast could turn it negative.
    if (file->size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        size = static_cast<std::int64_t>(file->size);
    return make_resolved(version.id, version.version_number, file->filename, file->url, std::move(sha1), size, clock);
}

// Filters by game version and loader, then keeps the newest. The result points into `versions`, so
// the caller must keep that list alive while using it; null means nothing fits.
const UnifiedVersion* pick_best(const std::vector<UnifiedVersion>& versions, std::string_view game_version,
                                ModLoader loader) {
    const std::string_view loader_name = ps::as_str(loader);
    const UnifiedVersion* best = nullptr;
    for (const auto& v : versions) {
        // A version without files would be refused by from_unified later, hiding an older one that
        // could be used.
        if (v.files.empty()) continue;
        // The game version must match exactly: "1.20" does not accept a version listed for
        // "1.20.1".
        if (std::find(v.game_versions.begin(), v.game_versions.end(), game_version) == v.game_versions.end()) continue;
        // A version that lists no loaders is taken to fit whichever is asked for; otherwise one
        // name must match, ignoring ASCII case.
        if (!v.loaders.empty() && std::none_of(v.loaders.begin(), v.loaders.end(), [&](const std::string& l) {
                return utils::iequals_ascii(l, loader_name);
            }))
            continue;
        // With equal dates the later one in the list wins, since the comparison includes equality.
        if (!best || v.date_published >= best->date_published) best = &v;
    }
    return best;
}

// Looks for the newest compatible version, without regard to pins or to the pack's cached
// resolutions; the caller decides beforehand whether it is needed. An error means the platform
// could not be asked, nothing fits, or the chosen file was refused.
Result<ResolvedVersion> resolve_online(const model::Mod& mod, const std::string& game_version, ModLoader loader,
                                       utils::Clock& clock) {
    const auto platform = platform_of(mod);
    if (!platform) return Err(AppError::other("Only Modrinth and CurseForge mods can be resolved"));
    const auto key = ps::mod_project_key(mod);
    if (!key) return Err(AppError::other("The mod carries no project id"));
    const std::string project_id(key->second);
    const std::vector<std::string> loaders{std::string(ps::as_str(loader))};
    const std::vector<std::string> games{game_version};

    std::vector<UnifiedVersion> versions;
    if (*platform == ModPlatform::Modrinth) {
        const auto state = TRY(resolution_state());
        // Modrinth listings come through the launcher's content cache, which may answer with a
        // stale list while it revalidates; CurseForge below is asked through the unified API.
        auto listed = TRY(state->content_cache_manager->get_modrinth_project_versions(
            project_id, loaders, games, state::CacheBehaviour::StaleWhileRevalidate));
        versions.reserve(listed.size());
        for (auto& v : listed) versions.push_back(UnifiedVersion::from(std::move(v)));
    } else {
        um::UnifiedModVersionsParams params;
        params.source = ModPlatform::CurseForge;
        params.project_id = project_id;
        params.loaders = loaders;
        params.game_versions = games;
        // The choice is made among the versions this one request returns; no further page is asked
        // for.
        params.limit = 50;
        versions = TRY(um::get_mod_versions_unified(params)).versions;
    }
    // Both requests already name the game version and loader, but the listing is filtered again
    // here, so the choice does not depend on how strictly the platform applied them.
    const UnifiedVersion* best = pick_best(versions, game_version, loader);
    if (!best)
        return Err(AppError::other(fmt::format("No {} version of project {} is compatible with {} / {}",
                                               um::platform_name(*platform), project_id, game_version,
                                               ps::as_str(loader))));
    return from_unified(*best, clock);
}

// Fetches exactly the version named by a pin. Whether it fits the game version or loader is not
// checked: the pin overrides that choice.
Result<ResolvedVersion> resolve_version_by_id(const model::Mod& mod, const std::string& version_id,
                                              utils::Clock& clock) {
    if (std::holds_alternative<ps::ModSource::Modrinth>(mod.source.value)) {
        auto version = TRY(integrations::modrinth::get_version_details(version_id));
        return from_unified(UnifiedVersion::from(std::move(version)), clock);
    }
    if (const auto* c = std::get_if<ps::ModSource::CurseForge>(&mod.source.value)) {
        // CurseForge ids are stored as text but requested as 32-bit numbers, so an id that is not
        // one, such as "abc", is refused before a request is made.
        const auto project = utils::parse_u32(c->project_id);
        if (!project) return Err(AppError::other(fmt::format("Invalid CurseForge project id: {}", c->project_id)));
        const auto file = utils::parse_u32(version_id);
        if (!file) return Err(AppError::other(fmt::format("Invalid CurseForge file id: {}", version_id)));
        auto details = TRY(integrations::curseforge::get_file_details(*project, *file));
        return from_unified(UnifiedVersion::from(std::move(details)), clock);
    }
    return Err(AppError::other("Only Modrinth and CurseForge mods carry pinnable versions"));
}

model::Mod apply_resolution(const model::Mod& mod, const ResolvedVersion& resolved, const std::string& game_version,
                            ModLoader loader) {
    // Working on a copy lets one pack entry be resolved differently for several profiles. The id,
    // the file name, the URL and the hash must change together, or the download would be checked
    // against another file's hash.
    model::Mod out = mod;
    if (auto* m = std::get_if<ps::ModSource::Modrinth>(&out.source.value)) {
        m->version_id = resolved.version_id;
        m->file_name = resolved.filename;
        m->download_url = resolved.download_url;
        m->file_hash_sha1 = resolved.sha1;
    } else if (auto* c = std::get_if<ps::ModSource::CurseForge>(&out.source.value)) {
        c->file_id = resolved.version_id;
        c->file_name = resolved.filename;
        c->download_url = resolved.download_url;
        c->file_hash_sha1 = resolved.sha1;
    }
    // A resolution without a version name leaves the text the record had.
    if (resolved.version_name) out.version = resolved.version_name;
    out.game_versions = std::vector<std::string>{game_version};
    // The copy may have brought along a file name override of the stored mod; it is dropped, so
    // that the resolved file name is not accompanied by one set before the resolution.
    out.file_name_override.reset();
    out.associated_loader = loader;
    return out;
}

// Returns the usable mods in pack order, with one warning for each mod left out because it could
// not be resolved. It has no error result: a failed lookup costs at most that mod.
std::pair<std::vector<model::Mod>, std::vector<std::string>> resolve_pack_mods(
    state::SyncPackManager& store, const model::SyncPack& pack, const std::string& game_version, ModLoader loader,
    utils::Clock& clock) {
    const std::string loader_name(ps::as_str(loader));
    // When the cache cannot be read it counts as empty, so the mods are looked up again instead of
    // the run failing.
    Resolutions resolutions = store.get_mod_resolutions(pack.id).value_or(Resolutions{});

    struct OnlineItem {
        std::size_t slot;
        const model::Mod* mod;
        std::string project_key;
        std::optional<std::string> pin;
        std::string label;
        std::optional<ResolvedVersion> fallback;
    };
    // One slot per mod that may be returned, empty while its lookup is pending. For A (fresh), B
    // (disabled), C (to look up) and D (no project key) the slots are A, empty, D, and C remembers
    // slot 1. If C then fails, the result is A, D.
    std::vector<std::optional<model::Mod>> slots;
    std::vector<OnlineItem> online;
    // Read once, so that all entries are measured against the same moment however long the loop
    // takes.
    const std::int64_t now = now_millis(clock);

    for (const auto& entry : pack.mods) {
        const model::Mod& mod = entry.mod;
        if (!mod.enabled) continue;
        const auto project_key = project_key_of(mod);
        // A mod without a project key cannot be looked up and goes through unchanged. This comes
        // before the overrides, which therefore have no effect on it.
        if (!project_key) {
            slots.emplace_back(mod);
            continue;
        }
        if (override_disables(entry, game_version)) {
            LOG_DEBUG(kLogTarget, "Sync pack mod '{}' is disabled for {} by an override", mod.id.to_string(),
                      game_version);
            continue;
        }
        const ResolvedVersion* cached = cached_for(resolutions, *project_key, game_version, loader);
        const auto pin = override_pin(entry, game_version);
        // Taken before the slot is added, so it is the index of the one that the branches below
        // append.
        const std::size_t slot = slots.size();
        if (!pin) {
            // An entry exactly kFreshMillis old already counts as stale.
            if (cached && now - cached->resolved_at < kFreshMillis) {
                slots.emplace_back(apply_resolution(mod, *cached, game_version, loader));
                continue;
            }
            slots.emplace_back();
            // A stale entry goes along as the fallback should the lookup fail. The item points
            // into `pack.mods`, which outlives the lookups because they finish within this call.
            online.push_back(OnlineItem{slot, &mod, *project_key, std::nullopt, label_of(mod),
                                        cached ? std::optional<ResolvedVersion>(*cached) : std::nullopt});
            continue;
        }
        // A pin names one version, so a matching entry is good at whatever age. The id must be
        // compared because an entry under the same key may hold a version chosen without the pin.
        if (cached && cached->version_id == *pin) {
            slots.emplace_back(apply_resolution(mod, *cached, game_version, loader));
            continue;
        }
        // The record already describes the pinned file, which spares a request.
        if (current_version_id(mod) == *pin) {
            slots.emplace_back(apply_resolution(mod, resolved_from_record(mod, *pin, clock), game_version, loader));
            continue;
        }
        slots.emplace_back();
        // No fallback for a pin: what is cached here is a different version, and using it would
        // quietly break the pin.
        online.push_back(OnlineItem{slot, &mod, *project_key, pin, label_of(mod), std::nullopt});
    }

    std::vector<std::string> warnings;
    if (!online.empty()) {
        LOG_DEBUG(kLogTarget, "Resolving {} sync pack mod(s) of '{}' online for {} / {}", online.size(), pack.name,
                  game_version, loader_name);
        // Sized up front, so the tasks fill existing places and the vector does not move under
        // them. An empty place means that the task stored nothing.
        std::vector<std::optional<Result<ResolvedVersion>>> results(online.size());
        std::mutex results_mu;
        // The task reports success even when the lookup failed; the lookup's own error is kept in
        // `results` and handled below.
        const auto outcomes = utils::run_bounded(online.size(), kMaxInFlight, [&](std::size_t i) -> Result<void> {
            const OnlineItem& item = online[i];
            Result<ResolvedVersion> r = item.pin ? resolve_version_by_id(*item.mod, *item.pin, clock)
                                                 : resolve_online(*item.mod, game_version, loader, clock);
            // Locked after the lookup, so the requests can overlap and just the storing is
            // serialised.
            std::lock_guard lock(results_mu);
            results[i] = std::move(r);
            return {};
        });
        // Results in the order the items finished; the slot index puts each back in place.
        std::vector<state::ResolutionEntry> fresh;
        for (const auto& [index, done] : outcomes) {
            if (index >= online.size()) continue;
            const OnlineItem& item = online[index];
            // With no stored result, the reason is the task's own error, or "no result" if it
            // claims to have succeeded.
            Result<ResolvedVersion> r = results[index] ? std::move(*results[index])
                                                       : Result<ResolvedVersion>(Err(done ? AppError::task("no result")
                                                                                          : done.error()));
            if (r) {
                // Must come before the next line, which moves the resolution into the cache entry.
                slots[item.slot] = apply_resolution(*item.mod, *r, game_version, loader);
                fresh.push_back(state::ResolutionEntry{item.project_key, game_version, loader_name, std::move(*r)});
            } else if (item.fallback) {
                LOG_WARN(kLogTarget, "Could not refresh sync pack mod '{}' for {} / {}, keeping the cached version: {}",
                         item.label, game_version, loader_name, r.error().message());
                // The mod is still delivered, so this is logged but adds no warning for the
                // caller. The stale entry is not stored again and keeps its old time, so the next
                // run tries once more.
                slots[item.slot] = apply_resolution(*item.mod, *item.fallback, game_version, loader);
            } else {
                LOG_WARN(kLogTarget, "Could not resolve sync pack mod '{}' for {} / {}: {}", item.label, game_version,
                         loader_name, r.error().message());
                // The slot stays empty here, which is what leaves the mod out of the result.
                warnings.push_back(
                    fmt::format("'{}' could not be resolved for {}: {}", item.label, game_version, r.error().message()));
            }
        }
        // The new resolutions are written in one call after all lookups. A failed write is logged
        // and costs a repeated lookup later; the mods of this run are unaffected.
        if (!fresh.empty())
            if (auto written = store.set_mod_resolutions(pack.id, fresh); !written)
                LOG_WARN(kLogTarget, "Could not cache the resolved versions of sync pack '{}': {}", pack.name,
                         written.error().message());
    }

    std::vector<model::Mod> mods;
    for (auto& slot : slots)
        if (slot) mods.push_back(std::move(*slot));
    return {std::move(mods), std::move(warnings)};
}

// Looks up one mod anew for the given contexts, however fresh the cache is, and answers with its
// matrix rows. A lookup failure is collected and the loop goes on, but a failed store write ends
// the call at once, with the contexts already written staying written.
Result<std::vector<SyncPackModMatrixRow>> refresh_resolutions(state::SyncPackManager& store, const base::Uuid& pack_id,
                                                              const model::SyncPackModEntry& entry,
                                                              const std::string& project_key,
                                                              const std::vector<subscribers::Context>& contexts,
                                                              utils::Clock& clock) {
    std::vector<std::string> errors;
    for (const auto& context : contexts) {
        // A disabled context needs no lookup and adds no error; its row still appears in the
        // answer.
        if (override_disables(entry, context.game_version)) continue;
        const std::string loader_name(ps::as_str(context.loader));
        const auto pin = override_pin(entry, context.game_version);
        auto resolved = pin ? resolve_version_by_id(entry.mod, *pin, clock)
                            : resolve_online(entry.mod, context.game_version, context.loader, clock);
        if (resolved) {
            TRY(store.set_mod_resolution(pack_id, project_key, context.game_version, loader_name, *resolved));
            continue;
        }
        LOG_WARN(kLogTarget, "Could not resolve sync pack mod {} for {} / {}: {}", entry.mod.id.to_string(),
                 context.game_version, loader_name, resolved.error().message());
        // The joined texts become one Other error: each without its own kind's prefix.
        errors.push_back(fmt::format("{} / {}: {}", context.game_version, loader_name, resolved.error().text()));
    }
    // The call fails when the number of errors equals the number of contexts: 3 of 3 is an error,
    // 2 of 3 still gives rows. With no contexts there is nothing to fail, and the answer has no
    // rows.
    if (!contexts.empty() && errors.size() == contexts.size())
        return Err(AppError::other(fmt::format("{}", fmt::join(errors, "; "))));
    // Read back from the store rather than gathered in the loop, so a context whose lookup failed
    // can still show an earlier cached version.
    const auto map = TRY(store.get_mod_resolutions(pack_id));
    return matrix_rows(entry, project_key, contexts, map);
}

// Works from what is already known, without a request. The order decides the status: a disabling
// override comes before a pin, a pin before the cache, and "unresolved" is what remains. A stale
// entry still counts as resolved here.
SyncPackModMatrixRow matrix_row(const model::SyncPackModEntry& entry, const std::string& game_version, ModLoader loader,
                                const ResolvedVersion* cached) {
    SyncPackModMatrixRow row{game_version, std::string(ps::as_str(loader)), "unresolved", {}, {}, {}};
    if (override_disables(entry, game_version)) {
        row.status = "disabled";
        return row;
    }
    if (const auto pin = override_pin(entry, game_version)) {
        row.status = "override_pinned";
        row.resolved_version_id = *pin;
        // With pin "v2", a cached "v1" is ignored and the record is tried next. If that points at
        // "v2", its version text and file name are shown; if not, the name shown is "v2" itself
        // and the file name stays empty.
        if (cached && cached->version_id == *pin) {
            row.resolved_version_name = cached->version_name;
            row.resolved_filename = cached->filename;
        } else if (current_version_id(entry.mod) == *pin) {
            row.resolved_version_name = entry.mod.version;
            if (auto name = ps::get_profile_mod_filename(entry.mod.source)) row.resolved_filename = *name;
            if (!row.resolved_version_name) row.resolved_version_name = *pin;
        } else {
            row.resolved_version_name = *pin;
        }
        return row;
    }
    if (cached) {
        row.status = "auto_resolved";
        row.resolved_version_id = cached->version_id;
        row.resolved_version_name = cached->version_name;
        row.resolved_filename = cached->filename;
    }
    return row;
}

// Gives one row per context, in their order. Without a project key nothing can be looked up in the
// map, so the rows can show just the overrides or "unresolved".
std::vector<SyncPackModMatrixRow> matrix_rows(const model::SyncPackModEntry& entry,
                                              const std::optional<std::string>& project_key,
                                              const std::vector<subscribers::Context>& contexts,
                                              const Resolutions& map) {
    std::vector<SyncPackModMatrixRow> rows;
    rows.reserve(contexts.size());
    for (const auto& c : contexts)
        rows.push_back(matrix_row(entry, c.game_version, c.loader,
                                  project_key ? cached_for(map, *project_key, c.game_version, c.loader) : nullptr));
    return rows;
}

}  // namespace sync_packs::resolution
