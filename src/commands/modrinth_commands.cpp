/*
 * Turns JSON arguments into typed requests, passes them to the content cache, the platform
 * integrations or the modpack switch, and turns the typed answer back into JSON. TRY ends a
 * handler at the first step that fails and hands that error to the caller, so a bad argument is
 * reported before any lookup starts. Handlers that read "cacheBehaviour" go through the content
 * cache manager of the application state; the searches, the bulk update check and the switch call
 * their modules directly. The handlers keep nothing between calls; what outlasts a call lies in
 * the application state or behind the called modules.
 */
#include "commands/modrinth_commands.hpp"

#include <fmt/format.h>

#include "commands/command_args.hpp"
#include "commands/modpack_switch.hpp"
#include "error/try.hpp"
#include "integrations/modrinth/api.hpp"
#include "integrations/modrinth/search.hpp"
#include "integrations/unified_content.hpp"
#include "integrations/unified_updates.hpp"
#include "state/content_cache/content_cache_unified.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"

namespace commands::modrinth_commands {

namespace {

// Shared by the Modrinth handlers and the two-platform ones further down. A modpack switch logs
// its own steps under "integrations::unified_mod", so following one from start to end takes both
// targets.
constexpr const char* kTarget = "commands::modrinth_commands";
namespace modrinth = integrations::modrinth;
using state::CacheBehaviour;

// An absent "cacheBehaviour" becomes StaleWhileRevalidate. An error while reading the argument is
// passed on instead of being replaced by that default.
Result<CacheBehaviour> cache_behaviour(const nlohmann::json& args) {
    auto behaviour = TRY(args::optional<CacheBehaviour>(args, "cacheBehaviour"));
    return behaviour.value_or(CacheBehaviour::StaleWhileRevalidate);
}

// For log lines: the bare value without a wrapper or quotes, so a limit of 20 reads "20" and an
// absent one "None". Types other than std::string go through fmt and need a formatter.
template <class T>
std::string or_none(const std::optional<T>& value) {
    if (!value) return "None";
    if constexpr (std::is_same_v<T, std::string>) return *value;
    else return fmt::format("{}", *value);
}

// Starts from an explicit object so that an empty map gives {} and not null. The keys follow the
// iteration order of the unordered_map, which is unspecified, so a reader has to look versions up
// by hash and not by position.
nlohmann::ordered_json by_hash(const std::unordered_map<std::string, modrinth::ModrinthVersion>& versions) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [hash, version] : versions) out.emplace(hash, jr::to_value(version));
    return out;
}

}  // namespace

// Absent filters are passed on as empty optionals; no default limit, loader or game version is
// chosen here. There is no "cacheBehaviour" either, since the search is called directly.
Result<nlohmann::ordered_json> search_modrinth_mods(const nlohmann::json& args) {
    const auto query = TRY(args::required<std::string>(args, "query"));
    const auto game_version = TRY(args::optional<std::string>(args, "gameVersion"));
    const auto loader = TRY(args::optional<std::string>(args, "loader"));
    const auto limit = TRY(args::optional<std::uint32_t>(args, "limit"));
    LOG_DEBUG(kTarget, "Received search_modrinth_mods command: query={}, version={}, loader={}, limit={}", query,
              or_none(game_version), or_none(loader), or_none(limit));
    const auto hits = TRY(modrinth::search_mods(query, game_version, loader, limit));
    return jr::to_value(hits);
}

// Fills the query one argument at a time, so the first one that fails to read decides the error.
// Three argument names differ from the fields they fill: "categoriesFilter", "clientSideFilter"
// and "serverSideFilter".
Result<nlohmann::ordered_json> search_modrinth_projects(const nlohmann::json& args) {
    modrinth::SearchQuery search;
    search.query = TRY(args::required<std::string>(args, "query"));
    search.project_type = TRY(args::required<modrinth::ModrinthProjectType>(args, "projectType"));
    search.game_version = TRY(args::optional<std::string>(args, "gameVersion"));
    search.loader = TRY(args::optional<std::string>(args, "loader"));
    search.limit = TRY(args::optional<std::uint32_t>(args, "limit"));
    search.offset = TRY(args::optional<std::uint32_t>(args, "offset"));
    search.sort = TRY(args::optional<modrinth::ModrinthSortType>(args, "sort"));
    search.categories = TRY(args::optional<std::vector<std::string>>(args, "categoriesFilter"));
    search.client_side = TRY(args::optional<std::string>(args, "clientSideFilter"));
    search.server_side = TRY(args::optional<std::string>(args, "serverSideFilter"));
    // or_none hands anything but a string to fmt, so the enum is turned into text first while its
    // absence is kept.
    const std::optional<std::string> sort =
        search.sort ? std::optional<std::string>(utils::debug_form::of(*search.sort)) : std::nullopt;
    LOG_DEBUG(kTarget,
              "Received search_modrinth_projects command: query={}, project_type={}, version={}, loader={}, limit={}, "
              "offset={}, sort={}, categories={}, client_side={}, server_side={}",
              search.query, modrinth::debug_name(search.project_type), or_none(search.game_version),
              or_none(search.loader), or_none(search.limit), or_none(search.offset), or_none(sort),
              search.categories ? utils::debug_form::of(*search.categories) : std::string("None"),
              or_none(search.client_side), or_none(search.server_side));
    const auto page = TRY(modrinth::search_projects(search));
    return jr::to_value(page);
}

