#pragma once
// Modrinth requests beyond one plain call: the project search (filters turned into query
// parameters and a facet expression), the three tag lists fetched together, and the version
// lists of many (project, loader, game version) contexts fetched at once. The request frame,
// errors and logs are those of api.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/modrinth/records.hpp"

namespace integrations::modrinth {

struct SearchQuery {
    std::string query;  // sent also when empty
    ModrinthProjectType project_type = ModrinthProjectType::Mod;
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
    std::optional<std::vector<std::string>> categories;
    std::optional<ModrinthSortType> sort;
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> limit;  // 20 when none
    std::optional<std::string> client_side;
    std::optional<std::string> server_side;
};

// GET /search with "query", "limit", "offset" (when given), "index" (when given) and
// "facets", in this order. The facets are a JSON array of one-element arrays, written by the
// JSON writer (so a quote or bracket in a filter stays inside its facet): the project type,
// then "versions:" + the game version (also when empty), "categories:" + the lower-cased
// loader (also when empty), one "categories:" facet per non-empty category (lower-cased),
// "client_side:" and "server_side:" when given and not empty.
Result<ModrinthSearchResponse> search_projects(const SearchQuery& search);
// The hits of a search of mods with no categories, sort order, offset or side filters.
Result<std::vector<ModrinthSearchHit>> search_mods(const std::string& query, const std::optional<std::string>& game_version,
                                                   const std::optional<std::string>& loader,
                                                   const std::optional<std::uint32_t>& limit);
// The facet expression of a search (before form encoding).
std::string search_facets(const SearchQuery& search);

Result<std::vector<ModrinthCategory>> get_modrinth_categories();
Result<std::vector<ModrinthLoader>> get_modrinth_loaders();
Result<std::vector<ModrinthGameVersion>> get_modrinth_game_versions();
// The three lists, asked for at once; the first failure to arrive is the answer (the other
// requests are abandoned).
Result<ModrinthTags> get_modrinth_tags();

using VersionsByContext =
    std::unordered_map<ModrinthProjectContext, Result<std::vector<ModrinthVersion>>, ModrinthProjectContextHash>;
// The most version requests of one fan-out in flight at once.
inline constexpr std::size_t kVersionFanOut = 8;
// The versions of every context (its one loader and one game version), kVersionFanOut requests
// at a time; each context keeps its own list or error (a repeated context: its last result).
// Never fails.
VersionsByContext get_all_versions_for_projects(const std::vector<ModrinthProjectContext>& contexts);

}  // namespace integrations::modrinth
