#pragma once
// Pack mods resolved to one file per game context. A pack is shared by profiles of different
// game versions and loaders, so the file a Modrinth or CurseForge pack mod stands for depends
// on the profile: this module picks it (newest compatible version, or the version a per-version
// pin names), keeps the answer in the store's resolution cache for 24 hours, and builds the
// per-context status rows the profile view and the matrix show, without network use.
//
// Every file a resolution delivers passes the same source check as a profile's own mods (one
// plain file-name component, https or http to a loopback host): an answer that fails it counts
// as a failed resolution.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/unified_version.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/subscribers.hpp"
#include "utils/json_record.hpp"
#include "utils/runtime.hpp"

namespace sync_packs::resolution {

using state::profile_state::ModLoader;
using integrations::unified_mod::ModPlatform;
using integrations::unified_mod::UnifiedVersion;

inline constexpr std::string_view kLogTarget = "sync::resolution";
// A cached resolution younger than this serves without network use.
inline constexpr std::int64_t kFreshMillis = 86'400'000;
// Online resolutions of one pack in flight at once.
inline constexpr std::size_t kMaxInFlight = 8;

using Resolutions = std::map<state::ResolutionKey, ResolvedVersion>;

// The status of one pack mod in one context: "auto_resolved", "override_pinned", "disabled"
// or "unresolved".
struct SyncPackModMatrixRow {
    std::string mc_version;
    std::string loader;
    std::string status;
    std::optional<std::string> resolved_version_id;
    std::optional<std::string> resolved_version_name;
    std::optional<std::string> resolved_filename;
    bool operator==(const SyncPackModMatrixRow&) const = default;

    static constexpr std::string_view json_name = "SyncPackModMatrixRow";
    static constexpr auto json_fields() {
        using R = SyncPackModMatrixRow;
        return jr::Fields{jr::required("mc_version", &R::mc_version),
                          jr::required("loader", &R::loader),
                          jr::required("status", &R::status),
                          jr::optional("resolved_version_id", &R::resolved_version_id),
                          jr::optional("resolved_version_name", &R::resolved_version_name),
                          jr::optional("resolved_filename", &R::resolved_filename)};
    }
};

// The display name, else the id text.
std::string label_of(const model::Mod& mod);
std::optional<ModPlatform> platform_of(const model::Mod& mod);
// The Modrinth version id or CurseForge file id the record points at.
std::optional<std::string> current_version_id(const model::Mod& mod);
const ResolvedVersion* cached_for(const Resolutions& map, const std::string& project_key,
                                  const std::string& game_version, ModLoader loader);
std::int64_t now_millis(utils::Clock& clock);

// A record stamped now.
ResolvedVersion make_resolved(std::string version_id, std::optional<std::string> version_name, std::string filename,
                              std::string download_url, std::optional<std::string> sha1,
                              std::optional<std::int64_t> file_size, utils::Clock& clock = utils::real_clock());
// The primary file (else the first) of the version; Other "Version {} carries no downloadable
// file" without files, and the source check's error for a file that fails it.
Result<ResolvedVersion> from_unified(const UnifiedVersion& version, utils::Clock& clock = utils::real_clock());

// Among the versions listing the game version exactly, with no loaders or the loader (ASCII
// case ignored) and at least one file: the greatest date_published (as text), the later in the
// list on a tie. Null for none.
const UnifiedVersion* pick_best(const std::vector<UnifiedVersion>& versions, std::string_view game_version,
                                ModLoader loader);

// The newest compatible file of the mod's project: Modrinth through the content cache
// (stale-while-revalidate), CurseForge one page of 50 files filtered by both.
Result<ResolvedVersion> resolve_online(const model::Mod& mod, const std::string& game_version, ModLoader loader,
                                       utils::Clock& clock = utils::real_clock());
// The pinned version of the mod's project, fetched by its id.
Result<ResolvedVersion> resolve_version_by_id(const model::Mod& mod, const std::string& version_id,
                                              utils::Clock& clock = utils::real_clock());
// A copy of the mod pointing at the resolved file, for this game version and loader.
model::Mod apply_resolution(const model::Mod& mod, const ResolvedVersion& resolved, const std::string& game_version,
                            ModLoader loader);

// The pack's mods to launch with (entry order) and the warnings of the mods left out ("'<label>'
// could not be resolved for <game version>: <error>"). Never fails: an unreadable cache counts as empty, a failed resolution falls back to a stale
// cached one or drops the mod with a warning, a failed cache write is only logged. At most
// kMaxInFlight online resolutions at once; new resolutions written in one store call.
std::pair<std::vector<model::Mod>, std::vector<std::string>> resolve_pack_mods(
    state::SyncPackManager& store, const model::SyncPack& pack, const std::string& game_version, ModLoader loader,
    utils::Clock& clock = utils::real_clock());

// Resolves one mod again for each context, one after another, storing each success; fails only
// when every context failed (texts joined with "; ") or the store fails. Answers the mod's rows.
Result<std::vector<SyncPackModMatrixRow>> refresh_resolutions(state::SyncPackManager& store, const base::Uuid& pack_id,
                                                              const model::SyncPackModEntry& entry,
                                                              const std::string& project_key,
                                                              const std::vector<subscribers::Context>& contexts,
                                                              utils::Clock& clock = utils::real_clock());

SyncPackModMatrixRow matrix_row(const model::SyncPackModEntry& entry, const std::string& game_version, ModLoader loader,
                                const ResolvedVersion* cached);
std::vector<SyncPackModMatrixRow> matrix_rows(const model::SyncPackModEntry& entry,
                                              const std::optional<std::string>& project_key,
                                              const std::vector<subscribers::Context>& contexts,
                                              const Resolutions& map);

}  // namespace sync_packs::resolution