// The log line calls this command get_modrinth_project_details_bulk, which is the name to look for
// in a log. An empty list of ids is passed on to the cache manager like any other.
Result<nlohmann::ordered_json> get_modrinth_project_details(const nlohmann::json& args) {
    const auto ids = TRY(args::required<std::vector<std::string>>(args, "ids"));
    const auto behaviour = TRY(cache_behaviour(args));
    LOG_DEBUG(kTarget, "Received get_modrinth_project_details_bulk command for {} project IDs/slugs", ids.size());
    // The variable may share its name with the namespace: a name in front of :: is looked up only
    // among namespaces, types and templates, so state::State still resolves.
    const auto state = state::State::get();
    const auto projects = TRY(state->content_cache_manager->get_modrinth_projects(ids, behaviour));
    return jr::to_value(projects);
}

Result<nlohmann::ordered_json> get_modrinth_project_members(const nlohmann::json& args) {
    const auto project = TRY(args::required<std::string>(args, "projectIdOrSlug"));
    const auto behaviour = TRY(cache_behaviour(args));
    LOG_DEBUG(kTarget, "Received get_modrinth_project_members command for project: {}", project);
    const auto state = state::State::get();
    const auto members = TRY(state->content_cache_manager->get_modrinth_project_members(project, behaviour));
    LOG_DEBUG(kTarget, "Serving {} team members", members.size());
    return jr::to_value(members);
}

// An absent filter and an empty list stay distinct: the first is passed as an empty optional and
// logged as "None", the second as a list without elements. What either selects is decided by the
// cache manager.
Result<nlohmann::ordered_json> get_modrinth_mod_versions(const nlohmann::json& args) {
    const auto project = TRY(args::required<std::string>(args, "projectIdOrSlug"));
    const auto loaders = TRY(args::optional<std::vector<std::string>>(args, "loaders"));
    const auto game_versions = TRY(args::optional<std::vector<std::string>>(args, "gameVersions"));
    const auto behaviour = TRY(cache_behaviour(args));
    LOG_DEBUG(kTarget, "Received get_modrinth_mod_versions command: project_id={}, loaders={}, game_versions={}", project,
              loaders ? utils::debug_form::of(*loaders) : std::string("None"),
              game_versions ? utils::debug_form::of(*game_versions) : std::string("None"));
    const auto state = state::State::get();
    const auto versions =
        TRY(state->content_cache_manager->get_modrinth_project_versions(project, loaders, game_versions, behaviour));
    return jr::to_value(versions);
}

// The answer holds what the lookup found and no entry for the rest: with three hashes asked for
// and two found, the object has two keys, and the caller learns of the third by its absence.
Result<nlohmann::ordered_json> get_modrinth_versions_by_hashes(const nlohmann::json& args) {
    const auto hashes = TRY(args::required<std::vector<std::string>>(args, "hashes"));
    const auto behaviour = TRY(cache_behaviour(args));
    LOG_DEBUG(kTarget, "Received get_modrinth_versions_by_hashes command for {} hashes", hashes.size());
    // Answered without touching the application state, but after "cacheBehaviour" was read, so an
    // error in that argument is reported even for an empty list.
    if (hashes.empty()) return nlohmann::ordered_json::object();
    const auto state = state::State::get();
    const auto found = TRY(state->content_cache_manager->get_modrinth_versions_by_hashes(hashes, behaviour));
    LOG_INFO(kTarget, "Modrinth lookup by hash returned {} matches", found.size());
    return by_hash(found);
}

