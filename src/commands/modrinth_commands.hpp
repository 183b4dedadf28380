#pragma once
// The content-platform commands of the UI: Modrinth search, projects, team members, version
// lists, versions by file hash, update offers, versions of many contexts and the tag lists,
// and the clearing of the content cache.
//
// Each handler reads its arguments (camelCase keys; records inside keep Modrinth's own
// snake_case keys), logs the call at debug level ("Received <command> ..."), makes one call
// into the content cache or the Modrinth client and answers its result as JSON. "cacheBehaviour"
// absent or null means stale_while_revalidate.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "integrations/modrinth/records.hpp"

namespace commands::modrinth_commands {

// One element of the answer of get_all_modrinth_versions_for_contexts: the versions when the
// context's fetch succeeded (an empty list included), else the error's display text.
struct ModrinthAllVersionsResult {
    integrations::modrinth::ModrinthProjectContext context;
    std::optional<std::vector<integrations::modrinth::ModrinthVersion>> versions;
    std::optional<std::string> error;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("context", &ModrinthAllVersionsResult::context),
                          jr::optional("versions", &ModrinthAllVersionsResult::versions),
                          jr::optional("error", &ModrinthAllVersionsResult::error)};
    }
    static constexpr std::string_view json_name = "ModrinthAllVersionsResult";
};

// {query, gameVersion?, loader?, limit?} -> array of search hits (mods only).
Result<nlohmann::ordered_json> search_modrinth_mods(const nlohmann::json& args);
// {query, projectType, gameVersion?, loader?, limit?, offset?, sort?, categoriesFilter?,
//  clientSideFilter?, serverSideFilter?} -> the whole search page.
Result<nlohmann::ordered_json> search_modrinth_projects(const nlohmann::json& args);
// {ids, cacheBehaviour?} -> array of projects.
Result<nlohmann::ordered_json> get_modrinth_project_details(const nlohmann::json& args);
// {projectIdOrSlug, cacheBehaviour?} -> array of team members.
Result<nlohmann::ordered_json> get_modrinth_project_members(const nlohmann::json& args);

// {projectIdOrSlug, loaders?, gameVersions?, cacheBehaviour?} -> array of versions.
Result<nlohmann::ordered_json> get_modrinth_mod_versions(const nlohmann::json& args);
// {hashes, cacheBehaviour?} -> {hash: version} for the matched hashes; [] answers {} at once.
Result<nlohmann::ordered_json> get_modrinth_versions_by_hashes(const nlohmann::json& args);
// {request: {hashes, algorithm, loaders, game_versions}} -> {hash: version}.
Result<nlohmann::ordered_json> check_modrinth_updates(const nlohmann::json& args);
// {contexts: [{project_id, loader, game_version}]} -> array of ModrinthAllVersionsResult,
// one per distinct context, in no particular order.
Result<nlohmann::ordered_json> get_all_modrinth_versions_for_contexts(const nlohmann::json& args);
// {cacheBehaviour?} -> the tag lists.
Result<nlohmann::ordered_json> get_modrinth_tags_command(const nlohmann::json& args);

// ---- both platforms ----
// {params: UnifiedModSearchParams} -> {results, pagination}; a CurseForge page is also
// written into the content cache before the answer.
Result<nlohmann::ordered_json> search_mods_unified_command(const nlohmann::json& args);
// {params: UnifiedModVersionsParams} -> {versions, total_count}.
Result<nlohmann::ordered_json> get_mod_versions_unified_command(const nlohmann::json& args);
// {modpackSource, cacheBehaviour?} -> {installed_version, all_versions, updates_available, latest_version}.
Result<nlohmann::ordered_json> get_modpack_versions_unified_command(const nlohmann::json& args);
// {request: UnifiedUpdateCheckRequest, cacheBehaviour?} -> {updates, failed_platforms}.
Result<nlohmann::ordered_json> check_mod_updates_unified_command(const nlohmann::json& args);
// {request: {download_url, modpack_source, profile_id}} -> {minecraft_version, loader, loader_version, mods}.
Result<nlohmann::ordered_json> switch_modpack_version_command(const nlohmann::json& args);
// {profileId} -> {game_runs, shared_with}: what refuses a switch of the profile now (its own game
// launching or running; the names of the profiles whose running games read what it writes).
Result<nlohmann::ordered_json> get_modpack_switch_blockers_command(const nlohmann::json& args);

// No arguments. Deletes every cached row and shrinks the database; answers
// {"rows_deleted", "bytes_before", "bytes_after"} (all zero while the database is not open),
// or "Other error: Could not clear the cache: ..." when the rows could not be deleted.
Result<nlohmann::json> clear_content_cache_command(const nlohmann::json& args);

}  // namespace commands::modrinth_commands