// Asks the integration directly, with neither a "cacheBehaviour" nor a shortcut for an empty list.
// The answer has the same shape as the lookup by hash: an object from hash to version.
Result<nlohmann::ordered_json> check_modrinth_updates(const nlohmann::json& args) {
    const auto request = TRY(args::required<modrinth::ModrinthBulkUpdateRequestBody>(args, "request"));
    LOG_DEBUG(kTarget, "Received check_modrinth_updates command for {} mod hashes", request.hashes.size());
    const auto updates = TRY(modrinth::check_bulk_updates(request));
    LOG_INFO(kTarget, "Found updates for {} mods", updates.size());
    return by_hash(updates);
}

// A failed project does not fail the command: its error becomes part of its own array element. The
// command as a whole fails only when "contexts" cannot be read.
Result<nlohmann::ordered_json> get_all_modrinth_versions_for_contexts(const nlohmann::json& args) {
    const auto contexts = TRY(args::required<std::vector<modrinth::ModrinthProjectContext>>(args, "contexts"));
    LOG_DEBUG(kTarget, "Received get_all_modrinth_versions_for_contexts command for {} contexts", contexts.size());
    auto results = modrinth::get_all_versions_for_projects(contexts);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // Bound by non-const reference so that the version lists can be moved out of the results,
    // which are not used again.
    for (auto& [context, versions] : results) {
        // Both optionals start empty and exactly one is filled below. For one context that
        // succeeded and one that failed, the array has an element with versions followed or
        // preceded by one with an error text, in the order of the results.
        ModrinthAllVersionsResult element{context, std::nullopt, std::nullopt};
        if (versions) element.versions = std::move(*versions);
        else element.error = versions.error().message();
        out.push_back(jr::to_value(element));
    }
    return out;
}

Result<nlohmann::ordered_json> get_modrinth_tags_command(const nlohmann::json& args) {
    const auto behaviour = TRY(cache_behaviour(args));
    LOG_DEBUG(kTarget, "Received get_modrinth_tags_command");
    const auto state = state::State::get();
    const auto tags = TRY(state->content_cache_manager->get_modrinth_tags(behaviour));
    LOG_DEBUG(kTarget, "Serving Modrinth tags: {} categories, {} loaders, {} game versions", tags.categories.size(),
              tags.loaders.size(), tags.game_versions.size());
    return jr::to_value(tags);
}

// Takes no arguments; whatever is passed is ignored. The return type is plain json, unlike the
// other handlers here, hence the conversion through ordered_answer.
Result<nlohmann::json> clear_content_cache_command(const nlohmann::json&) {
    LOG_INFO(kTarget, "Received clear_content_cache_command");
    const auto state = state::State::get();
    const auto stats = TRY(state->content_cache_manager->clear());
    return ordered_answer(jr::to_value(stats));
}

// ---- both platforms ----

namespace {

namespace um = integrations::unified_mod;

// Logs a list without the "Some(...)" that the other two helpers below put around a value.
std::string quoted_list(const std::optional<std::vector<std::string>>& list) {
    return list ? utils::debug_form::of(*list) : std::string("None");
}

// Unlike or_none, marks a present value: a limit of 20 reads "Some(20)".
template <class T>
std::string some(const std::optional<T>& value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

// Like some, with the text in quotes: client becomes Some("client"). Quotes inside the text are
// not escaped, so the result is for reading and not for parsing.
std::string some_text(const std::optional<std::string>& value) {
    return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

}  // namespace

Result<nlohmann::ordered_json> search_mods_unified_command(const nlohmann::json& args) {
    const auto params = TRY(args::required<um::UnifiedModSearchParams>(args, "params"));
    // The sort is logged under its JSON name, not its debug form as in search_modrinth_projects.
    // get<std::string> throws unless the enum serialises to a JSON string.
    const std::optional<std::string> sort =
        params.sort ? std::optional<std::string>(std::string(jr::to_value(*params.sort).get<std::string>())) : std::nullopt;
    LOG_DEBUG(kTarget,
              "Received search_mods_unified command: query={}, source={}, project_type={}, version={}, loader={}, "
              "limit={}, offset={}, sort={}, client_side={}, server_side={}",
              params.query, um::platform_name(params.source), jr::to_value(params.project_type).get<std::string>(),
              or_none(params.game_version), quoted_list(params.mod_loaders), some(params.limit), some(params.offset),
              sort ? fmt::format("Some({})", *sort) : std::string("None"), some_text(params.client_side_filter),
              some_text(params.server_side_filter));
    // Passed to the search so that CurseForge mods it comes across can be put into the content
    // cache. It uses try_get because the state may not be there; then nothing is stored and the
    // search goes on.
    const auto seed = [](const std::vector<integrations::curseforge::CurseForgeMod>& mods) {
        if (auto app = state::State::try_get()) app->content_cache_manager->put_curseforge_mods(mods);
    };
    const auto answer = TRY(um::search_mods_unified(params, seed));
    LOG_INFO(kTarget, "Unified search completed: {} results found", answer.results.size());
    return jr::to_value(answer);
}

// Goes to the integration without the cache manager, so the caller has no "cacheBehaviour" to
// choose here.
Result<nlohmann::ordered_json> get_mod_versions_unified_command(const nlohmann::json& args) {
    const auto params = TRY(args::required<um::UnifiedModVersionsParams>(args, "params"));
    LOG_DEBUG(kTarget,
              "Received get_mod_versions_unified command: source={}, project_id={}, loaders={}, game_versions={}, "
              "limit={}, offset={}",
              um::platform_name(params.source), params.project_id,
              params.loaders ? fmt::format("Some({})", utils::debug_form::of(*params.loaders)) : std::string("None"),
              params.game_versions ? fmt::format("Some({})", utils::debug_form::of(*params.game_versions))
                                   : std::string("None"),
              some(params.limit), some(params.offset));
    const auto answer = TRY(um::get_mod_versions_unified(params));
    LOG_INFO(kTarget, "Unified versions fetch completed: {} versions found", answer.versions.size());
    return jr::to_value(answer);
}

// The source has the same type as modpack_source in ModpackSwitchRequest, where it names the
// version to switch to.
Result<nlohmann::ordered_json> get_modpack_versions_unified_command(const nlohmann::json& args) {
    const auto source = TRY(args::required<state::profile_state::ModPackSource>(args, "modpackSource"));
    const auto behaviour = TRY(cache_behaviour(args));
    LOG_DEBUG(kTarget, "Received get_modpack_versions_unified command: modpack_source={}",
              state::profile_state::debug_string(source));
    const auto app = state::State::get();
    const auto answer = TRY(state::get_modpack_versions(*app->content_cache_manager, source, behaviour));
    LOG_INFO(kTarget, "Modpack versions fetch completed: {} total versions, updates available: {}",
             answer.all_versions.size(), answer.updates_available);
    return jr::to_value(answer);
}

// Unlike check_modrinth_updates, this takes a "cacheBehaviour" and works through the cache
// manager. One algorithm applies to the whole request, so hashes of different kinds need separate
// requests.
Result<nlohmann::ordered_json> check_mod_updates_unified_command(const nlohmann::json& args) {
    const auto request = TRY(args::required<um::UnifiedUpdateCheckRequest>(args, "request"));
    const auto behaviour = TRY(cache_behaviour(args));
    LOG_DEBUG(kTarget, "Received check_mod_updates_unified_command for {} hashes using algorithm {}",
              request.hashes.size(), request.algorithm);
    const auto app = state::State::get();
    const auto answer = TRY(state::check_mod_updates_unified(*app->content_cache_manager, request, behaviour));
    LOG_INFO(kTarget, "Found unified updates for {} mods", answer.updates.size());
    return jr::to_value(answer);
}

// Returns once the switch has finished or failed. A success can still need the player's attention:
// the answer may name changed files that were replaced and files left as they were behind a link.
Result<nlohmann::ordered_json> switch_modpack_version_command(const nlohmann::json& args) {
    const auto request = TRY(args::required<modpack_switch::ModpackSwitchRequest>(args, "request"));
    LOG_DEBUG(kTarget, "Received switch_modpack_version command: URL={}, ModPackSource={}, Profile={}",
              request.download_url, state::profile_state::debug_string(request.modpack_source),
              request.profile_id.to_string());
    const auto answer = TRY(modpack_switch::switch_modpack_version(request));
    // The mod count is that of the new pack; mods the user added by hand are not in it. The file
    // lists are left out of this line and have to be read from the answer.
    LOG_INFO(kTarget, "Modpack version switch completed successfully: MC={}, Loader={}, Mods={}",
             answer.minecraft_version,
             answer.loader ? fmt::format("Some({})", state::profile_state::debug_name(*answer.loader)) : std::string("None"),
             answer.mods.size());
    return jr::to_value(answer);
}

// A snapshot for telling the user beforehand: a game may start or stop right after it, and the
// switch makes its own check. If this profile's game is idle but another's runs with links into a
// folder the switch writes, game_runs is false and shared_with names that other profile.
Result<nlohmann::ordered_json> get_modpack_switch_blockers_command(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    return jr::to_value(TRY(modpack_switch::switch_blockers(profile_id)));
}

}  // namespace commands::modrinth_commands
